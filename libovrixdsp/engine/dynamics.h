#pragma once
// Per-sample gain computer of the volume stage: static limiter and low-level
// compressor curve, 64-sample look-ahead minimum, attack and program-dependent
// release, noise gate (downward expander) and two moving averages. The chains
// apply the gain to their signal delayed by 64 samples.

#include <stdint.h>

#include "modules/volume.h"
#include "ovrix_export.h"

OVRIX_BEGIN_C
// Gain (Q31) for the non-negative level word p. Updates the gain computer's
// memories in m; constant work, no allocation, no division.
OVRIX_API int32_t OvrixVolume_DynamicsGain(OvrixVolume* m, int32_t p);
OVRIX_END_C
