#include "Unit1.h"

#include "EmbossedLabel.h"
#include "ErrorReport.h"
#include "IntegerText.h"
#include "Pictures.h"
#include "PlayBeep.h"
#include "Settings.h"
#include "TimerSwitch.h"
#include "TypingLimit.h"
#include "WindowLook.h"
#include "WindowPlacement.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <optional>

TFormMain *FormMain = nullptr;

namespace {

// What the error box says when Save settings cannot write the file.
constexpr const char *SaveErrorMessage = "Error saving config file.";

// The layout is drawn at 96 DPI, where MS Sans Serif 8 pt is 13 px high.
constexpr int DesignDpi = 96;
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

QIcon buttonPicture(const QString &path, int images)
{
    QIcon icon;
    const QPixmap normal = transparentPicture(path, 0, images);
    if (!normal.isNull()) {
        icon.addPixmap(normal, QIcon::Normal);
    }
    if (images > 1) {
        const QPixmap disabled = transparentPicture(path, 1, images);
        if (!disabled.isNull()) {
            icon.addPixmap(disabled, QIcon::Disabled);
        }
    }
    return icon;
}

// a * b / c rounded half away from zero, as Windows' MulDiv does for font and layout sizes.
int mulDiv(int a, int b, int c)
{
    return static_cast<int>(std::lround(static_cast<double>(a) * b / c));
}

// Font sizes are stored in points and drawn in whole pixels (8 pt is 11 px and 10 pt is 13 px at
// 96 DPI); Qt would keep the fraction and draw a different size. See docs/PLATFORM.md.
QFont pixelFont(QFont font, int dpi)
{
    font.setFamily(drawnFamily(font.family()));
    font.setPixelSize(std::max(1, mulDiv(font.pointSize(), dpi, 72)));
    return font;
}

} // namespace

CycleState &cycleState()
{
    static CycleState state;
    return state;
}

TFormMain::TFormMain(QWidget *parent, const QString &settingsPath, int dpi)
    : QWidget(parent), m_settingsPath(settingsPath.isEmpty() ? settingsFilePath() : settingsPath)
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
    QPalette buttonFace = palette();
    buttonFace.setColor(QPalette::Window, buttonFace.color(QPalette::Button));
    setPalette(buttonFace);

    // Away from 96 DPI everything is scaled by how much taller the window font's text became.
    // MS Sans Serif is 13 px high at 96 DPI; a stand-in font is measured against its own height
    // there, so that it never rescales a layout shown at the DPI it was drawn for.
    //
    // With Qt 6's own high-DPI scaling, which is on by default, this never acts: Qt scales the
    // whole window by the screen's factor and the window sees 96 DPI (on X11 at Xft.dpi 120 or
    // 144, QT_FONT_DPI=144 or QT_SCALE_FACTOR=1.5, and on Windows at 125 % and 150 %, the
    // window simply grows by that factor: 214 x 211 and 257 x 254 instead of 171 x 169). It
    // acts where the user has turned Qt's scaling off (QT_ENABLE_HIGHDPI_SCALING=0) and the
    // fonts alone follow the density; then the layout grows with the text, as it was drawn to.
    const int designHeight = textHeight(pixelFont(font(), DesignDpi));
    applyDesignFonts(dpi > 0 ? dpi : logicalDpiY());
    scaleForTextHeight(designHeight);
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
    loadPictures();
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

void TFormMain::loadPictures()
{
    setWindowIcon(QIcon(QStringLiteral(":/res/tiklor.ico")));
    SpeedButton2->setIcon(buttonPicture(QStringLiteral(":/res/speaker.bmp"), 1));
    BitBtn1->setIcon(buttonPicture(QStringLiteral(":/res/clock.bmp"), 2));
    SpeedButton1->setIcon(buttonPicture(QStringLiteral(":/res/floppy.bmp"), 2));
}

void TFormMain::applyDesignFonts(int dpi)
{
    setFont(pixelFont(font(), dpi));
    // Only the window font follows the screen's density. The controls' own fonts take their
    // design size here and grow with the window font's text height in scaleForTextHeight();
    // converting them at the screen's density as well would scale them twice.
    for (QWidget *child : findChildren<QWidget *>()) {
        if (child->testAttribute(Qt::WA_SetFont)) {
            child->setFont(pixelFont(child->font(), DesignDpi));
        }
    }
}

void TFormMain::scaleForTextHeight(int designHeight)
{
    const int height = textHeight(font());
    if (height == designHeight) {
        return;
    }
    const auto scaled = [=](int value) { return mulDiv(value, height, designHeight); };
    setFixedSize(scaled(width()), scaled(this->height()));
    for (QWidget *child : findChildren<QWidget *>()) {
        const QRect r = child->geometry();
        child->setGeometry(scaled(r.x()), scaled(r.y()), scaled(r.width()), scaled(r.height()));
        if (child->testAttribute(Qt::WA_SetFont)) {
            QFont own = child->font();
            own.setPixelSize(std::max(1, scaled(own.pixelSize())));
            child->setFont(own);
        }
    }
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

void TFormMain::Timer1Timer()
{
    countdownTick(cycleState(), *this);
}

void TFormMain::Timer2Timer()
{
    clickTick(cycleState(), *this);
}

void TFormMain::SpeedButton2Click()
{
    beepTest(*this);
}

void TFormMain::BitBtn1Click()
{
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
    showErrorBox(this, QString::fromStdString(message));
}

void TFormMain::playBeep()
{
    PlayBeep();
}
