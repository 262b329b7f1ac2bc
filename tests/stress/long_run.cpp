// Ten million ticks through the click cycle, across the places where its 32-bit counters wrap.
//
// The recording host of the cycle's unit test (with its call log off) stands in for the window,
// and the driver delivers seconds the way the window's message loop does: a tick of whichever
// timer is enabled and not refused, now and then a Start with field texts at and beyond the
// limits (some of them invalid, with seconds passing behind the error box), a Beep test, a
// refused timer, and jumps of the counters to just before a wrap point (standing in for the
// billions of ticks it would take to get there). A refused timer counts as enabled, as the
// window's does, and never ticks: a refused click timer stays silent until the next Start; a
// refused countdown timer silences the window for good (Start finds it enabled and leaves it),
// so after a few silent seconds and Starts the driver starts the program afresh. After every
// event the cycle is compared with a model written from the rules (32-bit arithmetic done on
// unsigned values, labels written with std::to_chars), and with the invariants: labels show the
// state, never both timers on, a click exactly when the counter reaches 0 or less, and then the
// click count grows by exactly one.
//
// Memory is read from /proc/self/status at the start, the middle and the end; it must stay flat.
// Usage: long_run [ticks (default 10000000)] [seed]. Exits 1 on any mismatch.

#include "Cycle.h"
#include "RecordingHost.h"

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

// What the state, the labels and the timers must be, following the rules step by step.
struct Model
{
    CycleState state;
    std::string labels[3] = {"--", "--", "--"};
    bool timer1 = false;
    bool timer2 = false;
    bool timer1Silent = false;
    bool timer2Silent = false;
    std::int64_t beeps = 0;
    std::int64_t errors = 0;

    // Enabling an enabled timer does nothing. Enabling a disabled one may be refused: it then
    // counts as enabled but never ticks, and the operation ends at that step (false).
    static bool enable(bool &timer, bool &silent, bool refuse)
    {
        if (timer) {
            return true;
        }
        timer = true;
        silent = refuse;
        return !refuse;
    }

    static void disable(bool &timer, bool &silent)
    {
        timer = false;
        silent = false;
    }

    bool countdownRuns() const { return timer1 && !timer1Silent; }
    bool clickRuns() const { return timer2 && !timer2Silent; }

