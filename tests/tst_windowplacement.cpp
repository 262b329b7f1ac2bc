// Where the main window is put: the area it is centred on, the centring maths, the frame it
// trusts and its extents at any scale, and the window itself shown on a platform that knows
// its frame.

#include "FrameExtents.h"
#include "OuterRect.h"
#include "WindowPlacement.h"

#include <QGuiApplication>
#include <QMargins>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <optional>

class TestWindowPlacement : public QObject
{
    Q_OBJECT

private slots:
    void placementArea_data();
    void placementArea();
    void centredPlace_data();
    void centredPlace();
    void recentredOnceFrameIsKnown_data();
    void recentredOnceFrameIsKnown();
    void knownFrame_data();
    void knownFrame();
    void logicalExtents_data();
    void logicalExtents();
    void windowCentredByItsFrame();
};

void TestWindowPlacement::placementArea_data()
{
    QTest::addColumn<QSize>("virtualScreen");
    QTest::addColumn<int>("monitors");
    QTest::addColumn<QRect>("primaryAvailable");
    QTest::addColumn<QRect>("area");

    // One monitor: the whole screen from 0, 0, whatever its panels take.
    QTest::newRow("one monitor") << QSize(1280, 1024) << 1 << QRect(0, 0, 1280, 1024)
                                 << QRect(0, 0, 1280, 1024);
    QTest::newRow("one monitor with a panel")
        << QSize(1280, 1024) << 1 << QRect(0, 32, 1280, 992) << QRect(0, 0, 1280, 1024);
    QTest::newRow("two monitors, primary left")
        << QSize(3840, 1080) << 2 << QRect(0, 0, 1920, 1080) << QRect(0, 0, 1920, 1080);
    QTest::newRow("two monitors, primary right")
        << QSize(3840, 1080) << 2 << QRect(1920, 0, 1920, 1080) << QRect(1920, 0, 1920, 1080);
    QTest::newRow("primary with a panel")
        << QSize(3840, 1080) << 2 << QRect(1920, 27, 1920, 1053)
        << QRect(1920, 27, 1920, 1053);
}

void TestWindowPlacement::placementArea()
{
    QFETCH(QSize, virtualScreen);
    QFETCH(int, monitors);
    QFETCH(QRect, primaryAvailable);
    QTEST(::placementArea(virtualScreen, monitors, primaryAvailable), "area");
}

void TestWindowPlacement::centredPlace_data()
{
    QTest::addColumn<QRect>("area");
    QTest::addColumn<QSize>("outer");
    QTest::addColumn<QPoint>("place");

    const QRect screen(0, 0, 1024, 768);
    QTest::newRow("odd room rounds down") << screen << QSize(171, 169) << QPoint(426, 299);
    QTest::newRow("even room") << screen << QSize(174, 170) << QPoint(425, 299);
    QTest::newRow("wider than the screen") << screen << QSize(1100, 169) << QPoint(0, 299);
    QTest::newRow("larger than the screen") << screen << QSize(1100, 800) << QPoint(0, 0);
    QTest::newRow("primary on the right")
        << QRect(1920, 0, 1920, 1080) << QSize(173, 206) << QPoint(2793, 437);
    QTest::newRow("primary below a panel, unequal monitors")
        << QRect(1280, 27, 1920, 1053) << QSize(171, 206) << QPoint(2154, 450);
    QTest::newRow("larger than the primary stays on it")
        << QRect(1920, 0, 800, 600) << QSize(900, 700) << QPoint(1920, 0);
}

void TestWindowPlacement::centredPlace()
{
    QFETCH(QRect, area);
    QFETCH(QSize, outer);
    QTEST(::centredPlace(area, outer), "place");
}

void TestWindowPlacement::recentredOnceFrameIsKnown_data()
{
    // Before mapping, the window was put at 426, 299, the place centring its 171 x 169 client
    // area on a 1024 x 768 screen. Then the window manager's frame shows up.
    QTest::addColumn<QRect>("frame");
    QTest::addColumn<QRect>("client");
    QTest::addColumn<QRect>("area");
    QTest::addColumn<std::optional<QPoint>>("place");

    const QRect screen(0, 0, 1024, 768);
    QTest::newRow("frame put at the place")
        << QRect(426, 299, 173, 171) << QRect(427, 300, 171, 169) << screen
        << std::optional<QPoint>(QPoint(425, 298));
    QTest::newRow("client put at the place, title bar")
        << QRect(422, 276, 179, 192) << QRect(426, 299, 171, 169) << screen
        << std::optional<QPoint>(QPoint(422, 288));
    QTest::newRow("odd margins round down")
        << QRect(426, 299, 176, 174) << QRect(428, 301, 171, 169) << screen
        << std::optional<QPoint>(QPoint(424, 297));
    QTest::newRow("frame larger than the screen")
        << QRect(426, 299, 1100, 800) << QRect(430, 320, 171, 169) << screen
        << std::optional<QPoint>(QPoint(0, 0));
    QTest::newRow("moved by the user meanwhile")
        << QRect(100, 50, 173, 171) << QRect(101, 51, 171, 169) << screen
        << std::optional<QPoint>();
}

