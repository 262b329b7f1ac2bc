// The settings file where POSIX decides: what else a file is (links, owner, mode, a directory
// name that is not UTF-8) and stays after a save, permission bits for root and for an
// unprivileged user, extended attributes and ACLs, full and read-only file systems in a private
// mount and the path from the running executable. The rest is in tst_settings.cpp, which Windows
// runs too, and the kill test in tst_settings_kill.cpp.

#include "Settings.h"

#include "tst_settings_common.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

namespace {

// The test's own file access, by the path's bytes through the system calls, so that a directory
// name that is not UTF-8 is used exactly as it is.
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

// Where a situation happens: the temporary directory, the directory of the settings file in it,
// the name that is loaded and saved, and the file that name leads to.
struct Scene
{
    QByteArray base;
    QByteArray directory;
    QByteArray path;
    QByteArray file;
};

// What the load and the save gave: the values loaded and "saved" or what went wrong.
struct Outcome
{
    Settings loaded{-1, -1};
    QByteArray result;
};

// One situation of the file: its directory's name, how it is set up around the file's first
// bytes, how the load and the save are run, and what else must hold after the save.
struct Situation
{
    QByteArray directoryName = "files";
    void (*setUp)(Scene &, const QByteArray &before) = nullptr;
    Outcome (*run)(const Scene &) = nullptr;
    void (*check)(const Scene &, const QByteArray &after, ino_t inodeBefore) = nullptr;
    bool needsRoot = false;
};

// The user "nobody", which the test body makes sure of before any set-up asks for it.
const passwd &nobody()
{
    static const passwd user = *::getpwnam("nobody");
    return user;
}

void plainFile(Scene &scene, const QByteArray &before)
{
    QVERIFY(writeAt(scene.file, before));
}

void symbolicLink(Scene &scene, const QByteArray &before)
{
    scene.file = scene.directory + "/target.ini";
    QVERIFY(::symlink("target.ini", scene.path.constData()) == 0);
    QVERIFY(writeAt(scene.file, before));
}

void danglingSymbolicLink(Scene &scene, const QByteArray &)
{
    scene.file = scene.directory + "/target.ini";
    QVERIFY(::symlink("target.ini", scene.path.constData()) == 0);
}

void hardLink(Scene &scene, const QByteArray &before)
{
    QVERIFY(writeAt(scene.file, before));
    QVERIFY(::link(scene.path.constData(), (scene.directory + "/other name.ini").constData()) ==
            0);
}

void mode0604(Scene &scene, const QByteArray &before)
{
    QVERIFY(writeAt(scene.file, before));
    QVERIFY(::chmod(scene.path.constData(), 0604) == 0);
}

void otherOwner(Scene &scene, const QByteArray &before)
{
    QVERIFY(writeAt(scene.file, before));
    QVERIFY(::chown(scene.path.constData(), nobody().pw_uid, nobody().pw_gid) == 0);
}

// Root's file, writable by the group the user runs in; the user may not give a new file to
// root, so only an in-place write keeps the owner.
void groupWritable(Scene &scene, const QByteArray &before)
{
    QVERIFY(writeAt(scene.file, before));
    QVERIFY(::chown(scene.path.constData(), 0, nobody().pw_gid) == 0);
    QVERIFY(::chmod(scene.path.constData(), 0664) == 0);
    QVERIFY(::chown(scene.directory.constData(), nobody().pw_uid, nobody().pw_gid) == 0);
    QVERIFY(::chmod(scene.base.constData(), 0711) == 0);
}

void readOnlyDirectory(Scene &scene, const QByteArray &before)
{
    QVERIFY(writeAt(scene.file, before));
    QVERIFY(::chown(scene.path.constData(), nobody().pw_uid, nobody().pw_gid) == 0);
    QVERIFY(::chown(scene.directory.constData(), nobody().pw_uid, nobody().pw_gid) == 0);
    QVERIFY(::chmod(scene.directory.constData(), 0555) == 0);
    QVERIFY(::chmod(scene.base.constData(), 0711) == 0);
}

// Root's directory that others may search and write but not list (0733).
void unlistedDirectory(Scene &scene, const QByteArray &before)
{
    QVERIFY(writeAt(scene.file, before));
    QVERIFY(::chown(scene.path.constData(), nobody().pw_uid, nobody().pw_gid) == 0);
    QVERIFY(::chmod(scene.directory.constData(), 0733) == 0);
    QVERIFY(::chmod(scene.base.constData(), 0711) == 0);
}

void helperBesideFile(Scene &scene, const QByteArray &before)
{
    QVERIFY(writeAt(scene.file, before));
    // Copied under a UTF-8 name, then moved by its bytes: QFile cannot name the directory.
    const QByteArray copy = scene.base + "/helper";
    QVERIFY(QFile::copy(TIKLOR_SETTINGS_HELPER, QFile::decodeName(copy)));
    QVERIFY(::rename(copy.constData(), (scene.directory + "/helper").constData()) == 0);
}

QByteArray savedText(SaveResult result)
{
    return result == SaveResult::Saved ? "saved" : "not saved";
}

Outcome inThisProcess(const Scene &scene)
{
    const std::filesystem::path path(scene.path.toStdString());
    const Settings loaded = loadSettings(path);
    return {loaded, savedText(saveSettings(path, "3", "4"))};
}

Settings settingsFrom(const QByteArray &printed)
{
    const QList<QByteArray> numbers = printed.trimmed().split(' ');
    return numbers.size() == 2 ? Settings{numbers[0].toInt(), numbers[1].toInt()}
                               : Settings{-1, -1};
}

Outcome asUnprivilegedUser(const Scene &scene)
{
    const QString name = QString::fromUtf8(scene.path);
    const Settings loaded = settingsFrom(runHelper({"load", name}, true).output);
    return {loaded, runHelper({"save", name, "3", "4"}, true).output.trimmed()};
}

// Run from inside the directory, so that no argument has to carry its name: the helper finds
// the file beside itself, and prints the path it found first.
Outcome besideExecutable(const Scene &scene)
{
    const QByteArray base =
        QFile::encodeName(QFileInfo(QFile::decodeName(scene.base)).canonicalFilePath());
    const QString script = "cd \"$1/$(printf 'bad\\377dir')\" && ./helper path && "
                           "./helper load - && ./helper save - 3 4";
    QProcess process;
    process.start("sh", {"-c", script, "sh", QFile::decodeName(base)});
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        return {{-1, -1}, "helper failed: " + process.readAllStandardError()};
    }
    const QList<QByteArray> lines = process.readAllStandardOutput().split('\n');
    if (lines.size() != 4) {
        return {{-1, -1}, "unexpected output: " + lines.join('|')};
    }
    const QByteArray expectedPath = base + scene.directory.mid(scene.base.size()) + "/tiklor.ini";
    if (lines[0] != expectedPath) {
        return {{-1, -1}, "the helper found " + lines[0] + " instead of " + expectedPath};
    }
    return {settingsFrom(lines[1]), lines[2]};
}

