// The main window on the offscreen platform: its stored layout, its keyboard behaviour, and the
// handlers wired to real clicks, real timers and the error box. The window's helpers (typing
// limit, timer switch, error report, placement) have tests of their own.

#include "ClassicFont.h"
#include "DensityScaling.h"
#include "EmbossedLabel.h"
#include "MessageBoxes.h"
#include "OuterRect.h"
#include "Unit1.h"

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>

#include <memory>

namespace {

// The search goes through all descendants, which is how Edit1, Edit2 and SpeedButton1 are found
// although they sit inside Panel1. An unknown object name gives null.
QWidget *child(QWidget *window, const char *name)
{
    return window->findChild<QWidget *>(QLatin1String(name));
}

} // namespace

// Each test builds its own window on its own temporary settings path and reads results back from
// the public widgets, the two timers and cycleState(). Clicks and keys go in as simulated input.
// Ticks come either from calling Timer1Timer() and Timer2Timer() directly, which is quick and
// exact, or from the running timers in the tests that are about time itself.
class TestUnit1 : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void structure_data();
    void structure();
    void windowFrame();
    void fonts();
    void scaledToDensity_data();
    void scaledToDensity();
    void hints();
    void tabOrderAndFocus();
    void timersAtStart();
    void accessibleNames();
    void valueLabelsRunUnderPanel();
    void creditLabelIsEmbossed();
    void pictures();

    void formShowLoadsSettingsOnce();
    void centredOnVirtualScreen();

    void startWithValidFields();
    void startWithInvalidFields_data();
    void startWithInvalidFields();
    void keyOnFocusedStartStarts_data();
    void keyOnFocusedStartStarts();
    void enterInFieldClicksNothing();
    void tabIntoFieldSelectsAll();
    void fieldsLimitTyping();
    void saveSettingsButton();

    void ticksGoOnBehindErrorBox();
    void realTimerTicks();

private:
    std::unique_ptr<TFormMain> makeWindow();
    // Tests that need focus or input start with this. A failed QVERIFY in here leaves only the
    // helper, so the calling test is marked as failed but runs on.
    void showActive(TFormMain &window);

    // Holds a fresh directory for the length of one test; destroying the object deletes the
    // directory with whatever was saved in it.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Names a file that does not exist until a test or the window writes it. A window shown before
    // that has only its defaults to load, 15 for the countdown and 300 for the click interval.
    QString m_iniPath;
};

void TestUnit1::init()
{
    // The cycle numbers are reached without going through a window, so destroying the window is
    // not enough to clear them. Without this line formShowLoadsSettingsOnce() could find a
    // countdown left by an earlier test where it expects 0.
    cycleState() = CycleState{};
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_iniPath = m_dir->filePath(QStringLiteral("tiklor.ini"));
}

void TestUnit1::cleanup()
{
    // The windows are locals of the test functions, so they are gone by now and the settings file
    // can be deleted.
    m_dir.reset();
}

std::unique_ptr<TFormMain> TestUnit1::makeWindow()
{
    // The window is returned unshown, with "--" still in its fields, because the settings are
    // loaded on show. The constructor's third argument, the DPI, keeps its default here;
    // scaledToDensity() passes it.
    return std::make_unique<TFormMain>(nullptr, m_iniPath);
}

void TestUnit1::showActive(TFormMain &window)
{
    // Showing also loads the settings into Edit1 and Edit2. Tests must therefore set their own
    // field texts after calling this helper, or the load would overwrite them.
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
}

// Positions are relative to the parent named in the row. Edit1 at 8, 8 inside Panel1 at 120, 2
// thus appears at 128, 10 in the window.
void TestUnit1::structure_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("parentName");
    QTest::addColumn<QRect>("design");
    // Where this is true only the top left corner of the design rectangle is compared, since the
    // width and height depend on the font in use.
    QTest::addColumn<bool>("sizesToText");
    QTest::addColumn<QString>("text");

    const QString window = QStringLiteral("FormMain");
    const QString panel = QStringLiteral("Panel1");
    QTest::newRow("Label1") << "Label1"
                            << "QLabel" << window << QRect(80, 8, 11, 16) << true << "--";
    QTest::newRow("Label2") << "Label2"
                            << "QLabel" << window << QRect(80, 40, 11, 16) << true << "--";
    QTest::newRow("Label3") << "Label3"
                            << "QLabel" << window << QRect(80, 72, 11, 16) << true << "--";
    QTest::newRow("Label4") << "Label4"
                            << "QLabel" << window << QRect(8, 10, 54, 13) << true << "Countdown";
    QTest::newRow("Label5") << "Label5"
                            << "QLabel" << window << QRect(8, 42, 34, 13) << true << "Click in";
    QTest::newRow("Label6") << "Label6"
                            << "QLabel" << window << QRect(8, 74, 65, 13) << true
                            << "Passed clicks";
    QTest::newRow("SpeedButton2") << "SpeedButton2"
                                  << "QToolButton" << window << QRect(128, 144, 33, 22) << false
                                  << "";
    QTest::newRow("Label7") << "Label7"
                            << "QLabel" << window << QRect(8, 152, 53, 13) << true << "by Morvane";
    QTest::newRow("BitBtn1") << "BitBtn1"
                             << "QPushButton" << window << QRect(24, 104, 121, 33) << false
                             << "Start";
    // The empty text is only a filler for this row: a plain QFrame matches none of the casts at
    // the end of structure(), so no text is compared.
    QTest::newRow("Panel1") << "Panel1"
                            << "QFrame" << window << QRect(120, 2, 49, 89) << false << "";
    QTest::newRow("SpeedButton1") << "SpeedButton1"
                                  << "QToolButton" << panel << QRect(8, 64, 33, 22) << false << "";
    QTest::newRow("Edit1") << "Edit1"
                           << "QLineEdit" << panel << QRect(8, 8, 33, 21) << false << "--";
    QTest::newRow("Edit2") << "Edit2"
                           << "QLineEdit" << panel << QRect(8, 40, 33, 21) << false << "--";
}

