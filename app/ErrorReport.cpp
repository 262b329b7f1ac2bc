#include "ErrorReport.h"

#include "ApplicationTitle.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

namespace {

// A message box that stands in the middle of the primary screen rather than over its parent.
class CentredMessageBox : public QMessageBox
{
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent *event) override
    {
        // QMessageBox settles its size in its own showEvent; the window is mapped only after
        // this returns, so moving here places it before it appears.
        QMessageBox::showEvent(event);
        if (const QScreen *screen = QGuiApplication::primaryScreen()) {
            QRect frame = frameGeometry();
            frame.moveCenter(screen->geometry().center());
            move(frame.topLeft());
        }
    }
};

void runBox(QWidget *parent, const QString &title, const QString &message)
{
    CentredMessageBox box(parent);
    box.setWindowTitle(title);
    box.setText(message);
    box.setTextFormat(Qt::PlainText);
    // setIcon(Critical) would also raise an accessibility alert, which some desktops turn
    // into a sound; the box must stay silent, so it gets the picture only.
    const int size = box.style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &box);
    box.setIconPixmap(
        box.style()->standardIcon(QStyle::SP_MessageBoxCritical, nullptr, &box).pixmap(size));
    QPushButton *ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    box.exec();
}

} // namespace

void showErrorBox(QWidget *parent, const QString &message)
{
    runBox(parent, QStringLiteral("Error"), message);
}

QString reportText(const QString &message)
{
    if (message.isEmpty() || message.back().unicode() <= u'.') {
        return message;
    }
    return message + u'.';
}

void reportUnhandled(const QString &message)
{
    // Owned by the application, not by a window: it may come before the window is visible.
    runBox(nullptr, applicationTitle(QCoreApplication::applicationFilePath()),
           reportText(message));
}
