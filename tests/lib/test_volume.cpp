/*
 * Tests the volume module from its control words up to its sample kernels. The fixture tests start
 * from a zeroed and initialised record, call setters with values in dB or percent, and compare the
 * fixed-point words derived from them with the same formula worked out in double. Two further
 * tests check which state survives a second initialisation, directly and through the engine. The
 * parameterised tests run each available kernel form and the portable one on identical
 * pseudo-random data and demand equal words. The output test also keeps two whole records in step,
 * since the delay rings and their indexes carry over from one block to the next.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "modules/dspmath.h"
#include "modules/volume.h"
#include "modules/volume_kernel.h"

namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kPi = 3.14159265358979323846;

// A record as a fresh engine holds it: zeroed, then initialised.
struct VolumeFixture : ::testing::Test {
  void SetUp() override {
    // Init leaves the weighting coefficients, the curve number and the release state as it finds
    // them, so without this zeroing those fields would hold whatever was in memory.
    std::memset(&v, 0, sizeof v);
    OvrixVolume_Init(&v, 2, 48000.0);
  }
  OvrixVolume v;
};

// Expected words of one limiter set, written in the order level, floor, kneeLevel, norm. The first
// three share a type, so two swapped values in an initialiser would still compile.
struct LimiterWords {
  int32_t level, floor, kneeLevel;
  int16_t norm;
};

// The label is printed with a failure because the reported line lies in this helper, whichever
// limiter or setting was being checked.
void expectLimiter(const OvrixVolumeLimiter& lim, const LimiterWords& w, const char* what) {
  EXPECT_EQ(lim.level, w.level) << what;
  EXPECT_EQ(lim.floor, w.floor) << what;
  EXPECT_EQ(lim.kneeLevel, w.kneeLevel) << what;
  EXPECT_EQ(lim.norm, w.norm) << what;
}

double get(void (*getter)(const OvrixVolume*, double*), const OvrixVolume& v) {
  // Preset to a value that none of the tests expects, so a getter that writes nothing shows up as
  // a failure rather than as a plausible zero.
  double r = 12345.0;
  getter(&v, &r);
  return r;
}

TEST_F(VolumeFixture, DefaultsAfterInit) {
  EXPECT_EQ(OvrixAudioCompensation(), 18.0);
  EXPECT_EQ(v.configArg, 2);
  EXPECT_EQ(v.fs, 48000.0);
  // The limiter levels and the leveler gain are stored divided by this scale, which lets gains
  // above 1.0 fit a fractional word. A level of 1.0 becomes 0.001 x 2^31 = 2147484.
  EXPECT_EQ(v.gainScale, 1000.0);
  EXPECT_EQ(v.gateLevel, 2147483647);
  // g(-24) in Q31, where g turns dB into a linear factor: the stored target of -6 dB less the 18
  // dB of compensation, 0.0630957 x 2^31.
  EXPECT_EQ(v.levelerCeiling, 135497058);
  EXPECT_EQ(v.levelerOffsetDb, 0.0);
  EXPECT_EQ(v.levelerOffsetNegDb, 0.0);
  // g(18) / 1000 in Q15: 7.943 / 1000 x 32768 = 260.
  EXPECT_EQ(v.levelerGain, 260);
  EXPECT_EQ(v.levelerShift, 0);
  // Product of the scaled compensation gain and the low level: 0.007943 x g(-98) is about 1e-7, or
  // 215 in Q31. The word below is g(-98) alone, from the range of -80 dB less 18 dB.
  EXPECT_EQ(v.lowLevelA, 215);
  EXPECT_EQ(v.lowLevelB, 27035);
  // The floor is g(-18) in Q31, and the norm is 1 / (1 + 1) = 0.5 in Q15 because the gain is 0 dB.
  expectLimiter(v.limA, {2147484, 270352174, 0, 16384}, "limA");
  expectLimiter(v.limB, {2147484, 270352174, 0, 16384}, "limB");
  EXPECT_EQ(v.ceiling, 32022);
  EXPECT_EQ(v.balanceLeft, 32767);
  EXPECT_EQ(v.balanceRight, 32767);
  EXPECT_EQ(v.gateCap, 32767);
  EXPECT_EQ(v.gateShift, 16);
  EXPECT_EQ(v.releaseIndexShift, 15);
  // 0.08 in Q31, so the gain states do not start from zero as the peak state does.
  EXPECT_EQ(v.gainStateA, 171798692);
  EXPECT_EQ(v.gainStateB, 171798692);
  EXPECT_EQ(v.peakState, 0);
  // The two averaging lengths add up to 64, the length of the delay rings. The scales below are
  // 65536 divided by the length: 65536 / 37 = 1771 and 65536 / 27 = 2427.
  EXPECT_EQ(v.avgLenA, 37);
  EXPECT_EQ(v.avgLenB, 27);
  EXPECT_EQ(v.avgScaleA, 1771);
  EXPECT_EQ(v.avgScaleB, 2427);
  EXPECT_EQ(v.delay1Length, 64);
  EXPECT_EQ(v.delay2Mask, 63);
  EXPECT_EQ(v.delay3Length, 64);
  EXPECT_EQ(v.delay5Mask, 63);

  // Time constants at 48 kHz: exp(-1000 / (48000 x T)).
  EXPECT_EQ(v.limiterAttackCoef, 32754);   // 50 ms
  EXPECT_EQ(v.limiterReleaseCoef, 32767);  // 1807 ms
  // 5760 samples are 120 ms at 48 kHz, and the 576 of the next line are 12 ms.
  EXPECT_EQ(v.peakReleaseCoef, ConvertFracDouble(std::exp(-1.0 / 5760.0)));
  EXPECT_EQ(v.levelerFallCoef, ConvertFracDouble(std::exp(-1.0 / 576.0)));

  // The user parameters as their getters report them.
  EXPECT_EQ(get(OvrixVolume_GetActive, v), 0.0);
  EXPECT_EQ(get(OvrixVolume_GetGain, v), 0.0);
  EXPECT_EQ(get(OvrixVolume_GetKnee, v), 0.0);
  EXPECT_EQ(get(OvrixVolume_GetDynamicRange, v), -80.0);
  EXPECT_EQ(get(OvrixVolume_GetLowlevelGain, v), 0.0);
  EXPECT_EQ(get(OvrixVolume_GetGateThreshold, v), -96.0);
  EXPECT_EQ(get(OvrixVolume_GetLevelerActive, v), 1.0);
  EXPECT_EQ(get(OvrixVolume_GetLevelerTarget, v), -6.0);
  EXPECT_EQ(get(OvrixVolume_GetLevelerRange, v), 0.0);
  EXPECT_EQ(get(OvrixVolume_GetLevelerCurve, v), 0.0);
  // The ceiling is read back from its 16-bit word, so it returns with a rounding error and needs a
  // tolerance, unlike the parameters above.
  EXPECT_NEAR(get(OvrixVolume_GetCeiling, v), -0.2, 0.001);
}

TEST_F(VolumeFixture, ReleaseTablesAreHalvedDesign) {
  // The release shape is 1.0 below index 64, so its halved Q15 is 0.5.
  for (int i = 0; i < 64; ++i) EXPECT_EQ(v.releaseGainTable[i], 16384) << i;
  // The table end is checked exactly, while the coefficients below get a tolerance of one or two
  // units, as their expected values come from decimals of limited length or from a separate exp.
  EXPECT_EQ(v.releaseGainTable[255], ConvertFracSingle(0.914145587 * 0.5));
  // The last coefficient is e^-1, halved.
  EXPECT_NEAR(v.releaseCoefTable[255], ConvertFracDouble(std::exp(-1.0) * 0.5), 1);
  EXPECT_NEAR(v.releaseCoefTable[0], ConvertFracDouble(0.999952031 * 0.5), 2);
  EXPECT_NEAR(v.releaseCoefTable[128], ConvertFracDouble(0.999232766 * 0.5), 2);
  // A coefficient may equal its neighbour but must not rise, so a higher index never gives a
  // slower release.
  for (int i = 1; i < 256; ++i) EXPECT_LE(v.releaseCoefTable[i], v.releaseCoefTable[i - 1]) << i;
}

TEST_F(VolumeFixture, KneeMovesTheThresholdToTheKneeLevel) {
  // A soft knee swaps the two words: the floor drops to 0 and kneeLevel takes the g(-18) that the
  // floor held. Level and norm stay as they were.
  OvrixVolume_SetKnee(&v, 1.0);
  EXPECT_EQ(v.knee, 1);
  expectLimiter(v.limA, {2147484, 0, 270352174, 16384}, "soft limA");
  expectLimiter(v.limB, {2147484, 0, 270352174, 16384}, "soft limB");
  OvrixVolume_SetKnee(&v, 0.9);  // truncated: hard knee again
  EXPECT_EQ(v.knee, 0);
  expectLimiter(v.limA, {2147484, 270352174, 0, 16384}, "hard limA");
}

TEST_F(VolumeFixture, GainMovesThresholdOrLevel) {
  // +6 dB lowers the threshold to g(-24); the level stays 1.0.
  OvrixVolume_SetGain(&v, 6.0);
  // The norm is 1 / (1 + g(gain)): about 0.334 for +6 dB and 0.666 for -6 dB, against 0.5 at 0 dB.
  const int16_t nPlus = ConvertFracSingle(1.0 / (1.0 + dbToGain(6.0)));
  expectLimiter(v.limA, {2147484, ConvertFracDouble(dbToGain(-24.0)), 0, nPlus}, "+6 limA");
  EXPECT_EQ(v.levelerOffsetDb, -6.0);
  expectLimiter(v.limB, {2147484, ConvertFracDouble(dbToGain(-24.0)), 0, nPlus}, "+6 limB");
  // The leveler gain is g(18 - (-6)) / 1000.
  EXPECT_EQ(v.levelerGain, ConvertFracSingle(dbToGain(24.0) / 1000.0));

  // -6 dB keeps the threshold at g(-18) and lowers the level to g(-6).
  OvrixVolume_SetGain(&v, -6.0);
  const int16_t nMinus = ConvertFracSingle(1.0 / (1.0 + dbToGain(-6.0)));
  expectLimiter(v.limA,
                {ConvertFracDouble(dbToGain(-6.0) / 1000.0), 270352174, 0, nMinus}, "-6 limA");
  EXPECT_EQ(v.levelerOffsetDb, 0.0);
  // The negative gain enters the leveler directly: with the offset at 0 the sum is 18 - 6 = 12 dB,
  // giving 3.981 / 1000 x 32768 = 130.
  EXPECT_EQ(v.levelerGain, ConvertFracSingle(dbToGain(12.0) / 1000.0));
}

TEST_F(VolumeFixture, LevelerGainAboveThousandIsHalved) {
  // Stored target 0 dB, range -60 dB, gain +50 dB: the offset stops at the
  // range, so the leveler gain is g(18 + 60) ~ 7943, halved three times.
  OvrixVolume_SetLevelerTarget(&v, 6.0);
  // The order of these three calls does not show in the result checked here: the words are read
  // after the last one, when target, range and gain are all in place.
  OvrixVolume_SetLevelerRange(&v, -60.0);
  OvrixVolume_SetGain(&v, 50.0);
  EXPECT_EQ(v.levelerOffsetDb, -60.0);
  EXPECT_EQ(v.levelerOffsetNegDb, 60.0);
  // 7943 becomes 3972, 1986 and then 993, the first value below 1000. After the division by 1000
  // it fits a Q15 word, and the shift count records the factor of 8 taken out.
  EXPECT_EQ(v.levelerShift, 3);
  EXPECT_EQ(v.levelerGain, ConvertFracSingle(dbToGain(78.0) * 0.125 / 1000.0));
  // The ceiling takes the lower of target and range, here -60 dB, less 18 dB. At the defaults the
  // target of -6 dB is the lower one.
  EXPECT_EQ(v.levelerCeiling, ConvertFracDouble(dbToGain(-78.0)));
}

TEST_F(VolumeFixture, InfiniteLevelerGainStopsHalving) {
  OvrixVolume_SetLevelerRange(&v, -1e308);  // gain g(18 + 1e308) is infinite
  // Halving infinity leaves infinity, so a loop that waited for a value below 1000 would not end.
  // The count stops at 31, the largest valid shift of a 32-bit word.
  EXPECT_EQ(v.levelerShift, 31);
  // The infinite gain saturates to the largest Q15 word, while the ceiling goes the other way and
  // underflows to 0.
  EXPECT_EQ(v.levelerGain, 32767);
  EXPECT_EQ(v.levelerCeiling, 0);
}

TEST_F(VolumeFixture, LevelerTargetReadsBackSixBelow) {
  // The setter subtracts 6 dB before storing, so the getter does not return the number passed in:
  // -10 becomes -16. The default of -6 corresponds to an input of 0.
  OvrixVolume_SetLevelerTarget(&v, -10.0);
  EXPECT_EQ(get(OvrixVolume_GetLevelerTarget, v), -16.0);
  // The range (0) is above the target: the ceiling follows the target.
  EXPECT_EQ(v.levelerCeiling, ConvertFracDouble(dbToGain(-16.0 - 18.0)));
}

TEST_F(VolumeFixture, GateThreshold) {
  // The level is g(-78 - threshold): a threshold of -50 gives g(-28) and -20 gives g(-58). At -78
  // the result is 1.0, which Q31 cannot hold, so that threshold and lower ones saturate to
  // 2147483647.
  const struct {
    double dB;
    int32_t level;
  } cases[] = {
      {-50.0, ConvertFracDouble(dbToGain(-28.0))},
      {-78.0, 2147483647},
      {-100.0, 2147483647},
      {-20.0, ConvertFracDouble(dbToGain(-58.0))},
  };
  for (const auto& c : cases) {
    OvrixVolume_SetGateThreshold(&v, c.dB);
    EXPECT_EQ(v.gateLevel, c.level) << c.dB;
    EXPECT_EQ(get(OvrixVolume_GetGateThreshold, v), c.dB);
  }
}

TEST_F(VolumeFixture, DynamicRangeIsStoredNegative) {
  // Both signs must lead to the same words, since the setter stores minus the magnitude.
  for (double dB : {40.0, -40.0}) {
    OvrixVolume_SetDynamicRange(&v, dB);
    EXPECT_EQ(get(OvrixVolume_GetDynamicRange, v), -40.0) << dB;
    EXPECT_EQ(v.lowLevelB, ConvertFracDouble(dbToGain(-40.0 - 18.0))) << dB;
    EXPECT_EQ(v.lowLevelA, ConvertFracDouble(dbToGain(18.0) / 1000.0 * dbToGain(-58.0))) << dB;
  }
  // The low-level gain adds to the 18 dB, moving the low level from g(-58) to g(-64). It also
  // enters the limiter norm in the same way as the main gain.
  OvrixVolume_SetLowlevelGain(&v, 6.0);
  EXPECT_EQ(v.lowLevelB, ConvertFracDouble(dbToGain(-40.0 - 24.0)));
  EXPECT_EQ(v.limA.norm, ConvertFracSingle(1.0 / (dbToGain(6.0) + 1.0)));
}

TEST_F(VolumeFixture, CeilingClamp) {
  // Settings above -0.2 dB, and NaN, end at the word for -0.2 dB. For -6 dB the factor 0.501187 x
  // 32768 = 16422.9 loses its fraction and becomes 16422.
  const struct {
    double dB;
    int16_t word;
  } cases[] = {{0.0, 32022}, {5.0, 32022}, {kNan, 32022}, {-0.2, 32022}, {-6.0, 16422}};
  for (const auto& c : cases) {
    OvrixVolume_SetCeiling(&v, c.dB);
    EXPECT_EQ(v.ceiling, c.word) << c.dB;
  }
  // Relies on -6 dB being the last case of the table. The dropped fraction shifts the value read
  // back by about 0.0005 dB, within the tolerance.
  double r = 0;
  OvrixVolume_GetCeiling(&v, &r);
  EXPECT_NEAR(r, -6.0, 0.001);
}

TEST_F(VolumeFixture, BalanceClamp) {
  // A positive balance turns the left side down and leaves the right at full scale, a negative one
  // does the reverse: 50 leaves 1 - 0.5 = 0.5, or 16384. Values beyond 100 are held there, and NaN
  // acts like +100.
  const struct {
    double b;
    int16_t left, right;
  } cases[] = {
      {0.0, 32767, 32767},   {50.0, 16384, 32767}, {-50.0, 32767, 16384}, {100.0, 0, 32767},
      {-100.0, 32767, 0},    {150.0, 0, 32767},    {-1e9, 32767, 0},      {kNan, 0, 32767},
  };
  for (const auto& c : cases) {
    OvrixVolume_SetBalance(&v, c.b);
    EXPECT_EQ(v.balanceLeft, c.left) << c.b;
    EXPECT_EQ(v.balanceRight, c.right) << c.b;
  }
}

TEST_F(VolumeFixture, SwitchesTruncate) {
  // Conversion to the stored integer drops the fraction towards zero, so 0.5 is off and -1.7
  // becomes -1. A plain C++ cast of NaN or 3e9 to int32_t is undefined, hence the fixed results 0
  // and the largest integer.
  const struct {
    double value;
    int32_t stored;
  } cases[] = {{1.0, 1}, {0.5, 0}, {-1.7, -1}, {kNan, 0}, {3e9, 2147483647}};
  for (const auto& c : cases) {
    OvrixVolume_SetActive(&v, c.value);
    OvrixVolume_SetLevelerActive(&v, c.value);
    EXPECT_EQ(v.active, c.stored) << c.value;
    EXPECT_EQ(v.levelerActive, c.stored) << c.value;
    EXPECT_EQ(get(OvrixVolume_GetActive, v), static_cast<double>(c.stored));
  }
}

TEST_F(VolumeFixture, NanSettingsStayDefined) {
  // The record is not reset between the setters, so the later calls run on whatever the earlier
  // NaN settings left behind.
  for (auto setter : {OvrixVolume_SetGain, OvrixVolume_SetLowlevelGain,
                      OvrixVolume_SetLevelerTarget, OvrixVolume_SetLevelerRange,
                      OvrixVolume_SetDynamicRange, OvrixVolume_SetGateThreshold,
                      OvrixVolume_SetKnee, OvrixVolume_SetLevelerCurve}) {
    setter(&v, kNan);
  }
  // A larger count would be undefined as a shift of a 32-bit word.
  EXPECT_LE(v.levelerShift, 31);
}

// Magnitude in dB of the realised weighting at frequency f, 48 kHz. With
// quarters, a section word w stands for the coefficient w / 2^29.
double realisedDb(const int32_t (&c)[2][5], double f) {
  // A unit phasor for a delay of one sample, so z here plays the part of z^-1 in the usual
  // transfer function.
  const std::complex<double> z = std::polar(1.0, -2.0 * kPi * f / 48000.0);
  std::complex<double> h = 1.0;
  for (const auto& s : c) {
    const double k = 1.0 / 536870912.0;
    // The two feedback words are subtracted because they are stored with the sign opposite to the
    // design's a1 and a2. The design function below adds them.
    h *= (s[0] * k + s[1] * k * z + s[2] * k * z * z) / (1.0 - s[3] * k * z - s[4] * k * z * z);
  }
  return 20.0 * std::log10(std::abs(h));
}

// The same from the design's halves of (b0, b1, b2, a1, a2) in double.
double designDb(const double (&halves)[2][5], double f) {
  const std::complex<double> z = std::polar(1.0, -2.0 * kPi * f / 48000.0);
  std::complex<double> h = 1.0;
  for (const auto& s : halves) {
    // The factor 2 undoes the halving of the design tables. The leading 1.0 of the denominator is
    // a0, which the tables leave out.
    h *= (2 * s[0] + 2 * s[1] * z + 2 * s[2] * z * z) / (1.0 + 2 * s[3] * z + 2 * s[4] * z * z);
  }
  return 20.0 * std::log10(std::abs(h));
}

TEST_F(VolumeFixture, WeightingCurvesRealiseTheirDesign) {
  // Two sections per curve, each as halves of b0, b1, b2, a1, a2. These are the reference for the
  // sweep, in the design's own signs.
  const double curve1[2][5] = {{0.4930124, -0.97836632, 0.48538363, -0.97826302, 0.47849929},
                               {0.3109096, -0.18652378, 0.027975271, -0.44798353, 0.10034462}};
  const double curve2[2][5] = {{0.76756245, -1.3458481, 0.59919643, -0.84532964, 0.36624038},
                               {0.5, -1.0, 0.5, -0.99502373, 0.49503613}};
  const struct {
    int curve;
    const double (*halves)[2][5];
  } curves[] = {{1, &curve1}, {2, &curve2}};
  for (const auto& c : curves) {
    OvrixVolume_SetLevelerCurve(&v, c.curve);
    EXPECT_EQ(v.levelerCurve, c.curve);
    // Steps of 5 percent spread about 140 frequencies evenly on a logarithmic scale. Starting at
    // 20 Hz avoids DC, where the double zero of curve 2 would make the logarithm infinite.
    for (double f = 20.0; f <= 20000.0; f *= 1.05) {
      EXPECT_NEAR(realisedDb(v.curveCoefs, f), designDb(*c.halves, f), 0.01)
          << "curve " << c.curve << " at " << f << " Hz";
    }
  }
  // Curve 2's pre-filter b1 (-2.69) is held, not saturated.
  EXPECT_EQ(v.curveCoefs[0][1], ConvertFracDouble(-1.3458481 * 0.5));

  // The loop above ends with curve 2 loaded, so curve 1 has to be set again before its response is
  // sampled.
  OvrixVolume_SetLevelerCurve(&v, 1.0);
  EXPECT_NEAR(realisedDb(v.curveCoefs, 100.0), -9.0, 0.05);
  EXPECT_NEAR(realisedDb(v.curveCoefs, 1000.0), -0.3, 0.05);
  EXPECT_NEAR(realisedDb(v.curveCoefs, 10000.0), -4.4, 0.05);
}

TEST_F(VolumeFixture, CurveZeroPassesAndUnknownCurveKeepsWeighting) {
  OvrixVolume_SetLevelerCurve(&v, 0.0);
  for (const auto& s : v.curveCoefs) {
    // 536870912 is 2^29, a b0 of 1.0 when words are quarters. With the other four words at 0 the
    // section passes its input unchanged.
    const int32_t pass[5] = {536870912, 0, 0, 0, 0};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(s[i], pass[i]) << i;
  }
  OvrixVolume_SetLevelerCurve(&v, 2.0);
  int32_t before[2][5];
  std::memcpy(before, v.curveCoefs, sizeof before);
  // An unknown number is stored as the current curve, yet the coefficients stay those of curve 2,
  // so the curve number alone does not tell which weighting is loaded.
  for (double c : {3.0, -1.0}) {
    OvrixVolume_SetLevelerCurve(&v, c);
    EXPECT_EQ(v.levelerCurve, static_cast<int32_t>(c));
    EXPECT_EQ(std::memcmp(before, v.curveCoefs, sizeof before), 0) << c;
  }
}

TEST(VolumeInit, ClearsMemoriesAndKeepsTheWeighting) {
  auto v = std::make_unique<OvrixVolume>();
  // A non-zero fill shows that Init does not depend on zeroed memory for the fields it sets. The
  // weighting is then loaded explicitly, as Init would leave the fill in it.
  std::memset(v.get(), 0x5a, sizeof *v);
  OvrixVolume_Init(v.get(), 1, 44100.0);
  OvrixVolume_SetLevelerCurve(v.get(), 2.0);
  OvrixVolume_SetGain(v.get(), 9.0);
  OvrixVolume_SetActive(v.get(), 1.0);
  OvrixVolume_SetBalance(v.get(), 30.0);
  int32_t curve[2][5];
  std::memcpy(curve, v->curveCoefs, sizeof curve);
  // Dirty every memory, then initialise again.
  for (int i = 0; i < 64; ++i) {
    v->delay1[i] = v->delay2[i] = v->delay3[i] = v->delay4[i] = v->delay5[i] = 7;
  }
  v->delay1Index = v->delay2Index = v->minIndex = v->avgIndexA = v->avgIndexB = 9;
  v->avgSumA = v->avgSumB = v->peakState = v->levelerLevelState = v->levelerGainState = 11;
  v->curveX1 = v->curveX2 = v->curveY1[0] = v->curveY1[1] = v->curveY2[0] = v->curveY2[1] = 13;
  v->releaseState = 17;

  OvrixVolume_Init(v.get(), 2, 48000.0);
  for (int i = 0; i < 64; ++i) {
    // The bitwise OR is zero exactly when all five words are zero, so one check covers the five
    // rings at this position.
    EXPECT_EQ(v->delay1[i] | v->delay2[i] | v->delay3[i] | v->delay4[i] | v->delay5[i], 0) << i;
  }
  EXPECT_EQ(v->delay1Index | v->delay2Index | v->minIndex | v->avgIndexA | v->avgIndexB, 0);
  EXPECT_EQ(v->avgSumA | v->avgSumB | v->peakState | v->levelerLevelState | v->levelerGainState,
            0);
  EXPECT_EQ(v->curveX1 | v->curveX2 | v->curveY1[0] | v->curveY1[1] | v->curveY2[0] |
                v->curveY2[1],
            0);
  EXPECT_EQ(v->gain, 0.0);
  EXPECT_EQ(v->active, 0);
  EXPECT_EQ(v->balanceLeft, 32767);
  EXPECT_EQ(v->balanceRight, 32767);
  EXPECT_EQ(v->fs, 48000.0);
  // The weighting and the release carry over: only SetLevelerCurve loads them.
  EXPECT_EQ(v->levelerCurve, 2);
  EXPECT_EQ(std::memcmp(curve, v->curveCoefs, sizeof curve), 0);
  // The 17 written above survives, so a caller who wants a fresh release state has to clear it
  // separately.
  EXPECT_EQ(v->releaseState, 17);
}

TEST(VolumeInit, EngineReInitKeepsTheWeighting) {
  OvrixAudioEngine* e = OvrixAudio_Init(2, 48000.0);
  ASSERT_NE(e, nullptr);
  OvrixVolume* v = &e->volume;
  EXPECT_EQ(v->levelerCurve, 0);
  // Curve 0 is reported here although its pass-through words are not loaded: the coefficients stay
  // zero until SetLevelerCurve is called, even with 0.
  for (const auto& s : v->curveCoefs)
    for (int32_t w : s) EXPECT_EQ(w, 0);  // a new engine measures nothing yet
  OvrixVolume_SetLevelerCurve(v, 1.0);
  OvrixVolume_SetLevelerTarget(v, -10.0);
  OvrixVolume_SetCeiling(v, -6.0);
  int32_t curve[2][5];
  std::memcpy(curve, v->curveCoefs, sizeof curve);

  OvrixAudio_ReInit(e, 2, 44100.0);
  EXPECT_EQ(v->fs, 44100.0);
  // Target and ceiling return to their defaults with the new rate, while the curve chosen before
  // is kept. The target set above had been stored as -16.
  EXPECT_EQ(v->levelerTarget, -6.0);
  EXPECT_EQ(v->ceiling, 32022);
  EXPECT_EQ(v->levelerCurve, 1);
  EXPECT_EQ(std::memcmp(curve, v->curveCoefs, sizeof curve), 0);
  OvrixAudio_Release(e);
}

// Every form of the stereo output scaling against the portable one: full-range
// gains and delayed words with the extremes mixed in, every balance and
// ceiling sign, blocks of odd and even length.
class OutputKernels : public ::testing::TestWithParam<const ovrix::OutputKernels*> {};

// The form's name becomes part of the test name, so it must be unique and consist of characters
// that GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(Forms, OutputKernels,
                         ::testing::ValuesIn(ovrix::outputKernelsAvailable()),
                         [](const auto& p) { return std::string(p.param->name); });

TEST_P(OutputKernels, MatchThePortableScaling) {
  // A fixed seed makes a failing round repeatable, and the round and index printed with a failure
  // are enough to find it again.
  std::mt19937 rng(29);
  const int32_t extremes[] = {ovrix::kMin, ovrix::kMin + 1, -1, 0, 1, ovrix::kMax};
  // -32768 stands for -1.0 in Q15. Multiplied by the lowest word it would give +1.0, which does
  // not fit, so this pair exercises the saturation.
  const int16_t factors[] = {-32768, -32767, -1, 0, 1, 16384, 32767};
  auto word = [&] {
    const uint32_t r = rng();
    // About a quarter of the words are extremes. The index comes from r / 4, because the low two
    // bits are already fixed at zero by the test before it.
    return r % 4 == 0 ? extremes[(r / 4) % 6] : static_cast<int32_t>(rng());
  };
  for (int round = 0; round < 200; ++round) {
    OvrixVolume v{};
    v.ceiling = factors[rng() % 7];
    v.balanceLeft = round % 2 ? factors[rng() % 7] : static_cast<int16_t>(rng());
    v.balanceRight = factors[rng() % 7];
    // Lengths from 1 up to a full block, so a form that works on several frames at once must also
    // handle the remainder.
    const int32_t n = static_cast<int32_t>(rng() % ovrix::kBlockFrames) + 1;
    std::vector<int32_t> dl(n), dr(n), G(n);
    for (int32_t i = 0; i < n; ++i) {
      dl[i] = word();
      dr[i] = word();
      G[i] = word();
    }
    std::vector<ovrix::Frame> want(n), got(n);
    ovrix::kOutputPortable.scaleStereo(v, dl.data(), dr.data(), G.data(), want.data(), n);
    GetParam()->scaleStereo(v, dl.data(), dr.data(), G.data(), got.data(), n);
    for (int32_t i = 0; i < n; ++i)
      for (int ch = 0; ch < 2; ++ch)
        ASSERT_EQ(got[i].v[ch], want[i].v[ch]) << round << " " << i << " " << ch;

    // the mono scaling on the left words
    std::vector<int32_t> monoWant(n), monoGot(n);
    ovrix::kOutputPortable.scaleMono(dl.data(), G.data(), monoWant.data(), n);
    GetParam()->scaleMono(dl.data(), G.data(), monoGot.data(), n);
    ASSERT_EQ(monoGot, monoWant) << "mono, round " << round;
  }
}

// The output through its look-ahead delays in every form against the delay
// and scaling taken frame by frame: rings of arbitrary words at every
// position, blocks of every length, and a ring of another length (which takes
// the word-by-word path).
TEST_P(OutputKernels, OutputMatchesTheFrameOrder) {
  std::mt19937 rng(33);
  for (int round = 0; round < 40; ++round) {
    auto want = std::make_unique<OvrixVolume>();
    // The records are later compared byte by byte, so bytes between the fields have to be defined
    // as well.
    std::memset(want.get(), 0, sizeof(OvrixVolume));
    want->ceiling = static_cast<int16_t>(rng());
    want->balanceLeft = static_cast<int16_t>(rng());
    want->balanceRight = static_cast<int16_t>(rng());
    for (int32_t* ring : {want->delay1, want->delay2})
      for (int32_t i = 0; i < kVolumeRingLength; ++i) ring[i] = static_cast<int32_t>(rng());
    // In round 7 the first ring wraps at 50 while the second keeps its full length, so the two
    // indexes wrap at different times.
    want->delay1Length = round == 7 ? 50 : kVolumeRingLength;
    want->delay2Length = kVolumeRingLength;
    want->delay1Index = static_cast<int32_t>(rng() % want->delay1Length);
    want->delay2Index = static_cast<int32_t>(rng() % kVolumeRingLength);
    auto got = std::make_unique<OvrixVolume>(*want);
    // Both records carry their rings and indexes from block to block, so an error in one block
    // also shows in the next. Lengths start at 0, and an empty block must leave the record
    // unchanged.
    for (int block = 0; block < 6; ++block) {
      const int32_t n = static_cast<int32_t>(rng() % (ovrix::kBlockFrames + 1));
      std::vector<ovrix::Frame> f(n), out(n);
      std::vector<int32_t> G(n), y(n), yOut(n);
      for (int32_t i = 0; i < n; ++i) {
        f[i] = {{static_cast<int32_t>(rng()), static_cast<int32_t>(rng())}};
        G[i] = static_cast<int32_t>(rng());
        y[i] = static_cast<int32_t>(rng());
      }
      // the frame order: each word out of its ring and the new one in, then scaled
      for (int32_t i = 0; i < n; ++i) {
        int32_t d[2];
        int32_t* const rings[2] = {want->delay1, want->delay2};
        int32_t* const indexes[2] = {&want->delay1Index, &want->delay2Index};
        const int32_t lengths[2] = {want->delay1Length, want->delay2Length};
        for (int ch = 0; ch < 2; ++ch) {
          // The old word is read before the new one takes its place, which makes the delay equal
          // to the ring length. With a length of 50 the index runs from 49 back to 0.
          d[ch] = rings[ch][*indexes[ch]];
          rings[ch][*indexes[ch]] = f[i].v[ch];
          *indexes[ch] = (*indexes[ch] + 1) % lengths[ch];
        }
        ovrix::scaleStereo(*want, &d[0], &d[1], &G[i], &out[i], 1);
      }
      // The stereo output replaces its frames in place, so it gets a copy.
      std::vector<ovrix::Frame> frames = f;
      ovrix::outputStereo(*got, *GetParam(), frames.data(), G.data(), n);
      for (int32_t i = 0; i < n; ++i)
        for (int ch = 0; ch < 2; ++ch)
          ASSERT_EQ(frames[i].v[ch], out[i].v[ch]) << round << " " << block << " " << i;
      // Compares the complete record: the rings and both indexes must match, and no other field
      // may have been written.
      ASSERT_EQ(std::memcmp(got.get(), want.get(), sizeof(OvrixVolume)), 0) << round << " " << block;

      // the mono output on the first ring
      for (int32_t i = 0; i < n; ++i) {
        // Mono continues on the same first ring, from where the stereo block left it. The record
        // comparison below also shows that the second ring is not touched.
        const int32_t d = want->delay1[want->delay1Index];
        want->delay1[want->delay1Index] = y[i];
        want->delay1Index = (want->delay1Index + 1) % want->delay1Length;
        ovrix::scaleMono(&d, &G[i], &yOut[i], 1);
      }
      ovrix::outputMono(*got, *GetParam(), y.data(), G.data(), n);
      ASSERT_EQ(y, yOut) << "mono " << round << " " << block;
      ASSERT_EQ(std::memcmp(got.get(), want.get(), sizeof(OvrixVolume)), 0) << round << " " << block;
    }
  }
}

// Every form of the static curve against the portable one: levels from 0 to
// full scale around the floors (now and then one below 0), both limiter sets
// and the stage off, knee and compressor levels of either sign (a denominator
// at or below 0 takes the division's limit), blocks of odd and even length.
TEST_P(OutputKernels, MatchThePortableStaticCurve) {
  std::mt19937 rng(31);
  // 0x101d3f2e is 270352174, the g(-18) floor of a freshly initialised record, and the value after
  // it lies just above.
  const int32_t levels[] = {0, 1, 0x101d3f2e, 0x101d3f2f, 0x40000000, ovrix::kMax};
  const int32_t settings[] = {ovrix::kMin, -1, 0, 1, 0x08000000, 0x40000000, ovrix::kMax};
  auto setting = [&] {
    const uint32_t r = rng();
    return r % 2 ? settings[(r / 2) % 7] : static_cast<int32_t>(rng());
  };
  for (int round = 0; round < 300; ++round) {
    OvrixVolume v{};
    // The stage is off in one round of three and the leveler flag alternates, so the six rounds of
    // a cycle cover all combinations of the two.
    v.active = round % 3 != 0;
    v.levelerActive = round % 2;
    for (OvrixVolumeLimiter* lim : {&v.limA, &v.limB}) {
      lim->floor = setting();
      lim->kneeLevel = setting();
      lim->level = setting();
    }
    v.lowLevelA = setting();
    v.lowLevelB = setting();
    const int32_t n = static_cast<int32_t>(rng() % ovrix::kBlockFrames) + 1;
    std::vector<int32_t> p(n), want(n), got(n);
    // Shifting the random word right by one clears the sign bit, which keeps the level between 0
    // and full scale.
    for (int32_t& x : p) x = rng() % 3 == 0 ? levels[rng() % 6] : static_cast<int32_t>(rng() >> 1);
    if (round % 5 == 4) p[rng() % n] = -static_cast<int32_t>(rng() >> 1);  // off the usual range
    ovrix::kOutputPortable.staticCurves(v, p.data(), want.data(), n);
    GetParam()->staticCurves(v, p.data(), got.data(), n);
    ASSERT_EQ(got, want) << "round " << round;
  }
}

}  // namespace
