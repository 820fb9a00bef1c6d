// msToDspCoef under its C++ (overloadable) name, beside the plain C symbol of
// dspmath.cpp. This unit must not see dspmath.h: one name cannot carry both
// linkages in one unit.
#include "modules/dspmath_cxx.h"

#include <math.h>

double msToDspCoef(double ms, double fs) { return exp(-1000.0 / (fs * ms)); }
