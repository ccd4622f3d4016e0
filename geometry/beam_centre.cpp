#include "geometry/beam_centre.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

// A pixel's count and variance; a negative variance marks a pixel that is not used. Single
// precision halves the memory of large frames and is ample for squared differences.
struct pixel {
    float count;
    float variance;
};

// The frame's pixels, side columns by rows rows (fewer rows than columns where the frame's
// vectors fall short).
struct pixel_table {
    int64_t side = 0, rows = 0;
    // The frame's column and row of the table's first pixel: a large frame is tabled only
    // where the search can look.
    int64_t x0 = 0, y0 = 0;
    std::vector<pixel> pixels;
    double lowest = 0, highest = 0;
    size_t usable = 0;
};

double smoothStep(double t) { return t <= 0 ? 0.0 : t >= 1 ? 1.0 : t * t * (3 - 2 * t); }

// Finite counts above 0 with an uncertainty below maskedError (NaN fails), as count and
// variance; false for a pixel that cannot be compared.
bool usable(const detector_frame& frame, size_t k, pixel& p)
{
    const double c = frame.counts[k], e = frame.errors[k];
    if (!(std::isfinite(c) && c > 0 && e < maskedError))
        return false;
    const double v = e * e;
    p = pixel{static_cast<float>(c), static_cast<float>(std::isfinite(v) && v > 0 ? v : c)};
    return std::isfinite(p.count) && std::isfinite(p.variance) && p.variance > 0;
}

// The frame's rows that may be read: fewer than its side where its vectors fall short.
int64_t readableRows(const detector_frame& frame)
{
    const size_t readable = readablePixelCount(frame);
    return readable == 0 ? 0 : static_cast<int64_t>((readable + static_cast<size_t>(frame.size) - 1) /
                                                     static_cast<size_t>(frame.size));
}

// The usable pixels of columns x0 .. x0 + width - 1 and rows y0 .. y0 + height - 1 (the
// whole frame by default), the others marked by a negative variance.
pixel_table usablePixels(const detector_frame& frame, int64_t x0 = 0, int64_t y0 = 0, int64_t width = -1,
                         int64_t height = -1)
{
    pixel_table table;
    const size_t readable = readablePixelCount(frame);
    if (readable == 0)
        return table;
    const int64_t side = frame.size, rows = readableRows(frame);
    table.x0 = std::clamp<int64_t>(x0, 0, side - 1);
    table.y0 = std::clamp<int64_t>(y0, 0, rows - 1);
    table.side = std::min(width < 0 ? side : width, side - table.x0);
    table.rows = std::min(height < 0 ? rows : height, rows - table.y0);
    table.pixels.assign(static_cast<size_t>(table.side * table.rows), pixel{0.0f, -1.0f});
    bool first = true;
    for (int64_t row = 0; row < table.rows; ++row)
        for (int64_t column = 0; column < table.side; ++column) {
            const size_t k = static_cast<size_t>((table.y0 + row) * side + table.x0 + column);
            pixel p;
            if (k >= readable || !usable(frame, k, p))
                continue;
            table.pixels[static_cast<size_t>(row * table.side + column)] = p;
            const double c = frame.counts[k];
            table.lowest = first ? c : std::min(table.lowest, c);
            table.highest = first ? c : std::max(table.highest, c);
            first = false;
            ++table.usable;
        }
    return table;
}

double median(std::vector<double>& values)
{
    const size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle), values.end());
    const double upper = values[middle];
    if (values.size() % 2 == 1)
        return upper;
    return 0.5 * (upper + *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle)));
}

