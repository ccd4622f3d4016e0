#pragma once
// The anisotropic geometry every model shares: a pixel's squared elliptic radius
// m = u^2 + iso^2 v^2, u along theta and v across it, both from the centre (x0, y0), and
// the gradient of the intensity in theta, iso, x0 and y0 from the model's d f / d m.
// Written once over the lane type V (double, or a vector of doubles) so that the scalar
// path and the kernels compute the same expressions in the same order.

// The geometry's last four parameters of every model, in this order.
constexpr unsigned geometryParameterCount = 4;

// A detector whose geometry is known, as the models see it: the lab vector of a point
// (dx, dy) frame coordinates from the fitted centre, t = (0, 0, 1) + dx alongX + dy alongY,
// in units of the distance to where the centre's ray meets the detector (q does not depend
// on t's length). With it a model's m is the squared elliptic q of the exact pixel,
// (4 pi / lambda)^2 Q / (2 |t| (|t| + t3)), Q = u^2 + iso^2 v^2 of the lab vector's
// transverse components (x = t[1], y = t[0]) turned by theta: q^2 for isotropy 1.
struct q_geometry {
    bool known = false;
    double alongX[3] = {0, 0, 0};
    double alongY[3] = {0, 0, 0};
    double fourPiOverLambdaSquared = 0;  // 1/Å^2
};

// One parameter vector's geometry, worked out once: c and s are the cosine and sine of theta.
// For a law whose radii are mean radii (meanRadius below) c and s are divided by sqrt(iso),
// so that m is u^2 / iso + iso v^2, and isoShift is 1 / iso; otherwise isoShift is 0.
struct geometry_terms {
    double c, s, iso, isoSquared, stretch, x0, y0, isoShift;
    // With a known geometry (exact), the q_geometry's vectors and factor; flat where the
    // detector is normal to the beam (alongX = (0, step, 0), alongY = (step, 0, 0)), with
    // stepSquared = step^2 and halfK2Step = k2 step^2 / 2.
    bool exact;
    double ax0, ax1, ax2, ay0, ay1, ay2, k2;
    bool flat;
    double stepSquared, halfK2Step;
    // Tilted: u = ux dx + uy dy, v = vx dx + vy dy; the products xx = alongX.alongX,
    // xy = alongX.alongY, yy = alongY.alongY; halfK2 = k2 / 2; Q's slopes 2 ux, 2 iso^2 vx,
    // 2 uy, 2 iso^2 vy.
    double ux, uy, vx, vy, xx, xy, yy, halfK2, gux, gvx, guy, gvy;
};

// How m is measured: in pixels, in q on a detector normal to the beam, in q with a tilt.
enum geometry_mode { pixelMode = 0, flatMode = 1, tiltedMode = 2 };
inline int geometryModeOf(const geometry_terms& g) { return !g.exact ? pixelMode : g.flat ? flatMode : tiltedMode; }

// theta, iso, x0, y0 as the model's last four parameters; with meanRadius, m measured so
// that the radius of a point is the geometric mean of its ellipse's axes: a round pattern's
// noise, which the fit takes for a slight stretch in some direction, then leaves the
// radii where they are instead of drawing them out along the stretch.
struct detector_geometry;
// The q geometry of a detector with a scale (hasScale), tilts included, for a frame whose
// coordinates are frameStep pixels' lengths apart (a frame's pixelSize); false, and out
// unknown, where the geometry gives no lab frame.
bool qGeometryOf(const detector_geometry& geometry, double frameStep, q_geometry& out);

// m of the point (x, y) under the geometry [theta, iso, x0, y0]: the squared elliptic q
// with a known q geometry, else the squared elliptic radius.
double squaredEllipticRadius(const q_geometry& q, const double* geometry, double x, double y);

// With a known q geometry (q and q->known), m in q as q_geometry says.
geometry_terms geometryTermsOf(const double* geometry, bool meanRadius = false, const q_geometry* q = nullptr);

template <typename V>
struct lane_geometry_terms {
    V c, s, iso, isoSquared, stretch, x0, y0, isoShift;
    bool exact;
    V ax0, ax1, ax2, ay0, ay1, ay2, k2;
    bool flat;
    V stepSquared, halfK2Step;
    V ux, uy, vx, vy, xx, xy, yy, halfK2, gux, gvx, guy, gvy;
};

// u, v and m of a point; in q also a = m / Q and m's derivatives in x0 and y0.
template <typename V>
struct elliptic_point {
    V u, v, m;
    V a, mx, my;
};

template <typename V>
inline __attribute__((always_inline)) elliptic_point<V> ellipticPoint(const lane_geometry_terms<V>& G, V x, V y)
{
    const V dx = x - G.x0;
    const V dy = y - G.y0;
    const V u = G.c * dx + G.s * dy;
    const V v = G.c * dy - G.s * dx;
    return {u, v, G.isoSquared * v * v + u * u, u, u, u};
}

