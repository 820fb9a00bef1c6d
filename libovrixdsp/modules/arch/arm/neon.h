#pragma once
// The NEON lane steps several ARM forms share, each the scalar primitive
// exactly, lane by lane.

#if defined(__ARM_NEON)
#include <arm_neon.h>
#include <stdint.h>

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
// table[i - base] for an index word i: in Thumb code the load takes the
// address of table[-base] as a plain number (scaled register offsets exist
// only there), so no lane's index needs its own subtraction.
[[gnu::always_inline]] inline int32_t entry(const int16_t* table, uint32_t i, uint32_t base) {
#if defined(__thumb2__)
  int32_t r;
  asm("ldrsh %0, [%1, %2, lsl #1]"
      : "=r"(r)
      : "r"(reinterpret_cast<uintptr_t>(table) - 2 * base), "r"(i));
  return r;
#else
  return table[i - base];
#endif
}
// The table's words at four lane indexes, each plus base: two lanes leave in
// one move and come back in one (the compiler's lane moves go through memory
// or one lane at a time).
[[gnu::always_inline]] inline int32x4_t lookUp(const int16_t* table, uint32x4_t i, uint32_t base) {
  uint32_t i0, i1, i2, i3;
  asm("vmov %0, %1, %e4\n\tvmov %2, %3, %f4" : "=r"(i0), "=r"(i1), "=r"(i2), "=r"(i3) : "w"(i));
  int32x4_t r;
  asm("vmov %e0, %1, %2\n\tvmov %f0, %3, %4"
      : "=w"(r)
      : "r"(entry(table, i0, base)), "r"(entry(table, i1, base)), "r"(entry(table, i2, base)),
        "r"(entry(table, i3, base)));
  return r;
}
// 64 words from s to d (each word-aligned), 16 double words a load and a store.
[[gnu::always_inline]] inline void copy64(int32_t* d, const int32_t* s) {
  asm volatile("vldmia %[s]!, {d16-d31}\n\t"
               "vstmia %[d]!, {d16-d31}\n\t"
               "vldmia %[s], {d16-d31}\n\t"
               "vstmia %[d], {d16-d31}"
               : [s] "+r"(s), [d] "+r"(d)
               :
               : "d16", "d17", "d18", "d19", "d20", "d21", "d22", "d23", "d24", "d25", "d26",
                 "d27", "d28", "d29", "d30", "d31", "memory");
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
  int32x4_t n;
  int32x4_t byZero;
};
inline Dividend dividend(int32_t n) { return {vdupq_n_s32(n), vdupq_n_s32(divQ31(n, 0))}; }

// divQ31(n, d) lane by lane for d > 0 in every lane, a numerator in each lane of n.
[[gnu::always_inline]] inline int32x4_t divPositive(int32x4_t n, int32x4_t d) {
  const int32x4_t s = vreinterpretq_s32_u32(vclzq_u32(vreinterpretq_u32_s32(d)));
  // With 2^31 <= m = d 2^s < 2^32, the index (m / 2 - 2^30 + 2^21) >> 22 is
  // m rounded to a multiple of 2^23, less 256: the rounding shift does the
  // sum and never overflows.
  const uint32x4_t m = vshlq_u32(vreinterpretq_u32_s32(d), s);
  const uint32x4_t i = vrshrq_n_u32(m, 23);
  const int32x4_t inv = lookUp(InvertTable, i, 256);
  const int32x4_t q = vqshlq_s32(w16(n, inv), s);
  return vqaddq_s32(q, q);
}

// The same for one numerator.
[[gnu::always_inline]] inline int32x4_t divPositive(const Dividend& n, int32x4_t d) {
  return divPositive(n.n, d);
}

// divQ31(n, d) lane by lane, from the numerators n and their quotients by 0.
// A lane with d <= 0 takes the quotient by 0 and divides by 1 meanwhile, so
// its table index stays inside the table.
[[gnu::always_inline]] inline int32x4_t divide(int32x4_t n, int32x4_t byZero, int32x4_t d) {
  const uint32x4_t none = vcleq_s32(d, vdupq_n_s32(0));
  return vbslq_s32(none, byZero, divPositive(n, vbslq_s32(none, vdupq_n_s32(1), d)));
}
// divQ31(n, d) lane by lane for one numerator.
[[gnu::always_inline]] inline int32x4_t div(const Dividend& n, int32x4_t d) {
  return divide(n.n, n.byZero, d);
}
// divQ31(n, d) lane by lane, a numerator in each lane. Its quotient by 0 is
// the saturating shift by 31: 0, or the full scale of its sign.
[[gnu::always_inline]] inline int32x4_t div(int32x4_t n, int32x4_t d) {
  return divide(n, vqshlq_n_s32(n, 31), d);
}

}  // namespace ovrix::lanes
#endif
