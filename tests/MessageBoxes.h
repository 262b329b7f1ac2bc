#pragma once

// For tests that open a modal message box: records what the box showed and closes it with a
// key, as the user would, and checks it is the program's error box.

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include <functional>

// What a message box showed, and how the test closed it.
struct SeenBox
{
    bool seen = false;
    QString title;
    QString text;
    QStringList buttons;
    bool defaultIsOk = false;
    bool escapeIsOk = false;
    bool hasStandardIcon = true;
    bool hasPicture = false;
    QRect geometry;
    QString label1AtClose;
};

// Waits for the next modal message box, records it and closes it with key. The box runs its
// own event loop, so the watcher is a timer that polls from inside that loop.
inline void closeNextBox(SeenBox &seen, Qt::Key key, int closeAfterMs = 0,
                         const std::function<void(SeenBox &)> &beforeClose = {})
{
    auto *poll = new QTimer(qApp);
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, poll, [=, &seen] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) {
            return;
        }
        poll->stop();
        seen.seen = true;
        seen.title = box->windowTitle();
        seen.text = box->text();
        for (QAbstractButton *button : box->buttons()) {
            seen.buttons << button->text();
        }
        seen.defaultIsOk = box->defaultButton() && box->defaultButton()->text() == "OK";
        seen.escapeIsOk = box->escapeButton() && box->escapeButton()->text() == "OK";
        seen.hasStandardIcon = box->icon() != QMessageBox::NoIcon;
        seen.hasPicture = !box->iconPixmap().isNull();
        seen.geometry = box->frameGeometry();
        QTimer::singleShot(closeAfterMs, box, [=, &seen] {
            if (beforeClose) {
                beforeClose(seen);
            }
            // Keys go where the user's keys would: to the box's focused button.
            QWidget *target = box->focusWidget() ? box->focusWidget() : box;
            QTest::keyClick(target, key);
        });
        poll->deleteLater();
    });
    poll->start();
}

// The box was shown, with the given title and message, one "OK" that Enter and Esc both press,
// and a picture instead of a standard icon (a standard icon would raise an alert that some
// desktops sound). A helper, so the caller goes on after a failure: use VERIFY_ERROR_BOX.
inline void verifyErrorBox(const SeenBox &seen, const QString &title, const QString &message)
{
    QVERIFY(seen.seen);
    QCOMPARE(seen.title, title);
    QCOMPARE(seen.text, message);
    QCOMPARE(seen.buttons, QStringList{"OK"});
    QVERIFY(seen.defaultIsOk);
    QVERIFY(seen.escapeIsOk);
    QVERIFY(!seen.hasStandardIcon);
    QVERIFY(seen.hasPicture);
}

#define VERIFY_ERROR_BOX(seen, title, message)                                                    \
    do {                                                                                          \
        verifyErrorBox(seen, title, message);                                                     \
        if (QTest::currentTestFailed()) {                                                         \
            return;                                                                               \
        }                                                                                         \
    } while (false)
