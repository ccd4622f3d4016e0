#include "fit/minimum_search.h"

#include <nlopt.hpp>

#include <algorithm>
#include <cmath>

namespace {

constexpr double fixedReach = 1e100;

// A parameter held at a value: its box is a single point.
bool held(const fit_limits& limits, size_t i)
{
    return i < limits.lower.size() && i < limits.upper.size() && limits.lower[i] == limits.upper[i];
}

// Every start of the search brought into the fit's box: grid points, valley steps and
// restarts are made without the user's held values and bounds, and the optimiser refuses
// a start outside the box. NaN stays NaN.
std::vector<double> insideLimits(std::vector<double> v, const fit_limits& limits)
{
    for (size_t i = 0; i < v.size() && i < limits.lower.size() && i < limits.upper.size(); ++i)
        v[i] = v[i] < limits.lower[i] ? limits.lower[i] : (v[i] > limits.upper[i] ? limits.upper[i] : v[i]);
    return v;
}

// Where a local fit of this model stops short, and the start that takes it further:
// - theta on 0 or pi: the angle is periodic, so the same pattern lies at the other end,
//   from where the optimiser can go on;
// - isotropy on 1: the angle changes nothing there, so the optimiser sees no way off the
//   bound even where a stretch in some direction would lower the chi-square. The slope
//   along the isotropy is P + Q cos 2theta + R sin 2theta; three angles give P, Q and R,
//   and where the slope is negative at its best angle the fit goes on from a slight
//   stretch along that angle.
// none when neither applies. probes counts the chi-square evaluations made here.
enum class further_kind { none, thetaWrap, isotropyStretch };
further_kind furtherStart(const model_template& model, const detector_frame& frame, const fit_run& run, double rmin,
                          double rmax, const fit_limits& limits, std::vector<double>& next, int32_t& probes)
{
    const size_t theta = model.indexOf("theta"), isotropy = model.indexOf("isotropy");
    const std::vector<double>& F = run.parameters;
    if (!run.failure.empty() || !std::isfinite(run.value))
        return further_kind::none;
    const double pi = std::acos(-1.0);
    const double lo = limits.lower[theta], hi = limits.upper[theta];
    // The optimiser ends a few ulps to 1e-10 away from a bound it presses against.
    auto onBound = [](double value, double bound) { return std::fabs(value - bound) <= 1e-9 * std::max(1.0, std::fabs(bound)); };
    const bool isotropic = onBound(F[isotropy], limits.lower[isotropy]);
    next = F;
    if (!isotropic && (onBound(F[theta], lo) || onBound(F[theta], hi)) && hi - lo == pi) {
        next[theta] = onBound(F[theta], lo) ? hi : lo;
        return further_kind::thetaWrap;
    }
    // With the angle or the isotropy held, the optimiser sees the isotropy's own slope.
    if (!isotropic || held(limits, theta) || held(limits, isotropy))
        return further_kind::none;
    auto slopeAt = [&](double angle) {
        std::vector<double> v = F;
        v[theta] = angle;
        std::vector<double> gradient;
        chiSquareAt(model, frame, limits.window, v, &gradient, rmin, rmax);
        ++probes;
        return gradient[isotropy];
    };
    const double g0 = slopeAt(0.0), g45 = slopeAt(pi / 4), g90 = slopeAt(pi / 2);
    const double P = (g0 + g90) / 2, Q = (g0 - g90) / 2, R = g45 - P;
    if (!(P - std::hypot(Q, R) < 0.0))
        return further_kind::none;
    next[theta] = std::min(std::max(0.5 * (std::atan2(R, Q) + pi), lo), hi);
    next[isotropy] = std::min(limits.lower[isotropy] * (1.0 + 1e-3), limits.upper[isotropy]);
    return further_kind::isotropyStretch;
}

// The local fit from start, taken further while it stops short (a few times at most);
// a further fit is kept only where it lowers the chi-square.
fit_run fitFrom(const model_template& model, const detector_frame& frame, const std::vector<double>& start,
                double rmin, double rmax, const fit_limits& limits, search_trace* trace)
{
    constexpr int maxRestarts = 4;
    // A run this long has followed a curved valley, where SLSQP's picture of the curvature
    // wears out and its steps shrink until the tolerance stops it short of the minimum; a
    // fresh start from its end goes on (the end of such a fit otherwise hangs on the last
    // bits of the arithmetic), as from a run cut off by the evaluation limit while crawling
    // along the valley where I0 and bg cancel.
    // Such fresh starts go on while they lower the chi-square by more than this fraction.
    constexpr int32_t longRun = 100;
    constexpr double worthwhile = 1e-6;
    fit_run best = runFit(model, frame, insideLimits(start, limits), rmin, rmax, limits);
    bool goOn = best.evaluations >= longRun;
    std::vector<double> next;
    for (int i = 0; i < maxRestarts; ++i) {
        int32_t probes = 0;
        further_kind kind = furtherStart(model, frame, best, rmin, rmax, limits, next, probes);
        best.evaluations += probes;
        bool fresh = false;
        if (kind == further_kind::none && goOn && best.failure.empty() && std::isfinite(best.value) &&
            (best.result == nlopt::FTOL_REACHED || best.result == nlopt::MAXEVAL_REACHED)) {
            next = best.parameters;
            fresh = true;
        }
        if (kind == further_kind::none && !fresh)
            break;
        fit_run run = runFit(model, frame, insideLimits(next, limits), rmin, rmax, limits);
        const int32_t own = run.evaluations;
        run.evaluations += best.evaluations;
        best.evaluations = run.evaluations;
        if (!run.failure.empty() || !(run.value < best.value))
            break;
        goOn = (goOn && run.value < best.value * (1.0 - worthwhile)) || own >= longRun;
        best = run;
        if (trace) {
            trace->thetaWraps += kind == further_kind::thetaWrap;
            trace->isotropyStretches += kind == further_kind::isotropyStretch;
            trace->freshStarts += fresh;
        }
    }
    return best;
}

// Lower chi-square wins; a failed or non-finite fit loses to any other.
bool better(const fit_run& candidate, const fit_run& best)
{
    const bool candidateGood = candidate.failure.empty() && std::isfinite(candidate.value);
    const bool bestGood = best.failure.empty() && std::isfinite(best.value);
    if (candidateGood != bestGood)
        return candidateGood;
    return candidate.value < best.value;
}

// The pixels of window whose distance from (x0, y0) lies strictly inside its radii, as
// a window that keeps them whatever the centre (radii 0 and far beyond the frame): on
// them the chi-square is smooth in the centre, with no pixel entering or leaving.
window_pixels fixedPixels(const window_pixels& window, double x0, double y0, std::vector<uint32_t>& members)
{
    window_pixels fixed;
    fixed.rmin = 0.0;
    fixed.rmax = fixedReach;
    fixed.x0lo = window.x0lo;
    fixed.x0hi = window.x0hi;
    fixed.y0lo = window.y0lo;
    fixed.y0hi = window.y0hi;
    fixed.statistic = window.statistic;
    const bool terms = window.countTerms.size() == window.x.size();
    members.clear();
    for (size_t i = 0; i < window.x.size(); ++i) {
        const double d = std::hypot(window.x[i] - x0, window.y[i] - y0);
        if (window.rmin < d && d < window.rmax) {
            members.push_back(static_cast<uint32_t>(i));
            fixed.x.push_back(window.x[i]);
            fixed.y.push_back(window.y[i]);
            fixed.counts.push_back(window.counts[i]);
            fixed.weights.push_back(window.weights[i]);
            if (terms)
                fixed.countTerms.push_back(window.countTerms[i]);
        }
    }
    return fixed;  // no rows: every evaluation visits every pixel kept
}

}  // namespace

