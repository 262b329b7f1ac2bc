/*
 * Reads the two settings out of a file's bytes and writes them back into those bytes. The first
 * two bytes choose the path: after a UTF-16 mark the rest is unpacked into 16-bit units, while
 * anything else is worked on as it is. Both paths then run the same templates, which leave finding
 * and replacing lines to iniValue and iniWithValue. An edit packs its units again in the byte
 * order they were read in.
 */
#include "SettingsText.h"

#include "IniText.h"
#include "IntegerText.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace {

constexpr std::string_view Section = "main";
constexpr std::string_view CountdownKey = "countdown";
constexpr std::string_view ClickEveryKey = "clickevery";

// A missing key and a value that parseInteger rejects both give fallback, so one bad value does
// not disturb the other.
template <typename Unit>
std::int32_t readInteger(std::basic_string_view<Unit> text, std::string_view key,
                         std::int32_t fallback)
{
    const auto value = iniValue(text, Section, key);
    if (!value) {
        return fallback;
    }
    // The integer rule reads ASCII; any other unit stands as a byte that is no digit.
    std::string ascii(value->size(), '\x80');
    for (std::size_t i = 0; i < value->size(); ++i) {
        // The cast matters where char is signed: byte 0xE9 would be negative and so pass as below
        // 0x80. Wider units must not simply be narrowed, as U+0135 would become 0x35, the digit 5.
        if (static_cast<std::make_unsigned_t<Unit>>((*value)[i]) < 0x80) {
            ascii[i] = static_cast<char>((*value)[i]);
        }
    }
    return parseInteger(ascii).value_or(fallback);
}

template <typename Unit> Settings parseText(std::basic_string_view<Unit> text)
{
    const Settings defaults;
    return Settings{readInteger(text, CountdownKey, defaults.countdown),
                    readInteger(text, ClickEveryKey, defaults.clickEvery)};
}

// The second edit works on the result of the first. In an empty text the first adds the section
// and the second finds it there, so both keys share one header.
template <typename Unit>
std::basic_string<Unit> editText(std::basic_string_view<Unit> text, const Settings &values,
                                 std::string_view newLine)
{
    const std::basic_string<Unit> withCountdown =
        iniWithValue(text, Section, CountdownKey, integerText(values.countdown), newLine);
    return iniWithValue(std::basic_string_view<Unit>(withCountdown), Section, ClickEveryKey,
                        integerText(values.clickEvery), newLine);
}

// UTF-16, as Windows editors save it, is edited as 16-bit units, so a lone surrogate (a file
// need not be valid) is a unit like any other.
enum class Encoding
{
    Bytes,
    Utf16LittleEndian,
    Utf16BigEndian
};

Encoding encodingOf(std::string_view text)
{
    if (text.starts_with("\xFF\xFE")) {
        return Encoding::Utf16LittleEndian;
    }
    if (text.starts_with("\xFE\xFF")) {
        return Encoding::Utf16BigEndian;
    }
    return Encoding::Bytes;
}

// The whole units in bytes, in the given byte order; an odd last byte belongs to none.
std::u16string unitsOf(std::string_view bytes, bool bigEndian)
{
    // Division rounds down: five bytes give two units.
    std::u16string units(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
        const auto first = static_cast<unsigned char>(bytes[2 * i]);
        const auto second = static_cast<unsigned char>(bytes[2 * i + 1]);
        // The bytes 3D 00 give 0x003D, "=", in little endian and 0x3D00 in big endian.
        units[i] =
            static_cast<char16_t>(bigEndian ? (first << 8U) | second : (second << 8U) | first);
    }
    return units;
}

std::string bytesOf(std::u16string_view units, bool bigEndian)
{
    std::string bytes;
    bytes.reserve(units.size() * 2);
    for (const char16_t unit : units) {
        const char high = static_cast<char>(unit >> 8U);
        const char low = static_cast<char>(unit & 0xFFU);
        bytes.push_back(bigEndian ? high : low);
        bytes.push_back(bigEndian ? low : high);
    }
    return bytes;
}

} // namespace

Settings parseSettings(std::string_view fileText)
{
    const Encoding encoding = encodingOf(fileText);
    if (encoding == Encoding::Bytes) {
        return parseText(fileText);
    }
    // Both mark bytes were matched, so substr(2) is within range even when nothing follows them.
    const std::u16string units = unitsOf(fileText.substr(2), encoding == Encoding::Utf16BigEndian);
    return parseText(std::u16string_view(units));
}

std::string settingsText(std::string_view fileText, const Settings &values,
                         std::string_view newLine)
{
    const Encoding encoding = encodingOf(fileText);
    if (encoding == Encoding::Bytes) {
        return editText(fileText, values, newLine);
    }
    const bool bigEndian = encoding == Encoding::Utf16BigEndian;
    const std::u16string units = unitsOf(fileText.substr(2), bigEndian);
    // The byte-order mark stays first, and an odd last byte stays last.
    const std::string_view mark = fileText.substr(0, 2);
    // In a file of 7 bytes, 2 are the mark and 4 make two units, so this starts at 6 and holds one
    // byte. With an even length it starts at the very end and is empty.
    const std::string_view oddByte = fileText.substr(2 + units.size() * 2);
    return std::string(mark) +
           bytesOf(editText(std::u16string_view(units), values, newLine), bigEndian) +
           std::string(oddByte);
}
