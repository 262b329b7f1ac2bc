#include "PlayBeep.h"

#if defined(_WIN32)

#include <windows.h>

void PlayBeep()
{
    // MessageBeep only queues the sound with the system and returns.
    MessageBeep(0);
}

#elif defined(TIKLOR_HAVE_CANBERRA)

#include "BeepPlayer.h"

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
        if (!api.create || !api.destroy || !api.changeProps || !api.open || !api.play) {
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
        // Without a cache hint canberra decodes the theme's Ogg file and streams it afresh for
        // every beep; with it the server keeps the decoded sample and a beep is one short
        // request. The theme falls back from "bell-window-system" to its plain "bell".
        return outcomeOf(m_api.play(m_context, 0, CA_PROP_EVENT_ID, "bell-window-system",
                                    CA_PROP_EVENT_DESCRIPTION, "Beep", CA_PROP_MEDIA_ROLE, "event",
                                    CA_PROP_CANBERRA_CACHE_CONTROL, "permanent", nullptr));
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

    Canberra m_api;
    ca_context *m_context;
    bool m_open = false;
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

} // namespace

void PlayBeep()
{
    static BeepPlayer player{makeCanberraSound};
    player.request();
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

#endif
