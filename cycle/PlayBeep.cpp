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

#include <canberra.h>

#include <atomic>

namespace {

// One canberra context for the whole run. Its first play connects to the sound server; the
// PulseAudio driver reconnects by itself should the server restart later.
class CanberraSound : public BeepSound
{
public:
    CanberraSound()
    {
        if (ca_context_create(&m_context) != CA_SUCCESS) {
            m_context = nullptr;
            return;
        }
        ca_context_change_props(m_context, CA_PROP_APPLICATION_NAME, "Tiklor",
                                CA_PROP_APPLICATION_ID, "tiklor", nullptr);
    }

    ~CanberraSound() override
    {
        if (m_context) {
            ca_context_destroy(m_context);
        }
    }

    CanberraSound(const CanberraSound &) = delete;
    CanberraSound &operator=(const CanberraSound &) = delete;

    void play() override
    {
        if (!m_context) {
            return;
        }
        // Without a cache hint canberra decodes the theme's Ogg file and streams it afresh for
        // every beep; with it the server keeps the decoded sample and a beep is one short
        // request. The theme falls back from "bell-window-system" to its plain "bell".
        ca_context_play(m_context, 0, CA_PROP_EVENT_ID, "bell-window-system",
                        CA_PROP_EVENT_DESCRIPTION, "Beep", CA_PROP_MEDIA_ROLE, "event",
                        CA_PROP_CANBERRA_CACHE_CONTROL, "permanent", nullptr);
    }

private:
    ca_context *m_context = nullptr;
};

// Trivially destructible, so it can still be read by anything that beeps during static
// destruction, after the player below is gone.
constinit std::atomic<bool> s_playerGone = false;

struct ProcessBeepPlayer
{
    BeepPlayer player{[] { return std::make_unique<CanberraSound>(); }};
    ~ProcessBeepPlayer() { s_playerGone = true; }
};

} // namespace

void PlayBeep()
{
    if (s_playerGone) {
        return;
    }
    static ProcessBeepPlayer beeper;
    beeper.player.request();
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
