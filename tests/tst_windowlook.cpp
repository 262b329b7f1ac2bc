// The window's stand-in for the classic font and the hint timing style.

#include "WindowLook.h"

#include "Unit1.h"

#include <QApplication>
#include <QFontDatabase>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>

class TestWindowLook : public QObject
{
    Q_OBJECT

private slots:
    void drawnFamily();
    void hintStyle();
};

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
