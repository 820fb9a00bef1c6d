#pragma once
// The fixed-point vocabulary of the per-sample chains. Every value is a signed
// 32-bit word; products are formed exactly in 64 bits. Where the arithmetic is
// meant to wrap (plain shifts, unsaturated sums) it goes through unsigned
// arithmetic, so nothing here has undefined behaviour.
//
// Each primitive states its contract in one line. Primitives with a
// precondition ("h halved", "a never -2^31", ...) skip a clamp that their
// operands cannot reach; a build with -DOVRIX_FIXED_CHECKED=ON asserts every
// such precondition, with the same results.

#include <stdint.h>

#include <bit>
#include <cmath>
#include <limits>
#include <type_traits>

#include "modules/dspmath.h"

// On ARM processors with the DSP instructions the saturating sums and the
// 16-bit-factor product are single instructions with the same results; the
// portable forms stay for constant evaluation and every other processor.
#if defined(__ARM_FEATURE_DSP)
#include <arm_acle.h>
#define OVRIX_ARM_DSP 1
#endif

#if defined(OVRIX_FIXED_CHECKED)
namespace ovrix {
// Reports the broken precondition and aborts (checked builds only).
[[noreturn]] void fixedCheckFailed(const char* condition, const char* file, int line);
}  // namespace ovrix
#define OVRIX_EXPECT(cond) \
  ((cond) ? static_cast<void>(0) : ::ovrix::fixedCheckFailed(#cond, __FILE__, __LINE__))
#else
#define OVRIX_EXPECT(cond) static_cast<void>(0)
#endif

namespace ovrix {

inline constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
inline constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
inline constexpr int32_t kHalfMax = (1 << 30) - 1;  // largest halved word
inline constexpr int32_t kHalfMin = -(1 << 30);     // smallest halved word

// ---- Changes of format ----------------------------------------------------

// A 16-bit sample as a chain word: shifted left by 12 (full scale 2^27).
constexpr int32_t wordOfSample(int16_t s) { return int32_t{s} * 4096; }
// A chain word as a 16-bit sample: shifted right by 16 and truncated.
constexpr int16_t sampleOfWord(int32_t w) { return static_cast<int16_t>(w >> 16); }
// The upper half of a Q31 word as a Q15 factor.
constexpr int16_t upperQ15(int32_t v) { return static_cast<int16_t>(v >> 16); }
// A Q15 factor as a Q31 word: shifted left by 16 (32767 gives 0x7fff0000).
constexpr int32_t q31OfQ15(int16_t k) {
  return static_cast<int32_t>(static_cast<uint32_t>(int32_t{k}) << 16);
}
// v >> 1: a halved word, always within [kHalfMin, kHalfMax].
constexpr int32_t half(int32_t v) { return v >> 1; }

// ---- Clamps and sums ------------------------------------------------------

// v clamped to [-2^31, 2^31 - 1]
constexpr int32_t sat32(int64_t v) {
  return v > kMax ? kMax : v < kMin ? kMin : static_cast<int32_t>(v);
}
// v clamped to [-(2^31 - 1), 2^31 - 1]: the most negative word is never produced
constexpr int32_t clampSym(int64_t v) {
  return v > kMax ? kMax : v < -kMax ? -kMax : static_cast<int32_t>(v);
}

// a + b, saturated. Only operands of one sign overflow, towards the sign of a;
// the overflow flag and one select keep the dependency chain short.
constexpr int32_t satAdd(int32_t a, int32_t b) {
#if defined(OVRIX_ARM_DSP)
  if (!std::is_constant_evaluated()) return __qadd(a, b);
#endif
  int32_t r = 0;
  return __builtin_add_overflow(a, b, &r) ? (a >> 31) ^ kMax : r;
}
// a - b, saturated; likewise it can only overflow towards the sign of a
constexpr int32_t satSub(int32_t a, int32_t b) {
#if defined(OVRIX_ARM_DSP)
  if (!std::is_constant_evaluated()) return __qsub(a, b);
#endif
  int32_t r = 0;
  return __builtin_sub_overflow(a, b, &r) ? (a >> 31) ^ kMax : r;
}
// a + 2b with both additions saturated
constexpr int32_t satDAdd(int32_t a, int32_t b) {
#if defined(OVRIX_ARM_DSP)
  if (!std::is_constant_evaluated()) {
    int32_t r;
    asm("qdadd %0, %1, %2" : "=r"(r) : "r"(a), "r"(b));
    return r;
  }
#endif
  return satAdd(a, satAdd(b, b));
}
// a - 2b with the doubling and the difference saturated
constexpr int32_t satDSub(int32_t a, int32_t b) {
#if defined(OVRIX_ARM_DSP)
  if (!std::is_constant_evaluated()) {
    int32_t r;
    asm("qdsub %0, %1, %2" : "=r"(r) : "r"(a), "r"(b));
    return r;
  }
#endif
  return satSub(a, satAdd(b, b));
}

// 3a clamped to [-2^31, 2^31 - 1]; a + 2a with both steps saturated clamps exactly so
constexpr int32_t sat3x(int32_t a) {
#if defined(OVRIX_ARM_DSP)
  if (!std::is_constant_evaluated()) return satDAdd(a, a);
#endif
  return sat32(int64_t{a} * 3);
}

// a + b modulo 2^32 (not saturated)
constexpr int32_t addWrap(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
// a - b modulo 2^32 (not saturated)
constexpr int32_t subWrap(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
// a + b where the caller knows the sum fits: the plain sum, nothing clamped.
constexpr int32_t addExact(int32_t a, int32_t b) {
  OVRIX_EXPECT(int64_t{a} + b == static_cast<int32_t>(int64_t{a} + b));
  return addWrap(a, b);
}
// Sum of two halved words (any words, halved first): always in range.
constexpr int32_t addHalves(int32_t a, int32_t b) { return half(a) + half(b); }
// Difference of two halved words: always in range, and never -2^31.
constexpr int32_t subHalves(int32_t a, int32_t b) { return half(a) - half(b); }

// a + b clamped to the 64-bit range, without a branch.
constexpr int64_t satAdd64(int64_t a, int64_t b) {
  const uint64_t ua = static_cast<uint64_t>(a);
  const uint64_t ub = static_cast<uint64_t>(b);
  const uint64_t sum = ua + ub;
  // all ones when a and b share a sign the sum lacks
  const uint64_t overflow = 0 - (((ua ^ sum) & (ub ^ sum)) >> 63);
  // INT64_MAX for a >= 0, INT64_MIN for a < 0
  const uint64_t limit = (ua >> 63) + static_cast<uint64_t>(INT64_MAX);
  return static_cast<int64_t>((sum & ~overflow) | (limit & overflow));
}
// acc + 2ab in 64 bits, the doubling and the addition saturating
constexpr int64_t satDoubleMac(int64_t acc, int32_t a, int32_t b) {
  const int64_t p = int64_t{a} * b;
  return satAdd64(acc, satAdd64(p, p));
}

// ---- Magnitudes -----------------------------------------------------------

// |x|, saturated: |-2^31| is 2^31 - 1
constexpr int32_t absSat(int32_t x) { return x == kMin ? kMax : x < 0 ? -x : x; }
// |x| for a word that is never -2^31 (a halved word, a difference of halves).
constexpr int32_t absNotMin(int32_t x) {
  OVRIX_EXPECT(x != kMin);
  return x < 0 ? -x : x;
}

// ---- Products -------------------------------------------------------------

// floor(a * b / 2^32): the high word of the 64-bit product
constexpr int32_t mulHigh(int32_t a, int32_t b) {
  return static_cast<int32_t>((int64_t{a} * b) >> 32);
}
// acc + mulHigh(a, b) modulo 2^32 (not saturated)
constexpr int32_t mulHighAdd(int32_t acc, int32_t a, int32_t b) {
#if defined(OVRIX_ARM_DSP)
  // the multiply-accumulate of the high word: (acc 2^32 + a b) / 2^32, truncated
  if (!std::is_constant_evaluated()) {
    int32_t r;
    asm("smmla %0, %1, %2, %3" : "=r"(r) : "r"(a), "r"(b), "r"(acc));
    return r;
  }
#endif
  return addWrap(acc, mulHigh(a, b));
}
// clampSym(2 * mulHigh(a, b)): the Q31 product with its lowest bit cleared
constexpr int32_t fracMul(int32_t a, int32_t b) {
#if defined(OVRIX_ARM_DSP)
  // the high word is within [-2^30, 2^30]: its saturated double, -2^31 moved up by one
  if (!std::is_constant_evaluated()) {
    const int32_t h = mulHigh(a, b);
    const int32_t r = __qadd(h, h);
    return r == kMin ? -kMax : r;
  }
#endif
  return clampSym(int64_t{mulHigh(a, b)} * 2);
}
// floor(a * b / 2^31), saturated
constexpr int32_t mulQ31(int32_t a, int32_t b) { return sat32((int64_t{a} * b) >> 31); }
// floor((a * b + 2^30) / 2^31), saturated
constexpr int32_t mulQ31R(int32_t a, int32_t b) {
#if defined(OVRIX_ARM_DSP)
  // as mulQ31Top: only (-2^31)(-2^31) leaves the range, and the high word
  // of the rounded sum reaches 2^30 for it alone
  if (!std::is_constant_evaluated()) {
    const int64_t p = int64_t{a} * b + (int64_t{1} << 30);
    const int32_t hi = static_cast<int32_t>(p >> 32);
    return __qadd(hi, hi) | static_cast<int32_t>(static_cast<uint32_t>(p) >> 31);
  }
#endif
  return sat32((int64_t{a} * b + (int64_t{1} << 30)) >> 31);
}
// floor(a * h / 2^16) for a 16-bit h; a Q15 factor applied this way also halves
constexpr int32_t mulW16(int32_t a, int16_t h) {
#if defined(OVRIX_ARM_DSP)
  // bits 47..16 of the 48-bit product, plus 0
  if (!std::is_constant_evaluated()) return __smlawb(a, h, 0);
#endif
  return static_cast<int32_t>((int64_t{a} * h) >> 16);
}

// mulQ31(a, b) with one clamp: the quotient lies in [-(2^31 - 1), 2^31], and
// only (-2^31)(-2^31) leaves the range, at the top.
constexpr int32_t mulQ31Top(int32_t a, int32_t b) {
#if defined(OVRIX_ARM_DSP)
  // The high word is within [-2^30, 2^30] and reaches 2^30 only for
  // (-2^31)(-2^31): its saturated double is the clamp, and the bit below
  // comes from the low word.
  if (!std::is_constant_evaluated()) {
    const int64_t p = int64_t{a} * b;
    const int32_t hi = static_cast<int32_t>(p >> 32);
    return __qadd(hi, hi) | static_cast<int32_t>(static_cast<uint32_t>(p) >> 31);
  }
#endif
  const int64_t q = (int64_t{a} * b) >> 31;
  return q > kMax ? kMax : static_cast<int32_t>(q);
}
// mulQ31(h, b) for a halved word h: within [-2^30, 2^30], nothing to clamp.
constexpr int32_t mulQ31OfHalf(int32_t h, int32_t b) {
  OVRIX_EXPECT(h >= kHalfMin && h <= kHalfMax);
  return static_cast<int32_t>((int64_t{h} * b) >> 31);
}
// shlSat(mulQ31(a, b), 1) with one clamp: 2 floor(a b / 2^31), saturated.
constexpr int32_t mulQ31Twice(int32_t a, int32_t b) {
#if defined(OVRIX_ARM_DSP)
  if (!std::is_constant_evaluated()) {
    const int32_t q = mulQ31Top(a, b);
    return __qadd(q, q);
  }
#endif
  return sat32(((int64_t{a} * b) >> 31) * 2);
}
// mulQ31Twice(h, b) for a halved word h: within [-2^31, 2^31], only the top clamps.
constexpr int32_t mulQ31TwiceOfHalf(int32_t h, int32_t b) {
  OVRIX_EXPECT(h >= kHalfMin && h <= kHalfMax);
#if defined(OVRIX_ARM_DSP)
  if (!std::is_constant_evaluated()) {
    const int32_t q = static_cast<int32_t>((int64_t{h} * b) >> 31);
    return __qadd(q, q);
  }
#endif
  const int64_t q = ((int64_t{h} * b) >> 31) * 2;
  return q > kMax ? kMax : static_cast<int32_t>(q);
}
// mulQ31R(v, 0x7fff0000), the headroom factor 32767 / 32768: a factor below
// one with rounding never leaves the range, so nothing is clamped.
constexpr int32_t mulQ31OfHeadroom(int32_t v) {
  return static_cast<int32_t>((int64_t{v} * 0x7fff0000 + (int64_t{1} << 30)) >> 31);
}
// mulQ31R(a, b) for a word a that is never -2^31: |a b| + 2^30 stays below
// 2^62, so the rounded quotient is within [-(2^31 - 1), 2^31 - 1].
constexpr int32_t mulQ31RNotMin(int32_t a, int32_t b) {
  OVRIX_EXPECT(a != kMin);
  return static_cast<int32_t>((int64_t{a} * b + (int64_t{1} << 30)) >> 31);
}

// ---- Shifts ---------------------------------------------------------------

// v * 2^n clamped to [-2^31, 2^31 - 1] (n >= 0)
// (0 stays 0 for every n; below 32 the product already gives it.)
constexpr int32_t shlSat(int32_t v, int n) {
  OVRIX_EXPECT(n >= 0);
  if (n >= 32) return v == 0 ? 0 : v > 0 ? kMax : kMin;
#if defined(OVRIX_ARM_DSP)
  // the plain shift, where shifting back gives v again; else the clamp by the sign
  if (!std::is_constant_evaluated()) {
    const int32_t r = static_cast<int32_t>(static_cast<uint32_t>(v) << n);
    return (r >> n) == v ? r : (v >> 31) ^ kMax;
  }
#endif
  return sat32(int64_t{v} * (int64_t{1} << n));
}
// clampSym(v * 2^n) (n >= 0)
constexpr int32_t shlSym(int32_t v, int n) {
  OVRIX_EXPECT(n >= 0);
  if (n >= 32) return v == 0 ? 0 : v > 0 ? kMax : -kMax;
#if defined(OVRIX_ARM_DSP)
  // as shlSat, and -2^31 moved up by one
  // a shift known to be small: saturating doublings compose
  if (!std::is_constant_evaluated() && __builtin_constant_p(n) && n <= 3) {
    int32_t r = v;
    for (int k = 0; k < n; ++k) r = __qadd(r, r);
    return r == kMin ? -kMax : r;
  }
  if (!std::is_constant_evaluated()) {
    const int32_t s = static_cast<int32_t>(static_cast<uint32_t>(v) << n);
    const int32_t r = (s >> n) == v ? s : (v >> 31) ^ kMax;
    return r == kMin ? -kMax : r;
  }
#endif
  return clampSym(int64_t{v} * (int64_t{1} << n));
}
// v << n as a plain two's-complement shift that does not saturate; 0 for n >= 32
constexpr int32_t shl(int32_t v, int n) {
  return n >= 32 ? 0 : static_cast<int32_t>(static_cast<uint32_t>(v) << n);
}
// 64-bit v << n, wrapping; 0 for n >= 64
constexpr int64_t shl64(int64_t v, int n) {
  return n >= 64 ? 0 : static_cast<int64_t>(static_cast<uint64_t>(v) << n);
}
// v >> n, arithmetic; the sign for n >= 32
constexpr int32_t sra(int32_t v, int n) { return n >= 32 ? (v < 0 ? -1 : 0) : v >> n; }
// v >> n, logical
constexpr uint32_t srl(uint32_t v, int n) { return n >= 32 ? 0 : v >> n; }
// low 32 bits of a 64-bit value
constexpr int32_t low32(int64_t v) { return static_cast<int32_t>(static_cast<uint64_t>(v)); }
// count of leading zero bits (32 for 0)
constexpr int clz(int32_t v) { return std::countl_zero(static_cast<uint32_t>(v)); }

// ---- Followers ------------------------------------------------------------

// One step of a one-pole follower: the state moves toward the target and keeps
// the fraction c (Q31) of its distance, target + 2 mulHigh(state - target, c),
// saturating. c = 0 jumps to the target.
constexpr int32_t moveToward(int32_t state, int32_t target, int32_t c) {
  return satDAdd(target, mulHigh(satSub(state, target), c));
}
// The same with a Q15 coefficient: target + 2 mulW16(state - target, c).
constexpr int32_t moveToward16(int32_t state, int32_t target, int16_t c) {
  return satDAdd(target, mulW16(satSub(state, target), c));
}

// ---- Division -------------------------------------------------------------

// n / d for Q31 words through InvertTable. d <= 0 gives 0, +full or -full
// scale by the sign of n; a quotient of 2 or more saturates.
inline int32_t divQ31(int32_t n, int32_t d) {
  if (d <= 0) return n == 0 ? 0 : n > 0 ? kMax : kMin;
  const int s = clz(d);
  const int32_t m = shl(d, s - 1);  // 2^30 <= m < 2^31
  const int32_t i = addWrap(m, static_cast<int32_t>(0xc0200000u)) >> 22;
  const int32_t q = shlSat(mulW16(n, InvertTable[i]), s);
  return satAdd(q, q);
}

// A double truncated toward zero into an int32 as the target's conversion
// instruction does: NaN gives 0, values beyond the range saturate.
inline int32_t truncToInt32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return kMax;
  if (v <= -2147483648.0) return kMin;
  return static_cast<int32_t>(v);
}

}  // namespace ovrix
