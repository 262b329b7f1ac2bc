#include "XSettings.h"

namespace {

class Reader
{
public:
    Reader(std::string_view bytes, bool bigEndian) : m_bytes(bytes), m_big(bigEndian) {}

    bool skip(std::size_t count)
    {
        if (count > m_bytes.size() - m_at) {
            return false;
        }
        m_at += count;
        return true;
    }

    // Skips to the next multiple of four from the start of the property.
    bool align() { return skip((4 - m_at % 4) % 4); }

    std::optional<std::uint32_t> unsignedOf(std::size_t size)
    {
        if (size > m_bytes.size() - m_at) {
            return std::nullopt;
        }
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < size; ++i) {
            const auto byte =
                static_cast<unsigned char>(m_bytes[m_at + (m_big ? i : size - 1 - i)]);
            value = (value << 8) | byte;
        }
        m_at += size;
        return value;
    }

    std::optional<std::string> text(std::size_t length)
    {
        if (length > m_bytes.size() - m_at) {
            return std::nullopt;
        }
        std::string result(m_bytes.substr(m_at, length));
        m_at += length;
        if (!align()) {
            return std::nullopt;
        }
        return result;
    }

private:
    std::string_view m_bytes;
    bool m_big;
    std::size_t m_at = 0;
};

enum : std::uint8_t
{
    TypeInteger = 0,
    TypeString = 1,
    TypeColour = 2,
};

} // namespace

std::optional<XSettingsMap> parseXSettings(std::string_view bytes)
{
    if (bytes.empty()) {
        return std::nullopt;
    }
    // The X protocol's byte-order values: 0 is LSBFirst, 1 MSBFirst.
    const auto order = static_cast<unsigned char>(bytes[0]);
    if (order > 1) {
        return std::nullopt;
    }
    Reader in(bytes, order == 1);
    if (!in.skip(4) || !in.unsignedOf(4)) {
        return std::nullopt;
    }
    const std::optional<std::uint32_t> count = in.unsignedOf(4);
    if (!count) {
        return std::nullopt;
    }
    XSettingsMap settings;
    // Each entry takes at least twelve bytes, so a count the bytes cannot hold ends in the loop
    // at the first entry that runs out.
    for (std::uint32_t i = 0; i < *count; ++i) {
        const std::optional<std::uint32_t> type = in.unsignedOf(1);
        if (!type || !in.skip(1)) {
            return std::nullopt;
        }
        const std::optional<std::uint32_t> nameLength = in.unsignedOf(2);
        if (!nameLength) {
            return std::nullopt;
        }
        std::optional<std::string> name = in.text(*nameLength);
        // The serial of the entry's last change is of no use here.
        if (!name || !in.skip(4)) {
            return std::nullopt;
        }
        XSettingsValue value;
        if (*type == TypeInteger) {
            const std::optional<std::uint32_t> number = in.unsignedOf(4);
            if (!number) {
                return std::nullopt;
            }
            value = static_cast<std::int32_t>(*number);
        } else if (*type == TypeString) {
            const std::optional<std::uint32_t> length = in.unsignedOf(4);
            std::optional<std::string> string = length ? in.text(*length) : std::nullopt;
            if (!string) {
                return std::nullopt;
            }
            value = std::move(*string);
        } else if (*type == TypeColour) {
            // Stored red, blue, green, alpha.
            const std::optional<std::uint32_t> red = in.unsignedOf(2);
            const std::optional<std::uint32_t> blue = in.unsignedOf(2);
            const std::optional<std::uint32_t> green = in.unsignedOf(2);
            const std::optional<std::uint32_t> alpha = in.unsignedOf(2);
            if (!red || !blue || !green || !alpha) {
                return std::nullopt;
            }
            value = XSettingsColour{
                static_cast<std::uint16_t>(*red), static_cast<std::uint16_t>(*green),
                static_cast<std::uint16_t>(*blue), static_cast<std::uint16_t>(*alpha)};
        } else {
            // An entry of unknown type has no known size: the rest cannot be found.
            return std::nullopt;
        }
        settings.insert_or_assign(std::move(*name), std::move(value));
    }
    return settings;
}
