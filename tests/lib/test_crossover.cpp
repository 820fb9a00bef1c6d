#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>

#include "OvrixAudio.h"
#include "engine/engine.h"
#include "modules/crossover.h"
#include "modules/filterdesign.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Fixture {
  OvrixBass bass;
  OvrixStereo stereo;
  Crossover x;
  explicit Fixture(double fs) {
    std::memset(&x, 0x5a, sizeof x);
    Crossover_Init(&x, &bass, &stereo, 2, fs);
  }
};

bool allZero(const int32_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

TEST(CrossoverInit, ClearsEverythingButTheStoredArguments) {
  Fixture f(48000.0);
  const Crossover& x = f.x;
  EXPECT_EQ(x.configArg, 2);
  EXPECT_EQ(x.fs, 48000.0);
  EXPECT_EQ(x.hpBypass, 1);
  EXPECT_EQ(x.hpFreq, 0.0);
  EXPECT_EQ(x.bass, &f.bass);
  EXPECT_EQ(x.stereo, &f.stereo);
  EXPECT_EQ(x.hpAp1Coef, 0);
  EXPECT_EQ(x.hpAp2CoefD, 0);
  EXPECT_EQ(x.hpAp2CoefC, 0);
  EXPECT_TRUE(allZero(&x.hpState[0][0], 12));
  EXPECT_TRUE(allZero(&x.lowSplitState[0][0], 12));
  EXPECT_TRUE(allZero(&x.bassSplitState[0][0], 12));
  EXPECT_TRUE(allZero(&x.highSplitState[0][0], 12));
  EXPECT_TRUE(allZero(&x.bassPhaseState[0][0], 8));
  EXPECT_TRUE(allZero(&x.highPhaseState[0][0], 4));
  double v = -1;
  Crossover_GetOvrixBassHPActive(&f.x, &v);
  EXPECT_EQ(v, 1.0);
  Crossover_GetOvrixBassHPFreq(&f.x, &v);
  EXPECT_EQ(v, 0.0);
}

TEST(CrossoverInit, EngineLinksTheRecordsAndReinitResetsTheHighPass) {
  OvrixAudioEngine* e = OvrixAudio_Init(2, 44100.0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->crossover.bass, &e->bass);
  EXPECT_EQ(e->crossover.stereo, &e->stereo);
  EXPECT_EQ(e->dialog.stereo, &e->stereo);
  Crossover_SetOvrixBassHPActive(&e->crossover, 0);
  Crossover_SetOvrixBassHPFreq(&e->crossover, 120);
  e->crossover.lowSplitState[3][1] = 77;
  OvrixAudio_ReInit(e, 2, 48000.0);
  EXPECT_EQ(e->crossover.fs, 48000.0);
  EXPECT_EQ(e->crossover.hpBypass, 1);
  EXPECT_EQ(e->crossover.hpFreq, 0.0);
  EXPECT_EQ(e->crossover.hpAp1Coef, 0);
  EXPECT_EQ(e->crossover.lowSplitState[3][1], 0);
  EXPECT_EQ(e->crossover.bass, &e->bass);
  EXPECT_EQ(e->crossover.stereo, &e->stereo);
  OvrixAudio_Release(e);
}

TEST(CrossoverHighPass, SwitchTruncatesTowardZero) {
  const struct {
    double value;
    int32_t stored;
  } cases[] = {{0.5, 0}, {1.0, 1}, {0.0, 0}, {-1.7, -1}, {3.2, 3}, {kNaN, 0}, {-1e30, -2147483647 - 1}};
  for (const auto& c : cases) {
    Fixture f(48000.0);
    Crossover_SetOvrixBassHPActive(&f.x, c.value);
    EXPECT_EQ(f.x.hpBypass, c.stored) << c.value;
    double v = 99;
    Crossover_GetOvrixBassHPActive(&f.x, &v);
    EXPECT_EQ(v, static_cast<double>(c.stored)) << c.value;
    EXPECT_EQ(f.x.hpFreq, 0.0);  // the switch designs nothing
  }
}

TEST(CrossoverHighPass, FrequencyClampedAndNaNGivesTheTop) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double in, stored;
  } cases[] = {{10, 20},    {1000, 650}, {650, 650}, {20, 20},   {19.999, 20},
               {333.3, 333.3}, {-5, 20},   {kNaN, 650}, {inf, 650}, {-inf, 20}};
  for (const auto& c : cases) {
    Fixture f(48000.0);
    Crossover_SetOvrixBassHPFreq(&f.x, c.in);
    double v = 0;
    Crossover_GetOvrixBassHPFreq(&f.x, &v);
    EXPECT_EQ(v, c.stored) << c.in;
    Fixture ref(48000.0);
    Crossover_SetOvrixBassHPFreq(&ref.x, c.stored);
    EXPECT_EQ(f.x.hpAp1Coef, ref.x.hpAp1Coef) << c.in;
    EXPECT_EQ(f.x.hpAp2CoefD, ref.x.hpAp2CoefD) << c.in;
    EXPECT_EQ(f.x.hpAp2CoefC, ref.x.hpAp2CoefC) << c.in;
    EXPECT_EQ(f.x.hpBypass, 1);  // the frequency does not switch the stage
  }
}

