#include "TypingLimit.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>

#include <algorithm>

TypingLimit::TypingLimit(QLineEdit *edit, int limit) : QObject(edit), m_edit(edit), m_limit(limit)
{
    edit->installEventFilter(this);
}

int TypingLimit::room() const
{
    const auto kept = m_edit->text().size() - m_edit->selectedText().size();
    return static_cast<int>(std::max<qsizetype>(0, m_limit - kept));
}

bool TypingLimit::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_edit || m_edit->isReadOnly()) {
        return false;
    }
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->matches(QKeySequence::Paste)) {
            // Like a native edit control: paste what fits.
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
