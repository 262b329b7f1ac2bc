#include "Settings.h"

#include "FileSave.h"
#include "IntegerText.h"
#include "SettingsText.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstddef>
#include <system_error>

namespace {

std::filesystem::path executableDirectory()
{
#ifdef Q_OS_LINUX
    // The kernel's own link to the running image: neither argv[0] nor the current directory
    // plays a part, the path has no length limit and its bytes are taken as they are. An
    // executable replaced while it runs shows as "name (deleted)", which still names the
    // right directory.
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error && exe.is_absolute()) {
        return exe.parent_path();
    }
#endif
    return QFileInfo(QCoreApplication::applicationDirPath()).filesystemFilePath();
}

// The line end of a new file: "\r\n" on Windows, whose own editors expect it, "\n" elsewhere.
constexpr std::string_view NativeNewLine =
#ifdef Q_OS_WIN
    "\r\n";
#else
    "\n";
#endif

// A file larger than this is not a settings file (a settings file holds a few lines; a user's
// keeps some more): it loads as the defaults, and a save refuses to touch it. Reading it would
// stall the window and take its size in memory.
constexpr std::size_t SizeLimit = 1 << 20;

} // namespace

std::filesystem::path settingsFilePath()
{
    return executableDirectory() / "tiklor.ini";
}

Settings loadSettings(const std::filesystem::path &path)
{
    // A load never reports a failure: whatever goes wrong, out of memory included, gives the
    // defaults.
    try {
        const std::optional<std::string> bytes = readWholeFile(path, SizeLimit);
        return bytes ? parseSettings(*bytes) : Settings{};
    } catch (...) {
        return Settings{};
    }
}

SaveResult saveSettings(const std::filesystem::path &path, std::string_view countdownText,
                        std::string_view clickEveryText)
{
    const auto countdown = parseInteger(countdownText);
    const auto clickEvery = parseInteger(clickEveryText);
    if (!countdown || !clickEvery) {
        return SaveResult::IncorrectNumbers;
    }
    const Settings values{*countdown, *clickEvery};
    // saveFile leaves the file as it was when the edit throws; anything thrown on the way
    // (out of memory) is a save that did not happen.
    try {
        const bool saved = saveFile(path, SizeLimit, [&](std::string_view oldBytes) {
            return settingsText(oldBytes, values, NativeNewLine);
        });
        return saved ? SaveResult::Saved : SaveResult::WriteFailed;
    } catch (...) {
        return SaveResult::WriteFailed;
    }
}

const char *saveResultText(SaveResult result)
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
