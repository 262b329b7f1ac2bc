#include "BeepPlayer.h"
#include "PlayBeep.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QTest>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Long enough to mean "hung for good" to every check below, short enough that a player which
// wrongly waits for its sound still lets the test end with a failure instead of hanging.
constexpr auto HungForGood = 20s;
// The longest the window may stop, however loaded the machine (a save is held to the same):
// request() and PlayBeep() run on the window's thread at every beep, so they are held to it.
constexpr auto WindowStop = 250ms;
// How long to wait for the sound thread to get somewhere before giving up on it.
constexpr auto Patience = 10s;
#ifdef __SANITIZE_THREAD__
// ThreadSanitizer slows every memory access, and the process's exit with it, several times over
// (2.6 s seen on a loaded machine): there the exit is checked for races and a clean status
// within a looser bound, and the other builds hold it to the 2 s.
constexpr auto ExitLimit = 6s;
#else
constexpr auto ExitLimit = 2s;
#endif
// The players below drop a beep that cannot start within this; shorter than the program's own
// limit so the table runs quickly, long enough for a loaded machine to start a beep in time.
constexpr auto LateAfter = 400ms;

// What one play of the fake sound does.
enum class Play
{
    Plays,
    // The sound cannot be had; the connection is fine.
    SoundFails,
    // The connection is gone.
    Lost,
    Throws,
    // Blocks until the test lets it go, then plays (a hung server).
    Hangs,
    // Blocks until the test lets it go, then reports the connection gone.
    HangsThenLost,
    // Taken by connecting rather than playing: connecting fails.
    ConnectFails,
    // Taken by connecting: connecting blocks until the test lets it go, then succeeds.
    ConnectHangs,
};

// What the player's sound factory does.
enum class Factory
{
    MakesSound,
    // The sound library is missing.
    NoSound,
    Throws,
};

// What the fake sound server saw. Shared by the test and every FakeSound it hands out.
struct FakeServer
{
    std::mutex mutex;
    std::condition_variable changed;
    int factoryCalls = 0;
    int soundsMade = 0;
    int soundsDestroyed = 0;
    int playsStarted = 0;
    int playsFinished = 0;
    // Beeps that got as far as they could: a play that finished, or a factory that made nothing.
    int beepsHandled = 0;
    // Sounds alive when each play started.
    std::vector<int> aliveAtPlay;
    std::deque<Play> script;
    // A play or connect is hanging until the test lets it go.
    bool hanging = false;
    std::thread::id madeOn;
    std::thread::id playedOn;
    std::thread::id destroyedOn;

    // Waits until the condition holds; false if it did not within Patience.
    bool waitUntil(const std::function<bool()> &condition)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, Patience, condition);
    }

    int plays()
    {
        const std::lock_guard lock(mutex);
        return playsStarted;
    }

    bool isHanging()
    {
        const std::lock_guard lock(mutex);
        return hanging;
    }

    void letGo()
    {
        const std::lock_guard lock(mutex);
        hanging = false;
        changed.notify_all();
    }
};

class FakeSound : public BeepSound
{
public:
    explicit FakeSound(std::shared_ptr<FakeServer> server) : m_server(std::move(server))
    {
        const std::lock_guard lock(m_server->mutex);
        ++m_server->soundsMade;
        m_server->madeOn = std::this_thread::get_id();
        m_server->changed.notify_all();
    }

    ~FakeSound() override
    {
        const std::lock_guard lock(m_server->mutex);
        ++m_server->soundsDestroyed;
        m_server->destroyedOn = std::this_thread::get_id();
        m_server->changed.notify_all();
    }

    FakeSound(const FakeSound &) = delete;
    FakeSound &operator=(const FakeSound &) = delete;

    Connection connect() override
    {
        std::unique_lock lock(m_server->mutex);
        if (m_server->script.empty() || (m_server->script.front() != Play::ConnectFails &&
                                         m_server->script.front() != Play::ConnectHangs)) {
            return Connection::Connected;
        }
        const Play what = m_server->script.front();
        m_server->script.pop_front();
        if (what == Play::ConnectFails) {
            ++m_server->beepsHandled;
            m_server->changed.notify_all();
            return Connection::Failed;
        }
        m_server->hanging = true;
        m_server->changed.notify_all();
        m_server->changed.wait_for(lock, HungForGood, [this] { return !m_server->hanging; });
        ++m_server->beepsHandled;
        m_server->changed.notify_all();
        return Connection::Connected;
    }

