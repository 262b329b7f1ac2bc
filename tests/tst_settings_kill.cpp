// A save ended at random moments. The helper saves two states in turn and says which save it
// begins and ends, so after every kill the file must be exactly the state last saved or the one
// being saved: never a mix, a truncation or an older state. A kill may leave the killed save's
// fixed-name temporary beside the file, and nothing else; the next save removes it.
//
// How the child is started and ended is the platform's: SIGKILL on POSIX (and a row without
// /proc, where the temporary has a name from the start), TerminateProcess on Windows (under
// Wine it ends the Wine process).
//
// On Windows the replace is ReplaceFileW, which is several steps: it moves the old file to the
// backup name tiklor.ini.replaced, then the new one to the file's name. A kill between the two
// leaves no tiklor.ini, the old bytes under the backup name and the new ones under the
// temporary's; the next save puts the old file back before it reads. That row checks exactly
// this. A second row has the helper replace with one MoveFileExW rename (the helper's --rename),
// where the file is whole after every kill, as on POSIX.

#include "Settings.h"

#include "tst_settings_common.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#ifndef Q_OS_WIN
#include <signal.h>
#endif

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

namespace {

// How one round's child is started and ended.
struct Child
{
    // Starts the helper with the given arguments; an empty text once it runs, else why not.
    QString (*start)(QProcess &process, const QStringList &arguments) = nullptr;
    // Ends it at once, as a crash or a power cut would, wherever it is.
    bool (*kill)(QProcess &process) = nullptr;
    // Whether this platform can run it here at all; an empty text if so.
    QString (*available)() = nullptr;
};

QString helperProgram()
{
#ifdef Q_OS_WIN
    // The build puts every Windows program beside the DLLs in one directory.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/tiklor_settings_helper.exe");
#else
    return QStringLiteral(TIKLOR_SETTINGS_HELPER);
#endif
}

QString always()
{
    return {};
}

// Wine now and then fails to create a process ("Internal error"). A helper that did not start
// ran no save, so it is started again, twice at most.
QString startDirectly(QProcess &process, const QStringList &arguments)
{
    QString error;
    for (int attempt = 0; attempt < 3; ++attempt) {
        process.start(helperProgram(), arguments);
        if (process.waitForStarted(60000)) {
            return {};
        }
        error = process.errorString();
    }
    return error;
}

#ifdef Q_OS_WIN

bool terminate(QProcess &process)
{
    // TerminateProcess.
    process.kill();
    return true;
}

#else

bool sigkill(QProcess &process)
{
    return ::kill(static_cast<pid_t>(process.processId()), SIGKILL) == 0;
}

// The child runs in a mount namespace of its own with an empty /proc, so the unnamed temporary
// cannot be linked and the save writes a named one from the start, as on a file system without
// O_TMPFILE. The shell and unshare exec the helper, so the process to kill keeps its id.
const QStringList WithoutProc = {"--user",  "--map-root-user",
                                 "--mount", "sh",
                                 "-c",      "mount -t tmpfs none /proc && exec \"$0\" \"$@\""};

QString withoutProcAvailable()
{
    QProcess probe;
    probe.start("unshare", WithoutProc + QStringList{"true"});
    if (!probe.waitForFinished(30000) || probe.exitCode() != 0) {
        return QStringLiteral("cannot mount over /proc in a private mount namespace here");
    }
    return {};
}

QString startWithoutProc(QProcess &process, const QStringList &arguments)
{
    // LeakSanitizer needs /proc.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("ASAN_OPTIONS", "detect_leaks=0");
    process.setProcessEnvironment(environment);
    process.start("unshare", WithoutProc + QStringList{helperProgram()} + arguments);
    return process.waitForStarted(60000) ? QString() : process.errorString();
}

#endif

} // namespace

Q_DECLARE_METATYPE(Child)

// What a kill may leave besides the file, and what the names then hold.
enum class Aside
{
    Nothing,
    Temporary,          // the killed save's temporary
    Backup,             // the old file, beside the new one
    BackupAndTemporary, // the old file and the new one, the file's own name free
};

class TestSettingsKill : public QObject
{
    Q_OBJECT

private slots:
    void killDuringSave_data();
    void killDuringSave();
};

