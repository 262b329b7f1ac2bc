// The settings file on every platform: the reading rules, the edits a save makes, encodings and
// line ends, and the file-system situations a save must leave as they were. What needs POSIX
// users, permission bits, mounts or signals is in tst_settings_posix.cpp.

#include "Settings.h"

#include "IntegerText.h"
#include "tst_settings_common.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#ifndef Q_OS_WIN
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdint>
#include <limits>

namespace {

// text's UTF-16 units in the given byte order, after a byte-order mark. Written out here rather
// than through a codec, so that lone surrogates go in as they are.
QByteArray utf16(const QString &text, bool bigEndian)
{
    QByteArray bytes = bigEndian ? raw("\xFE\xFF") : raw("\xFF\xFE");
    for (const QChar c : text) {
        const char high = static_cast<char>(c.unicode() >> 8);
        const char low = static_cast<char>(c.unicode() & 0xFF);
        bytes.append(bigEndian ? high : low);
        bytes.append(bigEndian ? low : high);
    }
    return bytes;
}

// text (UTF-8, lines ending in "\n") in one of the encodings a user's file may have, with the
// given line end.
QByteArray encoded(const QByteArray &text, const QString &encoding, const QByteArray &newLine)
{
    QByteArray lines = text;
    lines.replace("\n", newLine);
    if (encoding == "UTF-8") {
        return lines;
    }
    if (encoding == "UTF-8 BOM") {
        return "\xEF\xBB\xBF" + lines;
    }
    return utf16(QString::fromUtf8(lines), encoding == "UTF-16 BE");
}

// The test's own file access, by the path's bytes: on POSIX through the system calls, so that a
// directory name that is not UTF-8 is used exactly as it is.
#ifndef Q_OS_WIN
QByteArray readAt(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return "<unreadable>";
    }
    QByteArray bytes;
    char buffer[65536];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) {
        bytes.append(buffer, got);
    }
    ::close(fd);
    return got < 0 ? QByteArray("<unreadable>") : bytes;
}

bool writeAt(const QByteArray &path, const QByteArray &bytes)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    const bool written =
        ::write(fd, bytes.constData(), static_cast<std::size_t>(bytes.size())) == bytes.size();
    return ::close(fd) == 0 && written;
}

// What a save must not change about a name: its type, owner, group, mode, link count, and
// where a symbolic link leads.
struct FileState
{
    bool exists = false;
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
    nlink_t links = 0;
    QByteArray linkTarget;

    friend bool operator==(const FileState &, const FileState &) = default;
};

FileState stateOf(const QByteArray &path)
{
    FileState state;
    struct stat info = {};
    if (::lstat(path.constData(), &info) != 0) {
        return state;
    }
    state = FileState{true, info.st_mode, info.st_uid, info.st_gid, info.st_nlink, {}};
    if (S_ISLNK(info.st_mode)) {
        QByteArray target(4096, '\0');
        const ssize_t length = ::readlink(path.constData(), target.data(), 4096);
        state.linkTarget = target.left(length < 0 ? 0 : length);
    }
    return state;
}

QByteArray stateText(const FileState &state)
{
    return QByteArray::number(state.mode, 8) + " " + QByteArray::number(state.owner) + ":" +
           QByteArray::number(state.group) + " links " + QByteArray::number(state.links) + " " +
           state.linkTarget;
}
// The names in a directory, by their bytes.
QList<QByteArray> namesIn(const QByteArray &directory)
{
    QList<QByteArray> names;
    DIR *listing = ::opendir(directory.constData());
    if (!listing) {
        return {"<unlistable>"};
    }
    while (const dirent *entry = ::readdir(listing)) {
        const QByteArray name = entry->d_name;
        if (name != "." && name != "..") {
            names.append(name);
        }
    }
    ::closedir(listing);
    std::sort(names.begin(), names.end());
    return names;
}
#else
QByteArray readAt(const QByteArray &path)
{
    return readBytes(QString::fromUtf8(path));
}

bool writeAt(const QByteArray &path, const QByteArray &bytes)
{
    return writeBytes(QString::fromUtf8(path), bytes);
}
#endif

} // namespace

class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void load_data();
    void load();
    void loadWithoutFile();
    void loadFromDirectory();
    void save_data();
    void save();
    void saveRefused_data();
    void saveRefused();
    void fileSystemSituations_data();
    void fileSystemSituations();
    void pathBytesRoundTrip_data();
    void pathBytesRoundTrip();
    void unwritablePlaces_data();
    void unwritablePlaces();
    void hugeFile();
};

