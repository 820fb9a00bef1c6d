/*
 * Compares saturating, wrapping, shifting, multiplying and dividing primitives on 32-bit words
 * with slow models of the same operations, and shortened forms with the full primitives they stand
 * in for. The helpers at the top are the models, and the tests join them into formulas or state
 * the results outright. Operands come from a shared list of edge values, from tables and from
 * random words with fixed seeds, which makes a failure repeatable. A test of broken preconditions
 * is built only in the checked configuration.
 */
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

// Held in 64 bits so that kMin - 1, kMax + 1 and -kMin are ordinary values instead of overflows.
constexpr int64_t kMax = INT32_MAX;
constexpr int64_t kMin = INT32_MIN;

int64_t floorDiv(int64_t p, int64_t d) {
  int64_t q = p / d;
  // C++ division drops the fraction toward zero, so an inexact negative quotient comes out one too
  // high: -1 / 65536 gives 0 and is corrected to -1.
  if (p % d != 0 && ((p < 0) != (d < 0))) --q;
  return q;
}
int64_t clamp(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }
int64_t sat(int64_t v) { return clamp(v, kMin, kMax); }
// The symmetric range leaves out INT32_MIN, so a result can be negated without overflow.
int64_t sym(int64_t v) { return clamp(v, -kMax, kMax); }
double satD(double v) { return std::fmin(std::fmax(v, -2147483648.0), 2147483647.0); }
// v modulo 2^32 as a signed word
int64_t wrap(int64_t v) {
  // The remainder takes the sign of v, so it is first moved into 0..2^32-1; the upper half then
  // stands for the negative words. INT32_MAX + 1 thus becomes INT32_MIN.
  int64_t r = v % 4294967296LL;
  if (r < 0) r += 4294967296LL;
  return r >= 2147483648LL ? r - 4294967296LL : r;
}
int leadingZeros(int32_t v) {
  int n = 0;
  // The single bit walks down from 2^31 and reaches zero after bit 0, so v = 0 counts 32. A
  // negative v has the top bit set and counts 0.
  for (int64_t bit = 2147483648LL;
       bit > 0 && (static_cast<int64_t>(static_cast<uint32_t>(v)) & bit) == 0; bit >>= 1)
    ++n;
  return n;
}

// Full scale, the rounding edges of the shifts by 16 and 31, and signs.
const std::vector<int32_t>& boundaryValues() {
  // The last four values straddle a third of full scale: 3 * 715827882 = 2147483646 still fits,
  // while 3 * 715827883 = 2147483649 must saturate.
  static const std::vector<int32_t> v = {
      INT32_MIN, INT32_MIN + 1, INT32_MIN / 2, -1073741825, -65537,     -65536,
      -32769,    -32768,        -3,            -2,          -1,         0,
      1,         2,             3,             32767,       32768,      65535,
      65536,     1073741823,    1073741824,    INT32_MAX / 2, INT32_MAX - 1, INT32_MAX,
      -123456789, 987654321, 715827882, 715827883, -715827882, -715827883};
  return v;
}

TEST(FixedPoint, SaturatingSums) {
  for (int32_t a : boundaryValues()) {
    for (int32_t b : boundaryValues()) {
      const int64_t A = a, B = b;
      EXPECT_EQ(ovrix::satAdd(a, b), sat(A + B)) << a << ' ' << b;
      EXPECT_EQ(ovrix::satSub(a, b), sat(A - B)) << a << ' ' << b;
      // The doubling saturates before the sum does, and the order shows: for a = -1 and b =
      // INT32_MAX the result is 2147483646, where one clamp at the end would give 2147483647.
      EXPECT_EQ(ovrix::satDAdd(a, b), sat(A + sat(2 * B))) << a << ' ' << b;
      EXPECT_EQ(ovrix::satDSub(a, b), sat(A - sat(2 * B))) << a << ' ' << b;
      EXPECT_EQ(ovrix::addWrap(a, b), wrap(A + B)) << a << ' ' << b;
      EXPECT_EQ(ovrix::subWrap(a, b), wrap(A - B)) << a << ' ' << b;
    }
    EXPECT_EQ(ovrix::sat3x(a), sat(3 * int64_t{a})) << a;
  }
}

