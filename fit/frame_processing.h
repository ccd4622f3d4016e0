#pragma once
// Every number of one processing of a loaded frame, computed without any window,
// so that the window and the batch tool show and write the same results.
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "frame/detector_frame.h"
#include "frame/detector_geometry.h"
#include "fit/minimum_search.h"
#include "fit/model_template.h"
#include "geometry/ellipse_estimate.h"
#include "geometry/orientation.h"

// How the centre of the ellipse estimate's rings is chosen.
enum class beam_centre_rule {
    standard,    // the frame's own (from its file), else found in the pattern for an image
                 // file, else the middle of a ".002" frame
    automatic,   // the frame's own, else found in the pattern, whatever the file
    middle,      // the frame's middle, always
    given,       // beamCentreX, beamCentreY
};

// Which statistic a fit minimises (fit_statistic): the Poisson deviance for frames of
// counted events (detector_frame::poissonCounts), the chi-square for the others; or the
// one named.
enum class statistic_rule { automatic, chiSquare, poisson };
// "auto", "chi2", "poisson".
std::string statisticRuleKey(statistic_rule rule);
// The rule of a key; false where the key names none.
bool statisticRuleOf(const std::string& key, statistic_rule& rule);
// What is wrong with a model's name (a key of modelKeys() or "auto") and with a statistic's
// ("chi2", "poisson", "auto"): "model: 'NAME' is not one of ...", "statistic: 'NAME' is not
// one of ..."; empty for a name in use. Every front end refuses a name in these words.
std::string modelNameProblem(const std::string& name);
std::string statisticNameProblem(const std::string& name);
// "chi2" or "poisson".
std::string statisticKey(fit_statistic statistic);
// A user's interval for a parameter, by name, in the units the fit works in; an
// infinite end leaves that side to the model's own range.
struct parameter_bound {
    std::string name;
    double lower = -HUGE_VAL, upper = HUGE_VAL;
};

// The numbers behind a fit's verdict (fit/fit_verdict.h).
struct verdict_rules {
    // The statistic lies beyond noise where its upper-tail p-value falls below this.
    double misfitPValue = 1e-3;
    // Two parameters correlating beyond this are one: the fit cannot tell them apart.
    double degenerateCorrelation = 0.999;
    // A background below zero by more than this many standard errors (and more than a
    // window pixel's uncertainty) is more than noise.
    double negativeBackgroundSigmas = 3.0;
    // A power law whose p ln(rmax / rmin) over the fit window lies below this is a
    // logarithm: its amplitude and the background trade against each other.
    double logValleySpan = 0.1;
    // A centre within this of the edge of its travel's box, whose chi-square is lower a
    // tenth of it beyond that edge, ends on a limit of the search.
    double centreEdge = 0.5;
};

// The numbers that steer one processing. Radii are in frame coordinates.
struct processing_settings {
    // The fit: pixels whose distance from the model's centre lies strictly inside.
    double fitMinRadius = 5.0;
    double fitMaxRadius = 25.0;
    // The start line: pixels whose elliptic radius lies strictly inside.
    double regressionMinRadius = 10.0;
    double regressionMaxRadius = 20.0;
    // The ellipse estimate's levels: mean counts on these rings around the beam centre.
    double ellipseInnerRing = defaultInnerLevelRing;
    double ellipseOuterRing = defaultOuterLevelRing;
    // Where the rings are drawn around; with the rule given, the centre and who gave it
    // ("command line", "config").
    beam_centre_rule beamCentre = beam_centre_rule::standard;
    double beamCentreX = std::nan("");
    double beamCentreY = std::nan("");
    std::string beamCentreGivenBy;
    // The detector's scale for q (pixel size of one frame pixel and distance in metres,
    // wavelength in ångström), and who gave it; where it has none (hasScale), the frame's
    // own from its file.
    detector_geometry scale;
    std::string scaleGivenBy;
    // Windows in q (1/Å); where both ends are set, they replace the pixel windows for a
    // frame with a scale, and a frame without one is not fitted (statusNoScale).
    double fitMinQ = std::nan(""), fitMaxQ = std::nan("");
    double regressionMinQ = std::nan(""), regressionMaxQ = std::nan("");
    double azimuthalMinQ = std::nan(""), azimuthalMaxQ = std::nan("");
    // The optimiser stops at this many evaluations or when the objective changes by
    // less than this fraction in a step.
    int32_t maxEvaluations = 1000;
    double relativeTolerance = 1e-8;
    // The search for the lowest minimum: the start and the best shapes of a coarse grid.
    minimum_search_settings search;
    // Step of the model Hessian's central differences.
    double hessianStep = model_template::defaultHessianStep;
    // Upper bound of x0 and y0; 0 or less: the side of the frame being fitted.
    double centreBound = 0.0;
    // How far x0 and y0 may each move from their start during the fit; negative: the
    // fit window's inner radius, so that the centre cannot run past the hole it leaves.
    double centreTravel = -1.0;
    // The azimuthal profile's band around the fitted centre (pixels whose distance lies
    // strictly inside); both negative: the fit window.
    double azimuthalMinRadius = -1.0;
    double azimuthalMaxRadius = -1.0;
    // Whether the result holds the log-log profile's points (two arrays the size of the
    // frame), for a graph; a caller that draws none leaves them out.
    bool profilePoints = true;
    // Whether the result holds the radial profile over the fitted ellipse's radius.
    bool radialProfile = false;
    // The model by its key (modelKeys()) or "auto" (every model, the lowest information
    // criterion kept), for processFrame without a model; parameters held at a value, by
    // name, in each model that has one of that name; and the user's bounds, likewise, each
    // narrowing the model's own interval (several of one name: all of them).
    std::string model = "porod";
    std::vector<std::pair<std::string, double>> fixedParameters;
    // Parameters a model holds by its table (broad-peak's porod_exp) set free, by name.
    std::vector<std::string> freedParameters;
    // The statistic the fit minimises.
    statistic_rule statistic = statistic_rule::automatic;
    std::vector<parameter_bound> parameterBounds;
    verdict_rules verdict;