void otherNameHoldsNewText(const Scene &scene, const QByteArray &after, ino_t)
{
    QCOMPARE(readAt(scene.directory + "/other name.ini"), after);
}

// The usual atomic replace, not the in-place write: the name holds a new file.
void replacedWhole(const Scene &scene, const QByteArray &, ino_t inodeBefore)
{
    struct stat inodeAfter = {};
    QVERIFY(::lstat(scene.file.constData(), &inodeAfter) == 0);
    QVERIFY(inodeAfter.st_ino != inodeBefore);
}

} // namespace

Q_DECLARE_METATYPE(Situation)

class TestSettingsPosix : public QObject
{
    Q_OBJECT

private slots:
    void fileSystemSituations_data();
    void fileSystemSituations();
    void saveKeepsPermissionBits_data();
    void saveKeepsPermissionBits();
    void readOnlyBitsStopRoot_data();
    void readOnlyBitsStopRoot();
    void unprivilegedUser_data();
    void unprivilegedUser();
    void unwritableFileSystem_data();
    void unwritableFileSystem();
    void attributesKept_data();
    void attributesKept();
    void pathBesideExecutable();
};

// What else a file is besides its bytes: each row sets a situation up around the file's bytes,
// which load as the given numbers and hold the given bytes after saving 3 and 4; besides, nothing
// about the file's name changes (type, owner, group, mode, links) and the directory holds what
// it held before.
void TestSettingsPosix::fileSystemSituations_data()
{
    QTest::addColumn<Situation>("situation");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<int>("countdown");
    QTest::addColumn<int>("clickEvery");
    QTest::addColumn<QByteArray>("after");

    const QByteArray plain = "; mine\n[main]\ncountdown=5\nclickevery=6\n";
    const QByteArray plainSaved = "; mine\n[main]\ncountdown=3\nclickevery=4\n";
    // "bad", the byte 0xFF (never part of UTF-8), "dir".
    const QByteArray badName = QByteArray("bad") + '\xFF' + "dir";
    const auto row = [&](const char *name, const Situation &situation) {
        QTest::newRow(name) << situation << plain << 5 << 6 << plainSaved;
    };
    row("plain file", {.setUp = plainFile, .run = inThisProcess});
    row("symbolic link: stays a link, its target is written",
        {.setUp = symbolicLink, .run = inThisProcess});
    QTest::newRow("symbolic link to a missing file: the file is made")
        << Situation{.setUp = danglingSymbolicLink, .run = inThisProcess} << QByteArray() << 15
        << 300 << raw("[main]\ncountdown=3\nclickevery=4\n");
    row("hard link: both names hold the new text",
        {.setUp = hardLink, .run = inThisProcess, .check = otherNameHoldsNewText});
    row("mode 0604 kept", {.setUp = mode0604, .run = inThisProcess});
    row("root saves another user's file: owner and group kept",
        {.setUp = otherOwner, .run = inThisProcess, .needsRoot = true});
    row("unprivileged user, file group-writable but not theirs: saved in place",
        {.setUp = groupWritable, .run = asUnprivilegedUser, .needsRoot = true});
    row("unprivileged user, writable file in a read-only directory",
        {.setUp = readOnlyDirectory, .run = asUnprivilegedUser, .needsRoot = true});
    row("unprivileged user, directory they may write but not list: replaced whole",
        {.setUp = unlistedDirectory,
         .run = asUnprivilegedUser,
         .check = replacedWhole,
         .needsRoot = true});
    row("directory name not UTF-8",
        {.directoryName = badName, .setUp = plainFile, .run = inThisProcess});
    row("directory name not UTF-8, file beside the executable",
        {.directoryName = badName, .setUp = helperBesideFile, .run = besideExecutable});
}

