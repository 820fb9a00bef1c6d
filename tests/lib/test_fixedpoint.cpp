#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

#include "modules/fixedpoint.h"

// Each primitive is checked against its defining formula, evaluated here in a
// different way: floor divisions written out in 64-bit integers, shifts as
// multiplications by powers of two in double (exact for 32-bit values), and
// wrapping as arithmetic modulo 2^32.

namespace {

constexpr int64_t kMax = INT32_MAX;
constexpr int64_t kMin = INT32_MIN;

int64_t floorDiv(int64_t p, int64_t d) {
  int64_t q = p / d;
  if (p % d != 0 && ((p < 0) != (d < 0))) --q;
  return q;
}
int64_t clamp(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }
int64_t sat(int64_t v) { return clamp(v, kMin, kMax); }
int64_t sym(int64_t v) { return clamp(v, -kMax, kMax); }
double satD(double v) { return std::fmin(std::fmax(v, -2147483648.0), 2147483647.0); }
// v modulo 2^32 as a signed word
int64_t wrap(int64_t v) {
  int64_t r = v % 4294967296LL;
  if (r < 0) r += 4294967296LL;
  return r >= 2147483648LL ? r - 4294967296LL : r;
}
int leadingZeros(int32_t v) {
  int n = 0;
  for (int64_t bit = 2147483648LL;
       bit > 0 && (static_cast<int64_t>(static_cast<uint32_t>(v)) & bit) == 0; bit >>= 1)
    ++n;
  return n;
}

// Full scale, the rounding edges of the shifts by 16 and 31, and signs.
const std::vector<int32_t>& boundaryValues() {
  static const std::vector<int32_t> v = {
      INT32_MIN, INT32_MIN + 1, INT32_MIN / 2, -1073741825, -65537,     -65536,
      -32769,    -32768,        -3,            -2,          -1,         0,
      1,         2,             3,             32767,       32768,      65535,
      65536,     1073741823,    1073741824,    INT32_MAX / 2, INT32_MAX - 1, INT32_MAX,
      -123456789, 987654321};
  return v;
}

TEST(FixedPoint, SaturatingSums) {
  for (int32_t a : boundaryValues()) {
    for (int32_t b : boundaryValues()) {
      const int64_t A = a, B = b;
      EXPECT_EQ(fx::satAdd(a, b), sat(A + B)) << a << ' ' << b;
      EXPECT_EQ(fx::satSub(a, b), sat(A - B)) << a << ' ' << b;
      EXPECT_EQ(fx::satDAdd(a, b), sat(A + sat(2 * B))) << a << ' ' << b;
      EXPECT_EQ(fx::satDSub(a, b), sat(A - sat(2 * B))) << a << ' ' << b;
      EXPECT_EQ(fx::addWrap(a, b), wrap(A + B)) << a << ' ' << b;
      EXPECT_EQ(fx::subWrap(a, b), wrap(A - B)) << a << ' ' << b;
    }
  }
}

TEST(FixedPoint, Products) {
  for (int32_t a : boundaryValues()) {
    for (int32_t b : boundaryValues()) {
      const int64_t p = int64_t{a} * b;
      EXPECT_EQ(fx::mulHigh(a, b), floorDiv(p, 4294967296LL)) << a << ' ' << b;
      EXPECT_EQ(fx::fracMul(a, b), sym(2 * floorDiv(p, 4294967296LL))) << a << ' ' << b;
      EXPECT_EQ(fx::mulQ31(a, b), sat(floorDiv(p, 2147483648LL))) << a << ' ' << b;
      EXPECT_EQ(fx::mulQ31R(a, b), sat(floorDiv(p + 1073741824LL, 2147483648LL))) << a << ' ' << b;
      const int16_t h = static_cast<int16_t>(clamp(b, INT16_MIN, INT16_MAX));
      EXPECT_EQ(fx::mulW16(a, h), floorDiv(int64_t{a} * h, 65536)) << a << ' ' << h;
    }
  }
  // Products that round toward minus infinity, not toward zero.
  EXPECT_EQ(fx::mulHigh(-1, 1), -1);
  EXPECT_EQ(fx::mulQ31(-1, 1), -1);
  EXPECT_EQ(fx::mulQ31R(-1, 1073741824), 0);
  EXPECT_EQ(fx::mulQ31R(-3, 1073741824), -1);
  EXPECT_EQ(fx::mulW16(-1, 1), -1);
  // Full scale squared.
  EXPECT_EQ(fx::mulQ31(INT32_MIN, INT32_MIN), INT32_MAX);
  EXPECT_EQ(fx::fracMul(INT32_MIN, INT32_MIN), INT32_MAX);
  EXPECT_EQ(fx::fracMul(INT32_MAX, INT32_MAX), INT32_MAX - 1);
}

TEST(FixedPoint, ClampsAndMagnitude) {
  struct Case {
    int64_t v;
    int32_t sat32, clampSym;
  };
  const Case cases[] = {{kMin - 1, INT32_MIN, -INT32_MAX},
                        {kMin, INT32_MIN, -INT32_MAX},
                        {kMin + 1, -INT32_MAX, -INT32_MAX},
                        {-1, -1, -1},
                        {0, 0, 0},
                        {kMax, INT32_MAX, INT32_MAX},
                        {kMax + 1, INT32_MAX, INT32_MAX},
                        {INT64_MAX, INT32_MAX, INT32_MAX},
                        {INT64_MIN, INT32_MIN, -INT32_MAX}};
  for (const auto& c : cases) {
    EXPECT_EQ(fx::sat32(c.v), c.sat32) << c.v;
    EXPECT_EQ(fx::clampSym(c.v), c.clampSym) << c.v;
  }
  for (int32_t a : boundaryValues())
    EXPECT_EQ(fx::absSat(a), std::min<int64_t>(std::llabs(a), kMax));
  EXPECT_EQ(fx::absSat(INT32_MIN), INT32_MAX);
}

TEST(FixedPoint, Shifts) {
  const int counts[] = {0, 1, 2, 15, 16, 30, 31, 32, 33, 40, 63, 64, 100};
  for (int32_t v : boundaryValues()) {
    for (int n : counts) {
      const double scaled = std::ldexp(static_cast<double>(v), n);
      EXPECT_EQ(fx::shlSat(v, n), static_cast<int64_t>(satD(scaled))) << v << " << " << n;
      EXPECT_EQ(fx::shlSym(v, n), static_cast<int64_t>(std::fmax(satD(scaled), -2147483647.0)))
          << v << " << " << n;
      const int64_t plain =
          n >= 32 ? 0 : wrap(static_cast<int64_t>(std::fmod(scaled, 4294967296.0)));
      EXPECT_EQ(fx::shl(v, n), plain) << v << " << " << n;
      const int64_t arith = n >= 32 ? (v < 0 ? -1 : 0) : floorDiv(v, int64_t{1} << n);
      EXPECT_EQ(fx::sra(v, n), arith) << v << " >> " << n;
      const uint32_t u = static_cast<uint32_t>(v);
      EXPECT_EQ(fx::srl(u, n), n >= 32 ? 0u : static_cast<uint32_t>(u / (uint64_t{1} << n)));
      EXPECT_EQ(fx::shl64(v, n), n >= 64 ? 0
                                         : static_cast<int64_t>(static_cast<uint64_t>(int64_t{v}) *
                                                                (uint64_t{1} << n)));
    }
    EXPECT_EQ(fx::clz(v), leadingZeros(v)) << v;
    EXPECT_EQ(fx::low32(int64_t{v} + 3 * 4294967296LL), v);
    EXPECT_EQ(fx::low32(int64_t{v} - 5 * 4294967296LL), v);
  }
  EXPECT_EQ(fx::clz(0), 32);
  EXPECT_EQ(fx::shl(1, 32), 0);
  EXPECT_EQ(fx::shl(-1, 40), 0);
  EXPECT_EQ(fx::shl(1, 31), INT32_MIN);
}

// Saturating steps repeated on one value clamp once: n saturating doublings
// are shlSat(v, n), and v + 2v with both steps saturated is 3v clamped. The
// kernels rely on this; checked around every threshold and on a random sweep.
TEST(FixedPoint, RepeatedSaturatingStepsClampOnce) {
  std::vector<int32_t> values = boundaryValues();  // a copy, extended below
  for (int64_t edge : {int64_t{1} << 27, int64_t{1} << 28, int64_t{1} << 29, int64_t{1} << 30,
                       (int64_t{1} << 31) / 3, int64_t{1} << 31})
    for (int64_t d = -300; d <= 300; ++d)
      for (int64_t v : {edge + d, -edge + d})
        if (v >= INT32_MIN && v <= INT32_MAX) values.push_back(static_cast<int32_t>(v));
  std::mt19937 rng(7);
  for (int i = 0; i < 200000; ++i) values.push_back(static_cast<int32_t>(rng()) >> (i % 8));
  for (int32_t v : values) {
    int32_t r = v;
    for (int n = 1; n <= 4; ++n) {
      r = fx::satAdd(r, r);
      ASSERT_EQ(fx::shlSat(v, n), r) << v << " doubled " << n << " times";
    }
    ASSERT_EQ(fx::sat32(int64_t{v} * 3), fx::satDAdd(v, v)) << v;
  }
}

TEST(FixedPoint, TruncationToInt32) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double v;
    int32_t r;
  };
  const Case cases[] = {{std::nan(""), 0},
                        {inf, INT32_MAX},
                        {-inf, INT32_MIN},
                        {1e300, INT32_MAX},
                        {-1e300, INT32_MIN},
                        {2147483648.0, INT32_MAX},
                        {2147483647.9, INT32_MAX},
                        {2147483647.0, INT32_MAX},
                        {-2147483648.0, INT32_MIN},
                        {-2147483648.9, INT32_MIN},
                        {-2147483649.0, INT32_MIN},
                        {1.9, 1},
                        {-1.9, -1},
                        {0.5, 0},
                        {-0.5, 0},
                        {-0.0, 0},
                        {123456.75, 123456}};
  for (const auto& c : cases) EXPECT_EQ(fx::truncToInt32(c.v), c.r) << c.v;
}

