#!/usr/bin/env python3
"""Slow, exhaustive search for the lowest mean chi-square of the anisotropic Porod model
I0 * m^(-p/2) + bg, m = u^2 + iso^2 v^2, over the pixels between RMIN and RMAX from the
model's centre, with the centre confined to a box. An independent check of the fit: it
shares no code with it, only the model, the window rule and the bounds.

usage: best-minimum.py FRAME.002 --centre X:Y [--travel 5] [--window 5:25] [--starts 40]
prints one JSON object: the lowest chi-square found and its parameters.

How: a dense grid over the centre box, the exponent and the shape (angle and isotropy),
each point with its best amplitude and background (a linear least-squares solve, I0 >= 0);
then the best grid points, far enough apart, polished by Nelder-Mead on the windowed
objective itself (pixels entering and leaving the window as the centre moves).
"""
import argparse
import json
import math
import sys

import numpy as np

MASKED = 1e10


def read_002(path):
    counts, errors, section, size = [], [], None, 0
    with open(path) as source:
        for line in source:
            text = line.strip()
            if text.startswith("DataSize="):
                size = int(text.split("=")[1])
            elif text == "%Counts":
                section = counts
            elif text == "%Errors":
                section = errors
            elif text and section is not None and not text.startswith("%"):
                section.extend(float(v) for v in text.split())
    side = int(round(math.sqrt(size)))
    return np.array(counts[: side * side]).reshape(side, side), np.array(errors[: side * side]).reshape(side, side)


class Problem:
    def __init__(self, counts, errors, rmin, rmax, box, pmax=10.0):
        side = counts.shape[0]
        rows, columns = np.mgrid[0:side, 0:side]
        usable = (errors > 0) & (errors < MASKED) & (counts > 0)
        x0lo, x0hi, y0lo, y0hi = box
        # Every pixel any centre of the box may reach.
        near = (columns >= x0lo - rmax - 1) & (columns <= x0hi + rmax + 1) & (rows >= y0lo - rmax - 1) & (
            rows <= y0hi + rmax + 1)
        keep = usable & near
        self.x = columns[keep].astype(float)
        self.y = rows[keep].astype(float)
        self.c = counts[keep]
        self.w = 1.0 / errors[keep] ** 2
        self.rmin, self.rmax, self.box, self.pmax = rmin, rmax, box, pmax

    def select(self, x0, y0):
        d = np.hypot(self.x - x0, self.y - y0)
        return (d > self.rmin) & (d < self.rmax)

    @staticmethod
    def amplitudes(t, c, w):
        """Best I0 >= 0 and bg for counts c ~ I0 t + bg with weights w; rows of t are shapes."""
        s1, sc = w.sum(), (w * c).sum()
        st, stt, sct = (t * w).sum(-1), (t * t * w).sum(-1), (t * w * c).sum(-1)
        det = stt * s1 - st * st
        with np.errstate(divide="ignore", invalid="ignore"):
            i0 = (sct * s1 - st * sc) / det
            bg = (stt * sc - st * sct) / det
        bad = ~(i0 > 0) | ~np.isfinite(i0)
        i0 = np.where(bad, 0.0, i0)
        bg = np.where(bad, sc / s1, bg)
        return i0, bg

    def chi2(self, params):
        """Mean chi-square of (I0, p, bg, theta, iso, x0, y0); NaN without pixels."""
        i0, p, bg, theta, iso, x0, y0 = params
        sel = self.select(x0, y0)
        if not sel.any():
            return math.nan
        dx, dy = self.x[sel] - x0, self.y[sel] - y0
        u = math.cos(theta) * dx + math.sin(theta) * dy
        v = math.cos(theta) * dy - math.sin(theta) * dx
        f = i0 * (u * u + iso * iso * v * v) ** (-p / 2) + bg
        return float((((f - self.c[sel]) ** 2) * self.w[sel]).mean())

    def projected(self, p, theta, iso, x0, y0):
        """Parameters with the best amplitude and background for this shape and centre."""
        sel = self.select(x0, y0)
        if not sel.any():
            return None
        dx, dy = self.x[sel] - x0, self.y[sel] - y0
        u = math.cos(theta) * dx + math.sin(theta) * dy
        v = math.cos(theta) * dy - math.sin(theta) * dx
        t = (u * u + iso * iso * v * v) ** (-p / 2)
        i0, bg = self.amplitudes(t[None, :], self.c[sel], self.w[sel])
        return [float(i0[0]), p, float(bg[0]), theta, iso, x0, y0]

    def grid(self, centres, ps, shapes):
        """(chi2, params) for every grid point."""
        points = []
        for x0, y0 in centres:
            sel = self.select(x0, y0)
            if not sel.any():
                continue
            dx, dy, c, w = self.x[sel] - x0, self.y[sel] - y0, self.c[sel], self.w[sel]
            for theta, iso in shapes:
                u = math.cos(theta) * dx + math.sin(theta) * dy
                v = math.cos(theta) * dy - math.sin(theta) * dx
                logm = np.log(u * u + iso * iso * v * v)
                t = np.exp(-0.5 * np.outer(ps, logm))
                i0, bg = self.amplitudes(t, c, w)
                chi = (((i0[:, None] * t + bg[:, None] - c) ** 2) * w).mean(-1)
                for k, p in enumerate(ps):
                    points.append((float(chi[k]), [float(i0[k]), float(p), float(bg[k]), theta, iso, x0, y0]))
        return points

    # The polish works on (p, a, b, x0, y0): a = s cos 2theta, b = s sin 2theta with
    # s = ln(iso), smooth through iso = 1; amplitude and background projected out.
    def to_shape(self, params):
        s = math.log(params[4])
        return np.array([params[1], s * math.cos(2 * params[3]), s * math.sin(2 * params[3]), params[5], params[6]])

    def from_shape(self, z):
        p, a, b, x0, y0 = z
        s = math.hypot(a, b)
        theta = (0.5 * math.atan2(b, a)) % math.pi
        return p, theta, math.exp(s), x0, y0

    def inside(self, z):
        p, _, _, x0, y0 = z
        x0lo, x0hi, y0lo, y0hi = self.box
        return 0 <= p <= self.pmax and x0lo <= x0 <= x0hi and y0lo <= y0 <= y0hi

    def shape_objective(self, z):
        if not self.inside(z):
            return math.inf, None
        params = self.projected(*self.from_shape(z))
        if params is None:
            return math.inf, None
        value = self.chi2(params)
        return (value if math.isfinite(value) else math.inf), params


