// Where the main window is put: the centring maths, the frame it trusts, and the window itself
// shown with a frame that turns up late.

#include "WindowPlacement.h"

#include <QMargins>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <optional>

class TestWindowPlacement : public QObject
{
    Q_OBJECT

private slots:
    void centredPlace_data();
    void centredPlace();
    void recentredOnceFrameIsKnown_data();
    void recentredOnceFrameIsKnown();
    void knownFrame_data();
    void knownFrame();
    void centredWithoutFrame();
};

void TestWindowPlacement::centredPlace_data()
{
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<QSize>("outer");
    QTest::addColumn<QPoint>("place");

    QTest::newRow("odd room rounds down")
        << QSize(1024, 768) << QSize(171, 169) << QPoint(426, 299);
    QTest::newRow("even room") << QSize(1024, 768) << QSize(174, 170) << QPoint(425, 299);
    QTest::newRow("wider than the screen") << QSize(1024, 768) << QSize(1100, 169)
                                           << QPoint(0, 299);
    QTest::newRow("larger than the screen") << QSize(1024, 768) << QSize(1100, 800)
                                            << QPoint(0, 0);
}

void TestWindowPlacement::centredPlace()
{
    QFETCH(QSize, screen);
    QFETCH(QSize, outer);
    QTEST(::centredPlace(screen, outer), "place");
}

void TestWindowPlacement::recentredOnceFrameIsKnown_data()
{
    // Before mapping, the window was put at the place centring its 171 x 169 client area on a
    // 1024 x 768 screen: 426, 299. Then the window manager's frame shows up.
    QTest::addColumn<QRect>("frame");
    QTest::addColumn<QRect>("client");
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<bool>("moves");
    QTest::addColumn<QPoint>("place");

    QTest::newRow("frame put at the place")
        << QRect(426, 299, 173, 171) << QRect(427, 300, 171, 169) << QSize(1024, 768) << true
        << QPoint(425, 298);
    QTest::newRow("client put at the place, title bar")
        << QRect(422, 276, 179, 192) << QRect(426, 299, 171, 169) << QSize(1024, 768) << true
        << QPoint(422, 288);
    QTest::newRow("odd margins round down")
        << QRect(426, 299, 176, 174) << QRect(428, 301, 171, 169) << QSize(1024, 768) << true
        << QPoint(424, 297);
    QTest::newRow("frame larger than the screen")
        << QRect(426, 299, 1100, 800) << QRect(430, 320, 171, 169) << QSize(1024, 768) << true
        << QPoint(0, 0);
    QTest::newRow("moved by the user meanwhile")
        << QRect(100, 50, 173, 171) << QRect(101, 51, 171, 169) << QSize(1024, 768) << false
        << QPoint();
}

void TestWindowPlacement::recentredOnceFrameIsKnown()
{
    QFETCH(QRect, frame);
    QFETCH(QRect, client);
    QFETCH(QSize, screen);
    QFETCH(bool, moves);
    QFETCH(QPoint, place);

    const QPoint placedAt = ::centredPlace(QSize(1024, 768), QSize(171, 169));
    QCOMPARE(placedAt, QPoint(426, 299));
    const std::optional<QPoint> again = placeByOuterSize(placedAt, frame, client, screen);
    QCOMPARE(again.has_value(), moves);
    if (moves) {
        QCOMPARE(*again, place);
    }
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

void TestWindowPlacement::centredWithoutFrame()
{
    // The offscreen platform knows its frame (2 pixels all round) before the window is shown:
    // the window is centred by its outer size at once and stays there.
    QWidget window;
    window.setFixedSize(171, 169);
    auto *placement = new WindowPlacement(&window);
    QCOMPARE(placement->parent(), &window);
    window.show();
    placement->centre();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QSize screen = window.screen()->virtualSize();
    const QRect frame = window.frameGeometry();
    QVERIFY(frame.contains(window.geometry()) && frame != window.geometry());
    const QPoint centred = ::centredPlace(screen, frame.size());
    QCOMPARE(frame.topLeft(), centred);
    QTest::qWait(100);
    QCOMPARE(window.frameGeometry().topLeft(), centred);
}

QTEST_MAIN(TestWindowPlacement)
#include "tst_windowplacement.moc"
