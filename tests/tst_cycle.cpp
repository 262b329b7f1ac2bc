/*
 * Checks a cycle of two phases: a countdown that ends in a beep, then clicks that beep at a set
 * interval until the next Start. start() reads two text fields, fills the counters and switches
 * the countdown timer on; each second then goes to the tick of the enabled timer, and the
 * countdown's last tick swaps the timers. The counters live in CycleState, while RecordingHost
 * takes the window's place with fields, labels, timer flags, a beep count and a log of calls in
 * order. No real time passes, as the tests deliver the seconds themselves.
 */
#include "Cycle.h"
#include "RecordingHost.h"

#include <QTest>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

// The counters are 32 bits wide and wrap from one of these limits to the other.
constexpr std::int32_t Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t Max = std::numeric_limits<std::int32_t>::max();

// Delivers one second: the tick of whichever timer is enabled.
void tick(CycleState &state, RecordingHost &host)
{
    // By default a failing QVERIFY returns from this helper only: the second is not delivered, and
    // the caller goes on in a test already marked as failed.
    QVERIFY(host.phase() != Phase::Both);
    deliverSecond(state, host);
}

void ticks(CycleState &state, RecordingHost &host, int count)
{
    // A count of 0 delivers nothing, which leaves the cycle as start() left it.
    for (int i = 0; i < count; ++i) {
        tick(state, host);
    }
}

RecordingHost hostWithFields(const std::string &first, const std::string &second)
{
    RecordingHost host;
    host.field1 = first;
    host.field2 = second;
    return host;
}

// A cycle that has been started with the given fields and run for the given seconds.
struct RunningCycle
{
    // State and host are held by value, so each test owns its run, and assigning a new run
    // replaces both together.
    CycleState state;
    RecordingHost host;
};

// The host is made in here, so a test that wants a timer refused during Start has to build its own
// with hostWithFields().
RunningCycle started(const std::string &first, const std::string &second, int seconds = 0)
{
    RunningCycle run{CycleState{}, hostWithFields(first, second)};
    start(run.state, run.host);
    ticks(run.state, run.host, seconds);
    return run;
}

} // namespace

Q_DECLARE_METATYPE(Phase)

class TestCycle : public QObject
{
    Q_OBJECT

private slots:
    void stateStartsAtZero();
    void startStepsInOrder();
    void timeline_data();
    void timeline();
    void startFailure_data();
    void startFailure();
    void restart_data();
    void restart();
    void clickEveryEveryTick_data();
    void clickEveryEveryTick();
    void countdownOfZeroNeverEnds();
    void countdownOfOne();
    void wrapsAtTheLimits_data();
    void wrapsAtTheLimits();
    void timerRefusedAtStart();
    void refusedTimer1StaysSilent();
    void timerRefusedAtCountdownEnd();
    void ticksWhileErrorBoxIsOpen();
    void beepTestChangesNothing_data();
    void beepTestChangesNothing();
    void ticksToBeep_data();
    void ticksToBeep();
    void ticksToBeepMatchTheTicks_data();
    void ticksToBeepMatchTheTicks();
};

void TestCycle::stateStartsAtZero()
{
    // These zeros matter beyond construction: a Start that fails before any other has succeeded
    // leaves the running counters at them.
    const CycleState state;
    QCOMPARE(state.CountdownLeft, 0);
    QCOMPARE(state.ClickIn, 0);
    QCOMPARE(state.PassedClicks, 0);
    QCOMPARE(state.Countdown, 0);
    QCOMPARE(state.ClickEvery, 0);
}

void TestCycle::startStepsInOrder()
{
    auto run = started("3", "2");
    // The order decides what a failure leaves behind. Timer2 goes off before the fields are read,
    // so a bad field stops the clicks but not a countdown; the label comes after Timer1, so a
    // refused timer leaves it as it was.
    const std::vector<std::string> expected{"Timer2 off", "read Edit1", "read Edit2", "Timer1 on",
                                            "Label1=3"};
    QCOMPARE(run.host.calls, expected);
    QCOMPARE(run.state.Countdown, 3);
    QCOMPARE(run.state.ClickEvery, 2);
    // CountdownLeft and ClickIn run down with the ticks, while Countdown and ClickEvery keep the
    // numbers as typed.
    QCOMPARE(run.state.CountdownLeft, 3);
    QCOMPARE(run.state.ClickIn, 2);
    QCOMPARE(run.state.PassedClicks, 0);
    QCOMPARE(run.host.phase(), Phase::CountingDown);
}

