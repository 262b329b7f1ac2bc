#pragma once

// The settings file tiklor.ini beside the executable: section "main", keys "countdown" and
// "clickevery". A load never fails and never writes; a save writes the whole file at once, so
// it is either saved completely or left as it was, and it changes the two values and nothing
// else about the file: its encoding, line ends, owner, group, mode and links stay.
//
// Paths are QStrings. On Linux a directory name need not be UTF-8: settingsFilePath() carries
// each byte that is not part of valid UTF-8 as a lone surrogate U+DC80..U+DCFF, and load and
// save turn those back into the very same bytes (QFile::encodeName would turn them into "?").
// Hand the path over as it is.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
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

// tiklor.ini in the directory of the running executable.
QString settingsFilePath();

// The two values from the file at path; each missing, unreadable or malformed value gives its
// default.
Settings loadSettings(const QString &path);

// Converts both field texts and writes them into the file at path.
SaveResult saveSettings(const QString &path, std::string_view countdownText,
                        std::string_view clickEveryText);

// The file's bytes to values and back, without touching the disk. settingsText() changes only
// the two keys' lines (or adds them) and keeps every other byte of fileText. A text that starts
// with a UTF-16 byte-order mark (little or big endian) is read by the same rules and edited in
// its own encoding; any other text is taken as bytes (UTF-8, with or without a BOM, or not).
// A text without any line end gets newLine after the lines it is given.
Settings parseSettings(std::string_view fileText);
std::string settingsText(std::string_view fileText, const Settings &values,
                         std::string_view newLine = "\n");

// The line end of a new file: "\r\n" on Windows, whose own editors expect it, "\n" elsewhere.
std::string_view nativeNewLine();

// The whole content of the regular file at path, or nothing if it is missing, not a regular
// file or cannot be read to its end.
std::optional<QByteArray> readWholeFile(const QString &path);

// The bytes the system knows the path by (see above); on Windows, where paths are UTF-16, its
// UTF-8 form.
QByteArray pathBytes(const QString &path);
QString pathFromBytes(const QByteArray &bytes);
