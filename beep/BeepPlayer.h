#pragma once

// The sound thread behind PlayBeep. A sound server that hangs keeps its client waiting in
// connect or play calls for a minute or more, so only this one thread ever talks to it and
// whoever asks for a beep never waits for it.
//
// Three timing words, each for one idea: a beep is *late* when it cannot start soon enough
// after it was asked for; a sound call (making, connecting, playing) *hangs* when it takes too
// long to return; a thread whose call has hung for long is *left behind* for a fresh one.
//
// The same thread wakes the output ahead of a beep that is *due*: desktops suspend an output
// that has been idle for a few seconds, and a Bluetooth or HDMI output takes one to two seconds
// to wake, cutting or losing a short sound played into it. Told when the next beep is due, the
// thread keeps a stream of silence on the default output from wakeLead before it until the
// beep has played, and none while no beep is due.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

// The player's sound: one connection to the sound server. Made on the sound thread when a beep
// is due and there is none, used and destroyed only there; connect() and play() may block as
// long as the sound server likes.
class BeepSound
{
public:
    enum class Connection
    {
        Connected,
        // No connection can be had through this sound: the player drops it and makes a new one
        // for a later beep.
        Failed,
    };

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
    // Connects to the sound server if not yet connected. Apart from play(), so that a beep
    // whose connection took too long can still be dropped as late.
    virtual Connection connect() = 0;
    virtual Outcome play() = 0;
};

// A stream of silence on the default output, which keeps the output awake. Made, run and
// destroyed only on the sound thread, where none of its calls may block: a server that hangs
// or goes away leaves it waiting or reconnecting inside run(), never stuck. Destroying it
// closes the stream.
class WakeStream
{
public:
    virtual ~WakeStream() = default;
    // Keeps the stream playing (connecting first, and again after the server was lost) for at
    // most atMost; returns early once interrupt() was called, and clears that call on return.
    virtual void run(std::chrono::milliseconds atMost) = 0;
    // Ends the current or the next run() at once. Called from the player's thread, any time
    // while the stream exists.
    virtual void interrupt() = 0;
};

struct BeepTiming
{
    // A beep that cannot start this long after it was asked for is late, and dropped rather
    // than played: the user hears the beeps on time or not at all.
    std::chrono::milliseconds lateAfter{500};
    // A sound call that takes longer than this has hung. A server that answers again still plays
    // the beep whose call hung, so beeps asked for during the hang are dropped: they would follow
    // it at once, out of step.
    std::chrono::milliseconds hangAfter{500};
    // A sound thread whose call has hung this long is left behind, and the next beep gets a
    // fresh thread with a fresh connection: a client library may wait half a minute for a
    // server that took a request and never answers it (PipeWire's pulse server before its
    // session manager runs). At most one thread is left behind at a time.
    std::chrono::milliseconds leaveBehindAfter{1000};
    // At destruction the player waits this long for the sound thread to finish, then leaves
    // it behind (still safe: the thread owns everything it touches), so a hung server cannot
    // hang the exit.
    std::chrono::milliseconds exitWait{500};
    // The output is woken this long before a due beep: Bluetooth and HDMI outputs need 1 to
    // 2 s to come out of suspension, and a busy server may take a few tenths of a second more
    // to connect the stream and start the output (0.6 s seen on a loaded machine).
    std::chrono::milliseconds wakeLead{2500};
    // And kept awake this long after the beep was asked for (or was due, if it never is), so
    // that the beep plays out whole before the stream closes: longer than a theme's bell.
    std::chrono::milliseconds wakeTail{2000};
};

class BeepPlayer
{
public:
    using Clock = std::chrono::steady_clock;
    // Makes a new sound; nullptr when none can be had now (the sound library is missing). Called
    // at most once per beep, never in a loop: after a failure the next beep tries again.
    using SoundFactory = std::function<std::unique_ptr<BeepSound>()>;
    // Makes a new wake stream; nullptr when none can be had (the library is missing).
    using WakeFactory = std::function<std::unique_ptr<WakeStream>()>;

    // No thread is started and no sound made until the first request() or expectBeep(). Without
    // a wake factory the output is never woken ahead.
    explicit BeepPlayer(SoundFactory makeSound, BeepTiming timing = {},
                        WakeFactory makeWake = nullptr);
    ~BeepPlayer();

    BeepPlayer(const BeepPlayer &) = delete;
    BeepPlayer &operator=(const BeepPlayer &) = delete;

    // Asks for one beep now and returns without waiting for it. While the sound thread is busy
    // one beep may wait (the latest asked for); it is dropped if it turns late, and so is one
    // asked for during a hang. A beep asked for once the thread's call has hung for
    // leaveBehindAfter goes to a fresh thread, unless one is left behind already.
    void request();

    // Says when the next beep is due; nullopt when none is due. The output is woken wakeLead
    // before it and kept awake until wakeTail after that beep (or the last one) was asked for;
    // each call replaces the last one's due time.
    void expectBeep(std::optional<Clock::time_point> due);

private:
    // What the sound thread shares with its player; defined beside the thread's code.
    struct Shared;

    static void runSoundThread(std::shared_ptr<Shared> shared, SoundFactory makeSound,
                               WakeFactory makeWake);
    bool startThread();
    // Starts the sound thread if there is none; false if it cannot be started.
    bool ensureThread();

    BeepTiming m_timing;
    std::shared_ptr<Shared> m_shared;
    // The thread left behind, hung in its sound; it ends by itself once the sound returns.
    std::shared_ptr<Shared> m_leftBehind;
    SoundFactory m_makeSound;
    WakeFactory m_makeWake;
    std::thread m_thread;
};