void TestWindowPlacement::recentredOnceFrameIsKnown()
{
    QFETCH(QRect, frame);
    QFETCH(QRect, client);
    QFETCH(QRect, area);
    QTEST(placeByOuterSize(QPoint(426, 299), frame, client, area), "place");
}

void TestWindowPlacement::knownFrame_data()
{
    QTest::addColumn<QRect>("client");
    QTest::addColumn<std::optional<QMargins>>("reported");
    QTest::addColumn<QRect>("qtFrame");
    QTest::addColumn<std::optional<QRect>>("frame");

    const QRect client(554, 427, 171, 169);
    const std::optional<QMargins> none;
    // KWin with Breeze: a 37-pixel title bar and no borders.
    QTest::newRow("extents reported")
        << client << std::optional<QMargins>(QMargins(0, 37, 0, 0)) << client
        << std::optional<QRect>(QRect(554, 390, 171, 206));
    QTest::newRow("extents win over Qt's frame")
        << client << std::optional<QMargins>(QMargins(0, 37, 0, 0)) << QRect(554, 427, 1, 1)
        << std::optional<QRect>(QRect(554, 390, 171, 206));
    QTest::newRow("no frame reported: a window manager that draws none")
        << client << std::optional<QMargins>(QMargins()) << client
        << std::optional<QRect>(client);
    QTest::newRow("negative extents") << client
                                      << std::optional<QMargins>(QMargins(0, -5, 0, 0))
                                      << client << std::optional<QRect>();
    QTest::newRow("Qt's frame without extents") << client << none << QRect(550, 403, 179, 197)
                                                << std::optional<QRect>(QRect(550, 403, 179, 197));
    QTest::newRow("not framed yet") << client << none << client << std::optional<QRect>();
    // What Qt 6.4 reads from the window tree while KWin's frame window is still 1 x 1.
    QTest::newRow("frame window not sized yet")
        << client << none << QRect(554, 427, 1, 1) << std::optional<QRect>();
    QTest::newRow("frame narrower than the client, as under Wine")
        << client << none << QRect(555, 406, 170, 190)
        << std::optional<QRect>(QRect(555, 406, 170, 190));
}

void TestWindowPlacement::knownFrame()
{
    QFETCH(QRect, client);
    QFETCH(std::optional<QMargins>, reported);
    QFETCH(QRect, qtFrame);
    QTEST(::knownFrame(client, reported, qtFrame), "frame");
}

void TestWindowPlacement::logicalExtents_data()
{
    // _NET_FRAME_EXTENTS counts device pixels: at 150 % and 200 % a frame drawn by the window
    // manager is larger than the same frame in the window's own pixels.
    QTest::addColumn<QMargins>("device");
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<QMargins>("logical");

    QTest::newRow("100 %") << QMargins(1, 37, 2, 3) << 1.0 << QMargins(1, 37, 2, 3);
    QTest::newRow("150 %, rounded to nearest")
        << QMargins(1, 37, 2, 56) << 1.5 << QMargins(1, 25, 1, 37);
    QTest::newRow("200 %") << QMargins(2, 74, 2, 3) << 2.0 << QMargins(1, 37, 1, 2);
    QTest::newRow("no frame at 200 %") << QMargins() << 2.0 << QMargins();
}

void TestWindowPlacement::logicalExtents()
{
    QFETCH(QMargins, device);
    QFETCH(qreal, ratio);
    QTEST(::logicalExtents(device, ratio), "logical");
}

void TestWindowPlacement::windowCentredByItsFrame()
{
    QWidget window;
    window.setFixedSize(171, 169);
    auto *placement = new WindowPlacement(&window);
    QCOMPARE(placement->parent(), &window);
    window.show();
    placement->centre();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
        // The offscreen platform has one 800 x 800 screen and knows its frame (2 pixels all
        // round) before the window is shown: the 175 x 173 frame is centred at once and stays.
        QCOMPARE(window.screen()->geometry(), QRect(0, 0, 800, 800));
        QCOMPARE(window.frameGeometry(), QRect(312, 313, 175, 173));
        QCOMPARE(window.geometry(), QRect(314, 315, 171, 169));
        QTest::qWait(100);
        QCOMPARE(window.frameGeometry(), QRect(312, 313, 175, 173));
        return;
    }
    // On a real desktop (the Windows tests run on Wine's, one monitor) the screen and the frame
    // are the desktop's, and the frame may be learnt only once the window is up: the frame, as
    // the platform draws it, ends up centred on the whole screen, halves rounded down.
    const QSize screen = window.screen()->virtualSize();
    const auto centred = [&] {
        const QSize frame = outerRect(window).size();
        return QPoint((screen.width() - frame.width()) / 2, (screen.height() - frame.height()) / 2);
    };
    QTRY_COMPARE(outerRect(window).topLeft(), centred());
    QTest::qWait(100);
    QCOMPARE(outerRect(window).topLeft(), centred());
}

QTEST_MAIN(TestWindowPlacement)
#include "tst_windowplacement.moc"
