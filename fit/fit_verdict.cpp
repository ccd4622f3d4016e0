#include "fit/fit_verdict.h"

#include <algorithm>
#include <cmath>

#include "support/messages.h"

const char* const verdictFailed = "failed";
const char* const verdictDegenerate = "degenerate";
const char* const verdictLimit = "limit";
const char* const verdictMisfit = "misfit";
const char* const verdictGood = "good";

namespace {

std::string number(double value) { return formatNumber(value, 3); }

std::string listed(const std::vector<std::string>& names)
{
    std::string text;
    for (size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return text;
}

// The parameters the covariance spans: neither held nor on a bound, nor the angle while
// the isotropy is off the search (a round pattern has no angle).
std::vector<bool> coveredParameters(const processing_result& r)
{
    const size_t n = r.parameterNames.size();
    std::vector<bool> free(n, false);
    for (size_t i = 0; i < n; ++i)
        free[i] = !(i < r.fixedParameters.size() && r.fixedParameters[i]) && !r.heldOnBound(i);
    if (n >= 4 && !free[n - 3])
        free[n - 4] = false;
    return free;
}

bool heldAtValue(const processing_result& r, size_t i)
{
    return i < r.fixedParameters.size() && r.fixedParameters[i];
}

// Free parameters without a standard error, and pairs that move as one.
void covarianceReasons(const processing_result& r, const model_template& model, const verdict_rules& rules,
                       std::vector<std::string>& degenerate)
{
    const size_t n = r.parameterNames.size();
    if (r.fitStdErrors.size() != n || r.fitCovariance.size() != n * n)
        return;
    const std::vector<bool> free = coveredParameters(r);
    std::vector<std::string> missing;
    for (size_t i = 0; i < n; ++i)
        if (free[i] && !(r.fitStdErrors[i] > 0.0 && std::isfinite(r.fitStdErrors[i])))
            missing.push_back(r.parameterNames[i]);
    if (!missing.empty()) {
        // An amplitude on 0 leaves nothing for the shape to describe.
        std::vector<std::string> silent;
        if (model.nParameters == n && r.fit.size() == n && r.lowerBounds.size() == n && r.upperBounds.size() == n)
            for (size_t i = 0; i < n; ++i)
                if (model.linearParameters[i] && r.lowerBounds[i] == 0.0 && r.heldOnBound(i) &&
                    std::fabs(r.fit[i]) <= std::fabs(r.fit[i] - r.upperBounds[i]))
                    silent.push_back(r.parameterNames[i]);
        degenerate.push_back("No standard error for " + listed(missing) + ": the covariance is not positive definite" +
                             (silent.empty() ? "." : ", with " + listed(silent) + " on 0 (no signal)."));
    }
    // The correlations of the parameters that have a standard error.
    std::vector<size_t> index;
    for (size_t i = 0; i < n; ++i)
        if (free[i] && r.fitStdErrors[i] > 0.0 && std::isfinite(r.fitStdErrors[i]))
            index.push_back(i);
    const size_t m = index.size();
    std::vector<double> R(m * m);
    for (size_t a = 0; a < m; ++a)
        for (size_t b = 0; b < m; ++b)
            R[a * m + b] = r.fitCovariance[index[a] * n + index[b]] / (r.fitStdErrors[index[a]] * r.fitStdErrors[index[b]]);
    for (size_t a = 0; a < m; ++a)
        for (size_t b = a + 1; b < m; ++b) {
            const double c = R[a * m + b];
            if (std::isfinite(c) && std::fabs(c) > rules.degenerateCorrelation && std::fabs(c) <= 1.0)
                degenerate.push_back(r.parameterNames[index[a]] + " and " + r.parameterNames[index[b]] +
                                     " correlate at r = " + formatNumber(c, 6) + ": the fit cannot tell them apart.");
        }
    // Positive variances alone do not make a covariance: Cholesky's pivots must stay positive.
    for (size_t k = 0; k < m; ++k) {
        for (size_t j = 0; j < k; ++j) {
            double sum = R[k * m + j];
            for (size_t i = 0; i < j; ++i)
                sum -= R[k * m + i] * R[j * m + i];
            R[k * m + j] = sum / R[j * m + j];
        }
        double pivot = R[k * m + k];
        for (size_t i = 0; i < k; ++i)
            pivot -= R[k * m + i] * R[k * m + i];
        if (!(pivot > 0.0) || !std::isfinite(pivot)) {
            std::vector<std::string> involved;
            for (size_t i = 0; i <= k; ++i)
                involved.push_back(r.parameterNames[index[i]]);
            degenerate.push_back("The covariance of " + listed(involved) + " is not positive definite.");
            return;
        }
        R[k * m + k] = std::sqrt(pivot);
    }
}

// A power law I0 r^-p + bg with p ln(rmax / rmin) small is I0 + bg - I0 p ln r: only the sum
// and I0 p are determined, and the fit can slide along the valley with I0 ~ -bg.
void valleyReason(const processing_result& r, const model_template& model, const verdict_rules& rules,
                  std::vector<std::string>& degenerate)
{
    const size_t n = r.parameterNames.size();
    if (model.nParameters != n || r.fit.size() != n)
        return;
    const size_t p = model.indexOfRole(parameter_role::powerExponent);
    const size_t bg = model.indexOfRole(parameter_role::background);
    const size_t amplitude = model.indexOfRole(parameter_role::powerAmplitude);
    if (p >= n || bg >= n || amplitude >= n || heldAtValue(r, p))
        return;
    const double rmax = r.fitMaxRadius, rmin = std::max(r.fitMinRadius, r.fitMaxRadius / 100.0);
    const double span = r.fit[p] * std::log(rmax / rmin);
    const double I0 = r.fit[amplitude], background = r.fit[bg];
    if (!(span < rules.logValleySpan) || !(I0 > 0.0))
        return;
    const std::string& a = r.parameterNames[amplitude];
    const std::string& e = r.parameterNames[p];
    const std::string& b = r.parameterNames[bg];
    if (background < 0.0)
        degenerate.push_back(e + " " + number(r.fit[p]) + " lies in the logarithmic valley: " + a + " " + number(I0) +
                             " and " + b + " " + number(background) + " cancel, and only their sum and " + a + " " +
                             e + " are determined.");
    else
        degenerate.push_back(e + " " + number(r.fit[p]) + " is near 0, where the power law is flat: " + a + " and " +
                             b + " cannot be told apart.");
}

// Shape parameters that end on a bound of the search. An amplitude on 0 says there is no
// such signal and an isotropy on 1 that the pattern is round: results, not limits. theta's
// ends are one angle.
void limitReasons(const processing_result& r, const model_template& model, std::vector<std::string>& limits)
{
    const size_t n = r.parameterNames.size();
    if (model.nParameters != n || r.lowerBounds.size() != n || r.upperBounds.size() != n || r.fit.size() != n)
        return;
    for (size_t i = 0; i < n; ++i) {
        const bool beyondBox = i + 2 >= n && std::find(r.centreBeyondBox.begin(), r.centreBeyondBox.end(),
                                                       r.parameterNames[i]) != r.centreBeyondBox.end();
        if (beyondBox) {
            const bool lower = std::fabs(r.fit[i] - r.lowerBounds[i]) <= std::fabs(r.fit[i] - r.upperBounds[i]);
            limits.push_back(r.parameterNames[i] + " ends on " + number(r.fit[i]) + ", at the limit of the centre's travel (" +
                             number(lower ? r.lowerBounds[i] : r.upperBounds[i]) +
                             "), and the chi-square still falls beyond it: the minimum lies outside the box around the "
                             "start, and another start may end elsewhere.");
            continue;
        }
        if (!r.heldOnBound(i) || model.linearParameters[i] || model.amplitudeParameters[i] || i + 4 == n)
            continue;
        const bool lower = std::fabs(r.fit[i] - r.lowerBounds[i]) <= std::fabs(r.fit[i] - r.upperBounds[i]);
        if (i + 3 == n && lower)
            continue;
        const double bound = lower ? r.lowerBounds[i] : r.upperBounds[i];
        const double own = lower ? model.minParameters[i] : model.maxParameters[i];
        std::string where;
        if (i + 2 >= n)
            where = bound == own ? "the frame's edge" : "the limit of the centre's travel";
        else if (model.withinWindow[i] && bound != own)
            where = "the fit window's edge";
        else
            where = "the end of its range";
        limits.push_back(r.parameterNames[i] + " ends on " + number(bound) + ", " + where + ".");
    }
}

void misfitReasons(const processing_result& r, const model_template& model, const verdict_rules& rules,
                   std::vector<std::string>& misfits)
{
    size_t free = 0;
    for (size_t i = 0; i < r.parameterNames.size(); ++i)
        free += heldAtValue(r, i) ? 0 : 1;
    const double degrees = static_cast<double>(r.fitPixels) - static_cast<double>(free);
    const double statistic = r.chi2Fit * r.fitPixels;
    // The deviance of few counts lies below its degrees of freedom: its own expectation
    // and spread at the fitted model say what noise allows.
    const bool moments = std::isfinite(r.expectedStatistic) && r.statisticSpread > 0.0;
    const double tail = moments ? 0.5 * std::erfc((statistic - r.expectedStatistic) / r.statisticSpread / std::sqrt(2.0))
                                : chiSquareUpperTail(statistic, degrees);
    // A statistic that is no number belongs to a failed fit, which says so itself.
    if (std::isfinite(statistic) && tail < rules.misfitPValue)
        misfits.push_back("The statistic per degree of freedom, " + number(statistic / degrees) + " over " +
                          formatNumber(degrees, 10) + ", lies beyond noise (p-value " +
                          (tail > 1e-300 ? formatNumber(tail, 2) : std::string("below 1e-300")) + ", limit " +
                          formatNumber(rules.misfitPValue, 3) + ").");

    const size_t bg = model.nParameters == r.parameterNames.size() ? model.indexOfRole(parameter_role::background)
                                                                    : r.parameterNames.size();
    if (bg >= r.parameterNames.size() || r.fit.size() != r.parameterNames.size() ||
        r.fitStdErrors.size() != r.parameterNames.size())
        return;
    const double background = r.fit[bg], error = r.fitStdErrors[bg];
    // A pixel's uncertainty bounds what a data reduction's offset may leave below zero.
    const double noise = std::isfinite(r.windowNoise) ? r.windowNoise : 0.0;
    if (std::isfinite(error) && background < -rules.negativeBackgroundSigmas * error && background < -noise)
        misfits.push_back(r.parameterNames[bg] + " " + number(background) + " lies below zero by " +
                          number(-background / error) + " standard errors, more than a pixel's uncertainty " +
                          number(noise) + ".");
}

}  // namespace

double chiSquareUpperTail(double statistic, double degrees)
{
    if (!(degrees > 0.0) || std::isnan(statistic))
        return std::nan("");
    if (statistic <= 0.0)
        return 1.0;
    const double spread = 2.0 / (9.0 * degrees);
    const double z = (std::cbrt(statistic / degrees) - (1.0 - spread)) / std::sqrt(spread);
    return 0.5 * std::erfc(z / std::sqrt(2.0));
}

fit_verdict verdictOf(const processing_result& r, const model_template& model, const verdict_rules& rules)
{
    fit_verdict v;
    if (!r.processed())
        return v;
    std::vector<std::string> failed, degenerate, limits, misfits;
    if (r.status != statusOk)
        failed.push_back(r.fitFailed() ? "The fit failed: " + r.status.substr(std::string(statusFailedPrefix).size()) + "."
                                       : std::string("The fit stopped at the evaluation limit."));
    covarianceReasons(r, model, rules, degenerate);
    valleyReason(r, model, rules, degenerate);
    limitReasons(r, model, limits);
    misfitReasons(r, model, rules, misfits);

    const std::pair<const char*, const std::vector<std::string>*> ranked[] = {
        {verdictFailed, &failed}, {verdictDegenerate, &degenerate}, {verdictLimit, &limits}, {verdictMisfit, &misfits}};
    for (const auto& [word, reasons] : ranked) {
        if (v.word.empty() && !reasons->empty())
            v.word = word;
        v.reasons.insert(v.reasons.end(), reasons->begin(), reasons->end());
    }
    if (v.word.empty())
        v.word = verdictGood;
    return v;
}

std::string verdictRulesProblem(const verdict_rules& rules)
{
    if (!(rules.misfitPValue > 0.0 && rules.misfitPValue < 1.0))
        return "verdict: the misfit p-value needs 0 < P < 1";
    if (!(rules.degenerateCorrelation > 0.0 && rules.degenerateCorrelation < 1.0))
        return "verdict: the degenerate correlation needs 0 < R < 1";
    if (!(rules.negativeBackgroundSigmas >= 0.0) || !std::isfinite(rules.negativeBackgroundSigmas))
        return "verdict: the background's standard errors need a finite value of at least 0";
    if (!(rules.logValleySpan >= 0.0) || !std::isfinite(rules.logValleySpan))
        return "verdict: the logarithmic valley's span needs a finite value of at least 0";
    if (!(rules.centreEdge >= 0.0) || !std::isfinite(rules.centreEdge))
        return "verdict: the centre's margin to its box's edge needs a finite value of at least 0";
    return std::string();
}
