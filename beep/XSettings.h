#pragma once

// The settings an XSETTINGS manager publishes in the _XSETTINGS_SETTINGS property of the window
// that owns the _XSETTINGS_S<screen> selection: a byte-order mark, a serial and a list of named
// integers, strings and colours, each padded to four bytes.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

struct XSettingsColour
{
    std::uint16_t red = 0;
    std::uint16_t green = 0;
    std::uint16_t blue = 0;
    std::uint16_t alpha = 0;

    bool operator==(const XSettingsColour &) const = default;
    // For containers that sort their values.
    bool operator<(const XSettingsColour &other) const
    {
        const auto key = [](const XSettingsColour &c) {
            return (std::uint64_t{c.red} << 48) | (std::uint64_t{c.green} << 32) |
                   (std::uint64_t{c.blue} << 16) | c.alpha;
        };
        return key(*this) < key(other);
    }
};

using XSettingsValue = std::variant<std::int32_t, std::string, XSettingsColour>;
using XSettingsMap = std::map<std::string, XSettingsValue, std::less<>>;

// The settings in a property's bytes; nothing when the bytes are not a whole, well-formed list
// (cut short, an unknown byte order or entry type): a manager caught writing, or a broken one,
// is ignored rather than half believed.
std::optional<XSettingsMap> parseXSettings(std::string_view bytes);
