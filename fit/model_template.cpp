#include "fit/model_template.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "support/messages.h"
#include "numerics/vector_registers.h"
#include "fit/random_source.h"

bool usablePixel(double count, double error, fit_statistic statistic)
{
    if (statistic == fit_statistic::poisson)
        return error < maskedError && count >= 0.0 && count < std::numeric_limits<double>::infinity();
    return error > 0.0 && error < maskedError && count > 0.0;
}

namespace {

bool inFitWindow(double count, double error, double distance, double rmin, double rmax, fit_statistic statistic)
{
    return usablePixel(count, error, statistic) && rmin < distance && distance < rmax;
}

// The factor of a pixel's squared residual; under Poisson the counts' own variance, for
// the linear solves of the starts.
double pixelWeight(double count, double error, fit_statistic statistic)
{
    return statistic == fit_statistic::poisson ? 1.0 / std::max(count, 1.0) : 1.0 / (error * error);
}

// Pixels of the window, a block at a time: small enough to stay in the cache and to
// be reused from block to block without new allocations. A pixel's weight is
// 1 / error^2, the factor of its squared residual.
struct window_block {
    static constexpr size_t capacity = 128;
    std::vector<double> x, y, counts, weights;
    window_block() : x(capacity), y(capacity), counts(capacity), weights(capacity) {}
    void resize(size_t n)
    {
        for (std::vector<double>* v : {&x, &y, &counts, &weights})
            v->resize(n);
    }
};


// Calls visit(x, y, count, error) in index order for the frame's pixels whose row and
// column lie within reach of rmax from some centre of the box [x0lo, x0hi] x [y0lo, y0hi]
// (a point for one centre). A NaN corner skips nothing.
// onRow(y, first, end) announces each row's columns first..end-1 before they are visited.
template <typename Visit, typename OnRow>
void forEachPixelNear(const detector_frame& frame, double x0lo, double x0hi, double y0lo, double y0hi, double rmax,
                      Visit visit, OnRow onRow)
{
    if (frame.size <= 0)
        return;
    // A frame whose vectors came out shorter than its size must not be read past its end.
    const size_t pixels = std::min({static_cast<size_t>(std::max(frame.dataSize, 0)), frame.counts.size(),
                                    frame.errors.size()});
    const size_t side = static_cast<size_t>(frame.size);
    const double pixelSize = frame.pixelSize;
    // Rows and columns farther than this from the box cannot hold a window pixel: the
    // distance is at least the row or column offset, up to rounding.
    const double reach = rmax + rmax * 1e-9 + 1.0;
    const bool boundColumns =
        pixelSize > 0.0 && std::isfinite(pixelSize) && std::isfinite(x0lo) && std::isfinite(x0hi);
    for (size_t row = 0; row * side < pixels; ++row) {
        const size_t rowStart = row * side;
        const size_t rowLength = std::min(side, pixels - rowStart);
        const double y = static_cast<double>(row) * pixelSize;
        const double dy = y < y0lo ? y0lo - y : (y > y0hi ? y - y0hi : 0.0);
        if (dy > reach)
            continue;
        // Only the columns within the chord of the circle of radius reach, and one more
        // on each side, can reach the window.
        size_t first = 0, end = rowLength;
        const double halfChord = std::sqrt(std::max(0.0, reach * reach - dy * dy));
        if (boundColumns && std::isfinite(halfChord)) {
            const double lo = std::ceil((x0lo - halfChord) / pixelSize) - 1.0;
            const double hi = std::floor((x0hi + halfChord) / pixelSize) + 1.0;
            if (hi < 0.0 || lo >= static_cast<double>(rowLength))
                continue;
            first = lo > 0.0 ? static_cast<size_t>(lo) : 0;
            end = hi + 1.0 < static_cast<double>(rowLength) ? static_cast<size_t>(hi) + 1 : rowLength;
        }
        const double* counts = frame.counts.data() + rowStart;
        const double* errors = frame.errors.data() + rowStart;
        onRow(y, first, end);
        for (size_t column = first; column < end; ++column)
            visit(static_cast<double>(column) * pixelSize, y, counts[column], errors[column]);
    }
}

template <typename Visit>
void forEachPixelNear(const detector_frame& frame, double x0lo, double x0hi, double y0lo, double y0hi, double rmax,
                      Visit visit)
{
    forEachPixelNear(frame, x0lo, x0hi, y0lo, y0hi, rmax, visit, [](double, size_t, size_t) {});
}

// Collects pixels into blocks and hands each full block, and the last, to take.
template <typename Take>
class block_filler {
public:
    explicit block_filler(Take& take) : take_(take) {}
    void add(double x, double y, double count, double weight)
    {
        block_.x[n_] = x;
        block_.y[n_] = y;
        block_.counts[n_] = count;
        block_.weights[n_] = weight;
        if (++n_ == window_block::capacity) {
            take_(block_);
            n_ = 0;
        }
    }
    void finish()
    {
        if (n_ > 0) {
            block_.resize(n_);
            take_(block_);
        }
    }

private:
    Take& take_;
    window_block block_;
    size_t n_ = 0;
};

// Calls take(block) for the window's pixels around (x0, y0) in index order, block after block.
template <typename Take>
void forEachWindowBlock(const detector_frame& frame, double x0, double y0, double rmin, double rmax,
                        fit_statistic statistic, Take take)
{
    const squared_ring ring(rmin, rmax);
    block_filler<Take> filler(take);
    forEachPixelNear(frame, x0, x0, y0, y0, rmax, [&](double x, double y, double count, double error) {
        const double squared = (x - x0) * (x - x0) + (y - y0) * (y - y0);
        const ring_test test = ring.test(squared);
        if (test == ring_test::outside)
            return;
        const bool in = test == ring_test::inside
                            ? usablePixel(count, error, statistic)
                            : inFitWindow(count, error, std::sqrt(squared), rmin, rmax, statistic);
        if (in)
            filler.add(x, y, count, pixelWeight(count, error, statistic));
    });
    filler.finish();
}

// The same blocks as forEachWindowBlock, from pixels gathered for a box holding (x0, y0).
// The test of each pixel is the same, written without branches where it is decided on
// the squared distance, since neighbouring pixels fall on either side of the edges.
template <typename Take>
void forEachGatheredBlock(const window_pixels& window, double x0, double y0, Take take)
{
    const double rmin = window.rmin, rmax = window.rmax;
    const squared_ring ring(rmin, rmax);
    window_block block;
    double* bx = block.x.data();
    double* by = block.y.data();
    double* bc = block.counts.data();
    double* bw = block.weights.data();
    size_t n = 0;
    const size_t total = window.x.size();
    const double* x = window.x.data();
    const double* y = window.y.data();
    const double* c = window.counts.data();
    const double* w = window.weights.data();
    for (size_t i = 0; i < total; ++i) {
        const double squared = (x[i] - x0) * (x[i] - x0) + (y[i] - y0) * (y[i] - y0);
        bool in = ring.inside(squared);
        if (__builtin_expect(ring.nearEdge(squared), 0)) {
            const double distance = std::sqrt(squared);
            in = rmin < distance && distance < rmax;
        }
        // Written in any case, kept only when in.
        bx[n] = x[i];
        by[n] = y[i];
        bc[n] = c[i];
        bw[n] = w[i];
        n += in ? 1 : 0;
        if (n == window_block::capacity) {
            take(block);
            n = 0;
        }
    }
    if (n > 0) {
        block.resize(n);
        take(block);
    }
}

// a[0] b[0] + a[1] b[1] + ..., in four running sums so that the additions overlap.
double dot(const double* __restrict__ a, const double* __restrict__ b, size_t n)
{
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        s0 += a[i] * b[i];
        s1 += a[i + 1] * b[i + 1];
        s2 += a[i + 2] * b[i + 2];
        s3 += a[i + 3] * b[i + 3];
    }
    for (; i < n; ++i)
        s0 += a[i] * b[i];
    return (s0 + s1) + (s2 + s3);
}