    Outcome play() override
    {
        std::unique_lock lock(m_server->mutex);
        Play what = Play::Plays;
        if (!m_server->script.empty()) {
            what = m_server->script.front();
            m_server->script.pop_front();
        }
        const bool hangs = what == Play::Hangs || what == Play::HangsThenLost;
        if (hangs) {
            m_server->hanging = true;
        }
        ++m_server->playsStarted;
        m_server->aliveAtPlay.push_back(m_server->soundsMade - m_server->soundsDestroyed);
        m_server->playedOn = std::this_thread::get_id();
        m_server->changed.notify_all();
        // Only this play hangs: a fresh sound made meanwhile plays at once unless it hangs too.
        if (hangs) {
            m_server->changed.wait_for(lock, HungForGood, [this] { return !m_server->hanging; });
        }
        ++m_server->playsFinished;
        ++m_server->beepsHandled;
        m_server->changed.notify_all();
        switch (what) {
        case Play::SoundFails:
            return Outcome::SoundFailed;
        case Play::Lost:
        case Play::HangsThenLost:
            return Outcome::Lost;
        case Play::Throws:
            throw std::runtime_error("sound server gone");
        case Play::Plays:
        case Play::Hangs:
        case Play::ConnectFails:
        case Play::ConnectHangs:
            break;
        }
        return Outcome::Played;
    }

private:
    std::shared_ptr<FakeServer> m_server;
};

BeepPlayer::SoundFactory fakeFactory(const std::shared_ptr<FakeServer> &server,
                                     Factory factory = Factory::MakesSound)
{
    return [server, factory]() -> std::unique_ptr<BeepSound> {
        {
            const std::lock_guard lock(server->mutex);
            ++server->factoryCalls;
            if (factory != Factory::MakesSound) {
                ++server->beepsHandled;
            }
            server->changed.notify_all();
        }
        if (factory == Factory::NoSound) {
            return nullptr;
        }
        if (factory == Factory::Throws) {
            throw std::runtime_error("no sound server");
        }
        return std::make_unique<FakeSound>(server);
    };
}

// A sound server that takes connections and never answers: libpulse waits in ca_context_open
// for half a minute, for as long as the socket stays open. Points PULSE_SERVER at it and returns
// the listening socket, or -1.
int listenAsHungServer()
{
    const QByteArray path = QByteArray("/tmp/tst_playbeep_hung.") + QByteArray::number(getpid());
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    if (listener < 0) {
        return -1;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    qstrncpy(address.sun_path, path.constData(), sizeof address.sun_path);
    unlink(path.constData());
    if (bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(listener, 8) != 0) {
        close(listener);
        return -1;
    }
    // Gone from the file system once connected to; the socket itself stays open.
    qputenv("PULSE_SERVER", "unix:" + path);
    return listener;
}

void removeHungServerPath()
{
    unlink(qgetenv("PULSE_SERVER").mid(int(qstrlen("unix:"))).constData());
}

// What the fake wake streams did, shared by the test and every FakeWake it hands out.
struct WakeLog
{
    using Clock = std::chrono::steady_clock;

    std::mutex mutex;
    std::condition_variable changed;
    int factoryCalls = 0;
    int made = 0;
    int destroyed = 0;
    int interrupts = 0;
    bool interrupted = false;
    // When the last stream was made and destroyed.
    std::optional<Clock::time_point> openedAt;
    std::optional<Clock::time_point> closedAt;
    std::thread::id madeOn;
    std::thread::id ranOn;
    std::thread::id destroyedOn;

    bool waitUntil(const std::function<bool()> &condition,
                   std::chrono::milliseconds patience = Patience)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, patience, condition);
    }

    bool open()
    {
        const std::lock_guard lock(mutex);
        return made > destroyed;
    }
};

class FakeWake : public WakeStream
{
public:
    explicit FakeWake(std::shared_ptr<WakeLog> log) : m_log(std::move(log))
    {
        const std::lock_guard lock(m_log->mutex);
        ++m_log->made;
        m_log->openedAt = WakeLog::Clock::now();
        m_log->madeOn = std::this_thread::get_id();
        m_log->changed.notify_all();
    }