// Median column and row of the brightest usable pixels: the bright region surrounds the beam,
// and the median ignores hot pixels elsewhere.
std::pair<double, double> brightMedian(const pixel_table& table, double fraction)
{
    size_t wanted = static_cast<size_t>(std::llround(fraction * static_cast<double>(table.usable)));
    wanted = std::min(table.usable, std::max<size_t>(wanted, 16));
    // The bits of a positive float grow with its value: a histogram of their top bits finds
    // the level above which the brightest lie without sorting the frame.
    std::vector<size_t> histogram(size_t{1} << 14, 0);
    const auto bin = [](float count) {
        uint32_t bits;
        std::memcpy(&bits, &count, sizeof bits);
        return static_cast<size_t>(bits >> 18);
    };
    for (const pixel& p : table.pixels)
        if (p.variance >= 0)
            ++histogram[bin(p.count)];
    size_t lowestBin = histogram.size(), above = 0;
    while (above < wanted && lowestBin > 0)
        above += histogram[--lowestBin];
    std::vector<std::pair<float, size_t>> bright;
    bright.reserve(above);
    for (size_t k = 0; k < table.pixels.size(); ++k)
        if (table.pixels[k].variance >= 0 && bin(table.pixels[k].count) >= lowestBin)
            bright.emplace_back(table.pixels[k].count, k);
    // Ties are broken by index so that the choice does not depend on the library.
    std::nth_element(bright.begin(), bright.begin() + static_cast<std::ptrdiff_t>(wanted - 1), bright.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first || (a.first == b.first && a.second < b.second); });
    std::vector<double> columns, rows;
    for (size_t i = 0; i < wanted; ++i) {
        columns.push_back(static_cast<double>(bright[i].second % static_cast<size_t>(table.side)));
        rows.push_back(static_cast<double>(bright[i].second / static_cast<size_t>(table.side)));
    }
    return {median(columns), median(rows)};
}

// The mean count of the usable pixels of each block x block square of the frame (at least
// half of them usable), as a table of its own: on a large frame the brightest single pixels
// are mostly the background's noise, the brightest blocks lie around the beam. Also the
// lowest and highest usable count and how many pixels are usable.
pixel_table blockMeans(const detector_frame& frame, int64_t block, double& lowest, double& highest, size_t& usableCount)
{
    pixel_table blocks;
    const int64_t side = frame.size, rows = readableRows(frame);
    const size_t readable = readablePixelCount(frame);
    blocks.side = (side + block - 1) / block;
    blocks.rows = (rows + block - 1) / block;
    std::vector<double> sum(static_cast<size_t>(blocks.side * blocks.rows), 0.0);
    std::vector<int64_t> used(sum.size(), 0);
    bool first = true;
    usableCount = 0;
    for (int64_t row = 0; row < rows; ++row)
        for (int64_t column = 0; column < side; ++column) {
            const size_t k = static_cast<size_t>(row * side + column);
            pixel p;
            if (k >= readable || !usable(frame, k, p))
                continue;
            const size_t b = static_cast<size_t>((row / block) * blocks.side + column / block);
            sum[b] += p.count;
            ++used[b];
            const double c = frame.counts[k];
            lowest = first ? c : std::min(lowest, c);
            highest = first ? c : std::max(highest, c);
            first = false;
            ++usableCount;
        }
    blocks.pixels.assign(sum.size(), pixel{0.0f, -1.0f});
    for (size_t b = 0; b < sum.size(); ++b)
        if (2 * used[b] >= block * block && used[b] > 0) {
            blocks.pixels[b] = pixel{static_cast<float>(sum[b] / static_cast<double>(used[b])), 1.0f};
            ++blocks.usable;
        }
    return blocks;
}