// What one evaluation of the chi-square keeps from block to block.
struct chi_square_sums {
    std::vector<double> sums;  // the squared residuals, then the gradient terms
    size_t pixels = 0;
    std::vector<double> values, gradients, residuals, factors;
};

// A block's squared residuals (r^2 / e^2) and gradient terms (-2 r / e^2 times the model
// gradient) added to the sums; under Poisson the deviances and their slopes.
void addBlock(const model_template& model, const std::vector<double>& parameters, const window_block& w,
              chi_square_sums& s, fit_statistic statistic)
{
    const size_t n = model.nParameters;
    const size_t points = w.x.size();
    model.mEvaluate(parameters, w.x, w.y, s.values, s.gradients, nullptr, 0.0);
    s.residuals.resize(points);
    s.factors.resize(points);
    if (statistic == fit_statistic::poisson) {
        double deviance = 0.0;
        for (size_t i = 0; i < points; ++i) {
            double slope;
            deviance += poissonDeviance(w.counts[i], poissonConstant(w.counts[i]), s.values[i], slope);
            s.factors[i] = -0.5 * slope;  // as r / e^2 of the chi-square
        }
        s.sums[0] += deviance;
    } else {
        for (size_t i = 0; i < points; ++i) {
            const double r = w.counts[i] - s.values[i];
            s.residuals[i] = r;
            s.factors[i] = r * w.weights[i];
        }
        s.sums[0] += dot(s.residuals.data(), s.factors.data(), points);
    }
    for (size_t j = 0; j < n; ++j)
        s.sums[1 + j] += -2.0 * dot(s.factors.data(), &s.gradients[j * points], points);
    s.pixels += points;
}


}