// Encodings and line ends, then what else a file is: links, owner, mode, its directory. Each
// row gives the file's bytes, what they load as and the bytes after saving 3 and 4; the body
// checks besides that nothing about the file's name changed (type, owner, group, mode, links)
// and that the directory holds what it held before.
void TestSettings::fileSystemSituations_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<int>("countdown");
    QTest::addColumn<int>("clickEvery");
    QTest::addColumn<QByteArray>("after");

    const QByteArray text = "; r\xC3\xA9glages \xE2\x82\xAC \xF0\x9D\x84\x9E\n"
                            "[main]\ncountdown=5\n[other]\nx=1\n";
    const QByteArray saved = "; r\xC3\xA9glages \xE2\x82\xAC \xF0\x9D\x84\x9E\n"
                             "[main]\ncountdown=3\nclickevery=4\n[other]\nx=1\n";
    for (const QString encoding : {"UTF-8", "UTF-8 BOM", "UTF-16 LE", "UTF-16 BE"}) {
        for (const auto &[name, newLine] :
             {std::pair{"LF", "\n"}, std::pair{"CRLF", "\r\n"}, std::pair{"CR", "\r"}}) {
            QTest::addRow("%s, %s", qPrintable(encoding), name)
                << "plain" << encoded(text, encoding, newLine) << 5 << 300
                << encoded(saved, encoding, newLine);
        }
    }
    QTest::newRow("UTF-16 LE from a Windows editor")
        << "plain" << readBytes(fixture("windows-unicode.ini")) << 12 << 300
        << readBytes(fixture("windows-unicode.saved.ini"));
    QTest::newRow("UTF-16 LE, names in other case, quotes and blanks")
        << "plain" << utf16("[ MAIN ]\r\n CountDown = \"7\" \r\nClickEvery=\t8\r\n", false) << 7
        << 8 << utf16("[ MAIN ]\r\n CountDown = 3 \r\nClickEvery=\t4\r\n", false);
    QTest::newRow("UTF-16 BE, value ends at a NUL, lone surrogate kept")
        << "plain"
        << utf16(QStringLiteral("[main]\r\ncountdown=5") + QChar(0) + "x\r\n; " + QChar(0xD800) +
                     "\r\n",
                 true)
        << 5 << 300
        << utf16(QStringLiteral("[main]\r\ncountdown=3") + QChar(0) + "x\r\n; " + QChar(0xD800) +
                     "\r\nclickevery=4\r\n",
                 true);
    QTest::newRow("UTF-16 LE, odd last byte kept")
        << "plain" << utf16("[main]\r\n", false) + "A" << 15 << 300
        << utf16("[main]\r\ncountdown=3\r\nclickevery=4\r\n", false) + "A";
    QTest::newRow("UTF-16 LE, byte-order mark alone")
        << "plain" << raw("\xFF\xFE") << 15 << 300
        << utf16(QString::fromUtf8(withNativeNewLines("[main]\ncountdown=3\nclickevery=4\n")),
                 false);
    QTest::newRow("UTF-16 BE, ASCII read as units, not bytes")
        << "plain" << utf16("[main]\ncountdown=\x01\x35\n", true) << 15 << 300
        << utf16(QStringLiteral("[main]\ncountdown=3\nclickevery=4\n"), true);
    // A BOM says which order; without one the bytes are bytes and hold no key.
    QTest::newRow("UTF-16 LE without a byte-order mark is bytes")
        << "plain" << utf16("[main]\ncountdown=5\n", false).mid(2) << 15 << 300
        << utf16("[main]\ncountdown=5\n", false).mid(2) + "\n[main]\ncountdown=3\nclickevery=4\n";

#ifndef Q_OS_WIN
    const QByteArray plain = "; mine\n[main]\ncountdown=5\nclickevery=6\n";
    const QByteArray plainSaved = "; mine\n[main]\ncountdown=3\nclickevery=4\n";
    QTest::newRow("symbolic link: stays a link, its target is written")
        << "symlink" << plain << 5 << 6 << plainSaved;
    QTest::newRow("symbolic link to a missing file: the file is made")
        << "dangling symlink" << QByteArray() << 15 << 300
        << raw("[main]\ncountdown=3\nclickevery=4\n");
    QTest::newRow("hard link: both names hold the new text")
        << "hard link" << plain << 5 << 6 << plainSaved;
    QTest::newRow("mode 0604 kept") << "mode 0604" << plain << 5 << 6 << plainSaved;
    QTest::newRow("root saves another user's file: owner and group kept")
        << "other owner" << plain << 5 << 6 << plainSaved;
    QTest::newRow("unprivileged user, file group-writable but not theirs: saved in place")
        << "group-writable" << plain << 5 << 6 << plainSaved;
    QTest::newRow("unprivileged user, writable file in a read-only directory")
        << "read-only directory" << plain << 5 << 6 << plainSaved;
    QTest::newRow("unprivileged user, directory they may write but not list: replaced whole")
        << "unlisted directory" << plain << 5 << 6 << plainSaved;
    QTest::newRow("directory name not UTF-8") << "bad directory" << plain << 5 << 6 << plainSaved;
    QTest::newRow("directory name not UTF-8, file beside the executable")
        << "bad directory, beside executable" << plain << 5 << 6 << plainSaved;
#endif
}