struct DesignCase {
  double f, fs;
  int32_t a, d, c;  // quantised words from an independent double model
};

TEST(CrossoverHighPass, CoefficientsFromTheAllpassDesigners) {
  const DesignCase cases[] = {
      {650, 48000.0, -1972120012, -2052350438, 1972120012},
      {20, 44100.0, -2141373059, -2144419647, 2141373059},
      {100, 48000.0, -2119555543, -2133336812, 2119555543},
  };
  for (const auto& k : cases) {
    Fixture f(k.fs);
    Crossover_SetOvrixBassHPFreq(&f.x, k.f);
    const double fn = k.f / k.fs;
    double d = 0, c = 0;
    Allpass_O2_C(fn, &d, &c);
    EXPECT_EQ(f.x.hpAp1Coef, ConvertFracDouble(Allpass_O1_C(fn))) << k.f;
    EXPECT_EQ(f.x.hpAp2CoefD, ConvertFracDouble(d * 0.5)) << k.f;
    EXPECT_EQ(f.x.hpAp2CoefC, ConvertFracDouble(c)) << k.f;
    EXPECT_EQ(f.x.hpAp1Coef, k.a) << k.f;
    EXPECT_EQ(f.x.hpAp2CoefD, k.d) << k.f;
    EXPECT_EQ(f.x.hpAp2CoefC, k.c) << k.f;
  }
}

// The stored words, read back as the chain reads them (d doubled), make a
// high-pass: silent at DC, -3 dB at the corner, unity at half the rate.
TEST(CrossoverHighPass, StoredWordsFormAHighPass) {
  for (double fs : {44100.0, 48000.0}) {
    for (double corner : {20.0, 80.0, 650.0}) {
      Fixture f(fs);
      Crossover_SetOvrixBassHPFreq(&f.x, corner);
      const double a = ConvertBackDouble(f.x.hpAp1Coef);
      const double d = 2 * ConvertBackDouble(f.x.hpAp2CoefD);
      const double c = ConvertBackDouble(f.x.hpAp2CoefC);
      auto gain = [&](double hz) {
        const std::complex<double> z1 = std::polar(1.0, -2 * M_PI * hz / fs);
        const auto a1 = (a + z1) / (1.0 + a * z1);
        const auto a2 = (c + d * z1 + z1 * z1) / (1.0 + d * z1 + c * z1 * z1);
        return std::abs((a2 - a1) * 0.5);
      };
      EXPECT_NEAR(gain(0.0), 0.0, 1e-6) << fs << " " << corner;
      EXPECT_NEAR(20 * std::log10(gain(corner)), -3.0103, 0.01) << fs << " " << corner;
      EXPECT_NEAR(gain(fs / 2), 1.0, 1e-6) << fs << " " << corner;
      EXPECT_LT(gain(corner / 2), 0.2) << fs << " " << corner;
    }
  }
}

}  // namespace
