#include "engine/eqkernels.h"

#include "modules/fixedpoint.h"

namespace {

// a + b clamped to the 64-bit range, without a branch.
inline int64_t satAdd64(int64_t a, int64_t b) {
  const uint64_t ua = static_cast<uint64_t>(a);
  const uint64_t ub = static_cast<uint64_t>(b);
  const uint64_t sum = ua + ub;
  // all ones when a and b share a sign the sum lacks
  const uint64_t overflow = 0 - (((ua ^ sum) & (ub ^ sum)) >> 63);
  // INT64_MAX for a >= 0, INT64_MIN for a < 0
  const uint64_t limit = (ua >> 63) + static_cast<uint64_t>(INT64_MAX);
  return static_cast<int64_t>((sum & ~overflow) | (limit & overflow));
}

// acc + 2ab, the doubling and the addition saturating
inline int64_t satDoubleMac(int64_t acc, int32_t a, int32_t b) {
  const int64_t p = int64_t{a} * b;
  return satAdd64(acc, satAdd64(p, p));
}

// One section on one channel: bits 31..62 of the saturated accumulator of
// 2(x b0 + x1 b1 + x2 b2 + y1 na1 + y2 na2), summed in this order.
[[gnu::noinline, gnu::cold]] int32_t sectionOutSaturating(int32_t x, int32_t x1, int32_t x2,
                                                          int32_t y1, int32_t y2, int32_t b0,
                                                          int32_t b1, int32_t b2, int32_t na1,
                                                          int32_t na2) {
  int64_t acc = satDoubleMac(0, x, b0);
  acc = satDoubleMac(acc, x1, b1);
  acc = satDoubleMac(acc, x2, b2);
  acc = satDoubleMac(acc, y1, na1);
  acc = satDoubleMac(acc, y2, na2);
  return fx::low32(acc >> 31);
}

// acc + 2ab in plain 64-bit arithmetic; false when the doubling or the
// addition leaves the 64-bit range, that is when the saturating form clamps.
[[gnu::always_inline]] inline bool plainDoubleMac(int64_t& acc, int32_t a, int32_t b) {
  const int64_t p = int64_t{a} * b;
  int64_t d;
  if (__builtin_add_overflow(p, p, &d)) return false;
  return !__builtin_add_overflow(acc, d, &acc);
}

// The same section. As long as no step of the sum leaves the 64-bit range the
// saturating sum is the plain one; only when a step would clamp (rare: near
// full-scale words on both sides of a product) is the section recomputed with
// the clamping sequence.
[[gnu::always_inline]] inline int32_t sectionOut(int32_t x, int32_t x1, int32_t x2, int32_t y1,
                                                 int32_t y2, int32_t b0, int32_t b1, int32_t b2,
                                                 int32_t na1, int32_t na2) {
  int64_t acc = 0;
  if (__builtin_expect(plainDoubleMac(acc, x, b0) && plainDoubleMac(acc, x1, b1) &&
                           plainDoubleMac(acc, x2, b2) && plainDoubleMac(acc, y1, na1) &&
                           plainDoubleMac(acc, y2, na2),
                       1))
    return fx::low32(acc >> 31);
  return sectionOutSaturating(x, x1, x2, y1, y2, b0, b1, b2, na1, na2);
}

template <int N>
inline void runCascade(int32_t frame[2], OvrixEqPair* state, const OvrixEqStereoCoefs* coefs) {
  int32_t xl = frame[0];
  int32_t xr = frame[1];
  // The input history of a section is the output history of the one before.
  OvrixEqPair x1 = state[0];
  OvrixEqPair x2 = state[1];
  state[1] = state[0];
  state[0] = OvrixEqPair{xl, xr};
#pragma GCC unroll 10
  for (int k = 0; k < N; ++k) {
    const OvrixEqStereoCoefs& c = coefs[k];
    OvrixEqPair& y1 = state[2 * k + 2];
    OvrixEqPair& y2 = state[2 * k + 3];
    const int32_t yl = sectionOut(xl, x1.left, x2.left, y1.left, y2.left, c.b0s, c.b1s[0],
                                  c.b2s[0], c.na1[0], c.na2[0]);
    const int32_t yr = sectionOut(xr, x1.right, x2.right, y1.right, y2.right, c.b0s, c.b1s[1],
                                  c.b2s[1], c.na1[1], c.na2[1]);
    x1 = y1;
    x2 = y2;
    y2 = y1;
    y1 = OvrixEqPair{yl, yr};
    xl = yl;
    xr = yr;
  }
  frame[0] = xl;
  frame[1] = xr;
}

}  // namespace

void OvrixEqProcess1(int32_t frame[2], OvrixEqPair state[22], const OvrixEqStereoCoefs coefs[10]) {
  runCascade<10>(frame, state, coefs);
}

void OvrixEqProcess2(int32_t frame[2], OvrixEqPair state[12], const OvrixEqStereoCoefs coefs[5]) {
  runCascade<5>(frame, state, coefs);
}
