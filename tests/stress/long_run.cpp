// Ten million ticks through the click cycle, across the places where its 32-bit counters wrap.
//
// A host that only counts drives the cycle the way the window's message loop does: a tick of
// whichever timer is enabled, now and then a Start with field texts at and beyond the limits
// (some of them invalid, with ticks running behind the error box), a Beep test, a refused timer,
// and jumps of the counters to just before a wrap point (standing in for the billions of ticks
// it would take to get there). After every event the cycle is compared with a model written
// from the rules (32-bit arithmetic done on unsigned values, labels written with std::to_chars),
// and with the invariants: labels show the state, never both timers on, a click exactly when
// the counter reaches 0 or less, and then the click count grows by exactly one.
//
// Memory is read from /proc/self/status at the start, the middle and the end; it must stay flat.
// Usage: long_run [ticks (default 10000000)] [seed]. Exits 1 on any mismatch.

#include "Cycle.h"
#include "IntegerText.h"

#include <charconv>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <optional>
#include <random>
#include <string>

namespace {

constexpr std::int32_t Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t Max = std::numeric_limits<std::int32_t>::max();

std::string decimal(std::int32_t value)
{
    char buffer[16];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return std::string(buffer, end);
}

std::int32_t wrapAdd(std::int32_t value, std::int64_t delta)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value) +
                                     static_cast<std::uint32_t>(delta));
}

long residentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

class Driver;

// Counts and keeps what a window would show; knows nothing of the rules.
class CountingHost : public CycleHost
{
public:
    explicit CountingHost(Driver &driver) : m_driver(driver) {}

    std::string field1;
    std::string field2;
    std::string labels[3] = {"--", "--", "--"};
    bool timer1 = false;
    bool timer2 = false;
    bool refuseNextEnable = false;
    int ticksBehindError = 0;
    std::uint64_t beeps = 0;
    std::uint64_t errors = 0;
    std::uint64_t bothTimersOn = 0;
    std::uint64_t wrongMessages = 0;

    std::string countdownText() override { return field1; }
    std::string clickEveryText() override { return field2; }
    void showCountdownLeft(const std::string &text) override { labels[0] = text; }
    void showClickIn(const std::string &text) override { labels[1] = text; }
    void showPassedClicks(const std::string &text) override { labels[2] = text; }
    void setCountdownTimerEnabled(bool enabled) override { setTimer(timer1, enabled); }
    void setClickTimerEnabled(bool enabled) override { setTimer(timer2, enabled); }
    void showError(const std::string &message) override;
    void playBeep() override { ++beeps; }

private:
    void setTimer(bool &timer, bool enabled)
    {
        if (enabled && !timer && refuseNextEnable) {
            refuseNextEnable = false;
            throw TimerRefused();
        }
        timer = enabled;
        if (timer1 && timer2) {
            ++bothTimersOn;
        }
    }

    Driver &m_driver;
};

// What the state, the labels and the timers must be, following the rules step by step.
struct Model
{
    CycleState state;
    std::string labels[3] = {"--", "--", "--"};
    bool timer1 = false;
    bool timer2 = false;
    std::uint64_t beeps = 0;
    std::uint64_t errors = 0;

    // Enabling a disabled timer may be refused; the operation then ends at that step.
    bool enable(bool &timer, bool refuse)
    {
        if (!timer && refuse) {
            return false;
        }
        timer = true;
        return true;
    }

    void countdownTick(bool refuse)
    {
        state.CountdownLeft = wrapAdd(state.CountdownLeft, -1);
        labels[0] = decimal(state.CountdownLeft);
        if (state.CountdownLeft != 0) {
            return;
        }
        ++beeps;
        labels[1] = decimal(state.ClickIn);
        timer1 = false;
        enable(timer2, refuse);
    }

    void clickTick()
    {
        state.ClickIn = wrapAdd(state.ClickIn, -1);
        labels[1] = decimal(state.ClickIn);
        if (state.ClickIn > 0) {
            return;
        }
        ++beeps;
        state.ClickIn = state.ClickEvery;
        labels[1] = decimal(state.ClickIn);
        state.PassedClicks = wrapAdd(state.PassedClicks, 1);
        labels[2] = decimal(state.PassedClicks);
    }