    ~FakeWake() override
    {
        const std::lock_guard lock(m_log->mutex);
        ++m_log->destroyed;
        m_log->closedAt = WakeLog::Clock::now();
        m_log->destroyedOn = std::this_thread::get_id();
        m_log->changed.notify_all();
    }

    FakeWake(const FakeWake &) = delete;
    FakeWake &operator=(const FakeWake &) = delete;

    void run(std::chrono::milliseconds atMost) override
    {
        std::unique_lock lock(m_log->mutex);
        m_log->ranOn = std::this_thread::get_id();
        m_log->changed.wait_for(lock, atMost, [this] { return m_log->interrupted; });
        m_log->interrupted = false;
    }

    void interrupt() override
    {
        const std::lock_guard lock(m_log->mutex);
        m_log->interrupted = true;
        ++m_log->interrupts;
        m_log->changed.notify_all();
    }

private:
    std::shared_ptr<WakeLog> m_log;
};

BeepPlayer::WakeFactory fakeWakeFactory(const std::shared_ptr<WakeLog> &log, bool makes = true)
{
    return [log, makes]() -> std::unique_ptr<WakeStream> {
        {
            const std::lock_guard lock(log->mutex);
            ++log->factoryCalls;
            log->changed.notify_all();
        }
        return makes ? std::make_unique<FakeWake>(log) : nullptr;
    };
}

// Lead and tail for the wake tests: short, so the tests run quickly, and far apart from the
// slack a loaded machine needs.
constexpr auto WakeLead = 400ms;
constexpr auto WakeTail = 400ms;
// How late the thread may act on a moment it waits for, however loaded the machine; it never
// acts early (a timed wait does not end before its time).
constexpr auto WakeSlack = 300ms;
constexpr BeepTiming WakeTiming{.wakeLead = WakeLead, .wakeTail = WakeTail};

// A test program run again with this option and a case name runs that case's exit in a
// process of its own (see TestPlayBeep::exitWithSoundThreadLeftBehind).
constexpr char ExitCaseOption[] = "--exit-with-hung-sound";
// What such a child prints when all that is left is to return from main().
constexpr char Exiting[] = "exiting";

// Hangs a sound, waits until the player has left that thread behind and a fresh one hangs
// too, then returns from main(), so that exit() runs with both threads still in their sound.
int exitWithHungFake()
{
    auto server = std::make_shared<FakeServer>();
    server->script = {Play::Hangs, Play::Hangs};
    static BeepPlayer player(fakeFactory(server), BeepTiming{.lateAfter = LateAfter,
                                                             .hangAfter = LateAfter,
                                                             .leaveBehindAfter = 200ms});
    const auto deadline = std::chrono::steady_clock::now() + Patience;
    while (server->plays() < 2) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "the player made no fresh thread for the hung sound\n");
            return 2;
        }
        player.request();
        std::unique_lock lock(server->mutex);
        server->changed.wait_for(lock, 100ms, [&] { return server->playsStarted >= 2; });
    }
    return 0;
}

// The same with the program's own PlayBeep and libcanberra against a server that takes every
// connection and never answers: the second connection is the fresh thread's.
int exitWithHungServer()
{
    const int listener = listenAsHungServer();
    if (listener < 0) {
        std::perror("hung server socket");
        return 2;
    }
    int connections = 0;
    const auto deadline = std::chrono::steady_clock::now() + 3 * Patience;
    while (connections < 2) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "%d connections to the hung server, not 2\n", connections);
            return 2;
        }
        PlayBeep();
        pollfd waiting{listener, POLLIN, 0};
        if (poll(&waiting, 1, 100) == 1 && accept(listener, nullptr, nullptr) >= 0) {
            ++connections;
        }
    }
    removeHungServerPath();
    return 0;
}

int runExitCase(const char *name)
{
    const int status = qstrcmp(name, "fake") == 0          ? exitWithHungFake()
                       : qstrcmp(name, "hung server") == 0 ? exitWithHungServer()
                                                           : 2;
    if (status == 0) {
        std::puts(Exiting);
        std::fflush(stdout);
    }
    return status;
}

template <typename F> std::chrono::steady_clock::duration timeOf(F &&f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::steady_clock::now() - start;
}

} // namespace

Q_DECLARE_METATYPE(Play)
Q_DECLARE_METATYPE(Factory)

