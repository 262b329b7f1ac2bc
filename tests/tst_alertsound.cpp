/*
 * Checks how the alert sound is chosen from what the desktop says, and how a chosen sound is
 * published. The tables build partial settings with says() and gnomeSays(), run them through
 * alertSoundFromXSettings() or chooseAlertSound(), and compare the result with a complete sound.
 * XSETTINGS values arrive as an optional, so a missing manager differs from one that names no
 * keys, and portal values arrive with a state that decides whether they count. The last test goes
 * through publishAlertSound() and currentAlertSound(), which share state across calls, so it
 * compares revisions only with one another.
 */
#include "AlertSound.h"

#include <QTest>

// QTest stores table cells through Qt's meta type system and fetches them by type. The macro has
// to stand at global scope, ahead of the first use of each type in a table.
Q_DECLARE_METATYPE(AlertSoundSettings)
Q_DECLARE_METATYPE(std::optional<AlertSoundSettings>)
Q_DECLARE_METATYPE(PortalAlertSound)
Q_DECLARE_METATYPE(PortalState)
Q_DECLARE_METATYPE(XSettingsMap)

namespace {

// A null theme is a theme the desktop does not say. A plain pointer rather than an optional
// string: MinGW's GCC 12 at -O3 takes a moved-from empty optional string for uninitialised.
AlertSoundSettings says(const char *theme, std::optional<bool> enabled)
{
    AlertSoundSettings settings;
    // A null theme leaves the field unset, while "" sets it to an empty name. The tables rely on
    // the difference: an unset theme lets another source fill in, an empty one does not.
    if (theme) {
        settings.theme = std::string(theme);
    }
    settings.enabled = enabled;
    return settings;
}

// What the portal says through GNOME's keys alone.
PortalAlertSound gnomeSays(const AlertSoundSettings &settings)
{
    // The second member holds KDE's settings; left empty, it says neither theme nor switch.
    return {settings, {}};
}

// Unlike says(), this has no unset parts, so an expected value has to spell out the defaults,
// "freedesktop" and on, wherever the sources say nothing.
AlertSound sound(std::string theme, bool enabled, bool answerPending = false)
{
    return {std::move(theme), enabled, answerPending};
}

} // namespace

namespace QTest {
// QCOMPARE finds this specialisation in the QTest namespace and prints both sundry values with it
// when a row fails.
template <> char *toString(const AlertSound &s)
{
    // QTest frees the returned text with delete[], so it has to be a copy from qstrdup(); the
    // QByteArray it is copied from is gone when the statement ends.
    return qstrdup(QByteArray("theme " + QByteArray::fromStdString(s.theme) +
                              (s.enabled ? ", on" : ", off") +
                              (s.answerPending ? ", answer pending" : ""))
                       .constData());
}
} // namespace QTest

class TestAlertSound : public QObject
{
    Q_OBJECT

private slots:
    void readsXSettings_data();
    void readsXSettings();
    void choosesSource_data();
    void choosesSource();
    void mergesPortalBackEnds_data();
    void mergesPortalBackEnds();
    void everyPublishIsANewRevision();
};

void TestAlertSound::readsXSettings_data()
{
    QTest::addColumn<XSettingsMap>("settings");
    QTest::addColumn<AlertSoundSettings>("expected");

    QTest::newRow("theme and sounds off")
        << XSettingsMap{{"Net/SoundThemeName", std::string("__custom")},
                        {"Net/EnableEventSounds", 0}}
        << says("__custom", false);
    QTest::newRow("any non-zero integer is on")
        << XSettingsMap{{"Net/EnableEventSounds", -1}} << says(nullptr, true);
    // Missing keys stay unset here. The defaults come in later, in chooseAlertSound(), so that
    // "not said" is still known at that point.
    QTest::newRow("neither key") << XSettingsMap{{"Gtk/CursorThemeSize", 24}}
                                 << says(nullptr, std::nullopt);
    // There is no conversion between types: the string "0" does not switch sounds off, and the
    // number 5 does not become a theme name.
    QTest::newRow("keys of the wrong type are left out")
        << XSettingsMap{{"Net/SoundThemeName", 5}, {"Net/EnableEventSounds", std::string("0")}}
        << says(nullptr, std::nullopt);
}

void TestAlertSound::readsXSettings()
{
    QFETCH(XSettingsMap, settings);
    QFETCH(AlertSoundSettings, expected);
    QVERIFY(alertSoundFromXSettings(settings) == expected);
}