void TestCycle::timeline_data()
{
    QTest::addColumn<int>("second");
    QTest::addColumn<QString>("label1");
    QTest::addColumn<QString>("label2");
    QTest::addColumn<QString>("label3");
    QTest::addColumn<int>("beeps");
    QTest::addColumn<Phase>("phase");

    // 3 in the first field, 2 in the second, Start at second 0.
    QTest::newRow("0 start") << 0 << "3" << "--" << "--" << 0 << Phase::CountingDown;
    QTest::newRow("1") << 1 << "2" << "--" << "--" << 0 << Phase::CountingDown;
    QTest::newRow("2") << 2 << "1" << "--" << "--" << 0 << Phase::CountingDown;
    // The countdown's last tick beeps and shows the full interval in the second label. The third
    // label stays "--", because this beep is not counted as a click.
    QTest::newRow("3 countdown beep") << 3 << "0" << "2" << "--" << 1 << Phase::Clicking;
    QTest::newRow("4") << 4 << "0" << "1" << "--" << 1 << Phase::Clicking;
    // The click counter is refilled within the tick that reaches 0, so the label shows 2 again and
    // not 0.
    QTest::newRow("5 first click") << 5 << "0" << "2" << "1" << 2 << Phase::Clicking;
    QTest::newRow("6") << 6 << "0" << "1" << "1" << 2 << Phase::Clicking;
    QTest::newRow("7 second click") << 7 << "0" << "2" << "2" << 3 << Phase::Clicking;
    // With 3 and 2, click n falls at second 3 + 2n and brings the beeps to n + 1: the third comes
    // at second 9, with 4 beeps.
    QTest::newRow("9 third click") << 9 << "0" << "2" << "3" << 4 << Phase::Clicking;
}

void TestCycle::timeline()
{
    QFETCH(int, second);
    // Each row runs from its own Start, so rows do not depend on one another or on their order.
    auto run = started("3", "2", second);
    QTEST(QString::fromStdString(run.host.label1), "label1");
    QTEST(QString::fromStdString(run.host.label2), "label2");
    QTEST(QString::fromStdString(run.host.label3), "label3");
    QFETCH(int, beeps);
    QCOMPARE(run.host.beeps, beeps);
    QTEST(run.host.phase(), "phase");
    QCOMPARE(run.host.errors, 0);
}

void TestCycle::startFailure_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<int>("secondsRunBefore"); // -1: never started before
    // The second field is read only once the first has converted.
    QTest::addColumn<bool>("readsSecond");
    QTest::addColumn<int>("expectedCountdown");
    QTest::addColumn<Phase>("phaseAfter");

    // Before any Start: nothing runs and the labels stay "--".
    QTest::newRow("idle, dashes") << "--" << "2" << -1 << false << 0 << Phase::Idle;
    // Start fails, yet Countdown is 3: the first number is stored as soon as it converts, before
    // the second field is looked at.
    QTest::newRow("idle, empty second") << "3" << "" << -1 << true << 3 << Phase::Idle;
    // Conversion is strict and does not trim, so "12 " is not taken for 12.
    QTest::newRow("idle, trailing space") << "12 " << "2" << -1 << false << 0 << Phase::Idle;
    QTest::newRow("idle, decimal point") << "3" << "1.5" << -1 << true << 3 << Phase::Idle;
    // During the countdown (after 1 s of a 5 / 2 run) the countdown runs on.
    QTest::newRow("counting, first bad") << "x" << "2" << 1 << false << 5 << Phase::CountingDown;
    // Countdown becomes 7 while the run in progress keeps its CountdownLeft of 4, that is 5 less
    // one second.
    QTest::newRow("counting, second bad")
        << "7" << "--" << 1 << true << 7 << Phase::CountingDown;
    // During the click phase (after 6 s of a 5 / 2 run) the clicks stop.
    QTest::newRow("clicking, first bad") << "" << "2" << 6 << false << 5 << Phase::Idle;
    // The countdown of 5 is over after 6 seconds, so only Timer2 was running, and Start switches
    // it off before it finds the bad field.
    QTest::newRow("clicking, second bad") << "9" << "2 " << 6 << true << 9 << Phase::Idle;
}