// The division written out from its definition, with the reciprocal taken
// from the table's rule rather than from the table.
int64_t referenceDiv(int32_t n, int32_t d) {
  if (d <= 0) return n == 0 ? 0 : n > 0 ? kMax : kMin;
  const int s = leadingZeros(d);
  const int64_t m = int64_t{d} << (s - 1);
  const int64_t i = floorDiv(m - 1073741824LL + 2097152LL, 4194304LL);
  const int64_t r = std::min<int64_t>(32767, 8388608LL / (256 + i));
  const int64_t q = sat(floorDiv(int64_t{n} * r, 65536) * (int64_t{1} << s));
  return sat(2 * q);
}

TEST(FixedPoint, DivisionEdges) {
  EXPECT_EQ(fx::divQ31(0, 0), 0);
  EXPECT_EQ(fx::divQ31(5, 0), INT32_MAX);
  EXPECT_EQ(fx::divQ31(-5, 0), INT32_MIN);
  EXPECT_EQ(fx::divQ31(0, -7), 0);
  EXPECT_EQ(fx::divQ31(1, INT32_MIN), INT32_MAX);
  EXPECT_EQ(fx::divQ31(INT32_MIN, -1), INT32_MIN);
  // 0.5 normalises to the first entry, full scale to the last.
  EXPECT_EQ(fx::divQ31(1 << 29, 1 << 30), 4 * ((int64_t{1} << 29) * 32767 / 65536));
  EXPECT_EQ(fx::divQ31(1 << 29, INT32_MAX), 4 * ((int64_t{1} << 29) * 16384 / 65536));
  // Quotients of 2 and more saturate instead of wrapping.
  EXPECT_EQ(fx::divQ31(INT32_MAX, 1), INT32_MAX);
  EXPECT_EQ(fx::divQ31(INT32_MIN, 1), INT32_MIN);
  EXPECT_EQ(fx::divQ31(1 << 30, 1 << 28), INT32_MAX);
  EXPECT_EQ(fx::divQ31(-(1 << 30), 1 << 28), INT32_MIN);
}