void TestSettings::fileSystemSituations()
{
    QFETCH(QString, situation);
    QFETCH(QByteArray, before);
    QFETCH(int, countdown);
    QFETCH(int, clickEvery);
    QFETCH(QByteArray, after);

    QTemporaryDir base;
    QVERIFY(base.isValid());
    // The directory as bytes: every path below is built and used as bytes (UTF-8 on Windows).
#ifdef Q_OS_WIN
    const QByteArray baseBytes = base.path().toUtf8();
#else
    const QByteArray baseBytes = QFile::encodeName(base.path());
#endif
    // "bad", the byte 0xFF (never part of UTF-8), "dir".
    const QByteArray badName = QByteArray("/bad") + '\xFF' + "dir";
    const QByteArray directory =
        baseBytes + (situation.startsWith("bad directory") ? badName : QByteArray("/files"));
#ifdef Q_OS_WIN
    QVERIFY(QDir().mkpath(QString::fromUtf8(directory)));
    const QByteArray path = directory + "/tiklor.ini";
    QVERIFY(writeAt(path, before));
    const Settings loaded = loadSettings(pathFromBytes(path));
    QCOMPARE(loaded, (Settings{countdown, clickEvery}));
    QCOMPARE(saveSettings(pathFromBytes(path), "3", "4"), SaveResult::Saved);
    QCOMPARE(readAt(path), after);
    QCOMPARE(entries(QString::fromUtf8(directory)), QStringList{"tiklor.ini"});
#else
    const bool root = ::geteuid() == 0;
    const bool unprivileged = situation == "group-writable" || situation == "read-only directory" ||
                              situation == "unlisted directory";
    if (!root && (unprivileged || situation == "other owner")) {
        QSKIP("only root can set up files of another user");
    }
    QVERIFY(::mkdir(directory.constData(), 0755) == 0);
    // QTemporaryDir cannot remove a name that is not UTF-8.
    const auto removeDirectory = qScopeGuard([&] {
        ::chmod(directory.constData(), 0755);
        for (const QByteArray &name : namesIn(directory)) {
            ::unlink((directory + '/' + name).constData());
        }
        ::rmdir(directory.constData());
    });
    const QByteArray path = directory + "/tiklor.ini";
    // The file the name leads to: a link's target, or the file itself.
    QByteArray file = path;
    if (situation == "symlink" || situation == "dangling symlink") {
        file = directory + "/target.ini";
        QVERIFY(::symlink("target.ini", path.constData()) == 0);
    }
    if (situation != "dangling symlink") {
        QVERIFY(writeAt(file, before));
    }
    if (situation == "hard link") {
        QVERIFY(::link(path.constData(), (directory + "/other name.ini").constData()) == 0);
    }
    if (situation == "mode 0604") {
        QVERIFY(::chmod(path.constData(), 0604) == 0);
    }
    const passwd *nobody = ::getpwnam("nobody");
    QVERIFY(nobody);
    if (situation == "other owner") {
        QVERIFY(::chown(path.constData(), nobody->pw_uid, nobody->pw_gid) == 0);
    }
    if (situation == "group-writable") {
        // Root's file, writable by the group the user runs in; the user may not give a new
        // file to root, so only an in-place write keeps the owner.
        QVERIFY(::chown(path.constData(), 0, nobody->pw_gid) == 0);
        QVERIFY(::chmod(path.constData(), 0664) == 0);
        QVERIFY(::chown(directory.constData(), nobody->pw_uid, nobody->pw_gid) == 0);
    }
    if (situation == "read-only directory") {
        QVERIFY(::chown(path.constData(), nobody->pw_uid, nobody->pw_gid) == 0);
        QVERIFY(::chown(directory.constData(), nobody->pw_uid, nobody->pw_gid) == 0);
        QVERIFY(::chmod(directory.constData(), 0555) == 0);
    }
    if (situation == "unlisted directory") {
        // Root's directory that others may search and write but not list (0733).
        QVERIFY(::chown(path.constData(), nobody->pw_uid, nobody->pw_gid) == 0);
        QVERIFY(::chmod(directory.constData(), 0733) == 0);
    }
    if (unprivileged) {
        QVERIFY(::chmod(baseBytes.constData(), 0711) == 0);
    }
    struct stat inodeBefore = {};
    QVERIFY(::lstat(file.constData(), &inodeBefore) == 0 || situation == "dangling symlink");
    if (situation == "bad directory, beside executable") {
        QVERIFY(QFile::copy(TIKLOR_SETTINGS_HELPER, base.filePath("helper")));
        QVERIFY(::rename(QFile::encodeName(base.filePath("helper")).constData(),
                         (directory + "/helper").constData()) == 0);
    }
    const FileState nameBefore = stateOf(path);
    const FileState fileBefore = stateOf(file);
    const QList<QByteArray> namesBefore = namesIn(directory);

    Settings loaded;
    QByteArray result;
    if (situation == "bad directory, beside executable") {
        // Run from inside the directory, so that no argument has to carry its name; the helper
        // finds the file beside itself.
        const QString script = "cd \"$1/$(printf 'bad\\377dir')\" && ./helper path && "
                               "./helper load - && ./helper save - 3 4";
        QProcess process;
        process.start("sh", {"-c", script, "sh", QFileInfo(base.path()).canonicalFilePath()});
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitCode(), 0);
        const QList<QByteArray> lines = process.readAllStandardOutput().split('\n');
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines[0], QFile::encodeName(QFileInfo(base.path()).canonicalFilePath()) +
                               badName + "/tiklor.ini");
        const QList<QByteArray> numbers = lines[1].split(' ');
        QCOMPARE(numbers.size(), 2);
        loaded = Settings{numbers[0].toInt(), numbers[1].toInt()};
        result = lines[2];
    } else if (unprivileged) {
        const QString name = QString::fromUtf8(path);
        const QList<QByteArray> numbers =
            runHelper({"load", name}, true).output.trimmed().split(' ');
        QCOMPARE(numbers.size(), 2);
        loaded = Settings{numbers[0].toInt(), numbers[1].toInt()};
        result = runHelper({"save", name, "3", "4"}, true).output.trimmed();
    } else {
        loaded = loadSettings(pathFromBytes(path));
        result = saveSettings(pathFromBytes(path), "3", "4") == SaveResult::Saved
                     ? QByteArray("saved")
                     : QByteArray("not saved");
    }
    ::chmod(directory.constData(), 0755);
    QCOMPARE(loaded, (Settings{countdown, clickEvery}));
    QCOMPARE(result, QByteArray("saved"));
    QCOMPARE(readAt(path), after);
    QCOMPARE(readAt(file), after);
    if (situation == "hard link") {
        QCOMPARE(readAt(directory + "/other name.ini"), after);
    }
    if (situation == "unlisted directory") {
        // The usual atomic replace, not the in-place write: the name holds a new file.
        struct stat inodeAfter = {};
        QVERIFY(::lstat(file.constData(), &inodeAfter) == 0);
        QVERIFY(inodeAfter.st_ino != inodeBefore.st_ino);
    }

    // The name is what it was: a link to the same place, or a file of the same owner, group,
    // mode and link count.
    QCOMPARE(stateText(stateOf(path)), stateText(nameBefore));
    if (fileBefore.exists) {
        QCOMPARE(stateText(stateOf(file)), stateText(fileBefore));
    } else {
        QVERIFY(stateOf(file).exists);
    }
    QList<QByteArray> namesExpected = namesBefore;
    if (!fileBefore.exists) {
        namesExpected.append(file.mid(directory.size() + 1));
        std::sort(namesExpected.begin(), namesExpected.end());
    }
    QCOMPARE(namesIn(directory), namesExpected);
