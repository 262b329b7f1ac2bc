// The window's placement maths, its stand-in for the classic font, and the hint timing on the
// window's controls.

#include "WindowLook.h"

#include "Unit1.h"

#include <QApplication>
#include <QFontDatabase>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

class TestWindowLook : public QObject
{
    Q_OBJECT

private slots:
    void centredPlace_data();
    void centredPlace();
    void recentredOnceFrameIsKnown_data();
    void recentredOnceFrameIsKnown();
    void drawnFamily();
    void hintStyle();
};

void TestWindowLook::centredPlace_data()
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

void TestWindowLook::centredPlace()
{
    QFETCH(QSize, screen);
    QFETCH(QSize, outer);
    QTEST(::centredPlace(screen, outer), "place");
}

void TestWindowLook::recentredOnceFrameIsKnown_data()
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

void TestWindowLook::recentredOnceFrameIsKnown()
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

void TestWindowLook::drawnFamily()
{
    // Other families are drawn as stored; the classic one by itself where installed, else by
    // the first installed stand-in.
    QCOMPARE(::drawnFamily(QStringLiteral("Courier New")), QStringLiteral("Courier New"));
    const QString drawn = ::drawnFamily(QStringLiteral("MS Sans Serif"));
    const QStringList choices{"MS Sans Serif", "Liberation Sans", "Arimo", "Arial", "DejaVu Sans"};
    QVERIFY2(choices.contains(drawn), qPrintable(drawn));
    QVERIFY2(QFontDatabase::hasFamily(drawn), qPrintable(drawn));
    for (const QString &earlier : choices.mid(0, choices.indexOf(drawn))) {
        QVERIFY2(!QFontDatabase::hasFamily(earlier), qPrintable(earlier));
    }
}

// What the user sees on the real window: the hinted controls wake their hints after 500 ms and
// keep them 2500 ms; the other controls keep the application style's delay, and every other
// hint is the application style's.
void TestWindowLook::hintStyle()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const TFormMain window(nullptr, dir.filePath("tiklor.ini"));
    const int appDelay = QApplication::style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay);
    QVERIFY(appDelay != 500);
    for (const QWidget *hinted : {static_cast<const QWidget *>(window.SpeedButton1),
                                  static_cast<const QWidget *>(window.SpeedButton2),
                                  static_cast<const QWidget *>(window.Label7)}) {
        const QString name = hinted->objectName();
        QVERIFY2(!hinted->toolTip().isEmpty(), qPrintable(name));
        QCOMPARE(hinted->style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay, nullptr, hinted), 500);
        QCOMPARE(hinted->toolTipDuration(), 2500);
        for (const auto hint :
             {QStyle::SH_ToolTip_FallAsleepDelay, QStyle::SH_ToolTipLabel_Opacity,
              QStyle::SH_LineEdit_PasswordCharacter}) {
            QCOMPARE(hinted->style()->styleHint(hint, nullptr, hinted),
                     QApplication::style()->styleHint(hint));
        }
    }
    for (const QWidget *plain : {static_cast<const QWidget *>(window.BitBtn1),
                                 static_cast<const QWidget *>(window.Edit1)}) {
        QCOMPARE(plain->style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay, nullptr, plain),
                 appDelay);
    }
}

QTEST_MAIN(TestWindowLook)
#include "tst_windowlook.moc"
