#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "modules/dialog.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Fixture {
  OvrixStereo stereo;
  OvrixDialog d;
  Fixture() {
    std::memset(&d, 0x3c, sizeof d);
    OvrixDialog_Init(&d, &stereo);
  }
};

TEST(Dialog, InitDefaults) {
  Fixture f;
  EXPECT_EQ(f.d.stereo, &f.stereo);
  EXPECT_EQ(f.d.bypass, 1);
  EXPECT_EQ(f.d.centreGain, 16384);
  EXPECT_EQ(f.d.sideGain, 16384);
  double v = 0;
  OvrixDialog_GetBypass(&f.d, &v);
  EXPECT_EQ(v, 1.0);
  OvrixDialog_GetCenter(&f.d, &v);
  EXPECT_EQ(v, 50.0);
  OvrixDialog_GetSide(&f.d, &v);
  EXPECT_EQ(v, 50.0);
}

// Percentages are not clamped; the Q15 gain truncates and saturates, and the
// getter returns the value as set.
TEST(Dialog, PercentagesToGains) {
  const struct {
    double percent;
    int16_t gain;
  } cases[] = {{75, 24576}, {33.3, 10911}, {150, 32767}, {100, 32767}, {-20, -6553},
               {0, 0},      {50, 16384},   {-500, -32767}, {0.001, 0}};
  for (const auto& c : cases) {
    Fixture f;
    OvrixDialog_SetCenter(&f.d, c.percent);
    EXPECT_EQ(f.d.centreGain, c.gain) << c.percent;
    EXPECT_EQ(f.d.sideGain, 16384) << c.percent;
    double v = 0;
    OvrixDialog_GetCenter(&f.d, &v);
    EXPECT_EQ(v, c.percent);

    OvrixDialog_SetSide(&f.d, c.percent);
    EXPECT_EQ(f.d.sideGain, c.gain) << c.percent;
    OvrixDialog_GetSide(&f.d, &v);
    EXPECT_EQ(v, c.percent);
  }
}

TEST(Dialog, BypassTruncatesTowardZero) {
  const struct {
    double value;
    int32_t stored;
  } cases[] = {{0.7, 0}, {1.0, 1}, {-2.5, -2}, {kNaN, 0}, {0.0, 0}};
  for (const auto& c : cases) {
    Fixture f;
    OvrixDialog_SetBypass(&f.d, c.value);
    EXPECT_EQ(f.d.bypass, c.stored) << c.value;
    double v = 9;
    OvrixDialog_GetBypass(&f.d, &v);
    EXPECT_EQ(v, static_cast<double>(c.stored)) << c.value;
  }
}

}  // namespace
