#pragma once

// Limits how many characters the user can type into a line edit, while text the program puts
// there is shown in full: the limit of a Windows edit control (EM_LIMITTEXT), which pastes only
// what fits and never cuts text set by the program (docs/PLATFORM.md). QLineEdit::setMaxLength
// would also cut setText(), and a validator would no longer undo typing once the program has
// set a longer text, so the limit works on the input events instead: typed keys, input-method
// commits and pasting by key. Every other user edit (paste from the context menu, middle-click
// paste, drops) is caught afterwards through textEdited, which setText() does not emit, and cut
// back to what fits.

#include <QObject>
#include <QString>

class QLineEdit;

class TypingLimit : public QObject
{
public:
    // Installs itself on edit, which owns it.
    TypingLimit(QLineEdit *edit, int limit);

    int limit() const { return m_limit; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Cuts a user edit that left the field longer than the limit and than it was down to what
    // fits.
    void fitEdit(const QString &after);
    // How many characters may still go in, counting the selection as gone.
    int room() const;

    QLineEdit *m_edit;
    int m_limit;
    // The text before the edit being looked at.
    QString m_before;
};
