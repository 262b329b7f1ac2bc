// Checks the integer text rule over the whole 32-bit range, and a large random sample of the
// texts a user or a settings file can write.
//
// For every one of the 2^32 values n:
//   - integerText(n) is the plain decimal form (compared with std::to_chars),
//   - parseInteger(integerText(n)) == n,
//   - "$" followed by the value's two's-complement pattern in eight uppercase digits, and in
//     its minimal digits, reads back as n.
// Then a random sample of generated texts, each with the outcome the generator knows it must
// have: every hexadecimal prefix, either letter case, leading zeros, leading spaces, signs
// (a "-" negates modulo 2^32), decimal numbers at and beyond the range limits, nine significant
// hexadecimal digits, and malformed texts (trailing characters, tabs, misplaced signs, bare
// prefixes).
//
// Usage: exhaustive_integertext [--sample N] [--seed S] [--threads T] [--stride K]
//   --stride K checks every K-th value only (for a quick look); the default 1 checks them all.
// Exits 1 when any check fails.

#include "IntegerText.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

enum Check
{
    CanonicalText,
    RoundTrip,
    HexPadded,
    HexMinimal,
    SampleHex,
    SampleHexTooLong,
    SampleDecimal,
    SampleMalformed,
    CheckCount
};

constexpr std::array<const char *, CheckCount> checkNames = {
    "integerText equals std::to_chars",
    "parseInteger(integerText(n)) == n",
    "\"$\" + 8 uppercase digits",
    "\"$\" + minimal uppercase digits",
    "sample: hexadecimal, any prefix/case/zeros/spaces/sign",
    "sample: nine significant hexadecimal digits (must fail)",
    "sample: decimal, zeros/spaces/sign, in and out of range",
    "sample: malformed text (must fail)",
};

struct Tally
{
    std::array<std::uint64_t, CheckCount> cases{};
    std::array<std::uint64_t, CheckCount> failures{};

    void add(const Tally &other)
    {
        for (int i = 0; i < CheckCount; ++i) {
            cases[i] += other.cases[i];
            failures[i] += other.failures[i];
        }
    }
};

std::mutex reportMutex;
int reportsLeft = 20;

std::string describe(std::optional<std::int32_t> value)
{
    return value ? std::to_string(*value) : std::string("(rejected)");
}

void reportFailure(Check check, std::string_view text, std::optional<std::int32_t> expected,
                   std::optional<std::int32_t> got)
{
    const std::lock_guard lock(reportMutex);
    if (reportsLeft <= 0) {
        return;
    }
    --reportsLeft;
    std::printf("FAIL [%s] text \"%.*s\": expected %s, got %s\n", checkNames[check],
                static_cast<int>(text.size()), text.data(), describe(expected).c_str(),
                describe(got).c_str());
}

void expect(Tally &tally, Check check, std::string_view text, std::optional<std::int32_t> expected)
{
    ++tally.cases[check];
    const auto got = parseInteger(text);
    if (got != expected) {
        ++tally.failures[check];
        reportFailure(check, text, expected, got);
    }
}

constexpr char upperDigits[] = "0123456789ABCDEF";
constexpr char lowerDigits[] = "0123456789abcdef";

// Writes the eight hexadecimal digits of pattern into out.
void writeHex8(std::uint32_t pattern, char *out)
{
    for (int i = 7; i >= 0; --i) {
        out[i] = upperDigits[pattern & 0xF];
        pattern >>= 4;
    }
}

int significantHexDigits(std::uint32_t pattern)
{
    int digits = 1;
    while (digits < 8 && (pattern >> (4 * digits)) != 0) {
        ++digits;
    }
    return digits;
}

void checkValue(Tally &tally, std::uint32_t pattern)
{
    const auto value = static_cast<std::int32_t>(pattern);

    const std::string text = integerText(value);
    char reference[16];
    const auto converted = std::to_chars(reference, reference + sizeof reference, value);
    const std::string_view referenceText(reference,
                                         static_cast<std::size_t>(converted.ptr - reference));
    ++tally.cases[CanonicalText];
    if (text != referenceText) {
        ++tally.failures[CanonicalText];
        const std::lock_guard lock(reportMutex);
        if (reportsLeft-- > 0) {
            std::printf("FAIL [%s] value %s: got \"%s\"\n", checkNames[CanonicalText],
                        std::string(referenceText).c_str(), text.c_str());
        }
    }
    expect(tally, RoundTrip, text, value);

    char hex[9];
    hex[0] = '$';
    writeHex8(pattern, hex + 1);
    expect(tally, HexPadded, std::string_view(hex, 9), value);
    const int digits = significantHexDigits(pattern);
    hex[8 - digits] = '$';
    expect(tally, HexMinimal, std::string_view(hex + 8 - digits, 1 + digits), value);
}

