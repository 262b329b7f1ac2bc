/*
 * Checks which texts parseInteger accepts as a 32-bit signed integer, and what integerText writes
 * for one. The table functions hold the rows, and the test function of the matching name fetches
 * one row per run by column name, so names and types must agree between the two. An expected
 * std::nullopt means that the text must be refused. The round trip ties both functions together by
 * parsing what was just written.
 */
#include "IntegerText.h"

#include <QRandomGenerator>
#include <QTest>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

using OptionalInt = std::optional<std::int32_t>;
// QTest stores column values through Qt's meta-type system, and this makes the optional known to
// it.
Q_DECLARE_METATYPE(OptionalInt)

namespace {

// The range is lopsided: the magnitude of Min, 2147483648, is one more than Max, so some rows
// below pass only with a minus.
constexpr std::int32_t Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t Max = std::numeric_limits<std::int32_t>::max();

} // namespace

class TestIntegerText : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void text_data();
    void text();
    void roundTrip();
    void nulByteEndsNothing();
};

void TestIntegerText::parse_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<OptionalInt>("expected");

    const OptionalInt fails = std::nullopt;

    // Decimal
    QTest::newRow("zero") << QByteArray("0") << OptionalInt(0);
    QTest::newRow("plain") << QByteArray("12") << OptionalInt(12);
    // Guessing the base from a leading zero, as strtol does with base 0, would give 8.
    QTest::newRow("leading zeros are not octal") << QByteArray("010") << OptionalInt(10);
    QTest::newRow("many leading zeros") << QByteArray("0000000000000012") << OptionalInt(12);
    QTest::newRow("plus") << QByteArray("+12") << OptionalInt(12);
    QTest::newRow("minus") << QByteArray("-3") << OptionalInt(-3);
    QTest::newRow("minus zero") << QByteArray("-0") << OptionalInt(0);
    QTest::newRow("seven digits") << QByteArray("1234567") << OptionalInt(1234567);

    // Spaces: only leading spaces are skipped
    QTest::newRow("leading spaces") << QByteArray("   12") << OptionalInt(12);
    QTest::newRow("spaces before sign") << QByteArray("  -12") << OptionalInt(-12);
    QTest::newRow("trailing space") << QByteArray("12 ") << fails;
    QTest::newRow("space inside") << QByteArray("1 2") << fails;
    QTest::newRow("leading tab") << QByteArray("\t12") << fails;
    QTest::newRow("leading newline") << QByteArray("\n12") << fails;
    QTest::newRow("trailing newline") << QByteArray("12\n") << fails;
    // The literal is split because a hex escape takes every hex digit that follows, so the 12
    // would become part of it.
    QTest::newRow("leading nbsp") << QByteArray("\xc2\xa0" "12") << fails;
    QTest::newRow("sign then space") << QByteArray("- 12") << fails;

    // Signs
    QTest::newRow("two signs") << QByteArray("--12") << fails;
    QTest::newRow("plus minus") << QByteArray("+-12") << fails;
    QTest::newRow("lone minus") << QByteArray("-") << fails;
    QTest::newRow("lone plus") << QByteArray("+") << fails;
    QTest::newRow("sign after dollar") << QByteArray("$-10") << fails;
    QTest::newRow("sign after 0x") << QByteArray("0x+10") << fails;
    QTest::newRow("trailing sign") << QByteArray("12-") << fails;

    // Empty and junk
    QTest::newRow("empty") << QByteArray("") << fails;
    QTest::newRow("spaces only") << QByteArray("   ") << fails;
    QTest::newRow("dashes") << QByteArray("--") << fails;
    QTest::newRow("decimal point") << QByteArray("1.5") << fails;
    QTest::newRow("exponent") << QByteArray("1e3") << fails;
    QTest::newRow("letters") << QByteArray("abc") << fails;
    QTest::newRow("trailing letter") << QByteArray("12a") << fails;
    QTest::newRow("grouping") << QByteArray("1,000") << fails;
    QTest::newRow("fullwidth digit") << QByteArray("\xef\xbc\x91") << fails;

    // Hexadecimal prefixes
    QTest::newRow("dollar") << QByteArray("$C") << OptionalInt(12);
    QTest::newRow("dollar lower") << QByteArray("$1f") << OptionalInt(31);
    QTest::newRow("0x") << QByteArray("0xC") << OptionalInt(12);
    QTest::newRow("0X") << QByteArray("0X1F") << OptionalInt(31);
    QTest::newRow("x") << QByteArray("x10") << OptionalInt(16);
    QTest::newRow("X") << QByteArray("Xff") << OptionalInt(255);
    QTest::newRow("mixed case digits") << QByteArray("$aBcD") << OptionalInt(0xABCD);
    QTest::newRow("spaces then hex") << QByteArray("  $10") << OptionalInt(16);
    QTest::newRow("minus dollar") << QByteArray("-$10") << OptionalInt(-16);
    QTest::newRow("plus dollar") << QByteArray("+$10") << OptionalInt(16);
    QTest::newRow("minus 0x") << QByteArray("-0x10") << OptionalInt(-16);
    QTest::newRow("minus x") << QByteArray("-x10") << OptionalInt(-16);
    QTest::newRow("dollar alone") << QByteArray("$") << fails;
    QTest::newRow("0x alone") << QByteArray("0x") << fails;
    QTest::newRow("x alone") << QByteArray("x") << fails;
    QTest::newRow("minus dollar alone") << QByteArray("-$") << fails;
    QTest::newRow("hex digit g") << QByteArray("$1g") << fails;
    QTest::newRow("hex trailing space") << QByteArray("$10 ") << fails;
    QTest::newRow("hex digits without prefix") << QByteArray("1F") << fails;
    QTest::newRow("two prefixes") << QByteArray("$0x10") << fails;
    QTest::newRow("0$ is not a prefix") << QByteArray("0$10") << fails;
    QTest::newRow("00x is not a prefix") << QByteArray("00x10") << fails;
    QTest::newRow("hex zero") << QByteArray("$0") << OptionalInt(0);

    // Hexadecimal width: eight significant digits, as a two's-complement pattern
    QTest::newRow("eight digits all ones") << QByteArray("$FFFFFFFF") << OptionalInt(-1);
    QTest::newRow("0xFFFFFFFF") << QByteArray("0xFFFFFFFF") << OptionalInt(-1);
    QTest::newRow("sign bit") << QByteArray("$80000000") << OptionalInt(Min);
    QTest::newRow("largest positive") << QByteArray("$7FFFFFFF") << OptionalInt(Max);
    // The minus is applied to the value of the pattern: the pattern gives -1, and negated that is
    // 1.
    QTest::newRow("minus all ones") << QByteArray("-$FFFFFFFF") << OptionalInt(1);
    // 2^32 - 0x80000000 is 0x80000000 again, so the result stays Min. Plain signed negation of Min
    // would overflow, which is undefined behaviour.
    QTest::newRow("minus sign bit wraps") << QByteArray("-$80000000") << OptionalInt(Min);
    QTest::newRow("leading zeros do not count")
        << QByteArray("$0000000000FFFFFFFF") << OptionalInt(-1);
    QTest::newRow("nine significant digits") << QByteArray("$100000000") << fails;
    QTest::newRow("nine digits after zeros") << QByteArray("0x00123456789") << fails;

    // Decimal range
    QTest::newRow("max") << QByteArray("2147483647") << OptionalInt(Max);
    // Decimal text is held to the signed range, unlike hexadecimal: $80000000 has this same
    // magnitude and gives Min.
    QTest::newRow("max plus one") << QByteArray("2147483648") << fails;
    QTest::newRow("min") << QByteArray("-2147483648") << OptionalInt(Min);
    QTest::newRow("min minus one") << QByteArray("-2147483649") << fails;
    QTest::newRow("plus max") << QByteArray("+2147483647") << OptionalInt(Max);
    QTest::newRow("plus min magnitude") << QByteArray("+2147483648") << fails;
    QTest::newRow("min with leading zeros") << QByteArray("-0002147483648") << OptionalInt(Min);
    QTest::newRow("2^32 does not wrap") << QByteArray("4294967296") << fails;
    // Kept to its low 32 bits this would pass as 12, since 4294967308 - 4294967296 = 12.
    QTest::newRow("2^32+12 does not wrap") << QByteArray("4294967308") << fails;
    // Here a 64-bit accumulator would wrap as well, and come out as 1.
    QTest::newRow("2^64+1 does not wrap") << QByteArray("18446744073709551617") << fails;
    QTest::newRow("very long number") << QByteArray(200, '9') << fails;
}