class TestPlayBeep : public QObject
{
    Q_OBJECT

private slots:
    void soundMadeOnceOnSoundThread();
    void soundThread_data();
    void soundThread();
    void exitDoesNotWaitForHungSound();
    void exitReleasesSoundOnSoundThread();
    void exitWithSoundThreadLeftBehind_data();
    void exitWithSoundThreadLeftBehind();
    void playBeepReturnsAtOnce();
    void wakeAheadOfDueBeep();
    void wakeKeptBetweenCloseBeeps();
    void wakeEndsWhenNoBeepIsDue();
    void wakeEndsAfterMissedBeep();
    void noWakeWithoutDueBeep();
    void beepDuringWakeNotDelayed();
    void wakeStreamThatCannotBeMade();
    void wakeFollowsToFreshThread();
};

void TestPlayBeep::soundMadeOnceOnSoundThread()
{
    auto server = std::make_shared<FakeServer>();
    BeepPlayer player(fakeFactory(server));

    // Nothing belongs on the start-up path: no sound until a beep is asked for.
    QCOMPARE(server->soundsMade, 0);

    for (int beep = 1; beep <= 5; ++beep) {
        player.request();
        QVERIFY(server->waitUntil([&] { return server->playsFinished == beep; }));
    }
    const std::lock_guard lock(server->mutex);
    QCOMPARE(server->soundsMade, 1);
    QCOMPARE(server->playsStarted, 5);
    QVERIFY(server->madeOn != std::this_thread::get_id());
    QCOMPARE(server->playedOn, server->madeOn);
}

// Three beeps, each asked for once the one before was dealt with, against a sound that plays,
// fails, loses its connection or hangs as the row says. While a play hangs, more beeps are asked
// for, and the hang is held for holdMs before it is let go. The player leaves a hung thread
// behind after leaveBehindMs; freshInHang says whether a fresh sound was made and played while
// the hang was held (those plays are not in expectedPlays).
void TestPlayBeep::soundThread_data()
{
    QTest::addColumn<Factory>("factory");
    QTest::addColumn<QList<Play>>("script");
    QTest::addColumn<int>("holdMs");
    QTest::addColumn<int>("leaveBehindMs");
    QTest::addColumn<bool>("freshInHang");
    QTest::addColumn<int>("expectedPlays");
    QTest::addColumn<int>("expectedSounds");

    using P = Play;
    const int longHang = int(std::chrono::milliseconds(LateAfter).count()) * 2;
    // Longer than any hold below: the hung thread is kept, as a short hang wants.
    const int Never = int(std::chrono::milliseconds(HungForGood).count());
    QTest::newRow("plays: one sound for every beep")
        << Factory::MakesSound << QList<P>{P::Plays, P::Plays, P::Plays} << 0 << Never << false
        << 3 << 1;
    QTest::newRow("sound fails: the connection is kept")
        << Factory::MakesSound << QList<P>{P::SoundFails, P::Plays, P::Plays} << 0 << Never
        << false << 3 << 1;
    QTest::newRow("connection lost: a new sound for the next beep")
        << Factory::MakesSound << QList<P>{P::Lost, P::Plays, P::Plays} << 0 << Never << false << 3
        << 2;
    QTest::newRow("play throws: a new sound for the next beep")
        << Factory::MakesSound << QList<P>{P::Throws, P::Plays, P::Plays} << 0 << Never << false
        << 3 << 2;
    QTest::newRow("lost at every beep: one new sound per beep, no more")
        << Factory::MakesSound << QList<P>{P::Lost, P::Lost, P::Lost} << 0 << Never << false << 3
        << 3;
    QTest::newRow("no sound to be had: asked again at each beep")
        << Factory::NoSound << QList<P>{} << 0 << Never << false << 0 << 0;
    QTest::newRow("making the sound throws: asked again at each beep")
        << Factory::Throws << QList<P>{} << 0 << Never << false << 0 << 0;
    // The beep asked for during a short block still starts in time, and plays.
    QTest::newRow("slow play: the beep that waited plays")
        << Factory::MakesSound << QList<P>{P::Hangs, P::Plays, P::Plays} << 50 << Never << false
        << 4 << 1;
    // Everything asked for during the hang is dropped; the beeps after it play on time.
    QTest::newRow("hang: beeps asked meanwhile are dropped")
        << Factory::MakesSound << QList<P>{P::Hangs, P::Plays, P::Plays} << longHang << Never
        << false << 3 << 1;
    QTest::newRow("connecting fails: a new sound for the next beep")
        << Factory::MakesSound << QList<P>{P::ConnectFails, P::Plays, P::Plays} << 0 << Never
        << false << 2 << 2;
    // Connected too late to start in time: not played once the server answers.
    QTest::newRow("connecting hangs: that beep is dropped, not played late")
        << Factory::MakesSound << QList<P>{P::ConnectHangs, P::Plays, P::Plays} << longHang
        << Never << false << 2 << 1;
    QTest::newRow("hang, then the connection is lost: a new sound")
        << Factory::MakesSound << QList<P>{P::HangsThenLost, P::Plays, P::Plays} << longHang
        << Never << false << 3 << 2;
    // A play that never returns (libpulse waits 30 s for a stream nobody links) must not
    // silence the beeps behind it: once the thread has hung for leaveBehindMs the next
    // beep goes to a fresh thread and a fresh sound, and plays while the hang still lasts.
    QTest::newRow("hung for long: a fresh sound plays the beeps meanwhile")
        << Factory::MakesSound << QList<P>{P::Hangs, P::Plays, P::Plays} << 3 * longHang
        << longHang / 2 << true << 3 << 2;
    // The fresh sound hangs as well: it is kept, and no third is made, however long it lasts.
    QTest::newRow("hung again: one thread left behind, never a pile")
        << Factory::MakesSound << QList<P>{P::Hangs, P::Hangs, P::Plays, P::Plays} << 3 * longHang
        << longHang / 4 << true << 3 << 2;
}