void TestSettingsKill::killDuringSave_data()
{
    QTest::addColumn<Child>("child");
    QTest::addColumn<QStringList>("options"); // the helper's, before its mode
#ifdef Q_OS_WIN
    QTest::newRow("TerminateProcess, ReplaceFileW")
        << Child{startDirectly, terminate, always} << QStringList();
    QTest::newRow("TerminateProcess, one rename")
        << Child{startDirectly, terminate, always} << QStringList{"--rename"};
#else
    QTest::newRow("SIGKILL, unnamed temporary")
        << Child{startDirectly, sigkill, always} << QStringList();
    QTest::newRow("SIGKILL, named temporary, no /proc")
        << Child{startWithoutProc, sigkill, withoutProcAvailable} << QStringList();
#endif
}

void TestSettingsKill::killDuringSave()
{
    QFETCH(Child, child);
    QFETCH(QStringList, options);
    QVERIFY2(QFileInfo::exists(helperProgram()), qPrintable(helperProgram()));
    if (const QString missing = child.available(); !missing.isEmpty()) {
        QSKIP(qPrintable(missing));
    }
    // TIKLOR_KILL_ROUNDS sets the number of rounds. Under Wine each round starts a Wine process.
#ifdef Q_OS_WIN
    constexpr int usualRounds = 300;
#else
    constexpr int usualRounds = 200;
#endif
    const int rounds = qEnvironmentVariableIsSet("TIKLOR_KILL_ROUNDS")
                           ? std::max(1, qEnvironmentVariableIntValue("TIKLOR_KILL_ROUNDS"))
                           : usualRounds;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("tiklor.ini");

    // The file's own line ends: CRLF, so that the keys the helper writes take them too.
    QByteArray initial =
        "; kept through every save\r\n[main]\r\ncountdown=1\r\nclickevery=2\r\n[log]\r\n";
    for (int i = 0; i < 2000; ++i) {
        initial += "entry" + QByteArray::number(i) + "=padding so that a write takes a while\r\n";
    }
    QVERIFY(writeBytes(path, initial));
#ifndef Q_OS_WIN
    setMode(path, 0640);
#endif
    // The two states the helper saves in turn: only the two values' bytes differ.
    const QByteArray stateX = QByteArray(initial).replace("countdown=1\r\nclickevery=2\r\n",
                                                          "countdown=111\r\nclickevery=222\r\n");
    const QByteArray stateY = QByteArray(initial).replace(
        "countdown=1\r\nclickevery=2\r\n", "countdown=-33333\r\nclickevery=2147483647\r\n");
    const QString temporary = dir.filePath("tiklor.ini.saving");
    const QString backup = dir.filePath("tiklor.ini.replaced");
    const auto aside = [](const QStringList &names) {
        if (names == QStringList{"tiklor.ini", "tiklor.ini.saving"}) {
            return Aside::Temporary;
        }
        if (names == QStringList{"tiklor.ini", "tiklor.ini.replaced"}) {
            return Aside::Backup;
        }
        if (names == QStringList{"tiklor.ini.replaced", "tiklor.ini.saving"}) {
            return Aside::BackupAndTemporary;
        }
        return Aside::Nothing;
    };
#ifdef Q_OS_WIN
    const bool replaceFileW = !options.contains("--rename");
#else
    const bool replaceFileW = false;
#endif

    std::random_device device;
    const unsigned seed = device();
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delayMicroseconds(0, 40000);
    int killsInsideSave = 0;
    int savesCompleted = 0;
    int roundsWithTemporary = 0;
    int roundsWithBackup = 0;
    int roundsBetweenRenames = 0;
    QStringList namesBefore = {"tiklor.ini"};
    QByteArray onDisk = initial;
    QElapsedTimer timer;
    timer.start();

    for (int round = 0; round < rounds; ++round) {
        QProcess process;
        const QString started =
            child.start(process, options + QStringList{"loop", path, "111", "222", "-33333",
                                                       "$7FFFFFFF"});
        QVERIFY2(started.isEmpty(), qPrintable(started));
        QVERIFY(process.waitForReadyRead(60000));
        // Text mode: the line ends in CRLF on Windows.
        QCOMPARE(process.readLine().trimmed(), QByteArray("ready"));
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds(random)));
        QVERIFY(child.kill(process));
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitStatus(), QProcess::CrashExit);

        QByteArray lastSaved = onDisk;
        QByteArray beingSaved;
        bool saveBegun = false;
        for (const char mark : process.readAllStandardOutput()) {
            switch (mark) {
            case 'x':
            case 'y':
                beingSaved = mark == 'x' ? stateX : stateY;
                saveBegun = true;
                break;
            case 'X':
            case 'Y':
                lastSaved = mark == 'X' ? stateX : stateY;
                beingSaved.clear();
                ++savesCompleted;
                break;
            default:
                QFAIL(qPrintable(QStringLiteral("round %1: unexpected output from the helper: %2")
                                     .arg(round)
                                     .arg(mark)));
            }
        }
        const QStringList names = entries(dir.path());
        const Aside left = aside(names);
        // A kill between ReplaceFileW's two renames, or a round after one that began no save.
        if (replaceFileW && left == Aside::BackupAndTemporary) {
            ++roundsBetweenRenames;
            QCOMPARE(readBytes(backup), lastSaved);
            // Written whole before the renames: this save's, or an earlier round's if this one
            // was killed before its first step.
            const QByteArray waiting = readBytes(temporary);
            QVERIFY(waiting == stateX || waiting == stateY);
            if (!beingSaved.isEmpty()) {
                ++killsInsideSave;
            } else {
                QVERIFY2(!saveBegun && namesBefore == names,
                         qPrintable(QStringLiteral("round %1: killed between saves, and the "
                                                   "old file is aside")
                                        .arg(round)));
            }
            // The next save's first step puts the old file back.
            onDisk = lastSaved;
            namesBefore = names;
            continue;
        }
        onDisk = readBytes(path);
        QVERIFY2(onDisk == lastSaved || (!beingSaved.isEmpty() && onDisk == beingSaved),
                 qPrintable(QStringLiteral("round %1 (seed %2): the file holds %3 bytes, "
                                           "not the state last saved or being saved")
                                .arg(round)
                                .arg(seed)
                                .arg(onDisk.size())));
        if (!beingSaved.isEmpty()) {
            ++killsInsideSave;
        }
