#include "CanberraSound.h"

#include "AlertSound.h"
#include "CanberraLibrary.h"

#include <cstdint>

namespace {

// One canberra context: one connection to the sound server. libcanberra reconnects by itself
// only when the server is found through the session bus; with PULSE_SERVER set, or when the
// server refuses the reconnection (PipeWire's pulse server while its core is restarting), the
// context stays dead. So a failed open or play makes the player drop the context and make a
// new one for the next beep; one whose open or play hangs is left behind with its thread
// (BeepTiming::leaveBehindAfter).
class CanberraSound : public BeepSound
{
public:
    explicit CanberraSound(const CanberraLibrary &api, ca_context *context)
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
        const bool upload = !latest.sound.answerPending && latest.sound.enabled && !m_uploaded;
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

    CanberraLibrary m_api;
    ca_context *m_context;
    bool m_open = false;
    // The alert sound revision this context was given, and whether the shared sample holds
    // that revision's sound (uploaded by this context).
    std::uint64_t m_revision = 0;
    bool m_uploaded = false;
};

} // namespace

std::unique_ptr<BeepSound> makeCanberraSound()
{
    // Loaded once, by whichever sound thread comes first (a fresh one may replace a hung one).
    static const CanberraLibrary api = CanberraLibrary::load();
    ca_context *context = nullptr;
    if (!api || api.create(&context) != CA_SUCCESS) {
        return nullptr;
    }
    return std::make_unique<CanberraSound>(api, context);
}