#endif
}

// A path's bytes survive the trip through the QString the program keeps, and a valid UTF-8 path
// is the QString anyone else would make of it.
void TestSettings::pathBytesRoundTrip_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("utf8");

    QTest::newRow("ASCII") << QByteArray("/opt/tiklor/tiklor.ini") << true;
    QTest::newRow("UTF-8 of two, three and four bytes")
        << QByteArray("/home/j\xC3\xB6rg/\xE2\x82\xAC/\xF0\x9D\x84\x9E/tiklor.ini") << true;
    QTest::newRow("highest code point") << QByteArray("/\xF4\x8F\xBF\xBF/x") << true;
#ifndef Q_OS_WIN
    QTest::newRow("lone 0xFF") << QByteArray("/tmp/bad\xFF"
                                             "dir/tiklor.ini")
                               << false;
    QTest::newRow("lone continuation byte") << QByteArray("/a\x80/b") << false;
    QTest::newRow("cut sequence at the end") << QByteArray("/a/\xE2\x82") << false;
    QTest::newRow("cut sequence before ASCII") << QByteArray("/a\xE2\x82/b") << false;
    QTest::newRow("overlong slash") << QByteArray("/a\xC0\xAF/b") << false;
    QTest::newRow("overlong three bytes") << QByteArray("/a\xE0\x80\xAF/b") << false;
    QTest::newRow("encoded surrogate") << QByteArray("/a\xED\xA0\x80/b") << false;
    QTest::newRow("above the highest code point") << QByteArray("/\xF4\x90\x80\x80/x") << false;
    QTest::newRow("Latin-1 name") << QByteArray("/home/j\xF6rg/tiklor.ini") << false;
#endif
}

void TestSettings::pathBytesRoundTrip()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, utf8);
    const QString path = pathFromBytes(bytes);
    QCOMPARE(pathBytes(path), bytes);
    if (utf8) {
        QCOMPARE(path, QString::fromUtf8(bytes));
    } else {
        QVERIFY(path != QString::fromUtf8(bytes));
    }
}

