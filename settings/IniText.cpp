#include "IniText.h"

#include <cstddef>

namespace {

// What the profile functions skip around names and values (isspace in the C locale).
constexpr std::string_view Blanks = " \t\r\n\v\f";
constexpr std::string_view Utf8Bom = "\xEF\xBB\xBF";

std::string_view trimmed(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(Blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    const std::size_t last = text.find_last_not_of(Blanks);
    return text.substr(first, last - first + 1);
}

char asciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (asciiLower(a[i]) != asciiLower(b[i])) {
            return false;
        }
    }
    return true;
}

// One line of the text: its content [begin, bodyEnd) and the offset after its line end (or the
// end of the text for a last line without one).
struct Line
{
    std::size_t begin = 0;
    std::size_t bodyEnd = 0;
    std::size_t end = 0;
};

// The line that starts at pos. Like the profile functions, a "\r" not followed by "\n" ends a
// line too, so files from old Mac editors are read line by line and not as one long line.
Line lineAt(std::string_view text, std::size_t pos)
{
    Line line;
    line.begin = pos;
    const std::size_t brk = text.find_first_of("\r\n", pos);
    if (brk == std::string_view::npos) {
        line.bodyEnd = text.size();
        line.end = text.size();
        return line;
    }
    line.bodyEnd = brk;
    const bool crlf = text[brk] == '\r' && brk + 1 < text.size() && text[brk + 1] == '\n';
    line.end = brk + (crlf ? 2 : 1);
    return line;
}

bool isLineEnd(char c)
{
    return c == '\n' || c == '\r';
}

std::optional<std::string_view> sectionName(std::string_view body)
{
    const std::string_view text = trimmed(body);
    if (text.empty() || text.front() != '[') {
        return std::nullopt;
    }
    // Like the profile functions, the name runs to the last "]" on the line.
    const std::size_t close = text.rfind(']');
    if (close == std::string_view::npos || close == 0) {
        return std::nullopt;
    }
    return trimmed(text.substr(1, close - 1));
}

struct KeyValue
{
    std::string_view key;
    std::string_view value;
};

std::optional<KeyValue> keyValue(std::string_view body)
{
    const std::size_t equals = body.find('=');
    if (equals == std::string_view::npos) {
        return std::nullopt;
    }
    return KeyValue{trimmed(body.substr(0, equals)), trimmed(body.substr(equals + 1))};
}

// Where the reader finds section and key: the first section of that name, and the first key
// line of that name inside it. Reading and editing both go through this, so a save always
// changes the very line a load takes.
struct Location
{
    bool sectionFound = false;
    // Offset just after the last non-blank line of the section (its header if it has none).
    std::size_t sectionContentEnd = 0;
    std::optional<Line> keyLine;
};

Location locate(std::string_view text, std::string_view section, std::string_view key)
{
    Location location;
    bool inSection = false;
    std::size_t pos = text.starts_with(Utf8Bom) ? Utf8Bom.size() : 0;
    while (pos < text.size()) {
        const Line line = lineAt(text, pos);
        pos = line.end;

        const std::string_view body = text.substr(line.begin, line.bodyEnd - line.begin);
        if (const auto name = sectionName(body)) {
            if (inSection) {
                break;
            }
            if (equalsIgnoringCase(*name, section)) {
                location.sectionFound = true;
                location.sectionContentEnd = line.end;
                inSection = true;
            }
            continue;
        }
        if (!inSection) {
            continue;
        }
        if (!trimmed(body).empty()) {
            location.sectionContentEnd = line.end;
        }
        if (!location.keyLine) {
            if (const auto entry = keyValue(body); entry && equalsIgnoringCase(entry->key, key)) {
                location.keyLine = line;
            }
        }
    }
    return location;
}

// The ending of the text's first line, for the lines we add; newLine if it has none.
std::string_view lineEnding(std::string_view text, std::string_view newLine)
{
    const Line first = lineAt(text, 0);
    if (first.bodyEnd == first.end) {
        return newLine;
    }
    return text.substr(first.bodyEnd, first.end - first.bodyEnd);
}

// Where the reader's value ends: a NUL byte ends it as it ends a C string, and the bytes after
// the NUL belong to no value.
std::string_view beforeNul(std::string_view value)
{
    return value.substr(0, value.find('\0'));
}

std::string_view withoutQuotes(std::string_view value)
{
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

} // namespace

std::optional<std::string_view> iniValue(std::string_view text, std::string_view section,
                                         std::string_view key)
{
    const Location location = locate(text, section, key);
    if (!location.keyLine) {
        return std::nullopt;
    }
    const Line &line = *location.keyLine;
    const auto entry = keyValue(text.substr(line.begin, line.bodyEnd - line.begin));
    // The profile functions hand the value out as a C string and take quotes off that string.
    return withoutQuotes(beforeNul(entry->value));
}

std::string iniWithValue(std::string_view text, std::string_view section, std::string_view key,
                         std::string_view value, std::string_view newLine)
{
    const Location location = locate(text, section, key);
    const std::string_view eol = lineEnding(text, newLine);
    std::string result;
    result.reserve(text.size() + section.size() + key.size() + value.size() + 8);

    if (location.keyLine) {
        // Only the value's own bytes change: the key as the user spelt it, the blanks around
        // the value and the line's ending stay.
        const Line &line = *location.keyLine;
        const std::string_view body = text.substr(line.begin, line.bodyEnd - line.begin);
        const std::size_t afterEquals = body.find('=') + 1;
        std::size_t valueBegin = body.find_first_not_of(Blanks, afterEquals);
        std::size_t valueEnd = valueBegin;
        if (valueBegin == std::string_view::npos) {
            // No value: the new one goes after the spaces and tabs, before any other blank.
            valueBegin = body.find_first_not_of(" \t", afterEquals);
            valueBegin = valueBegin == std::string_view::npos ? body.size() : valueBegin;
            valueEnd = valueBegin;
        } else {
            valueEnd = body.find_last_not_of(Blanks) + 1;
            // What follows a NUL is no part of the value the reader sees, so it stays.
            valueEnd =
                valueBegin + beforeNul(body.substr(valueBegin, valueEnd - valueBegin)).size();
        }
        result.append(text.substr(0, line.begin + valueBegin));
        result.append(value);
        result.append(text.substr(line.begin + valueEnd));
        return result;
    }

    const std::size_t insertAt = location.sectionFound ? location.sectionContentEnd : text.size();
    result.append(text.substr(0, insertAt));
    // A last line without a line ending gets one, or the new line would be glued to it.
    const bool onlyBom = insertAt == Utf8Bom.size() && text.starts_with(Utf8Bom);
    if (insertAt > 0 && !isLineEnd(text[insertAt - 1]) && !onlyBom) {
        result.append(eol);
    }
    if (!location.sectionFound) {
        result.push_back('[');
        result.append(section);
        result.push_back(']');
        result.append(eol);
    }
    result.append(key);
    result.push_back('=');
    result.append(value);
    // A bare "\r" right before a line that is only "\n" would join it into one "\r\n" and swallow
    // that empty line; ending the new line with "\r\n" keeps both.
    const bool nextIsBareLf = insertAt < text.size() && text[insertAt] == '\n';
    result.append(eol == "\r" && nextIsBareLf ? std::string_view("\r\n") : eol);
    result.append(text.substr(insertAt));
    return result;
}
