#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "modules/dspmath.h"
#include "modules/fixedpoint.h"
#include "modules/volume.h"
#include "modules/volume_kernel.h"

namespace {

constexpr int32_t kStageOffFloor = 0x101d3f2e;  // -18 dB
constexpr int32_t kFull = 0x7fffffff;

std::unique_ptr<OvrixVolume> freshVolume() {
  auto v = std::make_unique<OvrixVolume>();
  std::memset(v.get(), 0, sizeof *v);
  OvrixVolume_Init(v.get(), 2, 48000.0);
  return v;
}

// Feeds the constant level p n times and returns the last gain.
int32_t settle(OvrixVolume* v, int32_t p, int n = 4000) {
  int32_t g = 0;
  for (int i = 0; i < n; ++i) g = OvrixVolume_DynamicsGain(v, p);
  return g;
}

// What the two moving averages make of a constant gain t once they are full.
int32_t averaged(int32_t t) {
  const int32_t sumA = 37 * ovrix::mulW16(t, 1771);
  return 27 * ovrix::mulW16(sumA, 2427);
}

// With the stage on, the gate's Q15 product and shift by 16 leave the gain in
// steps of 2^17.
constexpr double kGateStep = 131072.0;

// Deterministic level sequence covering silence, full scale and everything between.
std::vector<int32_t> levelSequence(int n) {
  std::vector<int32_t> p(n);
  uint32_t s = 12345u;
  for (int i = 0; i < n; ++i) {
    s = s * 1664525u + 1013904223u;
    const int shift = static_cast<int>(s >> 27);  // 0..31
    p[i] = static_cast<int32_t>((s >> 1) >> shift);
    if (i % 97 == 0) p[i] = kFull;
    if (i % 89 == 0) p[i] = 0;
  }
  return p;
}

TEST(DynamicsGain, ZeroForSixtyThreeCallsAfterInitThenRamps) {
  auto v = freshVolume();
  std::vector<int32_t> g;
  for (int i = 0; i < 400; ++i) g.push_back(OvrixVolume_DynamicsGain(v.get(), 0));
  for (int i = 0; i < 63; ++i) EXPECT_EQ(g[i], 0) << i;  // the minimum ring starts zeroed
  EXPECT_GT(g[63], 0);
  for (int i = 64; i < 400; ++i) EXPECT_GE(g[i], g[i - 1]) << i;
  EXPECT_LT(g[125], g[399]);  // the averages are still filling at call 126
  EXPECT_EQ(g[399], averaged(v->gainStateB));
}

TEST(DynamicsGain, StageOffStaticGainIsThousandthOverLevel) {
  EXPECT_EQ(ovrix::divQ31(0x20c49c, kStageOffFloor), 17046176);
  // At or below -18 dB the level does not matter.
  int32_t below = 0;
  for (int32_t p : {0, 1000, kStageOffFloor / 2, kStageOffFloor}) {
    auto v = freshVolume();
    const int32_t g = settle(v.get(), p);
    EXPECT_NEAR(v->gainStateB, 17046176, 2) << p;
    EXPECT_EQ(g, averaged(v->gainStateB)) << p;
    if (p == 0) below = g;
    EXPECT_EQ(g, below) << p;
    EXPECT_EQ(v->peakState, 0) << "the gate runs only with the stage on";
  }
  // Above it the gain falls as 1 / p.
  for (int k : {2, 4, 7}) {
    auto v = freshVolume();
    const int32_t g = settle(v.get(), kStageOffFloor * k, 20000);
    EXPECT_NEAR(static_cast<double>(g) * k / below, 1.0, 0.01) << k;
  }
}

TEST(DynamicsGain, SingleLoudLevelHoldsTheMinimumForTheWindow) {
  auto v = freshVolume();
  const int32_t steady = settle(v.get(), 0);
  const int32_t atSpike = OvrixVolume_DynamicsGain(v.get(), kFull);
  EXPECT_LT(atSpike, steady);  // the reduction starts with the loud level itself
  const int32_t dip = v->gainStateB;
  EXPECT_LT(dip, steady / 4);
  int held = 1;
  std::vector<int32_t> g{atSpike};
  for (int i = 1; i < 400; ++i) {
    g.push_back(OvrixVolume_DynamicsGain(v.get(), 0));
    if (v->gainStateB == dip) ++held;
  }
  EXPECT_EQ(held, 64);
  // The averages spread the fall over 63 calls, then the gain holds.
  for (int i = 1; i < 63; ++i) EXPECT_LT(g[i], g[i - 1]) << i;
  EXPECT_EQ(g[62], g[63]);
  for (int i = 1; i < 64; ++i) EXPECT_LT(g[i], steady) << i;
  EXPECT_EQ(g[399], steady);  // and recovers once the level has left the window
}

struct LimiterCase {
  const char* name;
  double gainDb;
  int32_t levelerActive;
};

TEST(DynamicsGain, HardKneeLimiterHoldsTheCeiling) {
  const LimiterCase cases[] = {{"0 dB leveler off", 0.0, 0},
                               {"0 dB leveler on", 0.0, 1},
                               {"+6 dB leveler off", 6.0, 0},
                               {"+6 dB leveler on", 6.0, 1}};
  for (const auto& c : cases) {
    for (int32_t p : {kFull / 3, kFull / 2, kFull}) {
      auto v = freshVolume();
      OvrixVolume_SetActive(v.get(), 1.0);
      OvrixVolume_SetGain(v.get(), c.gainDb);
      OvrixVolume_SetLevelerActive(v.get(), c.levelerActive);
      const OvrixVolumeLimiter& lim = c.levelerActive ? v->limB : v->limA;
      ASSERT_LT(lim.floor, p);
      const double g = settle(v.get(), p, 20000);
      // Gain times level stays at the limiter level (0.001 in the stage's scale).
      const double ideal = lim.level * 2147483648.0 / p;
      EXPECT_NEAR(g, ideal, kGateStep + ideal * 0.01) << c.name << " p=" << p;
    }
  }
}

TEST(DynamicsGain, SoftKneeFollowsItsCurve) {
  auto v = freshVolume();
  OvrixVolume_SetActive(v.get(), 1.0);
  OvrixVolume_SetLevelerActive(v.get(), 0.0);
  OvrixVolume_SetKnee(v.get(), 1.0);
  const double level = v->limA.level;
  const double kl = v->limA.kneeLevel / 2147483648.0;
  for (int32_t p : {kFull / 1000, kFull / 16, kFull / 4, kFull}) {
    auto w = std::make_unique<OvrixVolume>(*v);
    const double g = settle(w.get(), p, 20000);
    const double x = p / 2147483648.0;
    const double ideal = level / (kl + x * (1.0 - kl));
    EXPECT_NEAR(g, ideal, kGateStep + ideal * 0.01) << p;
  }
}

TEST(DynamicsGain, GateExpandsBelowItsThreshold) {
  // A gate at -50 dB opens where peak x gateLevel reaches 32767 / 2^31.
  auto gated = freshVolume();
  auto open = freshVolume();
  for (OvrixVolume* v : {gated.get(), open.get()}) {
    OvrixVolume_SetActive(v, 1.0);
    OvrixVolume_SetLevelerActive(v, 0.0);
  }
  OvrixVolume_SetGateThreshold(gated.get(), -50.0);
  OvrixVolume_SetGateThreshold(open.get(), -100.0);
  const int32_t opensAt = static_cast<int32_t>(32767.0 * 2147483648.0 / gated->gateLevel);
  const struct {
    int32_t p;
    double ratio;
  } cases[] = {{opensAt * 10, 1.0}, {opensAt * 2, 1.0}, {opensAt / 2, 0.5}, {opensAt / 10, 0.1},
               {opensAt / 1000, 0.0}};
  for (const auto& c : cases) {
    auto a = std::make_unique<OvrixVolume>(*gated);
    auto b = std::make_unique<OvrixVolume>(*open);
    const double ga = settle(a.get(), c.p);
    const double gb = settle(b.get(), c.p);
    EXPECT_NEAR(ga / gb, c.ratio, c.ratio * 0.02 + 1e-12) << c.p;
    EXPECT_EQ(a->peakState, c.p);
  }
}

TEST(DynamicsGain, StageOffIgnoresGateAndLimiterSettings) {
  // With the stage off the static curve, the gate and the release norm are fixed.
  auto plain = freshVolume();
  auto tuned = freshVolume();
  OvrixVolume_SetGateThreshold(tuned.get(), -20.0);
  OvrixVolume_SetKnee(tuned.get(), 1.0);
  OvrixVolume_SetLowlevelGain(tuned.get(), 20.0);
  OvrixVolume_SetGain(tuned.get(), -10.0);
  ASSERT_NE(tuned->limA.norm, plain->limA.norm);
  for (int32_t p : levelSequence(20000)) {
    ASSERT_EQ(OvrixVolume_DynamicsGain(plain.get(), p), OvrixVolume_DynamicsGain(tuned.get(), p));
    ASSERT_EQ(plain->releaseState, tuned->releaseState);
  }
  EXPECT_EQ(tuned->peakState, 0);
}

TEST(DynamicsGain, NormSteersTheReleaseWhenActive) {
  auto a = freshVolume();
  OvrixVolume_SetActive(a.get(), 1.0);
  OvrixVolume_SetLevelerActive(a.get(), 0.0);
  auto b = std::make_unique<OvrixVolume>(*a);
  b->limA.norm = 4096;
  bool differs = false;
  for (int32_t p : levelSequence(20000)) {
    OvrixVolume_DynamicsGain(a.get(), p);
    OvrixVolume_DynamicsGain(b.get(), p);
    differs = differs || a->releaseState != b->releaseState;
  }
  EXPECT_TRUE(differs);
}

TEST(DynamicsGain, ExtremeSettingsStayInRange) {
  const struct {
    double gain, lowLevel, knee, gate, range;
  } cases[] = {{60.0, 0.0, 1.0, -96.0, 0.0},
               {-60.0, 40.0, 0.0, 0.0, -60.0},
               {200.0, -200.0, 1.0, 50.0, -1e308},
               {0.0, 0.0, 2.0, -96.0, 0.0}};
  for (const auto& c : cases) {
    for (double leveler : {0.0, 1.0}) {
      auto v = freshVolume();
      OvrixVolume_SetActive(v.get(), 1.0);
      OvrixVolume_SetLevelerActive(v.get(), leveler);
      OvrixVolume_SetGain(v.get(), c.gain);
      OvrixVolume_SetLowlevelGain(v.get(), c.lowLevel);
      OvrixVolume_SetKnee(v.get(), c.knee);
      OvrixVolume_SetGateThreshold(v.get(), c.gate);
      OvrixVolume_SetLevelerRange(v.get(), c.range);
      for (int32_t p : levelSequence(5000)) {
        const int32_t g = OvrixVolume_DynamicsGain(v.get(), p);
        ASSERT_GE(g, 0) << c.gain;
        ASSERT_GE(v->minIndex, 0);
        ASSERT_LE(v->minIndex, 63);
      }
    }
  }
}

// The block kernels the chains run against the one-sample entry, with the
// stage on and off and the leveler on and off: the same gains and the same
// memories after blocks of every length.
TEST(DynamicsGain, BlocksMatchSampleBySample) {
  const std::vector<int32_t> p = levelSequence(5000);
  for (const double active : {0.0, 1.0}) {
    for (const double leveler : {0.0, 1.0}) {
      auto blockwise = freshVolume();
      OvrixVolume_SetActive(blockwise.get(), active);
      OvrixVolume_SetLevelerActive(blockwise.get(), leveler);
      OvrixVolume_SetGain(blockwise.get(), 12);
      auto single = std::make_unique<OvrixVolume>(*blockwise);
      for (int32_t len = 0, n = 0; n + len <= 5000; n += len, len = (len + 5) % (ovrix::kBlockFrames + 1)) {
        int32_t G[ovrix::kBlockFrames];
        ovrix::dynamicsGain(*blockwise, p.data() + n, G, len);
        for (int32_t i = 0; i < len; ++i)
          ASSERT_EQ(G[i], OvrixVolume_DynamicsGain(single.get(), p[n + i])) << n + i;
      }
      EXPECT_EQ(std::memcmp(blockwise.get(), single.get(), sizeof(OvrixVolume)), 0);
    }
  }
}

// Every form of the gain computer and of the leveler against the portable
// one, from memories filled with arbitrary words (rings, followers, sums and
// ring positions): the stage on and off, the leveler's limiter set or not,
// levels and signals that mix full-scale square waves, steps, silence and the
// saturation edges, blocks of every length up to a full one, and settings off
// the usual ones that leave a form's shortcuts.
class VolumeForms : public ::testing::TestWithParam<const ovrix::OutputKernels*> {};

INSTANTIATE_TEST_SUITE_P(Forms, VolumeForms, ::testing::ValuesIn(ovrix::outputKernelsAvailable()),
                         [](const auto& p) { return std::string(p.param->name); });

TEST_P(VolumeForms, MatchThePortableGainsAndLeveler) {
  std::mt19937 rng(32);
  const int32_t edges[] = {ovrix::kMin, ovrix::kMin + 1, -1, 0, 1, 0x40000000, ovrix::kMax - 1,
                           ovrix::kMax};
  auto word = [&] { return rng() % 3 == 0 ? edges[rng() % 8] : static_cast<int32_t>(rng()); };
  for (int round = 0; round < 120; ++round) {
    auto want = freshVolume();
    OvrixVolume_SetActive(want.get(), round % 4 != 0);
    OvrixVolume_SetLevelerActive(want.get(), round % 3 != 0);
    OvrixVolume_SetGain(want.get(), static_cast<double>(round % 25) - 12.0);
    OvrixVolume_SetGateThreshold(want.get(), -60.0 + round % 50);
    OvrixVolume_SetLevelerCurve(want.get(), static_cast<double>(round % 3));
    if (round >= 2) {
      for (int32_t* ring : {want->delay3, want->delay4, want->delay5})
        for (int32_t i = 0; i < kVolumeRingLength; ++i) ring[i] = word();
      for (int32_t* w : {&want->gainStateA, &want->gainStateB, &want->releaseState,
                         &want->peakState, &want->avgSumA, &want->avgSumB, &want->curveX1,
                         &want->curveX2, &want->curveY1[0], &want->curveY1[1], &want->curveY2[0],
                         &want->curveY2[1], &want->levelerLevelState, &want->levelerGainState})
        *w = word();
      want->minIndex = static_cast<int32_t>(rng() % 64);
      want->avgIndexA = static_cast<int32_t>(rng() % 64);
      want->avgIndexB = static_cast<int32_t>(rng() % 64);
    }
    switch (round % 11) {
      case 3:
        // low gains, where the release shape's index is not at its end
        want->gainStateA = static_cast<int32_t>(rng() >> 8);
        want->gainStateB = static_cast<int32_t>(rng() >> 8);
        for (int32_t& w : want->delay3) w = static_cast<int32_t>(rng() >> 8);
        break;
      case 4:
        // arbitrary weighting coefficients, every other time one of them -2^31
        for (auto& section : want->curveCoefs)
          for (int32_t& c : section) c = static_cast<int32_t>(rng());
        if (round % 22 == 4) want->curveCoefs[rng() % 2][rng() % 5] = ovrix::kMin;
        break;
      case 10:
        // the averages' sums at an end of their range over rings of small
        // words, so that a sum saturates without a difference doing so first
        for (int32_t* ring : {want->delay4, want->delay5})
          for (int32_t i = 0; i < kVolumeRingLength; ++i) ring[i] = static_cast<int32_t>(rng() % 4096);
        want->avgSumA = want->avgSumB = round % 22 == 10 ? ovrix::kMax - 1 : ovrix::kMin + 1;
        break;
      case 5: want->limA.norm = want->limB.norm = -32768; break;
      case 6: want->releaseIndexShift = 31; break;
      case 7: want->avgLenA = 64; want->avgLenB = 1; break;
      case 8:
        want->gateShift = 3;
        want->gateLevel = word();
        want->gateCap = word();
        want->peakReleaseCoef = word();
        break;
      case 9: want->levelerCeiling = word(); want->levelerShift = round % 3; break;
    }
    auto got = std::make_unique<OvrixVolume>(*want);
    const int kind = round % 5;
    for (int block = 0; block < 12; ++block) {
      const int32_t n = block == 0 ? ovrix::kBlockFrames : static_cast<int32_t>(rng() % (ovrix::kBlockFrames + 1));
      std::vector<int32_t> p(n), y(n);
      for (int32_t i = 0; i < n; ++i) {
        const bool high = ((i + block * 7) / (1 + round % 17)) % 2 != 0;
        switch (kind) {
          case 0: p[i] = high ? kFull : 0; y[i] = high ? ovrix::kMax : ovrix::kMin; break;
          case 1: p[i] = i < n / 2 ? 0 : kFull; y[i] = i < n / 2 ? 0 : ovrix::kMax; break;
          case 2: p[i] = 0; y[i] = 0; break;
          default: p[i] = static_cast<int32_t>(rng() >> (rng() % 32 + 1)); y[i] = word(); break;
        }
      }
      std::vector<int32_t> gWant(n), gGot(n);
      ovrix::kOutputPortable.dynamicsGain(*want, p.data(), gWant.data(), n);
      GetParam()->dynamicsGain(*got, p.data(), gGot.data(), n);
      ASSERT_EQ(gGot, gWant) << "gains, round " << round << " block " << block;
      ovrix::kOutputPortable.leveler(*want, y.data(), gWant.data(), n);
      GetParam()->leveler(*got, y.data(), gGot.data(), n);
      ASSERT_EQ(gGot, gWant) << "leveler, round " << round << " block " << block;
      ASSERT_EQ(std::memcmp(got.get(), want.get(), sizeof(OvrixVolume)), 0)
          << "memories, round " << round << " block " << block;
    }
  }
}

}  // namespace
