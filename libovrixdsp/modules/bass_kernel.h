#pragma once
// The bass enhancer's sample path: the exact allpass split at the bass
// frequency (mono chain), the harmonics kernel (power-law gains, the feedback
// that makes the harmonics, two exact splits) and the mix back into the
// signal. Each block kernel copies its memories into locals for the loop and
// writes them back after it.

#include <stdint.h>

#include <vector>

#include "modules/bass.h"
#include "modules/dspmath.h"
#include "modules/fixedpoint.h"
#include "modules/sections.h"

namespace ovrix {

// -log2(a / 2^31) in unsigned Q28 for a level a > 0, formed exactly: n x 2^28
// minus the table logarithm of the normalised mantissa. 0 .. 16 for a >= 2^15.
inline uint32_t log2Q28(int32_t a) {
  if (a <= 0) a = 1;  // levels carry a positive floor; keeps the lookup in range
  const int n = clz(a) - 1;
  const int32_t mant = shl(a, n);  // 2^30 <= mant < 2^31
  const int32_t i = (satAdd(mant, 1) - (1 << 30)) >> 22;  // 0 .. 255
  return (static_cast<uint32_t>(n) << 28) - static_cast<uint32_t>(Log2Tab[i]);
}

// L times the Q15 exponent e: 2 x the high word of the unsigned product
// L x (e << 16), wrapping to 32 bits.
inline uint32_t scaleLog(uint32_t L, int16_t e) {
  const uint64_t prod = uint64_t{L} * uint64_t{static_cast<uint32_t>(q31OfQ15(e))};
  return static_cast<uint32_t>(prod >> 32) << 1;
}

// 2^(P / 2^28 - 4) in Q31 for an unsigned Q28 P, saturated to 2^31 - 1. An
// exact multiple of 2^28 uses the mantissa 2^27 itself.
inline int32_t exp2Q28(uint32_t P) {
  const int32_t f = static_cast<int32_t>(P & ((1u << 28) - 1));
  const int k = static_cast<int>(P >> 28);
  const int32_t base = f == 0 ? (1 << 27) : Exp2Tab[shl(f, 3) >> 23];
  return shlSym(base, k);
}

// About 2^27 x (a / 2^31)^(-e): 1/16 at full scale, rising as the level falls.
inline int32_t powGain(int32_t a, int16_t e) { return exp2Q28(scaleLog(log2Q28(a), e)); }

// Moves state toward g: falling with the full coefficient c, rising at half.
inline void smoothGain(int32_t& state, int32_t g, int16_t c) {
  int32_t d = mulW16(satSub(g, state), c);
  if (d >= 0) d >>= 1;
  state = satDAdd(state, d);
}

// The two bands of a split: half-sum (below the split) and half-difference,
// second-order branch minus first-order branch (above it).
struct SplitBands {
  int32_t low;
  int32_t high;
};

inline SplitBands splitBands(int32_t q, int32_t p) {
  return {satAdd(q >> 1, p >> 1), satSub(q >> 1, p >> 1)};
}

// One exact split of v with the coefficients (a1, d, c) on section memories s.
[[gnu::always_inline]] inline SplitBands exactSplit(int32_t v, int32_t a1, int32_t d, int32_t c,
                                                    OvrixBassSplitSection& s) {
  const int32_t p = allpass1High(v, a1, s.ap1X, s.ap1Y);
  const int32_t q = allpass2Exact(v, d, c, s.ap2X1, s.ap2X2, s.ap2Y1, s.ap2Y2, s.ap2Rem);
  return splitBands(q, p);
}

// The mono chain's split memories as one section, and back.
inline OvrixBassSplitSection monoSplitSection(const OvrixBassMonoSplit& s) {
  return {s.monoAp1X, s.monoAp1Y, s.monoAp2X1, s.monoAp2X2, s.monoAp2Y1, s.monoAp2Y2, s.monoAp2Rem};
}
inline void storeMonoSplit(OvrixBassMonoSplit& s, const OvrixBassSplitSection& v) {
  s.monoAp1X = v.ap1X;
  s.monoAp1Y = v.ap1Y;
  s.monoAp2X1 = v.ap2X1;
  s.monoAp2X2 = v.ap2X2;
  s.monoAp2Y1 = v.ap2Y1;
  s.monoAp2Y2 = v.ap2Y2;
  s.monoAp2Rem = v.ap2Rem;
}

// The mono chain's split at the bass frequency over a block: y in, the bands out.
inline void monoBassSplit(OvrixBass& m, const int32_t* y, int32_t* low, int32_t* high,
                          int32_t n) {
  OvrixBassSplitSection s = monoSplitSection(m.splitState);
  const int32_t a1 = m.splitAp1Coef, d = m.splitAp2CoefD, c = m.splitAp2CoefC;
  for (int32_t i = 0; i < n; ++i) {
    const SplitBands b = exactSplit(y[i], a1, d, c, s);
    low[i] = b.low;
    high[i] = b.high;
  }
  storeMonoSplit(m.splitState, s);
}

// Memories of the harmonics kernel, kept in locals over a block.
struct HarmonicsMemory {
  int32_t envState;
  int32_t compState;
  int32_t feedbackState;
  OvrixBassSplitSection sub;
  OvrixBassSplitSection band;
};

inline HarmonicsMemory loadHarmonics(const OvrixBass& m) {
  return {m.envState, m.compState, m.feedbackState, m.harmonicsState.subSplit,
          m.harmonicsState.bandSplit};
}
inline void storeHarmonics(OvrixBass& m, const HarmonicsMemory& h) {
  m.envState = h.envState;
  m.compState = h.compState;
  m.feedbackState = h.feedbackState;
  m.harmonicsState.subSplit = h.sub;
  m.harmonicsState.bandSplit = h.band;
}

// The first stage's power-law gain of the low band's level: it keeps no
// memory, so a block's gains can be computed before the harmonics.
[[gnu::always_inline]] inline int32_t envelopeGain(const OvrixBass& m, int32_t x) {
  return powGain(satAdd(absSat(x), m.envFloor), m.envExponent);
}
inline void envelopeGains(const OvrixBass& m, const int32_t* x, int32_t* g1, int32_t n) {
  for (int32_t i = 0; i < n; ++i) g1[i] = envelopeGain(m, x[i]);
}

// One form of envelopeGains.
using EnvelopeGains = void (*)(const OvrixBass& m, const int32_t* x, int32_t* g1, int32_t n);
struct BassKernels {
  const char* name;
  EnvelopeGains envelopeGains;
};
// The portable form, the reference for the vector forms.
extern const BassKernels kBassPortable;
// The form this processor runs best, chosen once.
const BassKernels& bassKernelsForThisProcessor();
// Every form this processor can run, the portable one first (for tests).
std::vector<const BassKernels*> bassKernelsAvailable();

// One sample of the low band in, the band-passed harmonics out (before
// harmonicsGain), its envelope gain g1 given. Runs on every sample, active or not.
[[gnu::always_inline]] inline int32_t harmonicsStep(const OvrixBass& m, HarmonicsMemory& h,
                                                    int32_t x, int32_t g1) {
  // First stage: normalise the low band with a power-law gain of its level.
  smoothGain(h.envState, g1, m.envSmoothCoef);

  const int32_t u = sat3x(shl(mulHigh(x, h.envState), 1));

  // The feedback of the previous sample multiplies the signal: harmonics.
  const int32_t v = satDAdd(u, mulHigh(u, h.feedbackState));

  // Keep the content between a quarter of the bass frequency and above.
  const int32_t hs = exactSplit(v, m.subAp1Coef, m.subAp2CoefD, m.subAp2CoefC, h.sub).high;
  const SplitBands band = exactSplit(hs, m.splitAp1Coef, m.splitAp2CoefD, m.splitAp2CoefC, h.band);

  // Second stage on the part above the bass frequency, where the harmonics lie.
  const int32_t g2 = powGain(satAdd(absSat(band.high), m.compFloor), m.compRatio);
  smoothGain(h.compState, g2, m.envSmoothCoef);

  // Feedback from the band below the bass frequency, held to +-0.25 for stability.
  // doubled twice with saturation, that is 4 x f clamped once
  int32_t f = shlSat(shl(mulHigh(band.low, h.compState), 1), 2);
  if (f > m.feedbackMax) f = m.feedbackMax;
  if (f < m.feedbackMin) f = m.feedbackMin;
  h.feedbackState = f;

  // doubled four times with saturation: 16 x the Q31 product, clamped once
  return shlSat(shl(mulHigh(band.high, h.compState), 1), 4);
}

// The harmonics over a block, already scaled by harmonicsGain: x in, h out;
// the envelope gains in the form gains.
inline void harmonics(OvrixBass& m, const int32_t* x, int32_t* h, int32_t n,
                      EnvelopeGains gains = envelopeGains) {
  const OvrixBass& c = m;
  gains(c, x, h, n);
  HarmonicsMemory mem = loadHarmonics(m);
  for (int32_t i = 0; i < n; ++i) h[i] = mulW16(harmonicsStep(c, mem, x[i], h[i]), c.harmonicsGain);
  storeHarmonics(m, mem);
}

// The mono mix: with the enhancer on, the original low band at
// originalBassGain plus the high band minus the harmonics; off, low + high.
inline void mixMono(const OvrixBass& m, const int32_t* low, const int32_t* high, const int32_t* h,
                    int32_t* y, int32_t n) {
  if (m.active != 0) {
    for (int32_t i = 0; i < n; ++i)
      y[i] = satSub(satAdd(fracMul(low[i], m.originalBassGain), high[i]), h[i]);
  } else {
    for (int32_t i = 0; i < n; ++i) y[i] = satAdd(low[i], high[i]);
  }
}

}  // namespace ovrix
