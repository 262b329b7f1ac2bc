// The settings file on every platform: the reading rules, the edits a save makes, encodings and
// line ends, and on Windows what a save keeps of the file (attributes, ACL, streams, links).
// What needs POSIX users, permission bits, links, mounts or signals is in tst_settings_posix.cpp.

#include "Settings.h"

#include "IntegerText.h"
#include "SettingsText.h"
#include "tst_settings_common.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_WIN
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#endif

#include <algorithm>
#include <cstdint>
#include <limits>

namespace {

// text's UTF-16 units in the given byte order, after a byte-order mark. Written out here rather
// than through a codec, so that lone surrogates go in as they are.
QByteArray utf16(const QString &text, bool bigEndian)
{
    // The mark is U+FEFF written in the chosen order, FE FF for big-endian and FF FE for
    // little-endian. An empty text gives the two mark bytes alone.
    QByteArray bytes = bigEndian ? raw("\xFE\xFF") : raw("\xFF\xFE");
    // The loop goes by 16-bit units, not characters, so a surrogate pair takes two rounds. For the
    // euro sign, U+20AC, high is 0x20 and low is 0xAC: little-endian appends AC 20, big-endian 20
    // AC.
    for (const QChar c : text) {
        const char high = static_cast<char>(c.unicode() >> 8);
        const char low = static_cast<char>(c.unicode() & 0xFF);
        bytes.append(bigEndian ? high : low);
        bytes.append(bigEndian ? low : high);
    }
    return bytes;
}

// text (UTF-8, lines ending in "\n") in one of the encodings a user's file may have, with the
// given line end.
QByteArray encoded(const QByteArray &text, const QString &encoding, const QByteArray &newLine)
{
    QByteArray lines = text;
    // Line ends are changed while the text is still UTF-8, so for UTF-16 the "\r" and "\n" are
    // widened to two-byte units along with the rest. The text must come with bare "\n"; an
    // existing "\r\n" would turn into "\r\r\n".
    lines.replace("\n", newLine);
    if (encoding == "UTF-8") {
        return lines;
    }
    if (encoding == "UTF-8 BOM") {
        return "\xEF\xBB\xBF" + lines;
    }
    // Whatever name is not matched above ends up here, and whatever is not "UTF-16 BE" is written
    // little-endian, so a misspelt encoding name would give UTF-16 LE without complaint.
    return utf16(QString::fromUtf8(lines), encoding == "UTF-16 BE");
}

} // namespace

// bigFiles has a Settings column, and Qt Test keeps column values by their meta-type.
Q_DECLARE_METATYPE(Settings)

class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs the slot with the _data suffix first to fill a table, then the slot of the same
    // name once per row. A slot without a _data partner runs once.
    void load_data();
    void load();
    void loadWithoutFile();
    void loadFromDirectory();
    void save_data();
    void save();
    void saveRefused_data();
    void saveRefused();
    void encodings_data();
    void encodings();
    void unwritablePlaces_data();
    void unwritablePlaces();
    void bigFiles_data();
    void bigFiles();
#ifdef Q_OS_WIN
    // These slots and what they use need Win32 calls, so declaration and definition stand under
    // the same condition.
    void windowsFileKept_data();
    void windowsFileKept();
#endif
};

// Each row gives the file's bytes in one encoding and with one kind of line end, what they load
// as and the bytes after saving 3 and 4; the directory holds nothing else afterwards.
void TestSettings::encodings_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<int>("countdown");
    QTest::addColumn<int>("clickEvery");
    QTest::addColumn<QByteArray>("after");

    // The comment line holds characters of two, three and four UTF-8 bytes; the last one, U+1D11E,
    // is a surrogate pair in UTF-16. There is no clickevery, so the rows expect 300 on loading,
    // and the save has to add the key at the end of [main], ahead of [other].
    const QByteArray text = "; r\xC3\xA9glages \xE2\x82\xAC \xF0\x9D\x84\x9E\n"
                            "[main]\ncountdown=5\n[other]\nx=1\n";
    const QByteArray saved = "; r\xC3\xA9glages \xE2\x82\xAC \xF0\x9D\x84\x9E\n"
                             "[main]\ncountdown=3\nclickevery=4\n[other]\nx=1\n";
    // Four encodings times three line ends give twelve rows. Both texts go through encoded() with
    // the same arguments, so the added clickevery line must come out in the file's own encoding
    // and with its own line end.
    for (const QString encoding : {"UTF-8", "UTF-8 BOM", "UTF-16 LE", "UTF-16 BE"}) {
        for (const auto &[name, newLine] :
             {std::pair{"LF", "\n"}, std::pair{"CRLF", "\r\n"}, std::pair{"CR", "\r"}}) {
            QTest::addRow("%s, %s", qPrintable(encoding), name)
                << encoded(text, encoding, newLine) << 5 << 300
                << encoded(saved, encoding, newLine);
        }
    }
    QTest::newRow("UTF-16 LE from a Windows editor")
        << readBytes(fixture("windows-unicode.ini")) << 12 << 300
        << readBytes(fixture("windows-unicode.saved.ini"));
    // The save swaps the value together with its quotes and leaves the blanks around it: "7"
    // becomes 3 with the space on both sides kept, and the tab before 8 stays.
    QTest::newRow("UTF-16 LE, names in other case, quotes and blanks")
        << utf16("[ MAIN ]\r\n CountDown = \"7\" \r\nClickEvery=\t8\r\n", false) << 7 << 8
        << utf16("[ MAIN ]\r\n CountDown = 3 \r\nClickEvery=\t4\r\n", false);
    // Loading stops at the NUL and sees 5; saving replaces the 5 and keeps the NUL and the x
    // behind it. 0xD800 is half of a surrogate pair, which a decode and re-encode would usually
    // turn into a replacement character, so the row fails if the save converts the whole text.
    QTest::newRow("UTF-16 BE, value ends at a NUL, lone surrogate kept")
        << utf16(QStringLiteral("[main]\r\ncountdown=5") + QChar(0) + "x\r\n; " + QChar(0xD800) +
                     "\r\n",
                 true)
        << 5 << 300
        << utf16(QStringLiteral("[main]\r\ncountdown=3") + QChar(0) + "x\r\n; " + QChar(0xD800) +
                     "\r\nclickevery=4\r\n",
                 true);
    // The mark and eight units make 18 bytes, and the "A" is a nineteenth that forms no unit. It
    // has to stay the last byte of the file, behind the added lines.
    QTest::newRow("UTF-16 LE, odd last byte kept")
        << utf16("[main]\r\n", false) + "A" << 15 << 300
        << utf16("[main]\r\ncountdown=3\r\nclickevery=4\r\n", false) + "A";
    // Nothing follows the mark, so there is no line end to copy and the new lines take the
    // platform's own, still in the encoding the mark names.
    QTest::newRow("UTF-16 LE, byte-order mark alone")
        << raw("\xFF\xFE") << 15 << 300
        << utf16(QString::fromUtf8(withNativeNewLines("[main]\ncountdown=3\nclickevery=4\n")),
                 false);
    // The value is the two units 0x0001 and 0x0035, a control character in front of a "5". That is
    // no number, so countdown loads as 15, and the save replaces both units with "3".
    QTest::newRow("UTF-16 BE, ASCII read as units, not bytes")
        << utf16("[main]\ncountdown=\x01\x35\n", true) << 15 << 300
        << utf16(QStringLiteral("[main]\ncountdown=3\nclickevery=4\n"), true);
    // A BOM says which order; without one the bytes are bytes and hold no key.
    QTest::newRow("UTF-16 LE without a byte-order mark is bytes")
        << utf16("[main]\ncountdown=5\n", false).mid(2) << 15 << 300
        << utf16("[main]\ncountdown=5\n", false).mid(2) + "\n[main]\ncountdown=3\nclickevery=4\n";
}