void TestPlayBeep::soundThread()
{
    QFETCH(Factory, factory);
    QFETCH(QList<Play>, script);
    QFETCH(int, holdMs);
    QFETCH(int, leaveBehindMs);
    QFETCH(bool, freshInHang);
    QFETCH(int, expectedPlays);
    QFETCH(int, expectedSounds);

    auto server = std::make_shared<FakeServer>();
    server->script.assign(script.begin(), script.end());
    constexpr int beeps = 3;
    // Plays started while a hang was held, besides the hung play itself.
    int playsInHang = 0;
    {
        BeepPlayer player(fakeFactory(server, factory),
                          {.lateAfter = LateAfter,
                           .hangAfter = LateAfter,
                           .leaveBehindAfter = std::chrono::milliseconds(leaveBehindMs)});
        for (int beep = 0; beep < beeps; ++beep) {
            int before = 0;
            {
                const std::lock_guard lock(server->mutex);
                before = server->beepsHandled;
            }
            QVERIFY(timeOf([&] { player.request(); }) < WindowStop);
            QVERIFY(
                server->waitUntil([&] { return server->hanging || server->beepsHandled > before; }));
            if (!server->isHanging()) {
                continue;
            }
            const int hungAt = server->plays();
            // The caller never waits for a hung sound, however many beeps it asks for.
            const auto holdUntil =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(holdMs);
            do {
                QVERIFY(timeOf([&] { player.request(); }) < WindowStop);
                std::this_thread::sleep_for(std::min(std::chrono::milliseconds(holdMs), 100ms));
            } while (std::chrono::steady_clock::now() < holdUntil);
            const int started = server->plays();
            playsInHang += started - hungAt;
            server->letGo();
            QVERIFY(server->waitUntil([&] { return server->playsFinished >= started; }));
            // A beep that waited and was still in time plays now.
            std::this_thread::sleep_for(200ms);
            QVERIFY(
                server->waitUntil([&] { return server->playsFinished == server->playsStarted; }));
        }
        // Nothing plays late, once everything asked for was dealt with.
        std::this_thread::sleep_for(200ms);
    }
    // The player joined its thread, which released every sound it made; a thread left behind
    // released its own once its hang was let go.
    QVERIFY(server->waitUntil([&] { return server->soundsDestroyed == server->soundsMade; }));
    const std::lock_guard lock(server->mutex);
    QCOMPARE(playsInHang > 0, freshInHang);
    QCOMPARE(server->playsStarted - playsInHang, expectedPlays);
    QCOMPARE(server->soundsMade, expectedSounds);
    // One try per beep, never a loop: the factory is asked only when a beep finds no sound.
    const int attempts = factory == Factory::MakesSound ? expectedSounds : beeps;
    QCOMPARE(server->factoryCalls, attempts);
    // A lost sound is gone before the next one is made; only a sound left behind hung may
    // still be there when its successor plays: never more than two connections at once.
    const int mostAlive = freshInHang ? 2 : 1;
    for (int alive : server->aliveAtPlay) {
        QVERIFY2(alive >= 1 && alive <= mostAlive, qPrintable(QString::number(alive)));
    }
}