model_template::model_template(std::string modelName, const std::vector<parameter_spec>& table)
    : nParameters(static_cast<uint32_t>(table.size())), name(std::move(modelName)), key(name)
{
    for (const parameter_spec& row : table) {
        parameterNames.push_back(row.name);
        minParameters.push_back(row.min);
        maxParameters.push_back(row.max);
        amplitudeParameters.push_back(row.amplitude);
        linearParameters.push_back(row.linear);
        fixedParameters.push_back(row.fixed);
        units.push_back(row.unit);
        meanings.push_back(row.meaning);
        startValues.push_back(row.starts);
        withinWindow.push_back(row.withinWindow);
        roles.push_back(row.role);
    }
}

size_t model_template::indexOf(const std::string& parameterName) const
{
    for (size_t i = 0; i < parameterNames.size(); ++i)
        if (parameterNames[i] == parameterName)
            return i;
    return nParameters;
}

size_t model_template::indexOfRole(parameter_role role) const
{
    for (size_t i = 0; i < roles.size(); ++i)
        if (roles[i] == role)
            return i;
    return nParameters;
}

bool model_template::fix(const std::string& parameterName, double value)
{
    const size_t i = indexOf(parameterName);
    if (i >= nParameters)
        return false;
    fixedParameters[i] = value;
    return true;
}

model_template::~model_template() = default;

void model_template::shownParameters(const std::vector<double>& values, const std::vector<double>& errors,
                                     std::vector<double>& shownValues, std::vector<double>& shownErrors) const
{
    shownValues = values;
    shownErrors = errors;
}

std::unique_ptr<model_template> model_template::copy() const
{
    failWith("model_template::copy : not available for " + name);
}

const char* const model_template::qRadiusUnit = "1/\u00C5";
const char* const model_template::lengthUnit = "\u00C5";

double model_template::qOfOnePixel() const
{
    if (!qGeometry.known)
        return std::nan("");
    const double* a = qGeometry.alongX;
    return 0.5 * std::sqrt(qGeometry.fourPiOverLambdaSquared * (a[0] * a[0] + a[1] * a[1] + a[2] * a[2]));
}

void model_template::useQGeometry(const q_geometry& q)
{
    // Back to pixels first, so that a second geometry scales the pixels' bounds.
    const auto scaleRadii = [&](double pixel, bool toQ) {
        for (size_t i = 0; i + 2 < nParameters; ++i) {
            const bool radius = roles[i] == parameter_role::radius, length = roles[i] == parameter_role::length;
            if (!radius && !length)
                continue;
            const double factor = (radius == toQ) ? pixel : 1.0 / pixel;
            minParameters[i] *= factor;
            maxParameters[i] *= factor;
            units[i] = radius ? (toQ ? qRadiusUnit : "pixels") : (toQ ? lengthUnit : "1/pixels");
        }
    };
    if (qGeometry.known)
        scaleRadii(qOfOnePixel(), false);
    qGeometry = q;
    if (q.known)
        scaleRadii(qOfOnePixel(), true);
}

std::unique_ptr<model_template> model_template::withCentreBound(double upper) const
{
    std::unique_ptr<model_template> bounded = copy();
    for (size_t i = nParameters >= 2 ? nParameters - 2 : 0; i < nParameters; ++i) {
        bounded->minParameters[i] = 0.0;
        bounded->maxParameters[i] = upper;
    }
    return bounded;
}

namespace {

// The mean of the sums over the pixels, and the gradient and the count where asked for.
double chiSquareOf(const chi_square_sums& s, std::vector<double>* gradient, int32_t* count)
{
    const double k = static_cast<double>(static_cast<int32_t>(s.pixels));
    if (gradient) {
        std::vector<double> gradientSum(s.sums.begin() + 1, s.sums.end());
        for (double& g : gradientSum)
            g /= k;
        *gradient = std::move(gradientSum);
    }
    if (count)
        *count = static_cast<int32_t>(s.pixels);
    return s.sums[0] / k;
}

}  // namespace

double model_template::chiSquare(const detector_frame& frame, const std::vector<double>& parameters,
                                 std::vector<double>* gradient, double rmin, double rmax, int32_t* count,
                                 fit_statistic statistic) const
{
    if (parameters.size() != nParameters)
        failWith("model_template::chiSquare : Wrong number of parameters for " + name);
    clearUpperVectorState();
    const size_t n = nParameters;
    chi_square_sums s;
    s.sums.assign(n + 1, 0.0);
    forEachWindowBlock(frame, parameters[n - 2], parameters[n - 1], rmin, rmax, statistic,
                       [&](const window_block& w) { addBlock(*this, parameters, w, s, statistic); });
    return chiSquareOf(s, gradient, count);
}

