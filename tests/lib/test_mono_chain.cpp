#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "engine/engine.h"
#include "engine/silence.h"
#include "engine_fixture.h"

namespace {

using namespace testing_engine;

EnginePtr makeEngine(double rate = 44100.0) { return testing_engine::makeEngine(1, rate); }

// The leveler starts on and its gain rises over seconds from zero; level
// measurements want it off.
EnginePtr makeLevelEngine(double rate = 44100.0) {
  EnginePtr e = makeEngine(rate);
  set(e.get(), 153, 0);
  return e;
}

std::vector<int16_t> sine(size_t n, double freq, double rate, double amp) {
  std::vector<int16_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<int16_t>(std::lround(amp * std::sin(2 * M_PI * freq * i / rate)));
  return v;
}

std::vector<int16_t> process(OvrixAudioEngine* e, const std::vector<int16_t>& in) {
  std::vector<int16_t> out(in.size());
  OvrixAudio_ProcessMono(e, in.data(), out.data(), static_cast<int32_t>(in.size()));
  return out;
}

double rms(const std::vector<int16_t>& v, size_t from) {
  double s = 0;
  for (size_t i = from; i < v.size(); ++i) s += double(v[i]) * v[i];
  return std::sqrt(s / double(v.size() - from));
}

// Every module on with realistic settings.
void allOn(OvrixAudioEngine* e) {
  const std::pair<int32_t, double> params[] = {
      {6, 1},    {4, 60},   {5, 120},  {9, 1},    {7, 50},    {8, 5000}, {21, 1},  {39, 1},
      {42, 6},   {52, -3},  {62, 4},   {45, 1},   {47, 5},    {20, 1},   {14, 6},  {15, -20},
      {16, 3},   {17, -70}, {153, 1},  {156, 2},  {154, -20}, {155, 12},
  };
  for (auto [id, v] : params) set(e, id, v);
}

TEST(MonoChain, BypassAndMuteTouchNoState) {
  const auto in = noise(3000, 20000, 1);
  for (int32_t id : {1, 2}) {
    auto a = makeEngine();
    auto b = makeEngine();
    allOn(a.get());
    allOn(b.get());
    set(a.get(), id, 1);
    std::vector<int16_t> buf = in;
    const auto out = process(a.get(), in);
    OvrixAudio_ProcessMonoInplace(a.get(), buf.data(), static_cast<int32_t>(buf.size()));
    if (id == 1) {
      EXPECT_EQ(out, in);
      EXPECT_EQ(buf, in);
    } else {
      EXPECT_EQ(out, std::vector<int16_t>(in.size(), 0));
      EXPECT_EQ(buf, std::vector<int16_t>(in.size(), 0));
    }
    set(a.get(), id, 0);
    EXPECT_TRUE(sameRecord(a.get(), b.get())) << "id " << id;
    EXPECT_EQ(process(a.get(), in), process(b.get(), in)) << "id " << id;
  }
}

TEST(MonoChain, CountsOfZeroOrLessWriteNothing) {
  auto e = makeEngine();
  auto fresh = makeEngine();
  std::vector<int16_t> in(16, 1000), out(16, 7);
  OvrixAudio_ProcessMono(e.get(), in.data(), out.data(), 0);
  OvrixAudio_ProcessMono(e.get(), in.data(), out.data(), -5);
  OvrixAudio_ProcessMonoInplace(e.get(), in.data(), -1);
  EXPECT_EQ(out, std::vector<int16_t>(16, 7));
  EXPECT_EQ(in, std::vector<int16_t>(16, 1000));
  EXPECT_TRUE(sameRecord(e.get(), fresh.get()));
}

TEST(MonoChain, LookAheadDelaysTheSignalBy64Samples) {
  auto e = makeLevelEngine();
  std::vector<int16_t> in = noise(256, 20000, 2);
  const auto out = process(e.get(), in);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(out[i], 0) << i;
  // A change in one input sample shows first 64 samples later.
  auto f = makeLevelEngine();
  in[100] = static_cast<int16_t>(in[100] ^ 0x4000);
  const auto changed = process(f.get(), in);
  for (int i = 0; i < 164; ++i) EXPECT_EQ(changed[i], out[i]) << i;
  EXPECT_NE(changed[164], out[164]);
}

TEST(MonoChain, GateClosesAfterSilenceAndReopensAtOnce) {
  const double rate = 44100.0;
  auto e = makeEngine(rate);
  auto loud = sine(4410, 1000, rate, 16000);
  process(e.get(), loud);
  const int32_t open = e->gateGain;
  EXPECT_EQ(open, 0x7fffffff);
  // Exact silence: the envelope falls below -120 dB after about 110 ms, then
  // the gate fades with its 10 ms time constant.
  std::vector<int16_t> silence(static_cast<size_t>(rate * 0.1), 0);
  process(e.get(), silence);
  EXPECT_EQ(e->gateGain, 0x7fffffff);
  process(e.get(), std::vector<int16_t>(static_cast<size_t>(rate * 0.05), 0));
  EXPECT_LT(e->gateGain, 0x7fffffff / 10);
  // One sample of magnitude 1 reopens it: the target is full scale again.
  const int32_t closed = e->gateGain;
  process(e.get(), std::vector<int16_t>{1});
  EXPECT_GT(e->peakLevel, e->silenceThreshold);
  process(e.get(), std::vector<int16_t>(441, 0));
  EXPECT_GT(e->gateGain, closed);
}

// The detector over one block against the follower and gate run frame by
// frame: where it reports the gate open the whole block, the frame-by-frame
// gate never left kMax; otherwise every gain matches. Envelopes just above
// and below the point where silence can close the gate within a block, on
// silence (the fastest decay), full scale, steps and noise, with the
// coefficients of two rates and the extreme ones.
TEST(MonoChain, SilenceDetectorMatchesTheFollowerFrameByFrame) {
  using ovrix::kMax;
  auto e = makeEngine(48000.0);
  const int32_t release48 = e->peakRelease, threshold = e->silenceThreshold;
  const int32_t release8 = makeEngine(8000.0)->peakRelease;
  std::mt19937 rng(7);
  struct Case {
    int32_t release, fall, rise;
  } coefficients[] = {{release48, e->gateFall, e->gateRise}, {release8, release8, release8},
                      {0, 0, 0}, {kMax, kMax, kMax}, {kMax, 0, 1 << 30}};
  int shortcuts = 0, fallbacks = 0;
  for (const Case& c : coefficients) {
    for (int round = 0; round < 400; ++round) {
      const int32_t n = round % 3 == 0 ? ovrix::kBlockFrames : 1 + static_cast<int32_t>(rng() % 128);
      std::vector<int32_t> a(n);
      const uint32_t kind = rng() % 4;
      for (int32_t i = 0; i < n; ++i)
        a[i] = kind == 0   ? 0
               : kind == 1 ? kMax
               : kind == 2 ? (i < n / 2 ? static_cast<int32_t>(rng() >> 1) : 0)
                           : static_cast<int32_t>(rng() >> (1 + rng() % 31));
      // envelopes around the level from which a silent block can reach the threshold
      const uint32_t r = rng();
      const int32_t peak = r % 4 == 0 ? kMax
                           : r % 4 == 1 ? static_cast<int32_t>(rng() >> 1)
                                        : threshold + static_cast<int32_t>(rng() % (threshold * 3u + 4096));
      const int32_t gain = rng() % 4 == 0 ? static_cast<int32_t>(rng() >> 1) : kMax;

      e->peakRelease = c.release, e->gateFall = c.fall, e->gateRise = c.rise;
      e->peakLevel = peak, e->gateGain = gain;
      std::vector<int32_t> gate(n, -1);
      const bool open = ovrix::detectSilenceOrOpen(*e, a.data(), gate.data(), n);

      int32_t p = peak, g = gain;
      for (int32_t i = 0; i < n; ++i) {
        p = a[i] > p ? a[i] : ovrix::moveToward(p, a[i], c.release);
        const int32_t target = threshold > p ? 0 : kMax;
        g = ovrix::moveToward(g, target, g >= target ? c.fall : c.rise);
        ASSERT_EQ(open ? kMax : gate[i], g) << "frame " << i << " of " << n << ", round " << round;
      }
      ASSERT_EQ(e->peakLevel, p) << "round " << round;
      ASSERT_EQ(e->gateGain, g) << "round " << round;
      (open ? shortcuts : fallbacks) += 1;
    }
  }
  // both paths ran
  EXPECT_GT(shortcuts, 100);
  EXPECT_GT(fallbacks, 100);
}

TEST(MonoChain, AllpassSplitKeepsSineAmplitudeWithBassOff) {
  // Far below and far above the 120 Hz split, against a tone in between.
  auto ref = makeLevelEngine();
  const double level = rms(process(ref.get(), sine(8820, 440.0, 44100.0, 3000)), 4410);
  ASSERT_GT(level, 30.0);
  for (double freq : {30.0, 8000.0}) {
    auto e = makeLevelEngine();
    const double r = rms(process(e.get(), sine(8820, freq, 44100.0, 3000)), 4410);
    EXPECT_NEAR(r / level, 1.0, 0.02) << freq;
  }
}

TEST(MonoChain, EqualiserSetsApplyInputGainAndShift) {
  const auto in = sine(8820, 1000, 44100.0, 4000);
  auto off = makeLevelEngine();
  const double base = rms(process(off.get(), in), 4410);
  // Flat bands pass their input; set 0 then scales by the input gain (1/8)
  // and 2^totalShift. A boost raises the shift and the band's own headroom.
  auto on = makeLevelEngine();
  set(on.get(), 21, 1);
  ASSERT_EQ(on->eq.totalShift[0], 0);
  EXPECT_NEAR(rms(process(on.get(), in), 4410) / base, 1.0 / 8.0, 0.01);
  auto both = makeLevelEngine();
  set(both.get(), 21, 1);
  set(both.get(), 39, 1);
  EXPECT_NEAR(rms(process(both.get(), in), 4410) / base, 1.0 / 8.0, 0.01);
  auto one = makeLevelEngine();
  set(one.get(), 39, 1);
  EXPECT_NEAR(rms(process(one.get(), in), 4410) / base, 1.0 / 8.0, 0.01);
}

TEST(MonoChain, OutputWordIsShiftedNotRounded) {
  // With unity gain paths the result word's low 16 bits are dropped; a
  // negative word rounds toward minus infinity.
  auto e = makeEngine();
  const auto in = noise(4000, 3, 4);
  const auto out = process(e.get(), in);
  bool sawMinusOne = false;
  for (int16_t s : out) sawMinusOne |= s == -1;
  EXPECT_TRUE(sawMinusOne);
}

TEST(MonoChain, OutputDoesNotDependOnBufferSplits) {
  const auto in = noise(5000, 30000, 5);
  auto whole = makeEngine();
  allOn(whole.get());
  const auto ref = process(whole.get(), in);
  for (size_t block : {1u, 7u, 64u, 441u, 1024u}) {
    auto e = makeEngine();
    allOn(e.get());
    std::vector<int16_t> out(in.size());
    for (size_t i = 0; i < in.size(); i += block) {
      const size_t n = std::min(block, in.size() - i);
      if (block == 7u) {
        std::memcpy(&out[i], &in[i], n * 2);
        OvrixAudio_ProcessMonoInplace(e.get(), &out[i], static_cast<int32_t>(n));
      } else {
        OvrixAudio_ProcessMono(e.get(), &in[i], &out[i], static_cast<int32_t>(n));
      }
    }
    EXPECT_EQ(out, ref) << "block " << block;
  }
}

// One sample per call is the sample-by-sample order of the stages; a whole
// buffer runs each stage over blocks. Output and memories must be alike.
TEST(MonoChain, BlockScheduleEqualsSampleBySample) {
  using Settings = std::vector<std::pair<int32_t, double>>;
  const std::pair<const char*, Settings> cases[] = {
      {"defaults", {}},
      {"bass and treble", {{6, 1}, {4, 60}, {5, 120}, {9, 1}, {7, 50}, {8, 5000}}},
      {"second set alone", {{39, 1}, {47, 5}}},
      {"both sets, stage on, leveler off", {{21, 1}, {42, 6}, {39, 1}, {20, 1}, {153, 0}}},
  };
  const Samples in = noise(1500, 25000, 13);
  for (const auto& [name, settings] : cases) {
    auto blocks = makeEngine(48000.0);
    auto samples = makeEngine(48000.0);
    for (auto [id, v] : settings) {
      set(blocks.get(), id, v);
      set(samples.get(), id, v);
    }
    Samples whole(in.size()), one(in.size());
    OvrixAudio_ProcessMono(blocks.get(), in.data(), whole.data(), static_cast<int32_t>(in.size()));
    for (size_t i = 0; i < in.size(); ++i)
      OvrixAudio_ProcessMono(samples.get(), in.data() + i, one.data() + i, 1);
    EXPECT_EQ(whole, one) << name;
    EXPECT_TRUE(sameRecord(blocks.get(), samples.get())) << name;
  }
}

}  // namespace
