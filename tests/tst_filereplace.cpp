// The Windows replace step, with ReplaceFileW made to fail with each error it documents and the
// files left where Windows leaves them for that error; and what a save killed inside a replace
// leaves, put back by the next save. After each, the file holds the old bytes or the new ones
// under its own name, and nothing else is in the folder.

#include "FileReplace_win.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <windows.h>

namespace {

const QByteArray OldBytes = "[main]\r\ncountdown=1\r\nclickevery=2\r\n";
const QByteArray NewBytes = "[main]\r\ncountdown=30\r\nclickevery=40\r\n";
// What another save without a turn writes at the same moment.
const QByteArray OtherBytes = "[main]\r\ncountdown=50\r\nclickevery=60\r\n";

// Where ReplaceFileW leaves the old file when it fails, as its documentation says.
enum class LeavesOld
{
    Named,    // both files keep their names
    AtBackup, // ERROR_UNABLE_TO_MOVE_REPLACEMENT_2: the old file under the backup name
    Removed   // ERROR_UNABLE_TO_MOVE_REPLACEMENT as it is without a backup name
};

// ReplaceFileW fails this often: every time.
constexpr int Always = 1000;

// What another save without a turn does to the names while this one replaces the file.
enum class Meanwhile
{
    BetweenRenames,   // has moved the file aside, its own file not yet in place
    TakesTheName,     // puts its file in place after this replace moved the old one aside
    MovedAsideWasIts, // this replace moved that save's file aside; the old one is back
    HeldOpen,         // takes the name after the move aside, and a reader holds that save's
                      // file open, so that nothing can be renamed over it
    EveryTime,        // as HeldOpen, after every move aside
    BeforeFirstFile,  // no file yet; that save's takes the name just before this one's
};

enum class Moves
{
    Work,
    FailForTemporary, // the temporary cannot be renamed, the backup can
    Fail
};

std::wstring native(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return "<none>";
    }
    return file.readAll();
}

QStringList entries(const QString &directory)
{
    return QDir(directory).entryList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

// The replace step's names in a fresh folder: the old file and the written temporary.
struct Fixture
{
    QTemporaryDir dir;
    QString target = dir.filePath("tiklor.ini");
    QString temporary = dir.filePath("tiklor.ini.saving");
    QString backup = dir.filePath("tiklor.ini.replaced");
};

} // namespace

class TestFileReplace : public QObject
{
    Q_OBJECT

private slots:
    void replaceFails_data();
    void replaceFails();
    void newFile();
    void anotherSaveMeanwhile_data();
    void anotherSaveMeanwhile();
    void heldOpenByAnotherProgram_data();
    void heldOpenByAnotherProgram();
    void interruptedReplace_data();
    void interruptedReplace();
};

