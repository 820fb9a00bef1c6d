#pragma once
// Parametric equaliser: two band sets (ten and five bands) of second-order
// sections. Every band change redesigns the band in double precision,
// quantises it to Q31 with a headroom shift and publishes it in the mono
// layout (monoCoefs*) and in the stereo layout the two-channel kernels read
// (stereoCoefs, see modules/eq_kernel.h).

#include <stddef.h>
#include <stdint.h>

#include "modules/filterdesign.h"
#include "ovrix_export.h"

// Band types
enum : int32_t {
  kOvrixEqBell = 0,
  kOvrixEqLowShelf = 1,
  kOvrixEqHighShelf = 2,
  kOvrixEqLowPass = 3,
  kOvrixEqHighPass = 4,
};

struct OvrixEqBand {
  int32_t bandBypass;  // non-zero: the band is neutral
  int32_t activeType;  // type used for the design; 0 while bypassed
  double frequency;    // Hz, 16 to 0.49 * fs
  double activeGain;   // dB used for the design; 0.0 while bypassed
  double q;            // 0.4 to 6
  double gain;         // the user's gain in dB, -18 to 18
  int32_t type;        // the user's type
};

// One (left, right) memory word pair of a stereo section cascade.
struct alignas(8) OvrixEqPair {
  int32_t left;
  int32_t right;
};

// One section in the stereo kernels' layout: each feedback/feed-forward word
// duplicated into a pair, b0s last. 40 bytes, 8-byte aligned, so a set's
// records lie 40 bytes apart on an 8-byte boundary.
struct alignas(8) OvrixEqStereoCoefs {
  int32_t b1s[2];
  int32_t b2s[2];
  int32_t na1[2];
  int32_t na2[2];
  int32_t b0s;
  int32_t pad;  // keeps the 40-byte stride; always 0
};

static_assert(sizeof(OvrixEqPair) == 8 && alignof(OvrixEqPair) == 8);
static_assert(sizeof(OvrixEqStereoCoefs) == 40 && alignof(OvrixEqStereoCoefs) == 8);

struct OvrixEq {
  int32_t configArg;  // stored, not used
  double fs;          // Hz
  int32_t bandCount[2];  // 10 and 5
  int16_t inputGain;     // Q15 gain before the bands: 0.25 (8192)
  int32_t setBypass[2];  // non-zero: the whole set is skipped
  OvrixEqBand bands[2][10];  // set 1 uses only the first 5
  int32_t monoCoefs0[10][5];     // set 0, per band: b0s, b1s, b2s, na1, na2
  OvrixEqPair stereoState0[22];  // memories of OvrixEqProcess1
  int32_t monoCoefs1[5][5];      // set 1, per band: b0s, b1s, b2s, na1, na2
  OvrixEqPair stereoState1[12];  // memories of OvrixEqProcess2
  int32_t bandShift[2][10];  // per band: headroom shift of its numerator
  int32_t totalShift[2];     // per set: sum of its bandShift entries
  int32_t monoState0[33];    // mono-chain memories of set 0
  int32_t monoState1[18];    // mono-chain memories of set 1
  OvrixEqStereoCoefs stereoCoefs[2][10];  // set 1 uses only the first 5
};

static_assert(offsetof(OvrixEq, stereoState0) % 8 == 0);
static_assert(offsetof(OvrixEq, stereoState1) % 8 == 0);
static_assert(offsetof(OvrixEq, stereoCoefs) % 8 == 0);
static_assert(alignof(OvrixEq) >= 8);

OVRIX_BEGIN_C
OVRIX_API void OvrixEq_Init(OvrixEq* m, int32_t configArg, double fs);
OVRIX_API void OvrixEq_Close(OvrixEq* m);

// Band operations ignore a band outside the set (and a set other than 0 or 1);
// getters then leave the result untouched.
OVRIX_API void OvrixEq_SetType(OvrixEq* m, int32_t band, int32_t type, int32_t set);
OVRIX_API void OvrixEq_SetFrq(OvrixEq* m, int32_t band, double hz, int32_t set);
OVRIX_API void OvrixEq_SetGain(OvrixEq* m, int32_t band, double dB, int32_t set);
OVRIX_API void OvrixEq_SetdQ(OvrixEq* m, int32_t band, double q, int32_t set);
OVRIX_API void OvrixEq_SetBandBypass(OvrixEq* m, int32_t band, int32_t flag, int32_t set);
// bypass, type, frequency, gain, Q in this order
OVRIX_API void OvrixEq_SetBandParams(OvrixEq* m, int32_t band, double hz, double dB, double q,
                                     int32_t type, int32_t flag, int32_t set);
OVRIX_API void OvrixEq_SetBypass(OvrixEq* m, int32_t flag, int32_t set);

OVRIX_API void OvrixEq_GetType(const OvrixEq* m, int32_t band, double* result, int32_t set);
OVRIX_API void OvrixEq_GetFrq(const OvrixEq* m, int32_t band, double* result, int32_t set);
OVRIX_API void OvrixEq_GetGain(const OvrixEq* m, int32_t band, double* result, int32_t set);
OVRIX_API void OvrixEq_GetdQ(const OvrixEq* m, int32_t band, double* result, int32_t set);
OVRIX_API void OvrixEq_GetBandBypass(const OvrixEq* m, int32_t band, double* result, int32_t set);
OVRIX_API void OvrixEq_GetBypass(const OvrixEq* m, double* result, int32_t set);
OVRIX_END_C

// Designs one band (by activeType; a type outside 0..4 designs the identity)
// and quantises it. out32 receives b0s, b1s, b2s, na1, na2; when both out32
// and stereo are given, stereo is filled from them. out16 (optional) takes the
// 16-bit form of set_bq_fix, and then out32 is not written.
void BiquadCalc(const OvrixEqBand* band, int16_t* out16, int32_t* out32,
                OvrixEqStereoCoefs* stereo, int32_t* shift, double fs);

// Quantises a design: halves the numerator, picks the headroom shift s that
// brings the largest half below 1 and scales the numerator by 2^-s.
// 16-bit form (6 words): [0] b0, [3] b1, [2] b2, [5] -a1/2, [4] -a2/2, [1] kept.
// 32-bit form (5 words): b0s, b1s, b2s, na1, na2. out16 wins when both given.
void set_bq_fix(const BiquadCoefs* c, int16_t* out16, int32_t* out32, int32_t* shift);

// Copies the five Q31 words of a band to the set's mono coefficients.
void DispatchBand(OvrixEq* m, int32_t band, int32_t set, const int32_t* words);

// totalShift[set] = sum of bandShift[set][0..9]
void ComputeShifts(OvrixEq* m, int32_t set);