    // Start up to the error box; returns whether both fields convert.
    bool startUntilError(std::optional<std::int32_t> first, std::optional<std::int32_t> second)
    {
        timer2 = false;
        if (first) {
            state.Countdown = *first;
        }
        if (!first || !second) {
            ++errors;
            return false;
        }
        state.ClickEvery = *second;
        return true;
    }

    void finishStart(bool refuse)
    {
        state.CountdownLeft = state.Countdown;
        state.ClickIn = state.ClickEvery;
        state.PassedClicks = 0;
        if (!enable(timer1, refuse)) {
            return;
        }
        labels[0] = decimal(state.CountdownLeft);
    }
};

struct FieldText
{
    const char *text;
    std::optional<std::int32_t> value;
};

// Countdowns that end soon, never end, or wrap at once; intervals that click every tick,
// never, or wrap; and, after the valid ones, texts that must fail.
constexpr std::size_t validCountdownTexts = 12;
constexpr std::size_t validClickEveryTexts = 13;
const FieldText countdownTexts[] = {
    {"1", 1},
    {"2", 2},
    {"3", 3},
    {"  3", 3},
    {"+2", 2},
    {"$3", 3},
    {"0x1", 1},
    {"0", 0},
    {"-1", -1},
    {"-2147483648", Min},
    {"2147483647", Max},
    {"$80000000", Min},
    {"--", {}},
    {"", {}},
    {"12 ", {}},
    {"1.5", {}},
    {"2147483648", {}},
    {"$100000000", {}},
};
const FieldText clickEveryTexts[] = {
    {"1", 1},
    {"2", 2},
    {"3", 3},
    {"0", 0},
    {"-1", -1},
    {"-5", -5},
    {"-2147483647", -2147483647},
    {"-2147483648", Min},
    {"$80000000", Min},
    {"-$80000000", Min},
    {"$FFFFFFFF", -1},
    {"2147483647", Max},
    {"x7FFFFFFF", Max},
    {"\t1", {}},
    {"+-1", {}},
    {"$-1", {}},
};

class Driver
{
public:
    explicit Driver(std::uint64_t seed) : m_random(seed), m_host(*this) {}

    void run(std::uint64_t tickCount)
    {
        m_tickLimit = tickCount;
        const long startKiB = residentKiB();
        long middleKiB = -1;
        while (m_ticks < m_tickLimit) {
            const std::uint32_t dice = below(100000);
            if (dice < 50 || (!m_host.timer1 && !m_host.timer2)) {
                start();
            } else if (dice < 60) {
                beepTest();
            } else if (dice < 300) {
                jumpNearWrap();
            } else {
                tick();
            }
            if (middleKiB < 0 && m_ticks >= m_tickLimit / 2) {
                middleKiB = residentKiB();
            }
        }
        const long endKiB = residentKiB();

        std::printf("ticks %" PRIu64 " (countdown %" PRIu64 ", click %" PRIu64
                    ", behind an error box %" PRIu64 ")\n",
                    m_ticks, m_countdownTicks, m_clickTicks, m_nestedTicks);
        std::printf("starts %" PRIu64 " (failed %" PRIu64 "), beep tests %" PRIu64
                    ", jumps %" PRIu64 ", refused timers %" PRIu64 "\n",
                    m_starts, m_host.errors, m_beepTests, m_jumps, m_refusals);
        std::printf("clicks %" PRIu64 ", countdown ends %" PRIu64 ", click counter wraps %" PRIu64
                    ", other counter wraps %" PRIu64 "\n",
                    m_clicks, m_countdownEnds, m_clickCountWraps, m_counterWraps);
        std::printf("VmRSS start %ld kB, middle %ld kB, end %ld kB\n", startKiB, middleKiB,
                    endKiB);
        // Nothing in the cycle allocates per tick; a rise in the second half would be a leak.
        if (endKiB - middleKiB > 1024) {
            fail("memory grew by more than 1 MiB in the second half");
        }
        std::printf("failures %" PRIu64 "\n", m_failures);
    }

    // Ticks that run behind an open error box.
    void ticksBehindError()
    {
        const int count = m_host.ticksBehindError;
        m_host.ticksBehindError = 0;
        for (int i = 0; i < count; ++i) {
            ++m_nestedTicks;
            tick();
        }
    }

