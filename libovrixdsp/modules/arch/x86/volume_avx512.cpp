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

}  // namespace ovrix
#endif