void TestCycle::startFailure()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(int, secondsRunBefore);
    QFETCH(bool, readsSecond);

    RunningCycle run{CycleState{}, RecordingHost{}};
    if (secondsRunBefore >= 0) {
        run = started("5", "2", secondsRunBefore);
    }
    // A copy taken after the earlier run and before the failing Start, so the checks below see
    // only what that Start changes.
    const CycleState before = run.state;
    const std::string labels[] = {run.host.label1, run.host.label2, run.host.label3};
    const auto beeps = run.host.beeps;

    run.host.field1 = first.toStdString();
    run.host.field2 = second.toStdString();
    // The earlier run has filled the log; emptied here, it can be compared as a whole.
    run.host.calls.clear();
    start(run.state, run.host);

    std::vector<std::string> expectedCalls{"Timer2 off", "read Edit1"};
    if (readsSecond) {
        expectedCalls.push_back("read Edit2");
    }
    expectedCalls.push_back("error Incorrect numbers!");
    QCOMPARE(run.host.calls, expectedCalls);

    QTEST(run.state.Countdown, "expectedCountdown");
    // This holds even where the second field was read, since its text did not convert and nothing
    // was stored.
    QCOMPARE(run.state.ClickEvery, before.ClickEvery);
    QCOMPARE(run.state.CountdownLeft, before.CountdownLeft);
    QCOMPARE(run.state.ClickIn, before.ClickIn);
    QCOMPARE(run.state.PassedClicks, before.PassedClicks);
    QCOMPARE(run.host.label1, labels[0]);
    QCOMPARE(run.host.label2, labels[1]);
    QCOMPARE(run.host.label3, labels[2]);
    QCOMPARE(run.host.beeps, beeps);
    QTEST(run.host.phase(), "phaseAfter");
}

void TestCycle::restart_data()
{
    QTest::addColumn<int>("secondsBefore");

    QTest::newRow("while counting down") << 1;
    // With 5 and 2 the countdown ends at second 5 and clicks follow at 7 and 9, so at 10 two are
    // counted and the next is one second away.
    QTest::newRow("while clicking, after two clicks") << 10;
}

void TestCycle::restart()
{
    QFETCH(int, secondsBefore);

    auto run = started("5", "2", secondsBefore);
    // Kept because Start is expected to leave both labels showing the old run until the new one
    // reaches them.
    const std::string label2 = run.host.label2;
    const std::string label3 = run.host.label3;
    run.host.field1 = "4";
    run.host.field2 = "3";
    run.host.calls.clear();
    start(run.state, run.host);

    QCOMPARE(run.host.phase(), Phase::CountingDown);
    QCOMPARE(run.state.CountdownLeft, 4);
    QCOMPARE(run.state.ClickIn, 3);
    QCOMPARE(run.state.PassedClicks, 0);
    QCOMPARE(run.host.label1, std::string("4"));
    // Start refreshes only the countdown label.
    QCOMPARE(run.host.label2, label2);
    QCOMPARE(run.host.label3, label3);
    QCOMPARE(run.host.calls.back(), std::string("Label1=4"));

    // The new run's first click shows 1, whatever the old run had counted.
    ticks(run.state, run.host, 4 + 3);
    // Four ticks end the new countdown and three more bring its first click. A count carried over
    // from the row with two clicks would show 3 here.
    QCOMPARE(run.host.label3, std::string("1"));
    QCOMPARE(run.host.label2, std::string("3"));
}

