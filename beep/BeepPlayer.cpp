#include "BeepPlayer.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

#if defined(__linux__)
#include <pthread.h>
#endif

// Everything the sound thread touches besides its own sound lives here, shared with the thread,
// so that a thread left behind at exit never reaches into a destroyed player.
struct BeepPlayer::Shared
{
    explicit Shared(const BeepTiming &timing) : timing(timing) {}

    const BeepTiming timing;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable finishedChanged;
    // When the beep that waits for the sound thread was asked for.
    std::optional<Clock::time_point> pending;
    // Since when the thread has been inside its sound (making, connecting, playing).
    std::optional<Clock::time_point> busySince;
    // Set by the player when it leaves the thread behind: the thread ends once its sound
    // returns, releasing the sound on its own thread.
    bool leftBehind = false;
    bool quitting = false;
    bool finished = false;

    // The next beep's due time as the player was last told, and when the last beep was asked
    // for: between them they say when the output must be awake.
    std::optional<Clock::time_point> due;
    std::optional<Clock::time_point> lastAsked;
    // The thread's wake stream while it has one, so that a request can end its run() at once.
    // Set and cleared by the sound thread, used by the player, both under the mutex.
    WakeStream *wakeStream = nullptr;
    // Counts the changes of `due`, so that a thread waiting for the old one wakes.
    std::uint64_t dueChanges = 0;

    // Whether the output must be awake at `now`, and until when; or else, when it must be
    // woken next (if a beep is due). A stream is opened only for a due beep; one already
    // open also stays for the tail of the beep last asked for, so that a beep that comes a
    // little after its due time still plays into an awake output.
    struct WakePlan
    {
        bool awake = false;
        std::optional<Clock::time_point> until;
        std::optional<Clock::time_point> from;
    };
    WakePlan wakePlan(Clock::time_point now, bool open) const
    {
        WakePlan plan;
        const auto keep = [&](Clock::time_point until) {
            if (now < until) {
                plan.awake = true;
                plan.until = plan.until ? std::max(*plan.until, until) : until;
            }
        };
        if (due) {
            if (now >= *due - timing.wakeLead) {
                keep(*due + timing.wakeTail);
            } else {
                plan.from = *due - timing.wakeLead;
            }
        }
        if ((open || plan.awake) && lastAsked) {
            keep(*lastAsked + timing.wakeTail);
        }
        if (plan.awake) {
            plan.from.reset();
        }
        return plan;
    }

    // Ends the wake stream's run() so that the thread looks at what changed.
    void interruptWake()
    {
        if (wakeStream) {
            wakeStream->interrupt();
        }
    }
};

namespace {

// Due times this close are one beep's (see expectBeep).
constexpr std::chrono::milliseconds SameBeepWithin{250};

// Plays one beep asked for at `asked`, making and connecting a sound first if there is none;
// drops the sound when connecting fails or playing says the connection is gone, so that the
// next beep starts afresh. A beep that the connection made late is not played.
void playOnce(std::unique_ptr<BeepSound> &sound, const BeepPlayer::SoundFactory &makeSound,
              BeepPlayer::Clock::time_point asked, std::chrono::milliseconds lateAfter)
{
    using Outcome = BeepSound::Outcome;
    // Nothing a sound backend throws is worth more than a lost beep.
    try {
        if (!sound) {
            sound = makeSound();
        }
        if (!sound) {
            return;
        }
        if (sound->connect() == BeepSound::Connection::Failed) {
            sound.reset();
            return;
        }
        if (BeepPlayer::Clock::now() - asked > lateAfter) {
            return;
        }
        if (sound->play() == Outcome::Lost) {
            sound.reset();
        }
    } catch (...) {
        try {
            sound.reset();
        } catch (...) {
        }
    }
}

} // namespace

void BeepPlayer::runSoundThread(std::shared_ptr<Shared> shared, SoundFactory makeSound,
                                WakeFactory makeWake)
{
#if defined(__linux__)
    pthread_setname_np(pthread_self(), "tiklor-beep");
#endif
    std::unique_ptr<BeepSound> sound;
    std::unique_ptr<WakeStream> wakeStream;
    // A wake factory that made nothing is asked again only for the next due beep.
    std::optional<Clock::time_point> wakeFailedFor;
    {
        std::unique_lock lock(shared->mutex);
        for (;;) {
            // Left behind just as its sound returned: it has nothing more to do either.
            if (shared->quitting || shared->leftBehind) {
                break;
            }
            if (shared->pending) {
                const Clock::time_point asked = *shared->pending;
                shared->pending.reset();
                shared->busySince = Clock::now();
                lock.unlock();
                bool hung = false;
                // A beep that waited too long behind a slow play is late, and dropped: late is
                // worse than missing for a beep that marks a moment.
                if (Clock::now() - asked <= shared->timing.lateAfter) {
                    const Clock::time_point started = Clock::now();
                    playOnce(sound, makeSound, asked, shared->timing.lateAfter);
                    hung = Clock::now() - started > shared->timing.hangAfter;
                }
                lock.lock();
                shared->busySince.reset();
                // A server that hung and answers again still plays the beep whose call hung;
                // one asked for meanwhile would sound right after it, out of step.
                if (hung) {
                    shared->pending.reset();
                }
                continue;
            }
            const Clock::time_point now = Clock::now();
            const Shared::WakePlan plan = shared->wakePlan(now, wakeStream != nullptr);
            if (plan.awake && !wakeStream && makeWake && wakeFailedFor != shared->due) {
                lock.unlock();
                try {
                    wakeStream = makeWake();
                } catch (...) {
                    wakeStream.reset();
                }
                lock.lock();
                if (!wakeStream) {
                    wakeFailedFor = shared->due;
                }
                shared->wakeStream = wakeStream.get();
                continue;
            }
            if (!plan.awake && wakeStream) {
                shared->wakeStream = nullptr;
                lock.unlock();
                try {
                    wakeStream.reset();
                } catch (...) {
                }
                lock.lock();
                continue;
            }
            if (wakeStream) {
                // Runs in slices, so that a due time that moved is seen within a second.
                const auto slice =
                    std::min<Clock::duration>(*plan.until - now, std::chrono::seconds(1));
                lock.unlock();
                try {
                    wakeStream->run(std::chrono::ceil<std::chrono::milliseconds>(slice));
                } catch (...) {
                }
                lock.lock();
                continue;
            }
            // Nothing to do until a request, a new due time, or the moment the output must be
            // woken (or, where no stream could be had, the moment that wish ends).
            const std::uint64_t seen = shared->dueChanges;
            const auto changed = [&] {
                return shared->pending || shared->quitting || shared->leftBehind ||
                       shared->dueChanges != seen;
            };
            const std::optional<Clock::time_point> next = plan.awake ? plan.until : plan.from;
            if (makeWake && next) {
                shared->wake.wait_until(lock, *next, changed);
            } else {
                shared->wake.wait(lock, changed);
            }
        }
        shared->wakeStream = nullptr;
    }
    try {
        wakeStream.reset();
        makeWake = nullptr;
        sound.reset();
        makeSound = nullptr;
    } catch (...) {
    }
    const std::lock_guard lock(shared->mutex);
    shared->finished = true;
    shared->finishedChanged.notify_all();
}

