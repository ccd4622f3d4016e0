#include "data/number_scan.h"

#include <locale.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>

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

// Clinger's fast path: digits with an optional decimal point, at most 19 significant
// digits, ending at a blank or the end of the text. Mantissa and power of ten are then
// exact doubles (up to 2^53 and 10^22), and their quotient is the correctly rounded value.
const char* scanPlainDecimal(const char* p, double& value)
{
    static const double powersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                         1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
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
