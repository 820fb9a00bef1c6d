#pragma once
// Fixed-point primitives of the per-sample chains. Every value is a signed
// 32-bit word; products are formed exactly in 64 bits. Where the arithmetic is
// meant to wrap (plain shifts, unsaturated sums) it goes through unsigned
// arithmetic, so nothing here has undefined behaviour.

#include <stdint.h>

#include <bit>
#include <cmath>
#include <limits>

#include "modules/dspmath.h"

namespace fx {

inline constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
inline constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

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
  int32_t r = 0;
  return __builtin_add_overflow(a, b, &r) ? (a >> 31) ^ kMax : r;
}
// a - b, saturated; likewise it can only overflow towards the sign of a
constexpr int32_t satSub(int32_t a, int32_t b) {
  int32_t r = 0;
  return __builtin_sub_overflow(a, b, &r) ? (a >> 31) ^ kMax : r;
}
// a + 2b with both additions saturated
constexpr int32_t satDAdd(int32_t a, int32_t b) { return satAdd(a, satAdd(b, b)); }
// a - 2b with the doubling and the difference saturated
constexpr int32_t satDSub(int32_t a, int32_t b) { return satSub(a, satAdd(b, b)); }

// floor(a * b / 2^32): the high word of the 64-bit product
constexpr int32_t mulHigh(int32_t a, int32_t b) {
  return static_cast<int32_t>((int64_t{a} * b) >> 32);
}
// clampSym(2 * mulHigh(a, b)): the Q31 product with its lowest bit cleared
constexpr int32_t fracMul(int32_t a, int32_t b) { return clampSym(int64_t{mulHigh(a, b)} * 2); }
// floor(a * b / 2^31), saturated
constexpr int32_t mulQ31(int32_t a, int32_t b) { return sat32((int64_t{a} * b) >> 31); }
// floor((a * b + 2^30) / 2^31), saturated
constexpr int32_t mulQ31R(int32_t a, int32_t b) {
  return sat32((int64_t{a} * b + (int64_t{1} << 30)) >> 31);
}
// floor(a * h / 2^16) for a 16-bit h; a Q15 factor applied this way also halves
constexpr int32_t mulW16(int32_t a, int16_t h) {
  return static_cast<int32_t>((int64_t{a} * h) >> 16);
}

// v * 2^n clamped to [-2^31, 2^31 - 1] (n >= 0)
// (0 stays 0 for every n; below 32 the product already gives it.)
constexpr int32_t shlSat(int32_t v, int n) {
  if (n >= 32) return v == 0 ? 0 : v > 0 ? kMax : kMin;
  return sat32(int64_t{v} * (int64_t{1} << n));
}
// clampSym(v * 2^n) (n >= 0)
constexpr int32_t shlSym(int32_t v, int n) {
  if (n >= 32) return v == 0 ? 0 : v > 0 ? kMax : -kMax;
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
// a + b modulo 2^32 (not saturated)
constexpr int32_t addWrap(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
// a - b modulo 2^32 (not saturated)
constexpr int32_t subWrap(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
// low 32 bits of a 64-bit value
constexpr int32_t low32(int64_t v) { return static_cast<int32_t>(static_cast<uint64_t>(v)); }
// |x|, saturated: |-2^31| is 2^31 - 1
constexpr int32_t absSat(int32_t x) { return x == kMin ? kMax : x < 0 ? -x : x; }
// count of leading zero bits (32 for 0)
constexpr int clz(int32_t v) { return std::countl_zero(static_cast<uint32_t>(v)); }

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

}  // namespace fx
