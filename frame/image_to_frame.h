#pragma once
// One mapping from a stored detector image to the square frame that the processing reads,
// the same for every format.
#include <cstdint>
#include <string>
#include <vector>

#include "frame/detector_frame.h"
#include "frame/detector_image.h"

// The most pixels a frame may have after binning and padding (side x side) unless a setting
// raises it. One frame takes about 24 bytes a pixel at its peak (the image as read, then
// the frame's counts and errors), so one of 4096 x 4096 stays near 0.4 GB, one of 8192 x
// 8192 would take 1.6 GB; detectors up to Pilatus 6M (2463 x 2527) fit without binning, and
// a thin image padded to a huge square is refused before it takes the machine's memory.
constexpr uint64_t defaultMaxFramePixels = uint64_t(4096) * 4096;

// Why the frame of a width x height image binned by bin (side max(width, height) / bin) is
// over maxPixels, in words naming the sizes and the limit ("image is 20000 x 1, padded to
// 20000 x 20000 = 400000000 pixels, more than the limit of 16777216 (max-pixels)"); empty
// when it fits or when there is no frame to make (an empty image, a bin below 1).
std::string framePixelsProblem(int64_t width, int64_t height, int32_t bin, uint64_t maxPixels);

// The frame of one image:
// - pixel (column i, row j) of the image is x = i, y = j, row 0 the first row stored;
// - with bin N > 1, N x N blocks are summed, uncertainties in quadrature; a block holding
//   a masked pixel is masked, incomplete blocks at the right and bottom edges are dropped;
// - a W x H image (after binning) becomes a square frame of side max(W, H), the image at
//   row 0, column 0 (W and H kept as imageWidth and imageHeight);
// - masked, with count 0 and uncertainty 1e10: the padding, negative and NaN counts, the
//   pixels the file marks, and the non-zero (or NaN) pixels of mask, when given;
// - uncertainties from the file where it has them (a NaN or 1e10 one masks the pixel),
//   otherwise sqrt(max(count, 1));
// - the sample name from the image's metadata, otherwise fallbackName;
// - the geometry from the image's metadata in the frame's pixels: with bin N block c holds
//   image pixels cN .. cN + N - 1, so x = (x_image - (N - 1) / 2) / N, and a pixel is N
//   times as large; a beam centre outside the frame (x or y below 0 or above side - 1) is
//   dropped with a note.
// Returns an empty string on success; otherwise what is wrong (a mask of another size than
// the image, a bin below 1, an empty image, a frame of more than maxPixels pixels), and the
// frame is left not loaded; a frame over the limit is refused before it is allocated. On
// success notes, when given, receives the image's metadata notes and then the mapping's own.
std::string frameFromImage(const detector_image& image, const detector_image* mask, int32_t bin,
                           const std::string& fallbackName, detector_frame& frame,
                           std::vector<std::string>* notes = nullptr,
                           uint64_t maxPixels = defaultMaxFramePixels);

// A ".002" frame seen as an image: its counts and uncertainties, masked where the
// uncertainty is 1e10 or more. For binning and for masks given as ".002" files.
detector_image imageFromFrame(const detector_frame& frame);

// The file name without its folder and last extension ("/d/run_7.edf" gives "run_7").
std::string fileStem(const std::string& path);
