/*
 * Checks the mute switch that fades 16-bit audio out, hands the requested pair to its owner and
 * fades back in. The tests arm it with SetActive, push samples through DoProcessInPlace, and
 * compare the samples, the state and the calls recorded by SwitchProbe. Init has to come before
 * processing so that the fade factors fit the sample rate; Fixture does this in its constructor.
 * Lengths given to DoProcessInPlace are in bytes, so a stereo frame counts 4.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "VelqorFX_OvrixAudio.h"
#include "test_preset_probe.h"

namespace {

// Records the switch calls of the mute switch.
class SwitchProbe : public ParamProbe {
 public:
  int SetActiveFromMute(int first, int second) override {
    switches.emplace_back(first, second);
    return 1;
  }
  std::vector<std::pair<int, int>> switches;
};

// The owner is declared before mute because members are built in declaration order and mute
// receives its address.
struct Fixture {
  SwitchProbe owner;
  CSetActiveThoughMute mute{100, 100, &owner};
  explicit Fixture(double rate, int channels = 2) { mute.Init(channels, rate); }
};

TEST(MuteSwitch, ConstructionAndInit) {
  SwitchProbe owner;
  CSetActiveThoughMute mute(100, 50, &owner);
  EXPECT_EQ(mute.state, CSetActiveThoughMute::kIdle);
  EXPECT_EQ(mute.downGain, 1.0);
  EXPECT_EQ(mute.upGain, 0.10000000149011612);
  mute.Init(2, 44100.0);
  // The factor per frame comes from a time constant in milliseconds: 44100 Hz and 100 ms give
  // exp(-1 / 4410), so the gain falls by a factor of e in 4410 frames.
  EXPECT_EQ(mute.downCoef, std::exp(-1000.0 / (44100.0 * 100.0)));
  EXPECT_EQ(mute.upCoef, 1.0 / std::exp(-1000.0 / (44100.0 * 50.0)));
  EXPECT_EQ(mute.channels, 2);
}

TEST(MuteSwitch, IdleAndZeroLengthPassUntouched) {
  Fixture f(44100.0);
  std::vector<short> buf = {1, -2, 32767, -32768, 5, 6};
  const auto orig = buf;
  f.mute.DoProcessInPlace(buf.data(), 12);
  EXPECT_EQ(buf, orig);
  f.mute.SetActive(1, 2);
  f.mute.DoProcessInPlace(buf.data(), 0);
  EXPECT_EQ(buf, orig);
  EXPECT_EQ(f.mute.downGain, 1.0);
}

TEST(MuteSwitch, GainBeforeUpdateAndTruncation) {
  Fixture f(44100.0);
  f.mute.SetActive(3, 4);
  std::vector<short> buf = {20000, -20000, 20000, -20000};
  f.mute.DoProcessInPlace(buf.data(), 8);
  // The gain is applied first and updated afterwards: the first frame passes at 1.0, the second is
  // scaled once by downCoef, so 20000 becomes 19995.
  EXPECT_EQ(buf[0], 20000);
  EXPECT_EQ(buf[1], -20000);
  EXPECT_EQ(buf[2], static_cast<short>(static_cast<int>(20000.0 * f.mute.downCoef)));
  EXPECT_EQ(buf[3], static_cast<short>(static_cast<int>(-20000.0 * f.mute.downCoef)));

  f.mute.downGain = 0.5;
  // At gain 0.5 the products are -1.5 and 1.5; the conversion cuts toward zero, where rounding
  // down would give -2 for the first.
  std::vector<short> small = {-3, 3};
  f.mute.DoProcessInPlace(small.data(), 4);
  EXPECT_EQ(small, (std::vector<short>{-1, 1}));
}

TEST(MuteSwitch, SwitchPointAndEndAt44100StereoIn1024FrameBuffers) {
  Fixture f(44100.0);
  f.mute.SetActive(5, 6);
  const int frames = 1024;
  std::vector<short> buf;
  for (int n = 1; n <= 20; ++n) {
    buf.assign(frames * 2, 10000);
    f.mute.DoProcessInPlace(buf.data(), frames * 4);
    if (n < 10) {
      EXPECT_TRUE(f.owner.switches.empty()) << n;
      EXPECT_EQ(f.mute.state, CSetActiveThoughMute::kFadingDown);
    }
    // The gain reaches 0.1 in frame 10155. Nine buffers hold 9216 frames, so the switch falls in
    // frame 939 of the tenth and leaves 85 frames for the fade-up.
    if (n == 10) {
      ASSERT_EQ(f.owner.switches.size(), 1u);
      EXPECT_EQ(f.owner.switches[0], (std::pair<int, int>{5, 6}));
      EXPECT_EQ(f.mute.state, CSetActiveThoughMute::kFadingUp);
      EXPECT_GT(buf[0], 1000);
      EXPECT_GT(buf[2 * 1023], 1000) << "85 frames into the fade-up";
      EXPECT_LT(buf[2 * 1023], 1100);
    }
    if (n > 10 && n < 20) {
      EXPECT_EQ(f.mute.state, CSetActiveThoughMute::kFadingUp) << n;
    }
  }
  // The fade-up ends after frame 389 of the twentieth buffer.
  EXPECT_EQ(f.mute.state, CSetActiveThoughMute::kIdle);
  // Nineteen buffers hold 19456 of the 10155 + 9690 = 19845 frames, so index 388 is the last
  // scaled one, at a gain just under 0.9; the next frame jumps to full gain.
  EXPECT_LT(buf[2 * 388], 10000);
  EXPECT_GT(buf[2 * 388], 8990);
  for (int i = 2 * 389; i < frames * 2; ++i) ASSERT_EQ(buf[i], 10000) << i;
  EXPECT_EQ(f.mute.upGain, CSetActiveThoughMute::kUpGainRest);
  EXPECT_EQ(f.owner.switches.size(), 1u);
}

void countFrames(double rate, int expectDown, int expectUp) {
  Fixture f(rate, 1);
  f.mute.SetActive(1, 1);
  std::vector<short> one(1);
  int down = 0;
  while (f.owner.switches.empty() && down < 100000) {
    one[0] = 100;
    f.mute.DoProcessInPlace(one.data(), 2);
    ++down;
  }
  int up = 0;
  while (f.mute.state != CSetActiveThoughMute::kIdle && up < 100000) {
    f.mute.DoProcessInPlace(one.data(), 2);
    ++up;
  }
  // The switch comes in frame expectDown; the fade-up takes expectUp frames more.
  EXPECT_EQ(down, expectDown) << rate;
  EXPECT_EQ(up, expectUp) << rate;
}

TEST(MuteSwitch, FrameCounts) {
  // At 44100 Hz the way from 1.0 to 0.1 takes ln(10) * 4410 = 10154.4 frames, rounded up, and from
  // 0.1 to 0.9 it takes ln(9) * 4410 = 9689.8.
  countFrames(44100.0, 10155, 9690);
  countFrames(48000.0, 11053, 10547);
}

TEST(MuteSwitch, LastPairOfOneFadeWins) {
  Fixture f(44100.0);
  f.mute.SetActive(1, 1);
  std::vector<short> buf(2048, 1000);
  f.mute.DoProcessInPlace(buf.data(), 4096);
  f.mute.SetActive(7, 8);
  // Read after the second SetActive: a restarted fade would show 1.0 here, while 1024 frames have
  // brought the gain to about 0.79.
  const double gainBefore = f.mute.downGain;
  EXPECT_LT(gainBefore, 1.0) << "the fade continues";
  for (int i = 0; i < 30; ++i) f.mute.DoProcessInPlace(buf.data(), 4096);
  ASSERT_EQ(f.owner.switches.size(), 1u);
  EXPECT_EQ(f.owner.switches[0], (std::pair<int, int>{7, 8}));
}

TEST(MuteSwitch, SetActiveDuringFadeUpRestartsFromFullGain) {
  Fixture f(0.0);  // one frame down, the switch, one frame at 0.1, idle
  f.mute.SetActive(1, 1);
  std::vector<short> buf = {1000, 1000, 1000, 1000, 1000, 1000};
  f.mute.DoProcessInPlace(buf.data(), 4);
  EXPECT_EQ(f.mute.state, CSetActiveThoughMute::kFadingUp);
  f.mute.SetActive(2, 2);
  f.mute.DoProcessInPlace(buf.data() + 2, 4);
  EXPECT_EQ(buf[2], 1000) << "full gain again";
  EXPECT_EQ(f.owner.switches.size(), 2u);
}

TEST(MuteSwitch, SampleRateZero) {
  Fixture f(0.0);
  EXPECT_EQ(f.mute.downCoef, 0.0);
  EXPECT_TRUE(std::isinf(f.mute.upCoef));
  f.mute.SetActive(1, 1);
  std::vector<short> buf(8, 1000);
  // With a down factor of 0 the first frame passes at 1.0 and triggers the switch, the second
  // plays at 0.1, and the infinite up factor then ends the fade.
  f.mute.DoProcessInPlace(buf.data(), 16);
  EXPECT_EQ(buf, (std::vector<short>{1000, 1000, 100, 100, 1000, 1000, 1000, 1000}));
  EXPECT_EQ(f.mute.state, CSetActiveThoughMute::kIdle);
  EXPECT_EQ(f.owner.switches.size(), 1u);
}

TEST(MuteSwitch, NeverTouchesPastTheLength) {
  // A length that is not a whole number of frames, and a switch without Init.
  Fixture f(44100.0);
  f.mute.SetActive(1, 1);
  f.mute.downGain = 0.5;
  std::vector<short> buf = {100, 100, 100, 100};
  f.mute.DoProcessInPlace(buf.data(), 6);
  EXPECT_EQ(buf[3], 100);
  EXPECT_EQ(buf[0], 50);
  EXPECT_EQ(buf[2], 49) << "a partial last frame takes the next gain";

  SwitchProbe owner;
  CSetActiveThoughMute raw(100, 100, &owner);
  raw.SetActive(1, 1);
  raw.DoProcessInPlace(buf.data(), 8);
  EXPECT_EQ(buf[3], 100);
}

}  // namespace