void TestUnit1::structure()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, parentName);
    QFETCH(QRect, design);
    QFETCH(bool, sizesToText);
    QFETCH(QString, text);

    auto window = makeWindow();
    QWidget *widget = window->findChild<QWidget *>(name);
    QVERIFY(widget);
    // A subclass passes too, which Label7 needs: it is listed as a QLabel but is an EmbossedLabel.
    // On failure the message gives the real class name.
    QVERIFY2(widget->inherits(className.toLatin1()), widget->metaObject()->className());
    QCOMPARE(widget->parentWidget()->objectName(), parentName);

    if (sizesToText) {
        // Labels keep their left and top edge and take the size of their text.
        QCOMPARE(widget->pos(), design.topLeft());
        QCOMPARE(widget->size(), widget->sizeHint());
    } else {
        QCOMPARE(widget->geometry(), design);
    }

    if (auto *label = qobject_cast<QLabel *>(widget)) {
        QCOMPARE(label->text(), text);
    } else if (auto *edit = qobject_cast<QLineEdit *>(widget)) {
        QCOMPARE(edit->text(), text);
    } else if (auto *button = qobject_cast<QAbstractButton *>(widget)) {
        QCOMPARE(button->text(), text);
    }
}

void TestUnit1::windowFrame()
{
    auto window = makeWindow();
    QCOMPARE(window->objectName(), QStringLiteral("FormMain"));
    QCOMPARE(window->windowTitle(), QStringLiteral("Tiklor v.1.0"));
    QCOMPARE(window->size(), QSize(171, 169));
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    QCOMPARE(window->minimumSize(), QSize(171, 169));
    QCOMPARE(window->maximumSize(), QSize(171, 169));

    const Qt::WindowFlags flags = window->windowFlags();
    QVERIFY(flags.testFlag(Qt::Window));
    QVERIFY(flags.testFlag(Qt::WindowTitleHint));
    QVERIFY(flags.testFlag(Qt::WindowSystemMenuHint));
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowContextHelpButtonHint));

    // The window background has to be the button face colour, so that buttons and background form
    // one surface.
    QCOMPARE(window->palette().color(QPalette::Window), window->palette().color(QPalette::Button));
    // The panel paints its own face, so what runs under it stays hidden.
    QVERIFY(child(window.get(), "Panel1")->autoFillBackground());
    auto *panel = qobject_cast<QFrame *>(child(window.get(), "Panel1"));
    QCOMPARE(panel->frameShape(), QFrame::Panel);
    QCOMPARE(panel->frameShadow(), QFrame::Sunken);
    QCOMPARE(panel->lineWidth(), 1);

    for (const char *name : {"SpeedButton1", "SpeedButton2"}) {
        auto *tool = qobject_cast<QToolButton *>(child(window.get(), name));
        // With auto-raise on, a tool button shows its raised edge only under the pointer; these
        // two have to show it all the time.
        QVERIFY2(!tool->autoRaise(), name);
    }
}

