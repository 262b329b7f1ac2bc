// The application title made from the executable's file name.

#include "ApplicationTitle.h"

#include <QTest>

class TestApplicationTitle : public QObject
{
    Q_OBJECT

private slots:
    void applicationTitle_data();
    void applicationTitle();
};

void TestApplicationTitle::applicationTitle_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");
    QTest::newRow("plain") << "/usr/bin/tiklor" << "tiklor";
    QTest::newRow("first kept, rest lowered") << "/opt/TIKLOR" << "Tiklor";
    QTest::newRow("cut at the first dot") << "/opt/Tik.Lor.exe" << "Tik";
    // The directory has to be dropped before the dot is looked for, or the cut would fall inside
    // "v1.0".
    QTest::newRow("dot in the directory") << "/opt/v1.0/TikLor" << "Tiklor";
    QTest::newRow("relative") << "TikLor.EXE" << "Tiklor";
    QTest::newRow("one character") << "/x/T.exe" << "T";
    // The first dot is also the first character, so the cut leaves nothing and the title is empty.
    QTest::newRow("starts with a dot") << "/x/.Tiklor" << "";
}

void TestApplicationTitle::applicationTitle()
{
    QFETCH(QString, path);
    QFETCH(QString, title);
    // The slot has the same name as the function under test and hides it; the :: reaches the free
    // function.
    QCOMPARE(::applicationTitle(path), title);
}

QTEST_APPLESS_MAIN(TestApplicationTitle)
#include "tst_applicationtitle.moc"