std::string searchSettingsProblem(const minimum_search_settings& s)
{
    auto atLeast = [](double v, double lo) { return std::isfinite(v) && v >= lo; };
    const start_grid_settings& g = s.grid;
    if (g.exponents < 1 || g.angles < 1)
        return "grid: needs at least one exponent and one angle";
    for (double iso : g.isotropies)
        if (!atLeast(iso, 1.0))
            return "grid: isotropies need finite values of at least 1";
    if (!(s.acceptedPearson >= 0.0) || !(s.acceptedCounts >= 0.0))
        return "needs an accepted Pearson chi-square and count of at least 0";
    if (!(s.acceptedChi2 >= 0.0) || !(s.centreSpread >= 0.0 && s.centreSpread <= 1.0))
        return "needs an accepted chi-square of at least 0 and a centre spread within 0..1";
    if (s.gridStarts < 0 || s.localEvaluations < 1 || s.fixedRounds < 1)
        return "needs at least 0 grid starts, 1 evaluation per local fit and 1 round";
    if (!atLeast(s.abandonAbove, 0.0))
        return "needs a finite abandoning share of at least 0";
    if (!atLeast(s.sameBasin.exponent, 0.0) || !atLeast(s.sameBasin.shape, 0.0) || !atLeast(s.sameBasin.centre, 0.0))
        return "same basin: needs finite distances of at least 0";
    if (s.centreScan.steps < 0 || s.centreScan.rounds < 0 || !atLeast(s.centreScan.margin, 0.0) ||
        !(atLeast(s.centreScan.step, 0.0) && s.centreScan.step > 0.0) ||
        !(atLeast(s.centreScan.fineStep, 0.0) && s.centreScan.fineStep > 0.0))
        return "centre scan: needs positive steps and at least 0 rounds";
    if (!atLeast(s.valley.exponent, 0.0) || !(s.valley.factor > 0.0 && s.valley.factor < 1.0) ||
        !atLeast(s.valley.worthwhile, 0.0) || s.valley.steps < 0)
        return "valley: needs a factor within 0..1 and at least 0 steps";
    return std::string();
}

