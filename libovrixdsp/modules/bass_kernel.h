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

// The shift n that normalises a level a > 0 and the 8-bit index i of the
// normalised mantissa: everything of a the logarithm below depends on.
struct LogIndex {
  int n;      // 0 .. 30
  int32_t i;  // 0 .. 255
};
[[gnu::always_inline]] inline LogIndex logIndexOfPositive(int32_t a) {
  const int n = clz(a) - 1;
  const int32_t mant = shl(a, n);  // 2^30 <= mant < 2^31
  return {n, (satAdd(mant, 1) - (1 << 30)) >> 22};
}
[[gnu::always_inline]] inline LogIndex logIndex(int32_t a) {
  // levels carry a positive floor; keeps the lookup in range
  return logIndexOfPositive(a <= 0 ? 1 : a);
}

// -log2(a / 2^31) in unsigned Q28 for a level a > 0, formed exactly: n x 2^28
// minus the table logarithm of the normalised mantissa. 0 .. 16 for a >= 2^15.
inline uint32_t log2Q28(int32_t a) {
  const LogIndex l = logIndex(a);
  return (static_cast<uint32_t>(l.n) << 28) - static_cast<uint32_t>(Log2Tab[l.i]);
}

// L times the Q15 exponent e: 2 x the high word of the unsigned product
// L x (e << 16), wrapping to 32 bits.
inline uint32_t scaleLog(uint32_t L, int16_t e) {
  const uint64_t prod = uint64_t{L} * uint64_t{static_cast<uint32_t>(q31OfQ15(e))};
  return static_cast<uint32_t>(prod >> 32) << 1;
}

// 2^(P / 2^28 - 4) in Q31 for an unsigned Q28 P, saturated to 2^31 - 1. An
// exact multiple of 2^28 uses the mantissa 2^27 itself. Every mantissa lies in
// [2^27, 2^28), so the power fits a word exactly when P / 2^28 < 4.
inline int32_t exp2Q28(uint32_t P) {
  const int k = static_cast<int>(P >> 28);
  const int32_t entry = Exp2Tab[(P >> 20) & 255];
  const int32_t base = (P & ((1u << 28) - 1)) == 0 ? (1 << 27) : entry;
  return k >= 4 ? kMax : static_cast<int32_t>(static_cast<uint32_t>(base) << k);
}

// About 2^27 x (a / 2^31)^(-e): 1/16 at full scale, rising as the level falls.
inline int32_t powGain(int32_t a, int16_t e) { return exp2Q28(scaleLog(log2Q28(a), e)); }

// A table of powGain over the shifts n < rows, from floor on: a level
// a >= 2^(31 - rows) has n = clz(a) - 1 <= rows - 1, and every sum with the
// floor is at least the floor.
inline constexpr int kEnvGainRows = 8;
inline constexpr int kCompGainRows = 16;
static_assert(sizeof(OvrixBass::compGains) == kCompGainRows * 256 * sizeof(int32_t));
constexpr int32_t powGainsKey(int16_t e) { return 0x10000 | static_cast<uint16_t>(e); }
constexpr bool powGainsReady(int32_t key, int16_t e, int32_t floor, int rows) {
  return key == powGainsKey(e) && floor >= (1 << (31 - rows));
}
// The first stage's exponent is the one Init sets unless a record is made by
// hand, so its table is one for every instance, made at the first Init.
inline constexpr int16_t kEnvExponent = 16384;
const int32_t* envGainTable();
inline bool envGainsReady(const OvrixBass& m) {
  return powGainsReady(powGainsKey(kEnvExponent), m.envExponent, m.envFloor, kEnvGainRows);
}
inline bool compGainsReady(const OvrixBass& m) {
  return powGainsReady(m.compGainsKey, m.compRatio, m.compFloor, kCompGainRows);
}
// The table's rows for exponent e, each entry powGain of a level with that
// shift and index; nothing when the key already holds e.
inline void makePowGains(int32_t& key, int32_t* gains, int rows, int16_t e) {
  if (key == powGainsKey(e)) return;
  for (int n = 0; n < rows; ++n)
    for (int32_t i = 0; i < 256; ++i) gains[(n << 8) | i] = powGain(((1 << 30) + (i << 22)) >> n, e);
  key = powGainsKey(e);
}