void TestCycle::clickEveryEveryTick_data()
{
    QTest::addColumn<QString>("clickEvery");
    QTest::addColumn<QString>("shown");

    QTest::newRow("one") << "1" << "1";
    // The tick counts down first and then clicks if the result is not above 0. From 0 it goes to
    // -1, clicks, and is refilled with 0, so each tick clicks; negative intervals do the same.
    QTest::newRow("zero") << "0" << "0";
    QTest::newRow("negative") << "-7" << "-7";
    // The dollar sign marks hexadecimal. The value is one above the 32-bit minimum, so counting
    // down reaches the minimum without wrapping and still clicks.
    QTest::newRow("most negative a field can type") << "-$7FFFFFFF" << "-2147483647";
}

void TestCycle::clickEveryEveryTick()
{
    QFETCH(QString, clickEvery);
    QFETCH(QString, shown);

    auto run = started("1", clickEvery.toStdString(), 1); // countdown beep at second 1
    QCOMPARE(run.host.beeps, 1);
    for (int click = 1; click <= 5; ++click) {
        tick(run.state, run.host);
        // The extra 1 is the beep that ended the countdown.
        QCOMPARE(run.host.beeps, 1 + click);
        QCOMPARE(QString::fromStdString(run.host.label2), shown);
        QCOMPARE(run.host.label3, std::to_string(click));
    }
}

void TestCycle::countdownOfZeroNeverEnds()
{
    // The countdown ends only when a tick brings it to exactly 0. Starting from 0, the first tick
    // gives -1 and passes that point by, so the label runs into negative numbers without a beep.
    auto run = started("0", "2");
    QCOMPARE(run.host.label1, std::string("0"));
    for (int second = 1; second <= 20; ++second) {
        tick(run.state, run.host);
        QCOMPARE(run.host.label1, std::to_string(-second));
    }
    QCOMPARE(run.host.beeps, 0);
    QCOMPARE(run.host.phase(), Phase::CountingDown);
    QCOMPARE(run.host.label2, std::string("--"));
}

void TestCycle::countdownOfOne()
{
    auto run = started("1", "300", 1);
    QCOMPARE(run.host.label1, std::string("0"));
    // The second label takes the interval at the end of the countdown, before any click tick has
    // run.
    QCOMPARE(run.host.label2, std::string("300"));
    QCOMPARE(run.host.beeps, 1);
    QCOMPARE(run.host.phase(), Phase::Clicking);
    // The countdown beep is not a click.
    QCOMPARE(run.state.PassedClicks, 0);
    QCOMPARE(run.host.label3, std::string("--"));
}

void TestCycle::wrapsAtTheLimits_data()
{
    // The counters before one tick of the enabled timer, and everything after it. Only the
    // settings file can supply -2147483648; a state set directly stands in for it.
    QTest::addColumn<Phase>("ticking");
    QTest::addColumn<int>("countdownLeft");
    QTest::addColumn<int>("clickIn");
    QTest::addColumn<int>("clickEvery");
    QTest::addColumn<int>("passedClicks");
    QTest::addColumn<int>("countdownLeftAfter");
    QTest::addColumn<int>("clickInAfter");
    QTest::addColumn<int>("passedClicksAfter");
    QTest::addColumn<QString>("label1");
    QTest::addColumn<QString>("label2");
    QTest::addColumn<QString>("label3");
    QTest::addColumn<int>("beeps");
    QTest::addColumn<Phase>("phaseAfter");

    QTest::newRow("countdown wraps from the minimum to the maximum")
        << Phase::CountingDown << Min << 0 << 0 << 0 << Max << 0 << 0 << "2147483647" << "--"
        << "--" << 0 << Phase::CountingDown;
    // Counting down from the minimum gives the maximum, which is above 0, so this tick neither
    // clicks nor refills. This is where the minimum differs from other negative counters.
    QTest::newRow("click counter wraps from the minimum without a click")
        << Phase::Clicking << 0 << Min << Min << 0 << 0 << Max << 0 << "--" << "2147483647"
        << "--" << 0 << Phase::Clicking;
    // ClickIn goes from 1 to 0, which clicks and refills it with 5, while the count of clicks
    // steps over the maximum and the label shows the negative number.
    QTest::newRow("passed clicks wrap from the maximum to the minimum")
        << Phase::Clicking << 0 << 1 << 5 << Max << 0 << 5 << Min << "--" << "5"
        << "-2147483648" << 1 << Phase::Clicking;
    QTest::newRow("countdown from 1 ends at exactly 0")
        << Phase::CountingDown << 1 << 0 << 0 << 0 << 0 << 0 << 0 << "0" << "0" << "--" << 1
        << Phase::Clicking;
}

