// The save on its own, through its seam: each step made to fail with the errors a system gives,
// an edit that throws, a lock that cannot be had or is held by someone else, and a file that
// grows past the size limit while it is read. Whatever happens, the save reports truly whether
// the new bytes landed, and leaves no file of its own behind.

#include "FileSave.h"

#include "tst_settings_common.h"

#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t Limit = 1 << 20;

struct Fault
{
    SaveStep step;
    int error;
    int times = 0; // how many times the step fails; 0: every time
};
using Faults = std::vector<Fault>;

// The edit of every save here: the old bytes and one more line, so that the new file shows
// that the edit was given the old bytes.
std::string appendLine(std::string_view oldBytes)
{
    return std::string(oldBytes) + "saved\n";
}

std::filesystem::path fsPath(const QString &path)
{
    return QFileInfo(path).filesystemFilePath();
}

// A fault that fails each listed step with its error, every time it is taken or as many times as
// it says, and counts the turns tried.
struct FaultPlan
{
    Faults faults;
    int lockAttempts = 0;
    std::function<void(SaveStep)> onStep;

    SaveFault seam()
    {
        return [this](SaveStep step) {
            if (step == SaveStep::Lock) {
                ++lockAttempts;
            }
            if (onStep) {
                onStep(step);
            }
            for (Fault &fault : faults) {
                if (fault.step == step && fault.times >= 0) {
                    if (fault.times > 0 && --fault.times == 0) {
                        fault.times = -1; // spent
                    }
                    return fault.error;
                }
            }
            return 0;
        };
    }
};

#ifdef Q_OS_WIN
constexpr int LockBusy = WAIT_TIMEOUT;
#else
constexpr int LockBusy = EWOULDBLOCK;
#endif

} // namespace

Q_DECLARE_METATYPE(Faults)
Q_DECLARE_METATYPE(std::vector<SaveStep>)

class TestFileSave : public QObject
{
    Q_OBJECT

private slots:
    void stepFails_data();
    void stepFails();
    void editThrows_data();
    void editThrows();
    void growsPastLimitWhileSaved();
#ifndef Q_OS_WIN
    void turns_data();
    void turns();
    void turnEndedBySaveWithout_data();
    void turnEndedBySaveWithout();
#endif
};

