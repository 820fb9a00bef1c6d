#pragma once
// msToDspCoef under its C++ (overloadable) name. The library exports it beside
// the plain C symbol; a unit that includes this header must not include
// dspmath.h, since one name cannot carry both linkages in one unit.

#include "ovrix_export.h"

OVRIX_API double msToDspCoef(double ms, double fs);
