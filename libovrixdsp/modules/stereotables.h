#pragma once
// Constant tables of the stereo widener, indexed by span (0 to 2) and by
// tolerance + 11 x span (0 to 32).

#include <stdint.h>

#include "ovrix_export.h"

// One row of the crosstalk (dipole) stage: first delay, gain, second delay and
// feedback coefficient.
struct DipoleTabEntry {
  int32_t delay;
  double gain;
  int32_t delay2;
  double coef;
};

OVRIX_BEGIN_C

// Low split allpass pairs, row = tolerance + 11 x span: first-order
// coefficient, second-order c, halved second-order d.
OVRIX_API extern const double TabAP1[33][3];
// High split allpass pairs, one row per span, same columns as TabAP1.
OVRIX_API extern const double TabAP2[3][3];
// Side-shaping sections (h0, h1, h2, g1, g2) for
// (2h0 + 2h1 z^-1 + 2h2 z^-2) / (1 + 2g1 z^-1 + 2g2 z^-2); rows 0 to 2 are the
// first section of span 0 to 2, rows 3 to 5 the second.
OVRIX_API extern const double BiquadTab48[6][5];
OVRIX_API extern const double BiquadTab44[6][5];
// Crosstalk stage, one row per span.
OVRIX_API extern const DipoleTabEntry DipoleTab48[3];
OVRIX_API extern const DipoleTabEntry DipoleTab44[3];

OVRIX_END_C
