#include "TypingLimit.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>

#include <algorithm>

TypingLimit::TypingLimit(QLineEdit *edit, int limit)
    : QObject(edit), m_edit(edit), m_limit(limit), m_before(edit->text())
{
    edit->installEventFilter(this);
    // The current text, not the signal's: a cut-back edit reports its overlong text last.
    connect(edit, &QLineEdit::textChanged, this, [this] { m_before = m_edit->text(); });
    connect(edit, &QLineEdit::textEdited, this, &TypingLimit::fitEdit);
}

void TypingLimit::fitEdit(const QString &after)
{
    const QString before = m_before;
    if (after.size() <= std::max<qsizetype>(m_limit, before.size())) {
        m_before = after;
        return;
    }
    // Paste from the context menu, a middle click or a drop got past the key filter. Work out
    // what went in: whatever follows the cursor was there before, and the rest of the old text
    // is the common beginning.
    qsizetype tail = after.size() - m_edit->cursorPosition();
    if (tail < 0 || tail > before.size() || !before.endsWith(QStringView(after).right(tail))) {
        tail = 0;
        while (tail < before.size() &&
               before[before.size() - 1 - tail] == after[after.size() - 1 - tail]) {
            ++tail;
        }
    }
    qsizetype head = 0;
    const qsizetype headRoom = std::min(before.size(), after.size()) - tail;
    while (head < headRoom && before[head] == after[head]) {
        ++head;
    }
    const qsizetype room = std::max<qsizetype>(0, m_limit - head - tail);
    const QString inserted = after.mid(head, after.size() - head - tail).left(room);
    m_edit->setText(after.left(head) + inserted + after.right(tail));
    m_edit->setCursorPosition(static_cast<int>(head + inserted.size()));
}

int TypingLimit::room() const
{
    const auto kept = m_edit->text().size() - m_edit->selectedText().size();
    return static_cast<int>(std::max<qsizetype>(0, m_limit - kept));
}

bool TypingLimit::eventFilter(QObject *watched, QEvent *event)
{
    // While QWidget's destructor runs (a field that is a window of its own is hidden there) the
    // QLineEdit part is gone already; qobject_cast sees only a QWidget then.
    if (watched != m_edit || !qobject_cast<QLineEdit *>(watched) || m_edit->isReadOnly()) {
        return false;
    }
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->matches(QKeySequence::Paste)) {
            const QString pasted = QGuiApplication::clipboard()->text();
            m_edit->insert(pasted.left(room()));
            return true;
        }
        const QString text = key->text();
        const bool inserts = !text.isEmpty() && text.front().isPrint() &&
                             !(key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier));
        return inserts && text.size() > room();
    }
    if (event->type() == QEvent::InputMethod) {
        auto *input = static_cast<QInputMethodEvent *>(event);
        const int fits = room();
        if (input->commitString().size() > fits) {
            input->setCommitString(input->commitString().left(fits), input->replacementStart(),
                                   input->replacementLength());
        }
    }
    return false;
}
