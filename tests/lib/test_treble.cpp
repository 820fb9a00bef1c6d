/*
 * Checks the treble module in two parts. The first tests go through its C interface and compare
 * the stored fixed-point settings, and the values read back, with expected numbers. The others
 * call the processing kernels directly: two copies of one record and one signal go through the
 * portable form and the form under test, and samples and records must agree bit for bit. Comparing
 * whole records matters because the split and envelope memories carry over into the next block.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "OvrixAudio.h"
#include "modules/dspmath.h"
#include "modules/treble.h"
#include "modules/treble_kernel.h"

namespace {

OvrixTreble makeTreble(double fs = 48000.0) {
  OvrixTreble t;
  // The record starts out as garbage on purpose: a field that Init left alone would hold 0x5a
  // bytes instead of a zero that happens to look right.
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
  // Full scale in Q31, the nearest a word comes to 1.0, which stands for effect 0; the read-back
  // at the end of this test confirms that.
  EXPECT_EQ(t.threshold, 2147483647);
  EXPECT_EQ(t.attackCoef, 31430);
  EXPECT_EQ(t.releaseCoef, 32699);
  // 0x20000000 is 2^29, or 0.25 as a Q31 fraction.
  EXPECT_EQ(t.gainScale, 0x20000000);
  // The same coefficient that a split frequency of 5000 Hz gives at 48 kHz, as the SplitFrequency
  // test shows.
  EXPECT_EQ(t.splitCoef, -16159);
  EXPECT_EQ(t.gateEnvelope, 0);
  EXPECT_EQ(t.gateCoef, ConvertFracSingle(msToDspCoef(240.0, 48000.0)));
  EXPECT_EQ(t.gateThreshold, ConvertFracDouble(1e-5));
  EXPECT_EQ(t.gateAtten, 2147483647);
  // Starts at a value the getter should not return, so a getter that writes nothing fails.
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
  // The threshold is 10^(-0.006 * effect) in Q31. Effect 100 gives 10^-0.6 = 0.251189, times 2^31
  // and rounded 539423504. Effect 0 would give 2^31, which does not fit and becomes 2147483647;
  // read back, that is 3.37e-8 instead of 0. The row with -20 shows that negative amounts end up
  // as 0.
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
  // The values match (tan(pi * hz / fs) - 1) / (tan(pi * hz / fs) + 1) in Q15. For 5000 Hz at 48
  // kHz the tangent is 0.33945, the quotient -0.49315 and the stored value -16159. At a quarter of
  // the sample rate the tangent is 1, so both other rows give 0.
  const Case cases[] = {{48000, 5000, -16159}, {48000, 12000, 0}, {44100, 11025, 0}};
  for (const auto& c : cases) {
    OvrixTreble t = makeTreble(c.fs);
    OvrixTreble_SetFreq(&t, c.hz);
    EXPECT_EQ(t.splitCoef, c.coef) << c.hz;
  }
}

// The fraction is dropped toward zero, so 0.9 leaves the module off and -1.5 becomes -1. NaN and
// 1e12 need explicit handling, since a plain C++ cast to a 32-bit integer is undefined for them:
// they give 0 and the largest word.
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
  // -20 dB is a gain of 0.1; 0.1 * 2^31 = 214748364.8, rounded to the nearest word.
  EXPECT_EQ(t.gateAtten, 214748365);
}

// Every form of both stages against the portable one, outputs and memories:
// full-scale square waves (the saturating sums and the doubling multiply at
// their edges), steps between extreme words, silence and noise, with
// coefficients and memories at the ends of their words, in blocks of odd and
// even length, some longer than a chain's block.
class TrebleForms : public ::testing::TestWithParam<const ovrix::TrebleKernels*> {};

INSTANTIATE_TEST_SUITE_P(Forms, TrebleForms, ::testing::ValuesIn(ovrix::trebleKernelsAvailable()),
                         [](const auto& p) { return std::string(p.param->name); });

constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
// The draws below use remainders by 8 for this table and by 7 for the next, so a changed table
// length needs the matching change there. 1 << 27 is where a full-scale 16-bit sample lands after
// scaling by 4096.
const int32_t kWords[] = {kMin, kMin + 1, -1, 0, 1, 1 << 27, kMax - 1, kMax};
const int16_t kCoefs[] = {-32768, -32767, -1, 0, 1, 12000, 32767};

// The record of one round: the effect amounts, then in turn extreme split
// coefficients, extreme settings and memories, or extreme follower coefficients.
OvrixTreble roundRecord(std::mt19937& rng, int round) {
  OvrixTreble t = makeTreble();
  // Whole effect amounts from 0 to 100. Rounds that match none of the cases below keep the default
  // coefficients and cleared memories.
  OvrixTreble_SetThreshold(&t, static_cast<double>(rng() % 101));
  if (round % 4 == 1) t.splitCoef = kCoefs[rng() % 7];
  // These fields are written directly, past the setters, to reach values that the setters need not
  // produce.
  if (round % 4 == 2) {
    t.threshold = kWords[rng() % 8];
    t.gainScale = kWords[rng() % 8];
    t.envelope = kWords[rng() % 8];
    t.splitStateX = kWords[rng() % 8];
    t.splitStateY = kWords[rng() % 8];
    for (int ch = 0; ch < 2; ++ch) {
      t.stereoSplitX[ch] = kWords[rng() % 8];
      t.stereoSplitY[ch] = kWords[rng() % 8];
    }
  }
  if (round % 8 == 3) {
    t.attackCoef = kCoefs[rng() % 7];
    t.releaseCoef = kCoefs[rng() % 7];
  }
  return t;
}

// Sample word ch of frame i in a round: square waves, extreme words, silence or noise.
int32_t roundWord(std::mt19937& rng, int round, int32_t i, int ch) {
  // The signal repeats every 5 rounds and the record kind every 8. These share no factor, so 400
  // rounds bring each kind of record together with each kind of signal.
  switch (round % 5) {
    // A square wave that holds each level for 1 to 7 frames, with the two channels in opposite
    // phase. Round 15 holds for 2 frames: channel 0 goes kMin, kMin, kMax, kMax while channel 1
    // does the reverse.
    case 0: return (i / (1 + round % 7) + ch) % 2 ? kMax : kMin;
    case 1: return kWords[rng() % 8];
    case 2: return 0;
    default: return static_cast<int32_t>(rng());
  }
}

TEST_P(TrebleForms, StereoMatchesThePortableForm) {
  using ovrix::Frame;
  std::mt19937 rng(11);
  for (int round = 0; round < 400; ++round) {
    OvrixTreble want = roundRecord(rng, round);
    OvrixTreble got = want;
    // Lengths run from 0 to 299, so the empty block is covered too; it must leave both records
    // alike.
    const int32_t n = static_cast<int32_t>(rng() % 300);
    std::vector<Frame> in(n);
    for (int32_t i = 0; i < n; ++i)
      for (int ch = 0; ch < 2; ++ch) in[i].v[ch] = roundWord(rng, round, i, ch);
    std::vector<Frame> a = in, b = in;
    ovrix::kTreblePortable.stereo(want, a.data(), n);
    GetParam()->stereo(got, b.data(), n);
    for (int32_t i = 0; i < n; ++i) {
      ASSERT_EQ(b[i].v[0], a[i].v[0]) << "round " << round << " frame " << i;
      ASSERT_EQ(b[i].v[1], a[i].v[1]) << "round " << round << " frame " << i;
    }
    // The memories are compared even when all samples agree, since a wrong one would only be heard
    // in the next block.
    ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << "round " << round;
  }
}

TEST_P(TrebleForms, MonoMatchesThePortableForm) {
  std::mt19937 rng(12);
  for (int round = 0; round < 400; ++round) {
    OvrixTreble want = roundRecord(rng, round);
    OvrixTreble got = want;
    const int32_t n = static_cast<int32_t>(rng() % 300);
    std::vector<int32_t> a(n);
    // The mono signal is built like channel 0 of the stereo one.
    for (int32_t i = 0; i < n; ++i) a[i] = roundWord(rng, round, i, 0);
    std::vector<int32_t> b = a;
    ovrix::kTreblePortable.mono(want, a.data(), n);
    GetParam()->mono(got, b.data(), n);
    for (int32_t i = 0; i < n; ++i) ASSERT_EQ(b[i], a[i]) << "round " << round << " frame " << i;
    ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << "round " << round;
  }
}

// A follower held far below a target at full scale (a tiny threshold with a
// full-scale gain makes every target saturate): their difference leaves 32
// bits, and a form that skips the clamps must notice. Both stages, on quiet
// noise and on a burst that stops.
TEST_P(TrebleForms, FollowerFarFromASaturatedTarget) {
  // With a target at kMax, an envelope of -65536 is already enough: 2147483647 + 65536 =
  // 2147549183 is beyond a 32-bit word. The neighbouring values test the edge, the last two the
  // far end.
  const int32_t envelopes[] = {-65536, -65537, -65538, -(1 << 29), kMin};
  const int32_t thresholds[] = {1, 1 << 20, kMax};
  const int32_t scales[] = {kMax, 1 << 29};
  std::mt19937 rng(13);
  for (int32_t envelope : envelopes)
    for (int32_t threshold : thresholds)
      for (int32_t scale : scales)
        for (int burst = 0; burst < 2; ++burst) {
          OvrixTreble want = makeTreble();
          want.envelope = envelope;
          want.threshold = threshold;
          want.gainScale = scale;
          OvrixTreble got = want;
          const int32_t n = 200;
          std::vector<int32_t> mono(n);
          std::vector<ovrix::Frame> stereo(n);
          // With burst set, the first 40 samples alternate near both ends of the range and the
          // other 160 are quiet noise, so the follower is seen moving both ways. Staying 1000
          // short of the ends leaves room for noise of up to 1000 either way without overflow.
          for (int32_t i = 0; i < n; ++i) {
            // full scale, less the noise added to it
            const int32_t loud = burst && i < 40 ? (i % 2 ? kMax - 1000 : kMin + 1000) : 0;
            mono[i] = loud + (static_cast<int32_t>(rng() % 2001) - 1000);
            stereo[i] = {{mono[i], loud + (1000 - static_cast<int32_t>(rng() % 2001))}};
          }
          std::vector<int32_t> monoGot = mono;
          std::vector<ovrix::Frame> stereoGot = stereo;
          ovrix::kTreblePortable.mono(want, mono.data(), n);
          GetParam()->mono(got, monoGot.data(), n);
          // The stereo stage goes on with the record the mono stage left, so it starts from that
          // envelope and not from the one set above. The order must be the same for both forms.
          ovrix::kTreblePortable.stereo(want, stereo.data(), n);
          GetParam()->stereo(got, stereoGot.data(), n);
          const auto where = [&] {
            return "envelope " + std::to_string(envelope) + " threshold " +
                   std::to_string(threshold) + " scale " + std::to_string(scale) + " burst " +
                   std::to_string(burst);
          };
          ASSERT_EQ(monoGot, mono) << where();
          for (int32_t i = 0; i < n; ++i)
            for (int ch = 0; ch < 2; ++ch)
              ASSERT_EQ(stereoGot[i].v[ch], stereo[i].v[ch]) << where() << " frame " << i;
          // One comparison after both stages covers the memories of each.
          ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << where();
        }
}

}  // namespace
