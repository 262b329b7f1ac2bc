// Runs one settings operation in its own process, for the tests that need another user, a
// private mount or a process to kill. Prints the result on stdout.
//
//   settings_helper path                      prints settingsFilePath()
//   settings_helper load <file>               prints "<countdown> <clickevery>"
//   (<file> "-" is settingsFilePath(), the file beside the executable)
//   settings_helper save <file> <a> <b>       prints "saved", "incorrect numbers" or
//                                             "write failed"
//   settings_helper timed-save <file> <a> <b> the same, then how long the save took in
//                                             milliseconds: "saved 12"
//   settings_helper loop <file> <a> <b> <c> <d>
//       prints "ready", then saves a/b and c/d in turn until killed; before each save it
//       prints "x" or "y" (which of the two it starts), after it "X" or "Y", so that whoever
//       kills it knows what the file may hold

#include "Settings.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

int print(const std::string &line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    return 0;
}

const char *resultText(SaveResult result)
{
    switch (result) {
    case SaveResult::Saved:
        return "saved";
    case SaveResult::IncorrectNumbers:
        return "incorrect numbers";
    case SaveResult::WriteFailed:
        return "write failed";
    }
    return "?";
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "path" && argc == 2) {
#ifdef _WIN32
        const std::u8string path = settingsFilePath().u8string();
        return print(std::string(path.begin(), path.end()));
#else
        return print(settingsFilePath().native());
#endif
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: settings_helper path|load|save|timed-save|loop ...\n");
        return 2;
    }
    // The path's bytes as they are, valid UTF-8 or not.
    const std::filesystem::path file =
        std::string(argv[2]) == "-" ? settingsFilePath() : std::filesystem::path(argv[2]);
    if (mode == "load" && argc == 3) {
        const Settings settings = loadSettings(file);
        return print(std::to_string(settings.countdown) + ' ' +
                     std::to_string(settings.clickEvery));
    }
    if (mode == "save" && argc == 5) {
        return print(resultText(saveSettings(file, argv[3], argv[4])));
    }
    if (mode == "timed-save" && argc == 5) {
        const auto began = std::chrono::steady_clock::now();
        const SaveResult result = saveSettings(file, argv[3], argv[4]);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - began);
        return print(std::string(resultText(result)) + ' ' + std::to_string(took.count()));
    }
    if (mode == "loop" && argc == 7) {
        print("ready");
        for (;;) {
            for (const int first : {3, 5}) {
                const char name = first == 3 ? 'x' : 'y';
                std::putchar(name);
                std::fflush(stdout);
                const SaveResult result = saveSettings(file, argv[first], argv[first + 1]);
                if (result != SaveResult::Saved) {
                    print(resultText(result));
                    return 1;
                }
                std::putchar(name - 'a' + 'A');
                std::fflush(stdout);
            }
        }
    }
    std::fprintf(stderr, "usage: settings_helper path|load|save|timed-save|loop ...\n");
    return 2;
}