void TestSettings::encodings()
{
    // QFETCH finds a column by the variable's name and type, so these names must match the strings
    // given to addColumn.
    QFETCH(QByteArray, before);
    QFETCH(int, countdown);
    QFETCH(int, clickEvery);
    QFETCH(QByteArray, after);

    // A fresh directory for the row, removed with its contents when dir goes out of scope, so rows
    // cannot see one another's files.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("tiklor.ini");
    QVERIFY(writeBytes(path, before));
    // Loading comes before saving, since the save overwrites the bytes this row is about.
    QCOMPARE(loadSettings(path), (Settings{countdown, clickEvery}));
    QCOMPARE(saveSettings(path, "3", "4"), SaveResult::Saved);
    QCOMPARE(readBytes(path), after);
    // The listing would show a temporary or backup file left behind by the save.
    QCOMPARE(entries(dir.path()), QStringList{"tiklor.ini"});
}

void TestSettings::load_data()
{
    // The rows stream plain int literals into these columns, which fits because std::int32_t is
    // int on the platforms Qt runs on; a column of another width would not accept them.
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<std::int32_t>("countdown");
    QTest::addColumn<std::int32_t>("clickEvery");

    // 15 and 300 are the defaults. In the rows below they stand for a key that is absent or whose
    // value is refused.
    QTest::newRow("empty file") << QByteArray() << 15 << 300;
    QTest::newRow("both keys") << raw("[main]\ncountdown=5\nclickevery=60\n") << 5 << 60;
    // Hexadecimal is taken with "0x" or "$" in front and digits in either case: 1F is 1 * 16 + 15
    // = 31.
    QTest::newRow("0x1F") << raw("[main]\ncountdown=0x1F\n") << 31 << 300;
    QTest::newRow("$1f") << raw("[main]\ncountdown=$1f\n") << 31 << 300;
    // Without a prefix these letters are not hex digits; read as hex they would give 2748.
    QTest::newRow("abc") << raw("[main]\ncountdown=abc\nclickevery=abc\n") << 15 << 300;
    QTest::newRow("empty value") << raw("[main]\ncountdown=\nclickevery=\n") << 15 << 300;
    QTest::newRow("1.5") << raw("[main]\ncountdown=1.5\n") << 15 << 300;
    // Zero is a value of its own and must not be mistaken for a missing one.
    QTest::newRow("zero") << raw("[main]\ncountdown=0\nclickevery=0\n") << 0 << 0;
    QTest::newRow("negative") << raw("[main]\ncountdown=-3\n") << -3 << 300;
    QTest::newRow("seven digits") << raw("[main]\ncountdown=1234567\n") << 1234567 << 300;
    // Hex covers the full 32 bits and is taken as a signed number: 4294967295 - 4294967296 = -1.
    // Decimal numbers do not wrap like this, as the range rows below show.
    QTest::newRow("0xFFFFFFFF") << raw("[main]\ncountdown=0xFFFFFFFF\n") << -1 << 300;
    QTest::newRow("int32 min") << raw("[main]\ncountdown=-2147483648\n")
                               << std::numeric_limits<std::int32_t>::min() << 300;
    // One more than the largest int32, 2147483647. It is refused and gives the default; wrapping
    // would give -2147483648.
    QTest::newRow("decimal above range") << raw("[main]\ncountdown=2147483648\n") << 15 << 300;
    QTest::newRow("decimal below range") << raw("[main]\nclickevery=-2147483649\n") << 15 << 300;
    // $100000000 is 2 to the power 32 and needs a 33rd bit, so even hex refuses it.
    QTest::newRow("nine hex digits") << raw("[main]\ncountdown=$100000000\n") << 15 << 300;
    QTest::newRow("plus sign") << raw("[main]\ncountdown=+5\n") << 5 << 300;
    QTest::newRow("two numbers") << raw("[main]\ncountdown=5 6\n") << 15 << 300;
    // The first "=" ends the name, so the value is "=5", which is no number.
    QTest::newRow("equals in value") << raw("[main]\ncountdown==5\n") << 15 << 300;

    // Names and layout, as the profile functions read them.
    QTest::newRow("names in any case") << raw("[MAIN]\nCOUNTDOWN=5\nClickEvery=6\n") << 5 << 6;
    QTest::newRow("white space around names and values")
        << raw("  [ main ]  \n \t countdown \t=\t 5 \t\n clickevery = 6\n") << 5 << 6;
    QTest::newRow("double quotes")
        << raw("[main]\ncountdown=\"5\"\nclickevery= \"6\" \n") << 5 << 6;
    QTest::newRow("single quotes") << raw("[main]\ncountdown='5'\n") << 5 << 300;
    // Quotes come off as a matching pair; here they stay in the value and spoil the number.
    QTest::newRow("mismatched quotes") << raw("[main]\ncountdown=\"5'\n") << 15 << 300;
    // A single character cannot be both the opening and the closing quote, so it stays and the
    // value is no number.
    QTest::newRow("one quote") << raw("[main]\ncountdown=\"\n") << 15 << 300;
    // The blank inside the quotes is still there once they are off. The number reader accepts
    // blanks in front but not behind, which is why the next row gives the default; saveRefused
    // expects the same of a field with a trailing space.
    QTest::newRow("leading space inside quotes") << raw("[main]\ncountdown=\" 5\"\n") << 5 << 300;
    QTest::newRow("trailing space inside quotes")
        << raw("[main]\ncountdown=\"5 \"\n") << 15 << 300;
    QTest::newRow("first duplicate key wins")
        << raw("[main]\ncountdown=5\ncountdown=6\n") << 5 << 300;
    // The first line with the name decides even when its value is bad; the reader does not go on
    // to the 6.
    QTest::newRow("first duplicate wins even if bad")
        << raw("[main]\ncountdown=x\ncountdown=6\n") << 15 << 300;
    // The second [main] is not merged with the first, so its clickevery=7 is not seen and 300
    // stands.
    QTest::newRow("only the first main section counts")
        << raw("[main]\ncountdown=5\n[main]\ncountdown=6\nclickevery=7\n") << 5 << 300;
    QTest::newRow("key in another section") << raw("[other]\ncountdown=5\n[main]\n") << 15 << 300;
    QTest::newRow("key before any section") << raw("countdown=5\n[main]\n") << 15 << 300;
    QTest::newRow("commented key") << raw("[main]\n;countdown=5\n# clickevery=6\n") << 15 << 300;
    // A line that lacks the "]" opens no section, so countdown is in none.
    QTest::newRow("header without closing bracket") << raw("[main\ncountdown=5\n") << 15 << 300;
    QTest::newRow("text after header") << raw("[main] ; settings\ncountdown=5\n") << 5 << 300;
    QTest::newRow("section name is not a prefix") << raw("[mainly]\ncountdown=5\n") << 15 << 300;
    QTest::newRow("key name is not a prefix")
        << raw("[main]\ncountdowns=5\ncount=6\n") << 15 << 300;
    QTest::newRow("line without equals") << raw("[main]\ncountdown\ncountdown 5\n") << 15 << 300;

    // Bytes from outside.
    QTest::newRow("CRLF") << raw("[main]\r\ncountdown=5\r\nclickevery=6\r\n") << 5 << 6;
    QTest::newRow("no line end at the end") << raw("[main]\ncountdown=5") << 5 << 300;
    // The mark has to be dropped before the first line is looked at, or that line would not start
    // with "[" and the section would be missed.
    QTest::newRow("BOM") << raw("\xEF\xBB\xBF[main]\r\ncountdown=5\r\n") << 5 << 300;
    // The literal starts with NUL bytes, so raw() must take its length from the array: a length
    // found as for a C string would be 0.
    QTest::newRow("NUL bytes elsewhere") << raw("\0\0\n[main]\n\0=\0\ncountdown=5\n") << 5 << 300;
    // A value ends at a NUL byte, as a C string does; the quotes come off what is left.
    QTest::newRow("NUL byte in value")
        << raw("[main]\ncountdown=5\0\nclickevery=\0\n") << 5 << 300;
    QTest::newRow("bytes after a NUL in value") << raw("[main]\ncountdown=5\0x\n") << 5 << 300;
    // The cut at the NUL leaves the text "5" with both its quotes, which then come off as a pair.
    QTest::newRow("NUL after quotes") << raw("[main]\ncountdown=\"5\"\0x\n") << 5 << 300;
    // The cut leaves an opening quote and a 5 with no closing quote, so there is no pair to take
    // off and no number.
    QTest::newRow("NUL inside quotes") << raw("[main]\ncountdown=\"5\0\"\n") << 15 << 300;
    // The blank is followed by the NUL and is not at the end of the line, so trimming the line's
    // value does not reach it. The cut then leaves "5 ", and a trailing blank is refused.
    QTest::newRow("space before NUL") << raw("[main]\ncountdown=5 \0\n") << 15 << 300;
    // A section name is not shortened to fit: with the NUL in it, it is not main, so the key below
    // belongs to another section.
    QTest::newRow("NUL byte in section name") << raw("[ma\0in]\ncountdown=5\n") << 15 << 300;
    QTest::newRow("invalid UTF-8")
        << raw("\xfd\xff\xfe\n[main]\n\xc3=\x80\ncountdown=5\n") << 5 << 300;
    // FF FE first is the byte-order mark of UTF-16 LE: these bytes are then read as units.
    QTest::newRow("FF FE first is UTF-16")
        << raw("\xff\xfe\xfd\n[main]\n\xc3=\x80\ncountdown=5\n") << 15 << 300;
    // A "\r" alone ends a line as "\n" and "\r\n" do.
    QTest::newRow("lone CR line ends") << raw("[main]\rcountdown=5\rclickevery=7\r") << 5 << 7;
    QTest::newRow("lone CR inside a LF file")
        << raw("[main]\ncountdown=5\rclickevery=7\n") << 5 << 7;
    // The first "\r" ends the line, and the "\r\n" after it ends an empty one. Taking "\r\r\n" as
    // part of the value would spoil the number.
    QTest::newRow("CR CR LF is a line end and an empty line")
        << raw("[main]\r\r\ncountdown=5\r\r\nclickevery=7") << 5 << 7;
    // The header after a lone "\r" has to be seen as a line of its own; otherwise clickevery=7
    // would be read as part of [main].
    QTest::newRow("lone CR ends the main section")
        << raw("[main]\rcountdown=5\r[other]\rclickevery=7\r") << 5 << 300;
    QTest::newRow("garbage") << QByteArray(4096, '\xA5') << 15 << 300;
    // Within the size limit of a settings file.
    QTest::newRow("long lines") << QByteArray(400 << 10, 'x') +
                                       "\n[main]\ncountdown=" + QByteArray(400 << 10, ' ') + "5\n"
                                << 5 << 300;
    // Range is judged by the number's value and not by its count of digits, so 100000 leading
    // zeros still give 42.
    QTest::newRow("long digit run") << "[main]\ncountdown=" + QByteArray(100000, '0') + "42\n"
                                    << 42 << 300;
    QTest::newRow("windows editor fixture")
        << readBytes(fixture("windows-editor.ini")) << 31 << 300;
    QTest::newRow("hand-edited fixture") << readBytes(fixture("hand-edited.ini")) << 5 << 77;
}