    std::uint64_t failures() const { return m_failures; }

private:
    std::uint32_t below(std::uint32_t bound)
    {
        return static_cast<std::uint32_t>(m_random() % bound);
    }

    // A refusal is rare, and costs the cycle its timer: the next Start brings it back.
    bool maybeRefuse()
    {
        m_host.refuseNextEnable = below(50) == 0;
        return m_host.refuseNextEnable;
    }

    void noteRefusal(bool expected)
    {
        const bool refused = !m_host.refuseNextEnable && expected;
        m_host.refuseNextEnable = false;
        if (refused) {
            ++m_refusals;
        }
    }

    void tick()
    {
        ++m_ticks;
        if (m_host.timer1) {
            ++m_countdownTicks;
            const bool refuse = maybeRefuse();
            m_model.countdownTick(refuse);
            try {
                countdownTick(m_state, m_host);
            } catch (const TimerRefused &) {
            }
            noteRefusal(refuse);
            if (m_state.CountdownLeft == 0) {
                ++m_countdownEnds;
            }
            if (m_state.CountdownLeft == Max) {
                ++m_counterWraps;
            }
            // The label shows the counter, at every tick.
            expectEqual("Label1 after a countdown tick", m_host.labels[0],
                        integerText(m_state.CountdownLeft));
        } else if (m_host.timer2) {
            ++m_clickTicks;
            const std::int32_t before = m_state.ClickIn;
            const std::int32_t clicksBefore = m_state.PassedClicks;
            const std::uint64_t beepsBefore = m_host.beeps;
            m_model.clickTick();
            clickTick(m_state, m_host);
            const bool due = wrapAdd(before, -1) <= 0;
            const bool beeped = m_host.beeps != beepsBefore;
            if (due != beeped) {
                fail("a click sounds exactly when the counter reaches 0 or less");
            }
            if (m_state.PassedClicks != wrapAdd(clicksBefore, due ? 1 : 0)) {
                fail("the click count grows by one exactly at a click");
            }
            if (due) {
                ++m_clicks;
                m_clickCountWraps += m_state.PassedClicks == Min;
                expectEqual("Label3 after a click", m_host.labels[2],
                            integerText(m_state.PassedClicks));
            }
            m_counterWraps += before == Min;
            expectEqual("Label2 after a click tick", m_host.labels[1],
                        integerText(m_state.ClickIn));
        } else {
            // A tick already queued when its timer went off: nothing runs.
        }
        compare("tick");
    }

    void start()
    {
        ++m_starts;
        // Mostly valid texts, so that the cycle spends its time running.
        const auto &first =
            countdownTexts[below(below(4) == 0 ? std::size(countdownTexts) : validCountdownTexts)];
        const auto &second = clickEveryTexts[below(below(4) == 0 ? std::size(clickEveryTexts)
                                                                 : validClickEveryTexts)];
        m_host.field1 = first.text;
        m_host.field2 = second.text;
        m_host.ticksBehindError = static_cast<int>(below(4));

        const bool valid = m_model.startUntilError(first.value, second.value);
        const bool refuse = valid && maybeRefuse();
        try {
            ::start(m_state, m_host);
        } catch (const TimerRefused &) {
        }
        noteRefusal(refuse);
        if (valid) {
            m_host.ticksBehindError = 0;
            m_model.finishStart(refuse);
        }
        compare(valid ? "valid Start" : "failed Start");
    }

    void beepTest()
    {
        ++m_beepTests;
        ++m_model.beeps;
        ::beepTest(m_host);
        compare("Beep test");
    }

    std::int32_t nearWrap()
    {
        const std::int32_t offset = static_cast<std::int32_t>(below(4));
        switch (below(4)) {
        case 0:
            return wrapAdd(Min, offset);
        case 1:
            return Max - offset;
        case 2:
            return 1 + offset;
        default:
            return -offset;
        }
    }

    // Puts a counter where billions of ticks would have taken it, in the model and the cycle.
    void jumpNearWrap()
    {
        ++m_jumps;
        std::int32_t *counters[][2] = {
            {&m_state.CountdownLeft, &m_model.state.CountdownLeft},
            {&m_state.ClickIn, &m_model.state.ClickIn},
            {&m_state.PassedClicks, &m_model.state.PassedClicks},
            {&m_state.ClickEvery, &m_model.state.ClickEvery},
        };
        const auto which = below(4);
        const std::int32_t value =
            which == 2 ? Max - static_cast<std::int32_t>(below(4)) : nearWrap();
        *counters[which][0] = value;
        *counters[which][1] = value;
    }

