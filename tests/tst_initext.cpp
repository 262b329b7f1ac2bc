// The line-preserving INI editor on its own: which line the reader takes and what a value is,
// and which bytes an edit changes. Every row runs on bytes and, widened unit for unit, on UTF-16
// units, which must follow the very same rules.

#include "IniText.h"

#include <QByteArray>
#include <QString>
#include <QTest>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace {

// A byte string from a literal, embedded NUL bytes included.
template <std::size_t N> QByteArray raw(const char (&text)[N])
{
    // N counts the literal's closing NUL, so "a\0b" has N = 4 and gives 3 bytes. Without an
    // explicit length the array would stop at the first NUL inside the text.
    return QByteArray(text, N - 1);
}

// Borrows the array's bytes, so the array must outlive the view. The size is passed along because
// the text may hold NUL bytes.
std::string_view view(const QByteArray &bytes)
{
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

// Each byte as one UTF-16 unit of the same value.
std::u16string widened(const QByteArray &bytes)
{
    std::u16string units;
    for (const char byte : bytes) {
        // Where char is signed, 0xFF would otherwise widen to 0xFFFF instead of 0x00FF.
        units.push_back(static_cast<unsigned char>(byte));
    }
    return units;
}

// Where no value is found.
const QByteArray Missing = "<missing>";

// Narrows each unit to its low byte, which undoes widened() for units up to 0xFF. Higher units
// lose their high byte: U+0131 comes out as "1". An absent value gives Missing, so it stays
// distinct from an empty one.
template <typename Unit> QByteArray valueText(std::optional<std::basic_string_view<Unit>> value)
{
    if (!value) {
        return Missing;
    }
    QByteArray text;
    for (const Unit unit : *value) {
        text.append(static_cast<char>(unit));
    }
    return text;
}

} // namespace

class TestIniText : public QObject
{
    Q_OBJECT

private slots:
    void read_data();
    void read();
    void edit_data();
    void edit();
    void unitsThatAreNoBytes();
};

// The section looked up is "main" in each row, fixed in read(). Missing in the last column means
// that no key may be found.
void TestIniText::read_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("value");

    // Cells must have the column's exact type. A bare literal would be stored as a QString, hence
    // raw() and QByteArray() throughout.
    QTest::newRow("plain") << raw("[main]\nkey=value\n") << QByteArray("key") << raw("value");
    QTest::newRow("names in any case, blanks around them")
        << raw(" [ MAIN ] \n\t Key \t= \tvalue two \r\n") << QByteArray("kEY") << raw("value two");
    QTest::newRow("double quotes off")
        << raw("[main]\nkey=\" a \"\n") << QByteArray("key") << raw(" a ");
    QTest::newRow("single quotes off")
        << raw("[main]\nkey='a'\n") << QByteArray("key") << raw("a");
    // Quotes come off as a pair of the same kind; here one is double and the other single, so both
    // belong to the value.
    QTest::newRow("mismatched quotes stay")
        << raw("[main]\nkey=\"a'\n") << QByteArray("key") << raw("\"a'");
    QTest::newRow("empty value") << raw("[main]\nkey=\n") << QByteArray("key") << QByteArray();
    QTest::newRow("value ends at a NUL")
        << raw("[main]\nkey=a\0b\n") << QByteArray("key") << raw("a");
    // The cut at the NUL comes before the quotes are looked at. In the other order the value would
    // end in b, and the quotes would stay.
    QTest::newRow("quotes off what is before the NUL")
        << raw("[main]\nkey=\"a\"\0b\n") << QByteArray("key") << raw("a");
    QTest::newRow("first key of the name wins")
        << raw("[main]\nkey=1\nKEY=2\n") << QByteArray("key") << raw("1");
    QTest::newRow("only the first section of the name")
        << raw("[main]\nother=1\n[main]\nkey=2\n") << QByteArray("key") << Missing;
    QTest::newRow("key of another section")
        << raw("[x]\nkey=1\n[main]\n") << QByteArray("key") << Missing;
    QTest::newRow("key before any section")
        << raw("key=1\n[main]\n") << QByteArray("key") << Missing;
    QTest::newRow("no section") << raw("key=1\n") << QByteArray("key") << Missing;
    // The first header names the section "main]x", so key=1 is not in main and the second header
    // is the one that matches.
    QTest::newRow("section name runs to the last bracket")
        << raw("[main]x]\nkey=1\n[main]\nkey=2\n") << QByteArray("key") << raw("2");
    QTest::newRow("text after the header")
        << raw("[main] ; note\nkey=1\n") << QByteArray("key") << raw("1");
    // Such a line opens no section, which leaves key=1 outside any.
    QTest::newRow("header without a closing bracket")
        << raw("[main\nkey=1\n") << QByteArray("key") << Missing;
    QTest::newRow("line without equals holds no key")
        << raw("[main]\nkey\nkey 1\n") << QByteArray("key") << Missing;
    QTest::newRow("a lone CR ends a line")
        << raw("[main]\rkey=1\r[x]\rother=2") << QByteArray("key") << raw("1");
    QTest::newRow("a lone CR ends the section too")
        << raw("[main]\r[x]\rkey=1\r") << QByteArray("key") << Missing;
    QTest::newRow("byte-order mark before the first line skipped")
        << raw("\xEF\xBB\xBF[main]\nkey=1\n") << QByteArray("key") << raw("1");
    QTest::newRow("other bytes kept in the value")
        << raw("[main]\nkey=\xFF\x80\n") << QByteArray("key") << raw("\xFF\x80");
}