void TestSettings::load()
{
    QFETCH(QByteArray, file);
    QFETCH(std::int32_t, countdown);
    QFETCH(std::int32_t, clickEvery);

    QTemporaryDir dir;
    const QString path = dir.filePath("tiklor.ini");
    QVERIFY(writeBytes(path, file));

    const Settings settings = loadSettings(path);
    QCOMPARE(settings.countdown, countdown);
    QCOMPARE(settings.clickEvery, clickEvery);
    // The same bytes parsed in memory must give the same numbers, so reading through a file
    // neither loses nor changes anything on the way.
    QCOMPARE(parseSettings(view(file)), settings);

    // Loading must not write: the bytes stay as they were and no second file appears.
    QCOMPARE(readBytes(path), file);
    QCOMPARE(entries(dir.path()), QStringList{"tiklor.ini"});
}

void TestSettings::loadWithoutFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("tiklor.ini");
    // A missing file is no error for the caller, who simply gets the defaults. The checks below
    // make sure that loading does not create the file.
    QCOMPARE(loadSettings(path), (Settings{15, 300}));
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(entries(dir.path()).isEmpty());
}

void TestSettings::loadFromDirectory()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("tiklor.ini");
    // A directory has the settings file's name, so the path exists but holds no text to read. The
    // load gives the defaults and leaves the directory in place.
    QVERIFY(QDir(dir.path()).mkdir("tiklor.ini"));
    QCOMPARE(loadSettings(path), (Settings{15, 300}));
    QVERIFY(QFileInfo(path).isDir());
}

