#include "Settings.h"

#include "Cycle.h"
#include "IniText.h"
#include "IntegerText.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <filesystem>
#include <system_error>

namespace {

constexpr std::string_view Section = "main";
constexpr std::string_view CountdownKey = "countdown";
constexpr std::string_view ClickEveryKey = "clickevery";

std::int32_t readInteger(std::string_view fileText, std::string_view key, std::int32_t fallback)
{
    if (const auto value = iniValue(fileText, Section, key)) {
        if (const auto number = parseInteger(*value)) {
            return *number;
        }
    }
    return fallback;
}

std::string_view bytesView(const QByteArray &bytes)
{
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

QString executableDirectory()
{
#ifdef Q_OS_LINUX
    // The kernel's own link to the running image: neither argv[0] nor the current directory
    // plays a part, and the path has no length limit. An executable replaced while it runs
    // shows as "name (deleted)", which still names the right directory.
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error && exe.is_absolute()) {
        return QFile::decodeName(QByteArray::fromStdString(exe.parent_path().native()));
    }
#endif
    return QCoreApplication::applicationDirPath();
}

} // namespace

QString settingsFilePath()
{
    return executableDirectory() + QStringLiteral("/tiklor.ini");
}

Settings parseSettings(std::string_view fileText)
{
    const Settings defaults;
    return Settings{readInteger(fileText, CountdownKey, defaults.countdown),
                    readInteger(fileText, ClickEveryKey, defaults.clickEvery)};
}

std::string settingsText(std::string_view fileText, const Settings &values)
{
    const std::string withCountdown =
        iniWithValue(fileText, Section, CountdownKey, integerText(values.countdown));
    return iniWithValue(withCountdown, Section, ClickEveryKey, integerText(values.clickEvery));
}

Settings loadSettings(const QString &path)
{
    // Only a regular file is read: a directory or a FIFO in the file's place gives the defaults
    // instead of an error or a read that never ends.
    if (!QFileInfo(path).isFile()) {
        return {};
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        return {};
    }
    return parseSettings(bytesView(bytes));
}

std::optional<std::string> saveSettings(const QString &path, std::string_view countdownText,
                                        std::string_view clickEveryText)
{
    const auto countdown = parseInteger(countdownText);
    const auto clickEvery = parseInteger(clickEveryText);
    if (!countdown || !clickEvery) {
        return std::string(IncorrectNumbersMessage);
    }

    QByteArray oldBytes;
    const QFileInfo info(path);
    if (info.exists()) {
        // A read-only file stays as it is for everyone. Root passes every access check and
        // QSaveFile would replace the file (and reset its mode), so the owner's write bit
        // decides; isWritable() covers everyone else.
        if (!info.isFile() || !info.isWritable() ||
            !info.permissions().testFlag(QFileDevice::WriteOwner)) {
            return std::string(SaveErrorMessage);
        }
        // The rest of the file is kept, so it must be read in full before anything is written.
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            return std::string(SaveErrorMessage);
        }
        oldBytes = file.readAll();
        if (file.error() != QFileDevice::NoError) {
            return std::string(SaveErrorMessage);
        }
    }

    const std::string newText =
        settingsText(bytesView(oldBytes), Settings{*countdown, *clickEvery});

    // One write of the whole file into a temporary beside it, renamed over the old one: a
    // crash, a kill or a full disk leaves either the old file or the new one, and both keys are
    // saved or neither.
    //
    // Unbuffered, because Qt 6.4's QSaveFile loses an error of its final buffer flush: on a full
    // disk commit() reports success and renames an empty file over the old one. Written without
    // a buffer, the failing write() shows the error, and the size check makes sure before the
    // rename that every byte is in the temporary file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        return std::string(SaveErrorMessage);
    }
    const auto size = static_cast<qint64>(newText.size());
    if (file.write(newText.data(), size) != size || !file.flush() ||
        file.error() != QFileDevice::NoError || file.size() != size) {
        file.cancelWriting();
        return std::string(SaveErrorMessage);
    }
    if (!file.commit()) {
        return std::string(SaveErrorMessage);
    }
    return std::nullopt;
}