BeepPlayer::BeepPlayer(SoundFactory makeSound, BeepTiming timing, WakeFactory makeWake)
    : m_timing(timing), m_shared(std::make_shared<Shared>(timing)),
      m_makeSound(std::move(makeSound)), m_makeWake(std::move(makeWake))
{
}

BeepPlayer::~BeepPlayer()
{
    if (!m_thread.joinable()) {
        return;
    }
    std::unique_lock lock(m_shared->mutex);
    m_shared->quitting = true;
    m_shared->interruptWake();
    m_shared->wake.notify_one();
    const bool finished = m_shared->finishedChanged.wait_for(lock, m_timing.exitWait,
                                                             [&] { return m_shared->finished; });
    lock.unlock();
    if (finished) {
        m_thread.join();
    } else {
        m_thread.detach();
    }
}

bool BeepPlayer::startThread()
{
    try {
        // The player keeps its factory: a thread left behind is replaced by a fresh one.
        m_thread = std::thread(runSoundThread, m_shared, m_makeSound, m_makeWake);
        return true;
    } catch (...) {
        return false;
    }
}

bool BeepPlayer::ensureThread()
{
    // Only the caller's thread starts sound threads, so this needs no lock of its own.
    return m_thread.joinable() || startThread();
}

void BeepPlayer::request()
{
    const Clock::time_point now = Clock::now();
    if (!ensureThread()) {
        return;
    }
    // The current thread's call has hung long enough for the thread to be left behind.
    bool hungPastLeaveBehind = false;
    {
        const std::lock_guard lock(m_shared->mutex);
        hungPastLeaveBehind =
            m_shared->busySince && now - *m_shared->busySince > m_timing.leaveBehindAfter;
    }
    if (hungPastLeaveBehind) {
        bool leftBehindStillHangs = false;
        if (m_leftBehind) {
            const std::lock_guard lock(m_leftBehind->mutex);
            leftBehindStillHangs = !m_leftBehind->finished;
        }
        // Never a pile of hung threads: while the one left behind still hangs, the current one
        // stays, and beeps are dropped as for any hang.
        if (!leftBehindStillHangs) {
            std::optional<Clock::time_point> due;
            std::optional<Clock::time_point> lastAsked;
            {
                const std::lock_guard lock(m_shared->mutex);
                m_shared->leftBehind = true;
                m_shared->pending.reset();
                due = m_shared->due;
                lastAsked = m_shared->lastAsked;
            }
            m_shared->wake.notify_one();
            m_thread.detach();
            m_leftBehind = std::move(m_shared);
            m_shared = std::make_shared<Shared>(m_timing);
            // The fresh thread wakes the output for the beep the old one was told of.
            m_shared->due = due;
            m_shared->lastAsked = lastAsked;
            if (!startThread()) {
                return;
            }
        }
    }
    {
        const std::lock_guard lock(m_shared->mutex);
        const bool waiting = m_shared->pending.has_value();
        // The latest beep asked for is the one that may still start in time.
        m_shared->pending = now;
        m_shared->lastAsked = now;
        if (waiting) {
            return;
        }
        m_shared->interruptWake();
    }
    m_shared->wake.notify_one();
}

void BeepPlayer::expectBeep(std::optional<Clock::time_point> due)
{
    if (!m_makeWake) {
        return;
    }
    {
        const std::lock_guard lock(m_shared->mutex);
        // The window tells the due time again at every tick, a few milliseconds off the last:
        // that is the same beep, and the thread need not wake for it.
        const bool same = due && m_shared->due
            ? std::chrono::abs(*due - *m_shared->due) < SameBeepWithin
            : due == m_shared->due;
        if (same) {
            return;
        }
        // Nothing is due and no thread is there to tell: nothing to start one for.
        if (!due && !m_thread.joinable()) {
            return;
        }
    }
    if (!ensureThread()) {
        return;
    }
    {
        const std::lock_guard lock(m_shared->mutex);
        m_shared->due = due;
        ++m_shared->dueChanges;
        m_shared->interruptWake();
    }
    m_shared->wake.notify_one();
}