void TestPlayBeep::exitDoesNotWaitForHungSound()
{
    auto server = std::make_shared<FakeServer>();
    server->script = {Play::Hangs};
    std::optional<BeepPlayer> player;
    constexpr auto ExitWait = 100ms;
    player.emplace(fakeFactory(server), BeepTiming{.lateAfter = LateAfter, .exitWait = ExitWait});
    player->request();
    QVERIFY(server->waitUntil([&] { return server->playsStarted == 1; }));
    // It waits its exitWait for the thread, then goes as promptly as a call on the window's
    // thread must.
    QVERIFY(timeOf([&] { player.reset(); }) < ExitWait + WindowStop);
    // The thread left behind still owns its sound and releases it once the server lets go.
    server->letGo();
    QVERIFY(server->waitUntil([&] { return server->soundsDestroyed == 1; }));
}

void TestPlayBeep::exitReleasesSoundOnSoundThread()
{
    auto server = std::make_shared<FakeServer>();
    {
        BeepPlayer player(fakeFactory(server));
        player.request();
        QVERIFY(server->waitUntil([&] { return server->playsFinished == 1; }));
    }
    // The player joined its thread: the sound is gone by the time the destructor returns.
    const std::lock_guard lock(server->mutex);
    QCOMPARE(server->soundsDestroyed, 1);
    QCOMPARE(server->destroyedOn, server->madeOn);

    // A player that never beeped never made a thread or a sound, and goes quietly.
    auto idle = std::make_shared<FakeServer>();
    {
        BeepPlayer player(fakeFactory(idle));
    }
    QCOMPARE(idle->soundsMade, 0);
}

// A thread left behind is still inside its sound when exit() runs the libraries' clean-up.
// The process must still end at once and cleanly: run in a child, so that a hang or a crash
// at exit shows as a status or a timeout here instead of taking this test down.
void TestPlayBeep::exitWithSoundThreadLeftBehind_data()
{
    QTest::addColumn<QString>("exitCase");
    QTest::newRow("fake sound hung past the limit, twice") << QStringLiteral("fake");
    QTest::newRow("PlayBeep against a server that never answers") << QStringLiteral("hung server");
}

void TestPlayBeep::exitWithSoundThreadLeftBehind()
{
    QFETCH(QString, exitCase);
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {QString::fromLatin1(ExitCaseOption), exitCase});
    QVERIFY2(child.waitForStarted(), qPrintable(child.errorString()));
    const auto output = [&] {
        return QString::fromLocal8Bit(child.readAllStandardError() + child.readAllStandardOutput());
    };
    // Setting up takes what a loaded machine gives it; only the exit itself is timed.
    const QDeadlineTimer setUp(std::chrono::milliseconds(4 * Patience));
    while (!child.canReadLine() && child.state() == QProcess::Running && !setUp.hasExpired()) {
        child.waitForReadyRead(100);
    }
    const QByteArray line = child.readLine().trimmed();
    QVERIFY2(line == Exiting, qPrintable(QStringLiteral("the child printed \"%1\": %2")
                                             .arg(QString::fromLatin1(line), output())));
    const auto exiting = std::chrono::steady_clock::now();
    QVERIFY2(child.waitForFinished(int(std::chrono::milliseconds(Patience).count())),
             qPrintable(output()));
    const auto exitTook = std::chrono::steady_clock::now() - exiting;
    QVERIFY2(child.exitStatus() == QProcess::NormalExit, qPrintable(output()));
    QVERIFY2(child.exitCode() == 0, qPrintable(output()));
    // The player waits BeepTiming::exitWait (0.5 s) for its thread; the process ends within
    // 2 s of main() returning.
    QVERIFY2(exitTook < ExitLimit,
             qPrintable(QStringLiteral("exit took %1 ms")
                            .arg(std::chrono::duration_cast<std::chrono::milliseconds>(exitTook)
                                     .count())));
}

