#include "IniText.h"

#include <cstddef>

namespace {

// The few units the rules look for, in the text's own unit type.
template <typename Unit> struct Units
{
    using View = std::basic_string_view<Unit>;
    // What the profile functions skip around names and values (isspace in the C locale).
    static constexpr Unit BlankUnits[] = {' ', '\t', '\r', '\n', '\v', '\f'};
    static constexpr View Blanks{BlankUnits, 6};
    static constexpr View SpacesAndTabs{BlankUnits, 2};
    static constexpr Unit LineEndUnits[] = {'\r', '\n'};
    static constexpr View LineEnds{LineEndUnits, 2};
};

// The byte-order mark a text may start with: UTF-8's in bytes, U+FEFF in UTF-16.
template <typename Unit> constexpr std::basic_string_view<Unit> Bom;
template <> constexpr std::string_view Bom<char> = "\xEF\xBB\xBF";
template <> constexpr std::u16string_view Bom<char16_t> = u"\uFEFF";

template <typename Unit> std::basic_string_view<Unit> trimmed(std::basic_string_view<Unit> text)
{
    const std::size_t first = text.find_first_not_of(Units<Unit>::Blanks);
    if (first == std::basic_string_view<Unit>::npos) {
        return {};
    }
    const std::size_t last = text.find_last_not_of(Units<Unit>::Blanks);
    return text.substr(first, last - first + 1);
}

// ASCII letters only: in a unit of any other character nothing changes.
template <typename Unit> Unit asciiLower(Unit c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<Unit>(c - 'A' + 'a') : c;
}

template <typename Unit>
bool equalsIgnoringCase(std::basic_string_view<Unit> a, std::string_view ascii)
{
    if (a.size() != ascii.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (asciiLower(a[i]) != static_cast<Unit>(asciiLower(ascii[i]))) {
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
template <typename Unit> Line lineAt(std::basic_string_view<Unit> text, std::size_t pos)
{
    Line line;
    line.begin = pos;
    const std::size_t brk = text.find_first_of(Units<Unit>::LineEnds, pos);
    if (brk == std::basic_string_view<Unit>::npos) {
        line.bodyEnd = text.size();
        line.end = text.size();
        return line;
    }
    line.bodyEnd = brk;
    const bool crlf = text[brk] == '\r' && brk + 1 < text.size() && text[brk + 1] == '\n';
    line.end = brk + (crlf ? 2 : 1);
    return line;
}

template <typename Unit> bool isLineEnd(Unit c)
{
    return c == '\n' || c == '\r';
}

template <typename Unit>
std::optional<std::basic_string_view<Unit>> sectionName(std::basic_string_view<Unit> body)
{
    const std::basic_string_view<Unit> text = trimmed(body);
    if (text.empty() || text.front() != '[') {
        return std::nullopt;
    }
    // Like the profile functions, the name runs to the last "]" on the line.
    const std::size_t close = text.rfind(']');
    if (close == std::basic_string_view<Unit>::npos || close == 0) {
        return std::nullopt;
    }
    return trimmed(text.substr(1, close - 1));
}

template <typename Unit> struct KeyValue
{
    std::basic_string_view<Unit> key;
    std::basic_string_view<Unit> value;
};

template <typename Unit> std::optional<KeyValue<Unit>> keyValue(std::basic_string_view<Unit> body)
{
    const std::size_t equals = body.find('=');
    if (equals == std::basic_string_view<Unit>::npos) {
        return std::nullopt;
    }
    return KeyValue<Unit>{trimmed(body.substr(0, equals)), trimmed(body.substr(equals + 1))};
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

template <typename Unit>
Location locate(std::basic_string_view<Unit> text, std::string_view section, std::string_view key)
{
    Location location;
    bool inSection = false;
    std::size_t pos = text.starts_with(Bom<Unit>) ? Bom<Unit>.size() : 0;
    while (pos < text.size()) {
        const Line line = lineAt(text, pos);
        pos = line.end;

        const std::basic_string_view<Unit> body =
            text.substr(line.begin, line.bodyEnd - line.begin);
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
template <typename Unit>
std::basic_string<Unit> lineEnding(std::basic_string_view<Unit> text, std::string_view newLine)
{
    const Line first = lineAt(text, 0);
    if (first.bodyEnd == first.end) {
        return {newLine.begin(), newLine.end()};
    }
    return std::basic_string<Unit>(text.substr(first.bodyEnd, first.end - first.bodyEnd));
}

// Where the reader's value ends: a NUL ends it as it ends a C string, and what follows the NUL
// belongs to no value.
template <typename Unit> std::basic_string_view<Unit> beforeNul(std::basic_string_view<Unit> value)
{
    return value.substr(0, value.find(Unit(0)));
}

template <typename Unit>
std::basic_string_view<Unit> withoutQuotes(std::basic_string_view<Unit> value)
{
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

} // namespace

template <typename Unit>
std::optional<std::basic_string_view<Unit>>
iniValue(std::basic_string_view<Unit> text, std::string_view section, std::string_view key)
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

template <typename Unit>
std::basic_string<Unit> iniWithValue(std::basic_string_view<Unit> text, std::string_view section,
                                     std::string_view key, std::string_view value,
                                     std::string_view newLine)
{
    using View = std::basic_string_view<Unit>;
    const Location location = locate(text, section, key);
    const std::basic_string<Unit> eol = lineEnding(text, newLine);
    std::basic_string<Unit> result;
    result.reserve(text.size() + section.size() + key.size() + value.size() + 8);

    if (location.keyLine) {
        // Only the value's own units change: the key as the user spelt it, the blanks around
        // the value and the line's ending stay.
        const Line &line = *location.keyLine;
        const View body = text.substr(line.begin, line.bodyEnd - line.begin);
        const std::size_t afterEquals = body.find('=') + 1;
        std::size_t valueBegin = body.find_first_not_of(Units<Unit>::Blanks, afterEquals);
        std::size_t valueEnd = valueBegin;
        if (valueBegin == View::npos) {
            // No value: the new one goes after the spaces and tabs, before any other blank.
            valueBegin = body.find_first_not_of(Units<Unit>::SpacesAndTabs, afterEquals);
            valueBegin = valueBegin == View::npos ? body.size() : valueBegin;
            valueEnd = valueBegin;
        } else {
            valueEnd = body.find_last_not_of(Units<Unit>::Blanks) + 1;
            // What follows a NUL is no part of the value the reader sees, so it stays.
            valueEnd =
                valueBegin + beforeNul(body.substr(valueBegin, valueEnd - valueBegin)).size();
        }
        result.append(text.substr(0, line.begin + valueBegin));
        result.append(value.begin(), value.end());
        result.append(text.substr(line.begin + valueEnd));
        return result;
    }

    const std::size_t insertAt = location.sectionFound ? location.sectionContentEnd : text.size();
    result.append(text.substr(0, insertAt));
    // A last line without a line ending gets one, or the new line would be glued to it.
    const bool onlyBom = insertAt == Bom<Unit>.size() && text.starts_with(Bom<Unit>);
    if (insertAt > 0 && !isLineEnd(text[insertAt - 1]) && !onlyBom) {
        result.append(eol);
    }
    if (!location.sectionFound) {
        result.push_back('[');
        result.append(section.begin(), section.end());
        result.push_back(']');
        result.append(eol);
    }
    result.append(key.begin(), key.end());
    result.push_back('=');
    result.append(value.begin(), value.end());
    // A bare "\r" right before a line that is only "\n" would join it into one "\r\n" and swallow
    // that empty line; ending the new line with "\r\n" keeps both.
    const bool nextIsBareLf = insertAt < text.size() && text[insertAt] == '\n';
    result.append(eol);
    if (eol.size() == 1 && eol[0] == '\r' && nextIsBareLf) {
        result.push_back('\n');
    }
    result.append(text.substr(insertAt));
    return result;
}

template std::optional<std::string_view> iniValue(std::string_view, std::string_view,
                                                  std::string_view);
template std::optional<std::u16string_view> iniValue(std::u16string_view, std::string_view,
                                                     std::string_view);
template std::string iniWithValue(std::string_view, std::string_view, std::string_view,
                                  std::string_view, std::string_view);
template std::u16string iniWithValue(std::u16string_view, std::string_view, std::string_view,
                                     std::string_view, std::string_view);
