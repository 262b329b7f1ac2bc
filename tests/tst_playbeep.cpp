#include "BeepPlayer.h"
#include "PlayBeep.h"

#include <QTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#if !defined(_WIN32)
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

using namespace std::chrono_literals;

namespace {

// Long enough to mean "stuck for good" to every check below, short enough that a player which
// wrongly waits for its sound still lets the test end with a failure instead of hanging.
constexpr auto StuckFor = 20s;
// Anything that should happen at once must happen within this, however loaded the machine.
constexpr auto Soon = 1s;
// How long to wait for the sound thread to get somewhere before giving up on it.
constexpr auto Patience = 10s;

// What the fake sound server saw. Shared by the test and every FakeSound it hands out.
struct FakeServer
{
    std::mutex mutex;
    std::condition_variable changed;
    int soundsMade = 0;
    int soundsDestroyed = 0;
    int playsStarted = 0;
    int playsFinished = 0;
    bool stuck = false;
    bool playThrows = false;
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

    void setStuck(bool value)
    {
        const std::lock_guard lock(mutex);
        stuck = value;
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

    void play() override
    {
        std::unique_lock lock(m_server->mutex);
        ++m_server->playsStarted;
        m_server->playedOn = std::this_thread::get_id();
        m_server->changed.notify_all();
        m_server->changed.wait_for(lock, StuckFor, [this] { return !m_server->stuck; });
        ++m_server->playsFinished;
        m_server->changed.notify_all();
        if (m_server->playThrows) {
            throw std::runtime_error("sound server gone");
        }
    }

private:
    std::shared_ptr<FakeServer> m_server;
};

BeepPlayer::SoundFactory fakeFactory(const std::shared_ptr<FakeServer> &server)
{
    return [server] { return std::make_unique<FakeSound>(server); };
}

template <typename F> std::chrono::steady_clock::duration timeOf(F &&f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::steady_clock::now() - start;
}

} // namespace

class TestPlayBeep : public QObject
{
    Q_OBJECT

private slots:
    void soundMadeOnceOnSoundThread();
    void returnsAtOnceWhileSoundIsStuck();
    void beepsWhileStuckAreDroppedNotQueued();
    void exitDoesNotWaitForStuckSound();
    void exitReleasesSoundOnSoundThread();
    void failingSoundStaysSilent_data();
    void failingSoundStaysSilent();
    void playBeepReturnsAtOnce();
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

void TestPlayBeep::returnsAtOnceWhileSoundIsStuck()
{
    auto server = std::make_shared<FakeServer>();
    server->setStuck(true);
    BeepPlayer player(fakeFactory(server));

    QVERIFY(timeOf([&] { player.request(); }) < Soon);
    QVERIFY(server->waitUntil([&] { return server->playsStarted == 1; }));
    for (int beep = 0; beep < 20; ++beep) {
        QVERIFY(timeOf([&] { player.request(); }) < Soon);
    }
    server->setStuck(false);
}

void TestPlayBeep::beepsWhileStuckAreDroppedNotQueued()
{
    auto server = std::make_shared<FakeServer>();
    server->setStuck(true);
    BeepPlayer player(fakeFactory(server));

    player.request();
    QVERIFY(server->waitUntil([&] { return server->playsStarted == 1; }));
    for (int beep = 0; beep < 20; ++beep) {
        player.request();
    }
    server->setStuck(false);

    // The stuck beep finishes and the one that waited plays; the other nineteen are gone.
    QVERIFY(server->waitUntil([&] { return server->playsFinished >= 2; }));
    std::this_thread::sleep_for(200ms);
    QCOMPARE(server->plays(), 2);

    // Once the server answers again, beeps play as before.
    player.request();
    QVERIFY(server->waitUntil([&] { return server->playsFinished == 3; }));
    player.request();
    QVERIFY(server->waitUntil([&] { return server->playsFinished == 4; }));
    QCOMPARE(server->plays(), 4);
}

void TestPlayBeep::exitDoesNotWaitForStuckSound()
{
    auto server = std::make_shared<FakeServer>();
    server->setStuck(true);
    std::optional<BeepPlayer> player;
    player.emplace(fakeFactory(server), 100ms);
    player->request();
    QVERIFY(server->waitUntil([&] { return server->playsStarted == 1; }));
    QVERIFY(timeOf([&] { player.reset(); }) < Soon);
    // The thread left behind still owns its sound and releases it once the server lets go.
    server->setStuck(false);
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

void TestPlayBeep::failingSoundStaysSilent_data()
{
    QTest::addColumn<int>("failure");
    QTest::addColumn<int>("expectedPlays");

    QTest::newRow("play throws") << 0 << 3;
    QTest::newRow("no sound to be had") << 1 << 0;
    QTest::newRow("making the sound throws") << 2 << 0;
}

void TestPlayBeep::failingSoundStaysSilent()
{
    QFETCH(int, failure);
    QFETCH(int, expectedPlays);

    auto server = std::make_shared<FakeServer>();
    server->playThrows = failure == 0;
    std::atomic<int> factoryCalls = 0;
    BeepPlayer::SoundFactory factory = [&, server]() -> std::unique_ptr<BeepSound> {
        ++factoryCalls;
        if (failure == 1) {
            return nullptr;
        }
        if (failure == 2) {
            throw std::runtime_error("no sound server");
        }
        return std::make_unique<FakeSound>(server);
    };
    {
        BeepPlayer player(factory);
        player.request();
        QTRY_COMPARE_WITH_TIMEOUT(factoryCalls.load(), 1, 10000);
        for (int beep = 1; beep < 3; ++beep) {
            if (expectedPlays > 0) {
                QVERIFY(server->waitUntil([&] { return server->playsFinished == beep; }));
            } else {
                // Nothing to watch: give the thread time to take each beep on its own.
                std::this_thread::sleep_for(100ms);
            }
            player.request();
        }
        if (expectedPlays > 0) {
            QVERIFY(server->waitUntil([&] { return server->playsFinished == expectedPlays; }));
        }
    }
    // The thread lived through every failure and was joined; a broken backend is tried once.
    QCOMPARE(server->plays(), expectedPlays);
    QCOMPARE(factoryCalls.load(), 1);
}

void TestPlayBeep::playBeepReturnsAtOnce()
{
#if !defined(_WIN32)
    // A sound server that takes the connection and never answers: libpulse waits in
    // ca_context_open for half a minute, for as long as the socket stays open.
    const QByteArray path = QByteArray("/tmp/tst_playbeep_hung.") + QByteArray::number(getpid());
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    QVERIFY(listener >= 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    qstrncpy(address.sun_path, path.constData(), sizeof address.sun_path);
    unlink(path.constData());
    QVERIFY(bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
    QVERIFY(listen(listener, 8) == 0);
    qputenv("PULSE_SERVER", "unix:" + path);
#endif

    for (int beep = 0; beep < 5; ++beep) {
        QVERIFY(timeOf([] { PlayBeep(); }) < Soon);
        std::this_thread::sleep_for(100ms);
    }

#if !defined(_WIN32)
    // The socket stays open until the process ends, so the sound thread is still stuck when
    // the test exits: that exit must not hang either.
    unlink(path.constData());
#endif
}

QTEST_GUILESS_MAIN(TestPlayBeep)
#include "tst_playbeep.moc"
