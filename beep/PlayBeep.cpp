#include "PlayBeep.h"

#if defined(_WIN32)

#include <windows.h>

void PlayBeep()
{
    // MessageBeep only queues the sound with the system and returns.
    MessageBeep(0);
}

// The system plays MessageBeep on its own output, which a program cannot wake ahead.
void expectBeep(std::optional<std::chrono::milliseconds>) {}

#elif defined(TIKLOR_HAVE_CANBERRA)

#include "AlertSound.h"
#include "BeepPlayer.h"
#include "PulseWakeStream.h"

#include <QLibrary>

#include <canberra.h>

namespace {

// libcanberra and what it pulls in (the Vorbis decoder, the sound cache, the driver loader) is
// loaded by the sound thread at the first beep, not by the dynamic loader at every start: it
// would delay every start for a beep that may come much later or never (figures in
// docs/PERFORMANCE.md). The header still supplies the types and the property names.
struct Canberra
{
    decltype(&ca_context_create) create = nullptr;
    decltype(&ca_context_destroy) destroy = nullptr;
    decltype(&ca_context_change_props) changeProps = nullptr;
    decltype(&ca_context_open) open = nullptr;
    decltype(&ca_context_play) play = nullptr;
    decltype(&ca_context_cache) cache = nullptr;

    // Empty if the library or one of its functions is missing: the beep is then silent. The
    // library is never unloaded, not even by Qt's clean-up at exit: the sound server
    // connection keeps threads and handlers in it that must outlive the context, and a sound
    // thread left behind at exit may still be inside it.
    static Canberra load()
    {
        QLibrary library(QStringLiteral("canberra"), 0);
        library.setLoadHints(QLibrary::ResolveAllSymbolsHint | QLibrary::PreventUnloadHint);
        if (!library.load()) {
            return {};
        }
        Canberra api;
        api.create = reinterpret_cast<decltype(create)>(library.resolve("ca_context_create"));
        api.destroy = reinterpret_cast<decltype(destroy)>(library.resolve("ca_context_destroy"));
        api.changeProps =
            reinterpret_cast<decltype(changeProps)>(library.resolve("ca_context_change_props"));
        api.open = reinterpret_cast<decltype(open)>(library.resolve("ca_context_open"));
        api.play = reinterpret_cast<decltype(play)>(library.resolve("ca_context_play"));
        api.cache = reinterpret_cast<decltype(cache)>(library.resolve("ca_context_cache"));
        if (!api.create || !api.destroy || !api.changeProps || !api.open || !api.play ||
            !api.cache) {
            return {};
        }
        return api;
    }

    explicit operator bool() const { return create != nullptr; }
};

// One canberra context: one connection to the sound server. libcanberra reconnects by itself
// only when the server is found through the session bus; with PULSE_SERVER set, or when the
// server refuses the reconnection (PipeWire's pulse server while its core is restarting), the
// context stays dead. So a failed open or play makes the player drop the context and make a
// new one for the next beep; one whose open or play hangs is left behind with its thread
// (BeepTiming::leaveBehindAfter).
class CanberraSound : public BeepSound
{
public:
    explicit CanberraSound(const Canberra &api, ca_context *context)
        : m_api(api), m_context(context)
    {
        m_api.changeProps(m_context, CA_PROP_APPLICATION_NAME, "Tiklor", CA_PROP_APPLICATION_ID,
                          "tiklor", nullptr);
    }

    ~CanberraSound() override { m_api.destroy(m_context); }

    CanberraSound(const CanberraSound &) = delete;
    CanberraSound &operator=(const CanberraSound &) = delete;

    Connection connect() override
    {
        if (m_open) {
            return Connection::Connected;
        }
        // A failed open leaves the context unusable: the player makes a new one.
        if (m_api.open(m_context) != CA_SUCCESS) {
            return Connection::Failed;
        }
        m_open = true;
        return Connection::Connected;
    }

