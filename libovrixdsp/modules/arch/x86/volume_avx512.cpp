// The dynamics' static curve in 16-word AVX-512 lanes, each step the scalar
// one exactly: the division's count of leading zeros, variable shifts and
// table look-up (a gather from a 32-bit copy of the reciprocal table), its
// 16-bit-factor products as lane multiplies of the even and odd words, the
// saturating shift and the saturating sums. The curve keeps no memory, so the
// gain computer runs it over the whole block before its recursion; the other
// output steps stay the portable ones. Compiled for every x86-64; run only
// where the processor has AVX-512 F, VL, BW, DQ and CD.

#if defined(__x86_64__)
#include "modules/arch/x86/avx512.h"
#include "modules/volume_kernel.h"

namespace ovrix {
namespace {

using lanes::Dividend;
using lanes::dividend;
using lanes::div;
using lanes::load;
using lanes::satAdd;
using lanes::satSub;
using lanes::store;
using lanes::V;
using lanes::w16;
using lanes::wordsLeft;

// kneeLevel + x (1 - kneeLevel), each step saturating
[[OVRIX_AVX512_INLINE]] inline V knee(V kneeLevel, V kneeFactor, V x) {
  const V b = w16(x, kneeFactor);
  return satAdd(kneeLevel, satSub(x, satAdd(b, b)));
}

}  // namespace

void curvesAvx512(const OvrixVolume& m, const int32_t* p, int32_t* g0, int32_t n);
[[OVRIX_AVX512CD]] void curvesAvx512(const OvrixVolume& m, const int32_t* p, int32_t* g0,
                                      int32_t n) {
  if (m.active == 0) {
    const V floor = _mm512_set1_epi32(kStageOffFloor);
    const Dividend scale = dividend(kStageOffScale);
    for (int32_t i = 0; i < n; i += 16) {
      const __mmask16 k = wordsLeft(n - i);
      store(g0 + i, k, div(scale, _mm512_max_epi32(load(p + i, k), floor), k));
    }
    return;
  }
  const OvrixVolumeLimiter& lim = m.levelerActive ? m.limB : m.limA;
  const V floor = _mm512_set1_epi32(lim.floor);
  const V kneeLevel = _mm512_set1_epi32(lim.kneeLevel);
  const V kneeFactor = _mm512_set1_epi32(upperQ15(lim.kneeLevel));
  const V lowB = _mm512_set1_epi32(m.lowLevelB);
  const V lowFactor = _mm512_set1_epi32(upperQ15(m.lowLevelB));
  const Dividend level = dividend(lim.level), lowA = dividend(m.lowLevelA);
  for (int32_t i = 0; i < n; i += 16) {
    const __mmask16 k = wordsLeft(n - i);
    const V x = load(p + i, k);
    const V g1 = div(level, knee(kneeLevel, kneeFactor, _mm512_max_epi32(x, floor)), k);
    const V g2 = div(lowA, knee(lowB, lowFactor, x), k);
    store(g0 + i, k, satAdd(g1, g2));
  }
}

// ---- The output and the frames' channels -----------------------------------

namespace {

// The frames' words in order are lanes 0..15 of the left words and of the
// right ones taken in turn; kApart the other way.
alignas(64) constexpr int32_t kTogether[2][16] = {
    {0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23},
    {8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31}};
alignas(64) constexpr int32_t kApart[2][16] = {
    {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30},
    {1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31}};

// shlSat(v, 10): the plain shift where shifting back gives the word again,
// else the clamp by its sign
[[OVRIX_AVX512_INLINE]] inline V shlSat10(V v) {
  const V r = _mm512_slli_epi32(v, 10);
  const V clamp = _mm512_xor_si512(_mm512_srai_epi32(v, 31), _mm512_set1_epi32(kMax));
  return _mm512_mask_blend_epi32(_mm512_cmpeq_epi32_mask(_mm512_srai_epi32(r, 10), v), clamp, r);
}

[[OVRIX_AVX512]] void scaleAvx512(const OvrixVolume& v, const int32_t* dl, const int32_t* dr,
                                  const int32_t* G, Frame* f, int32_t n) {
  const V ceiling = _mm512_set1_epi32(v.ceiling);
  const V left = _mm512_set1_epi32(v.balanceLeft), right = _mm512_set1_epi32(v.balanceRight);
  const V lo = _mm512_load_si512(kTogether[0]), hi = _mm512_load_si512(kTogether[1]);
  if (n < 1) return;
  int32_t* const words = &f[0].v[0];
  for (int32_t i = 0; i < n; i += 16) {
    const __mmask16 w = wordsLeft(n - i);
    const V gc = lanes::doubledSym(w16(load(G + i, w), ceiling));
    const V l = shlSat10(lanes::frac(lanes::doubledSym(w16(load(dl + i, w), left)), gc));
    const V r = shlSat10(lanes::frac(lanes::doubledSym(w16(load(dr + i, w), right)), gc));
    // the frames' words from 2i: sixteen frames are two vectors of words
    const int32_t j = 2 * i;
    store(words + j, wordsLeft(2 * n - j), _mm512_permutex2var_epi32(l, lo, r));
    if (n - i > 8)
      store(words + j + 16, wordsLeft(2 * n - j - 16), _mm512_permutex2var_epi32(l, hi, r));
  }
}

// shlSym(mulW16(d, upperQ15(G)), 8): the products of the even and the odd
// words, each word's own factor
[[OVRIX_AVX512]] void scaleMonoAvx512(const int32_t* d, const int32_t* G, int32_t* y, int32_t n) {
  const V eight = _mm512_set1_epi32(8);
  for (int32_t i = 0; i < n; i += 16) {
    const __mmask16 w = wordsLeft(n - i);
    const V a = load(d + i, w), h = _mm512_srai_epi32(load(G + i, w), 16);
    const V even = _mm512_srli_epi64(_mm512_mul_epi32(a, h), 16);
    const V odd = _mm512_slli_epi64(
        _mm512_mul_epi32(_mm512_srli_epi64(a, 32), _mm512_srli_epi64(h, 32)), 16);
    store(y + i, w, lanes::shlSym(_mm512_mask_blend_epi32(0xaaaa, even, odd), eight));
  }
}

[[OVRIX_AVX512]] void splitAvx512(const Frame* f, int32_t* l, int32_t* r, int32_t n) {
  const V even = _mm512_load_si512(kApart[0]), odd = _mm512_load_si512(kApart[1]);
  if (n < 1) return;
  const int32_t* const words = &f[0].v[0];
  for (int32_t i = 0; i < n; i += 16) {
    const int32_t j = 2 * i;
    const V a = load(words + j, wordsLeft(2 * n - j));
    const V b = n - i > 8 ? load(words + j + 16, wordsLeft(2 * n - j - 16)) : _mm512_setzero_si512();
    const __mmask16 w = wordsLeft(n - i);
    store(l + i, w, _mm512_permutex2var_epi32(a, even, b));
    store(r + i, w, _mm512_permutex2var_epi32(a, odd, b));
  }
}

}  // namespace

// ---- The gain computer as passes over the block ---------------------------
//
// Only the attack, hold and release followers and the gate's envelope feed
// back on themselves: they share one scalar loop, so that their chains of
// dependent steps overlap. The look-ahead minimum, the gate's products and
// the moving averages run in lanes: an average's sums are plain running sums
// of the words in and out as long as no step saturates, which the lanes check;
// a block where one would runs the averages again one frame at a time.

namespace {

// Each level of the look-ahead minimum is the minimum of the level below and
// its copy d frames back, a pass over the block of its own.
[[OVRIX_AVX512]] void lookAheadMinima(OvrixVolume& m, MinimaLevels& R, int32_t* G, int32_t n) {
  minimaPrefixes(m, R);
  for (int k = 1; k <= 6; ++k) {
    const int32_t d = 1 << (k - 1);
    const int32_t* const in = R[k - 1] + kMinimaPad;
    int32_t* const out = k < 6 ? R[k] + kMinimaPad : G;
    for (int32_t i = 0; i < n; i += 16) {
      const __mmask16 w = wordsLeft(n - i);
      store(out + i, w, _mm512_min_epi32(load(in + i, w), load(in + i - d, w)));
    }
  }
  minimaRing(m, R, n);
}

// The release tables' index for the level v: with the shift at 15 and a norm
// above -2^15 the product lies within (-2^46, 2^46), so the 16-bit-factor
// product doubled and shifted by 15 is the product shifted by 30. Both bounds
// are tested on the word itself, so they wait for it side by side.
template <bool kShift15>
[[gnu::always_inline]] inline int32_t tableIndex(int32_t v, int16_t norm, int32_t shift) {
  if constexpr (!kShift15) return releaseIndex(v, norm, shift);
  const int32_t i = static_cast<int32_t>((int64_t{v} * norm) >> 30);
  const int32_t top = kVolumeReleaseTableSize - 1;
  const int32_t below = i > top ? top : i;
  return i < 0 ? 0 : below;
}

// The attack, hold and release followers over the look-ahead minima g into
// the held gains t, and with the gate the envelope of the levels p into e.
// The release coefficient's upper half, the factor of the next frame, is
// bits 29..44 of the tables' product: upperQ15(shl(mulW16(c, s), 3)) in one
// shift; the word itself is made once, after the block.
// Compiled for the baseline processor: in a lane function the compiler
// clamps the table index in a vector register, a round trip on the chain
// that carries the release from frame to frame.
template <bool kGate, bool kShift15>
[[gnu::noinline]] void followers(OvrixVolume& m, int16_t norm, const int32_t* g, const int32_t* p,
                                 int32_t* t, int32_t* e, int32_t n) {
  int32_t A = m.gainStateA, B = m.gainStateB, peak = m.peakState;
  int16_t factor = upperQ15(m.releaseState);
  int64_t product = 0;
  const int16_t attack = m.limiterAttackCoef, release = m.limiterReleaseCoef;
  const int32_t shift = m.releaseIndexShift, c = m.peakReleaseCoef;
  const int16_t* const shape = m.releaseGainTable;
  const int32_t* const coef = m.releaseCoefTable;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t x = g[i];
    A = moveToward16(A, x, x >= A ? release : attack);
    int32_t h = std::min(A, x);
    if (h >= B) h = moveToward16(B, h, factor);
    B = h;
    const int32_t i1 = tableIndex<kShift15>(A, norm, shift);
    const int32_t i2 = tableIndex<kShift15>(satDAdd(subWrap(0, h), A), norm, shift);
    product = int64_t{coef[i2]} * shape[i1];
    factor = static_cast<int16_t>(product >> 29);
    t[i] = h;
    if constexpr (kGate) {
      const int32_t y = p[i];
      peak = y > peak ? y : moveToward(peak, y, c);
      e[i] = peak;
    }
  }
  m.gainStateA = A;
  m.gainStateB = B;
  if (n > 0) m.releaseState = shl(static_cast<int32_t>(product >> 16), 3);
  if constexpr (kGate) m.peakState = peak;
}

template <bool kGate>
void followers(OvrixVolume& m, int16_t norm, const int32_t* g, const int32_t* p, int32_t* t,
               int32_t* e, int32_t n) {
  if (m.releaseIndexShift == 15 && norm != -32768)
    followers<kGate, true>(m, norm, g, p, t, e, n);
  else
    followers<kGate, false>(m, norm, g, p, t, e, n);
}

// The gate on the held gains t: each times its envelope's capped product and
// shifted.
[[OVRIX_AVX512]] void gate(const OvrixVolume& m, const int32_t* e, int32_t* t, int32_t n) {
  const V level = _mm512_set1_epi32(m.gateLevel), cap = _mm512_set1_epi32(m.gateCap);
  const V shift = _mm512_set1_epi32(m.gateShift);
  for (int32_t i = 0; i < n; i += 16) {
    const __mmask16 w = wordsLeft(n - i);
    const V q = _mm512_min_epi32(lanes::frac(load(e + i, w), level), cap);
    store(t + i, w, lanes::shlSym(lanes::frac(load(t + i, w), q), shift));
  }
}

// mulW16(t[i], h) into v.
[[OVRIX_AVX512]] void scaleLanes(const int32_t* t, int16_t h, int32_t* v, int32_t n) {
  const V f = _mm512_set1_epi32(h);
  for (int32_t i = 0; i < n; i += 16) {
    const __mmask16 w = wordsLeft(n - i);
    store(v + i, w, w16(load(t + i, w), f));
  }
}

// Lanes moved up by s words, zeros below.
template <int s>
[[OVRIX_AVX512_INLINE]] inline V up(V x) {
  return _mm512_alignr_epi32(x, _mm512_setzero_si512(), 16 - s);
}

// The sums s_i = satAdd(satSub(s_(i-1), old[i]), v[i]) from s_(-1) = sum,
// out(s_i) into o; false where a step saturates (o then holds no result).
// Plain running sums give every s_i until the first step that would
// saturate, and that step's operands are still the exact ones, so the lanes
// find it from the sign rules of satSub and satAdd.
template <typename Out>
[[OVRIX_AVX512_INLINE]] inline bool runningSums(int32_t& sum, const int32_t* v,
                                                const int32_t* old, int32_t* o, int32_t n,
                                                Out out) {
  V carry = _mm512_set1_epi32(sum);
  V flags = _mm512_setzero_si512();
  for (int32_t i = 0; i < n; i += 16) {
    const __mmask16 w = wordsLeft(n - i);
    const V x = load(v + i, w), y = load(old + i, w);
    V d = _mm512_sub_epi32(x, y);
    d = _mm512_add_epi32(d, up<1>(d));
    d = _mm512_add_epi32(d, up<2>(d));
    d = _mm512_add_epi32(d, up<4>(d));
    d = _mm512_add_epi32(d, up<8>(d));
    const V s = _mm512_add_epi32(carry, d);
    const V before = _mm512_alignr_epi32(s, carry, 15);
    const V q = _mm512_sub_epi32(before, y);
    // (before ^ y) & (before ^ q): the difference saturates; (q ^ s) & (x ^ s): the sum does
    flags = _mm512_or_si512(flags, _mm512_ternarylogic_epi32(before, y, q, 0x18));
    flags = _mm512_or_si512(flags, _mm512_ternarylogic_epi32(q, x, s, 0x42));
    store(o + i, w, out(s));
    carry = _mm512_permutexvar_epi32(_mm512_set1_epi32(15), s);
  }
  sum = _mm_cvtsi128_si32(_mm512_castsi512_si128(carry));
  return _mm512_movepi32_mask(flags) == 0;
}

// What the first average hands the second: its sums scaled; the second's
// sums are the gains.
struct Scaled {
  V h;
  [[OVRIX_AVX512_INLINE]] V operator()(V s) const { return w16(s, h); }
};
struct Sums {
  [[OVRIX_AVX512_INLINE]] V operator()(V s) const { return s; }
};

// Both moving averages over a block (n >= 1), the gains t in, the second
// sums out in G.
[[OVRIX_AVX512]] void averagesLanes(OvrixVolume& m, const int32_t* t, int32_t* G, int32_t n) {
  AverageLines lines(m);
  int32_t* const vA = lines.vA;
  int32_t* const vB = lines.vB;
  scaleLanes(t, m.avgScaleA, vA, n);
  const V scaleB = _mm512_set1_epi32(m.avgScaleB);
  int32_t sA = m.avgSumA, sB = m.avgSumB;
  if (!runningSums(sA, vA, vA - m.avgLenA, vB, n, Scaled{scaleB}) ||
      !runningSums(sB, vB, vB - m.avgLenB, G, n, Sums{})) {
    averages(m, t, G, n, scaleLanes);
    return;
  }
  lines.end(m, sA, sB, n);
}

}  // namespace

