#pragma once
// The beam centre of a frame found from the pattern alone, without assuming the frame's middle:
// a small-angle pattern is unchanged when turned by 180 degrees about the beam.
#include <limits>
#include <string>

#include "frame/detector_frame.h"

// The numbers that steer findBeamCentre. Distances are in pixels, whatever the pixel size.
struct beam_centre_search {
    // Pixels compared with their mirror image: those between these distances from a candidate
    // (fading in and out over up to 2 pixels at either distance).
    double minRadius = 5.0;
    double maxRadius = 25.0;
    // The first grid of candidates covers the coarse guess +- reach (at most maxRadius / 2,
    // so that every candidate's ring holds the bright region), coarseStep apart; the step is
    // then halved down to half a pixel, each grid moving on a few times while its best
    // candidate lies on its border.
    double reach = 12.0;
    double coarseStep = 2.0;
    // Share of the usable pixels, the brightest, whose median column and row are the coarse
    // guess (at least 16 of them, so that a few hot pixels do not move it).
    double brightFraction = 0.01;
    // A candidate comparing fewer pairs than this, or than a quarter of the pixels between the
    // radii (no more than the frame holds, after thinning), is left out; pairs at the radii
    // count in part.
    int minPairs = 50;
    // More pixels than this between the radii are thinned to about this many, on a regular
    // sub-grid, for the grids down to half a pixel; maxComparedFine for the last grid, whose
    // values place the centre between grid points.
    int maxCompared = 20000;
    int maxComparedFine = 1000000;
};

struct beam_centre_result {
    bool found = false;
    // The centre in frame coordinates (column and row times pixelSize); NaN when not found.
    double x = std::numeric_limits<double>::quiet_NaN();
    double y = std::numeric_limits<double>::quiet_NaN();
    // The coarse guess the search starts from, in frame coordinates; NaN when there was none.
    double coarseX = std::numeric_limits<double>::quiet_NaN();
    double coarseY = std::numeric_limits<double>::quiet_NaN();
    // Why no centre was found, in a few words; empty when found.
    std::string problem;
};

// Usable pixels have finite counts > 0 and errors below maskedError (NaN errors mask too). A
// candidate centre on the half-pixel grid, where the mirror of a pixel is a pixel, scores the
// mean of (c1 - c2)^2 / (sigma1^2 + sigma2^2) over the pairs of usable pixels between the radii
// (the count stands in for a missing or zero sigma^2). The best grid point and the minimum of
// a cubic surface fitted to the scores of its 5 x 5 neighbourhood give the centre (a paraboloid
// through the 3 x 3 one, or the grid point itself, where that surface has no minimum nearby).
// found = false, with the reason in problem, for: no usable pixel, all usable counts equal
// ("flat frame"), too few pairs at every candidate of the first grid, a pixel size or search
// numbers that make no sense. A frame of noise without a pattern still gives some centre: its
// symmetry cannot be told from a weak pattern's. Never throws and never ends the process.
beam_centre_result findBeamCentre(const detector_frame& frame, const beam_centre_search& search = {});