    void expectEqual(const char *what, const std::string &shown, const std::string &expected)
    {
        if (shown != expected) {
            fail((std::string(what) + ": shows \"" + shown + "\", expected \"" + expected + "\"")
                     .c_str());
        }
    }

    void compare(const char *event)
    {
        const CycleState &s = m_state;
        const CycleState &e = m_model.state;
        if (s.CountdownLeft != e.CountdownLeft || s.ClickIn != e.ClickIn ||
            s.PassedClicks != e.PassedClicks || s.Countdown != e.Countdown ||
            s.ClickEvery != e.ClickEvery) {
            fail((std::string("state after ") + event + ": " + decimal(s.CountdownLeft) + " " +
                  decimal(s.ClickIn) + " " + decimal(s.PassedClicks) + " " + decimal(s.Countdown) +
                  " " + decimal(s.ClickEvery) + ", expected " + decimal(e.CountdownLeft) + " " +
                  decimal(e.ClickIn) + " " + decimal(e.PassedClicks) + " " + decimal(e.Countdown) +
                  " " + decimal(e.ClickEvery))
                     .c_str());
        }
        for (int i = 0; i < 3; ++i) {
            if (m_host.labels[i] != m_model.labels[i]) {
                fail((std::string("Label") + char('1' + i) + " after " + event + ": \"" +
                      m_host.labels[i] + "\", expected \"" + m_model.labels[i] + "\"")
                         .c_str());
            }
        }
        if (m_host.timer1 != m_model.timer1 || m_host.timer2 != m_model.timer2) {
            fail((std::string("timers after ") + event).c_str());
        }
        if (m_host.beeps != m_model.beeps || m_host.errors != m_model.errors) {
            fail((std::string("beeps or error boxes after ") + event).c_str());
        }
        if (m_host.bothTimersOn != 0 || m_host.wrongMessages != 0) {
            fail((std::string("both timers on, or a wrong message, after ") + event).c_str());
            m_host.bothTimersOn = 0;
            m_host.wrongMessages = 0;
        }
    }

    void fail(const char *what)
    {
        if (++m_failures <= 10) {
            std::printf("FAIL at tick %" PRIu64 ": %s (fields \"%s\" \"%s\")\n", m_ticks, what,
                        m_host.field1.c_str(), m_host.field2.c_str());
        }
        // Carry on from the cycle's own state, so that one fault is reported once.
        m_model.state = m_state;
        for (int i = 0; i < 3; ++i) {
            m_model.labels[i] = m_host.labels[i];
        }
        m_model.timer1 = m_host.timer1;
        m_model.timer2 = m_host.timer2;
        m_model.beeps = m_host.beeps;
        m_model.errors = m_host.errors;
    }

    std::mt19937_64 m_random;
    CountingHost m_host;
    CycleState m_state;
    Model m_model;
    std::uint64_t m_tickLimit = 0;
    std::uint64_t m_ticks = 0;
    std::uint64_t m_countdownTicks = 0;
    std::uint64_t m_clickTicks = 0;
    std::uint64_t m_nestedTicks = 0;
    std::uint64_t m_starts = 0;
    std::uint64_t m_beepTests = 0;
    std::uint64_t m_jumps = 0;
    std::uint64_t m_refusals = 0;
    std::uint64_t m_clicks = 0;
    std::uint64_t m_countdownEnds = 0;
    std::uint64_t m_clickCountWraps = 0;
    std::uint64_t m_counterWraps = 0;
    std::uint64_t m_failures = 0;
};

void CountingHost::showError(const std::string &message)
{
    ++errors;
    if (message != "Incorrect numbers!") {
        ++wrongMessages;
    }
    m_driver.ticksBehindError();
}

} // namespace

int main(int argc, char **argv)
{
    const std::uint64_t ticks = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10'000'000;
    const std::uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
    std::printf("long run: %" PRIu64 " ticks, seed %" PRIu64 "\n", ticks, seed);
    Driver driver(seed);
    driver.run(ticks);
    return driver.failures() == 0 ? 0 : 1;
}
