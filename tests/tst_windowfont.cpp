// The window's stand-in for the classic font.

#include "WindowFont.h"

#include <QFontDatabase>
#include <QTest>

class TestWindowFont : public QObject
{
    Q_OBJECT

private slots:
    void drawnFamily();
};

void TestWindowFont::drawnFamily()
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

QTEST_MAIN(TestWindowFont)
#include "tst_windowfont.moc"