void TestUnit1::fonts()
{
    // The stored fonts are MS Sans Serif 8 pt and 10 pt, asked for as the 11 and 13 px they are
    // at 96 DPI (the offscreen screen's); where MS Sans Serif is missing, a stand-in with similar
    // metrics is named directly, not whatever fontconfig picks first.
    auto window = makeWindow();
    QCOMPARE(window->logicalDpiY(), 96);
    const QString family = window->font().family();
    const QStringList expected{"MS Sans Serif", "Liberation Sans", "Arimo", "Arial",
                               "DejaVu Sans"};
    QVERIFY2(expected.contains(family), qPrintable(family));
    QCOMPARE(family, drawnFamily(QStringLiteral("MS Sans Serif")));
    // QFontInfo reports the font actually matched, while QFont only repeats the request. Equal
    // names mean that the family is installed and no substitute was taken silently.
    QCOMPARE(QFontInfo(window->font()).family(), family);
    // 8 pt at 96 DPI is 8 * 96 / 72 = 10.67 pixels, rounded to 11. The 10 pt labels come to 13.33,
    // rounded to 13.
    QCOMPARE(window->font().pixelSize(), 11);
    QVERIFY(!window->font().bold());

    for (const char *name : {"Label4", "Label5", "Label6", "Label7", "Edit1", "Edit2"}) {
        QCOMPARE(child(window.get(), name)->font(), window->font());
    }
    for (const char *name : {"Label1", "Label2", "Label3"}) {
        const QFont font = child(window.get(), name)->font();
        QCOMPARE(font.family(), family);
        QCOMPARE(font.pixelSize(), 13);
        QVERIFY2(font.bold(), name);
        QVERIFY2(QFontInfo(font).bold(), name);
    }
    const QFont start = child(window.get(), "BitBtn1")->font();
    QCOMPARE(start.family(), family);
    QCOMPARE(start.pixelSize(), 13);
    QVERIFY(!start.bold());

    // At the DPI the layout was drawn for, nothing is rescaled, whatever the stand-in.
    QCOMPARE(window->size(), QSize(171, 169));
    QCOMPARE(child(window.get(), "BitBtn1")->geometry(), QRect(24, 104, 121, 33));
    // Caption labels end before their value labels begin.
    for (const char *name : {"Label4", "Label5", "Label6"}) {
        // right() is the last column inside the label, x + width - 1, so the bound leaves at least
        // column 79 free before the value labels at 80. For a label at x = 8 the widest that
        // passes is 71 pixels, ending at 78.
        QVERIFY2(child(window.get(), name)->geometry().right() < 80 - 1, name);
    }
}

void TestUnit1::scaledToDensity_data()
{
    QTest::addColumn<int>("dpi");
    QTest::newRow("96, as drawn") << 96;
    QTest::newRow("120") << 120;
    QTest::newRow("144") << 144;
    QTest::newRow("192") << 192;
}

void TestUnit1::scaledToDensity()
{
    // The window font follows the density; everything else, the controls' own fonts included,
    // grows once, by how much taller the window font's digit became.
    QFETCH(int, dpi);
    auto window = std::make_unique<TFormMain>(nullptr, m_iniPath, dpi);
    // The rounding gives 11 pixels at 96 DPI, 13 at 120, 16 at 144 and 21 at 192.
    const int windowPixels = qRound(8 * dpi / 72.0);
    QCOMPARE(window->font().pixelSize(), windowPixels);

    // The copy keeps the family and changes only the size, so the ratio below compares one
    // typeface with itself at 11 pixels and at the current size.
    QFont design = window->font();
    design.setPixelSize(11);
    const int designHeight = textHeight(design);
    const int height = textHeight(window->font());
    // Each coordinate is scaled from its design value and rounded on its own, and the
    // multiplication in double comes before the division so that no fraction is lost early. With
    // heights of 13 and 16, for example, 33 becomes 40.6 and so 41.
    const auto scaled = [=](int value) { return qRound(double(value) * height / designHeight); };

    QCOMPARE(window->size(), QSize(scaled(171), scaled(169)));
    QCOMPARE(child(window.get(), "BitBtn1")->geometry(),
             QRect(scaled(24), scaled(104), scaled(121), scaled(33)));
    QCOMPARE(child(window.get(), "Edit2")->geometry(),
             QRect(scaled(8), scaled(40), scaled(33), scaled(21)));
    for (const char *name : {"Label1", "Label2", "Label3", "BitBtn1"}) {
        const int pixels = child(window.get(), name)->font().pixelSize();
        QCOMPARE(pixels, scaled(13));
        // 10 pt is 13 px at 96 DPI: at any density the text stays about 10 pt high.
        const double tenPoints = 13.0 * dpi / 96;
        // The controls' fonts grow by the measured height ratio and not by the DPI, so they can
        // miss the exact size by a few pixels. At 192 DPI the exact size is 26 and anything from
        // 24 to 29 passes.
        QVERIFY2(pixels >= tenPoints - 2 && pixels <= tenPoints + 3,
                 qPrintable(QStringLiteral("%1: %2 px").arg(name).arg(pixels)));
    }
    for (const char *name : {"Label4", "Edit1"}) {
        QCOMPARE(child(window.get(), name)->font(), window->font());
    }
}