void TestSettings::save_data()
{
    // before is empty both for a missing file and for an empty one, so exists tells the two apart.
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QByteArray>("after");

    QTest::newRow("new file") << false << QByteArray() << fields("15", "300")
                              << withNativeNewLines(raw("[main]\ncountdown=15\nclickevery=300\n"));
    QTest::newRow("empty file") << true << QByteArray() << fields("15", "300")
                                << withNativeNewLines(
                                       raw("[main]\ncountdown=15\nclickevery=300\n"));
    QTest::newRow("negative and zero")
        << false << QByteArray() << fields("-5", "0")
        << withNativeNewLines(raw("[main]\ncountdown=-5\nclickevery=0\n"));
    // Input may be hex, with a sign in front of the prefix, but the file gets decimal: $10 is 16
    // and -0x1F is -31.
    QTest::newRow("hex saved as decimal")
        << false << QByteArray() << fields("$10", "-0x1F")
        << withNativeNewLines(raw("[main]\ncountdown=16\nclickevery=-31\n"));
    // The number is written, not the typed text: "  007" is stored as 7 and "+1" as 1.
    QTest::newRow("leading spaces and zeros")
        << false << QByteArray() << fields("  007", "+1")
        << withNativeNewLines(raw("[main]\ncountdown=7\nclickevery=1\n"));
    QTest::newRow("extremes") << false << QByteArray() << fields("-2147483648", "$7FFFFFFF")
                              << withNativeNewLines(raw(
                                     "[main]\ncountdown=-2147483648\nclickevery=2147483647\n"));
    QTest::newRow("values replaced")
        << true << raw("[main]\ncountdown=1\nclickevery=2\n") << fields("3", "4")
        << raw("[main]\ncountdown=3\nclickevery=4\n");
    QTest::newRow("order of keys kept")
        << true << raw("[main]\nclickevery=2\ncountdown=1\n") << fields("3", "4")
        << raw("[main]\nclickevery=4\ncountdown=3\n");
    // Only the text of the value changes. The quotes go with the old value, while the spelling of
    // the names and the blanks and tabs around them stay.
    QTest::newRow("spelling and spacing kept")
        << true << raw("[ Main ]\n  CountDown = \"7\"  \n\tCLICKEVERY\t=\t'8'\t\n")
        << fields("3", "4") << raw("[ Main ]\n  CountDown = 3  \n\tCLICKEVERY\t=\t4\t\n");
    QTest::newRow("CRLF kept") << true << raw("[main]\r\ncountdown=1\r\n") << fields("3", "4")
                               << raw("[main]\r\ncountdown=3\r\nclickevery=4\r\n");
    // The one line present ends in "\r\n", and the three new lines follow it on every platform.
    QTest::newRow("CRLF for a new section") << true << raw("; mine\r\n") << fields("3", "4")
                                            << raw("; mine\r\n[main]\r\ncountdown=3\r\n"
                                                   "clickevery=4\r\n");
    QTest::newRow("BOM kept") << true << raw("\xEF\xBB\xBF[main]\ncountdown=1\n")
                              << fields("3", "4")
                              << raw("\xEF\xBB\xBF[main]\ncountdown=3\nclickevery=4\n");
    QTest::newRow("BOM alone") << true << raw("\xEF\xBB\xBF") << fields("3", "4")
                               << withNativeNewLines(
                                      raw("\xEF\xBB\xBF[main]\ncountdown=3\nclickevery=4\n"));
    // The clickevery under [other] does not count as present. The new key goes after x=y, the last
    // filled line of [main], so the two empty lines still separate the sections.
    QTest::newRow("missing key at the end of main")
        << true << raw("[main]\ncountdown=1\nx=y\n\n\n[other]\nclickevery=9\n") << fields("3", "4")
        << raw("[main]\ncountdown=3\nx=y\nclickevery=4\n\n\n[other]\nclickevery=9\n");
    // The countdown before the first header is in no section, so it stays untouched. [main] is
    // added after the last empty line without a further one.
    QTest::newRow("missing section at the end of the file")
        << true << raw("; comment\ncountdown=1\n[other]\nclickevery=9\n\n") << fields("3", "4")
        << raw("; comment\ncountdown=1\n[other]\nclickevery=9\n\n[main]\ncountdown=3\n"
               "clickevery=4\n");
    // The last line needs a line end before the next key is added, or the result would be
    // "countdown=3clickevery=4" on one line.
    QTest::newRow("no line end at the end")
        << true << raw("[main]\ncountdown=1") << fields("3", "4")
        << raw("[main]\ncountdown=3\nclickevery=4\n");
    QTest::newRow("header as last line") << true << raw("[other]\n[main]") << fields("3", "4")
                                         << raw("[other]\n[main]\ncountdown=3\nclickevery=4\n");
    // The first countdown is the one a load uses, so that is the one to change. The second stays
    // at 2, and the missing key goes behind it.
    QTest::newRow("first duplicate key changed")
        << true << raw("[main]\ncountdown=1\ncountdown=2\n") << fields("3", "4")
        << raw("[main]\ncountdown=3\ncountdown=2\nclickevery=4\n");
    // countdown=2 stands in the second [main], which a load ignores, so the key is added to the
    // first section and the second is left alone.
    QTest::newRow("first main section changed")
        << true << raw("[main]\nclickevery=1\n[main]\ncountdown=2\n") << fields("3", "4")
        << raw("[main]\nclickevery=4\ncountdown=3\n[main]\ncountdown=2\n");
    // "[x" has no closing bracket and so does not end [main]: the countdown=2 after it still
    // belongs there and is the one that changes, while the commented one stays.
    QTest::newRow("lines we do not understand kept")
        << true << raw("[main]\njunk line\n\0\x01\xff\n;countdown=1\n\n[x\ncountdown=2\n")
        << fields("3", "4")
        << raw("[main]\njunk line\n\0\x01\xff\n;countdown=1\n\n[x\ncountdown=3\n"
               "clickevery=4\n");
    QTest::newRow("lone CR kept") << true << raw("[main]\ncountdown=1\r\r\nclickevery=2\r")
                                  << fields("3", "4")
                                  << raw("[main]\ncountdown=3\r\r\nclickevery=4\r");
    // An empty value has no text to replace, so the number goes in where the value would stand:
    // directly before the "\r\n" in one line, and after the blank and the tab in the other.
    QTest::newRow("empty values filled in place")
        << true << raw("[main]\ncountdown=\r\nclickevery = \t\n") << fields("3", "4")
        << raw("[main]\ncountdown=3\r\nclickevery = \t4\n");
    QTest::newRow("lone CR at the end, key added after it")
        << true << raw("[main]\ncountdown=1\r") << fields("3", "4")
        << raw("[main]\ncountdown=3\rclickevery=4\n");
    QTest::newRow("lone CR line ends, values in place")
        << true << raw("[main]\rcountdown=5\rclickevery=7\r") << fields("3", "4")
        << raw("[main]\rcountdown=3\rclickevery=4\r");
    // The added line ends in "\r" like the rest, and goes before the empty line, which stays in
    // front of [x].
    QTest::newRow("lone CR for an added key")
        << true << raw("[main]\rcountdown=5\r\r[x]\r") << fields("3", "4")
        << raw("[main]\rcountdown=3\rclickevery=4\r\r[x]\r");
    QTest::newRow("lone CR for a new section")
        << true << raw("; mine\r") << fields("3", "4")
        << raw("; mine\r[main]\rcountdown=3\rclickevery=4\r");
    // A new line ending in "\r" would merge with a following empty "\n" line.
    QTest::newRow("lone CR file, added keys before an empty LF line")
        << true << raw("[main]\rx=1\r\n\n[other]\r") << fields("3", "4")
        << raw("[main]\rx=1\r\ncountdown=3\r\nclickevery=4\r\n\n[other]\r");
    // What counts as the value ends at the NUL. In the second line it is empty, so the 4 goes
    // between the blank and the NUL, and the bytes from the NUL on stay.
    QTest::newRow("bytes after a NUL in values kept")
        << true << raw("[main]\ncountdown=5\0x\nclickevery= \0\"y\n") << fields("3", "4")
        << raw("[main]\ncountdown=3\0x\nclickevery= 4\0\"y\n");
    QTest::newRow("windows editor fixture")
        << true << readBytes(fixture("windows-editor.ini")) << fields("45", "-7")
        << readBytes(fixture("windows-editor.saved.ini"));
    QTest::newRow("hand-edited fixture")
        << true << readBytes(fixture("hand-edited.ini")) << fields("$10", "600")
        << readBytes(fixture("hand-edited.saved.ini"));
}