TEST(FixedPoint, Products) {
  for (int32_t a : boundaryValues()) {
    for (int32_t b : boundaryValues()) {
      // The largest magnitude is 2^62, from INT32_MIN squared, so the exact product and the
      // rounding term added below fit in 64 bits.
      const int64_t p = int64_t{a} * b;
      EXPECT_EQ(ovrix::mulHigh(a, b), floorDiv(p, 4294967296LL)) << a << ' ' << b;
      for (int32_t acc : {INT32_MIN, -1, 0, 1, INT32_MAX})
        EXPECT_EQ(ovrix::mulHighAdd(acc, a, b), wrap(acc + floorDiv(p, 4294967296LL))) << acc << ' ' << a << ' ' << b;
      // Doubling the high word can reach -2^31: INT32_MIN times INT32_MAX has the high word -2^30,
      // and the symmetric clamp turns the doubled value into -2147483647.
      EXPECT_EQ(ovrix::fracMul(a, b), sym(2 * floorDiv(p, 4294967296LL))) << a << ' ' << b;
      EXPECT_EQ(ovrix::mulQ31(a, b), sat(floorDiv(p, 2147483648LL))) << a << ' ' << b;
      EXPECT_EQ(ovrix::mulQ31R(a, b), sat(floorDiv(p + 1073741824LL, 2147483648LL))) << a << ' ' << b;
      const int16_t h = static_cast<int16_t>(clamp(b, INT16_MIN, INT16_MAX));
      EXPECT_EQ(ovrix::mulW16(a, h), floorDiv(int64_t{a} * h, 65536)) << a << ' ' << h;
    }
  }
  // Products that round toward minus infinity, not toward zero.
  EXPECT_EQ(ovrix::mulHigh(-1, 1), -1);
  EXPECT_EQ(ovrix::mulQ31(-1, 1), -1);
  // Ties round upward: -0.5 becomes 0 here, and -1.5 becomes -1 in the next line.
  EXPECT_EQ(ovrix::mulQ31R(-1, 1073741824), 0);
  EXPECT_EQ(ovrix::mulQ31R(-3, 1073741824), -1);
  EXPECT_EQ(ovrix::mulW16(-1, 1), -1);
  // Full scale squared.
  EXPECT_EQ(ovrix::mulQ31(INT32_MIN, INT32_MIN), INT32_MAX);
  EXPECT_EQ(ovrix::fracMul(INT32_MIN, INT32_MIN), INT32_MAX);
  // The square is 2^62 - 2^32 + 1, its high word 2^30 - 1, and twice that is 2^31 - 2. The low
  // half is lost before the doubling, so the result is even.
  EXPECT_EQ(ovrix::fracMul(INT32_MAX, INT32_MAX), INT32_MAX - 1);
}

TEST(FixedPoint, ClampsAndMagnitude) {
  struct Case {
    int64_t v;
    int32_t sat32, clampSym;
  };
  // The two clamps differ only for inputs at or below INT32_MIN.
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
    EXPECT_EQ(ovrix::sat32(c.v), c.sat32) << c.v;
    EXPECT_EQ(ovrix::clampSym(c.v), c.clampSym) << c.v;
  }
  // The 64-bit magnitude of INT32_MIN is 2^31, one more than a word can hold, so the expected
  // value is capped.
  for (int32_t a : boundaryValues())
    EXPECT_EQ(ovrix::absSat(a), std::min<int64_t>(std::llabs(a), kMax));
  EXPECT_EQ(ovrix::absSat(INT32_MIN), INT32_MAX);
}