fit_run polishedFit(const model_template& model, const detector_frame& frame, const std::vector<double>& start,
                    double rmin, double rmax, const fit_limits& limits, search_trace* trace)
{
    fit_run run = fitFrom(model, frame, start, rmin, rmax, limits, trace);
    if (run.failure.empty())
        return run;
    // SLSQP breaks off ("more than iter SQP iterations") on a chi-square of millions at
    // the start, as from a negative background with tiny uncertainties: once more on the
    // chi-square relative to its start value, which has the same minimum.
    const double startValue = chiSquareAt(model, frame, limits.window, start, nullptr, rmin, rmax);
    if (!(startValue > 0.0) || !std::isfinite(startValue))
        return run;
    fit_limits relative = limits;
    relative.objectiveScale = 1.0 / startValue;
    fit_run again = fitFrom(model, frame, start, rmin, rmax, relative, trace);
    again.evaluations += run.evaluations;
    if (trace)
        ++trace->relativeRetries;
    return again;
}

namespace {
// A fit that reached the bottom of its basin above bar: one cut short by its budget may
// still be crawling down a valley.
bool abandoned(const fit_run& run, double bar)
{
    return run.value > bar && run.result != nlopt::MAXEVAL_REACHED;
}

fit_run fixedPixelRounds(const model_template& model, const detector_frame& frame, const std::vector<double>& given,
                         double rmin, double rmax, const fit_limits& limits, int32_t maxRounds, search_trace* trace,
                         double bar);
}

fit_run polishedOnFixedPixels(const model_template& model, const detector_frame& frame,
                               const std::vector<double>& given, double rmin, double rmax, const fit_limits& limits,
                               int32_t maxRounds, search_trace* trace)
{
    return fixedPixelRounds(model, frame, given, rmin, rmax, limits, maxRounds, trace, HUGE_VAL);
}