void TestSettings::save()
{
    QFETCH(bool, exists);
    QFETCH(QByteArray, before);
    QFETCH(QStringList, fields);
    QFETCH(QByteArray, after);
    const std::string countdown = fields.at(0).toStdString();
    const std::string clickEvery = fields.at(1).toStdString();

    QTemporaryDir dir;
    const QString path = dir.filePath("tiklor.ini");
    // Without this step the path does not exist, which is how the rows marked false test the
    // making of a new file.
    if (exists) {
        QVERIFY(writeBytes(path, before));
    }

    QCOMPARE(saveSettings(path, countdown, clickEvery), SaveResult::Saved);
    QCOMPARE(readBytes(path), after);

    // What was saved reads back as the fields' numbers.
    const Settings expected{*parseInteger(countdown), *parseInteger(clickEvery)};
    // expected comes from parseInteger on the same texts, so a row needs no numbers of its own.
    // The texts must be valid ones, because the results are dereferenced unchecked.
    QCOMPARE(loadSettings(path), expected);

    // Saving the same numbers again changes nothing.
    QCOMPARE(saveSettings(path, countdown, clickEvery), SaveResult::Saved);
    QCOMPARE(readBytes(path), after);
    QCOMPARE(entries(dir.path()), QStringList{"tiklor.ini"});
}

void TestSettings::saveRefused_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QStringList>("fields");

    // Both orders are covered, a bad first field and a bad second one: the good field of the pair
    // must not be saved by itself.
    QTest::newRow("dashes in the first field") << true << fields("--", "300");
    QTest::newRow("dashes in the second field") << true << fields("15", "--");
    QTest::newRow("empty first field") << true << fields("", "300");
    QTest::newRow("empty second field") << true << fields("15", "");
    QTest::newRow("fraction") << true << fields("1.5", "300");
    QTest::newRow("trailing space") << true << fields("15 ", "300");
    // One above the int32 maximum, refused here as it is when loading.
    QTest::newRow("out of range") << true << fields("15", "2147483648");
    QTest::newRow("both bad, no file") << false << fields("abc", "--");
    QTest::newRow("second bad, no file") << false << fields("15", "");
}

void TestSettings::saveRefused()
{
    QFETCH(bool, exists);
    QFETCH(QStringList, fields);

    QTemporaryDir dir;
    const QString path = dir.filePath("tiklor.ini");
    // The numbers differ from those in the fields, so a half-done save would show: for "15" and
    // "--", countdown would have changed from 1 to 15.
    const QByteArray before = raw("[main]\r\ncountdown=1\r\nclickevery=2\r\n");
    if (exists) {
        QVERIFY(writeBytes(path, before));
    }

    QCOMPARE(saveSettings(path, fields.at(0).toStdString(), fields.at(1).toStdString()),
             SaveResult::IncorrectNumbers);
    if (exists) {
        QCOMPARE(readBytes(path), before);
    } else {
        // A refused save must not leave a new file behind, not even an empty one.
        QVERIFY(!QFileInfo::exists(path));
    }
}