void TestSettings::load_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<std::int32_t>("countdown");
    QTest::addColumn<std::int32_t>("clickEvery");

    QTest::newRow("empty file") << QByteArray() << 15 << 300;
    QTest::newRow("both keys") << raw("[main]\ncountdown=5\nclickevery=60\n") << 5 << 60;
    QTest::newRow("0x1F") << raw("[main]\ncountdown=0x1F\n") << 31 << 300;
    QTest::newRow("$1f") << raw("[main]\ncountdown=$1f\n") << 31 << 300;
    QTest::newRow("abc") << raw("[main]\ncountdown=abc\nclickevery=abc\n") << 15 << 300;
    QTest::newRow("empty value") << raw("[main]\ncountdown=\nclickevery=\n") << 15 << 300;
    QTest::newRow("1.5") << raw("[main]\ncountdown=1.5\n") << 15 << 300;
    QTest::newRow("zero") << raw("[main]\ncountdown=0\nclickevery=0\n") << 0 << 0;
    QTest::newRow("negative") << raw("[main]\ncountdown=-3\n") << -3 << 300;
    QTest::newRow("seven digits") << raw("[main]\ncountdown=1234567\n") << 1234567 << 300;
    QTest::newRow("0xFFFFFFFF") << raw("[main]\ncountdown=0xFFFFFFFF\n") << -1 << 300;
    QTest::newRow("int32 min") << raw("[main]\ncountdown=-2147483648\n")
                               << std::numeric_limits<std::int32_t>::min() << 300;
    QTest::newRow("decimal above range") << raw("[main]\ncountdown=2147483648\n") << 15 << 300;
    QTest::newRow("decimal below range") << raw("[main]\nclickevery=-2147483649\n") << 15 << 300;
    QTest::newRow("nine hex digits") << raw("[main]\ncountdown=$100000000\n") << 15 << 300;
    QTest::newRow("plus sign") << raw("[main]\ncountdown=+5\n") << 5 << 300;
    QTest::newRow("two numbers") << raw("[main]\ncountdown=5 6\n") << 15 << 300;
    QTest::newRow("equals in value") << raw("[main]\ncountdown==5\n") << 15 << 300;

    // Names and layout, as the profile functions read them.
    QTest::newRow("names in any case") << raw("[MAIN]\nCOUNTDOWN=5\nClickEvery=6\n") << 5 << 6;
    QTest::newRow("white space around names and values")
        << raw("  [ main ]  \n \t countdown \t=\t 5 \t\n clickevery = 6\n") << 5 << 6;
    QTest::newRow("double quotes")
        << raw("[main]\ncountdown=\"5\"\nclickevery= \"6\" \n") << 5 << 6;
    QTest::newRow("single quotes") << raw("[main]\ncountdown='5'\n") << 5 << 300;
    QTest::newRow("mismatched quotes") << raw("[main]\ncountdown=\"5'\n") << 15 << 300;
    QTest::newRow("one quote") << raw("[main]\ncountdown=\"\n") << 15 << 300;
    QTest::newRow("leading space inside quotes") << raw("[main]\ncountdown=\" 5\"\n") << 5 << 300;
    QTest::newRow("trailing space inside quotes")
        << raw("[main]\ncountdown=\"5 \"\n") << 15 << 300;
    QTest::newRow("first duplicate key wins")
        << raw("[main]\ncountdown=5\ncountdown=6\n") << 5 << 300;
    QTest::newRow("first duplicate wins even if bad")
        << raw("[main]\ncountdown=x\ncountdown=6\n") << 15 << 300;
    QTest::newRow("only the first main section counts")
        << raw("[main]\ncountdown=5\n[main]\ncountdown=6\nclickevery=7\n") << 5 << 300;
    QTest::newRow("key in another section") << raw("[other]\ncountdown=5\n[main]\n") << 15 << 300;
    QTest::newRow("key before any section") << raw("countdown=5\n[main]\n") << 15 << 300;
    QTest::newRow("commented key") << raw("[main]\n;countdown=5\n# clickevery=6\n") << 15 << 300;
    QTest::newRow("header without closing bracket") << raw("[main\ncountdown=5\n") << 15 << 300;
    QTest::newRow("text after header") << raw("[main] ; settings\ncountdown=5\n") << 5 << 300;
    QTest::newRow("section name is not a prefix") << raw("[mainly]\ncountdown=5\n") << 15 << 300;
    QTest::newRow("key name is not a prefix")
        << raw("[main]\ncountdowns=5\ncount=6\n") << 15 << 300;
    QTest::newRow("line without equals") << raw("[main]\ncountdown\ncountdown 5\n") << 15 << 300;

    // Bytes from outside.
    QTest::newRow("CRLF") << raw("[main]\r\ncountdown=5\r\nclickevery=6\r\n") << 5 << 6;
    QTest::newRow("no line end at the end") << raw("[main]\ncountdown=5") << 5 << 300;
    QTest::newRow("BOM") << raw("\xEF\xBB\xBF[main]\r\ncountdown=5\r\n") << 5 << 300;
    QTest::newRow("NUL bytes elsewhere") << raw("\0\0\n[main]\n\0=\0\ncountdown=5\n") << 5 << 300;
    // A value ends at a NUL byte, as a C string does; the quotes come off what is left.
    QTest::newRow("NUL byte in value")
        << raw("[main]\ncountdown=5\0\nclickevery=\0\n") << 5 << 300;
    QTest::newRow("bytes after a NUL in value") << raw("[main]\ncountdown=5\0x\n") << 5 << 300;
    QTest::newRow("NUL after quotes") << raw("[main]\ncountdown=\"5\"\0x\n") << 5 << 300;
    QTest::newRow("NUL inside quotes") << raw("[main]\ncountdown=\"5\0\"\n") << 15 << 300;
    QTest::newRow("space before NUL") << raw("[main]\ncountdown=5 \0\n") << 15 << 300;
    QTest::newRow("NUL byte in section name") << raw("[ma\0in]\ncountdown=5\n") << 15 << 300;
    QTest::newRow("invalid UTF-8")
        << raw("\xfd\xff\xfe\n[main]\n\xc3=\x80\ncountdown=5\n") << 5 << 300;
    // FF FE first is the byte-order mark of UTF-16 LE: these bytes are then read as units.
    QTest::newRow("FF FE first is UTF-16")
        << raw("\xff\xfe\xfd\n[main]\n\xc3=\x80\ncountdown=5\n") << 15 << 300;
    // A "\r" alone ends a line as "\n" and "\r\n" do.
    QTest::newRow("lone CR line ends") << raw("[main]\rcountdown=5\rclickevery=7\r") << 5 << 7;
    QTest::newRow("lone CR inside a LF file")
        << raw("[main]\ncountdown=5\rclickevery=7\n") << 5 << 7;
    QTest::newRow("CR CR LF is a line end and an empty line")
        << raw("[main]\r\r\ncountdown=5\r\r\nclickevery=7") << 5 << 7;
    QTest::newRow("lone CR ends the main section")
        << raw("[main]\rcountdown=5\r[other]\rclickevery=7\r") << 5 << 300;
    QTest::newRow("garbage") << QByteArray(4096, '\xA5') << 15 << 300;
    QTest::newRow("long lines") << QByteArray(1 << 20, 'x') +
                                       "\n[main]\ncountdown=" + QByteArray(1 << 20, ' ') + "5\n"
                                << 5 << 300;
    QTest::newRow("long digit run") << "[main]\ncountdown=" + QByteArray(100000, '0') + "42\n"
                                    << 42 << 300;
    QTest::newRow("windows editor fixture")
        << readBytes(fixture("windows-editor.ini")) << 31 << 300;
    QTest::newRow("hand-edited fixture") << readBytes(fixture("hand-edited.ini")) << 5 << 77;
}

