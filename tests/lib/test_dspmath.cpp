/*
 * Checks the scalar conversions, the ComputePdrTables output and the constant lookup tables
 * against closed formulas and recorded values. The conversion tests come first because the PDR
 * tests use msToDspCoef to rebuild the ratios they expect. The lookup tables are recomputed entry
 * by entry, followed by a few literal entries that would expose a mistake shared by table and
 * formula. Tolerances differ on purpose: exact equality where the result is fixed to the bit, a
 * small margin where only rounded decimals are written down.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/engine.h"
#include "modules/dspmath.h"

// The overload with C++ linkage cannot be declared beside the C function in
// one unit; bind a differently named declaration to its mangled symbol.
double msToDspCoefOverload(double ms, double fs) __asm__("_Z11msToDspCoefdd");

namespace {

TEST(DspMath, DecibelConversions) {
  EXPECT_EQ(dbToGain(0.0), 1.0);
  EXPECT_DOUBLE_EQ(dbToGain(-120.0), 1e-6);
  EXPECT_DOUBLE_EQ(dbToGain(20.0), 10.0);
  EXPECT_NEAR(dbToGain(6.0), 1.9952623149688795, 1e-15);
  EXPECT_EQ(GainToDb(1.0), 0.0);
  EXPECT_DOUBLE_EQ(GainToDb(0.1), -20.0);
  // Out-of-domain gains are not clamped: zero gives minus infinity and a negative gain gives NaN,
  // so callers must expect both.
  EXPECT_EQ(GainToDb(0.0), -std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(GainToDb(-1.0)));
}

TEST(DspMath, OnePoleCoefficient) {
  // The coefficient is exp(-1 / samples), and 10 ms at 48 kHz is 480 samples.
  EXPECT_DOUBLE_EQ(msToDspCoef(10, 48000), std::exp(-1.0 / 480));
  EXPECT_NEAR(msToDspCoef(10, 48000), 0.997918835, 5e-10);
  EXPECT_NEAR(msToDspCoef(0.6, 44100), 0.962912344, 5e-10);
  EXPECT_EQ(ConvertFracDouble(msToDspCoef(10, 48000)), 2143014381);
  EXPECT_EQ(ConvertFracDouble(msToDspCoef(10, 44100)), 2142619587);
  // A zero time or rate gives exp(-inf).
  EXPECT_EQ(msToDspCoef(0, 48000), 0.0);
  EXPECT_EQ(msToDspCoef(10, 0), 0.0);
}

TEST(DspMath, OverloadMatchesPlainSymbol) {
  const double times[] = {0.0, 0.01, 0.6, 10, 200, 1000, 1e6};
  const double rates[] = {0, 8000, 44100, 48000, 192000};
  for (double ms : times) {
    for (double fs : rates) {
      const double a = msToDspCoef(ms, fs);
      const double b = msToDspCoefOverload(ms, fs);
      // Compares the bits, so even a different sign of zero would count as a mismatch.
      EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << ms << " ms at " << fs;
    }
  }
}

TEST(DspMath, MillisecondsToSamples) {
  struct Case {
    double ms, fs;
    int samples;
  };
  // The count is rounded to nearest, not cut: 0.02 ms at 44100 is 0.882 samples and gives 1, while
  // 0.01 ms is 0.441 and gives 0.
  const Case cases[] = {{10, 44100, 441}, {0.01, 44100, 0},     {0.02, 44100, 1},
                        {0, 48000, 0},    {1000, 48000, 48000}, {1.5, 1000, 2}};
  for (const auto& c : cases) EXPECT_EQ(msToSamples(c.ms, c.fs), c.samples) << c.ms;
}

struct PdrTables {
  std::vector<double> shape, coef;
};

PdrTables pdr(int n, double fs) {
  PdrTables t{std::vector<double>(static_cast<size_t>(n)),
              std::vector<double>(static_cast<size_t>(n))};
  ComputePdrTables(t.shape.data(), t.coef.data(), n, fs);
  return t;
}

TEST(PdrTables, ShapeAndReleaseAt48k) {
  const PdrTables t = pdr(256, 48000);
  for (int j = 0; j < 64; ++j) EXPECT_EQ(t.shape[static_cast<size_t>(j)], 1.0) << j;
  EXPECT_NEAR(t.shape[64], 0.999997372, 5e-10);
  EXPECT_NEAR(t.shape[127], 0.999831821, 5e-10);
  // Indices 179 and 180 lie on either side of a segment boundary, where the shape drops faster
  // than within the segment before it.
  EXPECT_NEAR(t.shape[179], 0.999168857, 5e-10);
  EXPECT_NEAR(t.shape[180], 0.998000329, 5e-10);
  EXPECT_NEAR(t.shape[255], 0.914145587, 5e-10);
  EXPECT_NEAR(t.coef[0], 0.999952031, 5e-10);
  EXPECT_NEAR(t.coef[128], 0.999232766, 5e-10);
  // This is e^-1, a release time of one sample.
  EXPECT_NEAR(t.coef[255], 0.367879441, 5e-10);
}

TEST(PdrTables, ShapeAndReleaseFloorAt44k) {
  const PdrTables t = pdr(256, 44100);
  for (int j = 0; j < 64; ++j) EXPECT_EQ(t.shape[static_cast<size_t>(j)], 1.0) << j;
  EXPECT_NEAR(t.shape[255], 0.906917426, 5e-10);
  // The floor makes the fastest release one e-fold per sample; the rounding
  // of the floor and of its product with the rate leaves the coefficient two
  // units in the last place below the double nearest to e^-1.
  for (double fs : {44100.0, 48000.0}) {
    const double e1 = std::exp(-1.0);
    const double c = pdr(256, fs).coef[255];
    EXPECT_LE(c, e1) << fs;
    EXPECT_GE(c, std::nextafter(std::nextafter(e1, 0.0), 0.0)) << fs;
  }
}

TEST(PdrTables, SegmentsMeetTheirAnchorRatios) {
  for (double fs : {44100.0, 48000.0}) {
    const PdrTables t = pdr(256, fs);
    // Anchors 180, 128 and 64; each ratio is reached one index below the
    // anchor of the segment above.
    const double r1 = msToDspCoef(0.21714724095162588, fs) / t.coef[180];
    // At 48 kHz, 13.0288 ms is 625.38 samples and a coefficient of 0.998402; divided by coef[128],
    // 0.999233, it gives 0.999169, the value at shape[179].
    const double r2 = msToDspCoef(13.028834457097553, fs) / t.coef[128];
    const double r3 = msToDspCoef(65.14417228548777, fs) / t.coef[64];
    EXPECT_NEAR(t.shape[255], r1, 1e-12);
    EXPECT_NEAR(t.shape[179], r2, 1e-12);
    EXPECT_NEAR(t.shape[127], r3, 1e-12);
    for (size_t j = 1; j < 256; ++j) {
      EXPECT_LE(t.shape[j], t.shape[j - 1]) << j;
      EXPECT_LE(t.coef[j], t.coef[j - 1]) << j;
      EXPECT_GT(t.coef[j], 0.0);
    }
  }
}

// With so few entries the segments shrink to almost nothing, which is where a division by a zero
// length or a write past the end would appear.
TEST(PdrTables, SmallSizesStayInBounds) {
  const double guard = -12345.0;
  for (int n = 1; n <= 9; ++n) {
    std::vector<double> shape(static_cast<size_t>(n) + 2, guard),
        coef(static_cast<size_t>(n) + 2, guard);
    // The tables start one element in, leaving a guard cell before and after the n entries.
    ComputePdrTables(shape.data() + 1, coef.data() + 1, n, 48000);
    EXPECT_EQ(shape.front(), guard);
    EXPECT_EQ(shape.back(), guard);
    EXPECT_EQ(coef.front(), guard);
    EXPECT_EQ(coef.back(), guard);
    for (int j = 1; j <= n; ++j) {
      EXPECT_TRUE(std::isfinite(shape[static_cast<size_t>(j)])) << n << ' ' << j;
      EXPECT_GT(shape[static_cast<size_t>(j)], 0.0) << n << ' ' << j;
    }
  }
}

// Every table entry recomputed from its rule with the C maths library.
TEST(Tables, InvertTableFollowsItsRule) {
  for (int i = 0; i <= 256; ++i) {
    // This is 256 / (256 + i) in Q15. Entry 0 would be 32768 and is capped to 32767; entry 1 is
    // 8388608 / 257 = 32640.5, cut to 32640.
    const double v = std::floor(8388608.0 / (256 + i));
    EXPECT_EQ(InvertTable[i], static_cast<int16_t>(std::fmin(32767.0, v))) << i;
  }
  EXPECT_EQ(InvertTable[0], 32767);
  EXPECT_EQ(InvertTable[1], 32640);
  EXPECT_EQ(InvertTable[128], 21845);
  EXPECT_EQ(InvertTable[256], 16384);
}

TEST(Tables, Log2TabFollowsItsRule) {
  for (int i = 0; i < 256; ++i) {
    // Each entry is the base-2 logarithm at the middle of its step, hence 256.5, scaled by 2^28.
    // Adding 0.5 before the floor rounds negative values to nearest too, where a plain cast would
    // cut toward zero.
    const double v = std::floor(std::log2((256.5 + i) / 512) * 268435456.0 + 0.5);
    EXPECT_EQ(Log2Tab[i], static_cast<int32_t>(v)) << i;
  }
  // The last entry is outside the midpoint rule: it is log2(1), exactly 0.
  EXPECT_EQ(Log2Tab[256], 0);
  EXPECT_EQ(Log2Tab[0], -267679806);
  EXPECT_EQ(Log2Tab[128], -110906850);
  EXPECT_EQ(Log2Tab[255], -378379);
}

TEST(Tables, Exp2TabFollowsItsRule) {
  for (int i = 0; i < 256; ++i) {
    const double y = (i + 0.5) / 256;
    const float viaExp2 = static_cast<float>(std::exp2(y));
    const float viaPow = static_cast<float>(std::pow(2.0, y));
    EXPECT_EQ(viaExp2, viaPow) << i;
    // Rounding to float before scaling by 2^27 is part of the rule. A float between 1 and 2 has 23
    // fraction bits, so every entry is a multiple of 16; scaling the double directly would give
    // other low bits.
    EXPECT_EQ(Exp2Tab[i], static_cast<int32_t>(static_cast<double>(viaExp2) * 134217728.0)) << i;
  }
  // The extra entry holds 2^0, not 2^1, so it does not continue the rise from entry 255.
  EXPECT_EQ(Exp2Tab[256], 134217728);
  EXPECT_EQ(Exp2Tab[0], 134399552);
  EXPECT_EQ(Exp2Tab[1], 134763952);
  EXPECT_EQ(Exp2Tab[255], 268072288);
}

TEST(Tables, CosineTableFollowsItsRule) {
  const double pi = 3.141592653589793;
  for (int i = 0; i < 1024; ++i) {
    const float v = static_cast<float>(std::cos(2.0 * pi * i / 1024) * 2147483648.0);
    // The limit is applied in double because float cannot hold 2147483647 and would round it up to
    // 2^31, which overflows int32_t. Only the positive peak needs it; -2^31 at entry 512 fits.
    const double limited = std::fmin(static_cast<double>(v), 2147483647.0);
    EXPECT_EQ(CosFullTable_fixed[i], static_cast<int32_t>(limited)) << i;
  }
  EXPECT_EQ(CosFullTable_fixed[0], 2147483647);
  EXPECT_EQ(CosFullTable_fixed[1], 2147443200);
  EXPECT_EQ(CosFullTable_fixed[256], 0);
  EXPECT_EQ(CosFullTable_fixed[512], INT32_MIN);
}

}  // namespace