void TestUnit1::hints()
{
    auto window = makeWindow();
    const QList<QWidget *> all = window->findChildren<QWidget *>();
    QStringList hinted;
    for (QWidget *widget : all) {
        if (!widget->toolTip().isEmpty()) {
            hinted << widget->objectName();
        }
    }
    // findChildren() returns the widgets in the order of the object tree; sorting makes the
    // comparison depend on the names alone. A hint added to any other widget fails it.
    hinted.sort();
    QCOMPARE(hinted, (QStringList{"Label7", "SpeedButton1", "SpeedButton2"}));
    QVERIFY(window->toolTip().isEmpty());

    QCOMPARE(child(window.get(), "SpeedButton1")->toolTip(), QStringLiteral("Save settings"));
    QCOMPARE(child(window.get(), "SpeedButton2")->toolTip(), QStringLiteral("Beep test"));
    const QUrl credit(child(window.get(), "Label7")->toolTip());
    QVERIFY(credit.isValid());
    QVERIFY2(credit.host().endsWith(".example.com") || credit.host().endsWith(".example.org") ||
                 credit.host() == "example.com" || credit.host() == "example.org",
             qPrintable(credit.toString()));

    for (const char *name : {"SpeedButton1", "SpeedButton2", "Label7"}) {
        QWidget *widget = child(window.get(), name);
        QCOMPARE(widget->toolTipDuration(), 2500);
        QCOMPARE(widget->style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay, nullptr, widget), 500);
    }

    // The pointer resting on a hinted button wakes its hint up, not before half a second.
    showActive(*window);
    QWidget *save = child(window.get(), "SpeedButton1");
    // The pointer starts on a bare corner of the window, so the second move really enters the
    // button and starts the wake-up delay.
    QTest::mouseMove(window.get(), QPoint(2, 2));
    QTest::mouseMove(save, QPoint(10, 10));
    // 400 ms stays below the 500 ms delay with some room to spare; the wait after it is generous
    // because only the lower limit has to be tight.
    QTest::qWait(400);
    QVERIFY(!QToolTip::isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(QToolTip::isVisible(), 3000);
    QCOMPARE(QToolTip::text(), QStringLiteral("Save settings"));
    // The first hint must be gone before the credit label is tried, or the next visibility check
    // would be met by the old hint. Hiding is not immediate, hence the retrying check.
    QToolTip::hideText();
    QTRY_VERIFY(!QToolTip::isVisible());

    // The hint of the disabled credit label shows, and goes after its time on screen.
    QWidget *label7 = child(window.get(), "Label7");
    QVERIFY(!label7->isEnabled());
    QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), label7->mapToGlobal(QPoint(5, 5)));
    // Sending the help event directly skips the pointer and the wake-up delay, so only the showing
    // of the hint and its time on screen are tested here.
    QApplication::sendEvent(label7, &help);
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), label7->toolTip());
    // The duration is 2500 ms. The hint must still be there after 1500 ms and must be gone within
    // 3000 ms more.
    QTest::qWait(1500);
    QVERIFY(QToolTip::isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!QToolTip::isVisible(), 3000);
}