void TestSettings::unwritablePlaces_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("directory in the file's place") << "directory";
    QTest::newRow("path under a regular file") << "under file";
    QTest::newRow("missing directory") << "missing directory";
}

// Failures that hold for root too.
void TestSettings::unwritablePlaces()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const QByteArray blocker = "not a directory\n";
    QString path;
    if (kind == "directory") {
        path = dir.filePath("tiklor.ini");
        QVERIFY(QDir(dir.path()).mkdir("tiklor.ini"));
        // A file inside the directory shows afterwards that the save neither removed nor emptied
        // the directory to make room for its own file.
        QVERIFY(writeBytes(path + "/inside", blocker));
    } else if (kind == "under file") {
        QVERIFY(writeBytes(dir.filePath("file"), blocker));
        // A part of the path is a regular file, so nothing can be created below it.
        path = dir.filePath("file/tiklor.ini");
    } else {
        path = dir.filePath("missing/tiklor.ini");
    }

    // Both numbers are good, so the result must name the failed write and not IncorrectNumbers.
    QCOMPARE(saveSettings(path, "3", "4"), SaveResult::WriteFailed);
    if (kind == "directory") {
        QVERIFY(QFileInfo(path).isDir());
        QCOMPARE(readBytes(path + "/inside"), blocker);
    } else if (kind == "under file") {
        QCOMPARE(readBytes(dir.filePath("file")), blocker);
    } else {
        // A save does not create the directories missing from its path.
        QVERIFY(!QFileInfo::exists(dir.filePath("missing")));
    }
}

namespace {

// 1 << 20 is 1048576 bytes, or 1 MiB. A file of exactly this size is still accepted; one byte more
// is not.
constexpr qint64 Limit = 1 << 20;

// What a big file is, without reading all of it: its size, and its first and last 64 KiB.
struct Fingerprint
{
    // The starting -1 is what a file that cannot be opened keeps, so it differs from an empty
    // file, whose size is 0.
    qint64 size = -1;
    QByteArray head;
    QByteArray tail;

    // Compares the three members in turn; QCOMPARE needs the operator.
    friend bool operator==(const Fingerprint &, const Fingerprint &) = default;
};

Fingerprint fingerprint(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    // The values in the braces are evaluated from left to right, and the read takes the first
    // 65536 bytes from the start of the file.
    Fingerprint print{file.size(), file.read(64 << 10), {}};
    // In a file shorter than 64 KiB the difference is negative and the seek goes to 0, so head and
    // tail both hold the whole file. For the largest row, 128 KiB are read in place of 100 GiB.
    file.seek(std::max<qint64>(0, file.size() - (64 << 10)));
    print.tail = file.read(64 << 10);
    return print;
}

// bulk, of a length that makes the whole file exactly size bytes with the given text after it.
QByteArray fileOfSize(qint64 size, const QByteArray &after)
{
    QByteArray bytes = "; bulk\n";
    // The first line is 7 bytes and the closing "\n" is 1. With the 32 bytes of values and a size
    // of 1048576, the filler is 1048576 - 7 - 32 - 1 = 1048536 bytes. size must be at least
    // after.size() + 8. The filler has no "=" and stands before the first header, so it sets
    // nothing.
    bytes += QByteArray(size - bytes.size() - after.size() - 1, 'b') + "\n";
    return bytes + after;
}

} // namespace

void TestSettings::bigFiles_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<qint64>("sparseSize"); // 0: the file is before; else before, then grown
    QTest::addColumn<Settings>("loaded");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QByteArray>("after"); // empty: the save is refused, the file as it was

    const QByteArray values = "[main]\ncountdown=7\nclickevery=8\n";
    const QByteArray atLimit = fileOfSize(Limit, values);
    // 5 and 6 are as long as 7 and 8, so the saved file again has exactly Limit bytes and is
    // accepted.
    QTest::newRow("at the limit: read and saved")
        << atLimit << qint64(0) << Settings{7, 8} << fields("5", "6")
        << fileOfSize(Limit, "[main]\ncountdown=5\nclickevery=6\n");
    // The file still loads, but "50" is one byte longer than "7", so the new text would be 1048577
    // bytes. The save is refused as a whole rather than leaving a file that the next load would
    // ignore.
    QTest::newRow("at the limit, the new text would pass it: refused")
        << atLimit << qint64(0) << Settings{7, 8} << fields("50", "6") << QByteArray();
    QTest::newRow("one byte over the limit, values at the end")
        << fileOfSize(Limit + 1, values) << qint64(0) << Settings{} << fields("5", "6")
        << QByteArray();
    // The values stand in the first 32 bytes, so a load that read just the first 1 MiB would find
    // 7 and 8. Defaults are expected, so the size has to decide before the contents do.
    QTest::newRow("2 MiB, values at the start") << values + fileOfSize(2 * Limit, "") << qint64(0)
                                                << Settings{} << fields("5", "6") << QByteArray();
#ifndef Q_OS_WIN
    // Costs nothing on a file system with sparse files; a read of it would take 100 GiB.
    QTest::newRow("sparse 100 GiB, values at the start")
        << values << (qint64(100) << 30) << Settings{} << fields("5", "6") << QByteArray();
#endif
}

// A file of more than 1 MiB is not a settings file: it loads as the defaults and a save leaves
// it as it is, whatever it holds and however large it is.
void TestSettings::bigFiles()
{
    QFETCH(QByteArray, before);
    QFETCH(qint64, sparseSize);
    QFETCH(Settings, loaded);
    QFETCH(QStringList, fields);
    QFETCH(QByteArray, after);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("tiklor.ini");
    QVERIFY(writeBytes(path, before));
    // Resizing beyond the written bytes keeps them at the start and makes the rest read as zeros.
    // Rows with sparseSize 0 leave the file as written.
    if (sparseSize > 0 && !QFile::resize(path, sparseSize)) {
        QSKIP("this file system cannot hold a sparse file of that size");
    }
    // Taken after the file has grown, so it describes what the load and the save will meet.
    const Fingerprint printBefore = fingerprint(path);

    QCOMPARE(loadSettings(path), loaded);
    QCOMPARE(fingerprint(path), printBefore);
    const SaveResult result =
        saveSettings(path, fields.at(0).toStdString(), fields.at(1).toStdString());
    if (after.isEmpty()) {
        QCOMPARE(result, SaveResult::WriteFailed);
        QCOMPARE(fingerprint(path), printBefore);
    } else {
        QCOMPARE(result, SaveResult::Saved);
        // Compared as a bool, so a mismatch reports false against true and does not print parts of
        // two files of a megabyte.
        QCOMPARE(readBytes(path) == after, true);
    }
    QCOMPARE(entries(dir.path()), QStringList{"tiklor.ini"});
}

