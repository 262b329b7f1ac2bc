#pragma once

// The main window, FormMain of class TFormMain, and how it fits with the rest.
//
// Unit1.ui fixes every control, and the window inherits the class uic makes of it, so the
// controls are members under their stored names; the constructor adds the two timers and binds
// each event to its handler. The handlers only hand over: the cycle (cycle/) decides what a Start
// or a tick does and asks back through CycleHost, which this window implements on its real
// labels, fields and timers, with the beep from beep/; the settings (settings/) load the two
// numbers when the window is first shown and save the fields on "Save settings", and the window
// turns their result into its messages. After every handler that may move the next beep, the
// window tells beep/ when it is due, so that the sound output is awake for it. The five counters
// live in one process-wide CycleState.
//
// Everything runs on the event-loop thread. Anything a handler lets escape goes to the default
// error report (ErrorReport.h) and the loop goes on.

#include "Cycle.h"
#include "ui_Unit1.h"

#include <QString>
#include <QWidget>

#include <filesystem>
#include <string>

class QTimer;
class WindowPlacement;

// The counters shared by the handlers, one set per process.
CycleState &cycleState();

class TFormMain : public QWidget, public Ui::TFormMain, public CycleHost
{
    Q_OBJECT

public:
    // settingsPath is where FormShow and SpeedButton1Click find tiklor.ini; the program always
    // uses the file beside the executable, tests point it elsewhere. dpi is the screen density
    // the layout is fitted to; 0, as the program passes, takes the window's screen.
    explicit TFormMain(QWidget *parent = nullptr, const QString &settingsPath = {}, int dpi = 0);

    // The controls (Label1 to Label7, SpeedButton1 and 2, BitBtn1, Panel1, Edit1, Edit2) come
    // from Unit1.ui; the timers are the window's own.
    QTimer *Timer1 = nullptr;
    QTimer *Timer2 = nullptr;

    void Timer1Timer();
    void Timer2Timer();
    void SpeedButton2Click();
    void BitBtn1Click();
    void FormShow();
    void SpeedButton1Click();

    // CycleHost
    std::string countdownText() override;
    std::string clickEveryText() override;
    void showCountdownLeft(const std::string &text) override;
    void showClickIn(const std::string &text) override;
    void showPassedClicks(const std::string &text) override;
    void setCountdownTimerEnabled(bool enabled) override;
    void setClickTimerEnabled(bool enabled) override;
    void showError(const std::string &message) override;
    void playBeep() override;

protected:
    void showEvent(QShowEvent *event) override;
    // Follows a new palette: the window's colour and the pictures' outlines (light or dark).
    bool event(QEvent *event) override;

private:
    class DueBeepFollower;

    // Tells the sound side when the next beep is due (PlayBeep.h: expectBeep), from the ticking
    // timer and the cycle's count of ticks to its beep.
    void followDueBeep() noexcept;
    void bindHandler(const auto *sender, auto signal, void (TFormMain::*handler)());
    void followButtonFace();
    void loadPictures();

    std::filesystem::path m_settingsPath;
    bool m_shown = false;
    // The buttons exist and have their pictures; palette changes before that wait for them.
    bool m_picturesLoaded = false;
    // Centres the window when it is first shown (WindowPlacement.h).
    WindowPlacement *m_placement = nullptr;
};

// The one main window of the program.
extern TFormMain *FormMain;
