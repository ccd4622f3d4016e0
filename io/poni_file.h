#pragma once
// A detector geometry as pyFAI keeps it in a ".poni" file, versions 1 and 2: "key: value"
// lines (keys in any case, the last of a key kept), "#" lines and lines without ":"
// skipped. Lengths in metres, angles in radians, as the file holds them.
#include <cstdint>
#include <cstdio>
#include <string>

struct poni_file {
    int version = 1;             // poni_version, 1 when the file has none
    std::string detector;        // Detector, as written ("Detector", "Pilatus1M", ...); may be empty
    // The pixel along the first axis (the rows' direction, pyFAI's y) and the second (x):
    // from PixelSize1/2 (version 1) or Detector_config's pixel1/pixel2 (version 2), else
    // from the family of a named Pilatus (172 µm) or Eiger (75 µm) detector.
    double pixel1 = 0.0, pixel2 = 0.0;
    double distance = 0.0;       // Distance (or Dist): sample to the detector's plane, along its normal
    double poni1 = 0.0, poni2 = 0.0;   // the foot of that normal from the first pixel's corner
    double rot1 = 0.0, rot2 = 0.0, rot3 = 0.0;
    double wavelength = 0.0;     // Wavelength, metres
    // Detector_config's max_shape (rows, columns); 0 where the file gives none.
    int64_t maxRows = 0, maxColumns = 0;
};

// The most a PONI file may hold: a few hundred bytes in practice.
constexpr uint64_t maxPoniBytes = uint64_t(16) << 20;

// Reads the PONI file at path into poni. Returns an empty string on success; otherwise
// what is wrong, naming the file and the key ("a.poni: Distance: needs a positive number,
// not 'x'", "a.poni: no Poni1", "a.poni: poni_version 3 is not 1 or 2"), and poni is left
// as it was. Every geometry key is needed (Distance, Poni1, Poni2, Rot1..3, Wavelength, the
// pixel sizes); a spline file (distortion) is refused, as is a file over maxPoniBytes.
std::string readPoniFile(const std::string& path, poni_file& poni);

// The same for the text of a file, named by name in the problems.
std::string parsePoniText(const std::string& text, const std::string& name, poni_file& poni);
