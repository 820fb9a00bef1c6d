#pragma once
// Bass high-pass and the stereo chain's band-split memories.

#include <stdint.h>

#include "modules/bass.h"
#include "modules/stereo.h"
#include "ovrix_export.h"

// Every memory block is [stage word][channel]: index 0 left, 1 right.
struct Crossover {
  int32_t configArg;    // integer given to the engine's initialisation; stored, not used
  double fs;            // Hz
  int32_t hpBypass;     // non-zero: the high-pass stage is skipped
  double hpFreq;        // high-pass corner in Hz, 20 to 650 (0 right after Init)
  OvrixBass* bass;      // bass enhancer record of the same engine instance
  OvrixStereo* stereo;  // stereo widener record of the same engine instance

  int32_t hpAp1Coef;   // Q31 first-order allpass coefficient of the high-pass
  int32_t hpAp2CoefD;  // Q31 second-order allpass d, halved
  int32_t hpAp2CoefC;  // Q31 second-order allpass c

  int32_t hpState[6][2];         // high-pass allpass pair
  int32_t lowSplitState[6][2];   // split at the widener's low limit
  int32_t bassSplitState[6][2];  // split at the bass frequency
  int32_t highSplitState[6][2];  // split with the widener's high-split coefficients
  int32_t bassPhaseState[4][2];  // second-order allpass on the bass split coefficients: x1, x2, y1, y2
  int32_t highPhaseState[2][2];  // first-order allpass on the widener's 16-bit coefficient: x1, y1
};

OVRIX_BEGIN_C
// Clears the whole record, then stores fs, configArg and the references; the
// high-pass is off (hpBypass 1) with frequency and coefficients 0.
OVRIX_API void Crossover_Init(Crossover* m, OvrixBass* bass, OvrixStereo* stereo, int32_t configArg,
                              double fs);
OVRIX_API void Crossover_Close(Crossover* m);
// Stores the value truncated toward zero into hpBypass: non-zero skips the high-pass.
OVRIX_API void Crossover_SetOvrixBassHPActive(Crossover* m, double value);
OVRIX_API void Crossover_GetOvrixBassHPActive(Crossover* m, double* result);
// Hz, clamped to [20, 650] (NaN gives 650); designs the three coefficients.
OVRIX_API void Crossover_SetOvrixBassHPFreq(Crossover* m, double frequency);
OVRIX_API void Crossover_GetOvrixBassHPFreq(Crossover* m, double* result);
OVRIX_END_C
