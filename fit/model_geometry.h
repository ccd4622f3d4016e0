#pragma once
// The anisotropic geometry every model shares: a pixel's squared elliptic radius
// m = u^2 + iso^2 v^2, u along theta and v across it, both from the centre (x0, y0), and
// the gradient of the intensity in theta, iso, x0 and y0 from the model's d f / d m.
// Written once over the lane type V (double, or a vector of doubles) so that the scalar
// path and the kernels compute the same expressions in the same order.

// The geometry's last four parameters of every model, in this order.
constexpr unsigned geometryParameterCount = 4;

// One parameter vector's geometry, worked out once: c and s are the cosine and sine of theta.
// For a law whose radii are mean radii (meanRadius below) c and s are divided by sqrt(iso),
// so that m is u^2 / iso + iso v^2, and isoShift is 1 / iso; otherwise isoShift is 0.
struct geometry_terms {
    double c, s, iso, isoSquared, stretch, x0, y0, isoShift;
};

// theta, iso, x0, y0 as the model's last four parameters; with meanRadius, m measured so
// that the radius of a point is the geometric mean of its ellipse's axes: a round pattern's
// noise, which the fit takes for a slight stretch in some direction, then leaves the
// radii where they are instead of drawing them out along the stretch.
geometry_terms geometryTermsOf(const double* geometry, bool meanRadius = false);

template <typename V>
struct lane_geometry_terms {
    V c, s, iso, isoSquared, stretch, x0, y0, isoShift;
};

template <typename V>
struct elliptic_point {
    V u, v, m;
};

template <typename V>
inline __attribute__((always_inline)) elliptic_point<V> ellipticPoint(const lane_geometry_terms<V>& G, V x, V y)
{
    const V dx = x - G.x0;
    const V dy = y - G.y0;
    const V u = G.c * dx + G.s * dy;
    const V v = G.c * dy - G.s * dx;
    return {u, v, G.isoSquared * v * v + u * u};
}

// The intensity's gradient in theta, iso, x0, y0 (out[0..3]) from q = d f / d m. With mean
// radii u and v come scaled by 1 / sqrt(iso), which the theta, x0 and y0 rows then carry,
// and m / iso leaves the isotropy's row.
template <bool meanRadius, typename V>
inline __attribute__((always_inline)) void geometryGradient(const lane_geometry_terms<V>& G,
                                                           const elliptic_point<V>& g, V q, V two, V* out)
{
    out[0] = q * two * g.u * g.v * G.stretch;
    if (meanRadius)
        out[1] = q * (two * G.iso * g.v * g.v - G.isoShift * g.m);
    else
        out[1] = q * two * G.iso * g.v * g.v;
    out[2] = q * (-two * g.u * G.c + two * G.isoSquared * g.v * G.s);
    out[3] = q * (-two * g.u * G.s - two * G.isoSquared * g.v * G.c);
}
