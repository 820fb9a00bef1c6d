#pragma once
// The NEON lane steps several ARM forms share, each the scalar primitive
// exactly, lane by lane.

#if defined(__ARM_NEON)
#include <arm_neon.h>

#include "modules/dspmath.h"
#include "modules/fixedpoint.h"

namespace ovrix::lanes {

// mulW16(a, h) lane by lane, h a 16-bit factor held in a word
[[gnu::always_inline]] inline int32x4_t w16(int32x4_t a, int32x2_t h) {
  return vcombine_s32(vshrn_n_s64(vmull_s32(vget_low_s32(a), h), 16),
                      vshrn_n_s64(vmull_s32(vget_high_s32(a), h), 16));
}
// A numerator of div, with its quotient by 0, made once per block.
struct Dividend {
  int32x2_t n;
  int32x4_t byZero;
};
inline Dividend dividend(int32_t n) { return {vdup_n_s32(n), vdupq_n_s32(divQ31(n, 0))}; }

// divQ31(n, d) lane by lane, from the numerator's halves nLow and nHigh and
// its quotients by 0. A lane with d <= 0 takes the quotient by 0 and divides
// by 1 meanwhile, so its table index stays inside the table.
[[gnu::always_inline]] inline int32x4_t divide(int32x2_t nLow, int32x2_t nHigh, int32x4_t byZero,
                                               int32x4_t d) {
  const uint32x4_t none = vcleq_s32(d, vdupq_n_s32(0));
  d = vbslq_s32(none, vdupq_n_s32(1), d);
  const int32x4_t s = vreinterpretq_s32_u32(vclzq_u32(vreinterpretq_u32_s32(d)));
  const int32x4_t m = vshlq_s32(d, vsubq_s32(s, vdupq_n_s32(1)));  // 2^30 <= m < 2^31
  const int32x4_t i = vshrq_n_s32(vaddq_s32(m, vdupq_n_s32(static_cast<int32_t>(0xc0200000u))), 22);
  int32x4_t inv = vdupq_n_s32(InvertTable[vgetq_lane_s32(i, 0)]);
  inv = vsetq_lane_s32(InvertTable[vgetq_lane_s32(i, 1)], inv, 1);
  inv = vsetq_lane_s32(InvertTable[vgetq_lane_s32(i, 2)], inv, 2);
  inv = vsetq_lane_s32(InvertTable[vgetq_lane_s32(i, 3)], inv, 3);
  const int32x4_t p = vcombine_s32(vshrn_n_s64(vmull_s32(nLow, vget_low_s32(inv)), 16),
                                   vshrn_n_s64(vmull_s32(nHigh, vget_high_s32(inv)), 16));
  const int32x4_t q = vqshlq_s32(p, s);
  return vbslq_s32(none, byZero, vqaddq_s32(q, q));
}
// divQ31(n, d) lane by lane for one numerator.
[[gnu::always_inline]] inline int32x4_t div(const Dividend& n, int32x4_t d) {
  return divide(n.n, n.n, n.byZero, d);
}
// divQ31(n, d) lane by lane, a numerator in each lane. Its quotient by 0 is
// the saturating shift by 31: 0, or the full scale of its sign.
[[gnu::always_inline]] inline int32x4_t div(int32x4_t n, int32x4_t d) {
  return divide(vget_low_s32(n), vget_high_s32(n), vqshlq_n_s32(n, 31), d);
}

}  // namespace ovrix::lanes
#endif
