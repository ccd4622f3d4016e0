#include "fit/start_grid.h"

#include <algorithm>
#include <cmath>

void linearAmplitudes(double s1, double st, double stt, double sc, double sct, double& i0, double& bg)
{
    const double det = stt * s1 - st * st;
    // A shape that is flat over the window cannot tell amplitude from background.
    if (det > 1e-12 * stt * s1) {
        i0 = (sct * s1 - st * sc) / det;
        bg = (stt * sc - st * sct) / det;
        if (i0 >= 0.0)
            return;
    }
    i0 = 0.0;
    bg = sc / s1;
}

void porodAmplitudes(const model_template& model, const window_pixels& window, std::vector<double>& parameters,
                     bool i0Held, bool bgHeld)
{
    constexpr size_t I0 = 0, bg = 2, x0 = 5, y0 = 6;
    if (parameters.size() != 7)
        return;
    std::vector<double> x, y, w, c, t, gradients;
    for (size_t i = 0; i < window.x.size(); ++i) {
        const double d = std::hypot(window.x[i] - parameters[x0], window.y[i] - parameters[y0]);
        if (window.rmin < d && d < window.rmax) {
            x.push_back(window.x[i]);
            y.push_back(window.y[i]);
            w.push_back(window.weights[i]);
            c.push_back(window.counts[i]);
        }
    }
    std::vector<double> unit = parameters;
    unit[I0] = 1.0;
    unit[bg] = 0.0;
    model.mEvaluate(unit, x, y, t, gradients, nullptr, 0.0);
    double s1 = 0, st = 0, stt = 0, sc = 0, sct = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        s1 += w[i];
        st += w[i] * t[i];
        stt += w[i] * t[i] * t[i];
        sc += w[i] * c[i];
        sct += w[i] * c[i] * t[i];
    }
    double i0 = parameters[I0], b = parameters[bg];
    if (!(s1 > 0.0) || (i0Held && bgHeld))
        return;
    if (i0Held)
        b = (sc - i0 * st) / s1;
    else if (bgHeld)
        i0 = stt > 0.0 ? std::max((sct - b * st) / stt, 0.0) : i0;
    else
        linearAmplitudes(s1, st, stt, sc, sct, i0, b);
    if (std::isfinite(i0) && std::isfinite(b)) {
        parameters[I0] = i0;
        parameters[bg] = b;
    }
}