// Each row makes some steps fail with a system's error and says whether the save still lands.
// A lock that cannot be had is no reason not to save; a temporary that cannot be made for want
// of rights, or an owner or attribute that cannot be kept, sends the save to write in place;
// anything else that fails leaves the file as it was. Besides the file the directory holds only
// what it held.
void TestFileSave::stepFails_data()
{
    QTest::addColumn<Faults>("faults");
    QTest::addColumn<QString>("before"); // "file", "none" or "hard link"
    QTest::addColumn<bool>("saved");

#ifdef Q_OS_WIN
    const int ioError = ERROR_WRITE_FAULT;
    const int denied = ERROR_ACCESS_DENIED;
    const int vanished = ERROR_FILE_NOT_FOUND;
    const std::vector<std::pair<const char *, int>> lockErrors = {
        {"ERROR_INVALID_HANDLE", ERROR_INVALID_HANDLE},
        {"ERROR_ACCESS_DENIED", ERROR_ACCESS_DENIED}};
#else
    const int ioError = EIO;
    const int denied = EACCES;
    const int vanished = ENOENT;
    const std::vector<std::pair<const char *, int>> lockErrors = {
        {"EBADF", EBADF},   {"ENOLCK", ENOLCK}, {"EOPNOTSUPP", EOPNOTSUPP},
        {"EINVAL", EINVAL}, {"EIO", EIO},       {"EWOULDBLOCK throughout", EWOULDBLOCK}};
#endif
    for (const auto &[name, error] : lockErrors) {
        for (const char *before : {"file", "none"}) {
            QTest::addRow("lock fails with %s, %s: saved without a turn", name, before)
                << Faults{{SaveStep::Lock, error}} << before << true;
        }
    }
    QTest::newRow("busy lock, then the replace fails: nothing made is left")
        << Faults{{SaveStep::Lock, LockBusy}, {SaveStep::Replace, ioError}} << "none" << false;
    QTest::newRow("lock unavailable, the temporary fails: nothing made is left")
        << Faults{{SaveStep::Lock, lockErrors.front().second}, {SaveStep::Temporary, ioError}}
        << "none" << false;
    QTest::newRow("lock unavailable, the replace fails: the file as it was")
        << Faults{{SaveStep::Lock, lockErrors.front().second}, {SaveStep::Replace, ioError}}
        << "file" << false;
    QTest::newRow("the read fails") << Faults{{SaveStep::Read, ioError}} << "file" << false;
    for (const char *before : {"file", "none"}) {
        QTest::addRow("the temporary cannot be written, %s", before)
            << Faults{{SaveStep::Temporary, ioError}} << before << false;
        QTest::addRow("the replace fails, %s", before)
            << Faults{{SaveStep::Replace, ioError}} << before << false;
    }
    // In place needs a file to write into.
    QTest::newRow("no room for a temporary: written in place")
        << Faults{{SaveStep::Temporary, denied}} << "file" << true;
    QTest::newRow("no room for a temporary and no file")
        << Faults{{SaveStep::Temporary, denied}} << "none" << false;
    QTest::newRow("what the file carries cannot be kept: written in place")
        << Faults{{SaveStep::Attributes, denied}} << "file" << true;
    QTest::newRow("written in place, and that fails")
        << Faults{{SaveStep::Attributes, denied}, {SaveStep::WriteInPlace, ioError}} << "file"
        << false;
    // Another save's replace takes the file from its name just as it is opened: it is looked
    // for again, a few times.
    QTest::newRow("the file vanishes as it is opened, once: looked for again")
        << Faults{{SaveStep::Open, vanished, 1}} << "file" << true;
    QTest::newRow("the file vanishes as it is opened, every time: the file as it was")
        << Faults{{SaveStep::Open, vanished}} << "file" << false;
#ifndef Q_OS_WIN
    // The lock is then taken on a descriptor opened for reading.
    QTest::newRow("the file cannot be opened for writing")
        << Faults{{SaveStep::Open, EACCES}} << "file" << true;
    QTest::newRow("hard link, lock unavailable: both names saved")
        << Faults{{SaveStep::Lock, EBADF}} << "hard link" << true;
    QTest::newRow("hard link, the write in place fails: both names as they were")
        << Faults{{SaveStep::WriteInPlace, EIO}} << "hard link" << false;
#else
    QTest::newRow("the file cannot be opened for writing")
        << Faults{{SaveStep::Open, ERROR_ACCESS_DENIED}} << "file" << false;
    // Another program keeps the file from being replaced, not from being written: the save in
    // its turn writes it in place; one without a turn may run beside a save that reads it.
    QTest::newRow("the replace is refused in the turn: written in place")
        << Faults{{SaveStep::Replace, ERROR_SHARING_VIOLATION}} << "file" << true;
    QTest::newRow("the replace is refused without a turn: the file as it was")
        << Faults{{SaveStep::Lock, ERROR_INVALID_HANDLE},
                  {SaveStep::Replace, ERROR_SHARING_VIOLATION}}
        << "file" << false;
    QTest::newRow("the replace is refused, no file: nothing made is left")
        << Faults{{SaveStep::Replace, ERROR_SHARING_VIOLATION}} << "none" << false;
#endif
}

void TestFileSave::stepFails()
{
    QFETCH(Faults, faults);
    QFETCH(QString, before);
    QFETCH(bool, saved);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("tiklor.ini");
    const QString other = dir.filePath("other.ini");
    const QByteArray old = "; kept\n[main]\ncountdown=1\n";
    QStringList names;
    if (before != "none") {
        QVERIFY(writeBytes(path, old));
        names << "tiklor.ini";
    }
#ifndef Q_OS_WIN
    if (before == "hard link") {
        QVERIFY(::link(QFile::encodeName(path).constData(),
                       QFile::encodeName(other).constData()) == 0);
        names.prepend("other.ini");
    }
#endif
    FaultPlan plan;
    plan.faults = faults;

    QCOMPARE(saveFile(fsPath(path), Limit, appendLine, plan.seam()), saved);
    const QByteArray expected = before == "none" ? QByteArray() : old;
    if (saved) {
        QCOMPARE(readBytes(path), expected + "saved\n");
        if (before == "none") {
            names << "tiklor.ini";
        }
    } else if (before == "none") {
        QVERIFY(!QFileInfo::exists(path));
    } else {
        QCOMPARE(readBytes(path), old);
    }
    if (before == "hard link") {
        QCOMPARE(readBytes(other), readBytes(path));
    }
    QCOMPARE(entries(dir.path()), names);
#ifndef Q_OS_WIN
    // The turn is taken on the file: one that is never opened gives none to try for.
    if (std::any_of(faults.begin(), faults.end(), [](const Fault &fault) {
            return fault.step == SaveStep::Open && fault.error == ENOENT && fault.times == 0;
        })) {
        QCOMPARE(plan.lockAttempts, 0);
        return;
    }
#endif
    QVERIFY(plan.lockAttempts >= 1);
}

void TestFileSave::editThrows_data()
{
    QTest::addColumn<QString>("thrown");
    QTest::addColumn<bool>("fileBefore");
    for (const bool fileBefore : {true, false}) {
        const char *where = fileBefore ? "file" : "no file";
        QTest::addRow("std::bad_alloc, %s", where) << "bad_alloc" << fileBefore;
        QTest::addRow("std::runtime_error, %s", where) << "runtime_error" << fileBefore;
        QTest::addRow("not an exception class, %s", where) << "int" << fileBefore;
    }
}

