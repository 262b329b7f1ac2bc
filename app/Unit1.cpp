#include "Unit1.h"

#include "ButtonPictures.h"
#include "DensityScaling.h"
#include "EmbossedLabel.h"
#include "ErrorReport.h"
#include "HintStyle.h"
#include "IntegerText.h"
#include "PaletteContrast.h"
#include "PlayBeep.h"
#include "Settings.h"
#include "TimerSwitch.h"
#include "TypingLimit.h"
#include "WindowPlacement.h"

#include <QApplication>
#include <QEvent>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QToolButton>

#include <chrono>
#include <cstdint>
#include <optional>

TFormMain *FormMain = nullptr;

namespace {

// What the error box says when Save settings cannot write the file.
constexpr const char *SaveErrorMessage = "Error saving config file.";

constexpr int TypedCharacters = 5;
constexpr int TickInterval = 1000;

QTimer *createTimer(QObject *owner, const char *name)
{
    auto *timer = new QTimer(owner);
    timer->setObjectName(QLatin1String(name));
    timer->setInterval(TickInterval);
    // The default coarse timer may stretch a second by 5 %; a precise one keeps to the
    // schedule without drifting.
    timer->setTimerType(Qt::PreciseTimer);
    return timer;
}

void setValueText(QLabel *label, const std::string &text)
{
    label->setText(QString::fromStdString(text));
    // Labels size themselves to their text, growing to the right (under the panel).
    label->adjustSize();
}

void setFieldText(QLineEdit *field, std::int32_t value)
{
    field->setText(QString::fromStdString(integerText(value)));
    // A text wider than the field shows its beginning, not its end.
    field->setCursorPosition(0);
}

} // namespace

CycleState &cycleState()
{
    static CycleState state;
    return state;
}

TFormMain::TFormMain(QWidget *parent, const QString &settingsPath, int dpi)
    : QWidget(parent),
      m_settingsPath(settingsPath.isEmpty() ? settingsFilePath()
                                            : QFileInfo(settingsPath).filesystemFilePath())
{
    setupUi(this);
    // Made here rather than in the initialiser list: a new child sends this window an event,
    // and the window's event filters must see a whole window.
    Timer1 = createTimer(this, "Timer1");
    Timer2 = createTimer(this, "Timer2");
    m_placement = new WindowPlacement(this);

    setFixedSize(size());
    // A fixed frame with the system menu and close button only.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    followButtonFace();

    fitToDensity(*this, dpi > 0 ? dpi : logicalDpiY());
    // A fixed size has one step, the whole window from nothing. Qt otherwise passes its default
    // step scaled to the screen (2 device pixels at 150 %, from a base of -2), which no odd
    // width meets: the window manager then makes the window a pixel wider than Qt draws it.
    setBaseSize(0, 0);
    setSizeIncrement(size());
    for (QLabel *label : findChildren<QLabel *>()) {
        label->adjustSize();
    }

    new TypingLimit(Edit1, TypedCharacters);
    new TypingLimit(Edit2, TypedCharacters);
    auto *hintStyle = new HintStyle(this);
    for (QWidget *hinted :
         {static_cast<QWidget *>(SpeedButton1), static_cast<QWidget *>(SpeedButton2),
          static_cast<QWidget *>(Label7)}) {
        hinted->setStyle(hintStyle);
    }
    setWindowIcon(QIcon(QStringLiteral(":/res/tiklor.ico")));
    loadPictures();
    m_picturesLoaded = true;
    BitBtn1->setFocus();

    bindHandler(Timer1, &QTimer::timeout, &TFormMain::Timer1Timer);
    bindHandler(Timer2, &QTimer::timeout, &TFormMain::Timer2Timer);
    bindHandler(SpeedButton2, &QToolButton::clicked, &TFormMain::SpeedButton2Click);
    bindHandler(BitBtn1, &QPushButton::clicked, &TFormMain::BitBtn1Click);
    bindHandler(SpeedButton1, &QToolButton::clicked, &TFormMain::SpeedButton1Click);
}

void TFormMain::bindHandler(const auto *sender, auto signal, void (TFormMain::*handler)())
{
    connect(sender, signal, this, [this, handler] { runReported([&] { (this->*handler)(); }); });
}

void TFormMain::followButtonFace()
{
    // The window's colour is the button face. Set as the window's own colour it would stay when
    // the application's palette changes, so it is taken again from each new palette.
    QPalette buttonFace = QApplication::palette(this);
    buttonFace.setColor(QPalette::Window, buttonFace.color(QPalette::Button));
    setPalette(buttonFace);
}

