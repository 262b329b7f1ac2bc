// The typing limit on a bare line edit: typed keys, pasting by key, paste from the menu and drops
// put in only what fits, while text the program sets goes in whole.

#include "TypingLimit.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <QWidget>

#include <memory>

namespace {

constexpr int Limit = 5;

} // namespace

class TestTypingLimit : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void keys_data();
    void keys();
    void otherEditsCutToFit_data();
    void otherEditsCutToFit();
    void fieldWindowClosesCleanly();

private:
    // A field of the window's size on a plain window, as the window holds its fields.
    std::unique_ptr<QWidget> m_window;
    QLineEdit *m_edit = nullptr;
};

void TestTypingLimit::init()
{
    m_window = std::make_unique<QWidget>();
    m_window->resize(171, 169);
    m_edit = new QLineEdit(m_window.get());
    m_edit->setGeometry(8, 8, 33, 21);
    const auto *limit = new TypingLimit(m_edit, Limit);
    QCOMPARE(limit->parent(), m_edit);
    QCOMPARE(limit->limit(), Limit);
    m_window->show();
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    m_edit->setFocus();
}

void TestTypingLimit::cleanup()
{
    m_window.reset();
    m_edit = nullptr;
}

void TestTypingLimit::keys_data()
{
    // The program sets text and the selection (-1: the cursor at the end), then the user presses
    // Backspace, types, and pastes by key, in that order.
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("selectionStart");
    QTest::addColumn<int>("selectionLength");
    QTest::addColumn<int>("backspaces");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("expected");

    QTest::newRow("typing stops at the limit")
        << "" << -1 << 0 << 0 << "123456" << "" << "12345";
    QTest::newRow("a selected character may be typed over")
        << "12345" << 0 << 1 << 0 << "9" << "" << "92345";
    QTest::newRow("typing cannot lengthen a longer program text")
        << "1234567" << -1 << 0 << 0 << "8" << "" << "1234567";
    QTest::newRow("deleting shortens a longer program text")
        << "1234567" << -1 << 0 << 3 << "" << "" << "1234";
    QTest::newRow("after deleting, typing fills up to the limit")
        << "1234567" << -1 << 0 << 3 << "xyz" << "" << "1234x";
    QTest::newRow("paste by key puts in what fits")
        << "12" << -1 << 0 << 0 << "" << "678" << "12678";
    QTest::newRow("paste by key into a full field puts in nothing")
        << "12678" << -1 << 0 << 0 << "" << "678" << "12678";
}

void TestTypingLimit::keys()
{
    QFETCH(QString, text);
    QFETCH(int, selectionStart);
    QFETCH(int, selectionLength);
    QFETCH(int, backspaces);
    QFETCH(QString, typed);
    QFETCH(QString, pasted);

    m_edit->setText(text);
    // Text put there by the program is shown in full.
    QCOMPARE(m_edit->text(), text);
    if (selectionStart < 0) {
        m_edit->end(false);
    } else {
        m_edit->setSelection(selectionStart, selectionLength);
    }
    for (int i = 0; i < backspaces; ++i) {
        QTest::keyClick(m_edit, Qt::Key_Backspace);
    }
    QTest::keyClicks(m_edit, typed);
    if (!pasted.isEmpty()) {
        QApplication::clipboard()->setText(pasted);
        QTest::keySequence(m_edit, QKeySequence::Paste);
    }
    QTEST(m_edit->text(), "expected");
}

void TestTypingLimit::otherEditsCutToFit_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("selectionStart");
    QTest::addColumn<int>("selectionLength");
    QTest::addColumn<bool>("drop");
    QTest::addColumn<QString>("inserted");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("cursor");

    // The cursor, or the selection, is where the text goes; a drop lands at the end. The cursor
    // stands after what went in.
    QTest::newRow("paste at the end") << "12" << 2 << 0 << false << "abcdefghij" << "12abc" << 5;
    QTest::newRow("paste in front, same characters")
        << "12" << 0 << 0 << false << "1212121212" << "12112" << 3;
    QTest::newRow("paste over all")
        << "12345" << 0 << 5 << false << "abcdefghij" << "abcde" << 5;
    QTest::newRow("paste that fits") << "1" << 1 << 0 << false << "2345" << "12345" << 5;
    QTest::newRow("paste into a longer program text")
        << "1234567" << 7 << 0 << false << "89" << "1234567" << 7;
    QTest::newRow("paste over part of a longer text")
        << "1234567" << 2 << 2 << false << "abcd" << "12567" << 2;
    QTest::newRow("drop at the end") << "12" << 0 << 0 << true << "abcdefghij" << "12abc" << 5;
}

void TestTypingLimit::otherEditsCutToFit()
{
    // Paste from the context menu and drops insert only what fits, as a native edit does.
    QFETCH(QString, text);
    QFETCH(int, selectionStart);
    QFETCH(int, selectionLength);
    QFETCH(bool, drop);
    QFETCH(QString, inserted);

    QLineEdit *edit = m_edit;
    edit->setText(text);
    edit->setSelection(selectionStart, selectionLength);
    if (drop) {
        QMimeData data;
        data.setText(inserted);
        const QPoint at(edit->width() - 3, edit->height() / 2);
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(edit, &enter);
        QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(edit, &move);
        QDropEvent dropped(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(edit, &dropped);
        QVERIFY(dropped.isAccepted());
    } else {
        QApplication::clipboard()->setText(inserted);
        edit->paste();
    }
    QTEST(edit->text(), "expected");
    QTEST(edit->cursorPosition(), "cursor");
    // The field still takes program text of any length.
    edit->setText(QStringLiteral("1234567890"));
    QCOMPARE(edit->text(), QStringLiteral("1234567890"));
}

void TestTypingLimit::fieldWindowClosesCleanly()
{
    // A limited field that is a window of its own gets events while QWidget's destructor hides
    // it, after the QLineEdit part is gone; the filter must not treat it as a line edit then
    // (the sanitizers report the call otherwise).
    auto *edit = new QLineEdit;
    new TypingLimit(edit, Limit);
    edit->show();
    edit->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(edit));
    QTest::keyClicks(edit, QStringLiteral("1234567"));
    QCOMPARE(edit->text(), QStringLiteral("12345"));
    delete edit;
}

QTEST_MAIN(TestTypingLimit)
#include "tst_typinglimit.moc"
