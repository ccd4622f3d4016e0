#include "geometry/ellipse.h"