void TestIniText::read()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, value);

    QCOMPARE(valueText(iniValue(view(text), "main", view(key))), value);
    const std::u16string units = widened(text);
    // The BOM of bytes is three units here, not U+FEFF, so it is no mark and starts the line.
    const bool bom = text.startsWith("\xEF\xBB\xBF");
    // With those three units in front, the first line does not begin with a bracket. No [main] is
    // found, and the expected value turns to Missing.
    QCOMPARE(valueText(iniValue(std::u16string_view(units), "main", view(key))),
             bom ? Missing : value);
}

// The newLine column counts when the text has no line end of its own. Rows that add a line to a
// text with line ends pass a different newLine, to show that it is ignored.
void TestIniText::edit_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("newLine");
    QTest::addColumn<QByteArray>("edited");

    // In place: only the value's own bytes change.
    QTest::newRow("value replaced")
        << raw("[main]\nkey=old\n") << raw("new") << raw("\n") << raw("[main]\nkey=new\n");
    // The old quotes are part of what is replaced, while the tab before them and the two blanks
    // after them stay.
    QTest::newRow("spelling, blanks and line end kept")
        << raw("[ Main ]\r\n  KEY =\t\"old\"  \r\n") << raw("new") << raw("\n")
        << raw("[ Main ]\r\n  KEY =\tnew  \r\n");
    QTest::newRow("empty value filled after spaces and tabs")
        << raw("[main]\nkey= \t\n") << raw("new") << raw("\n") << raw("[main]\nkey= \tnew\n");
    // The value goes in after spaces and tabs, so it lands before the vertical tab. Reading back
    // must still give "new", so the vertical tab is trimmed as a blank at the value's end.
    QTest::newRow("empty value before a vertical tab")
        << raw("[main]\nkey= \v \n") << raw("new") << raw("\n") << raw("[main]\nkey= new\v \n");
    // The blank between "old" and the NUL goes with the old value, unlike blanks that end a line.
    QTest::newRow("bytes from the NUL on kept") << raw("[main]\nkey= old \0 x \n") << raw("new")
                                                << raw("\n") << raw("[main]\nkey= new\0 x \n");
    QTest::newRow("first of two keys changed")
        << raw("[main]\nkey=1\nkey=2\n") << raw("3") << raw("\n") << raw("[main]\nkey=3\nkey=2\n");
    // Added: after the last non-blank line of the section, ending as the first line does.
    QTest::newRow("key added after the section's last line")
        << raw("[main]\nx=1\n\n\n[other]\n") << raw("v") << raw("\r\n")
        << raw("[main]\nx=1\nkey=v\n\n\n[other]\n");
    QTest::newRow("key added after a header alone")
        << raw("[main]\r\n[other]\r\n") << raw("v") << raw("\n")
        << raw("[main]\r\nkey=v\r\n[other]\r\n");
    QTest::newRow("last line without a line end gets one")
        << raw("[main]\r\nx=1") << raw("v") << raw("\n") << raw("[main]\r\nx=1\r\nkey=v\r\n");
    QTest::newRow("section added at the end")
        << raw("; note\r[x]\r") << raw("v") << raw("\n") << raw("; note\r[x]\r[main]\rkey=v\r");
    QTest::newRow("empty text takes newLine")
        << QByteArray() << raw("v") << raw("\r\n") << raw("[main]\r\nkey=v\r\n");
    QTest::newRow("byte-order mark alone takes newLine")
        << raw("\xEF\xBB\xBF") << raw("v") << raw("\n") << raw("\xEF\xBB\xBF[main]\nkey=v\n");
    // The first line ends in CR, but "key=v" with a lone CR would join the LF of the empty line
    // after it into one CR LF, and the empty line would be lost. CR LF keeps the two lines apart.
    QTest::newRow("CR line before an empty LF line ends in CR LF")
        << raw("[main]\rx=1\r\n\n[other]\r") << raw("v") << raw("\n")
        << raw("[main]\rx=1\r\nkey=v\r\n\n[other]\r");
    QTest::newRow("other bytes kept") << raw("\xFF\0\n[main]\n\x80=\xC3\nkey=1\n") << raw("2")
                                      << raw("\n") << raw("\xFF\0\n[main]\n\x80=\xC3\nkey=2\n");
}

