#include "DesktopWindow.h"

#include "ApplicationTitle.h"

#include "X11WindowHints.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QWidget>

namespace {

class DesktopHints : public QObject
{
public:
    explicit DesktopHints(QWidget *window) : QObject(window), m_window(window)
    {
        m_iconName = applicationTitle(QCoreApplication::applicationFilePath());
        window->setWindowIconText(m_iconName);
        window->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Qt writes its own window manager hints from the window flags whenever it makes the
        // native window or its flags change; the widget's show event comes after that and
        // before the window is mapped, so the hints written here are the ones the window
        // manager reads.
        if (watched == m_window &&
            (event->type() == QEvent::Show || event->type() == QEvent::WinIdChange)) {
            apply();
        }
        return false;
    }

private:
    void apply()
    {
        if (m_window->windowHandle()) {
            writeX11WindowHints(*m_window->windowHandle(), m_iconName);
        }
    }

    QWidget *m_window;
    QString m_iconName;
};

} // namespace

void fitToDesktop(QWidget *window)
{
    new DesktopHints(window);
}