namespace {
// The rounds of polishedOnFixedPixels, ended early where a round that reached its minimum
// (not its budget) lies above bar.
fit_run fixedPixelRounds(const model_template& model, const detector_frame& frame, const std::vector<double>& given,
                         double rmin, double rmax, const fit_limits& limits, int32_t maxRounds, search_trace* trace,
                         double bar)
{
    const size_t x0 = model.nParameters - 2, y0 = model.nParameters - 1;
    const std::vector<double> start = insideLimits(given, limits);
    if (!limits.window || start.size() != model.nParameters || !limits.window->covers(start[x0], start[y0]))
        return polishedFit(model, frame, start, rmin, rmax, limits, trace);
    std::vector<uint32_t> members, next;
    window_pixels fixed = fixedPixels(*limits.window, start[x0], start[y0], members);
    fit_limits onFixed = limits;
    onFixed.window = &fixed;
    fit_run best;
    bool haveBest = false;
    int32_t evaluations = 0;
    std::vector<double> from = start;
    for (int round = 0; round < maxRounds; ++round) {
        fit_run run = polishedFit(model, frame, from, 0.0, fixedReach, onFixed, trace);
        evaluations += run.evaluations;
        // Judged on the window's own pixels at the point reached.
        run.value = chiSquareAt(model, frame, limits.window, run.parameters, nullptr, rmin, rmax);
        if (!haveBest || better(run, best)) {
            best = run;
            haveBest = true;
        }
        if (!run.failure.empty() || !std::isfinite(run.value) || abandoned(run, bar))
            break;
        window_pixels again = fixedPixels(*limits.window, run.parameters[x0], run.parameters[y0], next);
        if (next == members)
            break;
        members.swap(next);
        fixed = std::move(again);
        from = run.parameters;
        if (trace)
            ++trace->fixedRounds;
    }
    best.evaluations = evaluations;
    return best;
}
}  // namespace

// The window's chi-square is a staircase in the centre: a pixel crossing the window's
// edge changes it by a step, and a local fit stops on a step's edge. Each round looks at
// the centres of a small square around the fit's (the rest held) and goes on from the
// lowest where it lies below the fit.
fit_run centreScanned(const model_template& model, const detector_frame& frame, fit_run run, double rmin,
                      double rmax, const fit_limits& limits, const minimum_search_settings& settings,
                      search_trace* trace)
{
    const size_t x0 = model.nParameters - 2, y0 = model.nParameters - 1;
    const int32_t steps = settings.centreScan.steps;
    int32_t round = 0;
    // Coarse squares first, then a square of fine steps around the end.
    for (double step : {settings.centreScan.step, settings.centreScan.fineStep}) {
        for (; round < settings.centreScan.rounds; ++round) {
            if (!run.failure.empty() || !std::isfinite(run.value))
                return run;
            std::vector<double> best = run.parameters, v = run.parameters;
            double lowest = run.value;
            // Each coordinate once: near the box's edge several steps end on the bound.
            auto line = [&](size_t c) {
                std::vector<double> at;
                for (int32_t i = -steps; i <= steps; ++i) {
                    const double u = std::min(std::max(run.parameters[c] + i * step, limits.lower[c]), limits.upper[c]);
                    if (std::find(at.begin(), at.end(), u) == at.end())
                        at.push_back(u);
                }
                return at;
            };
            const std::vector<double> xs = line(x0), ys = line(y0);
            for (double y : ys) {
                for (double x : xs) {
                    // The fit's own centre: its value is in hand.
                    if (x == run.parameters[x0] && y == run.parameters[y0])
                        continue;
                    v[x0] = x;
                    v[y0] = y;
                    const double value = chiSquareAt(model, frame, limits.window, v, nullptr, rmin, rmax);
                    ++run.evaluations;
                    if (value < lowest) {
                        lowest = value;
                        best = v;
                    }
                }
            }
            if (!(lowest < run.value * (1.0 - 1e-9)))
                break;
            if (trace)
                ++trace->centreMoves;
            fit_run next = polishedFit(model, frame, best, rmin, rmax, limits, trace);
            next.evaluations += run.evaluations;
            if (!better(next, run)) {
                // The scanned point itself, with the shape of the fit.
                run.parameters = best;
                run.value = lowest;
                run.evaluations = next.evaluations;
                continue;
            }
            run = next;
        }
        round = 0;
    }
    return run;
}

