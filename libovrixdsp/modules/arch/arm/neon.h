#pragma once
// The NEON lane steps several ARM forms share, each the scalar primitive
// exactly, lane by lane.

#if defined(__ARM_NEON)
#include <arm_neon.h>

#include "modules/dspmath.h"
#include "modules/fixedpoint.h"

namespace ovrix::lanes {

// mulW16(a, h) lane by lane for a 16-bit factor h in every lane: the
// saturating doubled high word of a and h 2^15, which never saturates (h 2^15
// is never -2^31), is bits 16..47 of a h.
[[gnu::always_inline]] inline int32x4_t w16(int32x4_t a, int16_t h) {
  return vqdmulhq_s32(a, vdupq_n_s32(int32_t{h} * 32768));
}
// The same with a 16-bit factor of its own in each lane of h.
[[gnu::always_inline]] inline int32x4_t w16(int32x4_t a, int32x4_t h) {
  return vqdmulhq_s32(a, vshlq_n_s32(h, 15));
}
// The table's words at two lane indexes: both lanes leave in one move and
// come back in one, rather than a move per lane each way (the compiler's
// lane moves go through memory or one lane at a time).
[[gnu::always_inline]] inline int32x2_t lookUp(const int16_t* table, int32x2_t i) {
  uint32_t i0, i1;
  asm("vmov %0, %1, %P2" : "=r"(i0), "=r"(i1) : "w"(i));
  const int32_t t0 = table[i0], t1 = table[i1];
  int32x2_t r;
  asm("vmov %P0, %1, %2" : "=w"(r) : "r"(t0), "r"(t1));
  return r;
}
// A numerator of div, with its quotient by 0, made once per block.
struct Dividend {
  int32x4_t n;
  int32x4_t byZero;
};
inline Dividend dividend(int32_t n) { return {vdupq_n_s32(n), vdupq_n_s32(divQ31(n, 0))}; }

// divQ31(n, d) lane by lane. A lane with d <= 0 takes the scalar quotient by
// 0 and divides by 1 meanwhile, so its table index stays inside the table.
[[gnu::always_inline]] inline int32x4_t div(const Dividend& n, int32x4_t d) {
  const uint32x4_t none = vcleq_s32(d, vdupq_n_s32(0));
  d = vbslq_s32(none, vdupq_n_s32(1), d);
  const int32x4_t s = vreinterpretq_s32_u32(vclzq_u32(vreinterpretq_u32_s32(d)));
  const int32x4_t m = vshlq_s32(d, vsubq_s32(s, vdupq_n_s32(1)));  // 2^30 <= m < 2^31
  const int32x4_t i = vshrq_n_s32(vaddq_s32(m, vdupq_n_s32(static_cast<int32_t>(0xc0200000u))), 22);
  const int32x4_t inv = vcombine_s32(lookUp(InvertTable, vget_low_s32(i)),
                                     lookUp(InvertTable, vget_high_s32(i)));
  const int32x4_t q = vqshlq_s32(w16(n.n, inv), s);
  return vbslq_s32(none, n.byZero, vqaddq_s32(q, q));
}

}  // namespace ovrix::lanes
#endif
