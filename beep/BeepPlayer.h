#pragma once

// The sound thread behind PlayBeep. A sound server that hangs keeps its client waiting in
// connect or play calls for a minute or more, so only this one thread ever talks to it and
// whoever asks for a beep never waits for it.

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

// The player's sound: one connection to the sound server. Made on the sound thread when a beep
// is due and there is none, used and destroyed only there; connect() and play() may block as
// long as the sound server likes.
class BeepSound
{
public:
    enum class Outcome
    {
        Played,
        // The sound itself cannot be had (no such sound in the theme, event sounds turned
        // off): the connection is fine, so it is kept.
        SoundFailed,
        // The connection is gone or the play failed for any other reason: the player drops this
        // sound and makes a new one for a later beep.
        Lost,
    };

    virtual ~BeepSound() = default;
    // Connects to the sound server if not yet connected; Played when connected. Apart from
    // play(), so that a beep whose connection took too long can still be dropped.
    virtual Outcome connect() = 0;
    virtual Outcome play() = 0;
};

struct BeepTiming
{
    // A beep that cannot start this long after it was asked for is dropped, not played
    // late: the user hears the beeps on time or not at all.
    std::chrono::milliseconds lateAfter{500};
    // At destruction the player waits this long for the sound thread to finish, then leaves
    // it behind (still safe: the thread owns everything it touches), so a stuck server
    // cannot hang the exit.
    std::chrono::milliseconds exitWait{500};
    // A sound thread whose connect or play has not returned after this long is left behind
    // and the next beep gets a fresh thread with a fresh connection: a client library may wait
    // half a minute for a server that took a request and never answers it (PipeWire's pulse
    // server before its session manager runs). At most one thread is left behind at a time.
    std::chrono::milliseconds leaveBehindAfter{1000};
};

class BeepPlayer
{
public:
    using Clock = std::chrono::steady_clock;
    // Makes a new sound; nullptr when none can be had now (the sound library is missing). Called
    // at most once per beep, never in a loop: after a failure the next beep tries again.
    using SoundFactory = std::function<std::unique_ptr<BeepSound>()>;

    // No thread is started and no sound made until the first request().
    explicit BeepPlayer(SoundFactory makeSound, BeepTiming timing = {});
    ~BeepPlayer();

    BeepPlayer(const BeepPlayer &) = delete;
    BeepPlayer &operator=(const BeepPlayer &) = delete;

    // Asks for one beep now and returns without waiting for it. While the sound thread is busy
    // one beep may wait (the latest asked for); it is dropped if it cannot start in time, and so
    // is one that was asked for while a play hung. A beep asked for once the thread has been
    // stuck for leaveBehindAfter goes to a fresh thread, unless one is left behind already.
    void request();

    struct Shared;

private:
    bool startThread();

    BeepTiming m_timing;
    std::shared_ptr<Shared> m_shared;
    // The thread left behind, stuck in its sound; it ends by itself once the sound returns.
    std::shared_ptr<Shared> m_leftBehind;
    SoundFactory m_makeSound;
    std::thread m_thread;
};
