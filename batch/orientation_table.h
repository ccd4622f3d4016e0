#pragma once
// The orientation table of rumo-batch --orientation: one line per frame, in the order of the
// results table, the azimuthal band and the orientation numbers with their uncertainties.
#include <string>

#include "fit/frame_processing.h"

// "#samplename filename rmin rmax axisDeg(val) axisDeg(err) hermans2d(val) ... fwhmDeg(err)".
std::string orientationHeader();

// "<sampleName> <fileName> " and the twelve numbers ("%.10g"; nan where there is none, as
// for a frame that was not fitted).
std::string orientationLine(const std::string& sampleName, const std::string& fileName, const processing_result& r);
