#include "frame/image_to_frame.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "support/messages.h"

namespace {

// Pixel i of the image as the frame takes it: masked, or its count and variance. Asked
// again for each use rather than kept in planes of the image's size, so that the mapping
// needs no memory beyond the frame it makes.
struct image_pixels {
    const detector_image& image;
    const detector_image* mask;
    bool fileErrors;

    bool take(size_t i, double& count, double& variance) const
    {
        const double c = i < image.counts.size() ? image.counts[i] : std::nan("");
        bool masked = !(c >= 0.0) || (i < image.masked.size() && image.masked[i] != 0);
        if (mask && i < mask->counts.size() && !(mask->counts[i] == 0.0))
            masked = true;
        if (mask && i < mask->masked.size() && mask->masked[i] != 0)
            masked = true;
        const double e = fileErrors ? image.errors[i] : std::sqrt(std::max(c, 1.0));
        if (!(e < maskedError) || !(e >= 0.0))
            masked = true;
        if (masked)
            return false;
        count = c;
        variance = e * e;
        return true;
    }
};

// Counts of events: no error array and every pixel left a whole number.
bool countedEvents(const image_pixels& pixels, size_t n)
{
    if (pixels.fileErrors)
        return false;
    for (size_t i = 0; i < n; ++i) {
        double count = 0.0, variance = 0.0;
        if (pixels.take(i, count, variance) && count != std::floor(count))
            return false;
    }
    return true;
}

}  // namespace

// A name from a file's metadata (an EDF title, a NeXus sample name) as the one word that a
// results line's first field is: blanks, line ends and other control characters become "_",
// so that a title cannot shift the table's columns or start a line of its own.
static std::string oneWord(const std::string& name)
{
    std::string word = name;
    for (char& c : word)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
            c = '_';
    return word;
}

// The image's geometry in the pixels of a frame of side `side` binned by bin; a beam centre
// outside the frame is dropped with a note.
static detector_geometry frameGeometry(const detector_image& image, int32_t bin, int32_t side,
                                       std::vector<std::string>& notes)
{
    detector_geometry g = image.geometry;
    const double n = static_cast<double>(bin);
    g.beamCentreX = (g.beamCentreX - (n - 1) / 2) / n;
    g.beamCentreY = (g.beamCentreY - (n - 1) / 2) / n;
    g.pixelSize *= n;
    const double last = static_cast<double>(side - 1);
    const auto outside = [last](double v) { return v < 0 || v > last; };
    if (outside(g.beamCentreX) || outside(g.beamCentreY)) {
        notes.push_back((image.beamCentreKey.empty() ? std::string() : image.beamCentreKey + ": ") + "beam centre (" +
                        formatG(image.geometry.beamCentreX) + ", " + formatG(image.geometry.beamCentreY) +
                        ") outside the frame, ignored");
        g.beamCentreX = g.beamCentreY = std::numeric_limits<double>::quiet_NaN();
    }
    return g;
}

std::string framePixelsProblem(int64_t width, int64_t height, int32_t bin, uint64_t maxPixels)
{
    if (width <= 0 || height <= 0 || bin < 1)
        return std::string();
    const int64_t binnedWidth = width / bin, binnedHeight = height / bin;
    const int64_t side = std::max(binnedWidth, binnedHeight);
    const uint64_t pixels = static_cast<uint64_t>(side) * static_cast<uint64_t>(side);
    if (pixels <= maxPixels)
        return std::string();
    const auto by = [](int64_t w, int64_t h) { return std::to_string(w) + " x " + std::to_string(h); };
    std::string text = "image is " + by(width, height);
    if (bin > 1)
        text += ", binned " + std::to_string(bin) + " x " + std::to_string(bin) + " to " + by(binnedWidth, binnedHeight);
    if (binnedWidth != binnedHeight)
        text += ", padded to " + by(side, side);
    return text + " = " + std::to_string(pixels) + " pixels, more than the limit of " + std::to_string(maxPixels) +
           " (max-pixels)";
}

std::string frameFromImage(const detector_image& image, const detector_image* mask, int32_t bin,
                           const std::string& fallbackName, detector_frame& frame, std::vector<std::string>* notes,
                           uint64_t maxPixels)
{
    frame = detector_frame(0, 1.0);
    if (bin < 1)
        return "binning must be at least 1";
    if (image.width <= 0 || image.height <= 0)
        return "empty image";
    if (mask && (mask->width != image.width || mask->height != image.height))
        return "mask is " + std::to_string(mask->width) + " x " + std::to_string(mask->height) + ", image is " +
               std::to_string(image.width) + " x " + std::to_string(image.height);
    const int32_t width = image.width / bin, height = image.height / bin;
    if (width <= 0 || height <= 0)
        return "image smaller than one bin";
    const int32_t side = std::max(width, height);
    const std::string tooLarge = framePixelsProblem(image.width, image.height, bin, maxPixels);
    if (!tooLarge.empty())
        return tooLarge;
    if (static_cast<int64_t>(side) * side > std::numeric_limits<int32_t>::max())
        return "image too large";

    const size_t n = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
    const image_pixels pixels{image, mask, image.errors.size() == n};
    frame = detector_frame(side, 1.0);
    frame.imageWidth = width;
    frame.imageHeight = height;
    std::fill(frame.errors.begin(), frame.errors.end(), maskedError);
    for (int32_t row = 0; row < height; ++row) {
        for (int32_t column = 0; column < width; ++column) {
            double count = 0.0, variance = 0.0;
            bool masked = false;
            for (int32_t dy = 0; dy < bin && !masked; ++dy) {
                for (int32_t dx = 0; dx < bin; ++dx) {
                    const size_t i = static_cast<size_t>(row * bin + dy) * static_cast<size_t>(image.width) +
                                     static_cast<size_t>(column * bin + dx);
                    double c = 0.0, v = 0.0;
                    if (!pixels.take(i, c, v)) {
                        masked = true;
                        break;
                    }
                    count += c;
                    variance += v;
                }
            }
            const size_t k = static_cast<size_t>(row) * static_cast<size_t>(side) + static_cast<size_t>(column);
            frame.counts[k] = masked ? 0.0 : count;
            frame.errors[k] = masked ? maskedError : std::sqrt(variance);
        }
    }
    frame.poissonCounts = countedEvents(pixels, n);
    frame.sampleName = image.sampleName.empty() ? fallbackName : oneWord(image.sampleName);
    std::vector<std::string> own;
    frame.geometry = frameGeometry(image, bin, side, own);
    if (notes) {
        notes->insert(notes->end(), image.metadataNotes.begin(), image.metadataNotes.end());
        notes->insert(notes->end(), own.begin(), own.end());
    }
    frame.loaded = true;
    return std::string();
}

detector_image imageFromFrame(const detector_frame& frame)
{
    detector_image image;
    if (frame.size <= 0 || frame.counts.size() != static_cast<size_t>(frame.size) * frame.size ||
        frame.errors.size() != frame.counts.size())
        return image;
    image.width = image.height = frame.size;
    image.counts = frame.counts;
    image.errors = frame.errors;
    image.masked.assign(frame.counts.size(), 0);
    for (size_t i = 0; i < frame.errors.size(); ++i)
        if (!(frame.errors[i] < maskedError))
            image.masked[i] = 1;
    image.sampleName = frame.sampleName;
    image.geometry = frame.geometry;
    return image;
}

std::string fileStem(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return name;
}
