/*
 * Checks the stereo widener against its tables, its settings and its other kernel forms. Init
 * clears the running state and turns bypass on; the setters then turn bypass, effect, span and
 * tolerance into fixed-point words that the kernel reads. Span picks one of three rows in the
 * small tables, and together with tolerance one of 33 low-split rows, so span 1 with tolerance 4
 * is row 15. The last test runs each available kernel beside the portable one and demands
 * identical output and state, so a change to rounding or update order has to be made in all forms.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "OvrixAudio.h"
#include "modules/dspmath.h"
#include "modules/filterdesign.h"
#include "modules/stereo.h"
#include "modules/stereo_kernel.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Three spans times eleven tolerances give the 33 rows of TabAP1. Types are compared exactly, so a
// changed extent, element type or lost const stops the build.
static_assert(std::is_same_v<decltype(TabAP1), const double[33][3]>);
static_assert(std::is_same_v<decltype(TabAP2), const double[3][3]>);
static_assert(std::is_same_v<decltype(BiquadTab48), const double[6][5]>);
static_assert(std::is_same_v<decltype(BiquadTab44), const double[6][5]>);
static_assert(std::is_same_v<decltype(DipoleTab48), const DipoleTabEntry[3]>);
static_assert(std::is_same_v<decltype(DipoleTab44), const DipoleTabEntry[3]>);
static_assert(std::is_same_v<decltype(DipoleTabEntry::delay), int32_t>);
static_assert(std::is_same_v<decltype(DipoleTabEntry::gain), double>);
static_assert(std::is_same_v<decltype(DipoleTabEntry::delay2), int32_t>);
static_assert(std::is_same_v<decltype(DipoleTabEntry::coef), double>);

// A widener initialised over memory that holds garbage, as a re-used engine block would.
struct Widener {
  OvrixStereo m;
  explicit Widener(double fs) {
    // A fixed pattern exposes a field that Init leaves unset. It also gives padding bytes the same
    // content in two Wideners, which the whole-record memcmp of the bypass test relies on.
    // OvrixStereo must stay trivially copyable for this.
    std::memset(&m, 0xa5, sizeof m);
    OvrixStereo_Init(&m, 2, fs);
  }
  // Turns bypass off first, since Init leaves it on and the three settings would otherwise not
  // reach the coefficients.
  Widener& on(double effectPercent, double span, double tolerance) {
    OvrixStereo_SetBypass(&m, 0.0);
    OvrixStereo_SetEffect(&m, effectPercent);
    OvrixStereo_SetSpan(&m, span);
    OvrixStereo_SetTolerance(&m, tolerance);
    return *this;
  }
};

void expectSection(const int32_t (&got)[5], const int32_t (&want)[5], const char* what) {
  for (int i = 0; i < 5; ++i) EXPECT_EQ(got[i], want[i]) << what << " word " << i;
}

// The first word is 2^30, which stands for 1.0 in these sections; with the other four at zero the
// output equals the input.
const int32_t kPassThrough[5] = {1073741824, 0, 0, 0, 0};

TEST(StereoTables, AllPassAndBiquadEntries) {
  EXPECT_EQ(TabAP1[0][0], -0.906448066234589);
  EXPECT_EQ(TabAP1[1][1], 0.916240453720093);
  EXPECT_EQ(TabAP1[15][2], -0.978989720344543);
  EXPECT_EQ(TabAP1[32][0], -0.984673976898193);
  EXPECT_EQ(TabAP1[32][1], 0.984673917293549);
  EXPECT_EQ(TabAP1[32][2], -0.992218613624573);
  EXPECT_EQ(TabAP2[0][1], 0.5600506067276);
  EXPECT_EQ(TabAP2[2][2], -0.768217384815216);
  EXPECT_EQ(BiquadTab48[1][0], 0.44461926817894);
  EXPECT_EQ(BiquadTab48[2][4], 0.372587263584137);
  EXPECT_EQ(BiquadTab44[0][2], 0.422274082899094);
  // The table keeps halved values because the sections use 2^30 as unity. At full effect this
  // entry becomes 2.3622391e-08 * 2^31 = 50.7, the 51 expected in sideShapeB for span 2.
  EXPECT_EQ(BiquadTab44[5][1], 2.3622391e-08);
  EXPECT_EQ(BiquadTab48[4][4], -0.031907211989164);
  const DipoleTabEntry want[3] = {{4, 0.984494566917419, 2, -0.992217004299164},
                                  {6, 0.97691285610199, 3, -0.988389015197754},
                                  {8, 0.969461143016815, 4, -0.984612166881561}};
  for (int s = 0; s < 3; ++s) {
    for (const DipoleTabEntry* t : {DipoleTab48, DipoleTab44}) {
      EXPECT_EQ(t[s].delay, want[s].delay) << s;
      EXPECT_EQ(t[s].gain, want[s].gain) << s;
      EXPECT_EQ(t[s].delay2, want[s].delay2) << s;
      EXPECT_EQ(t[s].coef, want[s].coef) << s;
    }
  }
}

TEST(StereoTables, SecondSectionRowsSharedByBothRates) {
  for (int r = 3; r < 6; ++r)
    for (int k = 0; k < 5; ++k) EXPECT_EQ(BiquadTab48[r][k], BiquadTab44[r][k]) << r << "," << k;
}

// Every low-split row is the crossover pair designed at 0.0156074 (span 0),
// two thirds of it (span 1) or half of it (span 2), falling 2^(-1/6) per
// tolerance step; the table keeps the values to single precision.
TEST(StereoTables, LowSplitRowsFollowTheirDesign) {
  // Row 15, span 1 with tolerance 4, is designed at 0.0104049 * 2^(-4/6), about 0.006555.
  const double start[3] = {0.0156074, 0.0156074 * 2.0 / 3.0, 0.0156074 * 0.5};
  for (int s = 0; s < 3; ++s) {
    for (int t = 0; t <= 10; ++t) {
      const int r = t + 11 * s;
      const double fn = start[s] * std::pow(2.0, -t / 6.0);
      double d = 0, c = 0;
      Allpass_O2_C(fn, &d, &c);
      EXPECT_NEAR(TabAP1[r][0], Allpass_O1_C(fn), 5e-7) << r;
      EXPECT_NEAR(TabAP1[r][1], c, 5e-7) << r;
      // d lies near -2 here, outside the range of a fractional word, so the table stores half of
      // it: row 15 holds -0.97899 for a d of about -1.95798.
      EXPECT_NEAR(TabAP1[r][2], d * 0.5, 5e-7) << r;
    }
  }
  // Half the start frequency is six steps down: span 2 repeats span 0 from tolerance 6.
  for (int t = 0; t <= 4; ++t)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(TabAP1[22 + t][k], TabAP1[6 + t][k]) << t;
}

TEST(StereoInit, DefaultsAndClearedMemories) {
  Widener w(48000.0);
  const OvrixStereo& m = w.m;
  double v = -1;
  OvrixStereo_GetBypass(&w.m, &v);
  EXPECT_EQ(v, 1.0);
  OvrixStereo_GetEffect(&w.m, &v);
  EXPECT_EQ(v, 0.0);
  OvrixStereo_GetSpan(&w.m, &v);
  EXPECT_EQ(v, 0.0);
  OvrixStereo_GetTolerance(&w.m, &v);
  EXPECT_EQ(v, 0.0);
  EXPECT_EQ(m.configArg, 2);
  EXPECT_EQ(m.fs, 48000.0);
  EXPECT_EQ(m.levelFloor, 33954698);

  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(m.delayB[i], 0) << i;
    EXPECT_EQ(m.delayC[i], 0) << i;
  }
  for (int i = 0; i < 6; ++i) EXPECT_EQ(m.sideShapeState[i], 0) << i;
  EXPECT_EQ(m.delayIndex, 0);
  EXPECT_EQ(m.envMid, 0);
  EXPECT_EQ(m.envSide, 0);
  EXPECT_EQ(m.sideRatio, 0);
  EXPECT_EQ(m.sideRatio16, 0);

  expectSection(m.sideShapeA, kPassThrough, "A");
  expectSection(m.sideShapeB, kPassThrough, "B");
  EXPECT_EQ(m.effect16, 0);
  EXPECT_EQ(m.dipoleGain, 0);
  EXPECT_EQ(m.dipoleCoef, 0);
  // Even with no mix the delays come from the span 0 entry, 4 and 2, the second one stored
  // negated.
  EXPECT_EQ(m.dipoleDelay, 4);
  EXPECT_EQ(m.dipoleDelay2Neg, -2);
  EXPECT_EQ(m.lowAp1Coef, ConvertFracDouble(TabAP1[0][0]));
  EXPECT_EQ(m.highAp1Coef16, ConvertFracSingle(TabAP2[0][0]));
}

// A second Init (a re-initialisation) drops the running state, including the
// ratio the centre stage reads, and returns the settings to their defaults.
TEST(StereoInit, ReinitClearsRunningStateAndSettings) {
  Widener w(44100.0);
  w.on(80, 2, 7);
  for (int i = 0; i < 16; ++i) w.m.delayB[i] = w.m.delayC[i] = 1000 + i;
  for (int i = 0; i < 6; ++i) w.m.sideShapeState[i] = -5;
  w.m.delayIndex = 9;
  w.m.envMid = w.m.envSide = 12345;
  w.m.sideRatio = 0x40000000;
  w.m.sideRatio16 = 0x4000;

  OvrixStereo_Init(&w.m, 1, 48000.0);
  EXPECT_EQ(w.m.bypass, 1);
  EXPECT_EQ(w.m.effect, 0.0);
  EXPECT_EQ(w.m.span, 0.0);
  EXPECT_EQ(w.m.tolerance, 0.0);
  EXPECT_EQ(w.m.sideRatio, 0);
  EXPECT_EQ(w.m.sideRatio16, 0);
  EXPECT_EQ(w.m.envMid, 0);
  EXPECT_EQ(w.m.envSide, 0);
  EXPECT_EQ(w.m.delayIndex, 0);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(w.m.delayB[i] | w.m.delayC[i], 0) << i;
  for (int i = 0; i < 6; ++i) EXPECT_EQ(w.m.sideShapeState[i], 0) << i;
  EXPECT_EQ(w.m.levelAttackCoef, 31649);  // the new rate's followers
  EXPECT_EQ(w.m.dipoleGain, 0);
  expectSection(w.m.sideShapeA, kPassThrough, "A");
}

struct FollowerCase {
  double fs;
  int16_t attack, release, fall, rise;
};

TEST(StereoInit, FollowerCoefficientsAtEveryRate) {
  // The attack column fits exp(-1 / (fs * 0.0006)) and the release column exp(-1 / (fs * 0.01)),
  // scaled by 32768 and cut to an integer: at 48000 the attack is 0.965874 * 32768 = 31649.8,
  // hence 31649. A higher rate needs a larger coefficient to keep the same time constant.
  const FollowerCase cases[] = {
      {44100.0, 31552, 32693, 0, 32764},
      {48000.0, 31649, 32699, 0, 32764},
      // Other rates get the same time constants.
      {32000.0, 31105, 32665, 0, 32762},
  };
  for (const auto& c : cases) {
    Widener w(c.fs);
    EXPECT_EQ(w.m.levelAttackCoef, c.attack) << c.fs;
    EXPECT_EQ(w.m.levelReleaseCoef, c.release) << c.fs;
    EXPECT_EQ(w.m.ratioFallCoef, c.fall) << c.fs;
    EXPECT_EQ(w.m.ratioRiseCoef, c.rise) << c.fs;
  }
}

// Expected records from an independent double-precision model of the blend.
struct CoefCase {
  double fs, effect, span, tolerance;
  // A and B are the two side sections in the order of their words; in each expected record word 3
  // is the negative of word 1.
  int32_t A[5], B[5];
  int16_t effect16;
  int32_t dipoleGain, dipoleCoef, dipoleDelay, dipoleDelay2Neg;
  // lowRow is 11 times the span index plus the tolerance index, and highRow is the span index.
  int lowRow, highRow;
};

TEST(StereoCoefficients, FollowSettingsAtBothRates) {
  // In the first case effect 0.5 gives u = 1.5 * 0.5 = 0.75 and m = 0.75 * 0.75 = 0.5625. The span
  // 1 gain 0.97691285610199 times m is 0.5495135, and times 2^31 that is 1180071216. The same
  // 0.5495135 moves the first A word from 0.5 toward the table's 0.44461926817894, giving
  // 0.4695675, which is 1008388616.
  const CoefCase cases[] = {
      {48000.0, 50, 1, 4,
       {1008388616, -1872584576, 865044920, 1872584576, -799691712},
       {765371212, 502610848, 239850410, -502610848, 68520216},
       16384, 1180071216, -1193933952, 6, -3, 15, 1},
      {44100.0, 50, 1, 4,
       {1003402059, -1851528448, 849120985, 1851528448, -778781184},
       {765371212, 502610848, 239850410, -502610848, 68520216},
       16384, 1180071216, -1193933952, 6, -3, 15, 1},
      // u limited to 1 from 66.7 % on: m = 1.
      {48000.0, 80, 2, 10,
       {958899426, -1873017728, 914967454, 1873017728, -800125056},
       {603944056, 51, 556593287, -51, -86795504},
       26214, 2081901952, -2114438528, 8, -4, 32, 2},
      {44100.0, 80, 2, 0,
       {950134567, -1851989376, 902849627, 1851989376, -779242432},
       {603944056, 51, 556593287, -51, -86795504},
       26214, 2081901952, -2114438528, 8, -4, 22, 2},
      // Span 0: the second section is the identity at every effect.
      {48000.0, 30, 0, 3,
       {1049938069, -1872149248, 823060011, 1872149248, -799256256},
       {1073741824, 0, 0, 0, 0},
       9830, 428122662, -431480883, 4, -2, 3, 0},
      // Any rate but exactly 48000 uses the 44.1 kHz tables.
      {32000.0, 50, 1, 4,
       {1003402059, -1851528448, 849120985, 1851528448, -778781184},
       {765371212, 502610848, 239850410, -502610848, 68520216},
       16384, 1180071216, -1193933952, 6, -3, 15, 1},
      // Span 1.9 is span 1.
      {48000.0, 50, 1.9, 4.99,
       {1008388616, -1872584576, 865044920, 1872584576, -799691712},
       {765371212, 502610848, 239850410, -502610848, 68520216},
       16384, 1180071216, -1193933952, 6, -3, 15, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fs << " Hz, " << c.effect << " %, span " << c.span
                                    << ", tolerance " << c.tolerance);
    Widener w(c.fs);
    w.on(c.effect, c.span, c.tolerance);
    const OvrixStereo& m = w.m;
    expectSection(m.sideShapeA, c.A, "A");
    expectSection(m.sideShapeB, c.B, "B");
    EXPECT_EQ(m.effect16, c.effect16);
    EXPECT_EQ(m.dipoleGain, c.dipoleGain);
    EXPECT_EQ(m.dipoleCoef, c.dipoleCoef);
    EXPECT_EQ(m.dipoleDelay, c.dipoleDelay);
    EXPECT_EQ(m.dipoleDelay2Neg, c.dipoleDelay2Neg);
    EXPECT_EQ(m.lowAp1Coef, ConvertFracDouble(TabAP1[c.lowRow][0]));
    EXPECT_EQ(m.lowAp2CoefD, ConvertFracDouble(TabAP1[c.lowRow][2]));
    EXPECT_EQ(m.lowAp2CoefC, ConvertFracDouble(TabAP1[c.lowRow][1]));
    EXPECT_EQ(m.highAp1Coef16, ConvertFracSingle(TabAP2[c.highRow][0]));
    EXPECT_EQ(m.highAp1Coef, ConvertFracDouble(TabAP2[c.highRow][0]));
    EXPECT_EQ(m.highAp2CoefD, ConvertFracDouble(TabAP2[c.highRow][2]));
    EXPECT_EQ(m.highAp2CoefC, ConvertFracDouble(TabAP2[c.highRow][1]));
  }
}

TEST(StereoCoefficients, QuantisedWordsOfRow15AndTheSpan1Split) {
  Widener w(48000.0);
  w.on(50, 1, 4);
  // Row 15 and the span-1 high split, quantised.
  EXPECT_EQ(w.m.lowAp1Coef, -2060813568);
  EXPECT_EQ(w.m.lowAp2CoefC, 2060813568);
  EXPECT_EQ(w.m.highAp1Coef16, -15883);
  // 1.5 * 32768 = 49152 does not fit 16 bits, so effect16 stops at its maximum. The dipole gain is
  // the plain table value because m is capped at 1.
  OvrixStereo_SetEffect(&w.m, 150);
  EXPECT_EQ(w.m.effect16, 32767);
  EXPECT_EQ(w.m.dipoleGain, ConvertFracDouble(0.97691285610199));
}

// Every in-range span and tolerance addresses its own rows.
TEST(StereoCoefficients, EveryIndexSelectsItsRows) {
  for (double fs : {44100.0, 48000.0}) {
    Widener w(fs);
    // Full effect makes m equal to 1, so the dipole words are the converted table entries
    // themselves. One record is stepped through all the pairs, so a setter that left an old row
    // behind would show.
    w.on(100, 0, 0);
    for (int s = 0; s < 3; ++s) {
      OvrixStereo_SetSpan(&w.m, s);
      for (int t = 0; t <= 10; ++t) {
        OvrixStereo_SetTolerance(&w.m, t);
        const int r = t + 11 * s;
        EXPECT_EQ(w.m.lowAp1Coef, ConvertFracDouble(TabAP1[r][0])) << s << "," << t;
        EXPECT_EQ(w.m.lowAp2CoefD, ConvertFracDouble(TabAP1[r][2])) << s << "," << t;
        EXPECT_EQ(w.m.lowAp2CoefC, ConvertFracDouble(TabAP1[r][1])) << s << "," << t;
        EXPECT_EQ(w.m.highAp1Coef, ConvertFracDouble(TabAP2[s][0])) << s;
        const DipoleTabEntry& p = (fs == 48000.0 ? DipoleTab48 : DipoleTab44)[s];
        EXPECT_EQ(w.m.dipoleGain, ConvertFracDouble(p.gain)) << s;
        EXPECT_EQ(w.m.dipoleCoef, ConvertFracDouble(p.coef)) << s;
        EXPECT_EQ(w.m.dipoleDelay, p.delay) << s;
        EXPECT_EQ(w.m.dipoleDelay2Neg, -p.delay2) << s;
      }
    }
  }
}

// Bypassed, the widener holds the coefficients of span 0 with no mix, whatever
// the settings; switching back on restores them.
TEST(StereoCoefficients, BypassUsesSpanZeroWithoutMix) {
  Widener on(48000.0);
  on.on(100, 2, 9);
  Widener off(48000.0);
  off.on(100, 2, 9);
  OvrixStereo_SetBypass(&off.m, 1.0);
  const OvrixStereo& m = off.m;
  expectSection(m.sideShapeA, kPassThrough, "A");
  expectSection(m.sideShapeB, kPassThrough, "B");
  EXPECT_EQ(m.effect16, 0);
  EXPECT_EQ(m.dipoleGain, 0);
  EXPECT_EQ(m.dipoleCoef, 0);
  EXPECT_EQ(m.dipoleDelay, 4);
  EXPECT_EQ(m.dipoleDelay2Neg, -2);
  EXPECT_EQ(m.lowAp1Coef, ConvertFracDouble(TabAP1[0][0]));
  EXPECT_EQ(m.lowAp2CoefD, ConvertFracDouble(TabAP1[0][2]));
  EXPECT_EQ(m.highAp1Coef16, ConvertFracSingle(TabAP2[0][0]));
  EXPECT_EQ(m.highAp2CoefC, ConvertFracDouble(TabAP2[0][1]));
  double v = 0;
  OvrixStereo_GetEffect(&off.m, &v);
  // The percentage is stored divided by 100, so a round trip may differ in the last bits; span is
  // stored as given.
  EXPECT_DOUBLE_EQ(v, 100.0);
  OvrixStereo_GetSpan(&off.m, &v);
  EXPECT_EQ(v, 2.0);

  OvrixStereo_SetBypass(&off.m, 0.0);
  // Compares the whole record, so leaving bypass must rebuild all the coefficients and touch no
  // running state.
  EXPECT_EQ(std::memcmp(&off.m, &on.m, sizeof on.m), 0);
}

struct IndexCase {
  double span, tolerance;
  int spanIndex, row;
};

TEST(StereoSetters, OutOfRangeSettingsAreStoredButIndexesClamped) {
  const double inf = std::numeric_limits<double>::infinity();
  // Values are cut toward zero and limited to 0..2 for span and 0..10 for tolerance: span 3 with
  // tolerance 4 uses row 4 + 11 * 2 = 26. NaN counts as 0, so span 1 with tolerance NaN gives row
  // 11. The infinities and 1e12 fit no int32_t, and C++ leaves a plain cast of them undefined.
  const IndexCase cases[] = {
      {1.9, 4.5, 1, 15},   {3, 4, 2, 26},    {-1, 4, 0, 4},     {-0.9, -0.9, 0, 0},
      {2, 11, 2, 32},      {0, -3, 0, 0},    {kNaN, 5, 0, 5},   {1, kNaN, 1, 11},
      {1e12, 1e12, 2, 32}, {-inf, inf, 0, 10}, {2.99, 10.99, 2, 32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "span " << c.span << ", tolerance " << c.tolerance);
    Widener w(48000.0);
    w.on(50, c.span, c.tolerance);
    EXPECT_EQ(OvrixStereoSpanIndex(&w.m), c.spanIndex);
    EXPECT_EQ(OvrixStereoToleranceRow(&w.m), c.row);
    EXPECT_EQ(w.m.lowAp1Coef, ConvertFracDouble(TabAP1[c.row][0]));
    EXPECT_EQ(w.m.highAp2CoefD, ConvertFracDouble(TabAP2[c.spanIndex][2]));
    EXPECT_EQ(w.m.dipoleDelay, DipoleTab48[c.spanIndex].delay);
    double got = 0;
    OvrixStereo_GetSpan(&w.m, &got);
    if (std::isnan(c.span)) {
      EXPECT_TRUE(std::isnan(got));
    } else {
      EXPECT_EQ(got, c.span);
    }
    OvrixStereo_GetTolerance(&w.m, &got);
    if (std::isnan(c.tolerance)) {
      EXPECT_TRUE(std::isnan(got));
    } else {
      EXPECT_EQ(got, c.tolerance);
    }
  }
}

// The truncated value decides: 0.5, -0.7 and NaN are stored as 0 and leave the widener on, while
// -1.0 bypasses it. 1e20 is limited to the int32_t maximum.
TEST(StereoSetters, BypassTruncatesTowardZero) {
  const struct {
    double value;
    int32_t stored;
  } cases[] = {{1.0, 1}, {0.5, 0}, {-0.7, 0}, {2.9, 2}, {-1.0, -1}, {kNaN, 0}, {1e20, 2147483647}};
  for (const auto& c : cases) {
    Widener w(48000.0);
    // A non-zero effect is needed here; with the default of 0, effect16 would be 0 whether
    // bypassed or not.
    OvrixStereo_SetEffect(&w.m, 50);
    OvrixStereo_SetBypass(&w.m, c.value);
    EXPECT_EQ(w.m.bypass, c.stored) << c.value;
    double got = -9;
    OvrixStereo_GetBypass(&w.m, &got);
    EXPECT_EQ(got, static_cast<double>(c.stored)) << c.value;
    // Off means no mix at all.
    EXPECT_EQ(w.m.effect16 == 0, c.stored != 0) << c.value;
  }
}

TEST(StereoSetters, EffectIsStoredAsFraction) {
  Widener w(44100.0);
  OvrixStereo_SetEffect(&w.m, 50);
  EXPECT_EQ(w.m.effect, 0.5);
  double v = 0;
  OvrixStereo_GetEffect(&w.m, &v);
  EXPECT_EQ(v, 50.0);
  OvrixStereo_SetEffect(&w.m, 33.3);
  OvrixStereo_GetEffect(&w.m, &v);
  EXPECT_DOUBLE_EQ(v, 33.3);
  // An effect of NaN gives some defined coefficients and no crash.
  OvrixStereo_SetBypass(&w.m, 0);
  // Bypass is already off here, so the NaN goes through the blend instead of being replaced by the
  // no-mix coefficients.
  OvrixStereo_SetEffect(&w.m, kNaN);
  OvrixStereo_GetEffect(&w.m, &v);
  EXPECT_TRUE(std::isnan(v));
}

// Every form of the widener against the portable one, block after block on
// the same records: full-scale square waves (whose levels saturate the
// followers' steps), steps between extreme words, silence and noise, with
// coefficients, delays and memories at the ends of their words, in blocks of
// every length up to a full one. The frames, the ratios handed on and every
// word of the record must match.
class StereoForms : public ::testing::TestWithParam<const ovrix::StereoKernels*> {};

// gtest allows only letters, digits and underscores in a case name and wants each name unique, so
// the name of a new kernel has to follow that.
INSTANTIATE_TEST_SUITE_P(Forms, StereoForms, ::testing::ValuesIn(ovrix::stereoKernelsAvailable()),
                         [](const auto& p) { return std::string(p.param->name); });

TEST_P(StereoForms, WidenMatchesThePortableForm) {
  using ovrix::Frame;
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  const int32_t words[] = {kMin,      kMin + 1, -(1 << 30), -(1 << 17), -1,
                           0,         1,        1 << 27,    1 << 30,    kMax - (1 << 17),
                           kMax - 1,  kMax};
  constexpr int kWordCount = sizeof words / sizeof words[0];
  const int16_t factors[] = {-32768, -32767, -1, 0, 1, 16384, 32767};
  const double effects[] = {0, 30, 50, 80, 100, 150};
  // A fixed seed repeats the same rounds in each run of a build, so the round number in a failure
  // message is enough to reach it again.
  std::mt19937 rng(29);
  // Half the draws come from the table of extreme words, which plain random numbers would hardly
  // ever hit.
  const auto word = [&] {
    return rng() % 2 ? words[rng() % kWordCount] : static_cast<int32_t>(rng());
  };
  for (int round = 0; round < 300; ++round) {
    Widener start(round % 3 ? 48000.0 : 44100.0);
    start.on(effects[rng() % 6], rng() % 3, rng() % 11);
    OvrixStereo& want = start.m;
    // Modes 0, 4 and 5 keep the designed record, 1 randomises coefficients, 3 the running state,
    // and 2 both of these and the delays. As 5 and 6 share no factor, thirty rounds pair each mode
    // with each signal kind below.
    const int mode = round % 6;
    if (mode == 1 || mode == 2) {
      for (int k = 0; k < 5; ++k) {
        want.sideShapeA[k] = word();
        want.sideShapeB[k] = word();
      }
      want.effect16 = factors[rng() % 7];
      want.dipoleGain = word();
      want.dipoleCoef = word();
      want.levelFloor = word();
      want.levelAttackCoef = factors[rng() % 7];
      want.levelReleaseCoef = factors[rng() % 7];
      want.ratioFallCoef = factors[rng() % 7];
      want.ratioRiseCoef = factors[rng() % 7];
    }
    // The cast comes before the subtraction because rng() is unsigned and would wrap below zero.
    // Lags run from -20 to 19, past the 16 words of a delay line in both directions.
    if (mode == 2) {
      // delays the tables never hold: every lag, the shortest ones included
      want.dipoleDelay = static_cast<int32_t>(rng() % 40) - 20;
      want.dipoleDelay2Neg = static_cast<int32_t>(rng() % 40) - 20;
    }
    if (mode == 2 || mode == 3) {
      want.envMid = word();
      want.envSide = word();
      want.sideRatio = word();
      for (int32_t& v : want.sideShapeState) v = word();
      for (int32_t& v : want.delayB) v = word();
      for (int32_t& v : want.delayC) v = word();
      // The index can be an arbitrary 32-bit word, negative ones included, so all forms have to
      // wrap it in the same way.
      want.delayIndex = word();
    }
    // Neither record is reset between the three calls, so the state carried over a block boundary
    // is compared too.
    OvrixStereo got = want;
    for (int call = 0; call < 3; ++call) {
      const int32_t n = static_cast<int32_t>(rng() % (ovrix::kBlockFrames + 1));
      std::vector<Frame> a(n);
      const int kind = (round + call) % 5;
      const int period = 1 + static_cast<int>(rng() % 9);
      for (int32_t i = 0; i < n; ++i) {
        for (int ch = 0; ch < 2; ++ch) {
          int32_t& v = a[i].v[ch];
          // The channels are equal in even rounds and opposite in odd ones, so the signal lies
          // wholly in their sum or almost wholly in their difference, at full scale.
          if (kind == 0) v = ((i / period + ch * (round % 2)) % 2) ? kMax : kMin;
          else if (kind == 1) v = words[(i / period + ch) % kWordCount];
          else if (kind == 2) v = 0;
          else if (kind == 3) v = static_cast<int32_t>(rng());
          else v = static_cast<int32_t>(rng()) >> (1 + round % 8);  // below full scale
        }
      }
      std::vector<Frame> b = a;
      std::vector<int16_t> ra(n), rb(n);
      // widen works in place, so each form gets its own copy of the frames.
      ovrix::kStereoPortable.widen(want, a.data(), ra.data(), n);
      GetParam()->widen(got, b.data(), rb.data(), n);
      // Frames are checked before the record so that a failure names the frame. The first mismatch
      // ends the test, since a diverged state would spoil the later calls.
      for (int32_t i = 0; i < n; ++i) {
        ASSERT_EQ(b[i].v[0], a[i].v[0]) << "round " << round << " call " << call << " frame " << i;
        ASSERT_EQ(b[i].v[1], a[i].v[1]) << "round " << round << " call " << call << " frame " << i;
        ASSERT_EQ(rb[i], ra[i]) << "round " << round << " call " << call << " frame " << i;
      }
      ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << "round " << round << " call " << call;
    }
  }
}

}  // namespace
