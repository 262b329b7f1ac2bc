#include "XSettings.h"

#include <QByteArray>
#include <QTest>

#include <string_view>

Q_DECLARE_METATYPE(XSettingsMap)
Q_DECLARE_METATYPE(std::optional<XSettingsMap>)

namespace {

std::string_view bytesOf(const QByteArray &data)
{
    return {data.constData(), static_cast<std::size_t>(data.size())};
}

// Written by xsettingsd (little-endian host) from
//   Net/SoundThemeName "__custom", Net/EnableEventSounds 0, Gtk/CursorThemeSize 24,
//   Gtk/Color (4369, 8738, 13107, 65535)
// and read back with xprop.
const QByteArray XsettingsdLittleEndian = QByteArray::fromHex(
    "0000000002000000040000000200090047746b2f436f6c6f7200000002000000111133332222ffff000013004774"
    "6b2f437572736f725468656d6553697a65000100000018000000000015004e65742f456e61626c654576656e7453"
    "6f756e64730000000100000000000000010012004e65742f536f756e645468656d654e616d650000010000000800"
    "00005f5f637573746f6d");

// Big-endian, as a manager on such a host writes it: serial 7, a string whose name and value
// both need padding, an integer that is negative, and a colour.
// clang-format off
const QByteArray BigEndian = QByteArray::fromHex(
    "01000000"                     // byte order MSBFirst, padding
    "00000007"                     // serial
    "00000003"                     // three entries
    "01000012"                     // string, padding, name length 18
    "4e65742f536f756e645468656d654e616d650000" // "Net/SoundThemeName" + 2 bytes padding
    "00000005"                     // last change serial
    "00000005" "6f6365616e000000"  // "ocean" + 3 bytes padding
    "00000015"                     // integer, name length 21
    "4e65742f456e61626c654576656e74536f756e6473000000" // "Net/EnableEventSounds" + 3
    "00000001" "fffffffe"          // serial, -2
    "0200000a"                     // colour, name length 10
    "4774 6b2f 4c69 6e6b 436f 0000"                    // "Gtk/LinkCo" + 2
    "00000000" "0001 0003 0002 0004");                 // serial, red 1, blue 3, green 2, alpha 4
// clang-format on

} // namespace

class TestXSettings : public QObject
{
    Q_OBJECT

private slots:
    void parsesLayouts_data();
    void parsesLayouts();
    void everyShortenedBlobIsIgnored_data();
    void everyShortenedBlobIsIgnored();
};

void TestXSettings::parsesLayouts_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<std::optional<XSettingsMap>>("expected");

    QTest::newRow("xsettingsd, little-endian: colour, integers, string")
        << XsettingsdLittleEndian
        << std::optional<XSettingsMap>(XSettingsMap{
               {"Gtk/Color", XSettingsColour{0x1111, 0x2222, 0x3333, 0xffff}},
               {"Gtk/CursorThemeSize", 24},
               {"Net/EnableEventSounds", 0},
               {"Net/SoundThemeName", std::string("__custom")},
           });
    QTest::newRow("big-endian, padded names and values, negative integer")
        << BigEndian
        << std::optional<XSettingsMap>(XSettingsMap{
               {"Net/SoundThemeName", std::string("ocean")},
               {"Net/EnableEventSounds", -2},
               {"Gtk/LinkCo", XSettingsColour{1, 2, 3, 4}},
           });
    QTest::newRow("no entries") << QByteArray::fromHex("000000000100000000000000")
                                << std::optional<XSettingsMap>(XSettingsMap{});
    QTest::newRow("empty string value, name of four")
        << QByteArray::fromHex("00000000010000000100000001000400"
                               "416263640000000000000000")
        << std::optional<XSettingsMap>(XSettingsMap{{"Abcd", std::string()}});
    QTest::newRow("bytes after the last entry are left alone")
        << QByteArray::fromHex("00000000010000000100000000000100"
                               "4100000000000000070000003f3f3f3f")
        << std::optional<XSettingsMap>(XSettingsMap{{"A", 7}});

    QTest::newRow("nothing") << QByteArray() << std::optional<XSettingsMap>();
    QTest::newRow("unknown byte order")
        << QByteArray::fromHex("020000000100000000000000") << std::optional<XSettingsMap>();
    QTest::newRow("unknown entry type")
        << QByteArray::fromHex("0000000001000000010000000300010041000000000000000700000000")
        << std::optional<XSettingsMap>();
    QTest::newRow("more entries counted than present")
        << QByteArray::fromHex("00000000010000000200000000000100410000000000000007000000")
        << std::optional<XSettingsMap>();
    QTest::newRow("count near 2^32 over a short blob")
        << QByteArray::fromHex("0000000001000000ffffffff00000100410000000000000007000000")
        << std::optional<XSettingsMap>();
    QTest::newRow("name longer than the blob") << QByteArray::fromHex("000000000100000001000000"
                                                                      "0000ffff41000000")
                                               << std::optional<XSettingsMap>();
    QTest::newRow("string length near 2^32")
        << QByteArray::fromHex("00000000010000000100000001000100"
                               "4100000000000000fcffffff41424344")
        << std::optional<XSettingsMap>();
    QTest::newRow("string value's padding missing")
        << QByteArray::fromHex("00000000010000000100000001000100"
                               "41000000000000000100000041")
        << std::optional<XSettingsMap>();
}

void TestXSettings::parsesLayouts()
{
    QFETCH(QByteArray, bytes);
    QFETCH(std::optional<XSettingsMap>, expected);
    QCOMPARE(parseXSettings(bytesOf(bytes)), expected);
}

void TestXSettings::everyShortenedBlobIsIgnored_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("xsettingsd, little-endian") << XsettingsdLittleEndian;
    QTest::newRow("big-endian") << BigEndian;
}

// A manager caught in the middle of writing leaves a cut-off property: every cut, at any byte,
// is refused as a whole, never read past its end (the sanitizers watch the reads).
void TestXSettings::everyShortenedBlobIsIgnored()
{
    QFETCH(QByteArray, bytes);
    QVERIFY(parseXSettings(bytesOf(bytes)).has_value());
    for (qsizetype length = 0; length < bytes.size(); ++length) {
        // A copy of exactly that length, so that a read past it is caught.
        const QByteArray cut(bytes.constData(), length);
        if (parseXSettings(bytesOf(cut)).has_value()) {
            QFAIL(qPrintable(QStringLiteral("cut to %1 of %2 bytes was accepted")
                                 .arg(length)
                                 .arg(bytes.size())));
        }
    }
}

QTEST_APPLESS_MAIN(TestXSettings)
#include "tst_xsettings.moc"