    bool usesQWindows() const;

    // The band in use: the azimuthal radii, or the fit window where they are negative.
    double azimuthalBandMin() const { return azimuthalMinRadius < 0 ? fitMinRadius : azimuthalMinRadius; }
    double azimuthalBandMax() const { return azimuthalMaxRadius < 0 ? fitMaxRadius : azimuthalMaxRadius; }
};

// What is wrong with the settings, in a few words ("fit window: ..."); empty when they can be used.
// Held values and bounds are judged in each model that has the name (with "auto", every
// model): a name none has, a held value or a bound's finite end outside the model's range
// (the centre's: at least 0), a bound with LO > HI, a held value outside a user's bound,
// or bounds of one name that leave no value. A freed name is judged likewise: one no model
// in use has, or one also held at a value.
std::string settingsProblem(const processing_settings& settings);

// Sets the azimuthal band a user gave: an end below 0 becomes NaN, so that settingsProblem
// refuses it rather than taking two negative ends for the fit window.
void setGivenBand(processing_settings& settings, double lo, double hi);

// Statuses of a processing.
extern const char* const statusOk;               // "ok"
extern const char* const statusNotLoaded;        // "not loaded"
extern const char* const statusNoEllipse;        // "no ellipse"
extern const char* const statusStopped;          // "fit stopped: evaluation limit"
extern const char* const statusFailedPrefix;     // "fit failed: ", then the reason
extern const char* const statusNoScale;          // "no scale for the q windows"
extern const char* const statusNotPoisson;       // "not Poisson: negative counts"
// A q window this frame's scale cannot turn into radii: "q window not usable: ", then which
// window, its ends and the frame's q range.
extern const char* const statusQWindowPrefix;

// One bin of the radial profile: the pixels whose elliptic radius under the fitted
// geometry lies in [radius - 0.5, radius + 0.5).
struct radial_bin {
    double radius;     // the bin's middle, in pixels along the fitted direction
    double q;          // its q (1/Å); NaN without a scale
    double mean;       // mean of count - bg over the bin's pixels
    double error;      // its standard error from the pixels' uncertainties
    int32_t pixels;
};

// One model's fit in a choice among models.
struct model_choice {
    std::string model;        // its key
    std::string status;
    double chi2 = std::nan("");
    int32_t pixels = 0;
    size_t freeParameters = 0;        // those not held at a value
    size_t parameters = 0;            // all of the model's
    double criterion = std::nan("");  // k ln(chi2) + parameters ln(k); NaN without a fit
    std::string verdict;              // its fit's verdict word; empty without a fit
};

struct processing_result {
    // statusOk, statusNotLoaded, statusNoEllipse, statusStopped (the values are kept),
    // statusFailedPrefix plus the optimiser's text, or one of the other statuses above.
    std::string status;
    // With statusNoEllipse, what in the frame's data left it without one, in a few words;
    // nothing is printed for it here (unprocessedLine is the line a front end prints).
    std::string reason;