void TestAlertSound::choosesSource_data()
{
    QTest::addColumn<std::optional<AlertSoundSettings>>("xsettings");
    QTest::addColumn<PortalState>("portal");
    QTest::addColumn<PortalAlertSound>("portalSays");
    QTest::addColumn<AlertSound>("expected");

    // No XSETTINGS manager at all, which is not the same as says(nullptr, std::nullopt), a manager
    // that runs but has neither key.
    const std::optional<AlertSoundSettings> noManager;
    const PortalAlertSound nothing;

    QTest::newRow("XSETTINGS theme and switch")
        << std::optional(says("__custom", false)) << PortalState::NotAsked << nothing
        << sound("__custom", false);
    QTest::newRow("XSETTINGS wins over the portal")
        << std::optional(says("ocean", true)) << PortalState::Answered
        << gnomeSays(says("__custom", false)) << sound("ocean", true);
    // The presence of the manager decides, not what it holds: the portal's "__custom" and off are
    // ignored, and both fields fall to their defaults.
    QTest::newRow("a manager without the keys: defaults, not the portal's word")
        << std::optional(says(nullptr, std::nullopt)) << PortalState::Answered
        << gnomeSays(says("__custom", false)) << sound("freedesktop", true);
    QTest::newRow("XSETTINGS empty theme name: default theme")
        << std::optional(says("", true)) << PortalState::NotAsked << nothing
        << sound("freedesktop", true);
    QTest::newRow("XSETTINGS answers even while the portal is asked")
        << std::optional(says("ocean", true)) << PortalState::Asked << nothing
        << sound("ocean", true);
    QTest::newRow("portal theme and switch")
        << noManager << PortalState::Answered << gnomeSays(says("__custom", false))
        << sound("__custom", false);
    QTest::newRow("portal answered without the keys")
        << noManager << PortalState::Answered << nothing << sound("freedesktop", true);
    // Each field falls back alone: the missing theme becomes "freedesktop" while the switch stays
    // off as the portal said.
    QTest::newRow("portal switch alone")
        << noManager << PortalState::Answered << gnomeSays(says(nullptr, false))
        << sound("freedesktop", false);
    // The last argument marks the answer as pending. It is expected only when the portal is asked
    // and no XSETTINGS manager has spoken; the row above with both expects it false.
    QTest::newRow("portal asked, no answer yet: default, answer pending")
        << noManager << PortalState::Asked << nothing << sound("freedesktop", true, true);
    QTest::newRow("values of a portal not yet answered are not used")
        << noManager << PortalState::Asked << gnomeSays(says("__custom", false))
        << sound("freedesktop", true, true);
    // An absent portal gives the same defaults as one not asked, with nothing pending.
    QTest::newRow("no portal on the bus")
        << noManager << PortalState::Absent << nothing << sound("freedesktop", true);
    QTest::newRow("no desktop settings at all")
        << noManager << PortalState::NotAsked << nothing << sound("freedesktop", true);
}

void TestAlertSound::choosesSource()
{
    QFETCH(std::optional<AlertSoundSettings>, xsettings);
    QFETCH(PortalState, portal);
    QFETCH(PortalAlertSound, portalSays);
    QFETCH(AlertSound, expected);
    QCOMPARE(chooseAlertSound(xsettings, portal, portalSays), expected);
}

// The portal serves GNOME's keys and KDE's side by side; the rule takes each key from GNOME
// where GNOME has it, and only then treats an empty theme name as none.
void TestAlertSound::mergesPortalBackEnds_data()
{
    QTest::addColumn<AlertSoundSettings>("gnome");
    QTest::addColumn<AlertSoundSettings>("kde");
    QTest::addColumn<AlertSound>("expected");

    const AlertSoundSettings nothing;

    QTest::newRow("GNOME only") << says("ocean", false) << nothing << sound("ocean", false);
    QTest::newRow("KDE only") << nothing << says("oxygen", false) << sound("oxygen", false);
    QTest::newRow("both: GNOME wins")
        << says("ocean", true) << says("oxygen", false) << sound("ocean", true);
    QTest::newRow("GNOME's theme, KDE's switch")
        << says("ocean", std::nullopt) << says(nullptr, false) << sound("ocean", false);
    QTest::newRow("KDE's theme, GNOME's switch")
        << says(nullptr, false) << says("oxygen", std::nullopt) << sound("oxygen", false);
    QTest::newRow("GNOME's theme wins, KDE's switch fills in")
        << says("ocean", std::nullopt) << says("oxygen", false) << sound("ocean", false);
    QTest::newRow("GNOME's switch wins, KDE's theme fills in")
        << says(nullptr, true) << says("oxygen", false) << sound("oxygen", true);
    // An empty name still counts as said, so it beats "oxygen" in the merge and only then becomes
    // "freedesktop". Replacing empty names before the merge would give "oxygen" instead.
    QTest::newRow("GNOME's empty theme name hides KDE's: default theme")
        << says("", true) << says("oxygen", false) << sound("freedesktop", true);
    QTest::newRow("KDE's empty theme name: default theme")
        << nothing << says("", false) << sound("freedesktop", false);
    QTest::newRow("neither back end") << nothing << nothing << sound("freedesktop", true);
}

void TestAlertSound::mergesPortalBackEnds()
{
    QFETCH(AlertSoundSettings, gnome);
    QFETCH(AlertSoundSettings, kde);
    QFETCH(AlertSound, expected);
    // The portal's values are looked at only with no XSETTINGS manager and the state Answered, so
    // both are fixed here and the rows vary the two back ends alone.
    QCOMPARE(chooseAlertSound(std::nullopt, PortalState::Answered, PortalAlertSound{gnome, kde}),
             expected);
}

// The desktop writes the same theme name again after changing the theme's files: the sound
// thread must see a new revision even though the values are equal.
void TestAlertSound::everyPublishIsANewRevision()
{
    // The published sound is shared by the whole process, so the test takes whatever revision is
    // current as its starting point.
    const AlertSoundRevision before = currentAlertSound();
    publishAlertSound(sound("__custom", true));
    const AlertSoundRevision first = currentAlertSound();
    publishAlertSound(sound("__custom", true));
    const AlertSoundRevision second = currentAlertSound();
    QCOMPARE(first.sound, sound("__custom", true));
    QCOMPARE(second.sound, first.sound);
    QVERIFY(first.revision > before.revision);
    // Only growth is required, not a step of one.
    QVERIFY(second.revision > first.revision);
    publishAlertSound(sound("ocean", false));
    QCOMPARE(currentAlertSound().sound, sound("ocean", false));
}

// No application object is created; these tests need neither an event loop nor a GUI.
QTEST_APPLESS_MAIN(TestAlertSound)
#include "tst_alertsound.moc"