#ifdef Q_OS_WIN
namespace {

std::wstring nativePath(const QString &path)
{
    // The wide Win32 calls take UTF-16 names, here with backslashes. The string is returned by
    // value, so c_str() on the result lasts just to the end of the full expression, long enough
    // for the call it is passed to.
    return QDir::toNativeSeparators(path).toStdWString();
}

// The file's DACL as SDDL text.
QString daclOf(const QString &path)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(nativePath(path).c_str(), SE_FILE_OBJECT,
                                DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr,
                                &descriptor) != ERROR_SUCCESS) {
        // No descriptor was handed out, so there is nothing to free. The text cannot be mistaken
        // for SDDL.
        return QStringLiteral("<unreadable>");
    }
    LPWSTR text = nullptr;
    const bool converted = ::ConvertSecurityDescriptorToStringSecurityDescriptorW(
        descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr);
    // fromWCharArray copies the text, which must happen before LocalFree gives the buffer back. If
    // the conversion failed, text is still null, and LocalFree accepts null.
    const QString dacl = converted ? QString::fromWCharArray(text) : QStringLiteral("<?>");
    ::LocalFree(text);
    ::LocalFree(descriptor);
    return dacl;
}

bool setDacl(const QString &path, const wchar_t *sddl)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor,
                                                                nullptr)) {
        return false;
    }
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    // SetNamedSecurityInfoW takes a pointer to non-const characters, so the name needs a string of
    // its own to call data() on.
    std::wstring name = nativePath(path);
    // dacl points into descriptor, so the descriptor is freed after the second call. The protected
    // flag keeps entries of the directory from being inherited into the file's list.
    const bool set =
        ::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) &&
        ::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                nullptr, nullptr, dacl, nullptr) == ERROR_SUCCESS;
    ::LocalFree(descriptor);
    return set;
}