void TestSettingsPosix::fileSystemSituations()
{
    QFETCH(Situation, situation);
    QFETCH(QByteArray, before);
    QFETCH(int, countdown);
    QFETCH(int, clickEvery);
    QFETCH(QByteArray, after);
    if (situation.needsRoot && ::geteuid() != 0) {
        QSKIP("only root can set up files of another user");
    }
    QVERIFY(::getpwnam("nobody"));

    QTemporaryDir base;
    QVERIFY(base.isValid());
    Scene scene;
    scene.base = QFile::encodeName(base.path());
    scene.directory = scene.base + '/' + situation.directoryName;
    scene.path = scene.directory + "/tiklor.ini";
    scene.file = scene.path;
    QVERIFY(::mkdir(scene.directory.constData(), 0755) == 0);
    // QTemporaryDir cannot remove a name that is not UTF-8.
    const auto removeDirectory = qScopeGuard([&] {
        ::chmod(scene.directory.constData(), 0755);
        for (const QByteArray &name : namesIn(scene.directory)) {
            ::unlink((scene.directory + '/' + name).constData());
        }
        ::rmdir(scene.directory.constData());
    });
    situation.setUp(scene, before);
    if (QTest::currentTestFailed()) {
        return;
    }
    struct stat inodeBefore = {};
    ::lstat(scene.file.constData(), &inodeBefore);
    const FileState nameBefore = stateOf(scene.path);
    const FileState fileBefore = stateOf(scene.file);
    const QList<QByteArray> namesBefore = namesIn(scene.directory);

    const Outcome outcome = situation.run(scene);
    ::chmod(scene.directory.constData(), 0755);
    QCOMPARE(outcome.loaded, (Settings{countdown, clickEvery}));
    QCOMPARE(outcome.result, QByteArray("saved"));
    QCOMPARE(readAt(scene.path), after);
    QCOMPARE(readAt(scene.file), after);
    if (situation.check) {
        situation.check(scene, after, inodeBefore.st_ino);
        if (QTest::currentTestFailed()) {
            return;
        }
    }

    // The name is what it was: a link to the same place, or a file of the same owner, group,
    // mode and link count.
    QCOMPARE(stateText(stateOf(scene.path)), stateText(nameBefore));
    if (fileBefore.exists) {
        QCOMPARE(stateText(stateOf(scene.file)), stateText(fileBefore));
    } else {
        QVERIFY(stateOf(scene.file).exists);
    }
    QList<QByteArray> namesExpected = namesBefore;
    if (!fileBefore.exists) {
        namesExpected.append(scene.file.mid(scene.directory.size() + 1));
        std::sort(namesExpected.begin(), namesExpected.end());
    }
    QCOMPARE(namesIn(scene.directory), namesExpected);
}

