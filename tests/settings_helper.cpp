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
//   settings_helper --rename loop ...
//       on Windows: the same, with the replace step renaming the temporary over the file
//       (MoveFileExW, one rename) where ReplaceFileW is called; see tst_settings_kill

#include "Settings.h"

#include <QCoreApplication>

#ifdef _WIN32
#include "FileReplace_win.h"

#include <memory>
#include <utility>
#endif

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

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
#ifdef _WIN32
    std::unique_ptr<ScopedReplaceCalls> renaming;
    if (argc > 1 && std::string(argv[1]) == "--rename") {
        ReplaceCalls calls = systemReplaceCalls();
        calls.replaceFile = [](const wchar_t *replaced, const wchar_t *replacement,
                               const wchar_t *) {
            return ::MoveFileExW(replacement, replaced,
                                 MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
        };
        renaming = std::make_unique<ScopedReplaceCalls>(std::move(calls));
        --argc;
        ++argv;
    }
#endif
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
        return print(saveResultText(saveSettings(file, argv[3], argv[4])));
    }
    if (mode == "timed-save" && argc == 5) {
        const auto began = std::chrono::steady_clock::now();
        const SaveResult result = saveSettings(file, argv[3], argv[4]);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - began);
        return print(std::string(saveResultText(result)) + ' ' + std::to_string(took.count()));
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
                    print(saveResultText(result));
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