// A whole alternate data stream, "path:name", written or read through the Win32 calls (Qt
// takes a colon in a name for a drive or a resource).
bool writeStream(const QString &stream, const QByteArray &bytes)
{
    const HANDLE file = ::CreateFileW(nativePath(stream).c_str(), GENERIC_WRITE, 0, nullptr,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    // A write that stored fewer bytes than asked counts as a failure too.
    const bool ok = ::WriteFile(file, bytes.constData(), static_cast<DWORD>(bytes.size()),
                                &written, nullptr) &&
                    written == static_cast<DWORD>(bytes.size());
    // CloseHandle stands first in the condition, so the handle is closed even when the write
    // failed.
    return ::CloseHandle(file) && ok;
}

QByteArray readStream(const QString &stream)
{
    const HANDLE file = ::CreateFileW(nativePath(stream).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return "<no stream>";
    }
    // One read of up to 4096 bytes, which is ample for the 18-byte note used here; a longer stream
    // would come back cut.
    QByteArray bytes(4096, '\0');
    DWORD got = 0;
    const bool ok =
        ::ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
    ::CloseHandle(file);
    return ok ? bytes.left(static_cast<qsizetype>(got)) : QByteArray("<unreadable>");
}

DWORD linkCount(const QString &path)
{
    // An access of 0 asks for the file's information alone, without the right to read its
    // contents.
    const HANDLE file = ::CreateFileW(nativePath(path).c_str(), 0, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    BY_HANDLE_FILE_INFORMATION info = {};
    const bool ok = file != INVALID_HANDLE_VALUE && ::GetFileInformationByHandle(file, &info);
    if (file != INVALID_HANDLE_VALUE) {
        ::CloseHandle(file);
    }
    // An existing file has at least one name, so 0 can stand for failure.
    return ok ? info.nNumberOfLinks : 0;
}

} // namespace

// A Windows file for windowsFileKept: where it is, where its text lives (the link's target for
// a symbolic link), what the directory holds, and what a situation noted to compare afterwards.
struct KeptScene
{
    // windowsFileKept fills the scene and hands it to the set-up, which may change names and dacl,
    // then to the check after the save. path is the name given to saveSettings; file differs from
    // it just in the symbolic link row. names must be in the order entries() returns.
    QString directory;
    QString path;
    QString file;
    QStringList names;
    QString dacl;
};

// What a situation adds to the file: attributes, and a set-up (an empty text once done, or why
// this system cannot, and the row is skipped) with its own check after the save.
struct WindowsSituation
{
    // The defaults describe a plain tiklor.ini, so a row names just what differs. A null setUp or
    // check means that step is left out.
    DWORD attributes = 0;
    QString fileName = QStringLiteral("tiklor.ini");
    QString (*setUp)(KeptScene &) = nullptr;
    void (*check)(const KeptScene &, const QByteArray &after) = nullptr;
};

namespace {

QString everyoneMayWrite(KeptScene &scene)
{
    // Everyone may read and write, the built-in users only read; not inherited.
    if (!setDacl(scene.path, L"D:P(A;;FRFW;;;WD)(A;;FR;;;BU)")) {
        return QStringLiteral("this system cannot set a file's DACL");
    }
    // The list is read back from the file, so daclKept compares two texts the system wrote itself;
    // the system may spell the entries differently from the literal above.
    scene.dacl = daclOf(scene.path);
    return {};
}

void daclKept(const KeptScene &scene, const QByteArray &)
{
    QCOMPARE(daclOf(scene.path), scene.dacl);
}

QString withStream(KeptScene &scene)
{
    if (!writeStream(scene.path + ":tiklor.note", "a note on the file")) {
        return QStringLiteral("this file system has no alternate data streams");
    }
    // A real stream does not appear in a directory listing. A name with the colon in it means that
    // an ordinary file was made, which would say nothing about streams.
    if (entries(scene.directory).contains("tiklor.ini:tiklor.note")) {
        return QStringLiteral(
            "no alternate data streams here: Wine made a file named tiklor.ini:tiklor.note");
    }
    return {};
}

void streamKept(const KeptScene &scene, const QByteArray &)
{
    QCOMPARE(readStream(scene.path + ":tiklor.note"), QByteArray("a note on the file"));
}

QString otherName(const KeptScene &scene)
{
    return scene.directory + "/other.ini";
}

QString hardLinked(KeptScene &scene)
{
    // The new name comes first and the existing file second.
    if (!::CreateHardLinkW(nativePath(otherName(scene)).c_str(), nativePath(scene.path).c_str(),
                           nullptr)) {
        return QStringLiteral("this file system has no hard links");
    }
    // Put in front because other.ini sorts before tiklor.ini, and the final comparison of names
    // depends on order.
    scene.names.prepend("other.ini");
    return {};
}

void otherNameSaved(const KeptScene &scene, const QByteArray &after)
{
    // Both names must still lead to one file. If the save had put a new file in the place of
    // tiklor.ini, other.ini would keep the old text and the link count would be 1.
    QCOMPARE(readBytes(otherName(scene)), after);
    QCOMPARE(linkCount(scene.path), DWORD(2));
}

QString symbolicLink(KeptScene &scene)
{
    // The row's fileName is real.ini, so the text is already there and the name tiklor.ini is
    // still free for the link. The target is relative and is looked up from the link's own
    // directory.
    if (!::CreateSymbolicLinkW(nativePath(scene.path).c_str(), L"real.ini",
                               SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
        return QStringLiteral("cannot make a symbolic link here (error %1; Windows needs "
                              "Developer Mode or the privilege)")
            .arg(::GetLastError());
    }
    // GetFileAttributesW describes the link itself and does not follow it, so the reparse bit
    // tells a real link from a missing or ordinary file.
    const DWORD attributes = ::GetFileAttributesW(nativePath(scene.path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        return QStringLiteral("CreateSymbolicLinkW reported success and made no link (as Wine 8 "
                              "does)");
    }
    scene.names.prepend("real.ini");
    return {};
}

void stillALink(const KeptScene &scene, const QByteArray &)
{
    // A save that replaced the link with a regular file would clear this bit, even though the text
    // read through the path would be right.
    QVERIFY((::GetFileAttributesW(nativePath(scene.path).c_str()) &
             FILE_ATTRIBUTE_REPARSE_POINT) != 0);
    QVERIFY(QFileInfo(scene.path).isSymbolicLink());
}

} // namespace

// Lets a whole situation, function pointers included, be one column of the table.
Q_DECLARE_METATYPE(WindowsSituation)

void TestSettings::windowsFileKept_data()
{
    QTest::addColumn<WindowsSituation>("situation");
    QTest::newRow("hidden") << WindowsSituation{FILE_ATTRIBUTE_HIDDEN};
    QTest::newRow("system") << WindowsSituation{FILE_ATTRIBUTE_SYSTEM};
    QTest::newRow("hidden and system")
        << WindowsSituation{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM};
    // The one refused row. The hidden bit is set too, so the test can see that both attributes
    // outlast the failed save.
    QTest::newRow("read-only and hidden: refused")
        << WindowsSituation{FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN};
    // Members not named here keep their defaults, so attributes stays 0 and the file name
    // tiklor.ini.
    QTest::newRow("ACL") << WindowsSituation{.setUp = everyoneMayWrite, .check = daclKept};
    QTest::newRow("alternate data stream")
        << WindowsSituation{.setUp = withStream, .check = streamKept};
    QTest::newRow("hard link") << WindowsSituation{.setUp = hardLinked, .check = otherNameSaved};
    QTest::newRow("symbolic link")
        << WindowsSituation{.fileName = "real.ini", .setUp = symbolicLink, .check = stillALink};
}

// What a save keeps of a Windows file besides its text: the attributes a user sets (read-only
// refuses the save and stays as it is), the ACL, alternate data streams, the other names of a
// hard-linked file, and a symbolic link, which stays a link to the file that is saved. A row
// whose situation this system cannot set up (Wine lacks some) is skipped and says so.
void TestSettings::windowsFileKept()
{
    QFETCH(WindowsSituation, situation);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    KeptScene scene{dir.path(),
                    dir.filePath("tiklor.ini"),
                    dir.filePath(situation.fileName),
                    {"tiklor.ini"},
                    {}};
    // clickevery is missing, so the save has to make the file longer and not just swap digits. In
    // the link row this writes real.ini, before the link exists.
    QVERIFY(writeBytes(scene.file, "[main]\r\ncountdown=1\r\n"));
    // The attributes come after the text, because a read-only file could not be written any more.
    if (situation.attributes != 0) {
        QVERIFY(::SetFileAttributesW(nativePath(scene.path).c_str(), situation.attributes));
    }
    if (situation.setUp) {
        // A non-empty text is the reason why this system cannot provide the situation, and it
        // becomes the skip message.
        if (const QString missing = situation.setUp(scene); !missing.isEmpty()) {
            QSKIP(qPrintable(missing));
        }
    }

    const bool refused = (situation.attributes & FILE_ATTRIBUTE_READONLY) != 0;
    QCOMPARE(saveSettings(scene.path, "3", "4"),
             refused ? SaveResult::WriteFailed : SaveResult::Saved);
    const QByteArray after =
        refused ? "[main]\r\ncountdown=1\r\n" : "[main]\r\ncountdown=3\r\nclickevery=4\r\n";
    QCOMPARE(readBytes(scene.file), after);
    // The mask drops bits the system sets by itself, such as the archive bit. For rows without
    // attributes, the three that are left must be 0.
    QCOMPARE(::GetFileAttributesW(nativePath(scene.path).c_str()) &
                 (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY),
             situation.attributes);
    // A QCOMPARE that fails inside a check returns from the check alone. The failure is recorded
    // for the row, and the lines below still run, including the one that lets the directory be
    // removed.
    if (situation.check) {
        situation.check(scene, after);
    }
    QCOMPARE(entries(scene.directory), scene.names);
    if (refused) {
        // QTemporaryDir cannot remove a read-only file.
        QVERIFY(::SetFileAttributesW(nativePath(scene.path).c_str(), FILE_ATTRIBUTE_NORMAL));
    }
}
#endif

// This main creates a QCoreApplication, so the tests run without a display. The moc output is
// included below it because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
