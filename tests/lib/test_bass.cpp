/*
 * Checks how the bass module turns its parameters into the fixed-point words kept in its record;
 * no audio is run through it. Most tests take a zeroed and initialised record, call one setter,
 * then look at the stored fields and at what the matching getter returns. Filter words are
 * compared with values recomputed by the shared allpass designers, while the dynamics words are
 * pinned as numbers. Because the fields are compared bit for bit, a change in rounding or in the
 * order of a clamp shows up here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "OvrixAudio.h"
#include "modules/bass.h"
#include "modules/dspmath.h"
#include "modules/filterdesign.h"

namespace {

// What a clamp makes of NaN depends on how its comparisons are written. The cases below pin it:
// intensity and frequency go to their upper limit, the switches to 0.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A record as the engine holds it: zeroed memory, then Init.
OvrixBass freshBass(double fs = 48000.0) {
  OvrixBass m;
  // Init leaves originalBassGain as it finds it, so the 0 expected after a first Init comes from
  // this clearing.
  std::memset(&m, 0, sizeof m);
  OvrixBass_Init(&m, 2, fs);
  return m;
}

// Puts non-zero values into all the running state, so that a memory which Init forgets to clear is
// noticed.
void fillMemories(OvrixBass& m, unsigned char byte) {
  std::memset(&m.splitState, byte, sizeof m.splitState);
  std::memset(&m.harmonicsState, byte, sizeof m.harmonicsState);
  m.envState = 0x1234567;
  m.compState = 0x7654321;
  m.feedbackState = 0x100000;
}

bool allZero(const void* p, size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i] != 0) return false;
  return true;
}

struct Triple {
  int32_t ap1, d, c;
};

// The allpass words of a complementary split designed at fn.
Triple designed(double fn) {
  double d = 0.0, c = 0.0;
  Allpass_O2_C(fn, &d, &c);
  // The second-order d lies close to -2 at low frequencies, outside the range of a fractional
  // word, so it is stored halved. At 650 Hz and 48 kHz, for example, d is about -1.911 and the
  // word holds -0.956.
  return {ConvertFracDouble(Allpass_O1_C(fn)), ConvertFracDouble(d * 0.5), ConvertFracDouble(c)};
}

TEST(BassInit, DefaultsAt48k) {
  OvrixBass m = freshBass(48000.0);
  EXPECT_EQ(m.configArg, 2);
  EXPECT_EQ(m.fs, 48000.0);
  EXPECT_EQ(m.frequency, 350.0);
  EXPECT_DOUBLE_EQ(m.intensity, 127.0);
  EXPECT_EQ(m.originalBass, 0);
  EXPECT_EQ(m.active, 0);
  EXPECT_EQ(m.spare, 0);
  EXPECT_EQ(m.envExponent, 16384);
  EXPECT_EQ(m.envFloor, 0x00800000);
  EXPECT_EQ(m.feedbackMax, 0x20000000);
  EXPECT_EQ(m.feedbackMin, -0x20000000);
  // Q15(1 - exp(-1 / 240)) = Q15(0.0041580...) truncated
  EXPECT_EQ(m.envSmoothCoef, 136);
  // 24576 is 0.75 in Q15, the ratio at full intensity.
  EXPECT_EQ(m.compRatio, 24576);
  EXPECT_EQ(m.compFloor, 53264341);
  EXPECT_EQ(m.harmonicsGain, 32767);
  EXPECT_EQ(m.originalBassGain, 0);
  EXPECT_EQ(m.envState, 0);
  EXPECT_EQ(m.compState, 0);
  EXPECT_EQ(m.feedbackState, 0);

  // A start value that no getter should return, so a getter that writes nothing fails the check.
  double v = -1.0;
  OvrixBass_GetIntensity(&m, &v);
  EXPECT_NEAR(v, 100.0, 1e-9);
  OvrixBass_GetFrequency(&m, &v);
  EXPECT_EQ(v, 350.0);
  OvrixBass_GetMix(&m, &v);
  EXPECT_EQ(v, 0.0);
  OvrixBass_GetActive(&m, &v);
  EXPECT_EQ(v, 0.0);
}

TEST(BassInit, SmoothingFollowsTheRate) {
  // Q15(1 - exp(-1000 / (44100 * 5))) = Q15(0.0045248...) truncated
  EXPECT_EQ(freshBass(44100.0).envSmoothCoef, 148);
}

TEST(BassInit, ReinitResetsParametersAndMemoriesButKeepsMixGain) {
  OvrixBass m = freshBass(48000.0);
  OvrixBass_SetMix(&m, 1.0);
  OvrixBass_SetActive(&m, 1.0);
  OvrixBass_SetIntensity(&m, 10.0);
  OvrixBass_SetFrequency(&m, 100.0);
  fillMemories(m, 0x5a);
  m.spare = 77;

  // Both arguments differ from the first Init, so fields kept from 48 kHz would be seen.
  OvrixBass_Init(&m, 1, 44100.0);
  EXPECT_EQ(m.configArg, 1);
  EXPECT_EQ(m.fs, 44100.0);
  EXPECT_EQ(m.originalBass, 0);
  EXPECT_EQ(m.originalBassGain, 0x7fffffff);  // kept from the last SetMix
  EXPECT_EQ(m.active, 0);
  EXPECT_EQ(m.spare, 0);
  EXPECT_EQ(m.frequency, 350.0);
  EXPECT_DOUBLE_EQ(m.intensity, 127.0);
  EXPECT_EQ(m.compRatio, 24576);
  EXPECT_TRUE(allZero(&m.splitState, sizeof m.splitState));
  EXPECT_TRUE(allZero(&m.harmonicsState, sizeof m.harmonicsState));
  EXPECT_EQ(m.envState, 0);
  EXPECT_EQ(m.compState, 0);
  EXPECT_EQ(m.feedbackState, 0);

  // The split has to be designed again for 350 Hz at the new rate; words left from 100 Hz at 48
  // kHz would not match.
  const Triple split = designed(350.0 / 44100.0);
  EXPECT_EQ(m.splitAp1Coef, split.ap1);
  EXPECT_EQ(m.splitAp2CoefD, split.d);
  EXPECT_EQ(m.splitAp2CoefC, split.c);
}

struct IntensityCase {
  double percent;
  double intensity;
  int16_t compRatio;
  int16_t harmonicsGain;
  int32_t compFloor;  // 0: not checked
  double readBack;
};

TEST(BassIntensity, ClampsAndDesignsDynamics) {
  // The internal scale is percent * 1.27. Up to 31 the ratio stays at 0.25 and the mix rises as
  // intensity / 31; above it the mix is full and the ratio is 0.25 + (intensity - 31) / 192,
  // reaching 0.75 at 127. For 30 % that gives 0.28697 * 32768, truncated to 9403. A mix of 1 is
  // held at 32767, the largest 16-bit word.
  const IntensityCase cases[] = {
      // ratio 0.25 + 7.1 / 192 = 0.28697..., mix 1
      {30.0, 38.1, 9403, 32767, 0, 30.0},
      // ratio 0.25, mix 25.4 / 31 truncated
      {20.0, 25.4, 8192, 26848, 32768, 20.0},
      {-5.0, 0.0, 8192, 0, 32768, 0.0},
      {0.0, 0.0, 8192, 0, 32768, 0.0},
      {100.0, 127.0, 24576, 32767, 53264341, 100.0},
      {150.0, 127.0, 24576, 32767, 53264341, 100.0},
      {kNaN, 127.0, 24576, 32767, 53264341, 100.0},
  };
  for (const auto& c : cases) {
    OvrixBass m = freshBass();
    OvrixBass_SetIntensity(&m, c.percent);
    EXPECT_NEAR(m.intensity, c.intensity, 1e-12) << c.percent;
    EXPECT_EQ(m.compRatio, c.compRatio) << c.percent;
    EXPECT_EQ(m.harmonicsGain, c.harmonicsGain) << c.percent;
    if (c.compFloor != 0) {
      EXPECT_EQ(m.compFloor, c.compFloor) << c.percent;
    }
    double v = -1.0;
    OvrixBass_GetIntensity(&m, &v);
    EXPECT_NEAR(v, c.readBack, 1e-9) << c.percent;
  }
}

TEST(BassIntensity, BranchPointOnTheInternalScale) {
  OvrixBass m = freshBass();
  // The field is written directly because 31 / 1.27 has no exact percentage; ComputeMixAndComp
  // then derives the words from it.
  m.intensity = 31.0;  // 24.409... %: already the upper branch
  ComputeMixAndComp(&m);
  EXPECT_EQ(m.compRatio, 8192);
  EXPECT_EQ(m.harmonicsGain, 32767);
  EXPECT_EQ(m.compFloor, 32768);

  m.intensity = 30.999;  // just below: fading in at the lowest ratio
  ComputeMixAndComp(&m);
  EXPECT_EQ(m.compRatio, 8192);
  // 30.999 / 31 * 32768 is 32766.9, truncated.
  EXPECT_EQ(m.harmonicsGain, 32766);
}

TEST(BassIntensity, FloorMakesSilentGainOne) {
  // The floors fit 2^(-4 / ratio), so a floor raised to its ratio is 1/16 in each case. For 0.75
  // this is 2^(-5.33), which rounds to 53264341 in Q31.
  EXPECT_EQ(OffsetFromRatio(0.25), std::ldexp(1.0, -16));
  EXPECT_EQ(OffsetFromRatio(0.5), std::ldexp(1.0, -8));
  EXPECT_EQ(ConvertFracDouble(OffsetFromRatio(0.75)), 53264341);
  EXPECT_EQ(ConvertFracDouble(OffsetFromRatio(0.25)), 32768);
}

struct FrequencyCase {
  double hz;
  double stored;
  bool subAtFloor;  // the quarter frequency is below 20 Hz and replaced
};

TEST(BassFrequency, ClampsAndDesignsBothSplits) {
  // Frequencies are held to 20..650 Hz. The second split sits at a quarter of the stored value: 81
  // Hz gives 20.25 and is used as it is, 60 Hz gives 15 and becomes 20. At 80 Hz both routes give
  // 20.
  const FrequencyCase cases[] = {
      {350.0, 350.0, false}, {10.0, 20.0, true},   {1000.0, 650.0, false},
      {650.0, 650.0, false}, {60.0, 60.0, true},   {80.0, 80.0, true},
      {81.0, 81.0, false},   {kNaN, 650.0, false}, {-3.0, 20.0, true},
  };
  for (const double fs : {48000.0, 44100.0}) {
    for (const auto& c : cases) {
      OvrixBass m = freshBass(fs);
      OvrixBass_SetFrequency(&m, c.hz);
      EXPECT_EQ(m.frequency, c.stored) << c.hz;
      double v = 0.0;
      OvrixBass_GetFrequency(&m, &v);
      EXPECT_EQ(v, c.stored) << c.hz;

      // The design uses the clamped frequency, not the requested one.
      const double fn = c.stored / fs;
      const Triple split = designed(fn);
      EXPECT_EQ(m.splitAp1Coef, split.ap1) << c.hz;
      EXPECT_EQ(m.splitAp2CoefD, split.d) << c.hz;
      EXPECT_EQ(m.splitAp2CoefC, split.c) << c.hz;

      const Triple sub = designed(c.subAtFloor ? 20.0 / fs : fn * 0.25);
      EXPECT_EQ(m.subAp1Coef, sub.ap1) << c.hz;
      EXPECT_EQ(m.subAp2CoefD, sub.d) << c.hz;
      EXPECT_EQ(m.subAp2CoefC, sub.c) << c.hz;
    }
  }
}

struct SwitchCase {
  double value;
  int32_t stored;
};

TEST(BassSwitches, MixTruncatesAndSetsGain) {
  // The gain is fully on for any non-zero stored integer, negative ones included, so 0.9 leaves it
  // off and -1.0 turns it on. Values beyond the integer range saturate.
  const SwitchCase cases[] = {
      {0.9, 0}, {-1.0, -1}, {1.0, 1}, {2.7, 2}, {0.0, 0}, {kNaN, 0}, {1e12, 2147483647},
  };
  for (const auto& c : cases) {
    OvrixBass m = freshBass();
    OvrixBass_SetMix(&m, c.value);
    EXPECT_EQ(m.originalBass, c.stored) << c.value;
    EXPECT_EQ(m.originalBassGain, c.stored != 0 ? 0x7fffffff : 0) << c.value;
    // A getter returns a whole number here, so 0.5 shows up if it writes nothing.
    double v = 0.5;
    OvrixBass_GetMix(&m, &v);
    EXPECT_EQ(v, static_cast<double>(c.stored)) << c.value;
  }
}

TEST(BassSwitches, ActiveTruncates) {
  const SwitchCase cases[] = {{0.5, 0}, {1.0, 1}, {-2.5, -2}, {kNaN, 0}, {3.0, 3}};
  for (const auto& c : cases) {
    OvrixBass m = freshBass();
    OvrixBass_SetActive(&m, c.value);
    EXPECT_EQ(m.active, c.stored) << c.value;
    double v = 0.5;
    OvrixBass_GetActive(&m, &v);
    EXPECT_EQ(v, static_cast<double>(c.stored)) << c.value;
  }
}

}  // namespace