// The same in q (G.exact): u and v of the lab vector's transverse components, m the squared
// elliptic q. The centre moves t by -alongX per unit of x0, so m's derivative in x0 is
// a dQ/dx0 - m dW/dx0 / W with W = 2 |t| (|t| + t3), likewise in y0:
// dW/dx0 / W = -(t.alongX (2 |t| + t3) / (|t|^2 (|t| + t3)) + alongX[2] / (|t| + t3)),
// and |t|^2 = t3 + dx t.alongX + dy t.alongY.
template <typename V, typename Math>
inline __attribute__((always_inline)) elliptic_point<V> exactEllipticPoint(const lane_geometry_terms<V>& G, V x, V y)
{
    const V one = Math::splat(1.0), two = Math::splat(2.0);
    const V dx = x - G.x0;
    const V dy = y - G.y0;
    const V u = G.ux * dx + G.uy * dy;
    const V v = G.vx * dx + G.vy * dy;
    const V Q = G.isoSquared * v * v + u * u;
    const V t2 = one + (G.ax2 * dx + G.ay2 * dy);
    const V tX = G.ax2 + (dx * G.xx + dy * G.xy);
    const V tY = G.ay2 + (dx * G.xy + dy * G.yy);
    const V r = Math::sqrt(t2 + (dx * tX + dy * tY));
    const V rt = r + t2;
    // One division for 1 / W, 1 / (|t| + t3) and 1 / (|t|^2 (|t| + t3)) alike.
    const V inverse = one / (r * rt);
    const V a = G.halfK2 * inverse;
    const V m = a * Q;
    const V mA = m * ((two * r + t2) * rt * inverse * inverse);
    const V mB = m * (r * inverse);
    const V mx = (mA * tX + mB * G.ax2) - a * (u * G.gux + v * G.gvx);
    const V my = (mA * tY + mB * G.ay2) - a * (u * G.guy + v * G.gvy);
    return {u, v, m, a, mx, my};
}

// The same on a detector normal to the beam, with fewer terms: u and v in pixels as the
// pixels' m has them, Q their m, |t|^2 = 1 + step^2 rho^2, W = 2 |t| (|t| + 1), and
// dW / dx0 / W = -dx step^2 (2 |t| + 1) / (|t|^2 (|t| + 1)); mx and my hold m times that
// over -dx and -dy, times dx and dy, the part the pixels' gradient lacks.
template <typename V, typename Math>
inline __attribute__((always_inline)) elliptic_point<V> flatEllipticPoint(const lane_geometry_terms<V>& G, V x, V y)
{
    const V one = Math::splat(1.0), two = Math::splat(2.0);
    const V dx = x - G.x0;
    const V dy = y - G.y0;
    const V u = G.c * dx + G.s * dy;
    const V v = G.c * dy - G.s * dx;
    const V Q = G.isoSquared * v * v + u * u;
    const V r = Math::sqrt(one + G.stepSquared * (dx * dx + dy * dy));
    const V rt = r + one;
    const V inverse = one / (r * rt);
    const V a = G.halfK2Step * inverse;
    const V m = a * Q;
    const V mg = m * (G.stepSquared * (two * r + one) * (rt * inverse) * inverse);
    return {u, v, m, a, mg * dx, mg * dy};
}

// The point of any mode.
template <int mode, typename V, typename Math>
inline __attribute__((always_inline)) elliptic_point<V> pointOf(const lane_geometry_terms<V>& G, V x, V y)
{
    if (mode == tiltedMode)
        return exactEllipticPoint<V, Math>(G, x, y);
    if (mode == flatMode)
        return flatEllipticPoint<V, Math>(G, x, y);
    return ellipticPoint(G, x, y);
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

// The same in q: theta and the isotropy move Q alone, the centre moves t.
template <bool meanRadius, typename V>
inline __attribute__((always_inline)) void exactGeometryGradient(const lane_geometry_terms<V>& G,
                                                                const elliptic_point<V>& g, V q, V two, V* out)
{
    out[0] = q * two * g.u * g.v * G.stretch * g.a;
    if (meanRadius)
        out[1] = q * (two * G.iso * g.v * g.v * g.a - G.isoShift * g.m);
    else
        out[1] = q * two * G.iso * g.v * g.v * g.a;
    out[2] = q * g.mx;
    out[3] = q * g.my;
}

// The same on a detector normal to the beam: the pixels' gradient of Q times q a, and
// the centre's part from |t|.
template <bool meanRadius, typename V>
inline __attribute__((always_inline)) void flatGeometryGradient(const lane_geometry_terms<V>& G,
                                                               const elliptic_point<V>& g, V q, V two, V* out)
{
    const V qa = q * g.a;
    out[0] = qa * two * g.u * g.v * G.stretch;
    if (meanRadius)
        out[1] = qa * two * G.iso * g.v * g.v - q * G.isoShift * g.m;
    else
        out[1] = qa * two * G.iso * g.v * g.v;
    out[2] = qa * (-two * g.u * G.c + two * G.isoSquared * g.v * G.s) + q * g.mx;
    out[3] = qa * (-two * g.u * G.s - two * G.isoSquared * g.v * G.c) + q * g.my;
}

template <int mode, bool meanRadius, typename V>
inline __attribute__((always_inline)) void gradientOf(const lane_geometry_terms<V>& G, const elliptic_point<V>& g,
                                                     V q, V two, V* out)
{
    if (mode == tiltedMode)
        exactGeometryGradient<meanRadius>(G, g, q, two, out);
    else if (mode == flatMode)
        flatGeometryGradient<meanRadius>(G, g, q, two, out);
    else
        geometryGradient<meanRadius>(G, g, q, two, out);
}
