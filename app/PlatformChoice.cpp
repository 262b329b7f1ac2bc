#include "PlatformChoice.h"

#include <QByteArrayList>
#include <QtGlobal>

#include <algorithm>

namespace {

bool isGnome(const QByteArray &currentDesktop)
{
    // GNOME's variants name themselves first and GNOME after them: "ubuntu:GNOME",
    // "GNOME-Classic:GNOME".
    const QByteArrayList names = currentDesktop.split(':');
    return std::any_of(names.cbegin(), names.cend(),
                       [](const QByteArray &name) { return name.toLower() == "gnome"; });
}

} // namespace

PlatformEnvironment PlatformEnvironment::current()
{
    return {qgetenv("QT_QPA_PLATFORM"), qgetenv("XDG_SESSION_TYPE"),
            qgetenv("XDG_CURRENT_DESKTOP"), qgetenv("DISPLAY")};
}

QByteArray chosenPlatform(const PlatformEnvironment &environment)
{
    if (!environment.qpaPlatform.isEmpty()) {
        return {};
    }
    // Qt takes the Wayland plugin by itself only where the session type says Wayland.
    if (environment.sessionType != "wayland" || !isGnome(environment.currentDesktop) ||
        environment.x11Display.isEmpty()) {
        return {};
    }
    return QByteArrayLiteral("xcb;wayland");
}

void choosePlatform()
{
    const QByteArray platform = chosenPlatform(PlatformEnvironment::current());
    if (!platform.isEmpty()) {
        qputenv("QT_QPA_PLATFORM", platform);
    }
}