double model_template::chiSquare(const window_pixels& window, const std::vector<double>& parameters,
                                 std::vector<double>* gradient, int32_t* count) const
{
    if (parameters.size() != nParameters)
        failWith("model_template::chiSquare : Wrong number of parameters for " + name);
    const size_t n = nParameters;
    if (!window.covers(parameters[n - 2], parameters[n - 1]))
        failWith("model_template::chiSquare : centre outside the gathered window's box");
    clearUpperVectorState();
    chi_square_sums s;
    s.sums.assign(n + 1, 0.0);
    if (!mChiSquareSums(window, parameters, s.sums, s.pixels))
        forEachGatheredBlock(window, parameters[n - 2], parameters[n - 1],
                             [&](const window_block& w) { addBlock(*this, parameters, w, s, window.statistic); });
    return chiSquareOf(s, gradient, count);
}

bool model_template::mChiSquareSums(const window_pixels&, const std::vector<double>&, std::vector<double>&,
                                    size_t&) const
{
    return false;
}

squared_ring::squared_ring(double rmin, double rmax)
    : usable_(rmin >= 0.0 && rmin <= rmax && normalSquare(rmax) && (rmin == 0.0 || normalSquare(rmin))),
      innerOut_(rmin * rmin * (1.0 - 1e-12)),
      innerIn_(rmin * rmin * (1.0 + 1e-12)),
      outerIn_(rmax * rmax * (1.0 - 1e-12)),
      outerOut_(rmax * rmax * (1.0 + 1e-12))
{
}

bool squared_ring::normalSquare(double r)
{
    const double square = r * r;
    return std::isfinite(square) && square >= 4 * std::numeric_limits<double>::min();
}

bool window_pixels::covers(double x0, double y0) const
{
    return x0 >= x0lo && x0 <= x0hi && y0 >= y0lo && y0 <= y0hi;
}

window_pixels gatherWindow(const detector_frame& frame, double rmin, double rmax, double x0lo, double x0hi,
                           double y0lo, double y0hi, fit_statistic statistic)
{
    window_pixels window;
    window.rmin = rmin;
    window.rmax = rmax;
    window.statistic = statistic;
    const bool poisson = statistic == fit_statistic::poisson;
    if (!(x0lo <= x0hi && y0lo <= y0hi) || !std::isfinite(x0lo) || !std::isfinite(x0hi) || !std::isfinite(y0lo) ||
        !std::isfinite(y0hi))
        return window;  // an empty box covers no centre
    window.x0lo = x0lo;
    window.x0hi = x0hi;
    window.y0lo = y0lo;
    window.y0hi = y0hi;
    // A pixel is kept where its distance from some centre of the box may lie in the
    // window: the nearest and farthest points of the box bound it, with a margin far
    // above rounding. Windows whose squares are not normal numbers keep every pixel.
    const double rmin2 = rmin * rmin, rmax2 = rmax * rmax;
    const bool bounded = std::isfinite(rmax2) && rmin >= 0.0 && rmin <= rmax;
    window.pixelSize = frame.pixelSize;
    // Room for the pixels of the box widened by the window, so that the arrays grow once.
    const double frameSide = static_cast<double>(std::max(frame.size, 0));
    const double across = frame.pixelSize > 0.0 ? 1.0 / frame.pixelSize : 0.0;
    const double columns = std::min(frameSide, ((x0hi - x0lo) + 2.0 * rmax) * across + 3.0);
    const double rowCount = std::min(frameSide, ((y0hi - y0lo) + 2.0 * rmax) * across + 3.0);
    if (columns > 0.0 && rowCount > 0.0) {  // false for NaN
        const size_t room = static_cast<size_t>(columns * rowCount);
        for (std::vector<double>* v : {&window.x, &window.y, &window.counts, &window.weights})
            v->reserve(room);
        if (poisson)
            window.countTerms.reserve(room);
        window.before.reserve(room + static_cast<size_t>(rowCount));
    }
    // The row's count of kept pixels is written before each column's pixel is decided.
    auto keepCount = [&]() {
        if (!window.rows.empty())
            window.before.push_back(static_cast<uint32_t>(window.x.size() - window.rows.back().begin));
    };
    forEachPixelNear(
        frame, x0lo, x0hi, y0lo, y0hi, rmax,
        [&](double x, double y, double count, double error) {
        keepCount();
        if (!usablePixel(count, error, statistic))
            return;
        if (bounded) {
            const double nx = x < x0lo ? x0lo - x : (x > x0hi ? x - x0hi : 0.0);
            const double ny = y < y0lo ? y0lo - y : (y > y0hi ? y - y0hi : 0.0);
            const double fx = std::max(std::fabs(x - x0lo), std::fabs(x - x0hi));
            const double fy = std::max(std::fabs(y - y0lo), std::fabs(y - y0hi));
            if (nx * nx + ny * ny > rmax2 * (1.0 + 1e-9) || fx * fx + fy * fy < rmin2 * (1.0 - 1e-9))
                return;
        }
        window.x.push_back(x);
        window.y.push_back(y);
        window.counts.push_back(count);
        window.weights.push_back(pixelWeight(count, error, statistic));
        if (poisson)
            window.countTerms.push_back(poissonConstant(count));
        },
        [&](double y, size_t first, size_t end) {
            keepCount();  // closes the previous row
            window.rows.push_back({y, first, end - first, window.before.size(), window.x.size()});
        });
    keepCount();
    return window;
}