// A stage's gain of a level a, the floor added, as powGain computes it...
struct PowGainExact {
  int32_t floor;
  int16_t e;
  [[gnu::always_inline]] int32_t operator()(int32_t a) const { return powGain(satAdd(a, floor), e); }
};
// ... and as a ready table holds it, one load, for a magnitude a >= 0: the
// sum with the floor is then positive.
struct PowGainTabled {
  int32_t floor;
  const int32_t* gains;
  [[gnu::always_inline]] int32_t operator()(int32_t a) const {
    const LogIndex l = logIndexOfPositive(satAdd(a, floor));
    return gains[(l.n << 8) | l.i];
  }
};

// mulW16 as the one product instruction on ARM, with no zero accumulator to keep.
[[gnu::always_inline]] inline int32_t mulW16Plain(int32_t a, int16_t h) {
#if defined(OVRIX_ARM_DSP)
  int32_t r;
  asm("smulwb %0, %1, %2" : "=r"(r) : "r"(a), "r"(h));
  return r;
#else
  return mulW16(a, h);
#endif
}

// Moves state toward g: falling with the full coefficient c, rising at half.
inline void smoothGain(int32_t& state, int32_t g, int16_t c) {
  int32_t d = mulW16Plain(satSub(g, state), c);
  if (d >= 0) d >>= 1;
  state = satDAdd(state, d);
}

// The two bands of a split: half-sum (below the split) and half-difference,
// second-order branch minus first-order branch (above it).
struct SplitBands {
  int32_t low;
  int32_t high;
};

// Sums and differences of halved words never leave the range: nothing saturates.
inline SplitBands splitBands(int32_t q, int32_t p) { return {addHalves(q, p), subHalves(q, p)}; }

// One exact split of v with the coefficients (a1, d, c) on section memories s.
[[gnu::always_inline]] inline SplitBands exactSplit(int32_t v, int32_t a1, int32_t d, int32_t c,
                                                    OvrixBassSplitSection& s) {
  const int32_t p = allpass1High(v, a1, s.ap1X, s.ap1Y);
  const int32_t q = allpass2Exact(v, d, c, s.ap2X1, s.ap2X2, s.ap2Y1, s.ap2Y2, s.ap2Rem);
  return splitBands(q, p);
}

// lo + 2^32 hi += a b modulo 2^64. On ARM one multiply-accumulate each, also
// where the compiler would rather double a sum of two equal products.
[[gnu::always_inline]] inline void mulAcc64(uint32_t& lo, uint32_t& hi, int32_t a, int32_t b) {
#if defined(OVRIX_ARM_DSP)
  asm("smlal %0, %1, %2, %3" : "+r"(lo), "+r"(hi) : "r"(a), "r"(b));
#else
  const uint64_t acc = ((uint64_t{hi} << 32) | lo) + static_cast<uint64_t>(int64_t{a} * b);
  lo = static_cast<uint32_t>(acc);
  hi = static_cast<uint32_t>(acc >> 32);
#endif
}

// The coefficients of one exact split as the record holds them.
struct SplitCoefs {
  int32_t a1, d, c;
  [[gnu::always_inline]] SplitBands operator()(int32_t v, OvrixBassSplitSection& s) const {
    return exactSplit(v, a1, d, c, s);
  }
};

// The same split with every product of the sum added: -c y2 as (-c) y2, and
// -2 d y1 as 2 d ~y1 + 2 d (~y1 = -y1 - 1 always fits a word), each product
// with d taken twice for its factor 2. This needs c other than -2^31; the
// wrapping 64-bit sum is then allpass2Exact's, and on ARM one
// multiply-accumulate per product. The remainder is within 0 .. 2^31 - 1
// (every step leaves it so; splitPrepare checks it before a block), so it
// fills the low bits of x2 2^31 as they are.
struct PreparedSplitCoefs {
  int32_t a1, c, nc, d;
  [[gnu::always_inline]] SplitBands operator()(int32_t v, OvrixBassSplitSection& s) const {
    const int32_t p = allpass1High(v, a1, s.ap1X, s.ap1Y);
    uint32_t lo = (static_cast<uint32_t>(s.ap2X2) << 31) | static_cast<uint32_t>(s.ap2Rem);
    uint32_t hi = static_cast<uint32_t>(s.ap2X2 >> 1);
    const int32_t ny1 = ~s.ap2Y1;
    mulAcc64(lo, hi, d, 2);
    mulAcc64(lo, hi, c, v);
    mulAcc64(lo, hi, nc, s.ap2Y2);
    mulAcc64(lo, hi, d, s.ap2X1);
    mulAcc64(lo, hi, d, s.ap2X1);
    mulAcc64(lo, hi, d, ny1);
    mulAcc64(lo, hi, d, ny1);
    const int32_t q = static_cast<int32_t>((hi << 1) | (lo >> 31));
    s.ap2Rem = static_cast<int32_t>(lo & 0x7fffffffu);
    s.ap2X2 = s.ap2X1;
    s.ap2X1 = v;
    s.ap2Y2 = s.ap2Y1;
    s.ap2Y1 = q;
    return splitBands(q, p);
  }
};