void TestSettingsPosix::saveKeepsPermissionBits_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("0644") << 0644;
    QTest::newRow("0600") << 0600;
    QTest::newRow("0640") << 0640;
    QTest::newRow("0666") << 0666;
    QTest::newRow("0620") << 0620;
}

void TestSettingsPosix::saveKeepsPermissionBits()
{
    QFETCH(int, mode);
    QTemporaryDir dir;
    const QString path = dir.filePath("tiklor.ini");
    QVERIFY(writeBytes(path, "[main]\ncountdown=1\n"));
    setMode(path, mode);

    QCOMPARE(saveSettings(path, "3", "4"), SaveResult::Saved);
    QCOMPARE(readBytes(path), raw("[main]\ncountdown=3\nclickevery=4\n"));
    QCOMPARE(fileMode(path), mode);
}

void TestSettingsPosix::readOnlyBitsStopRoot_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("0444") << 0444;
    QTest::newRow("0400") << 0400;
    QTest::newRow("0000") << 0000;
    QTest::newRow("0466") << 0466;
}

// Root passes every permission check, and a rename replaces a read-only file all the same; the
// save itself must refuse.
void TestSettingsPosix::readOnlyBitsStopRoot()
{
    QFETCH(int, mode);
    QTemporaryDir dir;
    const QString path = dir.filePath("tiklor.ini");
    const QByteArray before = raw("[main]\ncountdown=1\n");
    QVERIFY(writeBytes(path, before));
    setMode(path, mode);

    QCOMPARE(saveSettings(path, "3", "4"), SaveResult::WriteFailed);
    setMode(path, 0600);
    QCOMPARE(readBytes(path), before);
    setMode(path, mode);
    QCOMPARE(fileMode(path), mode);
    QCOMPARE(entries(dir.path()), QStringList{"tiklor.ini"});
}

void TestSettingsPosix::unprivilegedUser_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("dirMode");
    QTest::addColumn<int>("fileBits"); // -1: no file
    QTest::addColumn<bool>("fileOwnedByUser");
    QTest::addColumn<QString>("output");

    // The first rows show that the user can save at all, so that the refusals below are the
    // permission bits' doing.
    QTest::newRow("new file in own directory") << "save" << 0755 << -1 << true << "saved";
    QTest::newRow("own writable file") << "save" << 0755 << 0644 << true << "saved";
    QTest::newRow("read-only file") << "save" << 0755 << 0444 << true << "write failed";
    // Written in place: the directory has no room for a temporary, the file itself is writable.
    QTest::newRow("read-only directory, writable file")
        << "save" << 0555 << 0644 << true << "saved";
    QTest::newRow("read-only directory, no file")
        << "save" << 0555 << -1 << true << "write failed";
    QTest::newRow("someone else's file") << "save" << 0755 << 0644 << false << "write failed";
    QTest::newRow("write-only file") << "save" << 0755 << 0200 << true << "write failed";
    QTest::newRow("unreadable file loads defaults") << "load" << 0755 << 0000 << true << "15 300";
    QTest::newRow("unreadable directory loads defaults")
        << "load" << 0000 << 0644 << true << "15 300";
    QTest::newRow("readable file loads") << "load" << 0755 << 0444 << false << "1 2";
}