namespace {
// floor and ceil of numbers well inside the range of int64 (libm's are calls here).
double floorOf(double v)
{
    const double t = static_cast<double>(static_cast<int64_t>(v));
    return t > v ? t - 1.0 : t;
}
double ceilOf(double v)
{
    const double t = static_cast<double>(static_cast<int64_t>(v));
    return t < v ? t + 1.0 : t;
}
}  // namespace

void window_pixels::candidateRanges(double x0, double y0, std::vector<size_t>& ranges) const
{
    ranges.clear();
    // Margins: the window test follows, so the ranges need only hold a superset; a column
    // on each side covers the rounding of the coordinates many times over.
    const double scale = 1e12 * pixelSize;
    const bool rowsTell = pixelSize > 0.0 && std::isfinite(pixelSize) && std::isfinite(rmax) && rmax >= 0.0 &&
                          std::fabs(x0) < scale && std::fabs(y0) < scale && rmax < scale &&
                          (rows.empty() || before.size() == rows.back().offset + rows.back().columns + 1);
    if (!rowsTell) {
        ranges = {0, x.size()};
        return;
    }
    const double outer = rmax * (1.0 + 1e-9);
    const double inner = rmin > 0.0 && std::isfinite(rmin) ? rmin * (1.0 - 1e-9) : 0.0;
    const double across = 1.0 / pixelSize;  // its rounding is far inside a column's margin
    auto add = [&](const pixel_row& row, double lo, double hi) {  // columns lo..hi, clamped
        const double first = static_cast<double>(row.firstColumn);
        const double last = first + static_cast<double>(row.columns) - 1.0;
        lo = std::max(lo, first);
        hi = std::min(hi, last);
        if (!(lo <= hi))
            return;
        const size_t a = static_cast<size_t>(lo) - row.firstColumn, b = static_cast<size_t>(hi) - row.firstColumn + 1;
        const size_t begin = row.begin + before[row.offset + a], end = row.begin + before[row.offset + b];
        if (begin == end)
            return;
        if (!ranges.empty() && ranges.back() == begin) {
            ranges.back() = end;
        } else {
            ranges.push_back(begin);
            ranges.push_back(end);
        }
    };
    // Rows lie a pixel apart from the first: only those within reach of the centre.
    size_t row = 0;
    if (!rows.empty()) {
        const double skip = floorOf((y0 - outer - rows.front().y) * across) - 1.0;
        row = skip > 0.0 ? std::min(static_cast<size_t>(skip), rows.size()) : 0;
        while (row > 0 && rows[row - 1].y >= y0 - outer)  // rows missing from the gathering
            --row;
    }
    for (; row < rows.size(); ++row) {
        const pixel_row& r = rows[row];
        const double dy = std::fabs(r.y - y0);
        if (dy > outer) {
            if (r.y > y0)
                break;
            continue;
        }
        const double chord = std::sqrt(outer * outer - dy * dy);
        const double lo = ceilOf((x0 - chord) * across) - 1.0;
        const double hi = floorOf((x0 + chord) * across) + 1.0;
        if (dy < inner) {
            const double hole = std::sqrt(inner * inner - dy * dy);
            const double holeLo = floorOf((x0 - hole) * across) + 2.0;
            const double holeHi = ceilOf((x0 + hole) * across) - 2.0;
            if (holeHi - holeLo >= 3.0) {
                add(r, lo, holeLo - 1.0);
                add(r, holeHi + 1.0, hi);
                continue;
            }
        }
        add(r, lo, hi);
    }
}

void model_template::hessianStencil(const std::vector<double>& parameters, size_t i, double h,
                                    std::vector<double>& minus, std::vector<double>& plus) const
{
    minus = parameters;
    plus = parameters;
    double centre = parameters[i];
    const double lo = minParameters[i], hi = maxParameters[i];
    if (hi - lo >= 2.0 * h) {
        if (centre - h < lo)
            centre = lo + h;
        else if (centre + h > hi)
            centre = hi - h;
    }
    minus[i] = centre - h;
    plus[i] = centre + h;
}