TEST(FixedPoint, DivisionSweep) {
  std::vector<int32_t> divisors;
  for (int k = 0; k < 31; ++k) {
    const int32_t p = static_cast<int32_t>(int64_t{1} << k);
    divisors.push_back(p);
    if (k > 1) divisors.push_back(p - 1);
    if (k > 1) divisors.push_back(p + p / 3);
  }
  divisors.push_back(INT32_MAX);
  for (int64_t d = 1000003; d < INT32_MAX; d += 21474837)
    divisors.push_back(static_cast<int32_t>(d));

  for (int32_t d : divisors) {
    const int s = leadingZeros(d);
    std::vector<int32_t> numerators = {0,        1, -1, d / 2,     -(d / 2), d - 1,
                                       -(d - 1), d, -d, INT32_MAX, INT32_MIN};
    for (int k = 1; k < 64; ++k) numerators.push_back(static_cast<int32_t>(int64_t{d} * k / 64));
    for (int k = 1; k < 64; ++k)
      numerators.push_back(static_cast<int32_t>(sat(-int64_t{d} * k / 37)));
    for (int32_t n : numerators) {
      const int32_t got = fx::divQ31(n, d);
      ASSERT_EQ(got, referenceDiv(n, d)) << n << " / " << d;
      // Against the exact quotient: half a table bucket (1/1024 of a mantissa
      // of at least 0.5), the Q15 reciprocal and the truncated product.
      const double exact = static_cast<double>(n) / d * 2147483648.0;
      const double expected = satD(exact);
      const double bound =
          std::fabs(expected) * (1.0 / 512 + 1.0 / 16384 + 1e-6) + std::ldexp(1.0, s + 1);
      ASSERT_LE(std::fabs(got - expected), bound) << n << " / " << d;
    }
  }
}

}  // namespace