void TestSettings::load()
{
    QFETCH(QByteArray, file);
    QFETCH(std::int32_t, countdown);
    QFETCH(std::int32_t, clickEvery);

    QTemporaryDir dir;
    const QString path = dir.filePath("tiklor.ini");
    QVERIFY(writeBytes(path, file));

    const Settings settings = loadSettings(path);
    QCOMPARE(settings.countdown, countdown);
    QCOMPARE(settings.clickEvery, clickEvery);
    QCOMPARE(parseSettings(view(file)), settings);

    QCOMPARE(readBytes(path), file);
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{"tiklor.ini"});
}

void TestSettings::loadWithoutFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("tiklor.ini");
    QCOMPARE(loadSettings(path), (Settings{15, 300}));
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(QDir(dir.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

void TestSettings::loadFromDirectory()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("tiklor.ini");
    QVERIFY(QDir(dir.path()).mkdir("tiklor.ini"));
    QCOMPARE(loadSettings(path), (Settings{15, 300}));
    QVERIFY(QFileInfo(path).isDir());
}

void TestSettings::save_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QByteArray>("after");

    QTest::newRow("new file") << false << QByteArray() << fields("15", "300")
                              << withNativeNewLines(raw("[main]\ncountdown=15\nclickevery=300\n"));
    QTest::newRow("empty file") << true << QByteArray() << fields("15", "300")
                                << withNativeNewLines(
                                       raw("[main]\ncountdown=15\nclickevery=300\n"));
    QTest::newRow("negative and zero")
        << false << QByteArray() << fields("-5", "0")
        << withNativeNewLines(raw("[main]\ncountdown=-5\nclickevery=0\n"));
    QTest::newRow("hex saved as decimal")
        << false << QByteArray() << fields("$10", "-0x1F")
        << withNativeNewLines(raw("[main]\ncountdown=16\nclickevery=-31\n"));
    QTest::newRow("leading spaces and zeros")
        << false << QByteArray() << fields("  007", "+1")
        << withNativeNewLines(raw("[main]\ncountdown=7\nclickevery=1\n"));
    QTest::newRow("extremes") << false << QByteArray() << fields("-2147483648", "$7FFFFFFF")
                              << withNativeNewLines(raw(
                                     "[main]\ncountdown=-2147483648\nclickevery=2147483647\n"));
    QTest::newRow("values replaced")
        << true << raw("[main]\ncountdown=1\nclickevery=2\n") << fields("3", "4")
        << raw("[main]\ncountdown=3\nclickevery=4\n");
    QTest::newRow("order of keys kept")
        << true << raw("[main]\nclickevery=2\ncountdown=1\n") << fields("3", "4")
        << raw("[main]\nclickevery=4\ncountdown=3\n");
    QTest::newRow("spelling and spacing kept")
        << true << raw("[ Main ]\n  CountDown = \"7\"  \n\tCLICKEVERY\t=\t'8'\t\n")
        << fields("3", "4") << raw("[ Main ]\n  CountDown = 3  \n\tCLICKEVERY\t=\t4\t\n");
    QTest::newRow("CRLF kept") << true << raw("[main]\r\ncountdown=1\r\n") << fields("3", "4")
                               << raw("[main]\r\ncountdown=3\r\nclickevery=4\r\n");
    QTest::newRow("CRLF for a new section") << true << raw("; mine\r\n") << fields("3", "4")
                                            << raw("; mine\r\n[main]\r\ncountdown=3\r\n"
                                                   "clickevery=4\r\n");
    QTest::newRow("BOM kept") << true << raw("\xEF\xBB\xBF[main]\ncountdown=1\n")
                              << fields("3", "4")
                              << raw("\xEF\xBB\xBF[main]\ncountdown=3\nclickevery=4\n");
    QTest::newRow("BOM alone") << true << raw("\xEF\xBB\xBF") << fields("3", "4")
                               << withNativeNewLines(
                                      raw("\xEF\xBB\xBF[main]\ncountdown=3\nclickevery=4\n"));
    QTest::newRow("missing key at the end of main")
        << true << raw("[main]\ncountdown=1\nx=y\n\n\n[other]\nclickevery=9\n") << fields("3", "4")
        << raw("[main]\ncountdown=3\nx=y\nclickevery=4\n\n\n[other]\nclickevery=9\n");
    QTest::newRow("missing section at the end of the file")
        << true << raw("; comment\ncountdown=1\n[other]\nclickevery=9\n\n") << fields("3", "4")
        << raw("; comment\ncountdown=1\n[other]\nclickevery=9\n\n[main]\ncountdown=3\n"
               "clickevery=4\n");
    QTest::newRow("no line end at the end")
        << true << raw("[main]\ncountdown=1") << fields("3", "4")
        << raw("[main]\ncountdown=3\nclickevery=4\n");
    QTest::newRow("header as last line") << true << raw("[other]\n[main]") << fields("3", "4")
                                         << raw("[other]\n[main]\ncountdown=3\nclickevery=4\n");
    QTest::newRow("first duplicate key changed")
        << true << raw("[main]\ncountdown=1\ncountdown=2\n") << fields("3", "4")
        << raw("[main]\ncountdown=3\ncountdown=2\nclickevery=4\n");
    QTest::newRow("first main section changed")
        << true << raw("[main]\nclickevery=1\n[main]\ncountdown=2\n") << fields("3", "4")
        << raw("[main]\nclickevery=4\ncountdown=3\n[main]\ncountdown=2\n");
    QTest::newRow("lines we do not understand kept")
        << true << raw("[main]\njunk line\n\0\x01\xff\n;countdown=1\n\n[x\ncountdown=2\n")
        << fields("3", "4")
        << raw("[main]\njunk line\n\0\x01\xff\n;countdown=1\n\n[x\ncountdown=3\n"
               "clickevery=4\n");
    QTest::newRow("lone CR kept") << true << raw("[main]\ncountdown=1\r\r\nclickevery=2\r")
                                  << fields("3", "4")
                                  << raw("[main]\ncountdown=3\r\r\nclickevery=4\r");
    QTest::newRow("empty values filled in place")
        << true << raw("[main]\ncountdown=\r\nclickevery = \t\n") << fields("3", "4")
        << raw("[main]\ncountdown=3\r\nclickevery = \t4\n");
    QTest::newRow("lone CR at the end, key added after it")
        << true << raw("[main]\ncountdown=1\r") << fields("3", "4")
        << raw("[main]\ncountdown=3\rclickevery=4\n");
    QTest::newRow("lone CR line ends, values in place")
        << true << raw("[main]\rcountdown=5\rclickevery=7\r") << fields("3", "4")
        << raw("[main]\rcountdown=3\rclickevery=4\r");
    QTest::newRow("lone CR for an added key")
        << true << raw("[main]\rcountdown=5\r\r[x]\r") << fields("3", "4")
        << raw("[main]\rcountdown=3\rclickevery=4\r\r[x]\r");
    QTest::newRow("lone CR for a new section")
        << true << raw("; mine\r") << fields("3", "4")
        << raw("; mine\r[main]\rcountdown=3\rclickevery=4\r");
    // A new line ending in "\r" would merge with a following empty "\n" line.
    QTest::newRow("lone CR file, added keys before an empty LF line")
        << true << raw("[main]\rx=1\r\n\n[other]\r") << fields("3", "4")
        << raw("[main]\rx=1\r\ncountdown=3\r\nclickevery=4\r\n\n[other]\r");
    QTest::newRow("bytes after a NUL in values kept")
        << true << raw("[main]\ncountdown=5\0x\nclickevery= \0\"y\n") << fields("3", "4")
        << raw("[main]\ncountdown=3\0x\nclickevery= 4\0\"y\n");
    QTest::newRow("windows editor fixture")
        << true << readBytes(fixture("windows-editor.ini")) << fields("45", "-7")
        << readBytes(fixture("windows-editor.saved.ini"));
    QTest::newRow("hand-edited fixture")
        << true << readBytes(fixture("hand-edited.ini")) << fields("$10", "600")
        << readBytes(fixture("hand-edited.saved.ini"));
}

