#pragma once

// The settings file tiklor.ini beside the executable: section "main", keys "countdown" and
// "clickevery". A load never fails and never writes; a save writes the whole file at once, so
// it is either saved completely or left as it was.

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

inline constexpr const char *SaveErrorMessage = "Error saving config file.";

// tiklor.ini in the directory of the running executable.
QString settingsFilePath();

// The two values from the file at path; each missing, unreadable or malformed value gives its
// default.
Settings loadSettings(const QString &path);

// Converts both field texts and writes them into the file at path. Returns the message for the
// error box ("Incorrect numbers!" or SaveErrorMessage), or nothing when the file was saved.
std::optional<std::string> saveSettings(const QString &path, std::string_view countdownText,
                                        std::string_view clickEveryText);

// The file's bytes to values and back, without touching the disk. settingsText() changes only
// the two keys' lines (or adds them) and keeps every other byte of fileText.
Settings parseSettings(std::string_view fileText);
std::string settingsText(std::string_view fileText, const Settings &values);
