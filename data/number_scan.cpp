#include "data/number_scan.h"

#include <locale.h>

#include <charconv>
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

const char* scanDouble(const char* p, double& value)
{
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
