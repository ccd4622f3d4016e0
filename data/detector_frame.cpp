/*
 * Builds a square, not yet loaded frame with zero counts and zero errors, so no pixel starts
 * masked.
 */
#include "data/detector_frame.h"

detector_frame::detector_frame(int32_t side, double pixelSize_)
    : dataSize(side * side),
      size(side),
      counts(static_cast<size_t>(side) * static_cast<size_t>(side), 0.0),
      errors(static_cast<size_t>(side) * static_cast<size_t>(side), 0.0),
      pixelSize(pixelSize_),
      loaded(false)
{
}