void TestIniText::edit()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, newLine);
    QFETCH(QByteArray, edited);

    const std::string bytes = iniWithValue(view(text), "main", "key", view(value), view(newLine));
    QCOMPARE(QByteArray::fromStdString(bytes), edited);
    // The edited text reads back as the value.
    QCOMPARE(valueText(iniValue(std::string_view(bytes), "main", "key")), value);

    // Widened, the mark's bytes are three ordinary units, so the expected bytes do not carry over
    // to UTF-16 for these rows.
    if (!text.startsWith("\xEF\xBB\xBF")) {
        const std::u16string units = widened(text);
        // Value and line end are handed over as bytes even when the text is UTF-16.
        QCOMPARE(QString::fromStdU16String(iniWithValue(std::u16string_view(units), "main", "key",
                                                        view(value), view(newLine))),
                 QString::fromStdU16String(widened(edited)));
    }
}

// What only UTF-16 has: the mark U+FEFF as one unit, and units above 0xFF, lone surrogates
// among them, that are no ASCII character in any byte.
void TestIniText::unitsThatAreNoBytes()
{
    const std::u16string text = u"\uFEFF[main]\r\n\u0100\u016B=1\r\n; \xD800\r\nkey=\u0131\r\n";
    // Checks the length alone, since narrowing loses the high byte. It also guards the next line:
    // a missing value would give the nine bytes of Missing and end the test before the empty
    // optional is dereferenced.
    QCOMPARE(valueText(iniValue(std::u16string_view(text), "main", "key")).size(), 1);
    QVERIFY(iniValue(std::u16string_view(text), "main", "key")->front() == u'\u0131');
    // "\u0100" is no "a" with another case.
    QVERIFY(!iniValue(std::u16string_view(text), "main", "aa"));
    // No newLine is passed; the text has line ends of its own. The lone surrogate must come
    // through unchanged.
    QCOMPARE(
        QString::fromStdU16String(iniWithValue(std::u16string_view(text), "main", "key", "2")),
        QString::fromStdU16String(u"\uFEFF[main]\r\n\u0100\u016B=1\r\n; \xD800\r\nkey=2\r\n"));
    // With no line to copy an ending from, the default newLine applies, and the expected text
    // shows it to be LF.
    QCOMPARE(QString::fromStdU16String(
                 iniWithValue(std::u16string_view(u"\uFEFF"), "main", "key", "2")),
             QString::fromStdU16String(u"\uFEFF[main]\nkey=2\n"));
}

QTEST_GUILESS_MAIN(TestIniText)
#include "tst_initext.moc"
