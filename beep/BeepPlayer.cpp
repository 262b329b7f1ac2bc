#include "BeepPlayer.h"

#include <condition_variable>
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
};

namespace {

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

void BeepPlayer::runSoundThread(std::shared_ptr<Shared> shared, SoundFactory makeSound)
{
#if defined(__linux__)
    pthread_setname_np(pthread_self(), "tiklor-beep");
#endif
    std::unique_ptr<BeepSound> sound;
    {
        std::unique_lock lock(shared->mutex);
        for (;;) {
            // Left behind just as its sound returned: it has nothing more to do either.
            shared->wake.wait(
                lock, [&] { return shared->pending || shared->quitting || shared->leftBehind; });
            if (shared->quitting || shared->leftBehind) {
                break;
            }
            const Clock::time_point asked = *shared->pending;
            shared->pending.reset();
            shared->busySince = Clock::now();
            lock.unlock();
            bool hung = false;
            // A beep that waited too long behind a slow play is late, and dropped: late is worse
            // than missing for a beep that marks a moment.
            if (Clock::now() - asked <= shared->timing.lateAfter) {
                const Clock::time_point started = Clock::now();
                playOnce(sound, makeSound, asked, shared->timing.lateAfter);
                hung = Clock::now() - started > shared->timing.hangAfter;
            }
            lock.lock();
            shared->busySince.reset();
            // A server that hung and answers again plays the beep it was holding; one asked for
            // meanwhile would sound right after it, out of step.
            if (hung) {
                shared->pending.reset();
            }
        }
    }
    try {
        sound.reset();
        makeSound = nullptr;
    } catch (...) {
    }
    const std::lock_guard lock(shared->mutex);
    shared->finished = true;
    shared->finishedChanged.notify_all();
}

BeepPlayer::BeepPlayer(SoundFactory makeSound, BeepTiming timing)
    : m_timing(timing), m_shared(std::make_shared<Shared>(timing)),
      m_makeSound(std::move(makeSound))
{
}

BeepPlayer::~BeepPlayer()
{
    if (!m_thread.joinable()) {
        return;
    }
    std::unique_lock lock(m_shared->mutex);
    m_shared->quitting = true;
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
        m_thread = std::thread(runSoundThread, m_shared, m_makeSound);
        return true;
    } catch (...) {
        return false;
    }
}

void BeepPlayer::request()
{
    const Clock::time_point now = Clock::now();
    // Only the caller's thread starts sound threads, so this needs no lock of its own.
    if (!m_thread.joinable() && !startThread()) {
        return;
    }
    bool hungLong = false;
    {
        const std::lock_guard lock(m_shared->mutex);
        hungLong = m_shared->busySince && now - *m_shared->busySince > m_timing.leaveBehindAfter;
    }
    if (hungLong) {
        bool leftOneBehind = false;
        if (m_leftBehind) {
            const std::lock_guard lock(m_leftBehind->mutex);
            leftOneBehind = !m_leftBehind->finished;
        }
        // Never a pile of hung threads: while the one left behind still hangs, the current one
        // stays, and beeps are dropped as for any hang.
        if (!leftOneBehind) {
            {
                const std::lock_guard lock(m_shared->mutex);
                m_shared->leftBehind = true;
                m_shared->pending.reset();
            }
            m_shared->wake.notify_one();
            m_thread.detach();
            m_leftBehind = std::move(m_shared);
            m_shared = std::make_shared<Shared>(m_timing);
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
        if (waiting) {
            return;
        }
    }
    m_shared->wake.notify_one();
}
