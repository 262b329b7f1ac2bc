#include "PulseWakeStream.h"

#if defined(TIKLOR_HAVE_PULSE)

#include "RuntimeLibrary.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>

namespace {

using Clock = std::chrono::steady_clock;

// libpulse is loaded by the sound thread when the first beep is due, like libcanberra, so that
// it stays off the start-up path and a missing library means no waking, no crash. The header
// supplies the types.
struct Pulse
{
    decltype(&pa_mainloop_new) mainloopNew = nullptr;
    decltype(&pa_mainloop_free) mainloopFree = nullptr;
    decltype(&pa_mainloop_get_api) mainloopApi = nullptr;
    decltype(&pa_mainloop_prepare) prepare = nullptr;
    decltype(&pa_mainloop_poll) poll = nullptr;
    decltype(&pa_mainloop_dispatch) dispatch = nullptr;
    decltype(&pa_mainloop_wakeup) wakeup = nullptr;
    decltype(&pa_proplist_new) proplistNew = nullptr;
    decltype(&pa_proplist_sets) proplistSets = nullptr;
    decltype(&pa_proplist_free) proplistFree = nullptr;
    decltype(&pa_context_new_with_proplist) contextNew = nullptr;
    decltype(&pa_context_connect) contextConnect = nullptr;
    decltype(&pa_context_get_state) contextState = nullptr;
    decltype(&pa_context_disconnect) contextDisconnect = nullptr;
    decltype(&pa_context_unref) contextUnref = nullptr;
    decltype(&pa_stream_new_with_proplist) streamNew = nullptr;
    decltype(&pa_stream_connect_playback) streamConnect = nullptr;
    decltype(&pa_stream_get_state) streamState = nullptr;
    decltype(&pa_stream_writable_size) writableSize = nullptr;
    decltype(&pa_stream_write) write = nullptr;
    decltype(&pa_stream_disconnect) streamDisconnect = nullptr;
    decltype(&pa_stream_unref) streamUnref = nullptr;

    // Empty if the library or one of its functions is missing. It stays loaded for good
    // (RuntimeLibrary.h); canberra's connection uses the same library.
    static Pulse load()
    {
        RuntimeLibrary library(QStringLiteral("pulse"), 0);
        Pulse api;
        library.resolve(api.mainloopNew, "pa_mainloop_new");
        library.resolve(api.mainloopFree, "pa_mainloop_free");
        library.resolve(api.mainloopApi, "pa_mainloop_get_api");
        library.resolve(api.prepare, "pa_mainloop_prepare");
        library.resolve(api.poll, "pa_mainloop_poll");
        library.resolve(api.dispatch, "pa_mainloop_dispatch");
        library.resolve(api.wakeup, "pa_mainloop_wakeup");
        library.resolve(api.proplistNew, "pa_proplist_new");
        library.resolve(api.proplistSets, "pa_proplist_sets");
        library.resolve(api.proplistFree, "pa_proplist_free");
        library.resolve(api.contextNew, "pa_context_new_with_proplist");
        library.resolve(api.contextConnect, "pa_context_connect");
        library.resolve(api.contextState, "pa_context_get_state");
        library.resolve(api.contextDisconnect, "pa_context_disconnect");
        library.resolve(api.contextUnref, "pa_context_unref");
        library.resolve(api.streamNew, "pa_stream_new_with_proplist");
        library.resolve(api.streamConnect, "pa_stream_connect_playback");
        library.resolve(api.streamState, "pa_stream_get_state");
        library.resolve(api.writableSize, "pa_stream_writable_size");
        library.resolve(api.write, "pa_stream_write");
        library.resolve(api.streamDisconnect, "pa_stream_disconnect");
        library.resolve(api.streamUnref, "pa_stream_unref");
        return library.complete() ? api : Pulse{};
    }

    explicit operator bool() const { return mainloopNew != nullptr; }
};

// The silence: CD rate and layout, as the beep's theme files are, so that a sink running at
// that rate does not resample it. 250 ms of it buffered in the server keeps the stream going
// while the sound thread is busy handing over a beep, and the server asks for more only every
// 100 ms: left to choose, PipeWire's pulse server asks every few milliseconds, each a wake-up.
constexpr pa_sample_spec Silence{PA_SAMPLE_S16LE, 44100, 2};
constexpr std::uint32_t BytesPerSecond = 44100 * 4;
constexpr std::uint32_t BufferedBytes = BytesPerSecond / 4;
constexpr std::uint32_t RequestBytes = BytesPerSecond / 10;
// After a lost or refused connection, the next try comes this much later.
constexpr std::chrono::milliseconds RetryAfter{500};

// One connection with one stream, driven by a main loop of its own that only run() turns, so
// nothing here ever waits on the server: a server that does not answer leaves the connection
// pending, one that goes away is connected to again after RetryAfter.
class PulseWakeStream : public WakeStream
{
public:
    PulseWakeStream(const Pulse &api, pa_mainloop *loop) : m_api(api), m_loop(loop) {}

    ~PulseWakeStream() override
    {
        dropContext();
        m_api.mainloopFree(m_loop);
    }

    PulseWakeStream(const PulseWakeStream &) = delete;
    PulseWakeStream &operator=(const PulseWakeStream &) = delete;

