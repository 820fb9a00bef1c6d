/*
 * Checks the fixed-point conversions and the memory clearing the engine builds on, then the state
 * of the engine after set-up and re-initialisation. Init and Release work as a pair, while Setup
 * builds the engine in memory the caller provides.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/engine.h"

namespace {

struct FracCase {
  double x;
  int32_t q31;
  int16_t q15;
};

TEST(Conversions, RoundTripTable) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Inputs at or beyond full scale clamp to the symmetric limits, and NaN gives the positive one.
  // The two widths treat fractions differently: -0.00002 * 2^31 is -42949.67 and becomes -42950,
  // but -0.00002 * 2^15 is -0.66 and becomes 0.
  const FracCase cases[] = {
      {1.0, 2147483647, 32767},     {2.5, 2147483647, 32767},   {-1.0, -2147483647, -32767},
      {-3.0, -2147483647, -32767},  {0.5, 1073741824, 16384},   {0.25, 536870912, 8192},
      {1e-6, 2147, 0},              {-0.00002, -42950, 0},      {0.99999, 2147462173, 32767},
      {nan, 2147483647, 32767},     {0.0, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConvertFracDouble(c.x), c.q31) << c.x;
    EXPECT_EQ(ConvertFracSingle(c.x), c.q15) << c.x;
  }
  EXPECT_EQ(ConvertBackDouble(0x7fffffff), 1.0 - std::ldexp(1.0, -31));
  EXPECT_EQ(ConvertBackSingle(32767), 0.999969482421875);
}

TEST(Conversions, MemclearCountsWordsThenBytes) {
  unsigned char buf[12];
  std::memset(buf, 0xab, sizeof buf);
  // The length is in bytes and no multiple of four, so the tail must be cleared too; bytes 7 to 11
  // would reveal an overrun.
  MEMCLEAR(buf, 7);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(buf[i], 0) << i;
  for (int i = 7; i < 12; ++i) EXPECT_EQ(buf[i], 0xab) << i;
  std::memset(buf, 0xab, sizeof buf);
  MEMCLEAR(buf, 0);
  for (unsigned char b : buf) EXPECT_EQ(b, 0xab);
}

TEST(Engine, SetupFieldsAt48k) {
  OvrixAudioEngine* e = OvrixAudio_Init(2, 48000.0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->bypassAll, 0);
  EXPECT_EQ(e->muteAll, 0);
  EXPECT_EQ(e->trimInput, 0x7fffffff);
  EXPECT_EQ(e->gateGain, 0x7fffffff);
  EXPECT_EQ(e->peakLevel, 0x7fffffff);
  EXPECT_EQ(e->peakRelease, 2143014381);
  EXPECT_EQ(e->gateRise, 2143014381);
  EXPECT_EQ(e->gateFall, 2143014381);
  EXPECT_EQ(e->silenceThreshold, 2147);
  EXPECT_EQ(e->configArg, 2);
  EXPECT_EQ(e->sampleRate, 48000.0);
  OvrixAudio_Release(e);
}

TEST(Engine, ReInitKeepsSwitchesAndTrim) {
  OvrixAudioEngine* e = OvrixAudio_Init(2, 48000.0);
  ASSERT_NE(e, nullptr);
  // Values that set-up would not leave, so the checks below show which fields ReInit keeps, which
  // it resets and which it derives again from the new rate.
  e->bypassAll = 1;
  e->muteAll = 1;
  e->trimInput = 12345;
  e->gateGain = 7;
  e->peakLevel = 9;
  OvrixAudio_ReInit(e, 1, 44100.0);
  EXPECT_EQ(e->bypassAll, 1);
  EXPECT_EQ(e->muteAll, 1);
  EXPECT_EQ(e->trimInput, 12345);
  EXPECT_EQ(e->gateGain, 0x7fffffff);
  EXPECT_EQ(e->peakLevel, 0x7fffffff);
  EXPECT_EQ(e->peakRelease, 2142619587);
  EXPECT_EQ(e->configArg, 1);
  EXPECT_EQ(e->sampleRate, 44100.0);
  OvrixAudio_Release(e);
}

TEST(Engine, SetupOnCallerMemoryClearsItAndKeepsReferencesInside) {
  // The fill makes a field that set-up fails to clear visible. The engine holds pointers into
  // itself, so a bytewise copy would still refer to the old block.
  std::vector<unsigned char> block(sizeof(OvrixAudioEngine), 0xcd);
  OvrixAudioEngine* e = OvrixAudio_Setup(block.data(), 1, 44100.0);
  ASSERT_EQ(static_cast<void*>(e), block.data());
  EXPECT_EQ(e->crossover.bass, &e->bass);
  EXPECT_EQ(e->crossover.stereo, &e->stereo);
  EXPECT_EQ(e->dialog.stereo, &e->stereo);
  EXPECT_EQ(e->crossover.hpBypass, 1);
}

}  // namespace