void TestUnit1::tabOrderAndFocus()
{
    auto window = makeWindow();
    showActive(*window);
    QWidget *start = child(window.get(), "BitBtn1");
    QCOMPARE(QApplication::focusWidget(), start);

    QStringList order;
    // The name is noted before Tab is pressed. Four rounds therefore record the three stops and
    // the return to BitBtn1, and the last Tab leaves the focus on Edit1, which the check further
    // down relies on.
    for (int i = 0; i < 4; ++i) {
        order << QApplication::focusWidget()->objectName();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    QCOMPARE(order, (QStringList{"BitBtn1", "Edit1", "Edit2", "BitBtn1"}));

    for (const char *name : {"Label1", "Label2", "Label3", "Label4", "Label5", "Label6", "Label7",
                             "Panel1", "SpeedButton1", "SpeedButton2"}) {
        QCOMPARE(child(window.get(), name)->focusPolicy(), Qt::NoFocus);
    }
    // Clicking a tool button leaves the focus where it was.
    QWidget *focused = QApplication::focusWidget();
    QCOMPARE(focused, child(window.get(), "Edit1"));
    QTest::mouseClick(child(window.get(), "SpeedButton2"), Qt::LeftButton);
    QCOMPARE(QApplication::focusWidget(), focused);
}

void TestUnit1::timersAtStart()
{
    auto window = makeWindow();
    for (const char *name : {"Timer1", "Timer2"}) {
        auto *timer = window->findChild<QTimer *>(QLatin1String(name));
        QVERIFY2(timer, name);
        // As children of the window the timers are deleted with it, so neither can fire into a
        // destroyed window.
        QCOMPARE(timer->parent(), window.get());
        QCOMPARE(timer->interval(), 1000);
        // Qt's default coarse timers may be off by five percent, which is 50 ms on each of these
        // ticks. realTimerTicks() allows only 100 ms over four ticks.
        QCOMPARE(timer->timerType(), Qt::PreciseTimer);
        QVERIFY(!timer->isActive());
        QVERIFY(!timer->isSingleShot());
    }
    QCOMPARE(window->Timer1, window->findChild<QTimer *>("Timer1"));
    QCOMPARE(window->Timer2, window->findChild<QTimer *>("Timer2"));
}

void TestUnit1::accessibleNames()
{
    auto window = makeWindow();
    QCOMPARE(child(window.get(), "SpeedButton1")->accessibleName(),
             QStringLiteral("Save settings"));
    QCOMPARE(child(window.get(), "SpeedButton2")->accessibleName(), QStringLiteral("Beep test"));

    // A value label keeps its text as its accessible name, which is what a screen reader reads
    // out as it changes; what it shows is named in its description.
    const QList<std::pair<const char *, const char *>> values{
        {"Label1", "Countdown"}, {"Label2", "Click in"}, {"Label3", "Passed clicks"}};
    // The text is changed after construction so that the checks below show the accessible name
    // following it, and not a name fixed at the start.
    window->showCountdownLeft("42");
    for (const auto &[name, role] : values) {
        QWidget *label = child(window.get(), name);
        QCOMPARE(label->accessibleDescription(), QString::fromLatin1(role));
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(label);
        QVERIFY(face);
        // An accessible name set on the label itself would take precedence over its text and fail
        // this comparison.
        QCOMPARE(face->text(QAccessible::Name), qobject_cast<QLabel *>(label)->text());
        QCOMPARE(face->text(QAccessible::Description), QString::fromLatin1(role));
    }
    QCOMPARE(QAccessible::queryAccessibleInterface(child(window.get(), "Label1"))
                 ->text(QAccessible::Name),
             QStringLiteral("42"));
}

void TestUnit1::valueLabelsRunUnderPanel()
{
    auto window = makeWindow();
    // The smallest 32-bit integer has eleven characters, as long as an int's text can get.
    // Starting at x = 80 the label must be wider than 40 pixels to reach the panel at 120.
    window->showCountdownLeft("-2147483648");
    QLabel *label = window->Label1;
    QCOMPARE(label->size(), label->sizeHint());
    QVERIFY(label->width() > 40);
    QCOMPARE(label->pos(), QPoint(80, 8));

    // Where the text runs on past x = 120 the panel is on top.
    const QPoint underPanel(125, label->y() + label->height() / 2);
    QVERIFY(label->geometry().contains(underPanel));
    QWidget *top = window->childAt(underPanel);
    // childAt() returns the innermost widget at the point, which may be the panel or something
    // inside it; either one covers the label.
    QVERIFY(top == window->Panel1 || window->Panel1->isAncestorOf(top));
    QCOMPARE(window->childAt(QPoint(85, underPanel.y())), label);
}

void TestUnit1::creditLabelIsEmbossed()
{
    auto window = makeWindow();
    auto *label = qobject_cast<EmbossedLabel *>(child(window.get(), "Label7"));
    QVERIFY(label);
    QVERIFY(!label->isEnabled());
    const QColor light = label->palette().color(QPalette::Active, QPalette::Light);
    const QColor dark = label->palette().color(QPalette::Active, QPalette::Dark);
    QVERIFY(light != dark);

    // Text drawn in the highlight colour is the only thing lighter than the face behind it.
    const int face = label->palette().color(QPalette::Window).lightness();
    // grab() renders the label into a pixmap, so the window need not be shown for this.
    const QImage image = label->grab().toImage();
    int lightPixels = 0;
    int darkPixels = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const int lightness = QColor(image.pixel(x, y)).lightness();
            // The comparison adds 0 or 1, so both counters are plain pixel counts.
            lightPixels += lightness > face + 8;
            darkPixels += lightness < face - 40;
        }
    }
    QVERIFY2(lightPixels > 5, "no text in the highlight colour");
    QVERIFY2(darkPixels > 5, "no text in the shadow colour");
}

void TestUnit1::pictures()
{
    auto window = makeWindow();
    QVERIFY(!window->windowIcon().isNull());
    // The flag says whether the button has a separate picture for its disabled state, which then
    // has to differ from the normal one.
    const QList<std::tuple<const char *, QSize, bool>> buttons{
        {"SpeedButton2", QSize(17, 17), false},
        {"BitBtn1", QSize(16, 16), true},
        {"SpeedButton1", QSize(20, 20), true}};
    for (const auto &[name, size, hasDisabled] : buttons) {
        auto *button = qobject_cast<QAbstractButton *>(child(window.get(), name));
        QCOMPARE(button->iconSize(), size);
        const QPixmap normal = button->icon().pixmap(size, QIcon::Normal);
        QVERIFY2(!normal.isNull(), name);
        // An icon may return a smaller pixmap than was asked for but never a larger one, so the
        // equal size shows that the picture really has these dimensions.
        QCOMPARE(normal.size(), size);
        // The bottom-left colour is drawn transparent.
        QVERIFY2(normal.hasAlpha(), name);
        QCOMPARE(qAlpha(normal.toImage().pixel(0, size.height() - 1)), 0);
        if (hasDisabled) {
            const QPixmap disabled = button->icon().pixmap(size, QIcon::Disabled);
            QVERIFY(disabled.toImage() != normal.toImage());
        }
    }
}

