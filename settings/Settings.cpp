#include "Settings.h"

#include "FileSave.h"
#include "IntegerText.h"
#include "SettingsText.h"

#include <QCoreApplication>
#include <QFileInfo>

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

} // namespace

std::filesystem::path settingsFilePath()
{
    return executableDirectory() / "tiklor.ini";
}

Settings loadSettings(const std::filesystem::path &path)
{
    const std::optional<std::string> bytes = readWholeFile(path);
    return bytes ? parseSettings(*bytes) : Settings{};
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
    const bool saved = saveFile(path, [&](std::string_view oldBytes) {
        return settingsText(oldBytes, values, NativeNewLine);
    });
    return saved ? SaveResult::Saved : SaveResult::WriteFailed;
}
