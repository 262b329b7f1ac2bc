// The error box and the default error report: the box's look and place, the report's full-stop
// rule, and a handler's escape reported.

#include "ErrorReport.h"

#include "Cycle.h"
#include "MessageBoxes.h"

#include <QApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWidget>

class TestErrorReport : public QObject
{
    Q_OBJECT

private slots:
    void errorBoxIsCentred();
    void reportText_data();
    void reportText();
    void defaultReportCatchesEscapes();
};

void TestErrorReport::errorBoxIsCentred()
{
    // Centred on the screen, not over its parent in the corner.
    QWidget parent;
    parent.resize(171, 169);
    parent.show();
    parent.move(0, 0);
    SeenBox seen;
    closeNextBox(seen, Qt::Key_Escape);
    showErrorBox(&parent, QStringLiteral("Incorrect numbers!"));
    VERIFY_ERROR_BOX(seen, QStringLiteral("Error"), QStringLiteral("Incorrect numbers!"));
    const QPoint screenCentre = QGuiApplication::primaryScreen()->geometry().center();
    QVERIFY2((seen.geometry.center() - screenCentre).manhattanLength() <= 2,
             qPrintable(QStringLiteral("box at %1,%2 %3x%4")
                            .arg(seen.geometry.x())
                            .arg(seen.geometry.y())
                            .arg(seen.geometry.width())
                            .arg(seen.geometry.height())));
}

void TestErrorReport::reportText_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("timer refusal") << "Not enough timers available"
                                   << "Not enough timers available.";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("ends in a full stop") << "Done." << "Done.";
    QTest::newRow("ends in a dash, below the stop") << "Range 1-" << "Range 1-";
    QTest::newRow("ends in a space") << "Oops " << "Oops ";
    QTest::newRow("ends in an exclamation mark") << "Stop!" << "Stop!";
    QTest::newRow("ends in a slash, above the stop") << "path/" << "path/.";
    QTest::newRow("ends in a digit") << "code 5" << "code 5.";
    QTest::newRow("ends in a letter beyond ASCII") << "caf\u00e9" << "caf\u00e9.";
}

void TestErrorReport::reportText()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(::reportText(message), shown);
}

// A handler run by the event loop lets the refused timer escape: the report shows it, and the
// loop goes on to deliver an event posted after the handler.
void TestErrorReport::defaultReportCatchesEscapes()
{
    SeenBox seen;
    closeNextBox(seen, Qt::Key_Return);
    QEventLoop loop;
    QTimer::singleShot(0, &loop, [&] {
        runReported([] { throw TimerRefused(); });
        QTimer::singleShot(0, &loop, [&] { loop.exit(0); });
    });
    // An exception that got past the report would end the program here instead.
    QTimer::singleShot(30000, &loop, [&] { loop.exit(1); });
    QCOMPARE(loop.exec(), 0);
    // Headed by this test program's own name.
    VERIFY_ERROR_BOX(seen, QStringLiteral("tst_errorreport"),
                     QStringLiteral("Not enough timers available."));
}

QTEST_MAIN(TestErrorReport)
#include "tst_errorreport.moc"
