#pragma once
// Bass enhancer: split at the bass frequency, two-stage power-law dynamics with
// a feedback path that generates harmonics, and the mix back into the signal.
// The sample path is in modules/bass_kernel.h; OvrixBass_Harmonics runs the
// harmonics kernel on one sample.

#include <stdint.h>

#include "ovrix_export.h"

// Memories of one exact split: the first-order allpass (previous input and
// output) and the second-order allpass computed exactly in 64 bits (two
// previous inputs, two previous outputs, the carried remainder 0 .. 2^31 - 1).
struct OvrixBassSplitSection {
  int32_t ap1X;
  int32_t ap1Y;
  int32_t ap2X1;
  int32_t ap2X2;
  int32_t ap2Y1;
  int32_t ap2Y2;
  int32_t ap2Rem;
};

// The mono chain's split at the bass frequency, in the same layout as one
// section, followed by seven words cleared with it.
struct OvrixBassMonoSplit {
  int32_t monoAp1X;
  int32_t monoAp1Y;
  int32_t monoAp2X1;
  int32_t monoAp2X2;
  int32_t monoAp2Y1;
  int32_t monoAp2Y2;
  int32_t monoAp2Rem;
  int32_t spare[7];
};

// The harmonics routine's two splits: at a quarter of the bass frequency and
// at the bass frequency, followed by seven unused words.
struct OvrixBassHarmonicsState {
  OvrixBassSplitSection subSplit;
  OvrixBassSplitSection bandSplit;
  int32_t spare[7];
};

static_assert(sizeof(OvrixBassMonoSplit) == 14 * sizeof(int32_t));
static_assert(sizeof(OvrixBassHarmonicsState) == 21 * sizeof(int32_t));

struct OvrixBass {
  int32_t configArg;        // integer given to the engine's initialisation; stored, not used
  double fs;                // sample rate, Hz
  double frequency;         // split frequency, Hz, 20 .. 650
  double intensity;         // effect amount, 0 .. 127 (percent x 1.27)
  int32_t originalBass;     // non-zero: the unprocessed low band is mixed back in
  int32_t active;           // non-zero: the enhancer runs
  int32_t spare;            // reserved word, cleared by Init
  int32_t splitAp1Coef;     // Q31 first-order allpass coefficient at frequency
  int32_t splitAp2CoefD;    // Q31 second-order allpass d at frequency, halved
  int32_t splitAp2CoefC;    // Q31 second-order allpass c at frequency
  int32_t subAp1Coef;       // Q31 first-order allpass coefficient at frequency / 4 (>= 20 Hz)
  int32_t subAp2CoefD;      // Q31 second-order allpass d there, halved
  int32_t subAp2CoefC;      // Q31 second-order allpass c there
  int16_t compRatio;        // Q15 exponent of the second dynamics stage, 0.25 .. 0.75
  int32_t compFloor;        // Q31 level added before the second stage's logarithm
  int16_t envSmoothCoef;    // Q15 smoothing of both gain followers: 1 - 5 ms coefficient
  int16_t envExponent;      // Q15 exponent of the first dynamics stage (0.5)
  int32_t envFloor;         // level added before the first stage's logarithm (2^-8)
  int16_t harmonicsGain;    // Q15 gain of the processed low band in the mix
  int32_t originalBassGain; // Q31 gain of the unprocessed low band in the mix
  int32_t feedbackMax;      // upper limit of the feedback memory (0.25)
  int32_t feedbackMin;      // lower limit of the feedback memory (-0.25)
  OvrixBassMonoSplit splitState;          // mono chain's split memories
  OvrixBassHarmonicsState harmonicsState; // harmonics routine's split memories
  int32_t envState;         // Q31 smoothed gain of the first stage
  int32_t compState;        // Q31 smoothed gain of the second stage
  int32_t feedbackState;    // Q31 feedback memory, within [feedbackMin, feedbackMax]
  // The second stage's power-law gains powGain(a, compRatio) by the
  // logarithm's shift n and mantissa index i of a (compGains[n * 256 + i]),
  // made when compRatio changes, over the shifts the floor leaves; the key is
  // 0x10000 | (uint16_t)e for the exponent e the table holds, 0 before any.
  int32_t compGainsKey;
  int32_t compGains[16 * 256];
};

OVRIX_BEGIN_C
OVRIX_API void OvrixBass_Init(OvrixBass* m, int32_t configArg, double fs);
OVRIX_API void OvrixBass_Close(OvrixBass* m);

// percent, clamped to [0, 100] (NaN counts as 100)
OVRIX_API void OvrixBass_SetIntensity(OvrixBass* m, double percent);
OVRIX_API void OvrixBass_GetIntensity(OvrixBass* m, double* result);
// Hz, clamped to [20, 650]
OVRIX_API void OvrixBass_SetFrequency(OvrixBass* m, double hz);
OVRIX_API void OvrixBass_GetFrequency(OvrixBass* m, double* result);
// non-zero (after truncation): mix the unprocessed low band back in
OVRIX_API void OvrixBass_SetMix(OvrixBass* m, double value);
OVRIX_API void OvrixBass_GetMix(OvrixBass* m, double* result);
// non-zero (after truncation): the enhancer runs
OVRIX_API void OvrixBass_SetActive(OvrixBass* m, double value);
OVRIX_API void OvrixBass_GetActive(OvrixBass* m, double* result);
// One sample of the low band in, the band-passed harmonics out (to be scaled
// by harmonicsGain by the caller). The chains run it on every sample, active or not.
OVRIX_API int32_t OvrixBass_Harmonics(OvrixBass* m, int32_t x);
OVRIX_END_C

// Recomputes harmonicsGain, compRatio and compFloor from intensity.
void ComputeMixAndComp(OvrixBass* m);
// 2^(-4 / ratio): the floor that makes a dynamics stage's gain 1 for silence.
double OffsetFromRatio(double ratio);