void TestIntegerText::parse()
{
    QFETCH(QByteArray, text);
    QFETCH(OptionalInt, expected);
    // Two optionals are equal when both are empty or both hold the same number, so a failed parse
    // is never taken for 0.
    QCOMPARE(parseInteger(std::string_view(text.constData(), text.size())), expected);
}

void TestIntegerText::text_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("expected");

    QTest::newRow("zero") << 0 << "0";
    QTest::newRow("positive") << 300 << "300";
    QTest::newRow("negative") << -5 << "-5";
    QTest::newRow("max") << Max << "2147483647";
    // Negating the value to write its digits would overflow here, as 2147483648 does not fit in 32
    // signed bits.
    QTest::newRow("min") << Min << "-2147483648";
    QTest::newRow("power of ten") << 1000000000 << "1000000000";
}

void TestIntegerText::text()
{
    QFETCH(int, value);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromStdString(integerText(value)), expected);
}

void TestIntegerText::roundTrip()
{
    // Every value near the limits and near zero, then a random sample of the rest.
    auto check = [](std::int32_t n) {
        const auto back = parseInteger(integerText(n));
        if (back != OptionalInt(n)) {
            // QFAIL returns from the lambda alone: the test is marked as failed and the loops go
            // on.
            QFAIL(qPrintable(QStringLiteral("round trip failed for %1").arg(n)));
        }
    };
    // Covers Min to Min + 999, Max - 999 to Max, and -500 to 499, so no sum here overflows.
    for (std::int32_t i = 0; i < 1000; ++i) {
        check(Min + i);
        check(Max - i);
        check(i - 500);
    }
    // The fixed seed gives the same sample in each run, so a failure can be repeated.
    QRandomGenerator random(20261215);
    for (int i = 0; i < 1000000; ++i) {
        // generate() yields 32 unsigned bits; the cast turns the upper half into negative numbers,
        // so both signs are sampled.
        check(static_cast<std::int32_t>(random.generate()));
    }
}

void TestIntegerText::nulByteEndsNothing()
{
    // A NUL inside the text is a character like any other: it makes the text fail.
    using namespace std::string_view_literals;
    // The sv suffix keeps the NUL, making a view of three characters. Converted from a plain
    // pointer, the text would end before it and parse as 12.
    QCOMPARE(parseInteger("12\0"sv), OptionalInt());
    // Split, because \012 would be a single octal escape, a newline.
    QCOMPARE(parseInteger("\0" "12"sv), OptionalInt());
}

QTEST_APPLESS_MAIN(TestIntegerText)
#include "tst_integertext.moc"