TEST(FixedPoint, Shifts) {
  // C++ leaves a 32-bit shift by 32 or more undefined, so the larger counts check that the
  // primitives give a fixed answer there.
  const int counts[] = {0, 1, 2, 15, 16, 30, 31, 32, 33, 40, 63, 64, 100};
  for (int32_t v : boundaryValues()) {
    // shift counts the compiler sees (some processors double instead)
    const auto sym = [v](int n) {
      // satD allows -2^31, so the lower end is raised by one afterwards: INT32_MIN shifted by 1
      // gives -2147483647.
      return static_cast<int64_t>(std::fmax(satD(std::ldexp(static_cast<double>(v), n)), -2147483647.0));
    };
    EXPECT_EQ(ovrix::shlSym(v, 1), sym(1)) << v;
    EXPECT_EQ(ovrix::shlSym(v, 2), sym(2)) << v;
    EXPECT_EQ(ovrix::shlSym(v, 3), sym(3)) << v;
    for (int n : counts) {
      // Scaling by a power of two changes only the exponent, so this stays exact and finite even
      // for a count of 100.
      const double scaled = std::ldexp(static_cast<double>(v), n);
      EXPECT_EQ(ovrix::shlSat(v, n), static_cast<int64_t>(satD(scaled))) << v << " << " << n;
      EXPECT_EQ(ovrix::shlSym(v, n), static_cast<int64_t>(std::fmax(satD(scaled), -2147483647.0)))
          << v << " << " << n;
      const int64_t plain =
          n >= 32 ? 0 : wrap(static_cast<int64_t>(std::fmod(scaled, 4294967296.0)));
      EXPECT_EQ(ovrix::shl(v, n), plain) << v << " << " << n;
      // An arithmetic shift rounds down, so -3 >> 1 is -2. From 32 on only the sign is left, -1 or
      // 0.
      const int64_t arith = n >= 32 ? (v < 0 ? -1 : 0) : floorDiv(v, int64_t{1} << n);
      EXPECT_EQ(ovrix::sra(v, n), arith) << v << " >> " << n;
      const uint32_t u = static_cast<uint32_t>(v);
      EXPECT_EQ(ovrix::srl(u, n), n >= 32 ? 0u : static_cast<uint32_t>(u / (uint64_t{1} << n)));
      // The product is formed unsigned because it may pass 64 bits; unsigned arithmetic then
      // wraps, where signed overflow would be undefined.
      EXPECT_EQ(ovrix::shl64(v, n), n >= 64 ? 0
                                         : static_cast<int64_t>(static_cast<uint64_t>(int64_t{v}) *
                                                                (uint64_t{1} << n)));
    }
    EXPECT_EQ(ovrix::clz(v), leadingZeros(v)) << v;
    // Whole multiples of 2^32 change only the upper word, so the low word must come back as v.
    EXPECT_EQ(ovrix::low32(int64_t{v} + 3 * 4294967296LL), v);
    EXPECT_EQ(ovrix::low32(int64_t{v} - 5 * 4294967296LL), v);
  }
  EXPECT_EQ(ovrix::clz(0), 32);
  EXPECT_EQ(ovrix::shl(1, 32), 0);
  EXPECT_EQ(ovrix::shl(-1, 40), 0);
  EXPECT_EQ(ovrix::shl(1, 31), INT32_MIN);
}