// The same three readings done by the standard library alone: the yardstick for the time the
// checks above take on this machine at this moment.
bool standardLibraryRoundTrip(std::uint32_t pattern)
{
    const auto value = static_cast<std::int32_t>(pattern);
    char text[16];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    std::int32_t decimalBack = 0;
    std::from_chars(text, end, decimalBack);
    char hex[8];
    writeHex8(pattern, hex);
    std::uint32_t paddedBack = 0;
    std::from_chars(hex, hex + 8, paddedBack, 16);
    const int digits = significantHexDigits(pattern);
    std::uint32_t minimalBack = 0;
    std::from_chars(hex + 8 - digits, hex + 8, minimalBack, 16);
    return decimalBack == value && paddedBack == pattern && minimalBack == pattern;
}

// A generated text and the outcome the rule gives it.
struct Case
{
    Check kind;
    std::string text;
    std::optional<std::int32_t> expected;
};

class Generator
{
public:
    explicit Generator(std::uint64_t seed) : m_random(seed) {}

    Case next()
    {
        switch (below(8)) {
        case 0:
        case 1:
        case 2:
            return hexCase();
        case 3:
            return hexTooLongCase();
        case 4:
        case 5:
        case 6:
            return decimalCase();
        default:
            return malformedCase();
        }
    }

private:
    std::uint32_t below(std::uint32_t bound)
    {
        return static_cast<std::uint32_t>(m_random() % bound);
    }

    // Random values, with a good share close to the places where things break.
    std::uint32_t interestingPattern()
    {
        static constexpr std::uint32_t edges[] = {
            0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0x0FFFFFFFu, 0x10000000u, 0xFu, 0x10u};
        switch (below(4)) {
        case 0:
            return edges[below(std::size(edges))] + below(5) - 2u;
        case 1:
            return static_cast<std::uint32_t>(m_random()) >> below(32);
        default:
            return static_cast<std::uint32_t>(m_random());
        }
    }

    std::string spaces() { return std::string(below(4) == 0 ? below(4) + 1 : 0, ' '); }
    std::string zeros() { return std::string(below(3) == 0 ? below(12) + 1 : 0, '0'); }

    // "", "+" or "-"; returns whether it negates.
    bool sign(std::string &text)
    {
        switch (below(3)) {
        case 0:
            return false;
        case 1:
            text += '+';
            return false;
        default:
            text += '-';
            return true;
        }
    }

    std::string_view hexPrefix()
    {
        static constexpr std::string_view prefixes[] = {"$", "x", "X", "0x", "0X"};
        return prefixes[below(5)];
    }

    void appendHexDigits(std::string &text, std::uint64_t pattern, int digits)
    {
        const int caseMode = static_cast<int>(below(3)); // upper, lower, mixed
        for (int i = digits - 1; i >= 0; --i) {
            const auto digit = static_cast<std::size_t>((pattern >> (4 * i)) & 0xF);
            const bool upper = caseMode == 0 || (caseMode == 2 && below(2) == 0);
            text += upper ? upperDigits[digit] : lowerDigits[digit];
        }
    }

    Case hexCase()
    {
        const std::uint32_t pattern = interestingPattern();
        std::string text = spaces();
        const bool negative = sign(text);
        text += hexPrefix();
        text += zeros();
        appendHexDigits(text, pattern, significantHexDigits(pattern));
        const std::uint32_t result = negative ? 0u - pattern : pattern;
        return {SampleHex, text, static_cast<std::int32_t>(result)};
    }

    Case hexTooLongCase()
    {
        // Nine to twelve significant digits: the first is never 0.
        const int digits = 9 + static_cast<int>(below(4));
        const int lowBits = 4 * (digits - 1);
        std::uint64_t pattern = m_random() & ((std::uint64_t{1} << lowBits) - 1);
        pattern |= std::uint64_t{1 + below(15)} << lowBits;
        std::string text = spaces();
        sign(text);
        text += hexPrefix();
        text += zeros();
        appendHexDigits(text, pattern, digits);
        return {SampleHexTooLong, text, std::nullopt};
    }