void TestSettingsPosix::unprivilegedUser()
{
    QFETCH(QString, operation);
    QFETCH(int, dirMode);
    QFETCH(int, fileBits);
    QFETCH(bool, fileOwnedByUser);
    QFETCH(QString, output);

    const bool root = ::geteuid() == 0;
    if (root && QStandardPaths::findExecutable("setpriv").isEmpty()) {
        QSKIP("setpriv (util-linux) is needed to run as an unprivileged user");
    }
    if (!root && !fileOwnedByUser) {
        QSKIP("only root can give the file to another user");
    }
    const passwd *nobody = ::getpwnam("nobody");
    QVERIFY(nobody);
    const uid_t user = root ? nobody->pw_uid : ::geteuid();
    const gid_t group = root ? nobody->pw_gid : ::getegid();

    QTemporaryDir base;
    setMode(base.path(), 0711);
    const QString dir = base.filePath("user");
    QVERIFY(QDir(base.path()).mkdir("user"));
    QVERIFY(::chown(QFile::encodeName(dir).constData(), user, group) == 0);
    const QString path = dir + "/tiklor.ini";
    const QByteArray before = raw("; keep me\n[main]\ncountdown=1\nclickevery=2\n");
    if (fileBits >= 0) {
        QVERIFY(writeBytes(path, before));
        if (fileOwnedByUser) {
            QVERIFY(::chown(QFile::encodeName(path).constData(), user, group) == 0);
        }
        setMode(path, fileBits);
    }
    setMode(dir, dirMode);

    const QStringList args =
        operation == "save" ? QStringList{"save", path, "3", "4"} : QStringList{"load", path};
    const HelperRun run = runHelper(args, true);
    setMode(dir, 0755);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(QString::fromUtf8(run.output).trimmed(), output);

    if (fileBits >= 0) {
        const QByteArray expected =
            output == "saved" ? raw("; keep me\n[main]\ncountdown=3\nclickevery=4\n") : before;
        QCOMPARE(readBytes(path), expected);
        QCOMPARE(fileMode(path), fileBits);
        QCOMPARE(QFileInfo(path).ownerId(), fileOwnedByUser ? user : ::geteuid());
    } else {
        QCOMPARE(QFileInfo::exists(path), output == "saved");
    }
    QCOMPARE(entries(dir), QFileInfo::exists(path) ? QStringList{"tiklor.ini"} : QStringList{});
}

void TestSettingsPosix::unwritableFileSystem_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("hardLink");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QString>("output");

    QTest::newRow("full file system") << "full" << false << fields("3", "4") << "write failed";
    QTest::newRow("read-only mount") << "readonly" << false << fields("3", "4") << "write failed";
    // An empty file can still be made on a full file system: the save makes one to lock, and
    // must take it away again when the text does not fit.
    QTest::newRow("full file system, no file")
        << "full-nofile" << false << fields("3", "4") << "write failed";
    // A hard-linked file is written in place. Its text fills whole pages, so a longer text needs
    // one more: the space is reserved before a byte changes, and the save fails cleanly.
    QTest::newRow("full file system, hard link, longer text")
        << "full" << true << fields("3000", "4000") << "write failed";
    // Of the same length, it fits where it was.
    QTest::newRow("full file system, hard link, same length")
        << "full" << true << fields("3", "4") << "saved";
    QTest::newRow("read-only mount, hard link")
        << "readonly" << true << fields("3", "4") << "write failed";
}