fit_run refinedFit(const model_template& model, const detector_frame& frame, const std::vector<double>& start,
                   double rmin, double rmax, const fit_limits& limits, const minimum_search_settings& settings,
                   search_trace* trace, double bar = HUGE_VAL)
{
    // Each local fit of the search within a budget of its own: one that crawls along a
    // valley goes on in the next round, on the pixels of where it got to.
    fit_limits local = limits;
    local.maxEvaluations = std::min(limits.maxEvaluations, settings.localEvaluations);
    fit_run run = fixedPixelRounds(model, frame, start, rmin, rmax, local, settings.fixedRounds, trace, bar);
    if (!run.failure.empty() || !std::isfinite(run.value) || abandoned(run, bar))
        return run;
    // The fixed pixels' minimum, once more on the window's own pixels with the fit's whole
    // budget: where a pixel at the window's edge would rather leave, this goes on without
    // it. Its ending tells whether the fit is done: a round cut short by the search's own
    // budget is no "evaluation limit" of the user's.
    fit_run last = polishedFit(model, frame, run.parameters, rmin, rmax, limits, trace);
    last.evaluations += run.evaluations;
    if (better(last, run))
        return last;
    run.evaluations = last.evaluations;
    run.result = last.result;
    return run;
}

// As the exponent goes to 0 with I0 p held, I0 m^(-p/2) + bg tends to a logarithmic
// profile (I0 + bg) - (I0 p / 2) ln m, and a valley of the chi-square runs off towards
// it; a local fit stops somewhere along it. Each step goes on from a smaller exponent with
// the same profile to first order (I0 p and I0 + bg kept), while that lowers the chi-square.
fit_run downTheValley(const model_template& model, const detector_frame& frame, fit_run run, double rmin,
                      double rmax, const fit_limits& limits, const minimum_search_settings& settings,
                      search_trace* trace)
{
    constexpr size_t I0 = 0, p = 1, bg = 2;
    // A step keeps the profile only by moving all three.
    if (held(limits, I0) || held(limits, p) || held(limits, bg))
        return run;
    for (int32_t step = 0; step < settings.valley.steps; ++step) {
        const std::vector<double>& F = run.parameters;
        if (!run.failure.empty() || !std::isfinite(run.value) || !(F[p] > 0.0) ||
            !(F[p] < settings.valley.exponent) || !(F[I0] > 0.0))
            break;
        std::vector<double> next = F;
        next[p] = F[p] * settings.valley.factor;
        next[I0] = F[I0] / settings.valley.factor;
        next[bg] = F[bg] + F[I0] - next[I0];
        // A step out of the fit's box (a user's bound) cannot keep the profile.
        if (!(next[I0] <= limits.upper[I0]) || insideLimits(next, limits) != next)
            break;
        fit_run further =
            centreScanned(model, frame, refinedFit(model, frame, next, rmin, rmax, limits, settings, trace), rmin,
                          rmax, limits, settings, trace);
        further.evaluations += run.evaluations;
        if (!better(further, run) || !(further.value < run.value * (1.0 - settings.valley.worthwhile))) {
            if (better(further, run))
                run = further;
            else
                run.evaluations = further.evaluations;
            break;
        }
        run = further;
        if (trace)
            ++trace->valleySteps;
    }
    return run;
}