// Whatever the edit throws, the save fails and leaves the file as it was (or no file).
void TestFileSave::editThrows()
{
    QFETCH(QString, thrown);
    QFETCH(bool, fileBefore);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("tiklor.ini");
    const QByteArray old = "[main]\ncountdown=1\n";
    if (fileBefore) {
        QVERIFY(writeBytes(path, old));
    }
    const FileEdit edit = [&](std::string_view) -> std::string {
        if (thrown == "bad_alloc") {
            throw std::bad_alloc();
        }
        if (thrown == "runtime_error") {
            throw std::runtime_error("edit failed");
        }
        throw 42;
    };

    QCOMPARE(saveFile(fsPath(path), Limit, edit), false);
    if (fileBefore) {
        QCOMPARE(readBytes(path), old);
        QCOMPARE(entries(dir.path()), QStringList{"tiklor.ini"});
    } else {
        QCOMPARE(entries(dir.path()), QStringList{});
    }
}

// A file at the limit that grows by a byte between the save's opening it and reading it: the
// save reads no more than the limit and one byte, refuses, and writes nothing.
void TestFileSave::growsPastLimitWhileSaved()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("tiklor.ini");
    const QByteArray atLimit = "[main]\n" + QByteArray(Limit - 7, 'x');
    QVERIFY(writeBytes(path, atLimit));
    QCOMPARE(readWholeFile(fsPath(path), Limit)->size(), Limit);

    FaultPlan plan;
    bool grown = false;
    plan.onStep = [&](SaveStep step) {
        if (step == SaveStep::Read && !grown) {
            QFile file(path);
            grown = file.open(QIODevice::Append) && file.write("y") == 1;
        }
    };
    QCOMPARE(saveFile(fsPath(path), Limit, appendLine, plan.seam()), false);
    QVERIFY(grown);
    QCOMPARE(readBytes(path), atLimit + "y");
    QVERIFY(!readWholeFile(fsPath(path), Limit));
    QCOMPARE(entries(dir.path()), QStringList{"tiklor.ini"});
}

#ifndef Q_OS_WIN
void TestFileSave::turns_data()
{
    QTest::addColumn<QString>("holder"); // "none", "throughout" or "briefly"
    QTest::addColumn<int>("lockError");
    QTest::addColumn<bool>("turnTaken");
    QTest::addColumn<bool>("hardLink");

    QTest::newRow("lock free") << "none" << 0 << true << false;
    QTest::newRow("held for a moment, then free") << "briefly" << 0 << true << false;
    QTest::newRow("held throughout") << "throughout" << 0 << false << false;
    QTest::newRow("held throughout, hard-linked file written in place")
        << "throughout" << 0 << false << true;
    QTest::newRow("the file system gives no locks (EBADF)") << "none" << EBADF << false << false;
    QTest::newRow("the file system gives no locks (ENOLCK)") << "none" << ENOLCK << false << false;
}

// Who holds the lock, and what the save does about it. The lock is held through another open
// file description, as another process would hold it (flock locks belong to the description).
// The save waits a moment at most and lands either way. With its turn, it removes the fixed
// temporary a killed save left; without one, that name may be another save's, and it is left.
void TestFileSave::turns()
{
    QFETCH(QString, holder);
    QFETCH(int, lockError);
    QFETCH(bool, turnTaken);
    QFETCH(bool, hardLink);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("tiklor.ini");
    const QByteArray old = "[main]\ncountdown=1\n" + QByteArray(64 << 10, ';') + "\n";
    QVERIFY(writeBytes(path, old));
    QStringList names = {"tiklor.ini", "tiklor.ini.saving"};
    if (hardLink) {
        QVERIFY(::link(QFile::encodeName(path).constData(),
                       QFile::encodeName(dir.filePath("other.ini")).constData()) == 0);
        names.prepend("other.ini");
    }

    QVERIFY(writeBytes(dir.filePath("tiklor.ini.saving"), "left by a killed save\n"));

    QElapsedTimer timer;
    int held = -1;
    if (holder != "none") {
        held = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(held >= 0);
        QVERIFY(::flock(held, LOCK_EX | LOCK_NB) == 0);
    }
    const auto release = qScopeGuard([&] {
        if (held >= 0) {
            ::close(held);
        }
    });
    FaultPlan plan;
    if (lockError != 0) {
        plan.faults = {{SaveStep::Lock, lockError}};
    }
    // The time the save waits for its turn: until it reads the file.
    qint64 waited = -1;
    plan.onStep = [&](SaveStep step) {
        if (step == SaveStep::Lock && holder == "briefly" && plan.lockAttempts == 3) {
            ::close(held);
            held = -1;
        }
        if (step == SaveStep::Read && waited < 0) {
            waited = timer.elapsed();
        }
    };

    timer.start();
    QVERIFY(saveFile(fsPath(path), Limit, appendLine, plan.seam()));

    QCOMPARE(readBytes(path), old + "saved\n");
    if (!turnTaken) {
        QCOMPARE(readBytes(dir.filePath("tiklor.ini.saving")),
                 QByteArray("left by a killed save\n"));
    } else {
        names.removeOne("tiklor.ini.saving");
    }
    QCOMPARE(entries(dir.path()), names);
    // The turn came at the third try, the moment it was free.
    if (holder == "briefly") {
        QCOMPARE(plan.lockAttempts, 3);
    }
    // The window waits for no one: a quarter of a second at most before the save goes ahead.
    QVERIFY(waited >= 0);
    QVERIFY2(waited < 250, qPrintable(QStringLiteral("waited %1 ms for the turn").arg(waited)));
}

