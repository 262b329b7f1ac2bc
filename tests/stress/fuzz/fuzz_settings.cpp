// libFuzzer target for the settings file: load, then save, of arbitrary file bytes.
//
// Input: the first 8 bytes are the two numbers to save (countdown, then click interval, each a
// 32-bit little-endian value), the rest is the file; shorter inputs are all file and save 15
// and 300. For every input: the load and the save do not crash, the saved text loads back as
// the saved numbers, saving it again changes nothing, and every line other than the two keys'
// lines is kept byte for byte, in its order (lines end at "\r\n", "\n" or a "\r" alone, and a
// value at its first NUL byte, as the reader sees them). The last check aligns the lines before
// and after on its own terms (it does not call the editor's code), allowing only the edits a
// save may make: the two key lines of the first [main] section get new values, missing key lines
// and a missing [main] header are added, and a last line without a line end gets one. A file
// that starts with a UTF-16 byte-order mark is checked unit by unit: the mark and an odd last
// byte stay, and its lines are compared as units, not bytes. Any breach prints the input's size
// and aborts, which libFuzzer records as a finding.

#include "SettingsText.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

[[noreturn]] void fail(const char *what, std::string_view file)
{
    std::fprintf(stderr, "MISMATCH: %s (file of %zu bytes)\n", what, file.size());
    std::abort();
}

// Lines with their line ends kept, so that joining them gives the text back. A line ends at
// "\r\n", at "\n" or at a "\r" alone, as the profile functions read it.
std::vector<std::string_view> linesOf(std::string_view text)
{
    std::vector<std::string_view> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = pos;
        while (end < text.size() && text[end] != '\n' && text[end] != '\r') {
            ++end;
        }
        if (end < text.size()) {
            end += text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1;
        }
        lines.push_back(text.substr(pos, end - pos));
        pos = end;
    }
    return lines;
}

bool hasLineEnd(std::string_view line)
{
    return line.ends_with('\n') || line.ends_with('\r');
}

// Is line the text with one of the line ends a save may write after it?
bool isWithLineEnd(std::string_view line, std::string_view text)
{
    for (const std::string_view eol : {"\n", "\r\n", "\r"}) {
        if (line.size() == text.size() + eol.size() && line.starts_with(text) &&
            line.ends_with(eol)) {
            return true;
        }
    }
    return false;
}