    Case decimalCase()
    {
        static constexpr std::uint64_t edges[] = {0,          1,          2147483647,
                                                  2147483648, 2147483649, 4294967295,
                                                  4294967296, 9999999999, 10000000000};
        std::uint64_t magnitude = 0;
        switch (below(5)) {
        case 0:
            magnitude = edges[below(std::size(edges))];
            break;
        case 1:
            magnitude = (m_random() >> below(64)) % 100000000000000000ull;
            break;
        default:
            magnitude = static_cast<std::uint32_t>(m_random()) >> (1 + below(32));
            break;
        }
        std::string text = spaces();
        const bool negative = sign(text);
        text += zeros();
        text += std::to_string(magnitude);
        std::optional<std::int32_t> expected;
        if (negative && magnitude <= 2147483648u) {
            expected = static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(magnitude));
        } else if (!negative && magnitude <= 2147483647u) {
            expected = static_cast<std::int32_t>(magnitude);
        }
        return {SampleDecimal, text, expected};
    }

    // A valid number written one way, then broken one way.
    Case malformedCase()
    {
        const bool hex = below(2) == 0;
        std::string signText;
        sign(signText);
        std::string prefix = hex ? std::string(hexPrefix()) : std::string();
        std::string digits;
        if (hex) {
            appendHexDigits(digits, below(0x10000), 1 + static_cast<int>(below(4)));
        } else {
            digits = std::to_string(below(100000));
        }
        const std::string lead = spaces();
        std::string text;
        switch (below(12)) {
        case 0: // something after the digits
            text = lead + signText + prefix + digits + " ;.\t\nGgz+-"[below(11)];
            break;
        case 1: // a character other than a space before the number
            text = std::string(1, "\t\n\r\v\f_0"[below(6)]) + lead + signText + prefix + digits;
            break;
        case 2: // a sign followed by a space
            text = lead + "+-"[below(2)] + " " + prefix + digits;
            break;
        case 3: // two signs
            text = lead + "+-"[below(2)] + "+-"[below(2)] + prefix + digits;
            break;
        case 4: // a sign after the prefix
            text = lead + (hex ? prefix : std::string("$")) + "+-"[below(2)] + digits;
            break;
        case 5: // a prefix without digits
            text = lead + signText + std::string(hexPrefix());
            break;
        case 6: // nothing but spaces and perhaps a sign
            text = lead + signText;
            break;
        case 7: // a character that is no digit in the middle
            text = lead + signText + prefix + digits + "G.,_ $+-"[below(8)] + digits;
            break;
        case 8: // decimal digits after a second prefix, or a prefix twice
            text = lead + signText + std::string(hexPrefix()) + std::string(hexPrefix()) + digits;
            break;
        case 9: // octal or binary style prefixes are not part of the rule
            text = lead + signText + (below(2) == 0 ? "0b" : "0o") + digits;
            break;
        case 10: // a decimal point
            text = lead + signText + std::to_string(below(1000)) + ".5";
            break;
        default: // a NUL byte anywhere inside the text
        {
            text = lead + signText + prefix + digits;
            text.insert(below(static_cast<std::uint32_t>(text.size()) + 1), 1, '\0');
            break;
        }
        }
        return {SampleMalformed, text, std::nullopt};
    }

    std::mt19937_64 m_random;
};

std::uint64_t splitMix(std::uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs work(index, tally) for every index below count, spread over the threads.
template <typename Work> Tally runParallel(unsigned threads, std::uint64_t count, Work work)
{
    std::atomic<std::uint64_t> nextIndex{0};
    std::vector<Tally> tallies(threads);
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (std::uint64_t i = nextIndex++; i < count; i = nextIndex++) {
                work(i, tallies[t]);
            }
        });
    }
    for (auto &worker : workers) {
        worker.join();
    }
    Tally total;
    for (const auto &tally : tallies) {
        total.add(tally);
    }
    return total;
}

std::uint64_t parseCount(const char *text)
{
    char *end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 0);
    if (end == text || *end != '\0') {
        std::fprintf(stderr, "not a number: %s\n", text);
        std::exit(2);
    }
    return value;
}

} // namespace