namespace {

// For one shape m = A xx + B xy + C yy: the sums of w t, w t^2 and w c t over the pixels for
// each exponent (e + 1/2) / 2, where m^(-1/4) steps up the ladder from m^(-1/8) by square
// roots and products alone. Four partial sums each, added in one fixed order, so that the
// processor's vector width changes no bit (the file is built without fused multiply-adds).
#if defined(__x86_64__)
__attribute__((target_clones("avx2", "default")))
#endif
void shapeSums(const double* xx, const double* xy,
                                                                  const double* yy, const double* w,
                                                                  const double* c, size_t k, double A, double B,
                                                                  double C, int32_t exponents, double* t,
                                                                  double* step, double* sums)
{
    for (size_t i = 0; i < k; ++i) {
        const double m = A * xx[i] + B * xy[i] + C * yy[i];
        step[i] = 1.0 / std::sqrt(std::sqrt(m));
        t[i] = std::sqrt(step[i]);
    }
    // Loaded and stored by copies: no function passes these by value (that would tie the
    // plain build to AVX's calling convention).
    using lanes = double __attribute__((vector_size(32)));
    for (int32_t e = 0; e < exponents; ++e) {
        lanes st = {0, 0, 0, 0}, stt = st, sct = st;
        size_t i = 0;
        for (; i + 4 <= k; i += 4) {
            lanes ti, wi, ci, si;
            __builtin_memcpy(&ti, t + i, sizeof ti);
            __builtin_memcpy(&wi, w + i, sizeof wi);
            __builtin_memcpy(&ci, c + i, sizeof ci);
            __builtin_memcpy(&si, step + i, sizeof si);
            const lanes wt = wi * ti;
            st += wt;
            stt += wt * ti;
            sct += wt * ci;
            const lanes next = ti * si;
            __builtin_memcpy(t + i, &next, sizeof next);
        }
        for (size_t j = 0; i < k; ++i, ++j) {
            const double ti = t[i], wt = w[i] * ti;
            st[j] += wt;
            stt[j] += wt * ti;
            sct[j] += wt * c[i];
            t[i] = ti * step[i];
        }
        sums[3 * e] = (st[0] + st[1]) + (st[2] + st[3]);
        sums[3 * e + 1] = (stt[0] + stt[1]) + (stt[2] + stt[3]);
        sums[3 * e + 2] = (sct[0] + sct[1]) + (sct[2] + sct[3]);
    }
}

// The grid's local minima at one centre, appended to starts.
void gridMinimaAt(const window_pixels& window, double x0, double y0, const start_grid_settings& settings,
                  std::vector<grid_start>& starts)
{
    // The window's pixels at this centre, as offsets.
    std::vector<double> dx, dy, c, w;
    const double rmin2 = window.rmin * window.rmin, rmax2 = window.rmax * window.rmax;
    for (size_t i = 0; i < window.x.size(); ++i) {
        const double ex = window.x[i] - x0, ey = window.y[i] - y0;
        const double d2 = ex * ex + ey * ey;
        if (d2 > rmin2 && d2 < rmax2) {
            dx.push_back(ex);
            dy.push_back(ey);
            c.push_back(window.counts[i]);
            w.push_back(window.weights[i]);
        }
    }
    const size_t k = dx.size();
    const int32_t nExp = settings.exponents, nAngles = settings.angles;
    const size_t nIso = settings.isotropies.size();
    if (k == 0 || nExp < 1 || nAngles < 1)
        return;

    double s1 = 0, sc = 0, scc = 0;
    for (size_t i = 0; i < k; ++i) {
        s1 += w[i];
        sc += w[i] * c[i];
        scc += w[i] * c[i] * c[i];
    }

    // Shapes: 0 is isotropy 1, then angle a of isotropy j at 1 + j * angles + a.
    const size_t nShapes = 1 + nIso * static_cast<size_t>(nAngles);
    const double pi = std::acos(-1.0);
    std::vector<double> chi2(nShapes * nExp), i0s(chi2.size()), bgs(chi2.size());
    // m = A dx^2 + B dx dy + C dy^2 for each shape, from the pixels' products.
    std::vector<double> xx(k), xy(k), yy(k), t(k), step(k), sums(3 * static_cast<size_t>(nExp));
    for (size_t i = 0; i < k; ++i) {
        xx[i] = dx[i] * dx[i];
        xy[i] = dx[i] * dy[i];
        yy[i] = dy[i] * dy[i];
    }
    for (size_t shape = 0; shape < nShapes; ++shape) {
        const double iso = shape == 0 ? 1.0 : settings.isotropies[(shape - 1) / nAngles];
        const double theta = shape == 0 ? 0.0 : (((shape - 1) % nAngles) + 0.5) * pi / nAngles;
        const double cs = std::cos(theta), sn = std::sin(theta), iso2 = iso * iso;
        const double A = cs * cs + iso2 * sn * sn, B = 2.0 * cs * sn * (1.0 - iso2), C = sn * sn + iso2 * cs * cs;
        shapeSums(xx.data(), xy.data(), yy.data(), w.data(), c.data(), k, A, B, C, nExp, t.data(), step.data(),
                  sums.data());
        for (int32_t e = 0; e < nExp; ++e) {
            const double sumT = sums[3 * e], sumTT = sums[3 * e + 1], sumCT = sums[3 * e + 2];
            double i0, bg;
            linearAmplitudes(s1, sumT, sumTT, sc, sumCT, i0, bg);
            const double sum =
                scc - 2.0 * i0 * sumCT - 2.0 * bg * sc + i0 * i0 * sumTT + 2.0 * i0 * bg * sumT + bg * bg * s1;
            const size_t at = shape * nExp + e;
            chi2[at] = std::max(sum, 0.0) / static_cast<double>(k);
            i0s[at] = i0;
            bgs[at] = bg;
        }
    }

    // Neighbours in the shape plane: angles next to each other (round the half turn) on
    // the same or the next isotropy, and isotropy 1 beside the whole first ring.
    auto shapeNeighbours = [&](size_t shape, std::vector<size_t>& out) {
        out.clear();
        if (shape == 0) {
            for (int32_t a = 0; a < nAngles && nIso > 0; ++a)
                out.push_back(1 + static_cast<size_t>(a));
            return;
        }
        const size_t j = (shape - 1) / nAngles;
        const int32_t a = static_cast<int32_t>((shape - 1) % nAngles);
        for (int dj = -1; dj <= 1; ++dj) {
            if ((dj < 0 && j == 0) || j + dj >= nIso) {
                if (dj < 0)
                    out.push_back(0);
                continue;
            }
            for (int da = -1; da <= 1; ++da) {
                if (dj == 0 && da == 0)
                    continue;
                const int32_t b = ((a + da) % nAngles + nAngles) % nAngles;
                out.push_back(1 + (j + dj) * nAngles + b);
            }
        }
    };
    // Ties go to the lower index, so that a flat stretch gives one minimum.
    auto lower = [&](size_t a, size_t b) { return chi2[a] < chi2[b] || (chi2[a] == chi2[b] && a < b); };
    std::vector<size_t> minima, around;
    for (size_t shape = 0; shape < nShapes; ++shape) {
        shapeNeighbours(shape, around);
        for (int32_t e = 0; e < nExp; ++e) {
            const size_t at = shape * nExp + e;
            if (!std::isfinite(chi2[at]))
                continue;
            bool minimum = true;
            for (int de = -1; de <= 1 && minimum; ++de) {
                const int32_t f = e + de;
                if (f < 0 || f >= nExp)
                    continue;
                if (de != 0 && lower(shape * nExp + f, at))
                    minimum = false;
                for (size_t other : around)
                    if (minimum && lower(other * nExp + f, at))
                        minimum = false;
            }
            if (minimum)
                minima.push_back(at);
        }
    }
    for (size_t at : minima) {
        const size_t shape = at / nExp;
        const int32_t e = static_cast<int32_t>(at % nExp);
        const double iso = shape == 0 ? 1.0 : settings.isotropies[(shape - 1) / nAngles];
        const double theta = shape == 0 ? pi / 2 : (((shape - 1) % nAngles) + 0.5) * pi / nAngles;
        const double p = (e + 0.5) * gridExponentStep;
        starts.push_back({{i0s[at], p, bgs[at], theta, iso, x0, y0}, chi2[at]});
    }
}

}  // namespace

std::vector<grid_start> gridStarts(const window_pixels& window, const std::vector<std::pair<double, double>>& centres,
                                   const start_grid_settings& settings, size_t count)
{
    std::vector<grid_start> starts;
    for (const auto& centre : centres)
        gridMinimaAt(window, centre.first, centre.second, settings, starts);
    // Stable: equal values keep the order of centres and grid.
    std::stable_sort(starts.begin(), starts.end(),
                     [](const grid_start& a, const grid_start& b) { return a.chi2 < b.chi2; });
    if (starts.size() > count)
        starts.resize(count);
    return starts;
}