void TestCycle::wrapsAtTheLimits()
{
    QFETCH(Phase, ticking);
    QFETCH(int, beeps);

    RecordingHost host;
    CycleState state;
    QFETCH(int, countdownLeft);
    QFETCH(int, clickIn);
    QFETCH(int, clickEvery);
    QFETCH(int, passedClicks);
    state.CountdownLeft = countdownLeft;
    state.ClickIn = clickIn;
    state.ClickEvery = clickEvery;
    state.PassedClicks = passedClicks;
    // Exactly one flag is set by hand, in place of start(), so that tick() finds a single enabled
    // timer and start() does not overwrite the counters.
    host.timer1 = ticking == Phase::CountingDown;
    host.timer2 = ticking == Phase::Clicking;

    tick(state, host);

    QTEST(state.CountdownLeft, "countdownLeftAfter");
    QTEST(state.ClickIn, "clickInAfter");
    QTEST(state.PassedClicks, "passedClicksAfter");
    // Ticks read the interval for the refill but do not change it.
    QCOMPARE(state.ClickEvery, clickEvery);
    QTEST(QString::fromStdString(host.label1), "label1");
    QTEST(QString::fromStdString(host.label2), "label2");
    QTEST(QString::fromStdString(host.label3), "label3");
    QCOMPARE(host.beeps, beeps);
    QTEST(host.phase(), "phaseAfter");
}

void TestCycle::timerRefusedAtStart()
{
    auto host = hostWithFields("3", "2");
    host.refuseTimer1 = true;
    CycleState state;
    // The exception leaves start() halfway, and nothing is rolled back.
    QVERIFY_THROWS_EXCEPTION(TimerRefused, start(state, host));
    // The counters are set, the label is not refreshed.
    QCOMPARE(state.CountdownLeft, 3);
    QCOMPARE(state.ClickIn, 2);
    QCOMPARE(state.PassedClicks, 0);
    QCOMPARE(host.label1, std::string("--"));
    // The attempt is logged although it was refused, and it is the last call because the label
    // would have come next.
    QCOMPARE(host.calls.back(), std::string("Timer1 on"));
    QCOMPARE(std::string(TimerRefused().what()), std::string("Not enough timers available"));
}

void TestCycle::refusedTimer1StaysSilent()
{
    // The refused timer still counts as enabled, so a later Start cannot fail again; it just
    // sets the counters and refreshes the label.
    auto host = hostWithFields("3", "2");
    host.refuseTimer1 = true;
    CycleState state;
    QVERIFY_THROWS_EXCEPTION(TimerRefused, start(state, host));
    start(state, host);
    QCOMPARE(host.label1, std::string("3"));
}

void TestCycle::timerRefusedAtCountdownEnd()
{
    // One second into a countdown of 2, so the very next tick ends it and asks for Timer2.
    auto run = started("2", "4", 1);
    run.host.refuseTimer2 = true;
    QVERIFY_THROWS_EXCEPTION(TimerRefused, countdownTick(run.state, run.host));
    QCOMPARE(run.host.beeps, 1);
    QCOMPARE(run.host.label1, std::string("0"));
    QCOMPARE(run.host.label2, std::string("4"));
    // Timer1 goes off before Timer2 is asked for, so a refusal leaves the countdown stopped rather
    // than running on below 0.
    QVERIFY(!run.host.timer1);
    const std::vector<std::string> tail{"beep", "Label2=4", "Timer1 off", "Timer2 on"};
    // Beep and label come before the timers are swapped, which is why both have happened although
    // the swap failed. The log is long enough for the last four entries, as Start alone writes
    // five.
    QCOMPARE(std::vector<std::string>(run.host.calls.end() - 4, run.host.calls.end()), tail);

    // The next Start disables Timer2 first, which clears the refused timer.
    run.host.refuseTimer2 = false;
    start(run.state, run.host);
    QCOMPARE(run.host.phase(), Phase::CountingDown);
}