#ifndef Q_OS_WIN
        QCOMPARE(fileMode(path), 0640);
#endif
        // Nothing but the file, and the fixed-name temporary (or with ReplaceFileW the backup
        // of the old file) only where the kill came inside a save, or where no save began since
        // the last kill left it: every save that begins removes what an earlier kill left.
        if (left == Aside::Temporary || (replaceFileW && left == Aside::Backup)) {
            ++(left == Aside::Temporary ? roundsWithTemporary : roundsWithBackup);
            QVERIFY2(!beingSaved.isEmpty() || (!saveBegun && namesBefore == names),
                     qPrintable(QStringLiteral("round %1: killed between saves, and %2 is "
                                               "there")
                                    .arg(round)
                                    .arg(names.last())));
        } else {
            QCOMPARE(names, QStringList{"tiklor.ini"});
        }
        namesBefore = names;
    }
    // One more save clears what the last kill left, and a temporary of that name in any case.
    const QStringList leftNames = entries(dir.path());
    const int leftByKills =
        static_cast<int>(leftNames.size()) - (leftNames.contains("tiklor.ini") ? 1 : 0);
    if (leftByKills == 0) {
        QVERIFY(writeBytes(dir.filePath("tiklor.ini.saving"), "left by a killed save\n"));
    }
    QCOMPARE(saveSettings(path, "5", "6"), SaveResult::Saved);
    const QStringList left = entries(dir.path());
    // Every round got here only with a whole file, or with the old one whole under the backup
    // name.
    qInfo("%s: %d kills in %lld ms (seed %u): %d saves completed, %d kills inside a save, "
          "the file whole after every kill but %d between the replace's renames (the old file "
          "then under the backup name), %d kills left the named temporary, %d the backup, %d "
          "files after the last kill, %lld stray files after the next save",
          QTest::currentDataTag(), rounds, static_cast<long long>(timer.elapsed()), seed,
          savesCompleted, killsInsideSave, roundsBetweenRenames, roundsWithTemporary,
          roundsWithBackup, leftByKills, static_cast<long long>(left.size() - 1));
    QCOMPARE(left, QStringList{"tiklor.ini"});
    // Most kills must land while saving, or the test proves little.
    QVERIFY(killsInsideSave > rounds / 2);
}

QTEST_GUILESS_MAIN(TestSettingsKill)
#include "tst_settings_kill.moc"