    // Returns whether the click timer was refused.
    bool countdownTick(bool refuse)
    {
        state.CountdownLeft = wrapAdd(state.CountdownLeft, -1);
        labels[0] = decimal(state.CountdownLeft);
        if (state.CountdownLeft != 0) {
            return false;
        }
        ++beeps;
        labels[1] = decimal(state.ClickIn);
        disable(timer1, timer1Silent);
        return !enable(timer2, timer2Silent, refuse);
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
        disable(timer2, timer2Silent);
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

    // The rest of a valid Start; returns whether the countdown timer was refused.
    bool finishStart(bool refuse)
    {
        state.CountdownLeft = state.Countdown;
        state.ClickIn = state.ClickEvery;
        state.PassedClicks = 0;
        if (!enable(timer1, timer1Silent, refuse)) {
            return true;
        }
        labels[0] = decimal(state.CountdownLeft);
        return false;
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
    explicit Driver(std::uint64_t seed) : m_random(seed) { freshHost(); }

    void run(std::uint64_t tickCount)
    {
        m_tickLimit = tickCount;
        const long startKiB = residentKiB();
        long middleKiB = -1;
        while (m_ticks < m_tickLimit) {
            const std::uint32_t dice = below(100000);
            if (!m_host.timer1 && !m_host.timer2) {
                start();
            } else if (!ticking()) {
                // A refused timer: seconds pass in silence until the user acts.
                if (dice < 25000) {
                    start();
                } else if (m_host.timer1Silent && dice < 50000) {
                    startAfresh();
                } else {
                    second();
                }
            } else if (dice < 50) {
                start();
            } else if (dice < 60) {
                beepTest();
            } else if (dice < 300) {
                jumpNearWrap();
            } else {
                second();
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
                    ", jumps %" PRIu64 ", refused timers %" PRIu64 " (countdown %" PRIu64
                    ", click %" PRIu64 ")\n",
                    m_starts, m_failedStarts, m_beepTests, m_jumps, m_refusals,
                    m_countdownRefusals, m_refusals - m_countdownRefusals);
        std::printf("silent seconds %" PRIu64
                    " (a refused timer enabled), starts while silent %" PRIu64
                    ", program started afresh %" PRIu64 "\n",
                    m_silentSeconds, m_silentStarts, m_freshStarts);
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

    std::uint64_t failures() const { return m_failures; }

private:
    std::uint32_t below(std::uint32_t bound)
    {
        return static_cast<std::uint32_t>(m_random() % bound);
    }

    // A fresh window: the call log off (a run this long would not keep it), and the seconds that
    // pass behind an open error box delivered from inside it.
    void freshHost()
    {
        m_host = RecordingHost{};
        m_host.recordCalls = false;
        m_host.whileErrorShown = [this] {
            const int count = m_secondsBehindError;
            m_secondsBehindError = 0;
            for (int i = 0; i < count; ++i) {
                ++m_nestedTicks;
                second();
            }
        };
    }

    bool ticking() const
    {
        return (m_host.timer1 && !m_host.timer1Silent) || (m_host.timer2 && !m_host.timer2Silent);
    }

    // A refusal is rare: it applies to whatever timer the next event enables.
    bool maybeRefuse()
    {
        const bool refuse = below(50) == 0;
        m_host.refuseTimer1 = refuse;
        m_host.refuseTimer2 = refuse;
        return refuse;
    }

    void endRefusal(bool modelRefused, bool refused, bool countdownTimer, const char *event)
    {
        m_host.refuseTimer1 = false;
        m_host.refuseTimer2 = false;
        if (refused != modelRefused) {
            fail((std::string("timer refusal at ") + event).c_str());
        }
        if (refused) {
            ++m_refusals;
            m_countdownRefusals += countdownTimer;
        }
    }

    // One second: the tick of the timer that runs, if any.
    void second()
    {
        const bool refuse = maybeRefuse();
        const std::int32_t before = m_state.ClickIn;
        const std::int32_t clicksBefore = m_state.PassedClicks;
        const std::int64_t beepsBefore = m_host.beeps;
        bool modelRefused = false;
        if (m_model.countdownRuns()) {
            modelRefused = m_model.countdownTick(refuse);
        } else if (m_model.clickRuns()) {
            m_model.clickTick();
        }
        Delivered delivered = Delivered::Countdown;
        bool refused = false;
        try {
            delivered = deliverSecond(m_state, m_host);
        } catch (const TimerRefused &) {
            refused = true;
        }
        endRefusal(modelRefused, refused, false, "the end of a countdown");

        if (delivered == Delivered::Countdown) {
            ++m_ticks;
            ++m_countdownTicks;
            if (m_state.CountdownLeft == 0) {
                ++m_countdownEnds;
            }
            if (m_state.CountdownLeft == Max) {
                ++m_counterWraps;
            }
            // The label shows the counter, at every tick.
            expectEqual("Label1 after a countdown tick", m_host.label1,
                        decimal(m_state.CountdownLeft));
        } else if (delivered == Delivered::Click) {
            ++m_ticks;
            ++m_clickTicks;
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
                expectEqual("Label3 after a click", m_host.label3, decimal(m_state.PassedClicks));
            }
            m_counterWraps += before == Min;
            expectEqual("Label2 after a click tick", m_host.label2, decimal(m_state.ClickIn));
        } else {
            // No timer runs, or the enabled one was refused: nothing changes.
            ++m_silentSeconds;
        }
        compare("a second");
    }

    void start()
    {
        ++m_starts;
        m_silentStarts += (m_host.timer1 || m_host.timer2) && !ticking();
        // Mostly valid texts, so that the cycle spends its time running.
        const auto &first =
            countdownTexts[below(below(4) == 0 ? std::size(countdownTexts) : validCountdownTexts)];
        const auto &second = clickEveryTexts[below(below(4) == 0 ? std::size(clickEveryTexts)
                                                                 : validClickEveryTexts)];
        m_host.field1 = first.text;
        m_host.field2 = second.text;
        m_secondsBehindError = static_cast<int>(below(4));

        const bool valid = m_model.startUntilError(first.value, second.value);
        const bool refuse = valid && maybeRefuse();
        bool refused = false;
        try {
            ::start(m_state, m_host);
        } catch (const TimerRefused &) {
            refused = true;
        }
        m_secondsBehindError = 0;
        const bool modelRefused = valid && m_model.finishStart(refuse);
        endRefusal(modelRefused, refused, true, "Start");
        m_failedStarts += !valid;
        compare(valid ? "valid Start" : "failed Start");
    }

    // The user gives up on a window whose countdown timer was refused and starts it again.
    void startAfresh()
    {
        ++m_freshStarts;
        freshHost();
        m_state = CycleState{};
        m_model = Model{};
        compare("a fresh start of the program");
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
        const std::string *shown[3] = {&m_host.label1, &m_host.label2, &m_host.label3};
        for (int i = 0; i < 3; ++i) {
            if (*shown[i] != m_model.labels[i]) {
                fail((std::string("Label") + char('1' + i) + " after " + event + ": \"" +
                      *shown[i] + "\", expected \"" + m_model.labels[i] + "\"")
                         .c_str());
            }
        }
        if (m_host.timer1 != m_model.timer1 || m_host.timer2 != m_model.timer2 ||
            m_host.timer1Silent != m_model.timer1Silent ||
            m_host.timer2Silent != m_model.timer2Silent) {
            fail((std::string("timers after ") + event).c_str());
        }
        if (m_host.beeps != m_model.beeps || m_host.errors != m_model.errors) {
            fail((std::string("beeps or error boxes after ") + event).c_str());
        }
        if (m_host.errors != 0 && m_host.lastError != "Incorrect numbers!") {
            fail((std::string("error box with \"") + m_host.lastError + "\" after " + event)
                     .c_str());
            m_host.lastError = "Incorrect numbers!";
        }
        if (m_host.bothTimersOn != 0) {
            fail((std::string("both timers on after ") + event).c_str());
            m_host.bothTimersOn = 0;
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
        m_model.labels[0] = m_host.label1;
        m_model.labels[1] = m_host.label2;
        m_model.labels[2] = m_host.label3;
        m_model.timer1 = m_host.timer1;
        m_model.timer2 = m_host.timer2;
        m_model.timer1Silent = m_host.timer1Silent;
        m_model.timer2Silent = m_host.timer2Silent;
        m_model.beeps = m_host.beeps;
        m_model.errors = m_host.errors;
    }

    std::mt19937_64 m_random;
    RecordingHost m_host;
    CycleState m_state;
    Model m_model;
    int m_secondsBehindError = 0;
    std::uint64_t m_tickLimit = 0;
    std::uint64_t m_ticks = 0;
    std::uint64_t m_countdownTicks = 0;
    std::uint64_t m_clickTicks = 0;
    std::uint64_t m_nestedTicks = 0;
    std::uint64_t m_silentSeconds = 0;
    std::uint64_t m_starts = 0;
    std::uint64_t m_failedStarts = 0;
    std::uint64_t m_silentStarts = 0;
    std::uint64_t m_freshStarts = 0;
    std::uint64_t m_beepTests = 0;
    std::uint64_t m_jumps = 0;
    std::uint64_t m_refusals = 0;
    std::uint64_t m_countdownRefusals = 0;
    std::uint64_t m_clicks = 0;
    std::uint64_t m_countdownEnds = 0;
    std::uint64_t m_clickCountWraps = 0;
    std::uint64_t m_counterWraps = 0;
    std::uint64_t m_failures = 0;
};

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