void TestUnit1::formShowLoadsSettingsOnce()
{
    {
        // The enclosing block closes and flushes the file before the window is created; otherwise
        // the text could still be in the buffer when the settings are read.
        QFile ini(m_iniPath);
        QVERIFY(ini.open(QIODevice::WriteOnly));
        // The first value has seven digits, more than can be typed, and must still arrive whole.
        // The second is hexadecimal: $1f is 16 + 15 = 31.
        ini.write("[main]\ncountdown=1234567\nclickevery=$1f\n");
    }
    auto window = makeWindow();
    // Nothing is loaded while the window is created.
    QCOMPARE(window->Edit1->text(), QStringLiteral("--"));
    QCOMPARE(window->Edit2->text(), QStringLiteral("--"));
    QCOMPARE(cycleState().Countdown, 0);

    window->show();
    // No event loop runs between show() and this line, so the loading has to happen inside show()
    // itself.
    QCOMPARE(window->Edit1->text(), QStringLiteral("1234567"));
    QCOMPARE(window->Edit1->cursorPosition(), 0); // a long value shows its beginning
    QCOMPARE(window->Edit2->text(), QStringLiteral("31"));
    QCOMPARE(cycleState().Countdown, 1234567);
    QCOMPARE(cycleState().ClickEvery, 31);
    QCOMPARE(window->Label1->text(), QStringLiteral("--"));
    QVERIFY(!window->Timer1->isActive());

    // Showing again, as after a restore from minimised, loads nothing.
    window->Edit1->setText(QStringLiteral("7"));
    window->hide();
    window->show();
    window->showMinimized();
    window->showNormal();
    QCOMPARE(window->Edit1->text(), QStringLiteral("7"));
}

void TestUnit1::centredOnVirtualScreen()
{
    auto window = makeWindow();
    window->show();
    const QSize desktop = window->screen()->virtualSize();
    const QRect outer = outerRect(*window);
    // The frame is included and the halves are rounded down. An outer size of 171 x 169 on a
    // desktop of 800 x 600 would start at 314, 215.
    QCOMPARE(outer.topLeft(), QPoint((desktop.width() - outer.width()) / 2,
                                     (desktop.height() - outer.height()) / 2));
}

void TestUnit1::startWithValidFields()
{
    auto window = makeWindow();
    showActive(*window);
    window->Edit1->setText(QStringLiteral("3"));
    // $C is hexadecimal for 12, the number expected in ClickEvery and later in Label2.
    window->Edit2->setText(QStringLiteral("$C"));
    QTest::mouseClick(window->BitBtn1, Qt::LeftButton);

    QCOMPARE(window->Label1->text(), QStringLiteral("3"));
    QCOMPARE(window->Label2->text(), QStringLiteral("--"));
    QCOMPARE(window->Label3->text(), QStringLiteral("--"));
    QVERIFY(window->Timer1->isActive());
    QVERIFY(!window->Timer2->isActive());
    QCOMPARE(cycleState().ClickEvery, 12);

    // The tick handlers move the labels; the real timer is left for realTimerTicks().
    window->Timer1Timer();
    window->Timer1Timer();
    window->Timer1Timer();
    QCOMPARE(window->Label1->text(), QStringLiteral("0"));
    QCOMPARE(window->Label2->text(), QStringLiteral("12"));
    QVERIFY(!window->Timer1->isActive());
    QVERIFY(window->Timer2->isActive());
    // Twelve ticks use up one whole interval, after which Label3 has counted one click and Label2
    // is back at 12 for the next round.
    for (int i = 0; i < 12; ++i) {
        window->Timer2Timer();
    }
    QCOMPARE(window->Label2->text(), QStringLiteral("12"));
    QCOMPARE(window->Label3->text(), QStringLiteral("1"));
}

// Between them the rows put the bad text in both fields, in the first only and in the second only,
// and close the box with each of the four keys.
void TestUnit1::startWithInvalidFields_data()
{
    QTest::addColumn<QString>("countdown");
    QTest::addColumn<QString>("clickEvery");
    QTest::addColumn<Qt::Key>("closeKey");

    QTest::newRow("fields as created, closed by Enter") << "--"
                                                        << "--" << Qt::Key_Return;
    QTest::newRow("empty countdown, closed by Esc") << ""
                                                    << "5" << Qt::Key_Escape;
    QTest::newRow("trailing space, closed by keypad Enter") << "5"
                                                            << "12 " << Qt::Key_Enter;
    QTest::newRow("fraction, closed by Space") << "1.5"
                                               << "5" << Qt::Key_Space;
}