void gainsAvx512(OvrixVolume& m, const int32_t* p, int32_t* G, int32_t n);
[[OVRIX_AVX512CD]] void gainsAvx512(OvrixVolume& m, const int32_t* p, int32_t* G, int32_t n) {
  if (n < 1 || !passesApply(m)) {
    dynamicsGain(m, p, G, n, curvesAvx512);
    return;
  }
  const OvrixVolumeLimiter& lim = m.levelerActive ? m.limB : m.limA;
  MinimaLevels R;
  curvesAvx512(m, p, R[0] + kMinimaPad, n);
  lookAheadMinima(m, R, G, n);
  int32_t t[kBlockFrames];
  if (m.active != 0) {
    int32_t e[kBlockFrames];
    followers<true>(m, lim.norm, G, p, t, e, n);
    gate(m, e, t, n);
  } else {
    followers<false>(m, kStageOffNorm, G, p, t, nullptr, n);
  }
  averagesLanes(m, t, G, n);
}

// ---- The leveler as passes over the block ----------------------------------
//
// The weighting's first feed-forward products and the division run in lanes
// over the block; the sections' recursions share one loop with the level
// follower that reads them, and the gain follower has a loop of its own.

namespace {

// The part of the first section that does not feed back: the high words of
// u c0, u' c1 and u'' c2, summed wrapping. x holds the input from x[2], its
// two previous words before it.
[[OVRIX_AVX512]] void feedForward(const int32_t* x, const int32_t c[5], int32_t* ff, int32_t n) {
  const V c0 = _mm512_set1_epi32(c[0]), c1 = _mm512_set1_epi32(c[1]);
  const V c2 = _mm512_set1_epi32(c[2]);
  for (int32_t i = 0; i < n; i += 16) {
    const __mmask16 w = wordsLeft(n - i);
    const V p0 = lanes::mulHigh(load(x + i + 2, w), c0), p1 = lanes::mulHigh(load(x + i + 1, w), c1);
    store(ff + i, w, _mm512_add_epi32(_mm512_add_epi32(p1, lanes::mulHigh(load(x + i, w), c2)), p0));
  }
}

// The first section's recursion on ff, the second section and the level
// follower on its magnitudes; the levels into level. Compiled for the
// baseline processor, as the gain computer's followers.
[[gnu::noinline]] void sectionsAndLevel(OvrixVolume& v, const int32_t* ff, int32_t* level, int32_t n) {
  const int32_t a3 = v.curveCoefs[0][3], a4 = v.curveCoefs[0][4];
  const int32_t b0 = v.curveCoefs[1][0], b1 = v.curveCoefs[1][1], b2 = v.curveCoefs[1][2];
  const int32_t b3 = v.curveCoefs[1][3], b4 = v.curveCoefs[1][4];
  const int32_t attack = v.levelAttackCoef, release = v.levelReleaseCoef;
  int32_t x1 = v.curveY1[0], x2 = v.curveY2[0], y1 = v.curveY1[1], y2 = v.curveY2[1];
  int32_t l = v.levelerLevelState;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t a = shlSym(addWrap(ff[i], mulHighAdd(mulHigh(x1, a3), x2, a4)), 3);
    const int32_t in = mulHighAdd(mulHighAdd(mulHigh(x1, b1), x2, b2), a, b0);
    const int32_t b = shlSym(addWrap(in, mulHighAdd(mulHigh(y1, b3), y2, b4)), 3);
    x2 = x1;
    x1 = a;
    y2 = y1;
    y1 = b;
    const int32_t m = absSat(b);
    l = moveToward(l, m, m <= l ? release : attack);
    level[i] = l;
  }
  v.curveY1[0] = x1;
  v.curveY2[0] = x2;
  v.curveY1[1] = y1;
  v.curveY2[1] = y2;
  v.levelerLevelState = l;
}

}  // namespace

