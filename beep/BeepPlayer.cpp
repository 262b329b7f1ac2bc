#include "BeepPlayer.h"

#include <condition_variable>
#include <mutex>

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#endif

// Everything the sound thread touches besides its own sound lives here, shared with the thread,
// so that a thread left behind at exit never reaches into a destroyed player.
struct BeepPlayer::Shared
{
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable finishedChanged;
    bool pending = false;
    bool quitting = false;
    bool finished = false;
};

namespace {

void runSoundThread(std::shared_ptr<BeepPlayer::Shared> shared, BeepPlayer::SoundFactory makeSound)
{
#if defined(__linux__)
    // A thread that slept for long is favoured when woken, so on a busy machine it took the CPU
    // from the caller in the middle of request(): a beep then cost the event loop 0.1 to 0.5 ms
    // instead of 10 us. The batch policy drops only that favour; the priority stays the same.
    const sched_param normal{};
    pthread_setschedparam(pthread_self(), SCHED_BATCH, &normal);
    pthread_setname_np(pthread_self(), "tiklor-beep");
#endif
    std::unique_ptr<BeepSound> sound;
    bool made = false;
    {
        std::unique_lock lock(shared->mutex);
        for (;;) {
            shared->wake.wait(lock, [&] { return shared->pending || shared->quitting; });
            if (shared->quitting) {
                break;
            }
            shared->pending = false;
            lock.unlock();
            // Nothing a sound backend throws is worth more than a lost beep.
            try {
                if (!made) {
                    made = true;
                    sound = makeSound();
                }
                if (sound) {
                    sound->play();
                }
            } catch (...) {
            }
            lock.lock();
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

} // namespace

BeepPlayer::BeepPlayer(SoundFactory makeSound, std::chrono::milliseconds exitWait)
    : m_shared(std::make_shared<Shared>()), m_makeSound(std::move(makeSound)), m_exitWait(exitWait)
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
    const bool finished =
        m_shared->finishedChanged.wait_for(lock, m_exitWait, [&] { return m_shared->finished; });
    lock.unlock();
    if (finished) {
        m_thread.join();
    } else {
        m_thread.detach();
    }
}

void BeepPlayer::request()
{
    // Only the caller's thread starts the sound thread, so this needs no lock of its own.
    if (!m_thread.joinable()) {
        try {
            m_thread = std::thread(runSoundThread, m_shared, m_makeSound);
            m_makeSound = nullptr;
        } catch (...) {
            return;
        }
    }
    {
        const std::lock_guard lock(m_shared->mutex);
        if (m_shared->pending) {
            return;
        }
        m_shared->pending = true;
    }
    m_shared->wake.notify_one();
}
