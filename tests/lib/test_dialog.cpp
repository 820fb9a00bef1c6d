/*
 * Checks the dialogue module at two levels. The setter and getter tests go through a Fixture,
 * which runs OvrixDialog_Init over filled memory, then read the stored Q15 gains and flags
 * directly as well as through the getters. The DialogForms tests bypass those setters: they write
 * gains straight into a record and run each available kernel form on a copy of the frames given to
 * kDialogPortable, expecting identical words.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "modules/dialog.h"
#include "modules/dialog_kernel.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Fixture {
  OvrixStereo stereo;
  OvrixDialog d;
  Fixture() {
    // A non-zero fill makes a field that Init leaves unset show up as 0x3c bytes instead of
    // passing for a zero default.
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
  // The gain is percent / 100 * 32768, cut toward zero: 33.3 gives 10911.7 and stores 10911, -20
  // gives -6553.6 and stores -6553. 100 gives 32768, one too many for int16_t, so it stores 32767;
  // the negative end stops at -32767, not -32768.
  const struct {
    double percent;
    int16_t gain;
  } cases[] = {{75, 24576}, {33.3, 10911}, {150, 32767}, {100, 32767}, {-20, -6553},
               {0, 0},      {50, 16384},   {-500, -32767}, {0.001, 0}};
  for (const auto& c : cases) {
    Fixture f;
    OvrixDialog_SetCenter(&f.d, c.percent);
    EXPECT_EQ(f.d.centreGain, c.gain) << c.percent;
    // The side gain must still be at its default here, so a centre setter that wrote both gains
    // would fail.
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
    // Starts at a value no case stores, so a getter that writes nothing is caught.
    double v = 9;
    OvrixDialog_GetBypass(&f.d, &v);
    EXPECT_EQ(v, static_cast<double>(c.stored)) << c.value;
  }
}

// Every form of the centre stage against the portable one: channels, ratios
// and gains at the ends of their words (the saturating sums, the doubling
// multiply's edge at -2^31), full-scale squares and noise, blocks of every
// length modulo the lane count.
class DialogForms : public ::testing::TestWithParam<const ovrix::DialogKernels*> {};

INSTANTIATE_TEST_SUITE_P(Forms, DialogForms, ::testing::ValuesIn(ovrix::dialogKernelsAvailable()),
                         [](const auto& p) { return std::string(p.param->name); });

TEST_P(DialogForms, CentreMatchesThePortableForm) {
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  const int32_t words[] = {kMin, kMin + 1, -1, 0, 1, kMax - 1, kMax};
  const int16_t factors[] = {-32768, -32767, -1, 0, 1, 16384, 32767};
  std::mt19937 rng(23);
  for (int round = 0; round < 300; ++round) {
    OvrixDialog d{};
    d.centreGain = round % 2 ? factors[rng() % 7] : static_cast<int16_t>(rng());
    d.sideGain = round % 3 ? factors[rng() % 7] : static_cast<int16_t>(rng());
    // Lengths run from 0 to 39, so empty blocks are covered too.
    const int32_t n = static_cast<int32_t>(rng() % 40);
    std::vector<ovrix::Frame> a(n);
    std::vector<int16_t> k(n);
    for (int32_t i = 0; i < n; ++i) {
      for (int ch = 0; ch < 2; ++ch) {
        // The square wave alternates by frame and by channel: frame 0 is kMin, kMax and frame 1 is
        // kMax, kMin.
        a[i].v[ch] = round % 3 == 0   ? ((i + ch) % 2 ? kMax : kMin)
                     : round % 3 == 1 ? words[rng() % 7]
                                      : static_cast<int32_t>(rng());
      }
      k[i] = rng() % 2 ? factors[rng() % 7] : static_cast<int16_t>(rng());
    }
    // The centre stage overwrites its frames, so the copy has to be taken before the portable form
    // runs.
    std::vector<ovrix::Frame> b = a;
    ovrix::kDialogPortable.centre(d, a.data(), k.data(), n);
    GetParam()->centre(d, b.data(), k.data(), n);
    for (int32_t i = 0; i < n; ++i) {
      ASSERT_EQ(b[i].v[0], a[i].v[0]) << "round " << round << " frame " << i;
      ASSERT_EQ(b[i].v[1], a[i].v[1]) << "round " << round << " frame " << i;
    }
  }
}

}  // namespace
