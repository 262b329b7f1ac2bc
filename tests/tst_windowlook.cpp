// The window's stand-in for the classic font and the hint timing style.

#include "WindowLook.h"

#include <QApplication>
#include <QFontDatabase>
#include <QStyle>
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

void TestWindowLook::hintStyle()
{
    QObject owner;
    auto *style = new HintStyle(&owner);
    QCOMPARE(style->parent(), &owner);
    QCOMPARE(style->styleHint(QStyle::SH_ToolTip_WakeUpDelay), HintStyle::WakeUpDelay);
    QCOMPARE(HintStyle::WakeUpDelay, 500);
    QCOMPARE(HintStyle::Duration, 2500);
    // Every other hint is the application style's.
    for (const auto hint : {QStyle::SH_ToolTip_FallAsleepDelay, QStyle::SH_ToolTipLabel_Opacity,
                            QStyle::SH_LineEdit_PasswordCharacter}) {
        QCOMPARE(style->styleHint(hint), QApplication::style()->styleHint(hint));
    }
}

QTEST_MAIN(TestWindowLook)
#include "tst_windowlook.moc"