bool sameIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
        if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view stripped(std::string_view text)
{
    while (!text.empty() && isBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Is after the line before with its value replaced by number? Only the value's bytes, from its
// first to its last non-blank one before any NUL (the reader's value stops there), may change;
// the key, the blanks around the value, the bytes from the NUL on and the line's ending stay. A
// last line without a line end may have gained one.
bool isValueReplaced(std::string_view before, std::string_view after, std::string_view key,
                     std::int32_t number, bool mayGainLineEnd)
{
    const std::size_t equals = before.find('=');
    if (equals == std::string_view::npos ||
        !sameIgnoringCase(stripped(before.substr(0, equals)), key)) {
        return false;
    }
    std::size_t first = equals + 1;
    while (first < before.size() && isBlank(before[first])) {
        ++first;
    }
    std::size_t last = first;
    if (first == before.size()) {
        // No value at all: the number goes after the spaces and tabs.
        first = equals + 1;
        while (first < before.size() && (before[first] == ' ' || before[first] == '\t')) {
            ++first;
        }
        last = first;
    } else {
        last = before.size();
        while (isBlank(before[last - 1])) {
            --last;
        }
        const std::size_t nul = before.find('\0', first);
        if (nul < last) {
            last = nul;
        }
    }
    const std::string expected = std::string(before.substr(0, first)) + std::to_string(number) +
                                 std::string(before.substr(last));
    return after == expected || (mayGainLineEnd && isWithLineEnd(after, expected));
}

bool isAddedLine(std::string_view line, const Settings &values)
{
    return isWithLineEnd(line, "[main]") ||
           isWithLineEnd(line, "countdown=" + std::to_string(values.countdown)) ||
           isWithLineEnd(line, "clickevery=" + std::to_string(values.clickEvery));
}

void checkOtherLinesKept(std::string_view before, std::string_view after, const Settings &values)
{
    // A byte-order mark belongs to the file, not to its first line: it stays first.
    constexpr std::string_view Bom = "\xEF\xBB\xBF";
    if (before.starts_with(Bom)) {
        if (!after.starts_with(Bom)) {
            fail("the byte-order mark was lost", before);
        }
        before.remove_prefix(Bom.size());
        after.remove_prefix(Bom.size());
    }
    const auto in = linesOf(before);
    const auto out = linesOf(after);
    std::size_t i = 0;
    std::size_t j = 0;
    int replaced = 0;
    int added = 0;
    while (i < in.size() || j < out.size()) {
        if (i < in.size() && j < out.size()) {
            if (in[i] == out[j]) {
                ++i;
                ++j;
                continue;
            }
            const bool lastWithoutEnd = i + 1 == in.size() && !hasLineEnd(in[i]);
            if (lastWithoutEnd && isWithLineEnd(out[j], in[i])) {
                ++i;
                ++j;
                continue;
            }
            if (isValueReplaced(in[i], out[j], "countdown", values.countdown, lastWithoutEnd) ||
                isValueReplaced(in[i], out[j], "clickevery", values.clickEvery, lastWithoutEnd)) {
                ++replaced;
                ++i;
                ++j;
                continue;
            }
        }
        if (j < out.size() && isAddedLine(out[j], values)) {
            ++added;
            ++j;
            continue;
        }
        fail("a line other than the two keys was changed, dropped or added", before);
    }
    if (replaced > 2 || added > 3 || replaced + added > 4) {
        fail("more lines changed than the two keys need", before);
    }
}

// The units of a UTF-16 text (after its byte-order mark, odd last byte dropped) as bytes the line
// check can read: an ASCII unit is its byte; any other unit is three bytes of its own, none of
// them ASCII (U+FEFF as its UTF-8 form, so that a second mark is a mark to the check as well).
std::string unitsForCheck(std::string_view text, bool bigEndian)
{
    std::string rendered;
    for (std::size_t i = 2; i + 1 < text.size(); i += 2) {
        const auto a = static_cast<unsigned char>(text[i]);
        const auto b = static_cast<unsigned char>(text[i + 1]);
        const unsigned unit = bigEndian ? (a << 8U) | b : (b << 8U) | a;
        if (unit < 0x80) {
            rendered.push_back(static_cast<char>(unit));
        } else if (unit == 0xFEFF) {
            rendered += "\xEF\xBB\xBF";
        } else {
            rendered.push_back(static_cast<char>(0x80 | (unit >> 14U)));
            rendered.push_back(static_cast<char>(0x80 | ((unit >> 7U) & 0x7FU)));
            rendered.push_back(static_cast<char>(0x80 | (unit & 0x7FU)));
        }
    }
    return rendered;
}

void checkOtherUnitsKept(std::string_view before, std::string_view after, const Settings &values)
{
    const std::string_view mark = before.substr(0, 2);
    if (!after.starts_with(mark)) {
        fail("the UTF-16 byte-order mark was lost", before);
    }
    if (before.size() % 2 != after.size() % 2 ||
        (before.size() % 2 == 1 && before.back() != after.back())) {
        fail("the odd last byte of a UTF-16 file was lost", before);
    }
    const bool bigEndian = mark == "\xFE\xFF";
    checkOtherLinesKept(unitsForCheck(before, bigEndian), unitsForCheck(after, bigEndian), values);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Settings values;
    std::string_view file(reinterpret_cast<const char *>(data), size);
    if (size >= 8) {
        std::memcpy(&values.countdown, data, 4);
        std::memcpy(&values.clickEvery, data + 4, 4);
        file.remove_prefix(8);
    }

    // Saving what was loaded must load back the same, whatever the file held.
    const Settings loaded = parseSettings(file);
    if (parseSettings(settingsText(file, loaded)) != loaded) {
        fail("the loaded numbers, saved, do not load back", file);
    }

    const std::string saved = settingsText(file, values);
    if (parseSettings(saved) != values) {
        fail("the saved text does not load back as the saved numbers", file);
    }
    if (settingsText(saved, values) != saved) {
        fail("saving the same numbers again changed the text", file);
    }
    if (file.starts_with("\xFF\xFE") || file.starts_with("\xFE\xFF")) {
        checkOtherUnitsKept(file, saved, values);
    } else {
        checkOtherLinesKept(file, saved, values);
    }
    return 0;
}
