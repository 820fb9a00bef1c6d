#pragma once
// Treble enhancer: a first-order allpass splits the signal at the treble
// frequency; the chains raise the quiet part of the high half by up to 1/t.

#include <stdint.h>

#include "ovrix_export.h"

struct OvrixTreble {
  int32_t configArg;       // stored, not used
  double fs;               // Hz
  int32_t active;          // non-zero: the enhancer runs
  int32_t splitStateX;     // mono chain: input memory of the splitting allpass
  int32_t splitStateY;     // mono chain: output memory of the splitting allpass
  int32_t stereoSplitX[2];  // stereo chain, left and right: input memories
  int32_t stereoSplitY[2];  // stereo chain, left and right: output memories
  int32_t envelope;        // Q31 current gain of the high half, scaled by 1/4
  int32_t gateEnvelope;    // Q31 gate settings: kept, read by no stage
  int16_t gateCoef;        // Q15
  int32_t gateThreshold;   // Q31
  int32_t gateAtten;       // Q31
  int32_t threshold;       // Q31 t = dbToGain(-0.12 * effect)
  int16_t attackCoef;      // Q15 used while the gain falls: 31430
  int16_t releaseCoef;     // Q15 used while the gain rises: 32699
  int32_t gainScale;       // Q31 0.25
  int16_t splitCoef;       // Q15 first-order allpass coefficient at the treble frequency
};

OVRIX_BEGIN_C
OVRIX_API void OvrixTreble_Init(OvrixTreble* m, int32_t configArg, double fs);
OVRIX_API void OvrixTreble_Close(OvrixTreble* m);
// effect amount (no clamp): threshold = Q31(10^(-0.006 * effect))
OVRIX_API void OvrixTreble_SetThreshold(OvrixTreble* m, double effect);
// the amount recomputed from the quantised threshold
OVRIX_API void OvrixTreble_GetThreshold(const OvrixTreble* m, double* result);
OVRIX_API void OvrixTreble_SetFreq(OvrixTreble* m, double hz);
// active = value truncated toward zero
OVRIX_API void OvrixTreble_SetActive(OvrixTreble* m, double value);
OVRIX_API void OvrixTreble_GetActive(const OvrixTreble* m, double* result);
OVRIX_API void OvrixTreble_SetGateThreshold(OvrixTreble* m, double dB);
OVRIX_API void OvrixTreble_SetGateAtten(OvrixTreble* m, double dB);
OVRIX_END_C