void TestCycle::ticksWhileErrorBoxIsOpen()
{
    // A countdown reaching 0 behind Start's error box beeps and starts the click phase; once the
    // box closes, Start only ends.
    auto run = started("3", "2", 1);
    run.host.field1 = "bad";
    // The host runs this from inside start() while the box is open. It captures the run by
    // reference, which is valid because the run lives to the end of the test. The four ticks are
    // seconds 2 to 5 of the 3 / 2 run.
    run.host.whileErrorShown = [&run] { ticks(run.state, run.host, 4); };
    start(run.state, run.host);
    QCOMPARE(run.host.beeps, 2); // countdown end at second 3, first click at second 5
    QCOMPARE(run.host.label1, std::string("0"));
    QCOMPARE(run.host.label2, std::string("2"));
    QCOMPARE(run.host.label3, std::string("1"));
    // Start switched Timer2 off before the box opened and leaves the timers alone afterwards, so
    // the click phase begun behind the box goes on.
    QCOMPARE(run.host.phase(), Phase::Clicking);
    // The last call comes from the click at second 5, which shows that Start did nothing more once
    // the box had closed.
    QCOMPARE(run.host.calls.back(), std::string("Label3=1"));
}

void TestCycle::beepTestChangesNothing_data()
{
    QTest::addColumn<int>("seconds"); // -1: never started

    QTest::newRow("idle") << -1;
    QTest::newRow("counting down") << 1;
    // One second after the countdown of 3 has ended, so Timer2 is running and the first click is
    // still to come.
    QTest::newRow("clicking") << 4;
}

void TestCycle::beepTestChangesNothing()
{
    QFETCH(int, seconds);
    RunningCycle run{CycleState{}, RecordingHost{}};
    if (seconds >= 0) {
        run = started("3", "2", seconds);
    }
    const CycleState before = run.state;
    const Phase phase = run.host.phase();
    const auto beeps = run.host.beeps;
    run.host.calls.clear();

    // The function gets the host but no state; the checks after it make sure that the one logged
    // call is the beep and that no timer was switched.
    beepTest(run.host);

    QCOMPARE(run.host.calls, std::vector<std::string>{"beep"});
    QCOMPARE(run.host.beeps, beeps + 1);
    QCOMPARE(run.host.phase(), phase);
    QCOMPARE(run.state.CountdownLeft, before.CountdownLeft);
    QCOMPARE(run.state.ClickIn, before.ClickIn);
    QCOMPARE(run.state.PassedClicks, before.PassedClicks);
    QCOMPARE(run.state.Countdown, before.Countdown);
    QCOMPARE(run.state.ClickEvery, before.ClickEvery);
}