// A small tmpfs in a private mount namespace: the disk is full or read-only for root as well.
void TestSettingsPosix::unwritableFileSystem()
{
    QFETCH(QString, kind);
    QFETCH(bool, hardLink);
    QFETCH(QStringList, fields);
    QFETCH(QString, output);
    if (QStandardPaths::findExecutable("unshare").isEmpty()) {
        QSKIP("unshare (util-linux) is needed for a private mount");
    }
    QTemporaryDir dir;
    const QString mountPoint = dir.filePath("mnt");
    QVERIFY(QDir(dir.path()).mkdir("mnt"));
    QByteArray before = "[main]\ncountdown=1\nclickevery=2\n[notes]\n";
    for (int i = 0; i < 200; ++i) {
        before += "line" + QByteArray::number(i) + "=some text the user keeps\n";
    }
    // Exactly two pages.
    QVERIFY(before.size() < 8190);
    before += "; " + QByteArray(8192 - before.size() - 3, 'x') + "\n";
    QCOMPARE(before.size(), 8192);
    const QString source = dir.filePath("before.ini");
    QVERIFY(writeBytes(source, before));

    // $1 mount point, $2 helper, $3 file to start with, $4 kind, $5 "link" or not, $6 and $7
    // the fields.
    const QString script = QStringLiteral(
        "mount -t tmpfs -o size=64k tmpfs \"$1\" || exit 3\n"
        "cp \"$3\" \"$1/tiklor.ini\" || exit 4\n"
        "if [ \"$4\" = full-nofile ]; then rm \"$1/tiklor.ini\"; fi\n"
        "if [ \"$5\" = link ]; then ln \"$1/tiklor.ini\" \"$1/other\" || exit 7; fi\n"
        "if [ \"$4\" != readonly ]; then\n"
        "  dd if=/dev/zero of=\"$1/filler\" bs=4096 2>/dev/null\n"
        "  [ \"$(df --output=avail \"$1\" | tail -n 1 | tr -d ' ')\" = 0 ] || exit 5\n"
        "else\n"
        "  mount -o remount,ro \"$1\" || exit 6\n"
        "fi\n"
        "\"$2\" save \"$1/tiklor.ini\" \"$6\" \"$7\"\n"
        "echo '--- file ---'\n"
        "cat \"$1/tiklor.ini\" 2>/dev/null\n"
        "ls -A \"$1\" >&2\n"
        "[ ! -e \"$1/tiklor.ini\" ] || stat -c 'links %h' \"$1/tiklor.ini\" >&2\n");
    QProcess process;
    process.start("unshare", {"--user", "--map-root-user", "--mount", "sh", "-c", script, "sh",
                              mountPoint, TIKLOR_SETTINGS_HELPER, source, kind,
                              hardLink ? "link" : "", fields.at(0), fields.at(1)});
    QVERIFY(process.waitForFinished(60000));
    if (process.exitCode() == 3 || process.exitCode() == 1) {
        QSKIP(qPrintable("cannot mount a private tmpfs here: " +
                         QString::fromLocal8Bit(process.readAllStandardError())));
    }
    QCOMPARE(process.exitCode(), 0);
    const QByteArray printed = process.readAllStandardOutput();
    const QByteArray separator = "\n--- file ---\n";
    const qsizetype split = printed.indexOf(separator);
    QVERIFY(split >= 0);
    QCOMPARE(QString::fromUtf8(printed.left(split)), output);
    QByteArray after = before;
    if (output == "saved") {
        after.replace("countdown=1\nclickevery=2\n", "countdown=" + fields.at(0).toUtf8() +
                                                         "\nclickevery=" + fields.at(1).toUtf8() +
                                                         "\n");
    }
    const bool noFile = kind == "full-nofile";
    QCOMPARE(printed.mid(split + separator.size()), noFile ? QByteArray() : after);
    // No temporary file is left behind either, no file where there was none, and a hard link
    // stays one.
    QStringList left;
    if (kind != "readonly") {
        left << "filler";
    }
    if (hardLink) {
        left << "other";
    }
    if (!noFile) {
        left << "tiklor.ini" << (hardLink ? "links 2" : "links 1");
    }
    QCOMPARE(QString::fromLocal8Bit(process.readAllStandardError()).trimmed(), left.join('\n'));
}

// The path comes from the running executable itself: another name, another directory, a path of
// over 400 characters (more than a fixed buffer of MAX_PATH would hold), and a working
// directory elsewhere.
namespace {

// Runs a command of the attr or acl package; false if it is missing or fails.
bool runTool(const QString &program, const QStringList &arguments, QByteArray *output = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        return false;
    }
    if (output) {
        *output = process.readAllStandardOutput();
    }
    return true;
}

// Every extended attribute of the file, the ACL's system.posix_acl_access included, with its
// value in hex; the first line (the path) left out.
QByteArray attributeDump(const QString &path)
{
    QByteArray dump;
    if (!runTool("getfattr", {"--absolute-names", "-d", "-m", "-", "-e", "hex", path}, &dump)) {
        return "<getfattr failed>";
    }
    return dump.mid(dump.indexOf('\n') + 1);
}