def nelder_mead(f, z0, steps, iterations=600, tolerance=1e-10):
    n = len(z0)
    simplex = [np.array(z0, float)]
    for i in range(n):
        z = np.array(z0, float)
        z[i] += steps[i]
        simplex.append(z)
    values = [f(z) for z in simplex]
    for _ in range(iterations):
        order = np.argsort(values)
        simplex = [simplex[i] for i in order]
        values = [values[i] for i in order]
        if math.isfinite(values[-1]) and values[-1] - values[0] <= tolerance * max(1.0, abs(values[0])):
            break
        centroid = np.mean(simplex[:-1], axis=0)
        reflected = centroid + (centroid - simplex[-1])
        fr = f(reflected)
        if fr < values[0]:
            expanded = centroid + 2 * (centroid - simplex[-1])
            fe = f(expanded)
            simplex[-1], values[-1] = (expanded, fe) if fe < fr else (reflected, fr)
        elif fr < values[-2]:
            simplex[-1], values[-1] = reflected, fr
        else:
            contracted = centroid + 0.5 * (simplex[-1] - centroid)
            fc = f(contracted)
            if fc < values[-1]:
                simplex[-1], values[-1] = contracted, fc
            else:
                for i in range(1, n + 1):
                    simplex[i] = simplex[0] + 0.5 * (simplex[i] - simplex[0])
                    values[i] = f(simplex[i])
    best = int(np.argmin(values))
    return simplex[best], values[best]


def search(problem, starts, extra=()):
    x0lo, x0hi, y0lo, y0hi = problem.box
    centres = [(x0, y0) for x0 in np.linspace(x0lo, x0hi, 5) for y0 in np.linspace(y0lo, y0hi, 5)]
    ps = np.arange(0.0, 6.01, 0.25)
    shapes = [(0.0, 1.0)] + [(theta, iso) for iso in (1.1, 1.25, 1.5, 2.0, 3.0, 5.0)
                             for theta in np.arange(0, math.pi, math.pi / 12)]
    points = problem.grid(centres, ps, shapes)
    points.sort(key=lambda point: point[0])
    chosen = []
    for value, params in points:
        z = problem.to_shape(params)
        if all(np.abs(z - problem.to_shape(c)).max() > 0.3 for _, c in chosen):
            chosen.append((value, params))
        if len(chosen) >= starts:
            break
    for params in extra:
        projected = problem.projected(params[1], params[3], max(params[4], 1.0), params[5], params[6])
        if projected is not None:
            chosen.append((problem.chi2(projected), projected))
    best_value, best_params = math.inf, None
    for _, params in chosen:
        objective = lambda z: problem.shape_objective(z)[0]
        z, value = nelder_mead(objective, problem.to_shape(params), [0.2, 0.1, 0.1, 0.7, 0.7])
        # Once more from its end: a simplex may collapse short of the minimum.
        z, value = nelder_mead(objective, z, [0.05, 0.03, 0.03, 0.2, 0.2])
        if value < best_value:
            best_value, best_params = value, problem.shape_objective(z)[1]
    return best_value, best_params


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("frame")
    parser.add_argument("--centre", required=True, help="X:Y, the start centre the box is drawn around")
    parser.add_argument("--travel", type=float, default=5.0)
    parser.add_argument("--window", default="5:25")
    parser.add_argument("--starts", type=int, default=40)
    parser.add_argument("--also", action="append", default=[],
                        help="a further start I0,p,bg,theta,iso,x0,y0 (such as the fit's own result)")
    args = parser.parse_args()
    counts, errors = read_002(args.frame)
    side = counts.shape[0]
    cx, cy = (float(v) for v in args.centre.split(":"))
    rmin, rmax = (float(v) for v in args.window.split(":"))
    clamp = lambda v: min(max(v, 0.0), float(side))
    cx, cy = clamp(cx), clamp(cy)
    box = (max(0.0, cx - args.travel), min(float(side), cx + args.travel), max(0.0, cy - args.travel),
           min(float(side), cy + args.travel))
    problem = Problem(counts, errors, rmin, rmax, box)
    extra = [[float(v) for v in text.split(",")] for text in args.also]
    value, params = search(problem, args.starts, extra)
    json.dump({"chi2": value, "fit": params, "box": box}, sys.stdout)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
