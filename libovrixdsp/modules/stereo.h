#pragma once
// Stereo widener: settings, the coefficients the stereo chain reads and the
// memories it keeps. Q15 fields are int16_t, Q31 fields int32_t.

#include <stdint.h>

#include "modules/stereotables.h"
#include "ovrix_export.h"

struct OvrixStereo {
  int32_t configArg;  // integer given to the engine's initialisation; stored, not used
  double fs;          // Hz; exactly 48000.0 selects the 48 kHz tables, any other rate the 44.1 kHz ones
  int32_t bypass;     // non-zero: widening off
  double effect;      // effect amount as a fraction (percent x 0.01)
  double span;        // span selector, as set; its integer part indexes the tables
  double tolerance;   // low-limit selector, as set; its integer part indexes TabAP1

  // Low split allpass pair (Q31): first-order coefficient, halved second-order d, second-order c.
  int32_t lowAp1Coef;
  int32_t lowAp2CoefD;
  int32_t lowAp2CoefC;
  int16_t highAp1Coef16;  // Q15 first-order coefficient of the high split
  // High split allpass pair (Q31).
  int32_t highAp1Coef;
  int32_t highAp2CoefD;
  int32_t highAp2CoefC;

  int16_t levelAttackCoef;   // Q15, mid and side followers while the level rises (0.6 ms)
  int16_t levelReleaseCoef;  // Q15, while it falls (10 ms)
  int32_t levelFloor;        // Q31 floor added to both levels
  int16_t ratioFallCoef;     // Q15, side-to-mid ratio falling (0: immediate)
  int16_t ratioRiseCoef;     // Q15, ratio rising (200 ms)

  // Side-shaping sections, Q31 halves: b0s, b1s, b2s, na1, na2 with
  // y = 2 (b0s x + b1s x1 + b2s x2 + na1 y1 + na2 y2).
  int32_t sideShapeA[5];
  int32_t sideShapeB[5];
  int16_t effect16;  // Q15 effect fraction, 0 while bypassed

  int32_t dipoleGain;       // Q31 gain of the crosstalk stage
  int32_t dipoleCoef;       // Q31 feedback coefficient of the crosstalk stage
  int32_t dipoleDelay;      // first delay in samples
  int32_t dipoleDelay2Neg;  // second delay in samples, negated

  // Memories of the stereo chain, cleared by OvrixStereo_Init.
  int32_t sideShapeState[6];  // input x1, x2; section A y1, y2 (B's inputs); section B y1, y2
  int32_t envMid;             // Q31 mid level follower
  int32_t envSide;            // Q31 side level follower
  int32_t sideRatio;          // Q31 smoothed squared side-to-mid ratio
  int16_t sideRatio16;        // Q15, sideRatio >> 16, read by the centre stage
  int32_t delayB[16];         // crosstalk ring, mid path
  int32_t delayC[16];         // crosstalk ring, side path
  int32_t delayIndex;         // shared write index of both rings, mask 15
};

OVRIX_BEGIN_C
OVRIX_API void OvrixStereo_Init(OvrixStereo* m, int32_t configArg, double fs);
OVRIX_API void OvrixStereo_Close(OvrixStereo* m);
// Percent; effect = percent x 0.01.
OVRIX_API void OvrixStereo_SetEffect(OvrixStereo* m, double percent);
OVRIX_API void OvrixStereo_GetEffect(OvrixStereo* m, double* result);
OVRIX_API void OvrixStereo_SetSpan(OvrixStereo* m, double value);
OVRIX_API void OvrixStereo_GetSpan(OvrixStereo* m, double* result);
OVRIX_API void OvrixStereo_SetTolerance(OvrixStereo* m, double value);
OVRIX_API void OvrixStereo_GetTolerance(OvrixStereo* m, double* result);
// Stores the value truncated toward zero; non-zero turns widening off.
OVRIX_API void OvrixStereo_SetBypass(OvrixStereo* m, double value);
OVRIX_API void OvrixStereo_GetBypass(OvrixStereo* m, double* result);
OVRIX_END_C

// Recomputes every coefficient field from bypass, effect, span, tolerance and fs.
void UpdateCoefficients(OvrixStereo* m);
// Table indexes the current settings select: the span (0 to 2) and the TabAP1
// row (0 to 32). Out-of-range settings are clamped, a NaN counts as 0.
int32_t OvrixStereoSpanIndex(const OvrixStereo* m);
int32_t OvrixStereoToleranceRow(const OvrixStereo* m);
