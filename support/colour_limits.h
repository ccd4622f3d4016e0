#pragma once
// The colour-scale limits of the detector map as the operator types them: nothing (the
// frame's own extreme), a count, or a percentile such as "99.5%" of the drawn counts.
#include <string>
#include <vector>

struct colour_limit {
    enum kind_t { extreme, count, percentile };
    kind_t kind = extreme;
    double value = 0.0;  // the count, or the percentile from 0 to 100
};

// Blanks around the text are ignored; the number is read in the "C" locale whatever the
// process's locale. True with limit set for "" (extreme), "350" or "1e3" (count) and
// "1%" or "99.5 %" (percentile, 0 to 100); false with a short reason in problem and
// limit untouched for anything else, an infinite count or a percentile outside 0..100.
bool parseColourLimit(const std::string& text, colour_limit& limit, std::string& problem);

// The percentile (0 to 100) of the positive finite values, the others left out, between
// the two nearest ranks: rank (m - 1) * percent / 100 of the m values in ascending order,
// interpolated linearly. NaN when no value is positive and finite.
double positivePercentile(const std::vector<double>& values, double percent);

struct colour_range {
    // NaN when no value is positive and finite.
    double lower;
    double upper;
    // Why a limit was not used (its extreme was taken instead); empty when it was.
    std::string lowerProblem;
    std::string upperProblem;
};

// The colour range over the positive finite values (the drawn counts): each limit resolved,
// an extreme limit giving their lowest or highest. A limit is dropped for its extreme, with
// the reason, when it is not above zero on a logarithmic scale or when the two limits do not
// leave lower below upper. lower equals upper when every value is the same.
colour_range resolveColourRange(const std::vector<double>& values, const colour_limit& low, const colour_limit& high,
                                bool logarithmic);
