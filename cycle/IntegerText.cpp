#include "IntegerText.h"

namespace {

bool isDecimalDigit(char c)
{
    return c >= '0' && c <= '9';
}

int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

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

std::optional<std::uint32_t> parseHexPattern(std::string_view digits)
{
    if (digits.empty()) {
        return std::nullopt;
    }
    std::uint32_t pattern = 0;
    int significant = 0;
    for (const char c : digits) {
        const int value = hexDigitValue(c);
        if (value < 0) {
            return std::nullopt;
        }
        if (significant > 0 || value != 0) {
            if (++significant > 8) {
                return std::nullopt;
            }
        }
        pattern = (pattern << 4) | static_cast<std::uint32_t>(value);
    }
    return pattern;
}

// Magnitude of a decimal run, or nullopt when a character is not a digit or the value exceeds
// limit (2^31 for negative numbers, 2^31 - 1 otherwise).
std::optional<std::uint32_t> parseDecimalMagnitude(std::string_view digits, std::uint32_t limit)
{
    if (digits.empty()) {
        return std::nullopt;
    }
    std::uint64_t magnitude = 0;
    for (const char c : digits) {
        if (!isDecimalDigit(c)) {
            return std::nullopt;
        }
        magnitude = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
        if (magnitude > limit) {
            return std::nullopt;
        }
    }
    return static_cast<std::uint32_t>(magnitude);
}

} // namespace

std::optional<std::int32_t> parseInteger(std::string_view text)
{
    std::size_t pos = 0;
    while (pos < text.size() && text[pos] == ' ') {
        ++pos;
    }
    text.remove_prefix(pos);

    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }

    std::uint32_t pattern = 0;
    if (const std::size_t prefix = hexPrefixLength(text); prefix > 0) {
        const auto hex = parseHexPattern(text.substr(prefix));
        if (!hex) {
            return std::nullopt;
        }
        pattern = *hex;
    } else {
        const std::uint32_t limit = negative ? 0x80000000u : 0x7FFFFFFFu;
        const auto magnitude = parseDecimalMagnitude(text, limit);
        if (!magnitude) {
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
    // The magnitude of INT32_MIN does not fit in int32, but does in uint32.
    std::uint32_t magnitude = static_cast<std::uint32_t>(value);
    if (value < 0) {
        magnitude = 0u - magnitude;
    }
    char buffer[12];
    char *end = buffer + sizeof buffer;
    char *p = end;
    do {
        *--p = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) {
        *--p = '-';
    }
    return std::string(p, end);
}
