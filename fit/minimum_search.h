#pragma once
// The fit's search for the lowest minimum of the windowed mean chi-square: local fits
// from the caller's start and from the best shapes of a coarse grid, each taken further
// where it stops short, the lowest kept. The Porod model's seven parameters in its order.
#include <cstdint>
#include <string>
#include <vector>

#include "frame/detector_frame.h"
#include "fit/fit_driver.h"
#include "fit/model_template.h"
#include "fit/start_grid.h"

struct minimum_search_settings {
    start_grid_settings grid;
    // A fit from the start whose mean chi-square is at most this is taken as found: the
    // data's own noise gives about 1, and no other minimum lies far below it.
    double acceptedChi2 = 1.5;
    // Under the Poisson deviance, whose value says nothing of the fit at low counts, the
    // start's fit is taken as found where Pearson's chi-square per pixel (mean 1 for the
    // true model at any count) is at most acceptedPearson and the model's mean over the
    // window at least acceptedCounts: at fewer counts a wrong basin passes within noise.
    double acceptedPearson = 1.5;
    double acceptedCounts = 20.0;
    // The grid's centres: the start's, and this share of the way from it to each side and
    // corner of the centre's box.
    double centreSpread = 0.6;
    // Beyond the accepted chi-square: the evaluation limit of each local fit (below the
    // fit's own), and the rounds of fits on fixed pixels.
    int32_t localEvaluations = 200;
    int32_t fixedRounds = 6;
    // Grid minima polished besides the start, at most; 0: the start alone.
    int32_t gridStarts = 4;
    // A grid minimum's fit is given up once a round on fixed pixels ends more than this
    // fraction above the lowest chi-square found so far.
    double abandonAbove = 0.2;
    // A grid point this close to a start or fit already polished lies in a basin already
    // searched: exponents, shapes (isotropy's logarithm at twice the angle, as a plane)
    // and each centre coordinate.
    struct {
        double exponent = 0.5, shape = 0.35, centre = 1.5;
    } sameBasin;
    // Beyond the accepted chi-square, the centre of each fit within margin of the best
    // one's chi-square is looked at on a square of (2 steps + 1)^2 points step apart, a
    // few rounds at most, then fineStep apart.
    struct {
        int32_t steps = 4;
        double step = 0.25, fineStep = 0.05;
        int32_t rounds = 5;
        double margin = 0.1;
    } centreScan;
    // Beyond the accepted chi-square, a best fit whose exponent lies below exponent goes on
    // from exponents this factor smaller (I0 p and I0 + bg held), a few steps at most,
    // while each lowers the chi-square by more than this fraction.
    struct {
        double exponent = 0.5, factor = 0.25, worthwhile = 1e-4;
        int32_t steps = 6;
    } valley;
};

// What is wrong with the settings, in a few words; empty when they can be used.
std::string searchSettingsProblem(const minimum_search_settings& settings);

// What the search did: how often each way of going on was taken and kept (a look inside,
// for tests and diagnostics).
struct search_trace {
    int32_t thetaWraps = 0;         // a fit gone on from the other end of theta's period
    int32_t isotropyStretches = 0;  // a fit gone on from a slight stretch off isotropy 1
    int32_t freshStarts = 0;        // a fit gone on afresh after a long run
    int32_t relativeRetries = 0;    // a fit run again on the chi-square relative to its start
    int32_t fixedRounds = 0;        // rounds on fixed pixels chosen again at a new centre
    int32_t gridFits = 0;           // local fits from the grid's minima
    int32_t centreMoves = 0;        // centre scans that found a lower chi-square
    int32_t valleySteps = 0;        // steps down the exponent's valley kept
    bool searched = false;          // the search went beyond the start's fit
    bool bestFromGrid = false;      // the best fit came from a grid minimum
};

// What the search ended with: the best local fit, its evaluations being those of every
// local fit and probe of the search; and how many local fits ran.
struct minimum_search_result {
    fit_run run;
    int32_t localFits = 0;
    search_trace trace;
};

// A local fit from start, taken further where it stops short: from
// the other end of theta's period when theta ends on a bound, from a slight stretch when
// the isotropy ends on 1 while a stretch in some direction lowers the chi-square, and
// afresh after a long run; a further fit is kept only where it lowers the chi-square.
// Where SLSQP breaks off, once more on the chi-square relative to its start value.
// Every start and restart of the search is first brought into the limits (a held value's
// lower == upper); a restart that a held value makes meaningless is left out.
fit_run polishedFit(const model_template& model, const detector_frame& frame, const std::vector<double>& start,
                    double rmin, double rmax, const fit_limits& limits, search_trace* trace = nullptr);

// polishedFit on a fixed set of pixels, those of the window at the current centre, chosen
// again at the centre reached until it no longer changes (maxRounds at most); the value
// is the window's own chi-square at the point reached. limits.window must hold the
// gathered pixels of the centre's box; without it, polishedFit alone.
fit_run polishedOnFixedPixels(const model_template& model, const detector_frame& frame,
                               const std::vector<double>& start, double rmin, double rmax, const fit_limits& limits,
                               int32_t maxRounds, search_trace* trace = nullptr);

// The fit from start (polishedFit); where its chi-square lies above acceptedChi2 and it
// ended on its tolerance, the lowest of it taken to the bottom of its basin and of the
// fits from the grid's best minima at nine centres of the box, each with its centre
// scanned, and the best taken down the exponent's valley. limits.window must hold the
// gathered pixels of the centre's box (without it, the start's fit alone). A fit that
// failed loses to any that did not; the earlier fit is kept on ties.
minimum_search_result searchMinimum(const model_template& model, const detector_frame& frame,
                                    const std::vector<double>& start, double rmin, double rmax,
                                    const fit_limits& limits, const minimum_search_settings& settings);

// The search for a model other than Porod, from starts read from its table (lowest chi-square
// first): each taken to the bottom of its basin, until one reaches acceptedChi2; the centres
// of those near the best scanned; the lowest kept. limits.window must hold the gathered
// pixels of the centre's box.
minimum_search_result searchFromStarts(const model_template& model, const detector_frame& frame,
                                       const std::vector<std::vector<double>>& starts, double rmin, double rmax,
                                       const fit_limits& limits, const minimum_search_settings& settings);