// A save in its turn that is slow (a disk busy with other work) makes the next save go ahead
// without a turn; that one puts a new file in place, and a third save takes a turn on the new
// file while the slow one is still saving. Two saves then hold a turn at once, each on its own
// file, and both would use the fixed temporary name: one's clean-up would remove the other's
// temporary, or one would find the name taken. Every save here lands, and the slow save, which
// renames last, has the final word.
// slowPauses: the steps the slow save stops at, each until the script lets it go on;
// thirdPauses: those the third save stops at (at most one).
void TestFileSave::turnEndedBySaveWithout_data()
{
    QTest::addColumn<std::vector<SaveStep>>("slowPauses");
    QTest::addColumn<std::vector<SaveStep>>("thirdPauses");

    QTest::newRow("the slow save's named temporary is removed and replaced before its rename")
        << std::vector{SaveStep::Replace} << std::vector<SaveStep>{};
    QTest::newRow("the slow save names its temporary while the third one is writing its own")
        << std::vector{SaveStep::Attributes, SaveStep::Replace}
        << std::vector{SaveStep::Attributes};
}

void TestFileSave::turnEndedBySaveWithout()
{
    QFETCH(std::vector<SaveStep>, slowPauses);
    QFETCH(std::vector<SaveStep>, thirdPauses);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("tiklor.ini");
    const QByteArray old = "[main]\ncountdown=1\n";
    QVERIFY(writeBytes(path, old));

    // A save on a thread of its own that stops at the given steps: reached is released when it
    // gets to one, and it goes on once go is released.
    struct PausedSave
    {
        PausedSave(std::vector<SaveStep> pauses, std::string line)
            : pauses(std::move(pauses)), line(std::move(line))
        {
        }

        std::vector<SaveStep> pauses; // each taken once
        const std::string line;
        QSemaphore reached;
        QSemaphore go;
        bool saved = false;
        std::thread thread;

        void start(const std::filesystem::path &file)
        {
            thread = std::thread([this, file] {
                saved = saveFile(
                    file, Limit,
                    [this](std::string_view oldBytes) { return std::string(oldBytes) + line; },
                    [this](SaveStep step) {
                        const auto pause = std::find(pauses.begin(), pauses.end(), step);
                        if (pause != pauses.end()) {
                            pauses.erase(pause);
                            reached.release();
                            go.acquire();
                        }
                        return 0;
                    });
            });
        }
    };
    PausedSave slow{slowPauses, "slow\n"};
    PausedSave third{thirdPauses, "third\n"};
    const auto join = qScopeGuard([&] {
        slow.go.release(8);
        third.go.release(8);
        for (PausedSave *save : {&slow, &third}) {
            if (save->thread.joinable()) {
                save->thread.join();
            }
        }
    });

    slow.start(fsPath(path));
    QVERIFY(slow.reached.tryAcquire(1, 10000));
    // The slow save holds its turn: this one waits a moment, then saves without one.
    QVERIFY(saveFile(fsPath(path), Limit,
                     [](std::string_view oldBytes) { return std::string(oldBytes) + "without\n"; }));
    QCOMPARE(readBytes(path), old + "without\n");

    third.start(fsPath(path));
    if (!thirdPauses.empty()) {
        QVERIFY(third.reached.tryAcquire(1, 10000));
        slow.go.release();
        QVERIFY(slow.reached.tryAcquire(1, 10000));
        third.go.release();
    }
    third.thread.join();
    QVERIFY(third.saved);
    QCOMPARE(readBytes(path), old + "without\nthird\n");

    slow.go.release();
    slow.thread.join();
    QVERIFY(slow.saved);
    QCOMPARE(readBytes(path), old + "slow\n");
    QCOMPARE(entries(dir.path()), QStringList{"tiklor.ini"});
}
#endif

QTEST_GUILESS_MAIN(TestFileSave)
#include "tst_filesave.moc"
