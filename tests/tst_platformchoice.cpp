// Which platform plugin the program asks Qt for, by the environment it starts in.

#include "PlatformChoice.h"

#include <QTest>

// Tests the choice in two layers: chosenPlatform() as a function of four values handed to it, and
// choosePlatform() through the real environment of the process.
class TestPlatformChoice : public QObject
{
    Q_OBJECT

private slots:
    void chosenPlatform_data();
    void chosenPlatform();
    void choosePlatformSetsTheVariable();
};

void TestPlatformChoice::chosenPlatform_data()
{
    QTest::addColumn<QByteArray>("qpaPlatform");
    QTest::addColumn<QByteArray>("sessionType");
    QTest::addColumn<QByteArray>("currentDesktop");
    QTest::addColumn<QByteArray>("display");
    QTest::addColumn<QByteArray>("platform");

    // Qt tries the plugins of such a list in order: xcb first, wayland if that one cannot start.
    const QByteArray xwayland = "xcb;wayland";
    // In the last column this means no choice: the plugin is left to Qt.
    const QByteArray qtOwn;

    QTest::newRow("GNOME on Wayland with XWayland") << qtOwn << "wayland"_qba << "GNOME"_qba
                                                     << ":0"_qba << xwayland;
    QTest::newRow("Ubuntu's GNOME") << qtOwn << "wayland"_qba << "ubuntu:GNOME"_qba << ":1"_qba
                                    << xwayland;
    // The desktop name is a colon-separated list, and one entry equal to GNOME is enough, here the
    // second.
    QTest::newRow("GNOME Classic") << qtOwn << "wayland"_qba << "GNOME-Classic:GNOME"_qba
                                   << ":0"_qba << xwayland;
    QTest::newRow("desktop name in lower case")
        << qtOwn << "wayland"_qba << "gnome"_qba << ":0"_qba << xwayland;
    QTest::newRow("GNOME on Wayland without XWayland")
        << qtOwn << "wayland"_qba << "GNOME"_qba << qtOwn << qtOwn;
    QTest::newRow("GNOME on X11") << qtOwn << "x11"_qba << "GNOME"_qba << ":0"_qba << qtOwn;
    QTest::newRow("KDE on Wayland") << qtOwn << "wayland"_qba << "KDE"_qba << ":0"_qba << qtOwn;
    QTest::newRow("another compositor") << qtOwn << "wayland"_qba << "sway"_qba << ":0"_qba
                                        << qtOwn;
    QTest::newRow("no desktop named") << qtOwn << "wayland"_qba << qtOwn << ":0"_qba << qtOwn;
    // A single entry that is not equal to GNOME; a substring search would match it.
    QTest::newRow("a name that only holds GNOME")
        << qtOwn << "wayland"_qba << "GNOME-Flashback"_qba << ":0"_qba << qtOwn;
    QTest::newRow("no session type") << qtOwn << qtOwn << "GNOME"_qba << ":0"_qba << qtOwn;
    // Apart from its first value this row equals the first one, which gives xcb;wayland: a value
    // already set stops the choice.
    QTest::newRow("the user's own Wayland")
        << "wayland"_qba << "wayland"_qba << "GNOME"_qba << ":0"_qba << qtOwn;
    QTest::newRow("the user's own xcb") << "xcb"_qba << "wayland"_qba << "KDE"_qba << ":0"_qba
                                        << qtOwn;
}

void TestPlatformChoice::chosenPlatform()
{
    QFETCH(QByteArray, qpaPlatform);
    QFETCH(QByteArray, sessionType);
    QFETCH(QByteArray, currentDesktop);
    QFETCH(QByteArray, display);
    // The leading :: picks the free function over this slot of the same name. The four values are
    // matched by position, so their order matters.
    QTEST(::chosenPlatform({qpaPlatform, sessionType, currentDesktop, display}), "platform");
}

void TestPlatformChoice::choosePlatformSetsTheVariable()
{
    // CTest runs the tests with QT_QPA_PLATFORM=offscreen: a choice of the user's, kept.
    const QByteArray given = qgetenv("QT_QPA_PLATFORM");
    qputenv("XDG_SESSION_TYPE", "wayland");
    qputenv("XDG_CURRENT_DESKTOP", "GNOME");
    qputenv("DISPLAY", ":0");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    choosePlatform();
    QCOMPARE(qgetenv("QT_QPA_PLATFORM"), QByteArray("offscreen"));
    qunsetenv("QT_QPA_PLATFORM");
    choosePlatform();
    QCOMPARE(qgetenv("QT_QPA_PLATFORM"), QByteArray("xcb;wayland"));
    qputenv("XDG_CURRENT_DESKTOP", "KDE");
    // The call before left xcb;wayland in the variable, and it would now count as the user's
    // choice.
    qunsetenv("QT_QPA_PLATFORM");
    choosePlatform();
    // An empty value would still count as set, so the variable must be absent.
    QVERIFY(!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"));
    qputenv("QT_QPA_PLATFORM", given);
}

// Makes a QCoreApplication, which loads no platform plugin, so changing the variable does not
// disturb the running test.
QTEST_GUILESS_MAIN(TestPlatformChoice)
#include "tst_platformchoice.moc"