namespace {

// Each fit within the margin of the best one's chi-square goes on from the best centre of
// the squares around it (centreScanned), except, with skipAccepted, one at the accepted
// chi-square already, and the first skipFirst of found; returns the evaluations spent.
int32_t scanCentresNearBest(const model_template& model, const detector_frame& frame, std::vector<fit_run>& found,
                            double rmin, double rmax, const fit_limits& limits,
                            const minimum_search_settings& settings, search_trace* trace, bool skipAccepted, size_t skipFirst)
{
    fit_run best = found.front();
    for (const fit_run& run : found)
        if (better(run, best))
            best = run;
    const double nearBest = best.value * (1.0 + settings.centreScan.margin);
    int32_t evaluations = 0;
    for (size_t i = 0; i < found.size(); ++i) {
        fit_run& run = found[i];
        if (!(run.value <= nearBest) || (skipAccepted && run.value <= settings.acceptedChi2))
            continue;
        if (i < skipFirst)
            continue;
        run.evaluations = 0;
        run = centreScanned(model, frame, run, rmin, rmax, limits, settings, trace);
        evaluations += run.evaluations;
    }
    return evaluations;
}

}  // namespace

minimum_search_result searchMinimum(const model_template& model, const detector_frame& frame,
                                    const std::vector<double>& start, double rmin, double rmax,
                                    const fit_limits& limits, const minimum_search_settings& settings)
{
    constexpr size_t p = 1, theta = 3, isotropy = 4, x0 = 5, y0 = 6;
    minimum_search_result result;
    search_trace* trace = &result.trace;
    result.run = polishedFit(model, frame, start, rmin, rmax, limits, trace);
    result.localFits = 1;
    const window_pixels* window = limits.window;
    if (settings.gridStarts <= 0 || !window || start.size() != model.nParameters ||
        !window->covers(start[x0], start[y0]))
        return result;
    const bool inHand = result.run.failure.empty() && std::isfinite(result.run.value);
    if (inHand && result.run.value <= settings.acceptedChi2)
        return result;
    if (inHand && window->statistic == fit_statistic::poisson &&
        window->covers(result.run.parameters[x0], result.run.parameters[y0])) {
        int32_t k = 0;
        double meanModel = 0.0;
        const double pearson = model.pearsonChiSquare(*window, result.run.parameters, &k, &meanModel);
        if (k > 0 && pearson / k <= settings.acceptedPearson && meanModel >= settings.acceptedCounts)
            return result;
    }
    // A fit cut short by the evaluation limit says the limit is too low: the search would
    // only hide that.
    if (result.run.result == nlopt::MAXEVAL_REACHED)
        return result;
    int32_t evaluations = result.run.evaluations;

    // The start's fit taken to the bottom of its basin.
    std::vector<fit_run> found = {result.run};
    trace->searched = true;
    found.push_back(
        refinedFit(model, frame, inHand ? result.run.parameters : start, rmin, rmax, limits, settings, trace));
    evaluations += found.back().evaluations;
    ++result.localFits;

    // Centres: the start's, and a share of the way to each side and corner of the box.
    std::vector<std::pair<double, double>> centres;
    const double xs[3] = {start[x0] - settings.centreSpread * (start[x0] - window->x0lo), start[x0],
                          start[x0] + settings.centreSpread * (window->x0hi - start[x0])};
    const double ys[3] = {start[y0] - settings.centreSpread * (start[y0] - window->y0lo), start[y0],
                          start[y0] + settings.centreSpread * (window->y0hi - start[y0])};
    centres.emplace_back(xs[1], ys[1]);
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            if (i != 1 || j != 1)
                centres.emplace_back(xs[i], ys[j]);
    const std::vector<grid_start> starts =
        gridStarts(*window, centres, settings.grid, 4 * static_cast<size_t>(settings.gridStarts));

    // A grid point next to a point already taken lies in a basin already searched.
    auto shapeOf = [&](const std::vector<double>& v) {
        const double s = std::log(std::max(v[isotropy], 1.0));
        return std::make_pair(s * std::cos(2.0 * v[theta]), s * std::sin(2.0 * v[theta]));
    };
    std::vector<std::vector<double>> taken = {start};
    for (const fit_run& run : found)
        taken.push_back(run.parameters);
    auto searched = [&](const std::vector<double>& v) {
        const auto a = shapeOf(v);
        for (const std::vector<double>& t : taken) {
            const auto b = shapeOf(t);
            if (std::fabs(v[p] - t[p]) <= settings.sameBasin.exponent &&
                std::hypot(a.first - b.first, a.second - b.second) <= settings.sameBasin.shape &&
                std::fabs(v[x0] - t[x0]) <= settings.sameBasin.centre &&
                std::fabs(v[y0] - t[y0]) <= settings.sameBasin.centre)
                return true;
        }
        return false;
    };
    int32_t polished = 0;
    for (const grid_start& g : starts) {
        if (polished >= settings.gridStarts)
            break;
        std::vector<double> from = insideLimits(g.parameters, limits);
        // The grid's amplitudes belong to its own exponent, and to the pixels' radius: in q
        // (a model with a known geometry) they are solved again.
        if (from[p] != g.parameters[p] || model.qGeometry.known) {
            porodAmplitudes(model, *window, from, held(limits, 0), held(limits, 2));
            from = insideLimits(from, limits);
        }
        if (searched(from))
            continue;
        // A basin whose first rounds end this far above the best cannot come near it.
        double lowest = HUGE_VAL;
        for (const fit_run& run : found)
            if (run.failure.empty() && std::isfinite(run.value))
                lowest = std::min(lowest, run.value);
        found.push_back(refinedFit(model, frame, from, rmin, rmax, limits, settings, trace,
                                   lowest * (1.0 + settings.abandonAbove)));
        ++trace->gridFits;
        evaluations += found.back().evaluations;
        ++polished;
        ++result.localFits;
        taken.push_back(from);
        taken.push_back(found.back().parameters);
    }

    // The centres around the fits that come near the best: there the staircase decides.
    // The start's fit where its own refinement came as low: that basin is scanned from its bottom.
    evaluations += scanCentresNearBest(model, frame, found, rmin, rmax, limits, settings, trace, false,
                                       better(found[0], found[1]) ? 0 : 1);
    for (size_t i = 0; i < found.size(); ++i) {
        if (better(found[i], result.run)) {
            result.run = found[i];
            trace->bestFromGrid = i >= 2;
        }
    }
    result.run.evaluations = 0;
    result.run = downTheValley(model, frame, result.run, rmin, rmax, limits, settings, trace);
    result.run.evaluations += evaluations;
    return result;
}

