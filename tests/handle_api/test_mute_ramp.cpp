// The mute ramp of a selection change, observed on the audio of a bypassed
// effect (the engine copies, so the output is the input times the ramp) and
// on the engine's values around the switch point.

#include <cmath>

#include "harness.h"

namespace {

using namespace VelqorFX;
using hapi::Effect;
using hapi::PresetFile;
using hapi::Rec;
using hapi::TempDir;
using ovrix::idOf;
using ovrix::ParamId;
constexpr short kLevel = 32767;

Rec Make(int first, int second, double effect, unsigned flags = 0) {
  Rec r;
  r.first = first;
  r.second = second;
  r.flags = flags;
  r.params = {{idOf(ParamId::BassEffect), effect}};
  return r;
}

// The gain each frame takes, from the first frame after SetActive: the gain
// before its update, down by exp(-1000 / (fs * 100)) per frame until below
// 0.1, then up from 0.1f by its reciprocal until above 0.9; then 1.0.
struct Ramp {
  std::vector<double> gains;
  size_t switchFrame;  // the first frame at the fade-up gain
};
Ramp ExpectedRamp(double fs) {
  const double down = std::exp(-1000.0 / (fs * 100.0));
  const double up = 1.0 / std::exp(-1000.0 / (fs * 100.0));
  Ramp r{};
  double g = 1.0;
  for (;;) {
    r.gains.push_back(g);
    g *= down;
    if (g < 0.1) break;
  }
  r.switchFrame = r.gains.size();
  g = static_cast<double>(0.1f);
  for (;;) {
    r.gains.push_back(g);
    g *= up;
    if (g > 0.9) break;
  }
  return r;
}

class RampTest : public ::testing::Test {
 protected:
  void SetUpEffect(unsigned channels, unsigned rate) {
    fx = std::make_unique<Effect>(channels, rate);
    fx->Load(dir.Write("p.bin", PresetFile({Make(1, 3, 10.0, 1), Make(2, 3, 20.0), Make(2, 4, 30.0)})));
    ASSERT_EQ(VelqorFX_DisableProcess(fx->h), 1);
    fx->Flush();
    ASSERT_EQ(fx->Engine(idOf(ParamId::BassEffect)), 10.0);
  }
  // Processes `frames` frames of full-scale DC (left positive, right
  // negative), returns the output.
  std::vector<short> Run(size_t frames) {
    const unsigned ch = fx->channels;
    std::vector<short> buf(frames * ch);
    for (size_t i = 0; i < buf.size(); ++i) buf[i] = (ch == 2 && i % 2) ? -kLevel : kLevel;
    if (ch == 1)
      VelqorFX_ProcessMonoInplace(fx->h, buf.data(), static_cast<int>(buf.size()));
    else
      VelqorFX_ProcessStereoInplace(fx->h, buf.data(), static_cast<int>(buf.size()));
    return buf;
  }
  TempDir dir;
  std::unique_ptr<Effect> fx;
};

TEST_F(RampTest, IdleBuffersPassUnchanged) {
  SetUpEffect(2, 44100);
  std::vector<short> in(2048), out(2048);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<short>(i * 31 - 30000);
  VelqorFX_ProcessStereo(fx->h, in.data(), out.data(), static_cast<int>(in.size()));
  EXPECT_EQ(out, in);
}

// 44100 Hz stereo, 1024-frame buffers: the switch comes in the tenth buffer
// after its 939th frame, the fade-up ends in the twentieth after its 389th.
TEST_F(RampTest, SwitchAndEndAt44100Stereo) {
  SetUpEffect(2, 44100);
  const Ramp ramp = ExpectedRamp(44100.0);
  ASSERT_EQ(ramp.switchFrame, 9u * 1024 + 939);
  ASSERT_EQ(ramp.gains.size(), 19u * 1024 + 389);

  ASSERT_EQ(VelqorFX_Preset_SetActive(fx->h, 2, 3), 1);
  size_t frame = 0;
  for (int b = 0; b < 21; ++b) {
    SCOPED_TRACE(b);
    std::vector<short> out = Run(1024);
    EXPECT_EQ(fx->Engine(idOf(ParamId::BassEffect)), b < 9 ? 10.0 : 20.0)
        << "switch in the wrong buffer";
    for (size_t i = 0; i < 1024; ++i, ++frame) {
      const double g = frame < ramp.gains.size() ? ramp.gains[frame] : 1.0;
      const short want = static_cast<short>(static_cast<int>(kLevel * g));
      ASSERT_EQ(out[2 * i], want) << "frame " << frame;
      ASSERT_EQ(out[2 * i + 1], -want) << "frame " << frame;
    }
  }
}

// The switch is made while processing the last frame of the fade-down, and
// the mono fade counts one sample per frame.
TEST_F(RampTest, SwitchFrameAt48000Mono) {
  SetUpEffect(1, 48000);
  const Ramp ramp = ExpectedRamp(48000.0);
  ASSERT_EQ(ramp.switchFrame, 11053u);
  ASSERT_EQ(ramp.gains.size() - ramp.switchFrame, 10547u);
  ASSERT_EQ(VelqorFX_Preset_SetActive(fx->h, 2, 3), 1);
  Run(11052);
  EXPECT_EQ(fx->Engine(idOf(ParamId::BassEffect)), 10.0);
  std::vector<short> last = Run(1);
  EXPECT_EQ(fx->Engine(idOf(ParamId::BassEffect)), 20.0);
  EXPECT_EQ(last[0], static_cast<short>(static_cast<int>(kLevel * ramp.gains[11052])));
  std::vector<short> up = Run(10547 + 3);
  EXPECT_EQ(up[0], static_cast<short>(static_cast<int>(kLevel * static_cast<double>(0.1f))));
  EXPECT_NE(up[10546], kLevel);
  EXPECT_EQ(up[10547], kLevel);
  EXPECT_EQ(up[10549], kLevel);
}

// A second request during the fade-down replaces the pending one and the fade
// goes on from where it was; a request during the fade-up starts again at
// full gain; an empty buffer changes nothing.
TEST_F(RampTest, RequestsDuringTheRamp) {
  SetUpEffect(2, 44100);
  const Ramp ramp = ExpectedRamp(44100.0);
  ASSERT_EQ(VelqorFX_Preset_SetActive(fx->h, 2, 3), 1);
  Run(5000);
  Run(0);
  ASSERT_EQ(VelqorFX_Preset_SetActive(fx->h, 2, 4), 1);
  std::vector<short> out = Run(ramp.switchFrame - 5000 - 1);
  EXPECT_EQ(out[0], static_cast<short>(static_cast<int>(kLevel * ramp.gains[5000])));
  EXPECT_EQ(fx->Engine(idOf(ParamId::BassEffect)), 10.0);
  Run(1);
  EXPECT_EQ(fx->Engine(idOf(ParamId::BassEffect)), 30.0) << "the last request wins";
  int f, s, m;
  fx->Active(f, s, m);
  EXPECT_EQ(f, 2);
  EXPECT_EQ(s, 4);

  Run(100);  // in the fade-up
  ASSERT_EQ(VelqorFX_Preset_SetActive(fx->h, 1, 3), 1);
  out = Run(2);
  EXPECT_EQ(out[0], kLevel);
  EXPECT_EQ(out[2], static_cast<short>(static_cast<int>(kLevel * ramp.gains[1])));
}

// Re-initialising the effect for another rate leaves the ramp at the rate of
// Init.
TEST_F(RampTest, ReInitializeKeepsTheRamp) {
  SetUpEffect(2, 44100);
  ASSERT_EQ(VelqorFX_ReInitialize(fx->h, 2, 48000), 1);
  ASSERT_EQ(VelqorFX_DisableProcess(fx->h), 1);
  ASSERT_EQ(VelqorFX_Preset_SetActive(fx->h, 2, 3), 1);
  Run(10154);
  EXPECT_NE(fx->Engine(idOf(ParamId::BassEffect)), 20.0);
  Run(1);
  EXPECT_EQ(fx->Engine(idOf(ParamId::BassEffect)), 20.0);
}

// The call that reaches the switch point has already passed the engine with
// the old settings; the new preset is heard from the next call on.
TEST(RampAudio, NewPresetFromTheNextCall) {
  TempDir dir;
  Effect fx(2, 44100);
  Rec muted = Make(2, 3, 20.0);
  muted.params.push_back({2, 1.0});  // OVRP_MUTE
  fx.Load(dir.Write("p.bin", PresetFile({Make(1, 3, 10.0, 1), muted})));
  fx.Flush();
  ASSERT_EQ(VelqorFX_Preset_SetActive(fx.h, 2, 3), 1);
  std::vector<short> in(2048), out(2048);
  for (size_t i = 0; i < in.size(); ++i)
    in[i] = static_cast<short>(std::lround(12000.0 * std::sin(static_cast<double>(i / 2) * 0.07)));
  for (int b = 0; b < 11; ++b) {
    VelqorFX_ProcessStereo(fx.h, in.data(), out.data(), static_cast<int>(in.size()));
    bool tailSounds = false;
    for (size_t i = 2 * 940; i < out.size(); ++i) tailSounds |= out[i] != 0;
    if (b == 9) {
      EXPECT_TRUE(tailSounds) << "the switching call was muted";
    }
    if (b == 10) {
      EXPECT_FALSE(tailSounds) << "the new preset did not reach the audio";
    }
  }
}

// At a sample rate of 0 the whole ramp is one frame down and one frame up.
TEST_F(RampTest, SampleRateZero) {
  SetUpEffect(2, 0);
  ASSERT_EQ(VelqorFX_Preset_SetActive(fx->h, 2, 3), 1);
  std::vector<short> out = Run(4);
  EXPECT_EQ(fx->Engine(idOf(ParamId::BassEffect)), 20.0);
  EXPECT_EQ(out[0], kLevel);
  EXPECT_EQ(out[2], static_cast<short>(static_cast<int>(kLevel * static_cast<double>(0.1f))));
  EXPECT_EQ(out[4], kLevel);
  EXPECT_EQ(out[6], kLevel);
}

}  // namespace
