#pragma once

// Reading and editing INI text the way the Windows profile functions read it, while keeping
// every byte we do not change.
//
// Reading: section and key names are compared without regard to ASCII letter case, white space
// around names and values is ignored, a value in matching single or double quotes is taken
// without them, the first matching section is the only one looked at and the first matching key
// in it wins. A line ends at "\r\n", at "\n" or at a "\r" alone. A value ends at its first NUL
// byte, as a C string does (the quotes are taken off what is left). A UTF-8 byte-order mark
// before the first line is skipped. Lines without "=" that are not section headers hold no key
// and are left alone.
//
// Editing: in the one line the reader would take, the old value (from its first to its last
// non-blank byte before any NUL, quotes included) makes way for the new one, and the blanks
// around it and the bytes from the NUL on stay; otherwise a new key line is added after the last
// non-blank line of the section, or a new section at the end of the text.
// New lines use the ending of the text's first line ("\r\n", "\r" or "\n"; newLine if it has
// none), except that a new line ending in "\r" right before an empty "\n" line ends in "\r\n",
// so that the two do not merge into one line end.
// Every other byte, NUL bytes and invalid UTF-8 included, is copied unchanged.
//
// The text is a run of units: char for a file of bytes, char16_t for a UTF-16 file, whose units
// are read and edited as they are (a lone surrogate included), so that the same rules hold in
// both. Names, values and line ends given to the editor are ASCII. Where the rules above speak
// of a byte, read a unit; the byte-order mark skipped in UTF-16 is the unit U+FEFF.

#include <optional>
#include <string>
#include <string_view>

// The value of key in section, or nothing if the section or the key is missing.
template <typename Unit>
std::optional<std::basic_string_view<Unit>>
iniValue(std::basic_string_view<Unit> text, std::string_view section, std::string_view key);

// The text with key in section set to value.
template <typename Unit>
std::basic_string<Unit> iniWithValue(std::basic_string_view<Unit> text, std::string_view section,
                                     std::string_view key, std::string_view value,
                                     std::string_view newLine = "\n");

extern template std::optional<std::string_view> iniValue(std::string_view, std::string_view,
                                                         std::string_view);
extern template std::optional<std::u16string_view> iniValue(std::u16string_view, std::string_view,
                                                            std::string_view);
extern template std::string iniWithValue(std::string_view, std::string_view, std::string_view,
                                         std::string_view, std::string_view);
extern template std::u16string iniWithValue(std::u16string_view, std::string_view,
                                            std::string_view, std::string_view, std::string_view);