    std::vector<double> ellipse;        // [theta, D, 1, x0, y0]
    std::vector<double> ellipseErrors;  // [dtheta, dD, 0, dx0, dy0]
    double sigmaMin = 0;
    double sigmaMax = 0;
    std::vector<double> regression;     // [a, b, sa, sb]
    std::vector<double> start, startErrors;
    std::vector<double> fit, fitErrors;
    // The mean of the statistic over the window's pixels (of chi-square or deviance).
    double chi2Start = 0;
    double chi2Fit = 0;
    // The statistic minimised ("chi2", "poisson"; empty where no fit ran), the fit's
    // statistic per degree of freedom (window pixels less free parameters), and the
    // chi-square of the same fit per degree of freedom beside it: under Poisson Pearson's,
    // sum (count - model)^2 / model, under chi-square the statistic itself.
    std::string statistic;
    double goodness = std::nan("");
    double chi2PerDof = std::nan("");
    // Under Poisson, what noise alone gives: the deviance summed over the window's pixels
    // expected at the fitted model (less a share for the parameters fitted) and its
    // standard deviation; NaN under the chi-square.
    double expectedStatistic = std::nan(""), statisticSpread = std::nan("");

    // The optimiser's bounds (the centre's confined around its start) and how it ended.
    std::vector<double> lowerBounds, upperBounds;
    int32_t evaluations = 0;
    std::string nloptResult;             // NLopt's name of its result code; empty when no fit ran
    std::vector<std::string> atBounds;   // parameters that ended on a finite bound
    // Centre coordinates on or near the edge of their travel's box, with the chi-square
    // still falling beyond it (verdict_rules::centreEdge): the minimum lies outside the box.
    std::vector<std::string> centreBeyondBox;
    int32_t fitPixels = 0;               // pixels of the fit window at the fitted centre
    search_trace search;                 // what the search for the lowest minimum did
    // 2 (k H)^-1 times the reduced chi-square k chi2 / (k - n) (under Poisson the inverse
    // Fisher information, H its mean), row-major, over the
    // parameters not held on a bound (nor theta while the isotropy is held at 1, where
    // the angle means nothing); its diagonal's square roots. NaN for the held ones and
    // where the Hessian cannot be inverted.
    std::vector<double> fitCovariance, fitStdErrors;

    std::string model;                         // the key of the model fitted
    std::vector<model_choice> models;          // with "auto", every model tried
    std::vector<std::string> parameterNames;   // the model's, in its order
    std::vector<bool> fixedParameters;         // held at their value by the fit
    std::string parameterText;          // names joined by "; "
    std::string startValuesText, startErrorsText, startResultLine;
    std::string fitValuesText, fitErrorsText, fitResultLine;
    std::string chi2StartText, chi2FitText;

    // One geometry for points and line: ln of each pixel's elliptic radius about the
    // fitted centre, angle and isotropy, against ln(count - bg); the fitted power law
    // between the regression radii (Porod), or the fitted curve over the fit window.
    std::vector<double> profileX, profileY;
    std::vector<double> lineX, lineY;

    // The azimuthal profile in the band around the fitted centre, above the fitted
    // background, and its orientation numbers; empty profile and NaN numbers when no fit ran.
    double azimuthalBandMin = 0, azimuthalBandMax = 0;
    std::vector<azimuthal_bin> azimuthal;
    orientation_numbers orientation;

    // The centre the ellipse estimate's rings were drawn around and where it came from:
    // "command line", "config", "file", "automatic" or "middle"; with "automatic", the
    // search's problem when it found none and the middle was used; a centre given outside
    // the frame: "the centre given (x, y) lies outside the frame (...)", the next source used.
    double beamCentreX = std::nan(""), beamCentreY = std::nan("");
    std::string beamCentreSource;
    std::string beamCentreProblem;
    // The scale in use and where it came from ("command line", "config", "file"; empty:
    // none); the windows in pixels that the processing used, and their q (NaN without a
    // scale; with a tilt the least q at the inner edge and the most at the outer); I0 on
    // the q scale and its uncertainty: Porod's I0 as fitted in q (fittedInQ), else
    // I0 q1^p (q1 the q of one pixel).
    detector_geometry scale;
    std::string scaleSource;
    double fitMinRadius = 0, fitMaxRadius = 0;
    double fitMinQ = std::nan(""), fitMaxQ = std::nan("");
    double I0q = std::nan(""), I0qError = std::nan("");
    // Whether the model was fitted in q (a scale known): its radii then in 1/Å, its
    // amplitudes on the q scale, the profile's points and line in ln q; and the units of
    // the fitted parameters, in the model's order.
    bool fittedInQ = false;
    std::vector<std::string> parameterUnits;
    // With settings.radialProfile, the bins holding pixels, by radius.
    std::vector<radial_bin> radialProfile;

