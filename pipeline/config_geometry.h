#pragma once
// The keys of "rumogui.conf" that steer the beam centre, the ellipse estimate's rings and
// the scale for q, turned into processing settings the same way for the window and
// rumo-batch --config.
#include <string>
#include <vector>

#include "fit/frame_processing.h"
#include "io/poni_file.h"
#include "support/config_lines.h"

// A key, or keys that only mean something together, that cannot be used: the keys and what
// is wrong with them, in the words settingsProblem uses for the same value.
struct config_problem {
    std::string keys;   // "pixelSize, detectorDistance and wavelength", "model", "bound", ...
    std::string text;   // the message, naming the keys
};

// Applies the keys the file set (minRadius_ellipse, maxRadius_ellipse; beamCentreX and
// beamCentreY, or beamCentre 'auto' or 'middle'; pixelSize, detectorDistance, wavelength,
// the pixel size the detector's, a frame pixel being bin x bin of them; poni, a PONI file's
// geometry and beam centre (applyPoniFile), refused beside pixelSize, detectorDistance or
// wavelength, its centre replaced by beamCentreX and Y or beamCentre where they are set; model, a model's
// key or 'auto'; bound, the user's bounds, judged in the model then in use; statistic,
// 'chi2', 'poisson' or 'auto'). A key that cannot be used is left out alone: the others
// still apply. Returns the keys left out, in that order; empty when every key applied.
// A key holding a value that cannot be read (config_settings::unread) is left out in
// these words too.
std::vector<config_problem> applyConfigGeometry(const config_settings& config, int bin, processing_settings& settings);

// Why a key's value as held cannot be read, in the words the other front ends use where
// they have the value (binning: loadOptionsProblem's).
std::string configKeyProblem(const std::string& key, const std::string& text);
// The problems of the keys among these whose value cannot be read and that no other line
// set, in that order.
std::vector<config_problem> unreadProblems(const config_settings& config, const std::vector<std::string>& keys);
// The azimuthal band the keys give, for settingsProblem to judge: both -1 (the fit window)
// without either key; a band given with a missing or negative end gets NaN there
// (setGivenBand), so that it is refused rather than taken for the fit window.
void configBand(const config_settings& config, double& lo, double& hi);

// A bound as --bound and the config's bound key write it: NAME=LO:HI, either end empty
// (open) or a finite number. False where the text is not of that form; whether the model
// has NAME and the ends fit its range is settingsProblem's to judge.
bool parseParameterBound(const std::string& text, parameter_bound& bound);
// Bounds separated by white space, each as parseParameterBound takes it, appended to
// bounds; the first word that is none, or empty when all are.
std::string parseParameterBounds(const std::string& text, std::vector<parameter_bound>& bounds);

// The geometry of a PONI file for frames binned bin x bin: the frame pixel's size (the
// detector's times bin), Distance, the wavelength in ångström, rot1..rot3, and where the
// direct beam meets the detector, in the frame's pixels (x the column, y the row; with bin
// N, x = (x_image - (N - 1) / 2) / N), off the frame as a tilt or PONI may put it.
// Empty on success; otherwise why the file's geometry cannot be used (pixels that are not
// square, rotations that turn the detector to or past the beam), naming name.
std::string poniGeometry(const poni_file& poni, const std::string& name, int bin, detector_geometry& geometry);

// Reads the PONI file at path and makes its geometry the settings' scale and beam centre,
// both given by "poni PATH". Empty on success; otherwise the reader's or poniGeometry's
// problem, and settings are left as they were.
std::string applyPoniFile(const std::string& path, int bin, processing_settings& settings);