void TestPlayBeep::playBeepReturnsAtOnce()
{
    const int listener = listenAsHungServer();
    QVERIFY(listener >= 0);

    for (int beep = 0; beep < 5; ++beep) {
        QVERIFY(timeOf([] { PlayBeep(); }) < WindowStop);
        std::this_thread::sleep_for(100ms);
    }

    // The socket stays open until the process ends, so the sound thread still hangs when
    // the test exits: that exit must not hang either.
    removeHungServerPath();
}

// Told of a beep due later, the thread opens the stream the lead before it, and closes it the
// tail after the beep was asked for; all of it on the sound thread.
void TestPlayBeep::wakeAheadOfDueBeep()
{
    auto server = std::make_shared<FakeServer>();
    auto log = std::make_shared<WakeLog>();
    {
        BeepPlayer player(fakeFactory(server), WakeTiming, fakeWakeFactory(log));
        const auto due = std::chrono::steady_clock::now() + 1s;
        player.expectBeep(due);
        QVERIFY(log->waitUntil([&] { return log->made == 1; }));
        QVERIFY(*log->openedAt >= due - WakeLead);
        QVERIFY(*log->openedAt <= due - WakeLead + WakeSlack);
        // The tick comes, beeps, and tells that no further beep is due soon.
        std::this_thread::sleep_until(due);
        player.request();
        const auto asked = std::chrono::steady_clock::now();
        player.expectBeep(std::nullopt);
        QVERIFY(server->waitUntil([&] { return server->playsFinished == 1; }));
        QVERIFY(log->open());
        QVERIFY(log->waitUntil([&] { return log->destroyed == 1; }));
        QVERIFY(*log->closedAt >= asked + WakeTail);
        QVERIFY(*log->closedAt <= asked + WakeTail + WakeSlack);
        QVERIFY(log->madeOn != std::this_thread::get_id());
        QCOMPARE(log->ranOn, log->madeOn);
        QCOMPARE(log->destroyedOn, log->madeOn);
    }
    QCOMPARE(log->made, 1);
}

// Beeps closer together than lead and tail keep the one stream between them.
void TestPlayBeep::wakeKeptBetweenCloseBeeps()
{
    auto server = std::make_shared<FakeServer>();
    auto log = std::make_shared<WakeLog>();
    BeepPlayer player(fakeFactory(server), WakeTiming, fakeWakeFactory(log));
    auto due = std::chrono::steady_clock::now() + 200ms;
    player.expectBeep(due);
    for (int beep = 1; beep <= 3; ++beep) {
        std::this_thread::sleep_until(due);
        player.request();
        due += 500ms;
        player.expectBeep(due);
        QVERIFY(server->waitUntil([&] { return server->playsFinished == beep; }));
    }
    player.expectBeep(std::nullopt);
    QVERIFY(log->waitUntil([&] { return log->destroyed == 1; }));
    QCOMPARE(log->made, 1);
}

// A restart or an error box that leaves no beep due closes the stream at once: no beep was
// asked for, so no tail is owed.
void TestPlayBeep::wakeEndsWhenNoBeepIsDue()
{
    auto log = std::make_shared<WakeLog>();
    BeepPlayer player(fakeFactory(std::make_shared<FakeServer>()), WakeTiming,
                      fakeWakeFactory(log));
    player.expectBeep(std::chrono::steady_clock::now() + 5s);
    // Far off: nothing opens yet.
    QVERIFY(!log->waitUntil([&] { return log->factoryCalls > 0; }, 500ms));
    player.expectBeep(std::chrono::steady_clock::now() + 200ms);
    QVERIFY(log->waitUntil([&] { return log->made == 1; }));
    const auto cancelled = std::chrono::steady_clock::now();
    player.expectBeep(std::nullopt);
    QVERIFY(log->waitUntil([&] { return log->destroyed == 1; }));
    // At once: the stream's run() was interrupted, not left to end its slice.
    QVERIFY(*log->closedAt <= cancelled + WakeSlack);
}

// A beep that never comes (its timer was refused) holds the output no longer than its tail.
void TestPlayBeep::wakeEndsAfterMissedBeep()
{
    auto log = std::make_shared<WakeLog>();
    BeepPlayer player(fakeFactory(std::make_shared<FakeServer>()), WakeTiming,
                      fakeWakeFactory(log));
    const auto due = std::chrono::steady_clock::now() + 100ms;
    player.expectBeep(due);
    QVERIFY(log->waitUntil([&] { return log->destroyed == 1; }));
    QVERIFY(*log->closedAt >= due + WakeTail);
    QVERIFY(*log->closedAt <= due + WakeTail + WakeSlack);
    QCOMPARE(log->made, 1);
}