// Whether the split k on the memories s can run prepared, and its prepared form.
// Only ARM runs them: a 64-bit multiply-add is no cheaper than a 64-bit
// difference elsewhere, and the doubled products cost two more multiplies.
#if defined(OVRIX_ARM_DSP)
inline constexpr bool kPreparedSplits = true;
#else
inline constexpr bool kPreparedSplits = false;
#endif
constexpr bool splitPrepare(const SplitCoefs& k, const OvrixBassSplitSection& s,
                            PreparedSplitCoefs& out) {
  if (k.c == kMin || s.ap2Rem < 0) return false;
  out = {k.a1, k.c, -k.c, k.d};
  return true;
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
template <class Split>
inline void monoBassSplitWith(const Split& k, OvrixBassSplitSection& s, const int32_t* y,
                              int32_t* low, int32_t* high, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    const SplitBands b = k(y[i], s);
    low[i] = b.low;
    high[i] = b.high;
  }
}
inline void monoBassSplit(OvrixBass& m, const int32_t* y, int32_t* low, int32_t* high,
                          int32_t n) {
  OvrixBassSplitSection s = monoSplitSection(m.splitState);
  const SplitCoefs k{m.splitAp1Coef, m.splitAp2CoefD, m.splitAp2CoefC};
  PreparedSplitCoefs p{};
  if (kPreparedSplits && splitPrepare(k, s, p)) {
    monoBassSplitWith(p, s, y, low, high, n);
  } else {
    monoBassSplitWith(k, s, y, low, high, n);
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
  if (envGainsReady(m)) {
    const PowGainTabled gain{m.envFloor, envGainTable()};
    for (int32_t i = 0; i < n; ++i) g1[i] = gain(absSat(x[i]));
  } else {
    for (int32_t i = 0; i < n; ++i) g1[i] = envelopeGain(m, x[i]);
  }
}

// One form of envelopeGains, and of the whole harmonics block (harmonics below).
using EnvelopeGains = void (*)(const OvrixBass& m, const int32_t* x, int32_t* g1, int32_t n);
using HarmonicsBlock = void (*)(OvrixBass& m, const int32_t* x, int32_t* h, int32_t n);
// ... of monoBassSplit and of mixMono below
using MonoSplit = void (*)(OvrixBass& m, const int32_t* y, int32_t* low, int32_t* high,
                           int32_t n);
using MonoMix = void (*)(const OvrixBass& m, const int32_t* low, const int32_t* high,
                         const int32_t* h, int32_t* y, int32_t n);
struct BassKernels {
  const char* name;
  EnvelopeGains envelopeGains;
  HarmonicsBlock harmonics;
  MonoSplit monoSplit;
  MonoMix mixMono;
};
// The portable form, the reference for the vector forms.
extern const BassKernels kBassPortable;
// The form this processor runs best, chosen once.
const BassKernels& bassKernelsForThisProcessor();
// Every form this processor can run, the portable one first (for tests).
std::vector<const BassKernels*> bassKernelsAvailable();

// One sample of the low band in, the band-passed harmonics out (before
// harmonicsGain), its envelope gain g1 given, with the split coefficients of
// the record (SplitCoefs) or prepared (PreparedSplitCoefs). Runs on every
// sample, active or not.
template <class Split, class CompGain>
[[gnu::always_inline]] inline int32_t harmonicsStepWith(const OvrixBass& m, const Split& sub,
                                                        const Split& bandSplit,
                                                        const CompGain& compGain,
                                                        HarmonicsMemory& h, int32_t x,
                                                        int32_t g1) {
  // First stage: normalise the low band with a power-law gain of its level.
  smoothGain(h.envState, g1, m.envSmoothCoef);

  const int32_t u = sat3x(shl(mulHigh(x, h.envState), 1));

  // The feedback of the previous sample multiplies the signal: harmonics.
  const int32_t v = satDAdd(u, mulHigh(u, h.feedbackState));

  // Keep the content between a quarter of the bass frequency and above.
  const int32_t hs = sub(v, h.sub).high;
  const SplitBands band = bandSplit(hs, h.band);

  // Second stage on the part above the bass frequency, where the harmonics lie;
  // a difference of halves is never -2^31.
  const int32_t g2 = compGain(absNotMin(band.high));
  smoothGain(h.compState, g2, m.envSmoothCoef);

  // Feedback from the band below the bass frequency, held to +-0.25 for stability.
  // 4 x f clamped once, as two saturating doublings: once saturated a doubling keeps the word
  const int32_t f2 = shl(mulHigh(band.low, h.compState), 1);
  const int32_t f4 = satAdd(f2, f2);
  int32_t f = satAdd(f4, f4);
  if (f > m.feedbackMax) f = m.feedbackMax;
  if (f < m.feedbackMin) f = m.feedbackMin;
  h.feedbackState = f;

  // doubled four times with saturation: 16 x the Q31 product, clamped once
  return shlSat(shl(mulHigh(band.high, h.compState), 1), 4);
}

inline SplitCoefs subSplitCoefs(const OvrixBass& m) {
  return {m.subAp1Coef, m.subAp2CoefD, m.subAp2CoefC};
}
inline SplitCoefs bandSplitCoefs(const OvrixBass& m) {
  return {m.splitAp1Coef, m.splitAp2CoefD, m.splitAp2CoefC};
}

// One sample with the record's coefficients as they are.
[[gnu::always_inline]] inline int32_t harmonicsStep(const OvrixBass& m, HarmonicsMemory& h,
                                                    int32_t x, int32_t g1) {
  return harmonicsStepWith(m, subSplitCoefs(m), bandSplitCoefs(m),
                           PowGainExact{m.compFloor, m.compRatio}, h, x, g1);
}

// The memories in locals and the output words aliasing nothing else.
template <class Split, class CompGain>
inline void harmonicsLoop(const OvrixBass& m, const Split& sub, const Split& band,
                          const CompGain& compGain, HarmonicsMemory& memory, const int32_t* x,
                          int32_t* __restrict h, int32_t n) {
  HarmonicsMemory mem = memory;
  for (int32_t i = 0; i < n; ++i)
    h[i] = mulW16Plain(harmonicsStepWith(m, sub, band, compGain, mem, x[i], h[i]),
                       m.harmonicsGain);
  memory = mem;
}
template <class Split>
inline void harmonicsLoop(const OvrixBass& m, const Split& sub, const Split& band,
                          HarmonicsMemory& memory, const int32_t* x, int32_t* h, int32_t n) {
  if (compGainsReady(m)) {
    harmonicsLoop(m, sub, band, PowGainTabled{m.compFloor, m.compGains}, memory, x, h, n);
  } else {
    harmonicsLoop(m, sub, band, PowGainExact{m.compFloor, m.compRatio}, memory, x, h, n);
  }
}

// The harmonics over a block, already scaled by harmonicsGain: x in, h the
// envelope gains in and the harmonics out.
inline void harmonicsOfGains(OvrixBass& m, const int32_t* x, int32_t* h, int32_t n) {
  const OvrixBass& c = m;
  HarmonicsMemory mem = loadHarmonics(m);
  PreparedSplitCoefs sub{}, band{};
  if (kPreparedSplits && splitPrepare(subSplitCoefs(c), mem.sub, sub) &&
      splitPrepare(bandSplitCoefs(c), mem.band, band)) {
    harmonicsLoop(c, sub, band, mem, x, h, n);
  } else {
    harmonicsLoop(c, subSplitCoefs(c), bandSplitCoefs(c), mem, x, h, n);
  }
  storeHarmonics(m, mem);
}

// The harmonics over a block, already scaled by harmonicsGain: x in, h out;
// the envelope gains in the form gains.
inline void harmonics(OvrixBass& m, const int32_t* x, int32_t* h, int32_t n,
                      EnvelopeGains gains = envelopeGains) {
  gains(m, x, h, n);
  harmonicsOfGains(m, x, h, n);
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