void addHessianShift(size_t n, size_t i, const double* __restrict__ plus, const double* __restrict__ minus, double h,
                     double* hessian, size_t points)
{
    for (size_t j = 0; j < n; ++j) {
        const double* __restrict__ p = plus + j * points;
        const double* __restrict__ q = minus + j * points;
        double* ij = hessian + (i * n + j) * points;
        double* ji = hessian + (j * n + i) * points;
        if (i == j) {
            for (size_t k = 0; k < points; ++k) {
                const double d = (p[k] - q[k]) * 0.5 / h;
                ij[k] += d;
                ij[k] += d;
            }
        } else {
            for (size_t k = 0; k < points; ++k) {
                const double d = (p[k] - q[k]) * 0.5 / h;
                ij[k] += d;
                ji[k] += d;
            }
        }
    }
}

std::vector<double> model_template::mHessian(double x, double y, const std::vector<double>& parameters,
                                             double h) const
{
    if (parameters.size() != nParameters)
        failWith("model_template::mHessian : Wrong number of parameters for " + name);

    const size_t n = nParameters;
    std::vector<double> hessian(n * n, 0.0);
    std::vector<double> plus, minus;
    for (size_t i = 0; i < n; ++i) {
        hessianStencil(parameters, i, h, minus, plus);
        const std::vector<double> gPlus = mGradient(x, y, plus);
        const std::vector<double> gMinus = mGradient(x, y, minus);
        if (gPlus.size() < n || gMinus.size() < n)
            failWith("model_template::mHessian : Wrong number of parameters for " + name);
        addHessianShift(n, i, gPlus.data(), gMinus.data(), h, hessian.data(), 1);
    }
    for (double& entry : hessian)
        entry *= 0.5;
    return hessian;
}

namespace {

// The Hessian's sums over one block of window pixels, added to hessian.
void addHessianBlock(const model_template& model, const std::vector<double>& parameters, double h,
                     const window_block& w, std::vector<double>& hessian, size_t& pixels, fit_statistic statistic)
{
    thread_local std::vector<double> values, gradients, hessians, factors, weights;
    const size_t n = model.nParameters;
    const size_t points = w.x.size();
    const bool poisson = statistic == fit_statistic::poisson;
    // The expected Hessian of the deviance has no model Hessian term.
    model.mEvaluate(parameters, w.x, w.y, values, gradients, poisson ? nullptr : &hessians, h);
    factors.resize(points);
    weights.resize(points);
    for (size_t i = 0; i < points; ++i) {
        weights[i] = poisson ? 1.0 / std::max(values[i], poissonFloor) : w.weights[i];
        factors[i] = 2.0 * (values[i] - w.counts[i]) * w.weights[i];
    }
    // Entry (a, b): 2 ga gb / e^2 plus the residual's factor times the model Hessian,
    // symmetric as the model Hessian is (under Poisson e^2 is the model).
    std::vector<double>& weighted = values;  // 2 ga / e^2, reusing the values' room
    for (size_t a = 0; a < n; ++a) {
        const double* ga = &gradients[a * points];
        weighted.resize(points);
        for (size_t i = 0; i < points; ++i)
            weighted[i] = 2.0 * ga[i] * weights[i];
        for (size_t b = a; b < n; ++b) {
            const double entry = dot(weighted.data(), &gradients[b * points], points) +
                                 (poisson ? 0.0 : dot(factors.data(), &hessians[(a * n + b) * points], points));
            hessian[a * n + b] += entry;
            if (b != a)
                hessian[b * n + a] += entry;
        }
    }
    pixels += points;
}

// The mean over the window's pixels; a window without pixels gives NaN entries.
std::vector<double> meanHessian(std::vector<double> hessian, size_t pixels)
{
    const double k = static_cast<double>(static_cast<int32_t>(pixels));
    for (double& entry : hessian)
        entry /= k;
    return hessian;
}

}  // namespace

std::vector<double> model_template::chiSquareHessian(const detector_frame& frame,
                                                     const std::vector<double>& parameters, double rmin,
                                                     double rmax, double h, fit_statistic statistic) const
{
    if (parameters.size() != nParameters)
        failWith("model_template::chiSquareHessian : Wrong number of parameters for " + name);
    clearUpperVectorState();

    const size_t n = nParameters;
    std::vector<double> hessian(n * n, 0.0);
    size_t pixels = 0;
    forEachWindowBlock(frame, parameters[n - 2], parameters[n - 1], rmin, rmax, statistic, [&](const window_block& w) {
        addHessianBlock(*this, parameters, h, w, hessian, pixels, statistic);
    });
    return meanHessian(std::move(hessian), pixels);
}

