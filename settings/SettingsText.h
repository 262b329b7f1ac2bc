#pragma once

// The settings file's text: its encoding, the two values read from it and the edit that writes
// them back, all without touching the disk.
//
// A text that starts with a UTF-16 byte-order mark (little or big endian) is read by the same
// rules as any other and edited in its own encoding, unit by unit; any other text is taken as
// bytes (UTF-8, with or without a BOM, or not).

#include "Settings.h"

#include <string>
#include <string_view>

// The two values in fileText; each missing or malformed value gives its default.
Settings parseSettings(std::string_view fileText);

// fileText with the two keys' lines changed (or added) to hold values; every other byte stays.
// A text without any line end gets newLine after the lines it is given.
std::string settingsText(std::string_view fileText, const Settings &values,
                         std::string_view newLine = "\n");
