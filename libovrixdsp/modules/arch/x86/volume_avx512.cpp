// The dynamics' static curve in 16-word AVX-512 lanes, each step the scalar
// one exactly: the division's count of leading zeros, variable shifts and
// table look-up (a gather from a 32-bit copy of the reciprocal table), its
// 16-bit-factor products as lane multiplies of the even and odd words, the
// saturating shift and the saturating sums. The curve keeps no memory, so the
// gain computer runs it over the whole block before its recursion; the other
// output steps stay the portable ones. Compiled for every x86-64; run only
// where the processor has AVX-512 F, VL, BW, DQ and CD.

#if defined(__x86_64__)
#include <stddef.h>

#include <array>

#include "modules/arch/x86/avx512.h"
#include "modules/volume_kernel.h"

namespace ovrix {
namespace {

using lanes::load;
using lanes::satAdd;
using lanes::satSub;
using lanes::store;
using lanes::V;
using lanes::wordsLeft;

// InvertTable's entries as words, for the lane gather: min(32767,
// floor(2^23 / (256 + i))).
constexpr std::array<int32_t, 257> makeInvertWords() {
  std::array<int32_t, 257> t{};
  for (size_t i = 0; i < t.size(); ++i) {
    const int32_t v = (int32_t{1} << 23) / static_cast<int32_t>(256 + i);
    t[i] = v > 32767 ? 32767 : v;
  }
  return t;
}
constexpr std::array<int32_t, 257> kInvertWords = makeInvertWords();
static_assert(kInvertWords[0] == 32767 && kInvertWords[1] == 32640 &&
              kInvertWords[128] == 21845 && kInvertWords[255] == 16416 &&
              kInvertWords[256] == 16384);

// mulW16(a, h) of each word a, h a 16-bit factor in every word: bits 16..47
// of the lane products of the even words and of the odd ones.
[[OVRIX_AVX512_INLINE]] inline V w16(V a, V h) {
  const V even = _mm512_srli_epi64(_mm512_mul_epi32(a, h), 16);
  const V odd = _mm512_slli_epi64(_mm512_mul_epi32(_mm512_srli_epi64(a, 32), h), 16);
  return _mm512_mask_blend_epi32(0xaaaa, even, odd);
}

// A numerator of the division, with its quotient by 0, made once per block.
struct Dividend {
  V n;
  V byZero;
};
[[OVRIX_AVX512_INLINE]] inline Dividend dividend(int32_t n) {
  return {_mm512_set1_epi32(n), _mm512_set1_epi32(divQ31(n, 0))};
}

// divQ31(n, d) of each word d of the words k. A word d <= 0 takes the quotient
// by 0 and divides by 1 meanwhile, so its table index stays inside the table.
// The saturating shift by s and the saturating double after it are one
// saturating shift by s + 1 (up to 32): the plain shift where shifting back
// gives the word again, else the clamp by its sign.
[[OVRIX_AVX512CD, gnu::always_inline]] inline V div(const Dividend& n, V d, __mmask16 k) {
  const V one = _mm512_set1_epi32(1);
  const __mmask16 none = _mm512_cmple_epi32_mask(d, _mm512_setzero_si512());
  d = _mm512_mask_mov_epi32(d, none, one);
  const V s = _mm512_lzcnt_epi32(d);
  const V m = _mm512_sllv_epi32(d, _mm512_sub_epi32(s, one));  // 2^30 <= m < 2^31
  const V i = _mm512_srai_epi32(
      _mm512_add_epi32(m, _mm512_set1_epi32(static_cast<int32_t>(0xc0200000u))), 22);
  const V inv = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), k, i, kInvertWords.data(), 4);
  const V p = w16(inv, n.n);
  const V t = _mm512_add_epi32(s, one);
  const V r = _mm512_sllv_epi32(p, t);
  const __mmask16 exact = _mm512_cmpeq_epi32_mask(_mm512_srav_epi32(r, t), p);
  const V clamp = _mm512_xor_si512(_mm512_srai_epi32(p, 31), _mm512_set1_epi32(kMax));
  return _mm512_mask_mov_epi32(_mm512_mask_blend_epi32(exact, clamp, r), none, n.byZero);
}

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

}  // namespace ovrix
#endif