void TFormMain::loadPictures()
{
    // Black outlines vanish on a dark face; there they take the colour of the buttons' text.
    const QColor outline = isDarkPalette(palette())
                               ? palette().color(QPalette::Active, QPalette::ButtonText)
                               : QColor();
    SpeedButton2->setIcon(buttonPicture(QStringLiteral(":/res/speaker.bmp"), 1, outline));
    BitBtn1->setIcon(buttonPicture(QStringLiteral(":/res/clock.bmp"), 2, outline));
    SpeedButton1->setIcon(buttonPicture(QStringLiteral(":/res/floppy.bmp"), 2, outline));
}

bool TFormMain::event(QEvent *event)
{
    const bool handled = QWidget::event(event);
    // Qt hands a new application palette to event() alone, not to changeEvent().
    if (event->type() == QEvent::ApplicationPaletteChange) {
        followButtonFace();
    } else if (event->type() == QEvent::PaletteChange && m_picturesLoaded) {
        loadPictures();
    }
    return handled;
}

void TFormMain::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Qt shows the window again when it comes back from being minimised: the settings are
    // loaded and the window placed only when it first appears on the screen.
    if (m_shown || isMinimized()) {
        return;
    }
    m_shown = true;
    runReported([this] { FormShow(); });
    m_placement->centre();
}

// Tells the sound side when the next beep is due once a handler that may have changed it ends,
// however it ends: a timer refused at the end of the countdown leaves by an exception.
class TFormMain::DueBeepFollower
{
public:
    explicit DueBeepFollower(TFormMain &window) : m_window(window) {}
    ~DueBeepFollower() { m_window.followDueBeep(); }

    DueBeepFollower(const DueBeepFollower &) = delete;
    DueBeepFollower &operator=(const DueBeepFollower &) = delete;

private:
    TFormMain &m_window;
};

void TFormMain::followDueBeep() noexcept
{
    using std::chrono::milliseconds;
    // A beep further off is told at a later tick.
    constexpr std::int64_t HorizonTicks = 3600;
    std::optional<milliseconds> dueIn;
    const QTimer *ticking = Timer1->isActive() ? Timer1 : Timer2->isActive() ? Timer2 : nullptr;
    // A timer the system refused counts as active but has no time left, and never ticks.
    if (ticking && ticking->remainingTime() >= 0) {
        const std::int64_t ticks = ticking == Timer1 ? countdownTicksToBeep(cycleState())
                                                     : clickTicksToBeep(cycleState());
        if (ticks <= HorizonTicks) {
            dueIn = milliseconds(ticking->remainingTime()) +
                    (ticks - 1) * milliseconds(ticking->interval());
        }
    }
    try {
        expectBeep(dueIn);
    } catch (...) {
        // Waking the output ahead is worth no error report.
    }
}

void TFormMain::Timer1Timer()
{
    const DueBeepFollower follower(*this);
    countdownTick(cycleState(), *this);
}

void TFormMain::Timer2Timer()
{
    const DueBeepFollower follower(*this);
    clickTick(cycleState(), *this);
}

void TFormMain::SpeedButton2Click()
{
    beepTest(*this);
}

void TFormMain::BitBtn1Click()
{
    const DueBeepFollower follower(*this);
    start(cycleState(), *this);
}

void TFormMain::FormShow()
{
    const Settings settings = loadSettings(m_settingsPath);
    cycleState().Countdown = settings.countdown;
    cycleState().ClickEvery = settings.clickEvery;
    setFieldText(Edit1, settings.countdown);
    setFieldText(Edit2, settings.clickEvery);
}

void TFormMain::SpeedButton1Click()
{
    switch (saveSettings(m_settingsPath, countdownText(), clickEveryText())) {
    case SaveResult::Saved:
        break;
    case SaveResult::IncorrectNumbers:
        showError(IncorrectNumbersMessage);
        break;
    case SaveResult::WriteFailed:
        showError(SaveErrorMessage);
        break;
    }
}

std::string TFormMain::countdownText()
{
    return Edit1->text().toStdString();
}

std::string TFormMain::clickEveryText()
{
    return Edit2->text().toStdString();
}

void TFormMain::showCountdownLeft(const std::string &text)
{
    setValueText(Label1, text);
}

void TFormMain::showClickIn(const std::string &text)
{
    setValueText(Label2, text);
}

void TFormMain::showPassedClicks(const std::string &text)
{
    setValueText(Label3, text);
}

void TFormMain::setCountdownTimerEnabled(bool enabled)
{
    setTimerEnabled(*Timer1, enabled);
}

void TFormMain::setClickTimerEnabled(bool enabled)
{
    setTimerEnabled(*Timer2, enabled);
}

void TFormMain::showError(const std::string &message)
{
    // Start has stopped the clicks before its error box: no beep of theirs is due any more.
    followDueBeep();
    showErrorBox(this, QString::fromStdString(message));
}

void TFormMain::playBeep()
{
    PlayBeep();
}