// Mean weighted squared difference between pixels and their mirror images about candidates
// on the half-pixel grid, where the mirror of a pixel is a pixel.
class symmetry_objective {
public:
    // relative: the asymmetry as a share of the compared pixels' spread, which a flat stretch
    // of background cannot win; otherwise its mean, whose shape about the minimum places the
    // centre between grid points.
    symmetry_objective(const pixel_table& table, const beam_centre_search& search, int maxCompared, bool relative)
        : table_(table), relative_(relative), minRadius_(search.minRadius), minSquare_(search.minRadius * search.minRadius),
          maxRadius_(search.maxRadius), maxSquare_(search.maxRadius * search.maxRadius)
    {
        taper_ = std::min(2.0, 0.25 * (maxRadius_ - minRadius_));
        innerSquare_ = (minRadius_ + taper_) * (minRadius_ + taper_);
        outerSquare_ = (maxRadius_ - taper_) * (maxRadius_ - taper_);
        // The ring's pixels, no more than the frame holds.
        const double ring = std::min(M_PI * (maxSquare_ - minSquare_), static_cast<double>(table.side * table.rows));
        const double limit = std::max(1, maxCompared);
        stride_ = ring > limit ? static_cast<int64_t>(std::ceil(std::sqrt(ring / limit))) : 1;
        // Candidates that see little of the ring, at the frame's border, would win by comparing
        // a few faint pixels.
        const double stride = static_cast<double>(stride_);
        leastPairs_ = std::max(static_cast<double>(std::max(1, search.minPairs)), 0.25 * ring / (stride * stride));
    }

    // Candidate (twiceX / 2, twiceY / 2) in pixels; infinite with too few pairs.
    double at(int64_t twiceX, int64_t twiceY)
    {
        const uint64_t key = static_cast<uint64_t>(twiceX) << 32 ^ static_cast<uint32_t>(twiceY);
        const auto known = cache_.find(key);
        if (known != cache_.end())
            return known->second;
        const double value = compute(twiceX, twiceY);
        cache_.emplace(key, value);
        return value;
    }

private:

    double compute(int64_t twiceX, int64_t twiceY) const
    {
        const int64_t side = table_.side, x0 = table_.x0, y0 = table_.y0;
        const int64_t lastRow = y0 + table_.rows - 1, lastColumn = x0 + side - 1;
        const double cx = 0.5 * static_cast<double>(twiceX), cy = 0.5 * static_cast<double>(twiceY);
        // Rows and columns (of the frame) whose mirror lies in the table too.
        const int64_t rowLow =
            std::max<int64_t>({y0, twiceY - lastRow, static_cast<int64_t>(std::ceil(cy - maxRadius_))});
        const int64_t rowHigh =
            std::min<int64_t>({lastRow, twiceY - y0, static_cast<int64_t>(std::floor(cy + maxRadius_))});
        const int64_t columnLow = std::max<int64_t>(x0, twiceX - lastColumn);
        const int64_t columnHigh = std::min<int64_t>(lastColumn, twiceX - x0);
        double sum = 0, pairs = 0, weights = 0, first = 0, second = 0;
        for (int64_t row = roundUp(rowLow); row <= rowHigh; row += stride_) {
            const double dy = static_cast<double>(row) - cy;
            const double room = maxSquare_ - dy * dy;
            if (room < 0)
                continue;
            const double half = std::sqrt(room);
            const int64_t from = roundUp(std::max<int64_t>(columnLow, static_cast<int64_t>(std::ceil(cx - half))));
            const int64_t to = std::min<int64_t>(columnHigh, static_cast<int64_t>(std::floor(cx + half)));
            const pixel* here = &table_.pixels[static_cast<size_t>((row - y0) * side)];
            const pixel* mirror = &table_.pixels[static_cast<size_t>((twiceY - row - y0) * side)];
            for (int64_t column = from; column <= to; column += stride_) {
                const double dx = static_cast<double>(column) - cx;
                const double square = dx * dx + dy * dy;
                if (square < minSquare_)
                    continue;
                const pixel a = here[column - x0], b = mirror[twiceX - column - x0];
                if (a.variance < 0 || b.variance < 0)
                    continue;
                const double difference = static_cast<double>(a.count) - b.count;
                const double share = square < innerSquare_ || square > outerSquare_ ? taper(std::sqrt(square)) : 1.0;
                const double weight = share / (static_cast<double>(a.variance) + b.variance);
                sum += weight * difference * difference;
                pairs += share;
                // The spread of the compared counts about their mean, in the same weights.
                weights += 2 * weight;
                first += weight * (static_cast<double>(a.count) + b.count);
                second += weight * (static_cast<double>(a.count) * a.count + static_cast<double>(b.count) * b.count);
            }
        }
        if (!(pairs >= leastPairs_))
            return std::numeric_limits<double>::infinity();
        if (!relative_)
            return sum / pairs;
        // A flat stretch of background is as symmetric about any point as its noise allows (a
        // share near 1), the pattern only about its centre (a share near noise over contrast).
        const double spread = second - first * first / weights;
        if (!(spread > 0))
            return std::numeric_limits<double>::infinity();
        return sum / spread;
    }

