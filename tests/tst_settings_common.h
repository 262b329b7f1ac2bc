#pragma once

// What tst_settings (every platform) and tst_settings_posix share: byte fixtures, reading and
// writing files behind the code under test's back and, on POSIX, running the helper program.

#include "Settings.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QTest>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstddef>
#include <filesystem>
#include <string_view>

// The tests name their files as QStrings; the code under test takes the path as the system has
// it.
inline Settings loadSettings(const QString &path)
{
    return loadSettings(QFileInfo(path).filesystemFilePath());
}

inline SaveResult saveSettings(const QString &path, std::string_view countdownText,
                               std::string_view clickEveryText)
{
    return saveSettings(QFileInfo(path).filesystemFilePath(), countdownText, clickEveryText);
}

// A byte string from a literal, embedded NUL bytes included.
template <std::size_t N> QByteArray raw(const char (&text)[N])
{
    return QByteArray(text, N - 1);
}

inline QByteArray readBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return "<unreadable>";
    }
    return file.readAll();
}

inline bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

inline std::string_view view(const QByteArray &bytes)
{
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

// The texts of the two fields, countdown first.
inline QStringList fields(const QString &countdown, const QString &clickEvery)
{
    return {countdown, clickEvery};
}

inline QString fixture(const QString &name)
{
    return QStringLiteral(TIKLOR_SETTINGS_FIXTURES "/") + name;
}

// Everything in a directory, hidden names included: a save must leave nothing of its own.
inline QStringList entries(const QString &directory)
{
    return QDir(directory).entryList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

// "\n" in text as the line end of a new file on this platform: CRLF on Windows, as its own
// profile functions write, LF elsewhere. Spelt out here, not taken from the code under test.
inline QByteArray withNativeNewLines(QByteArray text)
{
#ifdef Q_OS_WIN
    return text.replace("\n", "\r\n");
#else
    return text;
#endif
}

#ifndef Q_OS_WIN

inline int fileMode(const QString &path)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        return -1;
    }
    return static_cast<int>(info.st_mode & 07777);
}

inline void setMode(const QString &path, int mode)
{
    QVERIFY(::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(mode)) == 0);
}

struct HelperRun
{
    int exitCode = -1;
    QByteArray output;
};

// Runs the helper executable, under another user's identity when we are root. QProcess hands
// the arguments over as UTF-8; a path that is not UTF-8 goes through a shell's printf instead.
inline HelperRun runHelper(const QStringList &arguments, bool unprivileged = false)
{
    QString program = QStringLiteral(TIKLOR_SETTINGS_HELPER);
    QStringList args = arguments;
    if (unprivileged && ::geteuid() == 0) {
        args = QStringList{"--reuid=nobody", "--regid=nogroup", "--clear-groups", program} + args;
        program = QStringLiteral("setpriv");
    }
    QProcess process;
    process.start(program, args);
    HelperRun run;
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
        return run;
    }
    run.exitCode = process.exitCode();
    run.output = process.readAllStandardOutput();
    return run;
}

#endif
