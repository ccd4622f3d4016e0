#include "support/number_scan.h"

#include <locale.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

locale_t cLocale()
{
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return locale;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// White space as the C locale's isspace sees it.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

namespace {

const double powersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                              1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Clinger's fast path: digits with an optional decimal point, at most 19 significant
// digits, ending at a blank or the end of the text. Mantissa and power of ten are then
// exact doubles (up to 2^53 and 10^22), and their quotient is the correctly rounded value.
const char* scanPlainDecimal(const char* p, double& value)
{
    const char* q = p;
    const bool negative = *q == '-';
    if (negative)
        ++q;
    uint64_t mantissa = 0;
    int digits = 0, fractionDigits = 0;
    bool point = false;
    for (;; ++q) {
        if (isDigit(*q)) {
            if (++digits > 19)
                return p;
            mantissa = mantissa * 10 + static_cast<uint64_t>(*q - '0');
            fractionDigits += point ? 1 : 0;
        } else if (*q == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (digits == 0 || (*q != '\0' && !isBlank(*q)) || mantissa > (uint64_t(1) << 53) || fractionDigits > 22)
        return p;
    const double magnitude = static_cast<double>(mantissa) / powersOfTen[fractionDigits];
    value = negative ? -magnitude : magnitude;
    return q;
}

}  // namespace

const char* scanDouble(const char* p, double& value)
{
    const char* plain = scanPlainDecimal(p, value);
    if (plain != p)
        return plain;

    // Plain decimal numbers, nearly all a frame holds, go through from_chars: the same
    // correctly rounded value as strtod, several times faster. Everything else (signs
    // "+", hexadecimal, inf and nan, leading blanks, out of range values) is left to strtod.
    const char* digits = *p == '-' ? p + 1 : p;
    if (isDigit(*digits) || (*digits == '.' && isDigit(digits[1]))) {
        // A decimal number ends at the first blank at the latest.
        const char* last = digits;
        while (*last != '\0' && !isBlank(*last))
            ++last;
        double converted = 0;
        const std::from_chars_result result = std::from_chars(p, last, converted, std::chars_format::general);
        if (result.ec == std::errc() && *result.ptr != 'x' && *result.ptr != 'X') {
            value = converted;
            return result.ptr;
        }
    }
    char* end = nullptr;
    const double converted = strtod_l(p, &end, cLocale());
    if (end != p)
        value = converted;
    return end;
}

namespace {

uint64_t wordAt(const char* p)
{
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word = __builtin_bswap64(word);  // the first character in the low byte
#endif
    return word;
}

// How many of the word's characters, from the first, are digits (0 to 8).
int leadingDigits(uint64_t word)
{
    // A byte is a digit when its high half is 3 before and after adding 6. A carry out of
    // a byte comes only from a non-digit, so the bytes up to the first non-digit are right.
    const uint64_t high = 0xF0F0F0F0F0F0F0F0u, threes = 0x3030303030303030u;
    const uint64_t nonDigits = ((word & high) ^ threes) | (((word + 0x0606060606060606u) & high) ^ threes);
    return nonDigits == 0 ? 8 : __builtin_ctzll(nonDigits) / 8;
}

// The value of the word's first `count` (1 to 8) characters, all digits.
uint64_t valueOfDigits(uint64_t word, int count)
{
    // The digits to the top bytes (leading zeros below), then pairs, fours and eights combined.
    uint64_t digits = (word - 0x3030303030303030u) << (64 - 8 * count);
    digits = digits * 10 + (digits >> 8);
    const uint64_t pairs = 0x000000FF000000FFu;
    return ((digits & pairs) * 0x000F424000000064u + ((digits >> 16) & pairs) * 0x0000271000000001u) >> 32;
}

// NUL or white space, as the end of a plain decimal.
bool endsNumber(char c)
{
    const unsigned char u = static_cast<unsigned char>(c);
    const uint64_t ends = (uint64_t(1) << 0) | (uint64_t(0x1F) << 9) | (uint64_t(1) << 32);
    return u <= 32 && ((ends >> u) & 1) != 0;
}

// Up to eight digits with an optional point (the frame writer's nine-character fields, and
// most numbers of measured frames): the numbers scanPlainDecimal takes, with the same
// mantissa and power of ten, hence the same value. The point is taken out of the word (the
// digits after it moved down by one), so that one conversion takes all the digits.
// nullptr for any other text: no digit, more than eight, or not a plain decimal.
inline __attribute__((always_inline)) const char* scanShortDecimal(const char* p, double& value)
{
    const bool negative = *p == '-';
    const char* q = p + (negative ? 1 : 0);
    const uint64_t first = wordAt(q);
    const int integerDigits = leadingDigits(first);
    uint64_t word = first;
    int digits = integerDigits, fractionDigits = 0, point = 0;
    if (integerDigits < 8 && q[integerDigits] == '.') {
        const uint64_t integerBytes = (uint64_t(1) << (8 * integerDigits)) - 1;
        word = (first & integerBytes) | (wordAt(q + 1) & ~integerBytes);
        digits = leadingDigits(word);
        fractionDigits = digits - integerDigits;
        point = 1;
    }
    const char* end = q + digits + point;
    if (digits == 0 || !endsNumber(*end))
        return nullptr;
    const double magnitude = static_cast<double>(valueOfDigits(word, digits)) / powersOfTen[fractionDigits];
    value = negative ? -magnitude : magnitude;
    return end;
}

}  // namespace

const char* scanDoubleInBuffer(const char* p, double& value)
{
    const char* end = scanShortDecimal(p, value);
    return end ? end : scanDouble(p, value);
}

int appendNumbersInBuffer(const char* p, int limit, std::vector<double>& values)
{
    int converted = 0;
    while (converted < limit) {
        while (isBlank(*p))
            ++p;
        if (*p == '\0')
            break;
        double value;
        const char* end = scanShortDecimal(p, value);
        if (!end) {
            // Apart, so that the short way's value stays out of memory.
            double other = 0;
            end = scanDouble(p, other);
            if (end == p)
                break;
            value = other;
        }
        values.push_back(value);
        ++converted;
        p = end;
    }
    return converted;
}
