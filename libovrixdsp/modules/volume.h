#pragma once
// Volume stage: volume gain with a hard- or soft-knee limiter, low-level
// compressor, noise gate, automatic leveler with its weighting filter, balance
// and output ceiling. The setters design the words the dynamics gain kernel
// (modules/volume_kernel.h) reads.
//
// Every level is designed with 18 dB of headroom (OvrixAudioCompensation).

#include <stdint.h>

#include "ovrix_export.h"

// Length and index mask of the volume stage's rings.
inline constexpr int32_t kVolumeRingLength = 64;
inline constexpr int32_t kVolumeRingMask = 63;
// Entries of the program-dependent release tables.
inline constexpr int kVolumeReleaseTableSize = 256;

// One limiter set: the kernel's static curve is
// level / (kneeLevel + max(p, floor) x (1 - kneeLevel)).
struct OvrixVolumeLimiter {
  int32_t level;      // Q31 level / 1000
  int32_t floor;      // Q31 hard-knee floor (0 with the soft knee)
  int32_t kneeLevel;  // Q31 soft-knee level (0 with the hard knee)
  int16_t norm;       // Q15 1 / (g(lowLevelGain) + g(gain)), index scale of the release tables
};

struct OvrixVolume {
  int32_t configArg;          // stored, not used
  double fs;                  // sample rate, Hz
  int32_t active;             // non-zero: full gain computer
  double gain;                // volume gain, dB
  int32_t knee;               // 1: soft knee; 0: hard knee
  double dynamicRange;        // dB, stored as -|value|
  double lowLevelGain;        // dB
  double gateThreshold;       // dB
  double levelerTarget;       // dB, the value set minus 6
  double levelerRange;        // dB
  int32_t levelerActive;      // non-zero: the leveler runs
  int32_t levelerCurve;       // weighting selector 0, 1 or 2
  double gainScale;           // 1000.0
  double levelerOffsetDb;     // dB, at most 0
  double levelerOffsetNegDb;  // -levelerOffsetDb
  int32_t gateLevel;          // Q31 gate coefficient
  int32_t gateCap;            // 32767
  int32_t gateShift;          // 16
  OvrixVolumeLimiter limA;    // used while the leveler is off
  OvrixVolumeLimiter limB;    // used while the leveler is on
  int32_t lowLevelA;          // Q31 low-level compressor numerator
  int32_t lowLevelB;          // Q31 low-level compressor knee
  int16_t limiterAttackCoef;   // Q15, 50 ms
  int16_t limiterReleaseCoef;  // Q15, 1807 ms
  int32_t releaseIndexShift;   // 15
  int32_t levelerShift;        // halvings applied to the leveler gain
  int32_t levelerCeiling;      // Q31
  int16_t levelerGain;         // Q15 leveler gain / 2^levelerShift / 1000
  int16_t releaseGainTable[kVolumeReleaseTableSize];  // Q15 release shape x 0.5
  int32_t releaseCoefTable[kVolumeReleaseTableSize];  // Q31 release coefficients x 0.5
  int32_t peakReleaseCoef;    // Q31, 120 ms: gate envelope
  int32_t levelAttackCoef;    // Q31, 76 ms: leveler level follower
  int32_t levelReleaseCoef;   // Q31, 875 ms
  int32_t levelerFallCoef;    // Q31, 12 ms: leveler gain follower
  int32_t levelerRiseCoef;    // Q31, 2580 ms
  // Leveler weighting, two sections of (b0, b1, b2, -a1, -a2) / 4 in Q31.
  // A section is y = shlSym(sum of the five truncated high-word products, 3).
  int32_t curveCoefs[2][5];
  int16_t ceiling;            // Q15 output ceiling gain
  // Gain computer memories.
  int32_t peakState;
  int32_t gainStateA;
  int32_t gainStateB;
  int32_t releaseState;       // release coefficient for the next sample
  // Weighting memories: inputs of the first section, then the previous two
  // outputs of section 0 and of section 1 (section 1's inputs are section 0's
  // outputs).
  int32_t curveX1;
  int32_t curveX2;
  int32_t curveY1[2];
  int32_t curveY2[2];
  int32_t levelerLevelState;  // Q31 weighted level
  int32_t levelerGainState;   // Q31 smoothed leveler gain
  // Look-ahead delay of the signal: mono or left channel.
  int32_t delay1[kVolumeRingLength];
  int32_t delay1Index;
  int32_t delay1Length;
  int32_t delay1Mask;
  // Look-ahead delay of the right channel.
  int32_t delay2[kVolumeRingLength];
  int32_t delay2Index;
  int32_t delay2Length;
  int32_t delay2Mask;
  // Window of the sliding-minimum detector.
  int32_t delay3[kVolumeRingLength];
  int32_t minIndex;
  int32_t delay3Length;
  int32_t delay3Mask;
  // First moving average (37 samples).
  int32_t avgLenA;
  int32_t avgSumA;
  int16_t avgScaleA;          // Q15(2/37) = 1771
  int32_t delay4[kVolumeRingLength];
  int32_t avgIndexA;
  int32_t delay4Length;
  int32_t delay4Mask;
  // Second moving average (27 samples).
  int32_t avgLenB;
  int32_t avgSumB;
  int16_t avgScaleB;          // Q15(2/27) = 2427
  int32_t delay5[kVolumeRingLength];
  int32_t avgIndexB;
  int32_t delay5Length;
  int32_t delay5Mask;
  int16_t balanceLeft;        // Q15
  int16_t balanceRight;       // Q15
};

