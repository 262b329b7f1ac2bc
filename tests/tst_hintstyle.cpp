// The hint timing style on the real window's controls.

#include "HintStyle.h"

#include "Unit1.h"

#include <QApplication>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>

class TestHintStyle : public QObject
{
    Q_OBJECT

private slots:
    void hintStyle();
};

// What the user sees on the real window: the hinted controls wake their hints after 500 ms and
// keep them 2500 ms; the other controls keep the application style's delay, and every other
// hint is the application style's.
void TestHintStyle::hintStyle()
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

QTEST_MAIN(TestHintStyle)
#include "tst_hintstyle.moc"