void TestSettings::save()
{
    QFETCH(bool, exists);
    QFETCH(QByteArray, before);
    QFETCH(QStringList, fields);
    QFETCH(QByteArray, after);
    const std::string countdown = fields.at(0).toStdString();
    const std::string clickEvery = fields.at(1).toStdString();

    QTemporaryDir dir;
    const QString path = dir.filePath("tiklor.ini");
    if (exists) {
        QVERIFY(writeBytes(path, before));
    }

    QCOMPARE(saveSettings(path, countdown, clickEvery), SaveResult::Saved);
    QCOMPARE(readBytes(path), after);

    // What was saved reads back as the fields' numbers.
    const Settings expected{*parseInteger(countdown), *parseInteger(clickEvery)};
    QCOMPARE(loadSettings(path), expected);

    // Saving the same numbers again changes nothing.
    QCOMPARE(saveSettings(path, countdown, clickEvery), SaveResult::Saved);
    QCOMPARE(readBytes(path), after);
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{"tiklor.ini"});
}

void TestSettings::saveRefused_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QStringList>("fields");

    QTest::newRow("dashes in the first field") << true << fields("--", "300");
    QTest::newRow("dashes in the second field") << true << fields("15", "--");
    QTest::newRow("empty first field") << true << fields("", "300");
    QTest::newRow("empty second field") << true << fields("15", "");
    QTest::newRow("fraction") << true << fields("1.5", "300");
    QTest::newRow("trailing space") << true << fields("15 ", "300");
    QTest::newRow("out of range") << true << fields("15", "2147483648");
    QTest::newRow("both bad, no file") << false << fields("abc", "--");
    QTest::newRow("second bad, no file") << false << fields("15", "");
}