    // Pixels fade in and out over a few pixels at the radii: a pixel crossing a radius as the
    // candidate moves would otherwise make the objective jump, most of all at the bright inner radius.
    double taper(double radius) const
    {
        return smoothStep((radius - minRadius_) / taper_) * smoothStep((maxRadius_ - radius) / taper_);
    }

    // The thinned pixels are those whose column and row are multiples of the stride.
    int64_t roundUp(int64_t value) const { return (value + stride_ - 1) / stride_ * stride_; }

    const pixel_table& table_;
    bool relative_;
    double minRadius_, minSquare_, maxRadius_, maxSquare_;
    double taper_, innerSquare_, outerSquare_;
    double leastPairs_;
    int64_t stride_ = 1;
    std::unordered_map<uint64_t, double> cache_;
};

struct grid_point {
    int64_t x, y;
    double value;
};

// Best candidate of the grid centre +- half * step (in half pixels); while it lies on the
// grid's border the grid moves there, a bounded number of times.
grid_point bestOfGrid(symmetry_objective& objective, int64_t x, int64_t y, int64_t half, int64_t step,
                      int moves)
{
    grid_point best{x, y, std::numeric_limits<double>::infinity()};
    for (;;) {
        grid_point around = best;
        around.value = std::numeric_limits<double>::infinity();
        for (int64_t j = -half; j <= half; ++j)
            for (int64_t i = -half; i <= half; ++i) {
                const double v = objective.at(x + i * step, y + j * step);
                if (v < around.value)
                    around = {x + i * step, y + j * step, v};
            }
        if (!(around.value < best.value))
            return best;
        best = around;
        const bool onBorder = std::llabs(best.x - x) == half * step || std::llabs(best.y - y) == half * step;
        if (!onBorder || moves-- <= 0)
            return best;
        x = best.x;
        y = best.y;
    }
}

// Solves the n x n system a x = b (row by row) by elimination with pivots; false when singular.
bool solveLinear(std::vector<double> a, std::vector<double> b, int n, std::vector<double>& x)
{
    const auto at = [&](int row, int column) -> double& { return a[static_cast<size_t>(row * n + column)]; };
    for (int c = 0; c < n; ++c) {
        int pivot = c;
        for (int r = c + 1; r < n; ++r)
            if (std::fabs(at(r, c)) > std::fabs(at(pivot, c)))
                pivot = r;
        if (!(std::fabs(at(pivot, c)) > 0))
            return false;
        for (int k = 0; k < n; ++k)
            std::swap(at(c, k), at(pivot, k));
        std::swap(b[static_cast<size_t>(c)], b[static_cast<size_t>(pivot)]);
        for (int r = c + 1; r < n; ++r) {
            const double f = at(r, c) / at(c, c);
            for (int k = c; k < n; ++k)
                at(r, k) -= f * at(c, k);
            b[static_cast<size_t>(r)] -= f * b[static_cast<size_t>(c)];
        }
    }
    x.assign(static_cast<size_t>(n), 0.0);
    for (int r = n - 1; r >= 0; --r) {
        double v = b[static_cast<size_t>(r)];
        for (int k = r + 1; k < n; ++k)
            v -= at(r, k) * x[static_cast<size_t>(k)];
        x[static_cast<size_t>(r)] = v / at(r, r);
    }
    return true;
}

