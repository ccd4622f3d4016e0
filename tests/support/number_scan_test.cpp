// The frame reader's number conversion must take exactly what strtod takes, to the bit.
#include <locale.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "support/number_scan.h"

namespace {

locale_t cLocale()
{
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return locale;
}

uint64_t bitsOf(double value)
{
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Same end of the number and, when a number was found, the same bits as strtod; the
// same for the buffer's conversion, with digits after the text's NUL that must not count.
void expectAsStrtod(const std::string& text)
{
    SCOPED_TRACE("text: '" + text + "'");
    char* strtodEnd = nullptr;
    const double expected = strtod_l(text.c_str(), &strtodEnd, cLocale());
    const std::string buffer = text + std::string(1, '\0') + "9999999";
    for (const bool inBuffer : {false, true}) {
        SCOPED_TRACE(inBuffer ? "scanDoubleInBuffer" : "scanDouble");
        double value = -12345.0;
        const char* end = inBuffer ? scanDoubleInBuffer(buffer.c_str(), value) : scanDouble(text.c_str(), value);
        const char* start = inBuffer ? buffer.c_str() : text.c_str();
        ASSERT_EQ(end - start, strtodEnd - text.c_str());
        if (end == start)
            EXPECT_EQ(value, -12345.0) << "untouched when nothing was converted";
        else
            EXPECT_EQ(bitsOf(value), bitsOf(expected)) << value << " instead of " << expected;
    }
}

}  // namespace

TEST(NumberScan, TakesWhatStrtodTakes)
{
    const char* const cases[] = {
        "0", "-0", "1", "-1", "+1", "1.5", "-2.25", ".5", "-.5", "5.", "-5.", ".", "-.", "-", "+", "",
        "1e5", "1E5", "1e+05", "1e-05", "1e", "1e+", "1e-x", "1.5e", "2.e3", ".e3", "00012", "0.000000001",
        " 3.5", "\t-4", "1.0000000", " 12.345678", "123456789", "1234567.8", "0.1", "0.2", "0.3",
        "2.2250738585072011e-308", "2.2250738585072014e-308", "4.9e-324", "2.4703282292062327e-324",
        "2.4703282292062328e-324", "1e-400", "-1e-400", "1e400", "-1e400", "1.7976931348623157e308",
        "1.7976931348623158e308", "1.7976931348623159e308", "9007199254740993", "9007199254740992.5",
        "123456789012345678901234567890", "0.1000000000000000055511151231257827021181583404541015625",
        "1.00000000000000011102230246251565404236316680908203125",
        "1.00000000000000011102230246251565404236316680908203126", "0x10", "0X1P3", "-0x1.8p1", "0x",
        "0xg", "10x", "1.5x", "inf", "-inf", "+inf", "INF", "Infinity", "infinit", "nan", "-nan", "NAN",
        "nan(123)", "nan(", "1,5", "1_000", "1.5abc", "1e5.5", "--1", "+-1", "-+1", "1 2", "1.0000e10",
        "-nan000000", "nan      ", "1.797e308",
        // The short way for plain decimals and its limits: 19 digits, 2^53, 10^22.
        "-0.0", "0.0 ", "-0.000000 ", "2.3806980 ", "-1234567.8\t", "1.5\n", "1.5\r\n", "1.5,", "1.5e3 ",
        "9007199254740992", "9007199254740993", "9007199254740992.0", "900719925474099.3",
        "1234567890123456789", "12345678901234567890", "0.1234567890123456789", "0.12345678901234567891",
        "0.0000000000000000000001", "0.000000000000000000001", "1.0000000000000000000000",
        "0000000000000000001.5", "3.", "-3. ", "1..5", "1.5.5", "-", "-.",
        // The buffer's eight characters at a time: up to eight digits with the point anywhere,
        // a ninth digit, and the characters next to the digits ('/', ':', and bytes whose
        // sum with 6 carries into the next byte).
        "12345678", "123456789", "12345678.", "1234567.", "1234567.8", "123456.78", "1.2345678", ".12345678",
        "1.23456789", ".123456789", "12345678.9", "-12345678", "-.1234567", "-1.2345678 ", "00000000", "0000000.0",
        "99999999", "9999999.9", ".00000001", "1.5/", "1.5:", "1/5", "1:5", "1.5\x7f", "12\xfa" "3", "1.\xff" "5", "1\xf9.5",
        "1.5\xfa ", "7\x06", "\xfa" "1", "1.5\t2", "1.5\v", "1.5\f", "1.5\r", "21.781980 22.740552", "-0.", ".-5",
    };
    for (const char* text : cases)
        expectAsStrtod(text);
}

// Texts made of the characters numbers are made of, in any order, and many decimal numbers.
TEST(NumberScan, RandomTextsAsStrtod)
{
    std::mt19937_64 random(20240517);
    const std::string alphabet = "0123456789012345678901234567890123456789..eE+-xXpP nai";
    for (int trial = 0; trial < 50000; ++trial) {
        std::string text;
        const size_t length = 1 + random() % 30;
        for (size_t i = 0; i < length; ++i)
            text += alphabet[random() % alphabet.size()];
        expectAsStrtod(text);
    }
    for (int trial = 0; trial < 50000; ++trial) {
        const double magnitude = std::ldexp(static_cast<double>(random() >> 11), static_cast<int>(random() % 2100) - 1100);
        char text[64];
        std::snprintf(text, sizeof text, "%.*g", static_cast<int>(1 + random() % 20), magnitude);
        expectAsStrtod(text);
        std::snprintf(text, sizeof text, "%f", magnitude / 1e300);
        expectAsStrtod(text);
        // As the frame writer writes them: nine characters, then the next field.
        std::snprintf(text, sizeof text, "%.9s -1", std::to_string(magnitude * 1e-300).c_str());
        expectAsStrtod(text);
    }
}

// The line loop of the frame reader: numbers after white space, as many as asked for,
// up to the end of the text or the first text that is no number.
TEST(NumberScan, AppendsNumbersOfALine)
{
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        std::string line;
        int limit;
        std::vector<double> values;
    } cases[] = {
        {"", 8, {}},
        {" \t\r", 8, {}},
        {" 21.781980 22.740552 -3.3200350", 8, {21.78198, 22.740552, -3.320035}},
        {"1 2 3 4 5 6 7 8 9", 8, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"1 2 3", 2, {1, 2}},
        {"\v1\f2\r", 8, {1, 2}},
        {"1 2 x 3", 8, {1, 2}},
        {"1.5-2 .5", 8, {1.5, -2, 0.5}},
        {"1.0000000-0.2500000 1e3 0x10 -inf", 8, {1, -0.25, 1000, 16, -inf}},
        {"123456789 12345678.9 1.23456789", 8, {123456789, 12345678.9, 1.23456789}},
        {"+3 - 4", 8, {3}},
        {"5. -.5 -0", 8, {5, -0.5, -0.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("line: '" + c.line + "'");
        const std::string buffer = c.line + std::string(1, '\0') + "7777777";
        std::vector<double> values = {42};
        EXPECT_EQ(appendNumbersInBuffer(buffer.c_str(), c.limit, values), static_cast<int>(c.values.size()));
        ASSERT_EQ(values.size(), c.values.size() + 1);
        EXPECT_EQ(values[0], 42);
        for (size_t i = 0; i < c.values.size(); ++i)
            EXPECT_EQ(bitsOf(values[i + 1]), bitsOf(c.values[i])) << i << ": " << values[i + 1];
    }
}