minimum_search_result searchFromStarts(const model_template& model, const detector_frame& frame,
                                       const std::vector<std::vector<double>>& starts, double rmin, double rmax,
                                       const fit_limits& limits, const minimum_search_settings& settings)
{
    minimum_search_result result;
    search_trace* trace = &result.trace;
    int32_t evaluations = 0;
    std::vector<fit_run> found;
    for (size_t i = 0; i < starts.size(); ++i) {
        fit_run run = refinedFit(model, frame, starts[i], rmin, rmax, limits, settings, trace);
        ++result.localFits;
        const bool accepted = run.failure.empty() && run.value <= settings.acceptedChi2;
        if (run.result == nlopt::MAXEVAL_REACHED && found.empty()) {
            // The evaluation limit is too low: the search would only hide that.
            result.run = run;
            return result;
        }
        evaluations += run.evaluations;
        found.push_back(run);
        if (accepted)
            break;
    }
    if (found.empty()) {
        result.run.parameters = starts.empty() ? std::vector<double>() : starts.front();
        result.run.value = std::nan("");
        return result;
    }
    // A fit already at the noise has no lower centre to look for.
    evaluations += scanCentresNearBest(model, frame, found, rmin, rmax, limits, settings, trace, true, 0);
    result.run = found.front();
    for (size_t i = 0; i < found.size(); ++i)
        if (better(found[i], result.run)) {
            result.run = found[i];
            trace->bestFromGrid = i >= 1;
        }
    trace->searched = found.size() > 1;
    result.run.evaluations = evaluations;
    return result;
}