// Saturating steps repeated on one value clamp once: n saturating doublings
// are shlSat(v, n), and v + 2v with both steps saturated is 3v clamped. The
// kernels rely on this; checked around every threshold and on a random sweep.
TEST(FixedPoint, RepeatedSaturatingStepsClampOnce) {
  std::vector<int32_t> values = boundaryValues();  // a copy, extended below
  // Four, three, two and one doublings first overflow at 2^27, 2^28, 2^29 and 2^30, and tripling
  // at 2^31 / 3. The range check below drops candidates beyond a word, which occur around 2^31.
  for (int64_t edge : {int64_t{1} << 27, int64_t{1} << 28, int64_t{1} << 29, int64_t{1} << 30,
                       (int64_t{1} << 31) / 3, int64_t{1} << 31})
    for (int64_t d = -300; d <= 300; ++d)
      for (int64_t v : {edge + d, -edge + d})
        if (v >= INT32_MIN && v <= INT32_MAX) values.push_back(static_cast<int32_t>(v));
  std::mt19937 rng(7);
  // The shift by 0 to 7 mixes in smaller magnitudes; most full-size random words would saturate
  // within the four doublings.
  for (int i = 0; i < 200000; ++i) values.push_back(static_cast<int32_t>(rng()) >> (i % 8));
  for (int32_t v : values) {
    int32_t r = v;
    for (int n = 1; n <= 4; ++n) {
      // Once r sits at a limit, doubling keeps it there: 2^30 gives INT32_MAX and stays so.
      r = ovrix::satAdd(r, r);
      ASSERT_EQ(ovrix::shlSat(v, n), r) << v << " doubled " << n << " times";
    }
    // Both summands have the same sign, so the sum cannot undo a clamp of 2v.
    ASSERT_EQ(ovrix::sat32(int64_t{v} * 3), ovrix::satDAdd(v, v)) << v;
  }
}

TEST(FixedPoint, TruncationToInt32) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double v;
    int32_t r;
  };
  // A plain cast is undefined for NaN and for values whose whole part does not fit. Here NaN gives
  // 0 and the rest saturate, while fractions drop toward zero, so -0.5 gives 0 and not -1.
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
  for (const auto& c : cases) EXPECT_EQ(ovrix::truncToInt32(c.v), c.r) << c.v;
}

// The division written out from its definition, with the reciprocal taken
// from the table's rule rather than from the table.
int64_t referenceDiv(int32_t n, int32_t d) {
  // For a divisor of zero or less the sign of the numerator alone decides. Past this line s is at
  // least 1, so the shift by s - 1 is valid.
  if (d <= 0) return n == 0 ? 0 : n > 0 ? kMax : kMin;
  const int s = leadingZeros(d);
  const int64_t m = int64_t{d} << (s - 1);
  // m lies in 2^30..2^31-1; adding half a step of 2^22 rounds to the nearest entry, so i runs from
  // 0 to 256.
  const int64_t i = floorDiv(m - 1073741824LL + 2097152LL, 4194304LL);
  // Entry 0 would be 32768, one too large for a 16-bit word, hence the cap; entry 256 is 16384.
  const int64_t r = std::min<int64_t>(32767, 8388608LL / (256 + i));
  // For n = 2^29 and d = 2^30, s is 1 and r is 32767: the product gives 268427264, the shift and
  // the doubling make it 1073709056, just below one half.
  const int64_t q = sat(floorDiv(int64_t{n} * r, 65536) * (int64_t{1} << s));
  return sat(2 * q);
}

TEST(FixedPoint, DivisionEdges) {
  EXPECT_EQ(ovrix::divQ31(0, 0), 0);
  EXPECT_EQ(ovrix::divQ31(5, 0), INT32_MAX);
  EXPECT_EQ(ovrix::divQ31(-5, 0), INT32_MIN);
  EXPECT_EQ(ovrix::divQ31(0, -7), 0);
  EXPECT_EQ(ovrix::divQ31(1, INT32_MIN), INT32_MAX);
  // Follows the rule for divisors of zero or less: the numerator is negative, so the result is
  // INT32_MIN.
  EXPECT_EQ(ovrix::divQ31(INT32_MIN, -1), INT32_MIN);
  // 0.5 normalises to the first entry, full scale to the last.
  EXPECT_EQ(ovrix::divQ31(1 << 29, 1 << 30), 4 * ((int64_t{1} << 29) * 32767 / 65536));
  EXPECT_EQ(ovrix::divQ31(1 << 29, INT32_MAX), 4 * ((int64_t{1} << 29) * 16384 / 65536));
  // Quotients of 2 and more saturate instead of wrapping.
  EXPECT_EQ(ovrix::divQ31(INT32_MAX, 1), INT32_MAX);
  EXPECT_EQ(ovrix::divQ31(INT32_MIN, 1), INT32_MIN);
  EXPECT_EQ(ovrix::divQ31(1 << 30, 1 << 28), INT32_MAX);
  EXPECT_EQ(ovrix::divQ31(-(1 << 30), 1 << 28), INT32_MIN);
}