void TestFileReplace::replaceFails_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<LeavesOld>("leavesOld");
    QTest::addColumn<int>("failures"); // how often ReplaceFileW fails before it works
    QTest::addColumn<Moves>("moves");
    QTest::addColumn<ReplaceOutcome>("outcome");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<QStringList>("left"); // what is beside tiklor.ini after

    const QStringList none;
    const auto E = [](DWORD error) { return static_cast<int>(error); };
    QTest::newRow("no error") << 0 << LeavesOld::Named << 0 << Moves::Work
                              << ReplaceOutcome::Replaced << NewBytes << none;
    QTest::newRow("UNABLE_TO_MOVE_REPLACEMENT, names kept, once")
        << E(ERROR_UNABLE_TO_MOVE_REPLACEMENT) << LeavesOld::Named << 1 << Moves::Work
        << ReplaceOutcome::Replaced << NewBytes << none;
    QTest::newRow("UNABLE_TO_MOVE_REPLACEMENT, names kept, always")
        << E(ERROR_UNABLE_TO_MOVE_REPLACEMENT) << LeavesOld::Named << Always << Moves::Work
        << ReplaceOutcome::Failed << OldBytes << none;
    QTest::newRow("UNABLE_TO_MOVE_REPLACEMENT, old file removed")
        << E(ERROR_UNABLE_TO_MOVE_REPLACEMENT) << LeavesOld::Removed << 1 << Moves::Work
        << ReplaceOutcome::Replaced << NewBytes << none;
    // The temporary is then the only copy of anything: it stays.
    QTest::newRow("UNABLE_TO_MOVE_REPLACEMENT, old file removed, no rename works")
        << E(ERROR_UNABLE_TO_MOVE_REPLACEMENT) << LeavesOld::Removed << 1 << Moves::Fail
        << ReplaceOutcome::Failed << QByteArray("<none>") << QStringList{"tiklor.ini.saving"};
    QTest::newRow("UNABLE_TO_MOVE_REPLACEMENT_2")
        << E(ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) << LeavesOld::AtBackup << 1 << Moves::Work
        << ReplaceOutcome::Replaced << NewBytes << none;
    QTest::newRow("UNABLE_TO_MOVE_REPLACEMENT_2, temporary cannot move")
        << E(ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) << LeavesOld::AtBackup << 1
        << Moves::FailForTemporary << ReplaceOutcome::Failed << OldBytes << none;
    QTest::newRow("UNABLE_TO_MOVE_REPLACEMENT_2, no rename works")
        << E(ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) << LeavesOld::AtBackup << 1 << Moves::Fail
        << ReplaceOutcome::Failed << QByteArray("<none>")
        << QStringList{"tiklor.ini.replaced", "tiklor.ini.saving"};
    QTest::newRow("UNABLE_TO_REMOVE_REPLACED, once")
        << E(ERROR_UNABLE_TO_REMOVE_REPLACED) << LeavesOld::Named << 1 << Moves::Work
        << ReplaceOutcome::Replaced << NewBytes << none;
    QTest::newRow("UNABLE_TO_REMOVE_REPLACED, always")
        << E(ERROR_UNABLE_TO_REMOVE_REPLACED) << LeavesOld::Named << Always << Moves::Work
        << ReplaceOutcome::Refused << OldBytes << none;
    QTest::newRow("ACCESS_DENIED, a scanner for a moment")
        << E(ERROR_ACCESS_DENIED) << LeavesOld::Named << 3 << Moves::Work
        << ReplaceOutcome::Replaced << NewBytes << none;
    QTest::newRow("ACCESS_DENIED, always") << E(ERROR_ACCESS_DENIED) << LeavesOld::Named << Always
                                           << Moves::Work << ReplaceOutcome::Refused << OldBytes
                                           << none;
    QTest::newRow("SHARING_VIOLATION, a scanner for a moment")
        << E(ERROR_SHARING_VIOLATION) << LeavesOld::Named << 2 << Moves::Work
        << ReplaceOutcome::Replaced << NewBytes << none;
    QTest::newRow("SHARING_VIOLATION, always")
        << E(ERROR_SHARING_VIOLATION) << LeavesOld::Named << Always << Moves::Work
        << ReplaceOutcome::Refused << OldBytes << none;
    // Any other error: both files keep their names, and it is not tried again.
    QTest::newRow("INVALID_PARAMETER") << E(ERROR_INVALID_PARAMETER) << LeavesOld::Named << 1
                                       << Moves::Work << ReplaceOutcome::Failed << OldBytes
                                       << none;
    QTest::newRow("DISK_FULL") << E(ERROR_DISK_FULL) << LeavesOld::Named << 1 << Moves::Work
                               << ReplaceOutcome::Failed << OldBytes << none;
}

