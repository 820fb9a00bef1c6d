#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "OvrixAudio.h"
#include "modules/dspmath.h"
#include "modules/treble.h"

namespace {

OvrixTreble makeTreble(double fs = 48000.0) {
  OvrixTreble t;
  std::memset(&t, 0x5a, sizeof t);  // Init clears the whole record itself
  OvrixTreble_Init(&t, 2, fs);
  return t;
}

TEST(Treble, InitDefaults) {
  const OvrixTreble t = makeTreble();
  EXPECT_EQ(t.configArg, 2);
  EXPECT_EQ(t.fs, 48000.0);
  EXPECT_EQ(t.active, 0);
  EXPECT_EQ(t.splitStateX, 0);
  EXPECT_EQ(t.splitStateY, 0);
  for (int ch = 0; ch < 2; ++ch) {
    EXPECT_EQ(t.stereoSplitX[ch], 0);
    EXPECT_EQ(t.stereoSplitY[ch], 0);
  }
  EXPECT_EQ(t.envelope, 0);
  EXPECT_EQ(t.threshold, 2147483647);
  EXPECT_EQ(t.attackCoef, 31430);
  EXPECT_EQ(t.releaseCoef, 32699);
  EXPECT_EQ(t.gainScale, 0x20000000);
  EXPECT_EQ(t.splitCoef, -16159);
  EXPECT_EQ(t.gateEnvelope, 0);
  EXPECT_EQ(t.gateCoef, ConvertFracSingle(msToDspCoef(240.0, 48000.0)));
  EXPECT_EQ(t.gateThreshold, ConvertFracDouble(1e-5));
  EXPECT_EQ(t.gateAtten, 2147483647);
  double r = -1;
  OvrixTreble_GetThreshold(&t, &r);
  EXPECT_NEAR(r, 0.0, 1e-7);
}

TEST(Treble, EffectAmount) {
  struct Case {
    double effect;
    int32_t threshold;
    double readBack;
    double tol;
  };
  const Case cases[] = {
      {100, 539423504, 99.99999996, 1e-8},
      {-20, 2147483647, 3.37e-8, 1e-10},
      {0, 2147483647, 3.37e-8, 1e-10},
      {50, ConvertFracDouble(std::pow(10.0, -0.3)), 50.0, 1e-6},
  };
  for (const auto& c : cases) {
    OvrixTreble t = makeTreble();
    OvrixTreble_SetThreshold(&t, c.effect);
    EXPECT_EQ(t.threshold, c.threshold) << c.effect;
    double r = 0;
    OvrixTreble_GetThreshold(&t, &r);
    EXPECT_NEAR(r, c.readBack, c.tol) << c.effect;
  }
}

TEST(Treble, SplitFrequency) {
  struct Case {
    double fs, hz;
    int16_t coef;
  };
  const Case cases[] = {{48000, 5000, -16159}, {48000, 12000, 0}, {44100, 11025, 0}};
  for (const auto& c : cases) {
    OvrixTreble t = makeTreble(c.fs);
    OvrixTreble_SetFreq(&t, c.hz);
    EXPECT_EQ(t.splitCoef, c.coef) << c.hz;
  }
}

TEST(Treble, ActiveTruncates) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double in;
    int32_t active;
  } cases[] = {{1, 1}, {0.9, 0}, {2.5, 2}, {-1.5, -1}, {nan, 0}, {1e12, 2147483647}};
  for (const auto& c : cases) {
    OvrixTreble t = makeTreble();
    OvrixTreble_SetActive(&t, c.in);
    EXPECT_EQ(t.active, c.active) << c.in;
    double r = -7;
    OvrixTreble_GetActive(&t, &r);
    EXPECT_EQ(r, c.active);
  }
}

TEST(Treble, GateSetters) {
  OvrixTreble t = makeTreble();
  OvrixTreble_SetGateThreshold(&t, -6);
  EXPECT_EQ(t.gateThreshold, ConvertFracDouble(dbToGain(-6)));
  OvrixTreble_SetGateAtten(&t, -20);
  EXPECT_EQ(t.gateAtten, 214748365);
}

}  // namespace