TEST(FixedPoint, DivisionSweep) {
  std::vector<int32_t> divisors;
  for (int k = 0; k < 31; ++k) {
    const int32_t p = static_cast<int32_t>(int64_t{1} << k);
    divisors.push_back(p);
    // For k = 0 this would add the divisor 0, and for k = 1 only repeat 1. Powers of two start a
    // normalised range, and p - 1 ends the one below.
    if (k > 1) divisors.push_back(p - 1);
    if (k > 1) divisors.push_back(p + p / 3);
  }
  divisors.push_back(INT32_MAX);
  // The counter is 64 bits wide because its last step passes INT32_MAX.
  for (int64_t d = 1000003; d < INT32_MAX; d += 21474837)
    divisors.push_back(static_cast<int32_t>(d));

  for (int32_t d : divisors) {
    const int s = leadingZeros(d);
    std::vector<int32_t> numerators = {0,        1, -1, d / 2,     -(d / 2), d - 1,
                                       -(d - 1), d, -d, INT32_MAX, INT32_MIN};
    for (int k = 1; k < 64; ++k) numerators.push_back(static_cast<int32_t>(int64_t{d} * k / 64));
    // k / 37 runs past one, so these quotients also go below -1 and must saturate; sat keeps the
    // numerator itself within a word.
    for (int k = 1; k < 64; ++k)
      numerators.push_back(static_cast<int32_t>(sat(-int64_t{d} * k / 37)));
    for (int32_t n : numerators) {
      const int32_t got = ovrix::divQ31(n, d);
      ASSERT_EQ(got, referenceDiv(n, d)) << n << " / " << d;
      // Against the exact quotient: half a table bucket (1/1024 of a mantissa
      // of at least 0.5), the Q15 reciprocal and the truncated product.
      const double exact = static_cast<double>(n) / d * 2147483648.0;
      const double expected = satD(exact);
      // Flooring the product loses less than one unit, which the shift by s and the doubling
      // enlarge to at most 2^(s+1). The check is therefore tight for large divisors and loose for
      // small ones.
      const double bound =
          std::fabs(expected) * (1.0 / 512 + 1.0 / 16384 + 1e-6) + std::ldexp(1.0, s + 1);
      ASSERT_LE(std::fabs(got - expected), bound) << n << " / " << d;
    }
  }
}