void TestUnit1::startWithInvalidFields()
{
    QFETCH(QString, countdown);
    QFETCH(QString, clickEvery);
    QFETCH(Qt::Key, closeKey);

    auto window = makeWindow();
    showActive(*window);
    window->Edit1->setText(countdown);
    window->Edit2->setText(clickEvery);

    SeenBox seen;
    // This has to be arranged before the click. The box blocks inside the click handler, so no
    // later line of the test could close it.
    closeNextBox(seen, closeKey);
    QTest::mouseClick(window->BitBtn1, Qt::LeftButton);
    // The click returns only once the box is closed.
    VERIFY_ERROR_BOX(seen, QStringLiteral("Error"), QStringLiteral("Incorrect numbers!"));
    QVERIFY(!QApplication::activeModalWidget());

    QCOMPARE(window->Label1->text(), QStringLiteral("--"));
    QVERIFY(!window->Timer1->isActive());
    QVERIFY(!window->Timer2->isActive());
}

void TestUnit1::keyOnFocusedStartStarts_data()
{
    QTest::addColumn<Qt::Key>("key");
    QTest::newRow("Return") << Qt::Key_Return;
    QTest::newRow("keypad Enter") << Qt::Key_Enter;
    QTest::newRow("Space") << Qt::Key_Space;
}

void TestUnit1::keyOnFocusedStartStarts()
{
    QFETCH(Qt::Key, key);
    auto window = makeWindow();
    showActive(*window);
    // Right after start-up: the loaded numbers (defaults here) and the focus on Start.
    QCOMPARE(window->Edit1->text(), QStringLiteral("15"));
    QCOMPARE(QApplication::focusWidget(), window->BitBtn1);
    // The key goes to whichever widget has the focus, as from a real keyboard, so the test depends
    // on Start being focused as soon as the window is active.
    QTest::keyClick(QApplication::focusWidget(), key);
    QCOMPARE(window->Label1->text(), QStringLiteral("15"));
    QVERIFY(window->Timer1->isActive());
}

void TestUnit1::enterInFieldClicksNothing()
{
    auto window = makeWindow();
    showActive(*window);
    // In a dialog, Enter in a field would click the default button. The spy is connected before
    // the keys are sent so that such a click is counted.
    QSignalSpy clicks(window->BitBtn1, &QPushButton::clicked);
    for (QLineEdit *edit : {window->Edit1, window->Edit2}) {
        edit->setFocus(Qt::TabFocusReason);
        QTest::keyClick(edit, Qt::Key_Return);
        QTest::keyClick(edit, Qt::Key_Enter);
    }
    QCOMPARE(clicks.count(), 0);
    QVERIFY(!window->Timer1->isActive());
    QCOMPARE(window->Label1->text(), QStringLiteral("--"));
}

void TestUnit1::tabIntoFieldSelectsAll()
{
    auto window = makeWindow();
    showActive(*window);
    QTest::keyClick(window->BitBtn1, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), window->Edit1);
    // Nothing was saved, so the selected texts here and below are the defaults, 15 and 300.
    QCOMPARE(window->Edit1->selectedText(), QStringLiteral("15"));
    QTest::keyClick(window->Edit1, Qt::Key_Tab);
    QCOMPARE(window->Edit2->selectedText(), QStringLiteral("300"));
    // Typing replaces the selected text.
    QTest::keyClicks(window->Edit2, "42");
    QCOMPARE(window->Edit2->text(), QStringLiteral("42"));
}

void TestUnit1::fieldsLimitTyping()
{
    // Both fields take five typed characters and program text of any length; the limit itself
    // is tested in tst_typinglimit.
    auto window = makeWindow();
    showActive(*window);
    for (QLineEdit *edit : {window->Edit1, window->Edit2}) {
        edit->setFocus();
        // The field already holds a loaded number, whose characters would count towards the five.
        edit->clear();
        QTest::keyClicks(edit, "123456");
        QCOMPARE(edit->text(), QStringLiteral("12345"));
        // QLineEdit's own maxLength would cut this text to five as well, so the limit has to act
        // on typing only.
        edit->setText(QStringLiteral("1234567890"));
        QCOMPARE(edit->text(), QStringLiteral("1234567890"));
    }
}