// Offset in grid steps of the minimum of the surface fitted by least squares to the values
// f[(j + reach) * (2 reach + 1) + i + reach] at the grid offsets (i, j), |i|, |j| <= reach:
// a paraboloid, or with cubic a polynomial of the third degree. False where the surface has
// no minimum within the neighbourhood.
bool surfaceMinimum(const std::vector<double>& f, int reach, bool cubic, double& dx, double& dy)
{
    const int terms = cubic ? 10 : 6;
    std::vector<double> normal(static_cast<size_t>(terms * terms), 0.0), right(static_cast<size_t>(terms), 0.0);
    const int n = 2 * reach + 1;
    for (int j = -reach; j <= reach; ++j)
        for (int i = -reach; i <= reach; ++i) {
            const double v = f[static_cast<size_t>((j + reach) * n + i + reach)];
            if (!std::isfinite(v))
                return false;
            const double x = i, y = j;
            const double basis[10] = {1, x, y, x * x, x * y, y * y, x * x * x, x * x * y, x * y * y, y * y * y};
            for (int a = 0; a < terms; ++a) {
                right[static_cast<size_t>(a)] += basis[a] * v;
                for (int b = 0; b < terms; ++b)
                    normal[static_cast<size_t>(a * terms + b)] += basis[a] * basis[b];
            }
        }
    std::vector<double> c;
    if (!solveLinear(normal, right, terms, c))
        return false;
    c.resize(10, 0.0);
    // Newton steps from the grid point; one is exact for the paraboloid.
    double x = 0, y = 0;
    for (int iteration = 0; iteration < 20; ++iteration) {
        const double gx = c[1] + 2 * c[3] * x + c[4] * y + 3 * c[6] * x * x + 2 * c[7] * x * y + c[8] * y * y;
        const double gy = c[2] + c[4] * x + 2 * c[5] * y + c[7] * x * x + 2 * c[8] * x * y + 3 * c[9] * y * y;
        const double hxx = 2 * c[3] + 6 * c[6] * x + 2 * c[7] * y;
        const double hxy = c[4] + 2 * c[7] * x + 2 * c[8] * y;
        const double hyy = 2 * c[5] + 2 * c[8] * x + 6 * c[9] * y;
        const double det = hxx * hyy - hxy * hxy;
        if (!(hxx > 0 && det > 0))
            return false;
        const double stepX = (hyy * gx - hxy * gy) / det, stepY = (hxx * gy - hxy * gx) / det;
        x -= stepX;
        y -= stepY;
        if (!(std::fabs(x) <= reach && std::fabs(y) <= reach))
            return false;
        if (std::fabs(stepX) + std::fabs(stepY) < 1e-9)
            break;
    }
    dx = x;
    dy = y;
    return true;
}

beam_centre_result failure(beam_centre_result result, const char* problem)
{
    result.found = false;
    result.problem = problem;
    return result;
}

}  // namespace

