#pragma once
// The anisotropic geometry every model shares: a pixel's squared elliptic radius
// m = u^2 + iso^2 v^2, u along theta and v across it, both from the centre (x0, y0), and
// the gradient of the intensity in theta, iso, x0 and y0 from the model's d f / d m.
// Written once over the lane type V (double, or a vector of doubles) so that the scalar
// path and the kernels compute the same expressions in the same order.

// The geometry's last four parameters of every model, in this order.
constexpr unsigned geometryParameterCount = 4;

// One parameter vector's geometry, worked out once: c and s are the cosine and sine of theta.
struct geometry_terms {
    double c, s, iso, isoSquared, stretch, x0, y0;
};

// theta, iso, x0, y0 as the model's last four parameters.
geometry_terms geometryTermsOf(const double* geometry);

template <typename V>
struct lane_geometry_terms {
    V c, s, iso, isoSquared, stretch, x0, y0;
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

// The intensity's gradient in theta, iso, x0, y0 (out[0..3]) from q = d f / d m.
template <typename V>
inline __attribute__((always_inline)) void geometryGradient(const lane_geometry_terms<V>& G,
                                                           const elliptic_point<V>& g, V q, V two, V* out)
{
    out[0] = q * two * g.u * g.v * G.stretch;
    out[1] = q * two * G.iso * g.v * g.v;
    out[2] = q * (-two * g.u * G.c + two * G.isoSquared * g.v * G.s);
    out[3] = q * (-two * g.u * G.s - two * G.isoSquared * g.v * G.c);
}
