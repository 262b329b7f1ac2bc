#pragma once

// The settings file tiklor.ini beside the executable: section "main", keys "countdown" and
// "clickevery". A load never fails and never writes; a save writes the whole file at once, so
// it is either saved completely or left as it was, and it changes the two values and nothing
// else about the file: its encoding and line ends stay, and so do its links, and on POSIX its
// owner, group, mode, extended attributes and ACL, on Windows its attributes, ACL and streams.
// Saves of one file by several processes take turns where the file system can lock, without ever
// waiting long for one, and each reports truly whether it landed. A file of more than 1 MiB is
// not a settings file: it loads as the defaults, and a save leaves it as it is.
//
// Paths are std::filesystem::path, which keeps a Linux name's bytes as they are, UTF-8 or not.

#include <cstdint>
#include <filesystem>
#include <string_view>

struct Settings
{
    std::int32_t countdown = 15;
    std::int32_t clickEvery = 300;

    friend bool operator==(const Settings &, const Settings &) = default;
};

enum class SaveResult
{
    Saved,
    IncorrectNumbers, // a field is not an integer; nothing was written
    WriteFailed,      // the file could not be read in full or written; it is as it was
};

// The result in words, for the programs that report saves as lines of text (the test helper and
// the benchmarks): "saved", "incorrect numbers" or "write failed".
const char *saveResultText(SaveResult result);

// tiklor.ini in the directory of the running executable.
std::filesystem::path settingsFilePath();

// The two values from the file at path; each missing, unreadable or malformed value gives its
// default. Never throws.
Settings loadSettings(const std::filesystem::path &path);

// Converts both field texts and writes them into the file at path. Never throws.
SaveResult saveSettings(const std::filesystem::path &path, std::string_view countdownText,
                        std::string_view clickEveryText);
