// The timer switch on a bare QTimer: setting the state a timer has does nothing, enabling a
// stopped timer starts a full period, and a timer Qt cannot register is refused.

#include "TimerSwitch.h"

#include "Cycle.h"

#include <QByteArray>
#include <QTest>
#include <QTimer>

#include <thread>

class TestTimerSwitch : public QObject
{
    Q_OBJECT

private slots:
    void timerSwitch();
    void timerRefusal();
};

void TestTimerSwitch::timerSwitch()
{
    QTimer timer;
    timer.setInterval(1000);
    timer.setTimerType(Qt::PreciseTimer);

    setTimerEnabled(timer, false);
    QVERIFY(!timer.isActive());

    setTimerEnabled(timer, true);
    QVERIFY(timer.isActive());
    QTest::qWait(300);
    const int left = timer.remainingTime();
    QVERIFY2(left <= 750, qPrintable(QString::number(left)));
    // Enabling an enabled timer lets its current period run on.
    setTimerEnabled(timer, true);
    QVERIFY(timer.remainingTime() <= left);

    setTimerEnabled(timer, false);
    QVERIFY(!timer.isActive());
    setTimerEnabled(timer, false);
    QVERIFY(!timer.isActive());
    // Enabling a disabled one starts a full period.
    setTimerEnabled(timer, true);
    QVERIFY(timer.remainingTime() > 900);
}

void TestTimerSwitch::timerRefusal()
{
    // A thread without an event loop cannot run timers; Qt only warns.
    QTest::ignoreMessage(QtWarningMsg,
                         "QObject::startTimer: Timers can only be used with threads started "
                         "with QThread");
    bool refused = false;
    bool countsAsEnabled = false;
    bool enabledAgainQuietly = false;
    bool disabled = false;
    std::thread worker([&] {
        QTimer timer;
        timer.setInterval(1000);
        try {
            setTimerEnabled(timer, true);
        } catch (const TimerRefused &error) {
            refused = QByteArray(error.what()) == "Not enough timers available";
        }
        // The refused timer still reports itself active, so the window's cycle takes it for
        // enabled (the recording host in the cycle's tests does the same): enabling it again
        // does nothing, and only disabling clears it.
        countsAsEnabled = timer.isActive();
        try {
            setTimerEnabled(timer, true);
            enabledAgainQuietly = true;
        } catch (const TimerRefused &) {
        }
        setTimerEnabled(timer, false);
        disabled = !timer.isActive();
    });
    worker.join();
    QVERIFY(refused);
    QVERIFY(countsAsEnabled);
    QVERIFY(enabledAgainQuietly);
    QVERIFY(disabled);
}

QTEST_GUILESS_MAIN(TestTimerSwitch)
#include "tst_timerswitch.moc"