void levelerAvx512(OvrixVolume& v, const int32_t* y, int32_t* G, int32_t n);
[[OVRIX_AVX512CD]] void levelerAvx512(OvrixVolume& v, const int32_t* y, int32_t* G, int32_t n) {
  const int32_t shift = v.levelerShift;
  if (shift < 0 || shift > 31 || n < 1) {
    leveler(v, y, G, n);
    return;
  }
  int32_t x[2 + kBlockFrames], ff[kBlockFrames];
  x[0] = v.curveX2;
  x[1] = v.curveX1;
  memcpy(x + 2, y, sizeof(int32_t) * static_cast<size_t>(n));
  feedForward(x, v.curveCoefs[0], ff, n);
  int32_t* const g = ff;  // the levels, then the gains
  sectionsAndLevel(v, ff, g, n);
  v.curveX2 = x[n];
  v.curveX1 = x[n + 1];

  // The gain the level allows.
  const V ceiling = _mm512_set1_epi32(v.levelerCeiling);
  const Dividend allowed = dividend(v.levelerCeiling);
  for (int32_t i = 0; i < n; i += 16) {
    const __mmask16 w = wordsLeft(n - i);
    store(g + i, w, div(allowed, _mm512_max_epi32(load(g + i, w), ceiling), w));
  }

  int32_t gain = v.levelerGainState;
  const int32_t fall = v.levelerFallCoef, rise = v.levelerRiseCoef;
  for (int32_t i = 0; i < n; ++i) {
    gain = moveToward(gain, g[i], gain >= g[i] ? fall : rise);
    g[i] = gain;
  }
  v.levelerGainState = gain;

  // Each gain lowered to the leveler's where that is smaller: the two plain
  // shifts in a row are one, and a count of 32 leaves 0 as they do.
  const V h = _mm512_set1_epi32(v.levelerGain), up = _mm512_set1_epi32(shift + 1);
  for (int32_t i = 0; i < n; i += 16) {
    const __mmask16 w = wordsLeft(n - i);
    store(G + i, w,
          _mm512_min_epi32(load(G + i, w), _mm512_sllv_epi32(w16(load(g + i, w), h), up)));
  }
}

// The static curve, the gain computer and the leveler, the output scaling and
// the frames' channels apart in lanes.
extern const OutputKernels kOutputAvx512;
const OutputKernels kOutputAvx512 = {"avx512",      scaleAvx512,   curvesAvx512,
                                     scaleMonoAvx512, gainsAvx512, levelerAvx512,
                                     splitAvx512};

}  // namespace ovrix
#endif
