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
// fracMul(a, g) lane by lane for a gain g other than -2^31 (check it once
// per block): the doubling high multiply is floor(a g / 2^31), twice the high
// word plus the product's bit 31, and saturates only for (-2^31)(-2^31); with
// that bit cleared and -2^31 moved up by one it is fracMul.
[[gnu::always_inline]] inline int32x4_t fracMulByGain(int32x4_t a, int32x4_t g) {
  return vmaxq_s32(vbicq_s32(vqdmulhq_s32(a, g), vdupq_n_s32(1)), vdupq_n_s32(-kMax));
}
// A numerator of div, with its quotient by 0, made once per block.
struct Dividend {
  int32x2_t n;
  int32x4_t byZero;
};
inline Dividend dividend(int32_t n) { return {vdup_n_s32(n), vdupq_n_s32(divQ31(n, 0))}; }

// divQ31(n, d) lane by lane. A lane with d <= 0 takes the scalar quotient by
// 0 and divides by 1 meanwhile, so its table index stays inside the table.
[[gnu::always_inline]] inline int32x4_t div(const Dividend& n, int32x4_t d) {
  const uint32x4_t none = vcleq_s32(d, vdupq_n_s32(0));
  d = vbslq_s32(none, vdupq_n_s32(1), d);
  const int32x4_t s = vreinterpretq_s32_u32(vclzq_u32(vreinterpretq_u32_s32(d)));
  const int32x4_t m = vshlq_s32(d, vsubq_s32(s, vdupq_n_s32(1)));  // 2^30 <= m < 2^31
  const int32x4_t i = vshrq_n_s32(vaddq_s32(m, vdupq_n_s32(static_cast<int32_t>(0xc0200000u))), 22);
  int32x4_t inv = vdupq_n_s32(InvertTable[vgetq_lane_s32(i, 0)]);
  inv = vsetq_lane_s32(InvertTable[vgetq_lane_s32(i, 1)], inv, 1);
  inv = vsetq_lane_s32(InvertTable[vgetq_lane_s32(i, 2)], inv, 2);
  inv = vsetq_lane_s32(InvertTable[vgetq_lane_s32(i, 3)], inv, 3);
  const int32x4_t p = vcombine_s32(vshrn_n_s64(vmull_s32(n.n, vget_low_s32(inv)), 16),
                                   vshrn_n_s64(vmull_s32(n.n, vget_high_s32(inv)), 16));
  const int32x4_t q = vqshlq_s32(p, s);
  return vbslq_s32(none, n.byZero, vqaddq_s32(q, q));
}

}  // namespace ovrix::lanes
#endif
