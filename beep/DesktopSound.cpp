#include "DesktopSound.h"

#if defined(TIKLOR_HAVE_CANBERRA)

#include "AlertSound.h"
#include "SettingsPortal.h"
#include "XSettingsWatcher.h"

#include <QGuiApplication>
#include <QObject>

namespace {

// Publishes what the desktop says, from whichever of its two sources speaks (chooseAlertSound()):
// the XSETTINGS manager where the program runs on X11, the settings portal where no manager
// runs or there is no X11.
class DesktopAlertSound : public QObject
{
public:
    explicit DesktopAlertSound(QObject *parent)
        : QObject(parent), m_portal(new SettingsPortal(this))
    {
        connect(m_portal, &SettingsPortal::changed, this, &DesktopAlertSound::publish);
        auto *xsettings = new XSettingsWatcher(this);
        connect(xsettings, &XSettingsWatcher::changed, this, &DesktopAlertSound::xsettingsChanged);
        m_xsettings = xsettings;
        if (xsettings->start()) {
            return;
        }
        // Without X11, or with an X connection that cannot take part, the portal alone.
        m_xsettings = nullptr;
        delete xsettings;
        m_portal->ask();
        publish();
    }

private:
    void xsettingsChanged()
    {
        // Without a manager the desktop may still answer through the portal.
        if (!m_xsettings->settings()) {
            m_portal->ask();
        }
        publish();
    }

    void publish()
    {
        const std::optional<AlertSoundSettings> xsettings =
            m_xsettings ? m_xsettings->settings() : std::nullopt;
        publishAlertSound(chooseAlertSound(xsettings, m_portal->state(), m_portal->settings()));
    }

    SettingsPortal *m_portal;
    XSettingsWatcher *m_xsettings = nullptr;
};

} // namespace

void followDesktopAlertSound()
{
    static bool following = false;
    if (following || !qGuiApp) {
        return;
    }
    following = true;
    // Owned by the application object, so it goes before Qt's X connection does.
    new DesktopAlertSound(qGuiApp);
}

#else

void followDesktopAlertSound() {}

#endif