void TestCycle::ticksToBeep_data()
{
    QTest::addColumn<Phase>("phase");
    QTest::addColumn<int>("counter");
    QTest::addColumn<qint64>("ticks");

    // The number of values a 32-bit counter can take, and so the number of ticks from 0 round to 0
    // again. It does not fit an int, hence the 64-bit column.
    const qint64 wrap = qint64{1} << 32;
    QTest::newRow("countdown 1 beeps on the next tick") << Phase::CountingDown << 1 << qint64{1};
    QTest::newRow("countdown 15") << Phase::CountingDown << 15 << qint64{15};
    QTest::newRow("countdown maximum") << Phase::CountingDown << Max << qint64{Max};
    QTest::newRow("countdown 0 beeps only after the wrap") << Phase::CountingDown << 0 << wrap;
    // Downwards from -1, the counter passes the minimum, wraps to the maximum and then runs to 0:
    // one tick less than the full round.
    QTest::newRow("countdown -1 wraps round") << Phase::CountingDown << -1 << wrap - 1;
    // One tick to the maximum and 2147483647 more to 0 make 2147483648, half the full round.
    QTest::newRow("countdown minimum wraps round") << Phase::CountingDown << Min << wrap / 2;
    QTest::newRow("click 1 beeps on the next tick") << Phase::Clicking << 1 << qint64{1};
    QTest::newRow("click 300") << Phase::Clicking << 300 << qint64{300};
    QTest::newRow("click maximum") << Phase::Clicking << Max << qint64{Max};
    // Unlike the countdown, which needs exactly 0, a click comes at anything not above 0 after the
    // tick, so 0 and negative counters beep at once.
    QTest::newRow("click 0 beeps on the next tick") << Phase::Clicking << 0 << qint64{1};
    QTest::newRow("click -5 beeps on the next tick") << Phase::Clicking << -5 << qint64{1};
    // One tick wraps to the maximum without a click, and from there it takes as many ticks as the
    // maximum to reach 0.
    QTest::newRow("click minimum wraps to the maximum first")
        << Phase::Clicking << Min << qint64{Max} + 1;
}

void TestCycle::ticksToBeep()
{
    QFETCH(Phase, phase);
    QFETCH(int, counter);
    CycleState state;
    // The other phase's counter must not matter.
    state.CountdownLeft = phase == Phase::CountingDown ? counter : 7;
    state.ClickIn = phase == Phase::Clicking ? counter : 7;
    const qint64 ticks = phase == Phase::CountingDown ? countdownTicksToBeep(state)
                                                      : clickTicksToBeep(state);
    QTEST(ticks, "ticks");
}

void TestCycle::ticksToBeepMatchTheTicks_data()
{
    QTest::addColumn<QString>("countdown");
    QTest::addColumn<QString>("clickEvery");

    // The countdowns are small and above 0, because a countdown of 0 would take a full round of
    // the counter to its first beep.
    QTest::newRow("3 / 2") << "3" << "2";
    QTest::newRow("1 / 1") << "1" << "1";
    QTest::newRow("2 / 5") << "2" << "5";
    QTest::newRow("click every 0") << "2" << "0";
    QTest::newRow("click every -3") << "1" << "-3";
}

// From Start on, beep after beep: the next beep comes exactly as many ticks later as counted.
void TestCycle::ticksToBeepMatchTheTicks()
{
    QFETCH(QString, countdown);
    QFETCH(QString, clickEvery);
    auto run = started(countdown.toStdString(), clickEvery.toStdString());
    // The first round covers the countdown and the other 19 the clicks, so the refill after each
    // click is checked as well.
    for (int beep = 1; beep <= 20; ++beep) {
        const Phase phase = run.host.phase();
        // Counted before the ticks are delivered, from the state alone, so it is a real
        // prediction. For 3 / 2 it is 3 at first and then 2 each time.
        const std::int64_t ticks = phase == Phase::CountingDown ? countdownTicksToBeep(run.state)
                                                                : clickTicksToBeep(run.state);
        const std::int64_t beeps = run.host.beeps;
        for (std::int64_t i = 1; i <= ticks; ++i) {
            tick(run.state, run.host);
            // The beep count has to stay put on each tick but the last, so a beep that comes early
            // fails just as one that comes late.
            const std::int64_t expected = i == ticks ? beeps + 1 : beeps;
            QVERIFY2(run.host.beeps == expected,
                     qPrintable(QStringLiteral("beep %1: %2 ticks to it, tick %3")
                                    .arg(beep)
                                    .arg(ticks)
                                    .arg(i)));
        }
    }
}

// The host only records calls and the seconds are delivered by hand, so no application object or
// event loop is needed.
QTEST_APPLESS_MAIN(TestCycle)
#include "tst_cycle.moc"
