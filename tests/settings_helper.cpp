// Runs one settings operation in its own process, for the tests that need another user, a
// private mount or a process to kill. Prints the result on stdout.
//
//   settings_helper path                      prints settingsFilePath()
//   settings_helper load <file>               prints "<countdown> <clickevery>"
//   settings_helper save <file> <a> <b>       prints "saved" or the error message
//   settings_helper loop <file> <a> <b> <c> <d>
//       prints "ready", then saves a/b and c/d in turn until killed; before each save it
//       prints "x" or "y" (which of the two it starts), after it "X" or "Y", so that whoever
//       kills it knows what the file may hold

#include "Settings.h"

#include <QCoreApplication>

#include <cstdio>
#include <string>

namespace {

int print(const std::string &line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "path" && argc == 2) {
        return print(settingsFilePath().toStdString());
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: settings_helper path|load|save|loop ...\n");
        return 2;
    }
    const QString file = QString::fromLocal8Bit(argv[2]);
    if (mode == "load" && argc == 3) {
        const Settings settings = loadSettings(file);
        return print(std::to_string(settings.countdown) + ' ' +
                     std::to_string(settings.clickEvery));
    }
    if (mode == "save" && argc == 5) {
        return print(saveSettings(file, argv[3], argv[4]).value_or("saved"));
    }
    if (mode == "loop" && argc == 7) {
        print("ready");
        for (;;) {
            for (const int first : {3, 5}) {
                const char name = first == 3 ? 'x' : 'y';
                std::putchar(name);
                std::fflush(stdout);
                if (const auto error = saveSettings(file, argv[first], argv[first + 1])) {
                    print(*error);
                    return 1;
                }
                std::putchar(name - 'a' + 'A');
                std::fflush(stdout);
            }
        }
    }
    std::fprintf(stderr, "usage: settings_helper path|load|save|loop ...\n");
    return 2;
}