    // Whether the numbers can be used: a word of fit/fit_verdict.h (empty where nothing
    // was fitted), and the sentences behind it.
    std::string verdict;
    std::vector<std::string> verdictReasons;
    // A window pixel's typical uncertainty, 1 / sqrt(mean weight) over the pixels gathered
    // for the fit; NaN without any.
    double windowNoise = std::nan("");

    // What a results table holds after the names: the fit's result line, "Fit failed"
    // or "No correct data".
    std::string resultText;

    bool processed() const;   // there are values to show (ok, stopped or failed fit)
    // Whether parameter i (in the model's order) ended on a bound of the fit.
    bool heldOnBound(size_t i) const;
    bool fitFailed() const;
};

// What the user must hear of a loaded frame's processing, in one line for the message
// channel, the frame's name to follow (" in <path>"): why it was not fitted ("Frame not
// fitted : <status>..."), or that the centre given lies outside it and which was used
// instead ("Beam centre not used : ..."). Empty where neither, or the frame did not load
// or gave no ellipse (the reader or the numeric code says why).
std::string processingNote(const processing_result& result);

// A frame's whole processing with this model, whose last four parameters are theta,
// isotropy, x0 and y0 and which supports copy(); settings.model is not read. settings must
// pass settingsProblem. Data problems come back in the status.
processing_result processFrame(const model_template& model, const detector_frame& frame,
                               const processing_settings& settings = processing_settings());
// The same with the model of settings.model; with "auto" each model's, the one of lowest
// information criterion returned with every choice in models: among the fits whose verdict
// is good or misfit where there are such, else among the fits that did not fail.
processing_result processFrame(const detector_frame& frame, const processing_settings& settings);
// The index of the choice "auto" keeps, by that rule (0 where none has a criterion).
size_t chosenModel(const std::vector<model_choice>& choices);

// The covariance of the fitted parameters from the n x n Hessian H of the mean chi-square
// over k window pixels: 2 (k H)^-1 times the reduced chi-square k chi2 / (k - n) (under
// Poisson, H the mean deviance's expected Hessian, 2 (k H)^-1 alone), taken
// over the free parameters (all when free is empty); the rows and columns of the others
// are NaN. All NaN when k <= n or the free part of H is not positive on its diagonal or
// cannot be inverted.
std::vector<double> covarianceFromHessian(const std::vector<double>& hessian, size_t n, double chi2, int32_t pixels,
                                          const std::vector<bool>& free = std::vector<bool>(),
                                          fit_statistic statistic = fit_statistic::chiSquare);

// Whether (x, y), in frame coordinates, lies on the frame: from the first pixel's to the
// last one's position.
bool insideFrame(const detector_frame& frame, double x, double y);

// "#samplename filename model chi2 " then "<name>(val) <name>(err) " for each parameter.
std::string resultsHeader(const model_template& model);
// The comment line under the header of a table of frames binned N x N (bin > 1): the centres
// are in binned pixels, and how they map to the detector's.
std::string binnedCentreNote(int bin);
// The comment line under every header of a table whose run chose each frame's model (auto):
// a change of model in it is the run's, which a merge tells from parts of other runs.
std::string automaticModelNote();
// The header of a table's lines of the model key: its results header, under it the binned
// centres' note (bin > 1) and, for a run of "auto", automaticModelNote. The one form the
// batch tool, the window and the Python module write.
std::string tableHeader(const std::string& modelKey, int bin, bool automatic);
// The centre (x0, y0) of a frame binned N x N in the detector's pixels: block c covers
// pixels cN to cN + N - 1, so x = N x0 + (N - 1) / 2.
double detectorPixel(double binned, int bin);
// What the user must hear of a frame's processing, its name left out: "No ellipse :
// <reason>" for a frame left unprocessed for a reason of its data, else processingNote's
// line; empty for a frame with nothing to say.
std::string frameNote(const processing_result& result);
// That line named as its front end names the frame ("<path>#<index>" for a frame of a
// stack): "<note> in <name>"; empty for a frame with nothing to say.
std::string unprocessedLine(const processing_result& result, const std::string& name);

// "<sampleName> <fileName> <resultText>".
std::string resultsLine(const std::string& sampleName, const std::string& fileName, const std::string& resultText);