void TestUnit1::saveSettingsButton()
{
    auto window = makeWindow();
    showActive(*window);
    // Numbers are read in the notation of the field but saved in decimal: $10 goes into the file
    // as 16, while the field keeps what was typed. A negative interval is saved as it is.
    window->Edit1->setText(QStringLiteral("$10"));
    window->Edit2->setText(QStringLiteral("-5"));
    QTest::mouseClick(window->SpeedButton1, Qt::LeftButton);
    QFile ini(m_iniPath);
    QVERIFY(ini.open(QIODevice::ReadOnly));
    const QByteArray saved = ini.readAll();
    QVERIFY2(saved.contains("countdown=16"), saved.constData());
    QVERIFY2(saved.contains("clickevery=-5"), saved.constData());
    ini.close();
    QCOMPARE(window->Edit1->text(), QStringLiteral("$10"));

    window->Edit2->setText(QStringLiteral("--"));
    SeenBox seen;
    closeNextBox(seen, Qt::Key_Return);
    QTest::mouseClick(window->SpeedButton1, Qt::LeftButton);
    VERIFY_ERROR_BOX(seen, QStringLiteral("Error"), QStringLiteral("Incorrect numbers!"));
    QVERIFY(ini.open(QIODevice::ReadOnly));
    // A refused save must leave the earlier file as it was, byte for byte.
    QCOMPARE(ini.readAll(), saved);
    ini.close();

    // A file that cannot be written, for root as well: a directory stands in its place.
    QVERIFY(ini.remove());
    QVERIFY(QDir().mkdir(m_iniPath));
    // Both fields are valid again, $10 and 7, so the only thing left to fail is the writing, and
    // the other message must appear.
    window->Edit2->setText(QStringLiteral("7"));
    SeenBox failed;
    closeNextBox(failed, Qt::Key_Return);
    QTest::mouseClick(window->SpeedButton1, Qt::LeftButton);
    VERIFY_ERROR_BOX(failed, QStringLiteral("Error"), QStringLiteral("Error saving config file."));
    QVERIFY(QFileInfo(m_iniPath).isDir());
}

void TestUnit1::ticksGoOnBehindErrorBox()
{
    auto window = makeWindow();
    showActive(*window);
    window->Edit1->setText(QStringLiteral("5"));
    window->Edit2->setText(QStringLiteral("5"));
    QTest::mouseClick(window->BitBtn1, Qt::LeftButton);
    QCOMPARE(window->Label1->text(), QStringLiteral("5"));

    // A second Start with a bad field opens the box; the countdown runs on behind it.
    window->Edit2->setText(QStringLiteral("x"));
    SeenBox seen;
    // The box closes after 2300 ms, behind the ticks at about 1 s and 2 s and well before the
    // third, so the countdown has gone from 5 to 3. The callback reads Label1 at closing time,
    // since a later reading might include another tick.
    closeNextBox(seen, Qt::Key_Return, 2300,
                 [&](SeenBox &box) { box.label1AtClose = window->Label1->text(); });
    QTest::mouseClick(window->BitBtn1, Qt::LeftButton);
    QVERIFY(seen.seen);
    QCOMPARE(seen.label1AtClose, QStringLiteral("3"));
    // A refused Start leaves the running countdown alone.
    QVERIFY(window->Timer1->isActive());
}

void TestUnit1::realTimerTicks()
{
    // Countdown 2, click every 1: a beep at 2 s and a click at 3 s, all by the real timers.
    auto window = makeWindow();
    showActive(*window);
    window->Edit1->setText(QStringLiteral("2"));
    window->Edit2->setText(QStringLiteral("1"));
    QElapsedTimer clock;
    QTest::mouseClick(window->BitBtn1, Qt::LeftButton);
    // The clock starts just after the click has started the timer, so four full seconds can
    // measure slightly less; the lower limit of 3900 ms allows for that.
    clock.start();
    // The retrying checks run the event loop, which the timers need in order to fire. Each timeout
    // is twice the interval, so a slow machine may be late.
    QTRY_COMPARE_WITH_TIMEOUT(window->Label1->text(), QStringLiteral("1"), 2000);
    QTRY_COMPARE_WITH_TIMEOUT(window->Label2->text(), QStringLiteral("1"), 2000);
    QVERIFY(window->Timer2->isActive());
    QVERIFY(!window->Timer1->isActive());
    // With an interval of 1 every tick of Timer2 is a click: Label3 reaches 1 at about 3 s and 2
    // at about 4 s.
    QTRY_COMPARE_WITH_TIMEOUT(window->Label3->text(), QStringLiteral("1"), 2000);
    QTRY_COMPARE_WITH_TIMEOUT(window->Label3->text(), QStringLiteral("2"), 2000);
    // Four ticks a second apart: not faster than the interval.
    QVERIFY2(clock.elapsed() >= 3900, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(window->Label1->text(), QStringLiteral("0"));
}

// The macro supplies main() and creates the QApplication that widgets need. The moc file is
// included below because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TestUnit1)
#include "tst_unit1.moc"