    void run(std::chrono::milliseconds atMost) override
    {
        const Clock::time_point deadline = Clock::now() + atMost;
        for (;;) {
            const Clock::time_point now = Clock::now();
            advance(now);
            if (m_interrupted.load() || now >= deadline) {
                break;
            }
            Clock::duration wait = deadline - now;
            if (m_retryAt > now) {
                wait = std::min<Clock::duration>(wait, m_retryAt - now);
            }
            const auto micros = std::chrono::ceil<std::chrono::microseconds>(wait).count();
            if (m_api.prepare(m_loop, static_cast<int>(micros)) < 0 || m_api.poll(m_loop) < 0) {
                break;
            }
            m_api.dispatch(m_loop);
        }
        m_interrupted.store(false);
    }

    void interrupt() override
    {
        m_interrupted.store(true);
        // Ends a poll that runs now, or makes the next one return at once.
        m_api.wakeup(m_loop);
    }

private:
    // One step towards a connected stream full of silence, from wherever things stand.
    void advance(Clock::time_point now)
    {
        if (m_stream && !PA_STREAM_IS_GOOD(m_api.streamState(m_stream))) {
            // Its output was removed with nowhere to go, or the server dropped it.
            dropStream();
            m_retryAt = now + RetryAfter;
        }
        if (m_context && !PA_CONTEXT_IS_GOOD(m_api.contextState(m_context))) {
            dropContext();
            m_retryAt = now + RetryAfter;
        }
        if (now < m_retryAt) {
            return;
        }
        if (!m_context && !connect()) {
            dropContext();
            m_retryAt = now + RetryAfter;
            return;
        }
        if (m_api.contextState(m_context) != PA_CONTEXT_READY) {
            return;
        }
        if (!m_stream && !openStream()) {
            dropStream();
            m_retryAt = now + RetryAfter;
            return;
        }
        if (m_api.streamState(m_stream) == PA_STREAM_READY) {
            feed();
        }
    }

    bool connect()
    {
        pa_proplist *properties = m_api.proplistNew();
        m_api.proplistSets(properties, PA_PROP_APPLICATION_NAME, "Tiklor");
        m_api.proplistSets(properties, PA_PROP_APPLICATION_ID, "tiklor");
        m_context = m_api.contextNew(m_api.mainloopApi(m_loop), "Tiklor", properties);
        m_api.proplistFree(properties);
        // Never starts a server of its own: the beep's connection decides that.
        return m_context &&
               m_api.contextConnect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
    }

    bool openStream()
    {
        pa_proplist *properties = m_api.proplistNew();
        // The beep's role: the server routes it (and restores a device chosen for it) as it
        // routes the beep, so this wakes the output that the beep will play on.
        m_api.proplistSets(properties, PA_PROP_MEDIA_ROLE, "event");
        m_api.proplistSets(properties, PA_PROP_MEDIA_NAME, "Waking the output for a beep");
        m_stream = m_api.streamNew(m_context, "Waking the output for a beep", &Silence, nullptr,
                                   properties);
        m_api.proplistFree(properties);
        if (!m_stream) {
            return false;
        }
        pa_buffer_attr buffer;
        buffer.maxlength = static_cast<std::uint32_t>(-1);
        buffer.tlength = BufferedBytes;
        buffer.prebuf = static_cast<std::uint32_t>(-1);
        buffer.minreq = RequestBytes;
        buffer.fragsize = static_cast<std::uint32_t>(-1);
        // No device named, so the server plays it on the default output and moves it along
        // when the default changes.
        return m_api.streamConnect(m_stream, nullptr, &buffer, PA_STREAM_NOFLAGS, nullptr,
                                   nullptr) >= 0;
    }

    void feed()
    {
        static constexpr std::array<std::uint8_t, 16384> Zeros{};
        std::size_t wanted = m_api.writableSize(m_stream);
        if (wanted == static_cast<std::size_t>(-1)) {
            return;
        }
        while (wanted > 0) {
            const std::size_t chunk = std::min(wanted, Zeros.size());
            // Copied by libpulse, since no free function is given.
            if (m_api.write(m_stream, Zeros.data(), chunk, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
                return;
            }
            wanted -= chunk;
        }
    }

    void dropStream()
    {
        if (m_stream) {
            m_api.streamDisconnect(m_stream);
            m_api.streamUnref(m_stream);
            m_stream = nullptr;
        }
    }

    void dropContext()
    {
        dropStream();
        if (m_context) {
            m_api.contextDisconnect(m_context);
            m_api.contextUnref(m_context);
            m_context = nullptr;
        }
    }

    Pulse m_api;
    pa_mainloop *m_loop;
    pa_context *m_context = nullptr;
    pa_stream *m_stream = nullptr;
    // No new connection or stream is tried before this.
    Clock::time_point m_retryAt{};
    std::atomic<bool> m_interrupted{false};
};

} // namespace

std::unique_ptr<WakeStream> makePulseWakeStream()
{
    // Loaded once, by whichever sound thread comes first.
    static const Pulse api = Pulse::load();
    if (!api) {
        return nullptr;
    }
    pa_mainloop *loop = api.mainloopNew();
    if (!loop) {
        return nullptr;
    }
    return std::make_unique<PulseWakeStream>(api, loop);
}

#else

std::unique_ptr<WakeStream> makePulseWakeStream()
{
    return nullptr;
}

#endif