void TestSettings::saveRefused()
{
    QFETCH(bool, exists);
    QFETCH(QStringList, fields);

    QTemporaryDir dir;
    const QString path = dir.filePath("tiklor.ini");
    const QByteArray before = raw("[main]\r\ncountdown=1\r\nclickevery=2\r\n");
    if (exists) {
        QVERIFY(writeBytes(path, before));
    }

    QCOMPARE(saveSettings(path, fields.at(0).toStdString(), fields.at(1).toStdString()),
             SaveResult::IncorrectNumbers);
    if (exists) {
        QCOMPARE(readBytes(path), before);
    } else {
        QVERIFY(!QFileInfo::exists(path));
    }
}

void TestSettings::unwritablePlaces_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("directory in the file's place") << "directory";
    QTest::newRow("path under a regular file") << "under file";
    QTest::newRow("missing directory") << "missing directory";
}

// Failures that hold for root too.
void TestSettings::unwritablePlaces()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const QByteArray blocker = "not a directory\n";
    QString path;
    if (kind == "directory") {
        path = dir.filePath("tiklor.ini");
        QVERIFY(QDir(dir.path()).mkdir("tiklor.ini"));
        QVERIFY(writeBytes(path + "/inside", blocker));
    } else if (kind == "under file") {
        QVERIFY(writeBytes(dir.filePath("file"), blocker));
        path = dir.filePath("file/tiklor.ini");
    } else {
        path = dir.filePath("missing/tiklor.ini");
    }

    QCOMPARE(saveSettings(path, "3", "4"), SaveResult::WriteFailed);
    if (kind == "directory") {
        QVERIFY(QFileInfo(path).isDir());
        QCOMPARE(readBytes(path + "/inside"), blocker);
    } else if (kind == "under file") {
        QCOMPARE(readBytes(dir.filePath("file")), blocker);
    } else {
        QVERIFY(!QFileInfo::exists(dir.filePath("missing")));
    }
}

// A 50 MB file loads, and a save keeps all of it.
void TestSettings::hugeFile()
{
    QByteArray before;
    before.reserve(52 << 20);
    before += "[bulk]\r\n";
    const QByteArray line = "key=a line of bulk text that is there to be kept, byte for byte\r\n";
    while (before.size() < (50 << 20)) {
        before += line;
    }
    before += "[main]\r\ncountdown=7\r\n";
    before += "note=" + QByteArray(4 << 20, 'n') + "\r\n";

    QTemporaryDir dir;
    const QString path = dir.filePath("tiklor.ini");
    QVERIFY(writeBytes(path, before));
    QCOMPARE(loadSettings(path), (Settings{7, 300}));

    QCOMPARE(saveSettings(path, "8", "9"), SaveResult::Saved);
    QByteArray after = before;
    after.replace("[main]\r\ncountdown=7\r\n", "[main]\r\ncountdown=8\r\n");
    after += "clickevery=9\r\n";
    QCOMPARE(readBytes(path) == after, true);
    QCOMPARE(loadSettings(path), (Settings{8, 9}));
}

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