void TestFileReplace::replaceFails()
{
    QFETCH(int, error);
    QFETCH(LeavesOld, leavesOld);
    QFETCH(int, failures);
    QFETCH(Moves, moves);
    QFETCH(ReplaceOutcome, outcome);
    QFETCH(QByteArray, after);
    QFETCH(QStringList, left);

    Fixture f;
    QVERIFY(f.dir.isValid());
    QVERIFY(writeFile(f.target, OldBytes));
    QVERIFY(writeFile(f.temporary, NewBytes));

    int replaceCalls = 0;
    const ReplaceCalls system = systemReplaceCalls();
    ReplaceCalls calls = system;
    calls.replaceFile = [&](const wchar_t *replaced, const wchar_t *replacement,
                            const wchar_t *backup) -> BOOL {
        ++replaceCalls;
        if (replaceCalls > failures) {
            return system.replaceFile(replaced, replacement, backup);
        }
        switch (leavesOld) {
        case LeavesOld::Named:
            break;
        case LeavesOld::AtBackup:
            if (!::MoveFileExW(replaced, backup, 0)) {
                return FALSE;
            }
            break;
        case LeavesOld::Removed:
            if (!::DeleteFileW(replaced)) {
                return FALSE;
            }
            break;
        }
        ::SetLastError(static_cast<DWORD>(error));
        return FALSE;
    };
    const std::wstring temporary = native(f.temporary);
    calls.moveFile = [&](const wchar_t *from, const wchar_t *to) -> BOOL {
        if (moves == Moves::Fail || (moves == Moves::FailForTemporary && from == temporary)) {
            ::SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        return system.moveFile(from, to);
    };
    {
        const ScopedReplaceCalls scoped(calls);
        QCOMPARE(replaceFile(native(f.target), temporary, native(f.backup)), outcome);
    }
    QCOMPARE(contents(f.target), after);
    QStringList expected = left;
    if (after != "<none>") {
        expected.prepend("tiklor.ini");
    }
    QCOMPARE(entries(f.dir.path()), expected);
    // What moved the old file away is not tried again; a failure that kept both names is,
    // when it may pass, but not without end.
    const bool transient = leavesOld == LeavesOld::Named &&
                           (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
                            error == ERROR_UNABLE_TO_REMOVE_REPLACED ||
                            error == ERROR_UNABLE_TO_MOVE_REPLACEMENT);
    if (failures == Always) {
        QVERIFY2(transient ? replaceCalls > 1 && replaceCalls < 20 : replaceCalls == 1,
                 qPrintable(QString::number(replaceCalls)));
    } else if (error != 0) {
        QCOMPARE(replaceCalls, transient ? failures + 1 : 1);
    }

    // The next save's first step leaves the folder as a save can use it, the old bytes or the
    // new ones under the file's name.
    // Where Windows removed the old file and the new one could not be renamed, there is none.
    QVERIFY(finishInterruptedReplace(native(f.target), temporary, native(f.backup)));
    if (leavesOld == LeavesOld::Removed && after == "<none>") {
        QCOMPARE(entries(f.dir.path()), QStringList{});
        return;
    }
    QCOMPARE(entries(f.dir.path()), QStringList{"tiklor.ini"});
    const QByteArray settled = contents(f.target);
    QVERIFY2(settled == OldBytes || settled == NewBytes, settled.constData());
}

void TestFileReplace::newFile()
{
    Fixture f;
    QVERIFY(f.dir.isValid());
    QVERIFY(writeFile(f.temporary, NewBytes));
    QCOMPARE(replaceFile(native(f.target), native(f.temporary), native(f.backup)),
             ReplaceOutcome::Replaced);
    QCOMPARE(contents(f.target), NewBytes);
    QCOMPARE(entries(f.dir.path()), QStringList{"tiklor.ini"});

    // A folder where the temporary cannot take the name: it is removed, nothing else made.
    QVERIFY(writeFile(f.temporary, NewBytes));
    QVERIFY(QFile::remove(f.target));
    ReplaceCalls calls = systemReplaceCalls();
    calls.moveFile = [](const wchar_t *, const wchar_t *) -> BOOL {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    };
    const ScopedReplaceCalls scoped(calls);
    QCOMPARE(replaceFile(native(f.target), native(f.temporary), native(f.backup)),
             ReplaceOutcome::Failed);
    QCOMPARE(entries(f.dir.path()), QStringList{});
}

void TestFileReplace::anotherSaveMeanwhile_data()
{
    QTest::addColumn<Meanwhile>("meanwhile");
    QTest::addColumn<ReplaceOutcome>("outcome");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<int>("replaceCalls");
    QTest::addColumn<int>("renamesOver"); // renames over the other save's file

    QTest::newRow("between its renames")
        << Meanwhile::BetweenRenames << ReplaceOutcome::Replaced << NewBytes << 1 << 1;
    QTest::newRow("takes the name after the old file went aside")
        << Meanwhile::TakesTheName << ReplaceOutcome::Replaced << NewBytes << 1 << 1;
    QTest::newRow("its file moved aside, the old one back")
        << Meanwhile::MovedAsideWasIts << ReplaceOutcome::Replaced << NewBytes << 2 << 0;
    QTest::newRow("takes the name, held open there")
        << Meanwhile::HeldOpen << ReplaceOutcome::Replaced << NewBytes << 2 << 1;
    QTest::newRow("takes the name every time, held open there")
        << Meanwhile::EveryTime << ReplaceOutcome::Failed << OtherBytes << 6 << 6;
    QTest::newRow("first file of the folder, just before this one's")
        << Meanwhile::BeforeFirstFile << ReplaceOutcome::Replaced << NewBytes << 0 << 1;
}

// Two saves without a turn replace the file at the same moment: the other one's steps happen
// inside this replace's, as ReplaceFileW's two renames let them. This save lands over the other
// one's file by a rename, which the other save cannot cut in two, or, where that file is held
// open, by ReplaceFileW again, and says so; where the other keeps taking the name, it fails and
// says so. The old file's copy under the backup name goes either way, and nothing else is left.
void TestFileReplace::anotherSaveMeanwhile()
{
    QFETCH(Meanwhile, meanwhile);
    QFETCH(ReplaceOutcome, outcome);
    QFETCH(QByteArray, after);
    QFETCH(int, replaceCalls);
    QFETCH(int, renamesOver);

    Fixture f;
    QTemporaryDir aside; // where the other save keeps the old file while it replaces it
    QVERIFY(f.dir.isValid() && aside.isValid());
    if (meanwhile != Meanwhile::BeforeFirstFile) {
        QVERIFY(writeFile(f.target, OldBytes));
    }
    QVERIFY(writeFile(f.temporary, NewBytes));

    int calls = 0;
    // Between its renames, the other save's file takes the name before this replace's next step.
    bool otherDue = false;
    const auto otherArrives = [&] {
        if (!otherDue) {
            return true;
        }
        otherDue = false;
        return writeFile(f.target, OtherBytes);
    };
    const ReplaceCalls system = systemReplaceCalls();
    ReplaceCalls seam = system;
    seam.replaceFile = [&](const wchar_t *replaced, const wchar_t *replacement,
                           const wchar_t *backup) -> BOOL {
        ++calls;
        const bool first = calls == 1;
        switch (meanwhile) {
        case Meanwhile::BetweenRenames:
            if (first) {
                const std::wstring kept = native(aside.filePath("tiklor.ini.replaced-other"));
                if (!::MoveFileExW(replaced, kept.c_str(), 0)) {
                    return FALSE;
                }
                otherDue = true;
                ::SetLastError(ERROR_FILE_NOT_FOUND);
                return FALSE;
            }
            if (!otherArrives()) {
                return FALSE;
            }
            break;
        case Meanwhile::TakesTheName:
        case Meanwhile::HeldOpen:
        case Meanwhile::EveryTime:
            if (first || meanwhile == Meanwhile::EveryTime) {
                if (!::MoveFileExW(replaced, backup, MOVEFILE_REPLACE_EXISTING) ||
                    !writeFile(f.target, OtherBytes)) {
                    return FALSE;
                }
                ::SetLastError(ERROR_UNABLE_TO_MOVE_REPLACEMENT_2);
                return FALSE;
            }
            break;
        case Meanwhile::MovedAsideWasIts:
            if (first) {
                if (!writeFile(f.backup, OtherBytes)) {
                    return FALSE;
                }
                ::SetLastError(ERROR_UNABLE_TO_MOVE_REPLACEMENT_2);
                return FALSE;
            }
            break;
        case Meanwhile::BeforeFirstFile:
            break;
        }
        return system.replaceFile(replaced, replacement, backup);
    };
    int moves = 0;
    seam.moveFile = [&](const wchar_t *from, const wchar_t *to) -> BOOL {
        if (++moves == 1 && meanwhile == Meanwhile::BeforeFirstFile &&
            !writeFile(f.target, OtherBytes)) {
            return FALSE;
        }
        if (!otherArrives()) {
            return FALSE;
        }
        return system.moveFile(from, to);
    };
    int overs = 0;
    seam.moveOver = [&](const wchar_t *from, const wchar_t *to) -> BOOL {
        ++overs;
        if (meanwhile == Meanwhile::HeldOpen || meanwhile == Meanwhile::EveryTime) {
            ::SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        return system.moveOver(from, to);
    };
    {
        const ScopedReplaceCalls scoped(seam);
        QCOMPARE(replaceFile(native(f.target), native(f.temporary), native(f.backup)), outcome);
    }
    QCOMPARE(calls, replaceCalls);
    QCOMPARE(overs, renamesOver);
    QCOMPARE(contents(f.target), after);
    QCOMPARE(entries(f.dir.path()), QStringList{"tiklor.ini"});
}

void TestFileReplace::heldOpenByAnotherProgram_data()
{
    QTest::addColumn<bool>("letGo"); // closed after the third try, or held throughout
    QTest::addColumn<ReplaceOutcome>("outcome");
    QTest::addColumn<QByteArray>("after");

    QTest::newRow("for a moment") << true << ReplaceOutcome::Replaced << NewBytes;
    QTest::newRow("throughout") << false << ReplaceOutcome::Refused << OldBytes;
}

// The real ReplaceFileW, with the file open in another handle that does not share deletion, as
// a virus scanner or an editor holds it.
void TestFileReplace::heldOpenByAnotherProgram()
{
    QFETCH(bool, letGo);
    QFETCH(ReplaceOutcome, outcome);
    QFETCH(QByteArray, after);

    Fixture f;
    QVERIFY(f.dir.isValid());
    QVERIFY(writeFile(f.target, OldBytes));
    QVERIFY(writeFile(f.temporary, NewBytes));
    HANDLE held = ::CreateFileW(native(f.target).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    QVERIFY(held != INVALID_HANDLE_VALUE);
    // The first tries meet the handle; the other program lets go before the fourth, within the
    // time the replace tries for.
    int replaceCalls = 0;
    ReplaceCalls calls = systemReplaceCalls();
    const auto replace = calls.replaceFile;
    DWORD firstError = ERROR_SUCCESS;
    calls.replaceFile = [&](const wchar_t *replaced, const wchar_t *replacement,
                            const wchar_t *backup) -> BOOL {
        if (++replaceCalls == 4 && letGo) {
            ::CloseHandle(held);
            held = INVALID_HANDLE_VALUE;
        }
        const BOOL replacedNow = replace(replaced, replacement, backup);
        if (replaceCalls == 1) {
            firstError = replacedNow ? ERROR_SUCCESS : ::GetLastError();
            ::SetLastError(firstError);
        }
        return replacedNow;
    };
    ReplaceOutcome result;
    {
        const ScopedReplaceCalls scoped(calls);
        result = replaceFile(native(f.target), native(f.temporary), native(f.backup));
    }
    if (held != INVALID_HANDLE_VALUE) {
        ::CloseHandle(held);
    }
    QVERIFY2(firstError == ERROR_SHARING_VIOLATION || firstError == ERROR_ACCESS_DENIED,
             qPrintable(QString::number(firstError)));
    QCOMPARE(result, outcome);
    QCOMPARE(replaceCalls, letGo ? 4 : 6);
    QCOMPARE(contents(f.target), after);
    QCOMPARE(entries(f.dir.path()), QStringList{"tiklor.ini"});
}

void TestFileReplace::interruptedReplace_data()
{
    // What each name holds when the save was killed: old, new, part (a temporary cut short)
    // or nothing.
    QTest::addColumn<QByteArray>("atTarget");
    QTest::addColumn<QByteArray>("atTemporary");
    QTest::addColumn<QByteArray>("atBackup");
    QTest::addColumn<QByteArray>("after");

    const QByteArray none;
    const QByteArray part = NewBytes.left(9);
    QTest::newRow("while writing the temporary") << OldBytes << part << none << OldBytes;
    QTest::newRow("before the first save made the file") << none << part << none << none;
    QTest::newRow("old file moved aside, new not yet in place")
        << none << NewBytes << OldBytes << OldBytes;
    QTest::newRow("new in place, backup not yet removed")
        << NewBytes << none << OldBytes << NewBytes;
    QTest::newRow("nothing left") << OldBytes << none << none << OldBytes;
}

void TestFileReplace::interruptedReplace()
{
    QFETCH(QByteArray, atTarget);
    QFETCH(QByteArray, atTemporary);
    QFETCH(QByteArray, atBackup);
    QFETCH(QByteArray, after);

    Fixture f;
    QVERIFY(f.dir.isValid());
    for (const auto &[path, bytes] : {std::pair{f.target, atTarget},
                                      std::pair{f.temporary, atTemporary},
                                      std::pair{f.backup, atBackup}}) {
        if (!bytes.isEmpty()) {
            QVERIFY(writeFile(path, bytes));
        }
    }
    QVERIFY(finishInterruptedReplace(native(f.target), native(f.temporary), native(f.backup)));
    QCOMPARE(entries(f.dir.path()),
             after.isEmpty() ? QStringList{} : QStringList{"tiklor.ini"});
    if (!after.isEmpty()) {
        QCOMPARE(contents(f.target), after);
    }

    // Where the old file cannot go back to its name, nothing is removed and the save is told
    // not to go on.
    if (atTarget.isEmpty() && !atBackup.isEmpty()) {
        QVERIFY(QFile::rename(f.target, f.backup));
        QVERIFY(writeFile(f.temporary, NewBytes));
        ReplaceCalls calls = systemReplaceCalls();
        calls.moveFile = [](const wchar_t *, const wchar_t *) -> BOOL {
            ::SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        };
        const ScopedReplaceCalls scoped(calls);
        QVERIFY(!finishInterruptedReplace(native(f.target), native(f.temporary),
                                          native(f.backup)));
        QCOMPARE(entries(f.dir.path()),
                 (QStringList{"tiklor.ini.replaced", "tiklor.ini.saving"}));
        QCOMPARE(contents(f.backup), OldBytes);
    }
}

QTEST_GUILESS_MAIN(TestFileReplace)
#include "tst_filereplace.moc"