std::vector<double> model_template::chiSquareHessian(const window_pixels& window,
                                                     const std::vector<double>& parameters, double h) const
{
    if (parameters.size() != nParameters)
        failWith("model_template::chiSquareHessian : Wrong number of parameters for " + name);
    const size_t n = nParameters;
    if (!window.covers(parameters[n - 2], parameters[n - 1]))
        failWith("model_template::chiSquareHessian : centre outside the gathered window's box");
    clearUpperVectorState();

    std::vector<double> hessian(n * n, 0.0);
    size_t pixels = 0;
    if (!mChiSquareHessianSums(window, parameters, h, hessian, pixels))
        forEachGatheredBlock(window, parameters[n - 2], parameters[n - 1], [&](const window_block& w) {
            addHessianBlock(*this, parameters, h, w, hessian, pixels, window.statistic);
        });
    return meanHessian(std::move(hessian), pixels);
}

double model_template::pearsonChiSquare(const window_pixels& window, const std::vector<double>& parameters,
                                        int32_t* pixels, double* meanModel) const
{
    if (parameters.size() != nParameters)
        failWith("model_template::pearsonChiSquare : Wrong number of parameters for " + name);
    const size_t n = nParameters;
    if (!window.covers(parameters[n - 2], parameters[n - 1]))
        failWith("model_template::pearsonChiSquare : centre outside the gathered window's box");
    std::vector<double> values, gradients;
    double sum = 0.0, modelSum = 0.0;
    size_t count = 0;
    forEachGatheredBlock(window, parameters[n - 2], parameters[n - 1], [&](const window_block& w) {
        mEvaluate(parameters, w.x, w.y, values, gradients, nullptr, 0.0);
        for (size_t i = 0; i < w.x.size(); ++i) {
            const double r = w.counts[i] - values[i];
            sum += values[i] > 0.0 ? r * r / values[i] : std::nan("");
            modelSum += values[i];
        }
        count += w.x.size();
    });
    if (pixels)
        *pixels = static_cast<int32_t>(count);
    if (meanModel)
        *meanModel = count > 0 ? modelSum / static_cast<double>(count) : std::nan("");
    return sum;
}

namespace {

// The moments of one pixel's deviance on a grid of ln mu, summed over the Poisson law.
struct deviance_moments {
    static constexpr double lowest = 1e-4, highest = 1e3;
    static constexpr int points = 701;
    double step;
    std::vector<double> mean, variance;
    deviance_moments() : step(std::log(highest / lowest) / (points - 1)), mean(points), variance(points)
    {
        for (int i = 0; i < points; ++i) {
            const double mu = lowest * std::exp(i * step), logMu = std::log(mu);
            const double spread = 12.0 * std::sqrt(mu) + 30.0;
            const int first = static_cast<int>(std::max(0.0, std::floor(mu - spread)));
            const int last = static_cast<int>(std::ceil(mu + spread));
            double m = 0.0, second = 0.0;
            for (int n = first; n <= last; ++n) {
                const double probability = std::exp(-mu + n * logMu - std::lgamma(n + 1.0));
                const double d = 2.0 * (mu - n + (n > 0 ? n * (std::log(static_cast<double>(n)) - logMu) : 0.0));
                m += probability * d;
                second += probability * d * d;
            }
            mean[static_cast<size_t>(i)] = m;
            variance[static_cast<size_t>(i)] = std::max(second - m * m, 0.0);
        }
    }
};

}  // namespace

void poissonDevianceMoments(double mu, double& mean, double& variance)
{
    static const deviance_moments table;
    if (!(mu > 0.0)) {
        mean = variance = 0.0;
        return;
    }
    if (mu >= deviance_moments::highest) {
        // E D = 1 + 1 / (6 mu) + ..., Var D = 2 + ...
        mean = 1.0 + 1.0 / (6.0 * mu);
        variance = 2.0;
        return;
    }
    const double at = std::log(mu / deviance_moments::lowest) / table.step;
    if (at <= 0.0) {
        // Far below a count: both moments vanish with mu.
        const double share = mu / deviance_moments::lowest;
        mean = table.mean[0] * share;
        variance = table.variance[0] * share;
        return;
    }
    const size_t i = std::min(static_cast<size_t>(at), table.mean.size() - 2);
    const double t = at - static_cast<double>(i);
    mean = table.mean[i] + t * (table.mean[i + 1] - table.mean[i]);
    variance = table.variance[i] + t * (table.variance[i + 1] - table.variance[i]);
}

