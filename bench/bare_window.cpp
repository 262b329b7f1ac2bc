// The baseline for the start-up and memory benchmark: a bare Qt Widgets window of the main
// window's size and caption, built with the same compiler, flags and Qt as the program.
//
// With --text it also shows one line of text in the default font. A window that draws no text
// never starts fontconfig, FreeType or HarfBuzz; this second baseline shows what any window
// with a caption in it pays for them.

#include <QApplication>
#include <QLabel>
#include <QWidget>

#include <cstring>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Tiklor v.1.0"));
    window.setFixedSize(171, 169);
    if (argc > 1 && std::strcmp(argv[1], "--text") == 0) {
        auto *label = new QLabel(QStringLiteral("Countdown"), &window);
        label->move(8, 10);
    }
    window.show();
    return application.exec();
}
