#pragma once
// The verdict on a finished fit: one word saying whether its numbers can be used, and the
// sentences behind it.
#include <string>
#include <vector>

#include "fit/frame_processing.h"
#include "fit/model_template.h"

// The words, worst first; a fit takes the worst that applies.
extern const char* const verdictFailed;      // "failed": the fit failed or stopped at the evaluation limit
extern const char* const verdictDegenerate;  // "degenerate": some parameters are not determined
extern const char* const verdictLimit;       // "limit": a shape parameter ends on a bound of the search
extern const char* const verdictMisfit;      // "misfit": the model does not describe the frame
extern const char* const verdictGood;        // "good"

struct fit_verdict {
    std::string word;                  // empty where nothing was fitted
    std::vector<std::string> reasons;  // every reason found, as short sentences
};

// The verdict on r, a processing by model (whose parameter table r's arrays follow), under
// the rules. No verdict (an empty word) where r holds no fit: not loaded, no ellipse, no scale.
//   failed      the status is a failed fit or the evaluation limit;
//   degenerate  a free parameter without a standard error (the covariance is not positive
//               definite), two free parameters correlating beyond rules.degenerateCorrelation,
//               or a power law (the exponent with its amplitude and the background, by their
//               roles in the table) in its logarithmic limit;
//   limit       a shape parameter on a bound of the search: the centre's travel or the frame,
//               a radius at the fit window's edge, an exponent at the end of its range
//               (amplitudes on 0 and the isotropy on 1 are results; theta is periodic);
//               or the centre near its travel's edge with the chi-square falling beyond it
//               (r.centreBeyondBox);
//   misfit      the statistic chi2Fit * fitPixels beyond noise on fitPixels - free degrees of
//               freedom (upper tail below rules.misfitPValue), or the background below zero by more than
//               rules.negativeBackgroundSigmas standard errors and a pixel's uncertainty.
fit_verdict verdictOf(const processing_result& r, const model_template& model, const verdict_rules& rules);

// The upper-tail probability of a chi-square of this many degrees of freedom at statistic
// (Wilson-Hilferty); NaN for non-positive degrees or a NaN statistic.
double chiSquareUpperTail(double statistic, double degrees);

// What is wrong with the rules, in a few words; empty when they can be used.
std::string verdictRulesProblem(const verdict_rules& rules);
