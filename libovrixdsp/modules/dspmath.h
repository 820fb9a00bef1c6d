#pragma once
// Design-time helpers (double precision) and the constant lookup tables the
// per-sample chains use in place of division, logarithm and power.

#include <stdint.h>

#include "ovrix_export.h"

OVRIX_BEGIN_C

// 10^(dB * 0.05)
OVRIX_API double dbToGain(double dB);
// 20 * log10(g)
OVRIX_API double GainToDb(double g);
// exp(-1000 / (fs * ms)): one-pole coefficient with a time constant of ms milliseconds
OVRIX_API double msToDspCoef(double ms, double fs);
// floor(ms * 0.001 * fs + 0.5)
OVRIX_API int msToSamples(double ms, double fs);
// Gain-shape and release-coefficient tables of the volume stage (n entries each).
OVRIX_API void ComputePdrTables(double* shape, double* coef, int n, double fs);

// Q15 reciprocal of the mantissa (256 + i) / 512.
OVRIX_API extern const int16_t InvertTable[257];
// Q28 log2 of the midpoint of mantissa bucket i (negative), entry 256 is 0.
OVRIX_API extern const int32_t Log2Tab[257];
// 2^27 * 2^((i + 0.5) / 256), rounded to single precision; entry 256 is 2^27.
OVRIX_API extern const int32_t Exp2Tab[257];
// One period of cosine in Q31, rounded through single precision.
OVRIX_API extern const int32_t CosFullTable_fixed[1024];

OVRIX_END_C