OVRIX_BEGIN_C
OVRIX_API void OvrixVolume_Init(OvrixVolume* m, int32_t configArg, double fs);
OVRIX_API void OvrixVolume_Close(OvrixVolume* m);

OVRIX_API void OvrixVolume_SetGain(OvrixVolume* m, double dB);
OVRIX_API void OvrixVolume_SetDynamicRange(OvrixVolume* m, double dB);
OVRIX_API void OvrixVolume_SetLowlevelGain(OvrixVolume* m, double dB);
OVRIX_API void OvrixVolume_SetGateThreshold(OvrixVolume* m, double dB);
OVRIX_API void OvrixVolume_SetKnee(OvrixVolume* m, double value);
OVRIX_API void OvrixVolume_SetLevelerTarget(OvrixVolume* m, double dB);
OVRIX_API void OvrixVolume_SetLevelerRange(OvrixVolume* m, double dB);
OVRIX_API void OvrixVolume_SetLevelerActive(OvrixVolume* m, double value);
OVRIX_API void OvrixVolume_SetLevelerCurve(OvrixVolume* m, double value);
OVRIX_API void OvrixVolume_SetActive(OvrixVolume* m, double value);
OVRIX_API void OvrixVolume_SetBalance(OvrixVolume* m, double balance);
OVRIX_API void OvrixVolume_SetCeiling(OvrixVolume* m, double dB);

OVRIX_API void OvrixVolume_GetGain(const OvrixVolume* m, double* result);
OVRIX_API void OvrixVolume_GetDynamicRange(const OvrixVolume* m, double* result);
OVRIX_API void OvrixVolume_GetLowlevelGain(const OvrixVolume* m, double* result);
OVRIX_API void OvrixVolume_GetGateThreshold(const OvrixVolume* m, double* result);
OVRIX_API void OvrixVolume_GetLevelerTarget(const OvrixVolume* m, double* result);
OVRIX_API void OvrixVolume_GetLevelerRange(const OvrixVolume* m, double* result);
OVRIX_API void OvrixVolume_GetActive(const OvrixVolume* m, double* result);
OVRIX_API void OvrixVolume_GetKnee(const OvrixVolume* m, double* result);
OVRIX_API void OvrixVolume_GetLevelerActive(const OvrixVolume* m, double* result);
OVRIX_API void OvrixVolume_GetLevelerCurve(const OvrixVolume* m, double* result);
OVRIX_API void OvrixVolume_GetCeiling(const OvrixVolume* m, double* result);

// The stage's fixed headroom in dB: 18.0.
OVRIX_API double OvrixAudioCompensation(void);
// Gain (Q31) for the non-negative level word p: the dynamics gain kernel on one
// sample (modules/volume_kernel.h). Constant work, no allocation, no division.
OVRIX_API int32_t OvrixVolume_DynamicsGain(OvrixVolume* m, int32_t p);
OVRIX_END_C

// Derived-value designers, internal to the library.
void SetLimiter(OvrixVolume* m);
void SetLevelerCoefficients(OvrixVolume* m);
void SetGateCoefficients(OvrixVolume* m);
void SetLowlevelCompressor(OvrixVolume* m);