// The products that skip a clamp against the full primitive they shorten, on
// every operand their contract allows: edge words and random words.
TEST(FixedPoint, ShortenedProductsEqualTheFullForms) {
  std::mt19937 rng(11);
  std::vector<int32_t> words = {INT32_MIN, INT32_MIN + 1, -(1 << 30) - 1, -(1 << 30), -(1 << 30) + 1,
                                -2, -1, 0, 1, (1 << 30) - 1, 1 << 30, INT32_MAX - 1, INT32_MAX};
  for (int i = 0; i < 300; ++i) words.push_back(static_cast<int32_t>(rng()));
  for (int32_t a : words) {
    // Halving keeps h within -2^30..2^30-1, the range the OfHalf forms require.
    const int32_t h = a >> 1;
    for (int32_t b : words) {
      ASSERT_EQ(ovrix::mulQ31Top(a, b), ovrix::mulQ31(a, b)) << a << " " << b;
      ASSERT_EQ(ovrix::mulQ31OfHalf(h, b), ovrix::mulQ31(h, b)) << h << " " << b;
      ASSERT_EQ(ovrix::mulQ31Twice(a, b), ovrix::shlSat(ovrix::mulQ31(a, b), 1)) << a << " " << b;
      // The doubled product can still reach 2^31, for h = -2^30 and b = INT32_MIN, so this form
      // has to saturate too.
      ASSERT_EQ(ovrix::mulQ31TwiceOfHalf(h, b), ovrix::shlSat(ovrix::mulQ31(h, b), 1)) << h << " " << b;
      if (a != INT32_MIN) {
        ASSERT_EQ(ovrix::mulQ31RNotMin(a, b), ovrix::mulQ31R(a, b)) << a << " " << b;
      }
      // b moves toward a by the fraction h / 2^31: with a = 2^30, b = 0 and h = 2^29 the step is
      // 2^28, a quarter of the way.
      ASSERT_EQ(ovrix::moveToward(a, b, h), sat(b + sat(2 * (sat(int64_t{a} - b) * h >> 32))));
      ASSERT_EQ(ovrix::moveToward16(a, b, static_cast<int16_t>(h)),
                sat(b + sat(2 * (sat(int64_t{a} - b) * static_cast<int16_t>(h) >> 16))));
    }
    ASSERT_EQ(ovrix::mulQ31OfHeadroom(a), ovrix::mulQ31R(a, 0x7fff0000)) << a;
    // Each operand is halved before the sum, so low bits are lost separately: 3 and 1 give 1, not
    // 2.
    ASSERT_EQ(ovrix::addHalves(a, h), sat(int64_t{a >> 1} + (h >> 1)));
    ASSERT_EQ(ovrix::subHalves(a, h), sat(int64_t{a >> 1} - (h >> 1)));
  }
}

TEST(FixedPoint, FormatChanges) {
  for (int32_t s : {-32768, -1, 0, 1, 32767}) {
    const int32_t w = ovrix::wordOfSample(static_cast<int16_t>(s));
    // The smallest sample becomes -134217728, which leaves four bits of headroom; the shift by 4
    // below uses them up again.
    EXPECT_EQ(w, s * 4096);
    EXPECT_EQ(ovrix::sampleOfWord(w << 4), s);
  }
  EXPECT_EQ(ovrix::sampleOfWord(-1), -1);      // shifted, not rounded
  EXPECT_EQ(ovrix::sampleOfWord(65535), 0);
  EXPECT_EQ(ovrix::upperQ15(INT32_MIN), -32768);
  // Rounding up here would give 32768, which a 16-bit word cannot hold.
  EXPECT_EQ(ovrix::upperQ15(0x7fffffff), 32767);
  EXPECT_EQ(ovrix::q31OfQ15(32767), 0x7fff0000);
  EXPECT_EQ(ovrix::q31OfQ15(-32768), INT32_MIN);
}

#if defined(OVRIX_FIXED_CHECKED)
// The checked build stops at the first operand outside a primitive's contract.
TEST(FixedPointChecked, BrokenPreconditionsAbort) {
  // Each statement runs in a child process that must die with this word in its error output; 2^30
  // is the first value above the permitted half range.
  EXPECT_DEATH(ovrix::mulQ31OfHalf(1 << 30, 5), "precondition");
  EXPECT_DEATH(ovrix::mulQ31TwiceOfHalf(INT32_MIN, 5), "precondition");
  EXPECT_DEATH(ovrix::mulQ31RNotMin(INT32_MIN, 5), "precondition");
  EXPECT_DEATH(ovrix::absNotMin(INT32_MIN), "precondition");
  EXPECT_DEATH(ovrix::addExact(INT32_MAX, 1), "precondition");
  EXPECT_DEATH(ovrix::shlSat(1, -1), "precondition");
}
#endif

}  // namespace