    Outcome play() override
    {
        const AlertSoundRevision latest = currentAlertSound();
        if (latest.revision != m_revision) {
            // Switched off, canberra answers every play with CA_ERROR_DISABLED.
            m_api.changeProps(m_context, CA_PROP_CANBERRA_XDG_THEME_NAME,
                              latest.sound.theme.c_str(), CA_PROP_CANBERRA_ENABLE,
                              latest.sound.enabled ? "1" : "0", nullptr);
            m_revision = latest.revision;
            m_uploaded = false;
        }
        // The server keeps one shared sample per event id, which the desktop's own bell plays
        // too. With a cache hint canberra plays that sample if there is one and otherwise
        // decodes the theme's Ogg file and uploads it there; without one it decodes and streams
        // the file afresh for every beep, which costs more CPU and time per beep. So the sample
        // is uploaded anew, from the desktop's own theme, once the desktop's choice is known
        // and after every change it announces (its files may change under the same theme
        // name), and only then played from the cache; until then every beep is streamed, so
        // that nothing else ever lands in the shared sample. The beep that finds the sample
        // out of date is streamed and the upload follows it, so that it does not wait for the
        // upload (figures in docs/PERFORMANCE.md).
        const bool upload = latest.sound.settled && latest.sound.enabled && !m_uploaded;
        // The theme falls back from "bell-window-system" to its plain "bell".
        const Outcome played = outcomeOf(
            m_api.play(m_context, 0, CA_PROP_EVENT_ID, Event, CA_PROP_EVENT_DESCRIPTION, "Beep",
                       CA_PROP_MEDIA_ROLE, "event", CA_PROP_CANBERRA_CACHE_CONTROL,
                       m_uploaded ? "permanent" : "never", nullptr));
        if (played == Outcome::Played && upload) {
            m_uploaded = m_api.cache(m_context, CA_PROP_EVENT_ID, Event, nullptr) == CA_SUCCESS;
        }
        return played;
    }

private:
    static Outcome outcomeOf(int result)
    {
        switch (result) {
        case CA_SUCCESS:
            return Outcome::Played;
        // About the sound, not the connection: a new context would fare no better.
        case CA_ERROR_NOTFOUND:
        case CA_ERROR_DISABLED:
        case CA_ERROR_CORRUPT:
        case CA_ERROR_TOOBIG:
            return Outcome::SoundFailed;
        // CA_ERROR_DISCONNECTED, CA_ERROR_NOTAVAILABLE (refused), CA_ERROR_STATE (no connection
        // left), CA_ERROR_IO (timed out, "Host is down") and anything else.
        default:
            return Outcome::Lost;
        }
    }

    static constexpr const char *Event = "bell-window-system";

    Canberra m_api;
    ca_context *m_context;
    bool m_open = false;
    // The alert sound revision this context was given, and whether the shared sample holds
    // that revision's sound (uploaded by this context).
    std::uint64_t m_revision = 0;
    bool m_uploaded = false;
};

std::unique_ptr<BeepSound> makeCanberraSound()
{
    // Loaded once, by whichever sound thread comes first (a fresh one may replace a hung one).
    static const Canberra api = Canberra::load();
    ca_context *context = nullptr;
    if (!api || api.create(&context) != CA_SUCCESS) {
        return nullptr;
    }
    return std::make_unique<CanberraSound>(api, context);
}

BeepPlayer &player()
{
    static BeepPlayer player{makeCanberraSound, BeepTiming{}, makePulseWakeStream};
    return player;
}

} // namespace

void PlayBeep()
{
    player().request();
}

void expectBeep(std::optional<std::chrono::milliseconds> dueIn)
{
    // A silent beep needs no awake output.
    if (!dueIn || !currentAlertSound().sound.enabled) {
        player().expectBeep(std::nullopt);
        return;
    }
    player().expectBeep(BeepPlayer::Clock::now() + *dueIn);
}

#else

#include <QApplication>

void PlayBeep()
{
    // QApplication::beep() reaches into the platform plugin and needs a running application.
    if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
        QApplication::beep();
    }
}

// The toolkit's beep goes wherever the platform sends it, out of reach.
void expectBeep(std::optional<std::chrono::milliseconds>) {}

#endif