// Beep test and beeps that nobody announced wake nothing: the beep wakes the output itself.
void TestPlayBeep::noWakeWithoutDueBeep()
{
    auto server = std::make_shared<FakeServer>();
    auto log = std::make_shared<WakeLog>();
    BeepPlayer player(fakeFactory(server), WakeTiming, fakeWakeFactory(log));
    player.request();
    QVERIFY(server->waitUntil([&] { return server->playsFinished == 1; }));
    player.expectBeep(std::nullopt);
    player.request();
    QVERIFY(server->waitUntil([&] { return server->playsFinished == 2; }));
    QVERIFY(!log->waitUntil([&] { return log->factoryCalls > 0; }, WakeTail + WakeSlack));
}

// The thread runs the stream in slices of up to a second; a beep asked for meanwhile ends the
// slice at once instead of waiting behind it.
void TestPlayBeep::beepDuringWakeNotDelayed()
{
    auto server = std::make_shared<FakeServer>();
    auto log = std::make_shared<WakeLog>();
    BeepPlayer player(fakeFactory(server), BeepTiming{.wakeLead = 5s, .wakeTail = 5s},
                      fakeWakeFactory(log));
    player.expectBeep(std::chrono::steady_clock::now() + 4s);
    QVERIFY(log->waitUntil([&] { return log->made == 1; }));
    // Well into a slice.
    std::this_thread::sleep_for(200ms);
    const auto asked = std::chrono::steady_clock::now();
    player.request();
    QVERIFY(server->waitUntil([&] { return server->playsStarted == 1; }));
    QVERIFY(std::chrono::steady_clock::now() - asked < WakeSlack);
    QVERIFY(log->open());
}

// Without libpulse the factory makes nothing: the beep still plays, and the factory is asked
// once per due beep, not in a loop.
void TestPlayBeep::wakeStreamThatCannotBeMade()
{
    auto server = std::make_shared<FakeServer>();
    auto log = std::make_shared<WakeLog>();
    BeepPlayer player(fakeFactory(server), WakeTiming, fakeWakeFactory(log, false));
    const auto due = std::chrono::steady_clock::now() + 200ms;
    player.expectBeep(due);
    QVERIFY(log->waitUntil([&] { return log->factoryCalls == 1; }));
    std::this_thread::sleep_until(due);
    player.request();
    QVERIFY(server->waitUntil([&] { return server->playsFinished == 1; }));
    std::this_thread::sleep_for(WakeTail);
    QCOMPARE(log->factoryCalls, 1);
    player.expectBeep(due + 2s);
    QVERIFY(log->waitUntil([&] { return log->factoryCalls == 2; }));
}

// A thread left behind in a hung sound takes its stream with it; the fresh thread wakes the
// output for the beep that is due, so there are never more than two streams.
void TestPlayBeep::wakeFollowsToFreshThread()
{
    auto server = std::make_shared<FakeServer>();
    server->script = {Play::Hangs};
    auto log = std::make_shared<WakeLog>();
    {
        BeepPlayer player(fakeFactory(server),
                          BeepTiming{.lateAfter = LateAfter, .hangAfter = LateAfter,
                                     .leaveBehindAfter = 200ms, .wakeLead = 5s, .wakeTail = 5s},
                          fakeWakeFactory(log));
        player.expectBeep(std::chrono::steady_clock::now() + 3s);
        QVERIFY(log->waitUntil([&] { return log->made == 1; }));
        player.request();
        QVERIFY(server->waitUntil([&] { return server->hanging; }));
        std::this_thread::sleep_for(300ms);
        player.request();
        QVERIFY(log->waitUntil([&] { return log->made == 2; }));
        QCOMPARE(log->destroyed, 0);
        server->letGo();
        // The one left behind ends once its sound returns, closing its stream.
        QVERIFY(log->waitUntil([&] { return log->destroyed == 1; }));
        QCOMPARE(log->made, 2);
    }
    QVERIFY(log->waitUntil([&] { return log->destroyed == 2; }));
}

int main(int argc, char *argv[])
{
    if (argc == 3 && qstrcmp(argv[1], ExitCaseOption) == 0) {
        return runExitCase(argv[2]);
    }
    QCoreApplication app(argc, argv);
    TestPlayBeep test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_playbeep.moc"