beam_centre_result findBeamCentre(const detector_frame& frame, const beam_centre_search& search)
{
    beam_centre_result result;
    const double unit = frame.pixelSize;
    if (!(unit > 0 && std::isfinite(unit)))
        return failure(result, "bad pixel size");
    if (!(search.minRadius >= 0 && search.maxRadius > search.minRadius && search.maxRadius < 1e6 &&
          search.reach >= 0 && search.reach < 1e6 && search.coarseStep > 0 && search.coarseStep < 1e6 &&
          search.brightFraction >= 0 && search.brightFraction <= 1))
        return failure(result, "bad search settings");

    // Frames above 256 pixels a side are looked at in blocks for the guess, about 256 a side,
    // and tabled only where the search can look: around the guess, as far as the grids can
    // walk and the outer radius reaches.
    const int64_t block = std::max<int64_t>(1, frame.size / 256);
    pixel_table table;
    std::pair<double, double> guess;
    if (block > 1) {
        double lowest = 0, highest = 0;
        size_t usableCount = 0;
        const pixel_table blocks = blockMeans(frame, block, lowest, highest, usableCount);
        if (usableCount == 0)
            return failure(result, "no usable pixel");
        if (lowest == highest)
            return failure(result, "flat frame");
        if (blocks.usable == 0)
            return failure(result, "too few pixel pairs");
        guess = brightMedian(blocks, search.brightFraction);
        guess.first = (guess.first + 0.5) * static_cast<double>(block) - 0.5;
        guess.second = (guess.second + 0.5) * static_cast<double>(block) - 0.5;
        const int64_t margin = static_cast<int64_t>(std::ceil(6 * search.reach + search.maxRadius)) + 8;
        const int64_t x0 = std::llround(guess.first) - margin, y0 = std::llround(guess.second) - margin;
        table = usablePixels(frame, std::max<int64_t>(0, x0), std::max<int64_t>(0, y0),
                             2 * margin + 1 + std::min<int64_t>(0, x0), 2 * margin + 1 + std::min<int64_t>(0, y0));
    } else {
        table = usablePixels(frame);
        if (table.usable == 0)
            return failure(result, "no usable pixel");
        if (table.lowest == table.highest)
            return failure(result, "flat frame");
        guess = brightMedian(table, search.brightFraction);
    }
    result.coarseX = guess.first * unit;
    result.coarseY = guess.second * unit;

    // Candidates in half pixels: the first grid's step and reach, halved down to one.
    symmetry_objective objective(table, search, search.maxCompared, true);
    int64_t step = std::max<int64_t>(1, std::llround(2 * search.coarseStep));
    // Candidates farther than half the outer radius from the bright region could leave it out
    // of their ring and look symmetric on faint pixels alone; beyond the side none has pairs.
    const double reach = std::min({search.reach, 0.5 * search.maxRadius, static_cast<double>(table.side)});
    const int64_t half = std::llround(2 * reach) / step;
    grid_point best = bestOfGrid(objective, std::llround(2 * guess.first), std::llround(2 * guess.second), half, step, 0);
    if (!std::isfinite(best.value))
        return failure(result, "too few pixel pairs");
    while (step > 1) {
        const int64_t wider = step;
        step = std::max<int64_t>(1, step / 2);
        best = bestOfGrid(objective, best.x, best.y, (wider + step - 1) / step, step, 4);
    }

    // The last steps compare more pixels: the pairs differ from one candidate to the next, and
    // so does their noise, which the fitted surface would otherwise follow.
    symmetry_objective fine(table, search, search.maxComparedFine, false);
    best = bestOfGrid(fine, best.x, best.y, 1, 1, 4);
    const int near = 2;
    std::vector<double> around, inner;
    for (int j = -near; j <= near; ++j)
        for (int i = -near; i <= near; ++i) {
            around.push_back(fine.at(best.x + i, best.y + j));
            if (std::abs(i) <= 1 && std::abs(j) <= 1)
                inner.push_back(around.back());
        }
    // A flat neighbourhood has no centre to place.
    double highest = 0;
    for (double v : inner)
        highest = std::max(highest, std::isfinite(v) ? v : highest);
    if (!(highest > best.value))
        return failure(result, "flat frame");

    // The pairs compared change with the candidate, which makes the objective lopsided about
    // its minimum: a cubic surface through the 5 x 5 neighbourhood takes that up where a
    // paraboloid would move aside. Without a cubic minimum, a paraboloid through the 3 x 3 one;
    // else the grid point.
    double dx = 0, dy = 0;
    if (!surfaceMinimum(around, near, true, dx, dy) && !surfaceMinimum(inner, 1, false, dx, dy))
        dx = dy = 0;
    result.x = 0.5 * (static_cast<double>(best.x) + dx) * unit;
    result.y = 0.5 * (static_cast<double>(best.y) + dy) * unit;
    result.found = true;
    return result;
}
