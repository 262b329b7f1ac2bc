// A save ended at random moments on Windows (TerminateProcess, which is what QProcess::kill()
// does there; under Wine it ends the Wine process). The POSIX build has its own kill test, with
// SIGKILL, in tst_settings_posix.cpp.
//
// The helper saves two states in turn and says which save it begins and ends, so after every
// kill the file must be exactly the state last saved or the one being saved: never a mix, a
// truncation or an older state. A kill may leave the killed save's temporary beside the file,
// at most one; the next save must not leave it there.

#include "Settings.h"

#include "tst_settings_common.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

class TestSettingsKill : public QObject
{
    Q_OBJECT

private slots:
    void killDuringSave();
};

namespace {

QString helperProgram()
{
    // The build puts every Windows program beside the DLLs in one directory.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/tiklor_settings_helper.exe");
}

QStringList strayFiles(const QString &directory)
{
    QStringList names = entries(directory);
    names.removeOne(QStringLiteral("tiklor.ini"));
    return names;
}

} // namespace

void TestSettingsKill::killDuringSave()
{
    QVERIFY2(QFileInfo::exists(helperProgram()), qPrintable(helperProgram()));
    // TIKLOR_KILL_ROUNDS runs it longer than the usual 300 rounds.
    const int rounds = qEnvironmentVariableIsSet("TIKLOR_KILL_ROUNDS")
                           ? std::max(1, qEnvironmentVariableIntValue("TIKLOR_KILL_ROUNDS"))
                           : 300;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("tiklor.ini");

    QByteArray initial =
        "; kept through every save\r\n[main]\r\ncountdown=1\r\nclickevery=2\r\n[log]\r\n";
    for (int i = 0; i < 2000; ++i) {
        initial += "entry" + QByteArray::number(i) + "=padding so that a write takes a while\r\n";
    }
    QVERIFY(writeBytes(path, initial));
    // The two states the helper saves in turn: only the two values' bytes differ.
    const QByteArray stateX = QByteArray(initial).replace("countdown=1\r\nclickevery=2\r\n",
                                                          "countdown=111\r\nclickevery=222\r\n");
    const QByteArray stateY = QByteArray(initial).replace(
        "countdown=1\r\nclickevery=2\r\n", "countdown=-33333\r\nclickevery=2147483647\r\n");

    std::random_device device;
    const unsigned seed = device();
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delayMicroseconds(0, 40000);
    int killsInsideSave = 0;
    int savesCompleted = 0;
    int roundsWithStray = 0;
    QStringList strayBefore;
    QByteArray onDisk = initial;
    QElapsedTimer timer;
    timer.start();

    for (int round = 0; round < rounds; ++round) {
        QProcess child;
        child.start(helperProgram(), {"loop", path, "111", "222", "-33333", "$7FFFFFFF"});
        QVERIFY(child.waitForStarted(60000));
        QVERIFY(child.waitForReadyRead(60000));
        // Text mode: the line ends in CRLF on Windows.
        QCOMPARE(child.readLine().trimmed(), QByteArray("ready"));
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds(random)));
        child.kill();
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);

        QByteArray lastSaved = onDisk;
        QByteArray beingSaved;
        bool saveBegun = false;
        for (const char mark : child.readAllStandardOutput()) {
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
        // What an earlier kill left was cleared by this round's first save: only the killed
        // save's own temporary may be there, or, if no save began, what the last round left.
        const QStringList stray = strayFiles(dir.path());
        QVERIFY2(stray.size() <= 1,
                 qPrintable(QStringLiteral("round %1: %2 files beside tiklor.ini: %3")
                                .arg(round)
                                .arg(stray.size())
                                .arg(stray.join(' '))));
        if (!stray.isEmpty()) {
            ++roundsWithStray;
            QVERIFY2(!beingSaved.isEmpty() || (!saveBegun && strayBefore == stray),
                     qPrintable(QStringLiteral("round %1: killed between saves, %2 stays")
                                    .arg(round)
                                    .arg(stray.join(' '))));
        }
        strayBefore = stray;
    }
    const QStringList leftByLastKill = strayFiles(dir.path());
    QCOMPARE(saveSettings(path, "5", "6"), SaveResult::Saved);
    const QStringList left = strayFiles(dir.path());
    qInfo("%d kills in %lld ms (seed %u): %d saves completed, %d kills inside a save, the file "
          "whole after every kill, %d kills left a temporary, %lld after the last kill, %lld "
          "stray files after the next save",
          rounds, static_cast<long long>(timer.elapsed()), seed, savesCompleted, killsInsideSave,
          roundsWithStray, static_cast<long long>(leftByLastKill.size()),
          static_cast<long long>(left.size()));
    QCOMPARE(left, QStringList{});
    // Most kills must land while saving, or the test proves little.
    QVERIFY(killsInsideSave > rounds / 2);
}

QTEST_GUILESS_MAIN(TestSettingsKill)
#include "tst_settings_kill.moc"
