// libFuzzer target for the integer text rule.
//
// For any bytes, parseInteger must agree with an independent reading of the rule: the grammar
// is checked by cutting the text into its parts with std::string_view searches (and, for short
// texts, once more by a regular expression), and the value is computed with std::from_chars on
// the digits. Accepted values must also survive integerText and come back. Any disagreement
// prints the input and aborts, which libFuzzer records as a finding.

#include "IntegerText.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view decimalDigits = "0123456789";
constexpr std::string_view hexDigits = "0123456789abcdefABCDEF";

bool consistsOf(std::string_view text, std::string_view alphabet)
{
    return !text.empty() && text.find_first_not_of(alphabet) == std::string_view::npos;
}

std::string_view withoutLeadingZeros(std::string_view digits)
{
    const auto first = digits.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view() : digits.substr(first);
}

struct Parts
{
    bool negative = false;
    bool hexadecimal = false;
    std::string_view digits;
};

// The grammar: spaces, an optional sign, then decimal digits or a prefix and hex digits.
std::optional<Parts> splitText(std::string_view text)
{
    const auto start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view rest = text.substr(start);
    Parts parts;
    if (rest.front() == '-' || rest.front() == '+') {
        parts.negative = rest.front() == '-';
        rest.remove_prefix(1);
    }
    if (consistsOf(rest, decimalDigits)) {
        parts.digits = rest;
        return parts;
    }
    for (const std::string_view prefix : {"$", "x", "X", "0x", "0X"}) {
        if (rest.starts_with(prefix) && consistsOf(rest.substr(prefix.size()), hexDigits)) {
            parts.hexadecimal = true;
            parts.digits = rest.substr(prefix.size());
            return parts;
        }
    }
    return std::nullopt;
}

// The same grammar once more as a regular expression. libstdc++ matches recursively, so it is
// only asked about short texts.
bool matchesPattern(std::string_view text)
{
    static const std::regex pattern(R"( *[+-]?([0-9]+|(\$|x|X|0x|0X)[0-9A-Fa-f]+))");
    return std::regex_match(text.begin(), text.end(), pattern);
}

std::optional<std::int32_t> expectedValue(std::string_view text)
{
    const auto parts = splitText(text);
    if (!parts) {
        return std::nullopt;
    }
    const std::string_view significant = withoutLeadingZeros(parts->digits);
    std::uint64_t magnitude = 0;
    if (parts->hexadecimal) {
        if (significant.size() > 8) {
            return std::nullopt;
        }
        std::from_chars(significant.data(), significant.data() + significant.size(), magnitude,
                        16);
        // A 32-bit pattern; "-" negates it modulo 2^32.
        const std::uint64_t pattern =
            parts->negative ? (std::uint64_t{1} << 32) - magnitude : magnitude;
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(pattern));
    }
    if (significant.size() > 10) {
        return std::nullopt;
    }
    std::from_chars(significant.data(), significant.data() + significant.size(), magnitude, 10);
    const std::int64_t value = parts->negative ? -static_cast<std::int64_t>(magnitude)
                                               : static_cast<std::int64_t>(magnitude);
    if (value < INT32_MIN || value > INT32_MAX) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

std::string printable(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && c != '\\' && c != '"') {
            out += c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
        }
    }
    return out;
}

std::string describe(std::optional<std::int32_t> value)
{
    return value ? std::to_string(*value) : std::string("(rejected)");
}

void fail(const char *what, std::string_view text, std::optional<std::int32_t> expected,
          std::optional<std::int32_t> got)
{
    std::fprintf(stderr, "MISMATCH (%s) for \"%s\": expected %s, got %s\n", what,
                 printable(text).c_str(), describe(expected).c_str(), describe(got).c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);

    const auto expected = expectedValue(text);
    if (size <= 64 && matchesPattern(text) != splitText(text).has_value()) {
        // The two grammar checks disagree: the checker itself is wrong.
        fail("checker grammar", text, expected, std::nullopt);
    }

    const auto got = parseInteger(text);
    if (got != expected) {
        fail("parseInteger", text, expected, got);
    }

    // Leading spaces are skipped, so one more never changes the outcome; anything else in front
    // of the text, or after it, makes an accepted text fail.
    const std::string spaced = " " + std::string(text);
    if (parseInteger(spaced) != got) {
        fail("one more leading space", spaced, got, parseInteger(spaced));
    }
    if (!got) {
        return 0;
    }
    for (const std::string &changed : {"\t" + std::string(text), std::string(text) + " ",
                                       std::string(text) + "0x", "+" + std::string(text)}) {
        // "+" in front only fails when the text already has a sign or starts with spaces.
        const bool mayPass = changed.front() == '+' && text.front() != ' ' &&
                             text.front() != '+' && text.front() != '-';
        const auto changedValue = parseInteger(changed);
        if (mayPass ? changedValue != got : changedValue.has_value()) {
            fail("changed accepted text", changed, mayPass ? got : std::nullopt, changedValue);
        }
    }

    const std::string written = integerText(*got);
    char reference[16];
    const auto end = std::to_chars(reference, reference + sizeof reference, *got).ptr;
    if (written != std::string_view(reference, static_cast<std::size_t>(end - reference))) {
        fail("integerText form", written, got, std::nullopt);
    }
    if (parseInteger(written) != got) {
        fail("integerText round trip", written, got, parseInteger(written));
    }
    return 0;
}
