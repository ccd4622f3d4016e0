/*
 * Parsing and resolving are separate steps: parseColourLimit turns text into a colour_limit
 * without looking at any counts, and resolveColourRange applies two such limits to one frame's
 * values. Percentiles are taken from a pool holding just the positive finite values, a copy that
 * percentileOf may reorder. A limit that cannot be used yields to the frame's extreme and leaves
 * its reason in the range. Nothing is kept between calls.
 */
#include "support/colour_limits.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <locale>
#include <sstream>

namespace {

const double none = std::numeric_limits<double>::quiet_NaN();

std::string trimmed(const std::string& text)
{
    const char* blanks = " \t\r\n\f\v";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The whole text as one number; istringstream in the classic locale, so that "99.5" means
// the same under a locale with a decimal comma.
bool wholeNumber(const std::string& text, double& value)
{
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    in >> value;
    if (in.fail())
        return false;
    in >> std::ws;
    // After "350" the stream is already at its end and skipping blanks sets the fail bit, so the
    // test is for the end and not for success. In "12 34" or "99.5x" characters remain and the
    // text is refused.
    return in.eof();
}

std::vector<double> positiveFinite(const std::vector<double>& values)
{
    std::vector<double> kept;
    kept.reserve(values.size());
    for (double v : values)
        if (v > 0 && std::isfinite(v))
            kept.push_back(v);
    return kept;
}

// Reorders pool; nth_element keeps it linear in the frame's size, where a sort would not be.
double percentileOf(std::vector<double>& pool, double percent)
{
    // size() is unsigned, so size() - 1 would wrap round for an empty pool.
    if (pool.empty())
        return none;
    // For 10, 20, 30, 40 and 50 percent, rank is 3 * 50 / 100 = 1.5: below is 1, at is 20, next is
    // 30 and the result is 20 + 0.5 * 10 = 25. A percent outside 0 to 100 would index outside the
    // pool.
    const double rank = (pool.size() - 1) * percent / 100.0;
    const size_t below = static_cast<size_t>(std::floor(rank));
    std::nth_element(pool.begin(), pool.begin() + below, pool.end());
    const double at = pool[below];
    const double fraction = rank - below;
    if (fraction <= 0 || below + 1 >= pool.size())
        return at;
    // nth_element leaves nothing smaller than at behind it, so the minimum of that part is the
    // next rank.
    const double next = *std::min_element(pool.begin() + below + 1, pool.end());
    return at + fraction * (next - at);
}

// The pool is read for a percentile alone and may be empty for the other kinds. Both limits can
// share it, since reordering keeps the same values.
double resolved(const colour_limit& limit, std::vector<double>& pool, double extreme)
{
    switch (limit.kind) {
    case colour_limit::count:
        return limit.value;
    case colour_limit::percentile:
        return percentileOf(pool, limit.value);
    case colour_limit::extreme:
        break;
    }
    return extreme;
}

}  // namespace

bool parseColourLimit(const std::string& text, colour_limit& limit, std::string& problem)
{
    std::string body = trimmed(text);
    if (body.empty()) {
        limit = colour_limit();
        return true;
    }
    const bool percent = body.back() == '%';
    if (percent)
        body = trimmed(body.substr(0, body.size() - 1));
    double value;
    if (!wholeNumber(body, value)) {
        problem = "not a count or a percentile such as 99.5%";
        return false;
    }
    if (!std::isfinite(value)) {
        problem = "not a finite number";
        return false;
    }
    // A negative count passes, because only resolveColourRange knows whether the scale is
    // logarithmic.
    if (percent && !(value >= 0 && value <= 100)) {
        problem = "a percentile lies between 0% and 100%";
        return false;
    }
    limit.kind = percent ? colour_limit::percentile : colour_limit::count;
    limit.value = value;
    return true;
}

double positivePercentile(const std::vector<double>& values, double percent)
{
    std::vector<double> pool = positiveFinite(values);
    return percentileOf(pool, percent);
}

colour_range resolveColourRange(const std::vector<double>& values, const colour_limit& low, const colour_limit& high,
                                bool logarithmic)
{
    colour_range range{none, none, std::string(), std::string()};
    // Inverted start values: the first drawn count replaces both, and if there is none, lowest
    // stays above highest and the NaN range is returned.
    double lowest = std::numeric_limits<double>::infinity();
    double highest = -lowest;
    for (double v : values) {
        if (v > 0 && std::isfinite(v)) {
            lowest = std::min(lowest, v);
            highest = std::max(highest, v);
        }
    }
    if (!(lowest <= highest))
        return range;
    // A frame's worth of counts is copied only when a percentile needs them reordered.
    std::vector<double> pool;
    if (low.kind == colour_limit::percentile || high.kind == colour_limit::percentile)
        pool = positiveFinite(values);

    range.lower = resolved(low, pool, lowest);
    range.upper = resolved(high, pool, highest);
    // Extremes and percentiles come from positive values, so it is a typed count that fails here.
    if (logarithmic && !(range.lower > 0)) {
        range.lowerProblem = "not above zero on a logarithmic scale";
        range.lower = lowest;
    }
    if (logarithmic && !(range.upper > 0)) {
        range.upperProblem = "not above zero on a logarithmic scale";
        range.upper = highest;
    }
    // Crossed limits: each one that was set gives way to its extreme.
    if (!(range.lower < range.upper)) {
        // With counts from 1 to 350, a lower limit of 500 and no upper one, 500 < 350 fails and
        // lower returns to 1. A limit already dropped above keeps its first reason.
        if (low.kind != colour_limit::extreme && range.lowerProblem.empty()) {
            range.lowerProblem = "not below the upper limit on this frame";
            range.lower = lowest;
        }
        if (high.kind != colour_limit::extreme && range.upperProblem.empty()) {
            range.upperProblem = "not above the lower limit on this frame";
            range.upper = highest;
        }
    }
    return range;
}
