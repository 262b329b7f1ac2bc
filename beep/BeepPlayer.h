#pragma once

// The sound thread behind PlayBeep. A sound server that hangs keeps its client waiting in
// connect or play calls for a minute or more, so only this one thread ever talks to it and
// whoever asks for a beep never waits for it.

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

// The player's sound. Made on the sound thread when the first beep is due, used and destroyed
// only there; play() may block as long as the sound server likes.
class BeepSound
{
public:
    virtual ~BeepSound() = default;
    virtual void play() = 0;
};

class BeepPlayer
{
public:
    using SoundFactory = std::function<std::unique_ptr<BeepSound>()>;

    // No thread is started and no sound made until the first request(). At destruction the
    // player waits up to exitWait for the sound thread to finish, then leaves it behind (still
    // safe: the thread owns everything it touches), so a stuck server cannot hang the exit.
    explicit BeepPlayer(SoundFactory makeSound,
                        std::chrono::milliseconds exitWait = std::chrono::milliseconds(500));
    ~BeepPlayer();

    BeepPlayer(const BeepPlayer &) = delete;
    BeepPlayer &operator=(const BeepPlayer &) = delete;

    // Asks for one beep and returns without waiting for it. While the sound thread is busy one
    // beep may wait; any further request is dropped.
    void request();

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
    SoundFactory m_makeSound;
    std::chrono::milliseconds m_exitWait;
    std::thread m_thread;
};
