#pragma once
// I0 * m^(-p/2) + bg with m = iso^2 v^2 + u^2, u along theta and v across it,
// both measured from (x0, y0).
#include "fit/radial_model.h"

using porod = radial_model<porod_law>;