void model_template::expectedDeviance(const window_pixels& window, const std::vector<double>& parameters,
                                      double& mean, double& variance, int32_t* pixels) const
{
    if (parameters.size() != nParameters)
        failWith("model_template::expectedDeviance : Wrong number of parameters for " + name);
    const size_t n = nParameters;
    if (!window.covers(parameters[n - 2], parameters[n - 1]))
        failWith("model_template::expectedDeviance : centre outside the gathered window's box");
    std::vector<double> values, gradients;
    mean = variance = 0.0;
    size_t count = 0;
    forEachGatheredBlock(window, parameters[n - 2], parameters[n - 1], [&](const window_block& w) {
        mEvaluate(parameters, w.x, w.y, values, gradients, nullptr, 0.0);
        for (size_t i = 0; i < w.x.size(); ++i) {
            double m, v;
            poissonDevianceMoments(values[i], m, v);
            mean += m;
            variance += v;
        }
        count += w.x.size();
    });
    if (pixels)
        *pixels = static_cast<int32_t>(count);
}

bool model_template::mChiSquareHessianSums(const window_pixels&, const std::vector<double>&, double,
                                           std::vector<double>&, size_t&) const
{
    return false;
}

void model_template::mEvaluate(const std::vector<double>& parameters, const std::vector<double>& x,
                               const std::vector<double>& y, std::vector<double>& values,
                               std::vector<double>& gradients, std::vector<double>* hessians, double h) const
{
    const size_t n = nParameters;
    const size_t points = x.size();
    values.resize(points);
    gradients.assign(points * n, 0.0);
    if (hessians)
        hessians->assign(points * n * n, 0.0);
    for (size_t k = 0; k < points; ++k) {
        values[k] = mValue(x[k], y[k], parameters);
        const std::vector<double> g = mGradient(x[k], y[k], parameters);
        for (size_t j = 0; j < n && j < g.size(); ++j)
            gradients[j * points + k] = g[j];
        if (hessians) {
            const std::vector<double> m = mHessian(x[k], y[k], parameters, h);
            for (size_t e = 0; e < n * n; ++e)
                (*hessians)[e * points + k] = m[e];
        }
    }
}

void model_template::testDerivatives(int32_t trials, double step) const
{
    random_source random;
    const size_t n = nParameters;
    double firstOrder = 0.0;
    double secondOrder = 0.0;
    for (int32_t trial = 0; trial < trials; ++trial) {
        const double x = 100.0 * random.uniform();
        const double y = 100.0 * random.uniform();
        std::vector<double> p(n), u(n);
        for (size_t i = 0; i < n; ++i) {
            const double lo = std::max(minParameters[i], -1000.0);
            const double hi = std::min(maxParameters[i], 1000.0);
            p[i] = lo + step + random.uniform() * (hi - lo - 2.0 * step);
            u[i] = random.uniform() - 0.5;
        }
        double norm = 0.0;
        for (double ui : u)
            norm += ui * ui;
        norm = std::sqrt(norm);
        std::vector<double> dp(n), moved(n);
        for (size_t i = 0; i < n; ++i) {
            dp[i] = step * u[i] / norm;
            moved[i] = p[i] + dp[i];
        }

        const double f0 = mValue(x, y, p);
        const double f1 = mValue(x, y, moved);
        const std::vector<double> g = mGradient(x, y, p);
        const std::vector<double> h = mHessian(x, y, p, defaultHessianStep);
        double linear = f1 - f0;
        double quadratic = 0.0;
        for (size_t i = 0; i < n; ++i) {
            linear -= g[i] * dp[i];
            for (size_t j = 0; j < n; ++j)
                quadratic += 0.5 * dp[i] * h[i * n + j] * dp[j];
        }
        firstOrder += std::fabs(linear / f1);
        secondOrder += std::fabs((linear - quadratic) / f1);
    }

    const double t = static_cast<double>(trials);
    printLine("Testing the derivatives of the '" + name + "' model :");
    printLine("For ||dP|| = " + formatG(step) + "; Mean first order relative errors are : " +
              formatG(firstOrder / t));
    printLine("For ||dP|| = " + formatG(step) + "; Mean second order relative errors are : " +
              formatG(secondOrder / t));
}

void model_template::simulate(const std::vector<double>& parameters, detector_frame& frame, double noise,
                              uint32_t seed) const
{
    if (parameters.size() != nParameters)
        failWith("Wrong number of parameters for " + name);

    const size_t pixels = static_cast<size_t>(std::max(frame.dataSize, 0));
    frame.counts.assign(pixels, 0.0);
    frame.errors.assign(pixels, 0.0);
    if (frame.size <= 0)
        return;

    random_source random(seed);
    const size_t side = static_cast<size_t>(frame.size);
    for (size_t k = 0; k < pixels; ++k) {
        const double x = static_cast<double>(k % side) * frame.pixelSize;
        const double y = static_cast<double>(k / side) * frame.pixelSize;
        const double f = mValue(x, y, parameters);
        frame.counts[k] = f + f * noise * random.normal();
        frame.errors[k] = f * noise;
    }
}
