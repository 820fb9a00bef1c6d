// The widener in passes over the block, with the AVX-512 lanes enabled. The
// mid and side words and their magnitudes, the ratio of the levels and its
// square, the side's effect gain, the crosstalk and the recombination run in
// 16-word lanes, and so do the side-shaping sections' input products; the
// recursions run scalar, two or three that do not wait for each other in
// one loop. The crosstalk reads words one lag or more back, so its
// recursions run as many frames at a time as the shorter lag allows.
// Compiled for every x86-64; run only where the processor has AVX-512 F, VL,
// BW, DQ and CD.

#if defined(__x86_64__)
#include "modules/arch/x86/avx512.h"
#include "modules/stereo_kernel.h"

namespace ovrix {
namespace {

using lanes::load;
using lanes::mulHigh;
using lanes::satAdd;
using lanes::satSub;
using lanes::store;
using lanes::V;
using lanes::w16Each;

// The first left words of 16 (none for left <= 0).
[[OVRIX_AVX512_INLINE]] inline __mmask16 first(int32_t left) {
  return left <= 0 ? __mmask16{0} : lanes::wordsLeft(left);
}
[[OVRIX_AVX512_INLINE]] inline V satDAdd(V a, V b) { return satAdd(a, satAdd(b, b)); }
[[OVRIX_AVX512_INLINE]] inline V satDSub(V a, V b) { return satSub(a, satAdd(b, b)); }

// Frames i .. i + 15 (the first left of them) as their left and right words.
struct Channels {
  V l, r;
};
[[OVRIX_AVX512_INLINE]] inline Channels loadFrames(const Frame* f, int32_t left) {
  const V lo = load(f[0].v, first(2 * left));
  const V hi = left > 8 ? load(f[8].v, first(2 * left - 16)) : _mm512_setzero_si512();
  const V even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  const V odd = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
  return {_mm512_permutex2var_epi32(lo, even, hi), _mm512_permutex2var_epi32(lo, odd, hi)};
}
[[OVRIX_AVX512_INLINE]] inline void storeFrames(Frame* f, int32_t left, V l, V r) {
  const V lo = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
  const V hi = _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
  store(f[0].v, first(2 * left), _mm512_permutex2var_epi32(l, lo, r));
  if (left > 8) store(f[8].v, first(2 * left - 16), _mm512_permutex2var_epi32(l, hi, r));
}

// The sum of a section's three input products, 16 frames: x at frame i, x1
// one frame back, x2 two.
[[OVRIX_AVX512_INLINE]] inline V inputProducts(const int32_t* x, __mmask16 k, const V c[3]) {
  return _mm512_add_epi32(
      _mm512_add_epi32(mulHigh(load(x, k), c[0]), mulHigh(load(x - 1, k), c[1])),
      mulHigh(load(x - 2, k), c[2]));
}
[[OVRIX_AVX512]] void sectionInputs(const int32_t* x, int32_t* ff, int32_t n, const int32_t* c) {
  const V cv[3] = {_mm512_set1_epi32(c[0]), _mm512_set1_epi32(c[1]), _mm512_set1_epi32(c[2])};
  for (int32_t i = 0; i < n; i += 16) store(ff + i, first(n - i), inputProducts(x + i, first(n - i), cv));
}
// A section's output from the sum of its input products and its two outputs
// before: the wrapping sum is the same in any order.
[[gnu::always_inline]] inline int32_t sectionStep(int32_t ff, int32_t y1, int32_t y2,
                                                  const int32_t* c) {
  return shlSym(mulHighAdd(mulHighAdd(ff, y1, c[3]), y2, c[4]), 2);
}

// The crosstalk recursions for a first lag of 8 frames or fewer, a run of
// that many frames at a time, each word in a 64-bit lane: the high word
// as the lane product shifted, and satDAdd(x, h) as x + 2h clamped once,
// as the gain is not -2^31 (so h lies in [-2^30, 2^30) and 2h is exact).
// Each run reads the run before it, kept in the lanes.
[[OVRIX_AVX512_INLINE]] inline __m512i crosstalkRun(__m512i x, __m512i last, __m512i gain) {
  const __m512i h = _mm512_srai_epi64(_mm512_mul_epi32(last, gain), 32);
  const __m512i s = _mm512_add_epi64(_mm512_add_epi64(x, h), h);
  return _mm512_min_epi64(_mm512_max_epi64(s, _mm512_set1_epi64(kMin)), _mm512_set1_epi64(kMax));
}
// The first left words of 8 (none for left <= 0), and those words in 64-bit lanes.
inline __mmask8 words(int32_t left) {
  return left <= 0 ? __mmask8{0} : static_cast<__mmask8>((1u << (left < 8 ? left : 8)) - 1);
}
[[OVRIX_AVX512_INLINE]] inline __m512i wide(const int32_t* p, __mmask8 k) {
  return _mm512_cvtepi32_epi64(_mm256_maskz_loadu_epi32(k, p));
}
[[OVRIX_AVX512]] void crosstalkWide(int32_t* ringB, int32_t* ringC, const int32_t* mid, int32_t n,
                                    int32_t run, int32_t g) {
  const __m512i gain = _mm512_set1_epi64(g);
  __m512i lastC = wide(ringC + 16 - run, words(run)), lastB = wide(ringB + 16 - run, words(run));
  for (int32_t i = 0; i < n; i += run) {
    const __mmask8 k = words(n - i < run ? n - i : run);
    lastC = crosstalkRun(wide(ringC + 16 + i, k), lastC, gain);
    lastB = crosstalkRun(wide(mid + i, k), lastB, gain);
    _mm512_mask_cvtepi64_storeu_epi32(ringC + 16 + i, k, lastC);
    _mm512_mask_cvtepi64_storeu_epi32(ringB + 16 + i, k, lastB);
  }
}

[[OVRIX_AVX512CD]] void widenAvx512(OvrixStereo& w, Frame* f, int16_t* ratio16, int32_t n) {
  const widen_passes::Lags lag = widen_passes::crosstalkLags(w);
  if (n <= 0) return;
  alignas(64) int32_t mid[kBlockFrames];
  // side and shaped hold the two frames before the block first
  alignas(64) int32_t side[2 + kBlockFrames], shaped[2 + kBlockFrames], ff[kBlockFrames];
  alignas(64) int32_t levels[2][kBlockFrames];  // the mid and side magnitudes, then their followers
  alignas(64) int32_t sq[kBlockFrames];
  alignas(64) int32_t ringB[16 + kBlockFrames], ringC[16 + kBlockFrames];

  for (int32_t i = 0; i < n; i += 16) {
    const __mmask16 k = first(n - i);
    const Channels c = loadFrames(f + i, n - i);
    const V l = _mm512_srai_epi32(c.l, 1), r = _mm512_srai_epi32(c.r, 1);
    const V M = _mm512_add_epi32(l, r), S = _mm512_sub_epi32(l, r);
    store(mid + i, k, M);
    store(side + 2 + i, k, S);
    // absSat: |-2^31| (unsigned 2^31) is held to 2^31 - 1
    store(levels[0] + i, k, _mm512_min_epu32(_mm512_abs_epi32(M), _mm512_set1_epi32(kMax)));
    store(levels[1] + i, k, _mm512_abs_epi32(S));
  }

  // The level followers with the side shaping's first section, then the
  // ratio's follower with the second: recursions that do not wait for each
  // other share a loop.
  int32_t* m = w.sideShapeState;
  const int32_t* A = w.sideShapeA;
  const int32_t* B = w.sideShapeB;
  side[0] = m[1];
  side[1] = m[0];
  sectionInputs(side + 2, ff, n, A);
  {
    const int16_t attack = w.levelAttackCoef, release = w.levelReleaseCoef;
    int32_t envMid = w.envMid, envSide = w.envSide;
    int32_t a1 = m[2], a2 = m[3];
    for (int32_t i = 0; i < n; ++i) {
      const int32_t aM = levels[0][i], aS = levels[1][i];
      envMid = moveToward16(envMid, aM, aM <= envMid ? release : attack);
      envSide = moveToward16(envSide, aS, aS <= envSide ? release : attack);
      levels[0][i] = envMid;
      levels[1][i] = envSide;
      const int32_t a = sectionStep(ff[i], a1, a2, A);
      shaped[2 + i] = a;
      a2 = a1;
      a1 = a;
    }
    w.envMid = envMid;
    w.envSide = envSide;
    shaped[0] = m[3];
    shaped[1] = m[2];
    m[0] = side[1 + n];
    m[1] = side[n];
    m[2] = a1;
    m[3] = a2;
  }

  const V floor = _mm512_set1_epi32(w.levelFloor);
  for (int32_t i = 0; i < n; i += 16) {
    const __mmask16 k = first(n - i);
    const V eM = load(levels[0] + i, k), eS = load(levels[1] + i, k);
    const V ratio = lanes::div(satAdd(eS, floor), satAdd(_mm512_max_epi32(eM, eS), floor), k);
    store(sq + i, k, _mm512_slli_epi32(mulHigh(ratio, ratio), 1));
  }
  sectionInputs(shaped + 2, ff, n, B);
  // the shaped side goes to ringC
  {
    const int16_t fall = w.ratioFallCoef, rise = w.ratioRiseCoef;
    int32_t sideRatio = w.sideRatio;
    int32_t b1 = m[4], b2 = m[5];
    for (int32_t i = 0; i < n; ++i) {
      sideRatio = widen_passes::followRatioStep(sideRatio, sq[i], fall, rise);
      ratio16[i] = upperQ15(sideRatio);
      const int32_t b = sectionStep(ff[i], b1, b2, B);
      ringC[16 + i] = b;
      b2 = b1;
      b1 = b;
    }
    w.sideRatio = sideRatio;
    w.sideRatio16 = ratio16[n - 1];
    m[4] = b1;
    m[5] = b2;
  }

  // The shaped side with the effect added, and the crosstalk recursions, as
  // many frames at a time as the first lag holds apart: each run reads the
  // run before it.
  widen_passes::unrollRings(w, ringB, ringC);
  const V effect = _mm512_set1_epi32(w.effect16);
  for (int32_t i = 0; i < n; i += 16) {
    const __mmask16 k = first(n - i);
    const V b = load(ringC + 16 + i, k);
    store(ringC + 16 + i, k, satDAdd(b, _mm512_slli_epi32(w16Each(b, effect), 1)));
  }
  if (lag.first <= 8 && w.dipoleGain != kMin) {
    crosstalkWide(ringB, ringC, mid, n, lag.first, w.dipoleGain);
  } else {
    const V gain = _mm512_set1_epi32(w.dipoleGain);
    const int32_t run = lag.first;
    V lastC = load(ringC + 16 - run, first(run)), lastB = load(ringB + 16 - run, first(run));
    for (int32_t i = 0; i < n; i += run) {
      const __mmask16 k = first(n - i < run ? n - i : run);
      lastC = satDAdd(load(ringC + 16 + i, k), mulHigh(lastC, gain));
      lastB = satDAdd(load(mid + i, k), mulHigh(lastB, gain));
      store(ringC + 16 + i, k, lastC);
      store(ringB + 16 + i, k, lastB);
    }
  }

  const V coef = _mm512_set1_epi32(w.dipoleCoef);
  for (int32_t i = 0; i < n; i += 16) {
    const __mmask16 k = first(n - i);
    const V S2 = satDSub(load(ringC + 16 + i, k),
                         mulHigh(load(ringC + 16 + i - lag.second, k), coef));
    const V u = satDAdd(load(ringB + 16 + i, k),
                        mulHigh(load(ringB + 16 + i - lag.second, k), coef));
    const V M = load(mid + i, k);
    const V r16 = _mm512_cvtepi16_epi32(_mm256_maskz_loadu_epi16(k, ratio16 + i));
    const V M2 = satDAdd(M, w16Each(satSub(u, M), r16));
    storeFrames(f + i, n - i, satAdd(M2, S2), satSub(M2, S2));
  }
  widen_passes::rollRings(w, ringB, ringC, n);
}

}  // namespace

extern const StereoKernels kStereoAvx512;
const StereoKernels kStereoAvx512 = {"avx512", widenAvx512};

}  // namespace ovrix
#endif