int main(int argc, char **argv)
{
    std::uint64_t sampleSize = 200'000'000;
    std::uint64_t seed = 20240601;
    std::uint64_t stride = 1;
    unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (i + 1 >= argc) {
            std::fprintf(stderr, "usage: %s [--sample N] [--seed S] [--threads T] [--stride K]\n",
                         argv[0]);
            return 2;
        }
        const std::uint64_t value = parseCount(argv[++i]);
        if (option == "--sample") {
            sampleSize = value;
        } else if (option == "--seed") {
            seed = value;
        } else if (option == "--threads" && value > 0) {
            threads = static_cast<unsigned>(value);
        } else if (option == "--stride" && value > 0) {
            stride = value;
        } else {
            std::fprintf(stderr, "unknown option %s\n", argv[i - 1]);
            return 2;
        }
    }

    std::printf("threads %u, stride %llu, sample %llu, seed %llu\n", threads,
                static_cast<unsigned long long>(stride),
                static_cast<unsigned long long>(sampleSize),
                static_cast<unsigned long long>(seed));

    // Every value, in blocks of 2^20 so that the threads share the work evenly.
    constexpr std::uint64_t blockSize = std::uint64_t{1} << 20;
    constexpr std::uint64_t valueCount = std::uint64_t{1} << 32;

    // Timing on a shared machine: every 64th value, checked as below and then read back by the
    // standard library alone, three times in turn; the medians and their ratio are reported.
    constexpr std::uint64_t timingStride = 64;
    std::vector<double> checkedTimes;
    std::vector<double> baselineTimes;
    std::atomic<std::uint64_t> baselineMismatches{0};
    for (int round = 0; round < 3; ++round) {
        auto begin = std::chrono::steady_clock::now();
        runParallel(threads, valueCount / blockSize, [&](std::uint64_t block, Tally &tally) {
            for (std::uint64_t v = block * blockSize; v < (block + 1) * blockSize;
                 v += timingStride) {
                checkValue(tally, static_cast<std::uint32_t>(v));
            }
        });
        checkedTimes.push_back(secondsSince(begin));
        begin = std::chrono::steady_clock::now();
        runParallel(threads, valueCount / blockSize, [&](std::uint64_t block, Tally &) {
            std::uint64_t mismatches = 0;
            for (std::uint64_t v = block * blockSize; v < (block + 1) * blockSize;
                 v += timingStride) {
                mismatches += standardLibraryRoundTrip(static_cast<std::uint32_t>(v)) ? 0 : 1;
            }
            baselineMismatches += mismatches;
        });
        baselineTimes.push_back(secondsSince(begin));
    }
    std::sort(checkedTimes.begin(), checkedTimes.end());
    std::sort(baselineTimes.begin(), baselineTimes.end());
    const double valuesTimed = static_cast<double>(valueCount / timingStride);
    std::printf("every %llu-th value, median of 3: checks %.1f ns/value, standard library alone "
                "%.1f ns/value, ratio %.2f\n",
                static_cast<unsigned long long>(timingStride),
                checkedTimes[1] * 1e9 * threads / valuesTimed,
                baselineTimes[1] * 1e9 * threads / valuesTimed,
                checkedTimes[1] / baselineTimes[1]);
    if (baselineMismatches != 0) {
        std::printf("FAIL: the standard library disagrees with this program's hexadecimal "
                    "writer %llu times\n",
                    static_cast<unsigned long long>(baselineMismatches.load()));
        return 1;
    }
    const auto exhaustiveStart = std::chrono::steady_clock::now();
    Tally total =
        runParallel(threads, valueCount / blockSize, [&](std::uint64_t block, Tally &tally) {
            const std::uint64_t first = block * blockSize;
            for (std::uint64_t v = first + (stride - first % stride) % stride;
                 v < first + blockSize; v += stride) {
                checkValue(tally, static_cast<std::uint32_t>(v));
            }
        });
    const double exhaustiveSeconds = secondsSince(exhaustiveStart);

    // The sample comes in blocks with their own seeds, so it is the same whatever the thread
    // count.
    constexpr std::uint64_t sampleBlock = 1'000'000;
    const auto sampleStart = std::chrono::steady_clock::now();
    const std::uint64_t sampleBlocks = (sampleSize + sampleBlock - 1) / sampleBlock;
    total.add(runParallel(threads, sampleBlocks, [&](std::uint64_t block, Tally &tally) {
        Generator generator(splitMix(seed ^ splitMix(block)));
        const std::uint64_t end = std::min(sampleSize, (block + 1) * sampleBlock);
        for (std::uint64_t i = block * sampleBlock; i < end; ++i) {
            const Case c = generator.next();
            expect(tally, c.kind, c.text, c.expected);
        }
    }));
    const double sampleSeconds = secondsSince(sampleStart);

    std::uint64_t failures = 0;
    for (int i = 0; i < CheckCount; ++i) {
        std::printf("%-58s %12llu cases %8llu failures\n", checkNames[i],
                    static_cast<unsigned long long>(total.cases[i]),
                    static_cast<unsigned long long>(total.failures[i]));
        failures += total.failures[i];
    }
    std::printf("all values: %.1f s, sample: %.1f s, total failures: %llu\n", exhaustiveSeconds,
                sampleSeconds, static_cast<unsigned long long>(failures));
    return failures == 0 ? 0 : 1;
}
