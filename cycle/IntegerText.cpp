#include "IntegerText.h"

#include <charconv>
#include <system_error>

namespace {

// Length of the hexadecimal prefix at the start of text, or 0 when there is none.
std::size_t hexPrefixLength(std::string_view text)
{
    if (!text.empty() && (text[0] == '$' || text[0] == 'x' || text[0] == 'X')) {
        return 1;
    }
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        return 2;
    }
    return 0;
}

// The whole of text as an unsigned number in base: digits only (no sign, no blanks), at least
// one of them, and a value that fits in 32 bits. Leading zeros are allowed and never change the
// base, so eight significant hexadecimal digits are the limit however many zeros come first.
std::optional<std::uint32_t> parseDigits(std::string_view text, int base)
{
    std::uint32_t value = 0;
    const char *end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, base);
    if (error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::optional<std::int32_t> parseInteger(std::string_view text)
{
    const std::size_t spaces = text.find_first_not_of(' ');
    text.remove_prefix(spaces == std::string_view::npos ? text.size() : spaces);

    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }

    std::uint32_t pattern = 0;
    if (const std::size_t prefix = hexPrefixLength(text); prefix > 0) {
        const auto hex = parseDigits(text.substr(prefix), 16);
        if (!hex) {
            return std::nullopt;
        }
        pattern = *hex;
    } else {
        // A decimal number must fit in a signed 32-bit integer: 2^31 only with a minus sign.
        const std::uint32_t limit = negative ? 0x80000000u : 0x7FFFFFFFu;
        const auto magnitude = parseDigits(text, 10);
        if (!magnitude || *magnitude > limit) {
            return std::nullopt;
        }
        pattern = *magnitude;
    }

    // Negation and the reading of the pattern as signed are both done modulo 2^32.
    if (negative) {
        pattern = 0u - pattern;
    }
    return static_cast<std::int32_t>(pattern);
}

std::string integerText(std::int32_t value)
{
    char buffer[12];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return std::string(buffer, end);
}
