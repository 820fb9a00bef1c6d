#pragma once
// Bass harmonics kernel and the building blocks it shares with the mono
// chain: the power-law gain, the gain follower and the exact allpass split
// (first-order section plus a second-order section computed exactly in 64 bits
// with the remainder carried to the next sample).
//
// Everything here is integer arithmetic: no allocation, floating point or
// division; wrapping steps go through unsigned arithmetic.

#include <stdint.h>

#include "modules/bass.h"
#include "modules/dspmath.h"
#include "modules/fixedpoint.h"
#include "ovrix_export.h"

OVRIX_BEGIN_C
// One sample of the low band in, the band-passed harmonics out (to be scaled
// by harmonicsGain by the caller). Runs on every sample, active or not.
OVRIX_API int32_t OvrixBass_Harmonics(OvrixBass* m, int32_t x);
OVRIX_END_C

namespace bassdsp {

// -log2(a / 2^31) in unsigned Q28 for a level a > 0, formed exactly: n x 2^28
// minus the table logarithm of the normalised mantissa. 0 .. 16 for a >= 2^15.
inline uint32_t log2Q28(int32_t a) {
  if (a <= 0) a = 1;  // levels carry a positive floor; keeps the lookup in range
  const int n = ovrix::clz(a) - 1;
  const int32_t mant = ovrix::shl(a, n);  // 2^30 <= mant < 2^31
  const int32_t i = (ovrix::satAdd(mant, 1) - (1 << 30)) >> 22;  // 0 .. 255
  return (static_cast<uint32_t>(n) << 28) - static_cast<uint32_t>(Log2Tab[i]);
}

// L times the Q15 exponent e: 2 x the high word of the unsigned product
// L x (e << 16), wrapping to 32 bits.
inline uint32_t scaleLog(uint32_t L, int16_t e) {
  const uint64_t prod = uint64_t{L} * uint64_t{static_cast<uint32_t>(ovrix::shl(e, 16))};
  return static_cast<uint32_t>(prod >> 32) << 1;
}

// 2^(P / 2^28 - 4) in Q31 for an unsigned Q28 P, saturated to 2^31 - 1. An
// exact multiple of 2^28 uses the mantissa 2^27 itself.
inline int32_t exp2Q28(uint32_t P) {
  const int32_t f = static_cast<int32_t>(P & ((1u << 28) - 1));
  const int k = static_cast<int>(P >> 28);
  const int32_t base = f == 0 ? (1 << 27) : Exp2Tab[ovrix::shl(f, 3) >> 23];
  return ovrix::clampSym(int64_t{base} << k);
}

// About 2^27 x (a / 2^31)^(-e): 1/16 at full scale, rising as the level falls.
inline int32_t powGain(int32_t a, int16_t e) { return exp2Q28(scaleLog(log2Q28(a), e)); }

// Moves state toward g: falling with the full coefficient c, rising at half.
inline void smoothGain(int32_t& state, int32_t g, int16_t c) {
  int32_t d = ovrix::mulW16(ovrix::satSub(g, state), c);
  if (d >= 0) d >>= 1;
  state = ovrix::satDAdd(state, d);
}

// First-order allpass a with previous input x1 and output y1 (saturating).
inline int32_t allpassO1Step(int32_t v, int32_t a, int32_t& x1, int32_t& y1) {
  const int32_t p = ovrix::satDSub(ovrix::satDAdd(x1, ovrix::mulHigh(v, a)), ovrix::mulHigh(y1, a));
  x1 = v;
  y1 = p;
  return p;
}

// Second-order allpass, exact: acc = x2 * 2^31 + rem + c*v + 2*(d*x1 - d*y1) - c*y2
// in a wrapping 64-bit accumulator; the output is floor(acc / 2^31) as a plain
// 32-bit word and rem (0 .. 2^31 - 1) carries what the truncation dropped. d is
// the halved middle coefficient.
inline int32_t allpassO2ExactStep(int32_t v, int32_t d, int32_t c, int32_t& x1, int32_t& x2,
                                  int32_t& y1, int32_t& y2, int32_t& rem) {
  const auto u = [](int64_t p) { return static_cast<uint64_t>(p); };
  const uint64_t mid = u(int64_t{d} * x1) - u(int64_t{d} * y1);
  const uint64_t acc = u(int64_t{x2} * (int64_t{1} << 31)) + u(rem) + u(int64_t{c} * v) +
                       (mid << 1) - u(int64_t{c} * y2);
  const int32_t q = ovrix::low32(static_cast<int64_t>(acc) >> 31);
  rem = static_cast<int32_t>(acc & 0x7fffffffu);
  x2 = x1;
  x1 = v;
  y2 = y1;
  y1 = q;
  return q;
}

// The two bands of a split: half-sum (below the split) and half-difference,
// second-order branch minus first-order branch (above it).
struct SplitBands {
  int32_t low;
  int32_t high;
};

inline SplitBands splitBands(int32_t q, int32_t p) {
  return {ovrix::satAdd(q >> 1, p >> 1), ovrix::satSub(q >> 1, p >> 1)};
}

// One exact split of v with the coefficients (a1, d, c) on section memories s.
inline SplitBands exactSplit(int32_t v, int32_t a1, int32_t d, int32_t c,
                             OvrixBassSplitSection& s) {
  const int32_t p = allpassO1Step(v, a1, s.ap1X, s.ap1Y);
  const int32_t q = allpassO2ExactStep(v, d, c, s.ap2X1, s.ap2X2, s.ap2Y1, s.ap2Y2, s.ap2Rem);
  return splitBands(q, p);
}

// The mono chain's split at the bass frequency, on the enhancer's splitState.
inline SplitBands monoBassSplit(OvrixBass& m, int32_t y) {
  OvrixBassMonoSplit& s = m.splitState;
  const int32_t p = allpassO1Step(y, m.splitAp1Coef, s.monoAp1X, s.monoAp1Y);
  const int32_t q = allpassO2ExactStep(y, m.splitAp2CoefD, m.splitAp2CoefC, s.monoAp2X1,
                                       s.monoAp2X2, s.monoAp2Y1, s.monoAp2Y2, s.monoAp2Rem);
  return splitBands(q, p);
}

// The harmonics kernel, inlined into the chains (OvrixBass_Harmonics calls it).
[[gnu::always_inline]] inline int32_t harmonics(OvrixBass* m, int32_t x) {
  // First stage: normalise the low band with a power-law gain of its level.
  const int32_t g1 = powGain(ovrix::satAdd(ovrix::absSat(x), m->envFloor), m->envExponent);
  smoothGain(m->envState, g1, m->envSmoothCoef);

  // 3 x u: u + 2u with both steps saturated clamps exactly as 3u does
  const int32_t u = ovrix::sat32(int64_t{ovrix::shl(ovrix::mulHigh(x, m->envState), 1)} * 3);

  // The feedback of the previous sample multiplies the signal: harmonics.
  const int32_t v = ovrix::satDAdd(u, ovrix::mulHigh(u, m->feedbackState));

  // Keep the content between a quarter of the bass frequency and above.
  OvrixBassHarmonicsState& h = m->harmonicsState;
  const int32_t hs = exactSplit(v, m->subAp1Coef, m->subAp2CoefD, m->subAp2CoefC, h.subSplit).high;
  const SplitBands band =
      exactSplit(hs, m->splitAp1Coef, m->splitAp2CoefD, m->splitAp2CoefC, h.bandSplit);

  // Second stage on the part above the bass frequency, where the harmonics lie.
  const int32_t g2 = powGain(ovrix::satAdd(ovrix::absSat(band.high), m->compFloor), m->compRatio);
  smoothGain(m->compState, g2, m->envSmoothCoef);

  // Feedback from the band below the bass frequency, held to +-0.25 for stability.
  // doubled twice with saturation, that is 4 x f clamped once
  int32_t f = ovrix::shlSat(ovrix::shl(ovrix::mulHigh(band.low, m->compState), 1), 2);
  if (f > m->feedbackMax) f = m->feedbackMax;
  if (f < m->feedbackMin) f = m->feedbackMin;
  m->feedbackState = f;

  // doubled four times with saturation: 16 x the Q31 product, clamped once
  return ovrix::shlSat(ovrix::shl(ovrix::mulHigh(band.high, m->compState), 1), 4);
}

}  // namespace bassdsp