ino_t inodeOf(const QString &path)
{
    struct stat info = {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

} // namespace

void TestSettingsPosix::attributesKept_data()
{
    QTest::addColumn<QString>("parent");       // empty: the default temporary directory
    QTest::addColumn<QStringList>("commands"); // "program arg...", the file's path appended
    QTest::addColumn<QStringList>("directoryCommands"); // the same, the directory's path

    const QStringList userAttributes = {"setfattr -n user.origin -v downloaded",
                                        "setfattr -n user.xdg.comment -v 0x00ff0a"};
    const QStringList acl = {"setfacl -m u:nobody:rw,g:nogroup:r"};
    const struct
    {
        const char *name;
        QString parent;
    } fileSystems[] = {{"disk", QString()}, {"tmpfs", QStringLiteral("/dev/shm")}};
    for (const auto &fs : fileSystems) {
        const auto row = [&](const char *what) -> QTestData & {
            return QTest::addRow("%s, %s", what, fs.name);
        };
        row("user attributes") << fs.parent << userAttributes << QStringList();
        row("ACL") << fs.parent << acl << QStringList();
        row("ACL and user attributes") << fs.parent << acl + userAttributes << QStringList();
        // The new file would inherit the directory's default ACL; the old file had none.
        row("no ACL, directory with a default ACL")
            << fs.parent << QStringList() << QStringList{"setfacl -d -m u:nobody:rwx"};
        row("ACL, directory with another default ACL")
            << fs.parent << acl << QStringList{"setfacl -d -m g:nogroup:rwx"};
    }
}

// A save replaces the file by a rename, and the new file gets the old one's extended attributes
// and ACL before it: a user's tags and another user's access stay, and nothing that the
// directory would give a new file is added.
void TestSettingsPosix::attributesKept()
{
    QFETCH(QString, parent);
    QFETCH(QStringList, commands);
    QFETCH(QStringList, directoryCommands);
    for (const char *tool : {"setfattr", "getfattr", "setfacl"}) {
        if (QStandardPaths::findExecutable(tool).isEmpty()) {
            QSKIP(qPrintable(QString::fromLatin1(tool) + " (packages attr and acl) is needed"));
        }
    }
    if (!parent.isEmpty() && !QFileInfo(parent).isDir()) {
        QSKIP(qPrintable(parent + " is missing"));
    }
    QTemporaryDir dir(parent.isEmpty() ? QDir::tempPath() + "/tiklor-XXXXXX"
                                       : parent + "/tiklor-XXXXXX");
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("tiklor.ini");
    QVERIFY(writeBytes(path, "[main]\ncountdown=1\n"));
    setMode(path, 0640);
    const auto apply = [](const QStringList &lines, const QString &target) {
        for (const QString &line : lines) {
            QStringList words = line.split(' ');
            const QString program = words.takeFirst();
            if (!runTool(program, words + QStringList{target})) {
                return line;
            }
        }
        return QString();
    };
    const QString failed = apply(directoryCommands, dir.path()) + apply(commands, path);
    if (!failed.isEmpty()) {
        QSKIP(qPrintable("the file system here does not take \"" + failed + "\""));
    }
    const QByteArray before = attributeDump(path);
    const int modeBefore = fileMode(path);
    const ino_t inodeBefore = inodeOf(path);

    QCOMPARE(saveSettings(path, "3", "4"), SaveResult::Saved);
    QCOMPARE(readBytes(path), raw("[main]\ncountdown=3\nclickevery=4\n"));
    QCOMPARE(attributeDump(path), before);
    QCOMPARE(fileMode(path), modeBefore);
    // Replaced, not written in place: the attributes were copied.
    QVERIFY(inodeOf(path) != inodeBefore);
    QCOMPARE(entries(dir.path()), QStringList{"tiklor.ini"});
}

void TestSettingsPosix::pathBesideExecutable()
{
    QTemporaryDir dir;
    QString deep = QFileInfo(dir.path()).canonicalFilePath();
    for (int i = 0; i < 4; ++i) {
        deep += '/' + QString(100, QChar('a' + i));
    }
    QVERIFY(QDir().mkpath(deep));
    QVERIFY(deep.size() > 400);
    const QString copy = deep + "/renamed beeper";
    QVERIFY(QFile::copy(TIKLOR_SETTINGS_HELPER, copy));

    QTemporaryDir elsewhere;
    QProcess process;
    process.setWorkingDirectory(elsewhere.path());
    process.start(copy, {"path"});
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed(),
             deep + "/tiklor.ini");
}

QTEST_GUILESS_MAIN(TestSettingsPosix)
#include "tst_settings_posix.moc"
