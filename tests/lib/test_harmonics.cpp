#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "modules/bass.h"
#include "modules/bass_kernel.h"
#include "modules/dspmath.h"

namespace {

using namespace ovrix;

constexpr double kPi = 3.14159265358979323846;

OvrixBass freshBass(double fs = 48000.0) {
  OvrixBass m;
  std::memset(&m, 0, sizeof m);
  OvrixBass_Init(&m, 2, fs);
  return m;
}

int32_t sineWord(double amplitude, double hz, double fs, int n) {
  return static_cast<int32_t>(std::lround(amplitude * std::sin(2.0 * kPi * hz * n / fs)));
}

// --- power-law gain --------------------------------------------------------

struct PowCase {
  int32_t level;
  int16_t exponent;
  uint32_t log;
  uint32_t scaled;
  int32_t gain;
};

TEST(HarmonicsPowGain, SilenceFloorsAndFullScale) {
  const PowCase cases[] = {
      // silence at the first stage: floor 2^23, exponent 0.5
      {0x00800000, 16384, 2146727998u, 1073363998u, 2144578304},
      // full scale: the first Exp2Tab entry, about 1/16
      {0x7fffffff, 16384, 378379u, 189188u, 134399552},
      // silence at the second stage with ratio 0.25: floor 2^15, L beyond a
      // signed word, still the silent gain of about 1
      {32768, 8192, 4294211646u, 1073552910u, 2144578304},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(log2Q28(c.level), c.log) << c.level;
    EXPECT_EQ(scaleLog(c.log, c.exponent), c.scaled) << c.level;
    EXPECT_EQ(powGain(c.level, c.exponent), c.gain) << c.level;
  }
}

TEST(HarmonicsPowGain, SilentSecondStageIsAboutOneAtEveryRatio) {
  for (const double percent : {0.0, 20.0, 30.0, 50.0, 62.0, 80.0, 100.0}) {
    OvrixBass m = freshBass();
    OvrixBass_SetIntensity(&m, percent);
    const int32_t g = powGain(m.compFloor, m.compRatio);
    EXPECT_GT(g, 2147483647.0 * 0.99) << percent;
  }
}

TEST(HarmonicsPowGain, FallsAsTheLevelRises) {
  int32_t previous = powGain(0x00800000, 16384);
  for (int64_t a = 0x00900000; a <= 0x7fffffff; a += a / 3) {
    const int32_t g = powGain(static_cast<int32_t>(a), 16384);
    EXPECT_LE(g, previous) << a;
    previous = g;
  }
}

// The lowest and the highest level with the logarithm's shift n and index i.
int32_t cellLevel(int n, int32_t i, bool highest) {
  const int32_t mant = highest ? (i == 255 ? kMax : (1 << 30) + ((i + 1) << 22) - 2)
                               : (1 << 30) + (i << 22);
  return mant >> n;
}

// Every cell of both stages' tables against powGain after each change of the
// exponent, a change back, and a re-initialisation over a stale table whose
// key claims an exponent Init sets; and when a block may use a table.
TEST(HarmonicsPowGain, GainTablesHoldPowGainOfEveryCell) {
  OvrixBass m = freshBass();
  const auto expectTable = [](const char* step, const int32_t* gains, int rows, int32_t key,
                              int16_t e, int32_t floor) {
    ASSERT_EQ(key, powGainsKey(e)) << step;
    ASSERT_TRUE(powGainsReady(key, e, floor, rows)) << step;
    for (int n = 0; n < rows; ++n) {
      for (int32_t i = 0; i < 256; ++i) {
        for (const bool highest : {false, true}) {
          const int32_t a = cellLevel(n, i, highest);
          const LogIndex l = logIndex(a);
          ASSERT_EQ(l.n, n) << a;
          ASSERT_EQ(l.i, i) << a;
          ASSERT_EQ(gains[(n << 8) | i], powGain(a, e)) << step << " n " << n << " i " << i;
        }
      }
    }
    // the levels a block meets, the floor and saturation included
    const PowGainTabled tabled{floor, gains};
    const PowGainExact exact{floor, e};
    for (const int32_t a : {0, 1, 1 << 15, 1 << 23, kMax - floor, kMax})
      ASSERT_EQ(tabled(a), exact(a)) << step << " " << a;
  };
  const auto expectTables = [&](const char* step) {
    expectTable(step, envGainTable(), kEnvGainRows, powGainsKey(kEnvExponent), m.envExponent,
                m.envFloor);
    expectTable(step, m.compGains, kCompGainRows, m.compGainsKey, m.compRatio, m.compFloor);
  };
  expectTables("init");
  for (const double percent : {0.0, 24.4, 24.5, 50.0, 100.0, 0.0}) {
    OvrixBass_SetIntensity(&m, percent);
    expectTables("intensity");
  }
  std::memset(m.compGains, 0x5a, sizeof m.compGains);
  m.compGainsKey = powGainsKey(8192);  // the first exponent Init makes
  OvrixBass_Init(&m, 1, 44100.0);
  expectTables("re-init");

  const OvrixBass zeroed{};
  EXPECT_FALSE(envGainsReady(zeroed));
  EXPECT_FALSE(compGainsReady(zeroed));
  m.compFloor = (1 << 15) - 1;  // levels below the table's rows
  EXPECT_FALSE(compGainsReady(m));
  m.compFloor = 1 << 15;
  EXPECT_TRUE(compGainsReady(m));
  m.compRatio = static_cast<int16_t>(m.compRatio + 1);  // an exponent the table does not hold
  EXPECT_FALSE(compGainsReady(m));
}

struct ExpCase {
  uint32_t P;
  int32_t gain;
};

TEST(HarmonicsPowGain, PowerOfTwoStage) {
  const ExpCase cases[] = {
      {0u, 1 << 27},                          // exact multiple: 2^27, not the table
      {3u << 28, 1 << 30},                    // exact multiple, shifted
      {1u, 134399552},                        // smallest fraction: first entry
      {(3u << 28) | 1u, 134399552 << 3},      // the same entry shifted by 3
      {(1u << 28) - 1, 268072288},            // last used entry
      {4u << 28, 0x7fffffff},                 // 2^31 saturates
      {0xffffffffu, 0x7fffffff},              // largest exponent saturates
  };
  for (const auto& c : cases) EXPECT_EQ(exp2Q28(c.P), c.gain) << c.P;
  // an exponent of zero makes any level's gain exactly 2^27
  for (const int32_t a : {0x00800000, 0x12345678, 0x7fffffff}) EXPECT_EQ(powGain(a, 0), 1 << 27);
}

// Every mantissa and every whole part against the definition: the entry (or
// 2^27 for a whole power) doubled k times, clamped symmetrically.
TEST(HarmonicsPowGain, PowerOfTwoStageOverEveryEntry) {
  for (uint32_t k = 0; k < 16; ++k) {
    for (uint32_t i = 0; i < 256; ++i) {
      for (const uint32_t low : {0u, 1u, (1u << 20) - 1}) {
        const uint32_t P = (k << 28) | (i << 20) | low;
        const int32_t f = static_cast<int32_t>(P & ((1u << 28) - 1));
        const int32_t base = f == 0 ? (1 << 27) : Exp2Tab[shl(f, 3) >> 23];
        ASSERT_EQ(exp2Q28(P), shlSym(base, static_cast<int>(k))) << std::hex << P;
      }
    }
  }
}

// --- gain follower ---------------------------------------------------------

struct SmoothCase {
  int32_t state;
  int32_t target;
  int16_t coef;
  int32_t next;
};

TEST(HarmonicsSmoothGain, FallsAtFullRateRisesAtHalf) {
  const SmoothCase cases[] = {
      {1000000, 0, 136, 1000000 - 2 * 2076},  // mulW16(-1000000, 136) = -2076
      {0, 1000000, 136, 2 * (2075 >> 1)},     // mulW16(1000000, 136) = 2075, halved
      {500, 500, 136, 500},
      {0, 963, 136, 0},                        // step 1, halved to 0
      {0, 964, 136, 2},
      {-2147483647 - 1, 0x7fffffff, 32767, -1073774594},  // the difference saturates
  };
  for (const auto& c : cases) {
    int32_t s = c.state;
    smoothGain(s, c.target, c.coef);
    EXPECT_EQ(s, c.next) << c.state << " -> " << c.target;
  }
}

// --- split sections --------------------------------------------------------

struct Power {
  double in = 0, low = 0, high = 0, sum = 0;
};

Power splitPower(const OvrixBass& m, double hz, double fs) {
  OvrixBassSplitSection s{};
  Power pw;
  const int settle = 9600, measure = 9600;
  for (int n = 0; n < settle + measure; ++n) {
    const int32_t x = sineWord(536870912.0, hz, fs, n);
    const SplitBands b = exactSplit(x, m.splitAp1Coef, m.splitAp2CoefD, m.splitAp2CoefC, s);
    if (n < settle) continue;
    pw.in += double(x) * x;
    pw.low += double(b.low) * b.low;
    pw.high += double(b.high) * b.high;
    const double whole = double(b.low) + b.high;
    pw.sum += whole * whole;
  }
  return pw;
}

TEST(HarmonicsSplit, BandsArePowerComplementary) {
  const double fs = 48000.0;
  const OvrixBass m = freshBass(fs);  // split at 350 Hz
  struct Band {
    double hz;
    double lowShare;  // expected share of the low band in the power
    double tolerance;
  };
  const Band bands[] = {
      {40.0, 1.0, 0.01}, {150.0, 0.9, 0.1}, {350.0, 0.5, 0.01}, {1000.0, 0.05, 0.05},
      {5000.0, 0.0, 0.001},
  };
  for (const auto& b : bands) {
    const Power p = splitPower(m, b.hz, fs);
    EXPECT_NEAR((p.low + p.high) / p.in, 1.0, 1e-3) << b.hz;
    EXPECT_NEAR(p.low / (p.low + p.high), b.lowShare, b.tolerance) << b.hz;
    // low + high is an allpass image: the amplitude is kept
    EXPECT_NEAR(p.sum / p.in, 1.0, 1e-3) << b.hz;
  }
}

TEST(HarmonicsSplit, ExactSectionSettlesOnAConstant) {
  const OvrixBass m = freshBass();
  for (const int32_t dc : {123456789, -987654, 1, -1}) {
    OvrixBassSplitSection s{};
    int32_t q = 0;
    for (int n = 0; n < 48000; ++n) {
      q = allpass2Exact(dc, m.splitAp2CoefD, m.splitAp2CoefC, s.ap2X1, s.ap2X2, s.ap2Y1,
                             s.ap2Y2, s.ap2Rem);
    }
    EXPECT_EQ(q, dc);
  }
}

TEST(HarmonicsSplit, MonoSplitRunsOnTheSplitState) {
  OvrixBass m = freshBass();
  OvrixBassSplitSection ref{};
  std::mt19937 rng(7);
  std::uniform_int_distribution<int32_t> dist(-(1 << 28), 1 << 28);
  // blocks of every length up to a full one
  for (int32_t len = 0, n = 0; n < 4000; n += len, len = (len + 1) % (kBlockFrames + 1)) {
    int32_t y[kBlockFrames], low[kBlockFrames], high[kBlockFrames];
    for (int32_t i = 0; i < len; ++i) y[i] = dist(rng);
    monoBassSplit(m, y, low, high, len);
    for (int32_t i = 0; i < len; ++i) {
      const SplitBands b = exactSplit(y[i], m.splitAp1Coef, m.splitAp2CoefD, m.splitAp2CoefC, ref);
      ASSERT_EQ(low[i], b.low) << n + i;
      ASSERT_EQ(high[i], b.high) << n + i;
    }
  }
  const OvrixBassMonoSplit& s = m.splitState;
  EXPECT_EQ(s.monoAp1X, ref.ap1X);
  EXPECT_EQ(s.monoAp1Y, ref.ap1Y);
  EXPECT_EQ(s.monoAp2X1, ref.ap2X1);
  EXPECT_EQ(s.monoAp2X2, ref.ap2X2);
  EXPECT_EQ(s.monoAp2Y1, ref.ap2Y1);
  EXPECT_EQ(s.monoAp2Y2, ref.ap2Y2);
  EXPECT_EQ(s.monoAp2Rem, ref.ap2Rem);
  for (const int32_t w : s.spare) EXPECT_EQ(w, 0);
}

// The prepared split against the exact one: coefficients at the design's
// ends and at the word's ends, inputs that jump between the extremes and
// random words, from memories anywhere in range.
TEST(HarmonicsSplit, PreparedSplitMatchesTheExactOne) {
  const OvrixBass low = freshBass();
  OvrixBass high = freshBass();
  OvrixBass_SetFrequency(&high, 650.0);
  const SplitCoefs coefs[] = {
      bandSplitCoefs(low), subSplitCoefs(low), bandSplitCoefs(high),
      {kMin, kMin, kMax}, {kMax, kMax, kMin + 1}, {-1, kMin, kMax}, {0, 0, 0}, {12345, -1, 1},
  };
  const int32_t extremes[] = {kMin, kMin + 1, -1, 0, 1, kMax - 1, kMax};
  std::mt19937 rng(5);
  for (const SplitCoefs& k : coefs) {
    for (int round = 0; round < 40; ++round) {
      OvrixBassSplitSection ref{static_cast<int32_t>(rng()), static_cast<int32_t>(rng()),
                                static_cast<int32_t>(rng()), static_cast<int32_t>(rng()),
                                static_cast<int32_t>(rng()), static_cast<int32_t>(rng()),
                                static_cast<int32_t>(rng() >> 1)};
      if (round == 0) ref = {kMin, kMin, kMin, kMin, kMin, kMin, kMax};
      OvrixBassSplitSection s = ref;
      PreparedSplitCoefs p{};
      ASSERT_TRUE(splitPrepare(k, s, p));
      for (int n = 0; n < 64; ++n) {
        // square waves at full scale, then steps between random extremes, then noise
        const int32_t v = round % 3 == 0   ? ((n / (1 + round % 5)) % 2 ? kMax : kMin)
                          : round % 3 == 1 ? extremes[rng() % 7]
                                           : static_cast<int32_t>(rng());
        const SplitBands want = k(v, ref);
        const SplitBands got = p(v, s);
        ASSERT_EQ(got.low, want.low) << round << " " << n;
        ASSERT_EQ(got.high, want.high) << round << " " << n;
      }
      ASSERT_EQ(std::memcmp(&s, &ref, sizeof s), 0) << round;
    }
  }
}

TEST(HarmonicsSplit, PreparedOnlyWhereItIsExact) {
  OvrixBassSplitSection s{};
  PreparedSplitCoefs p{};
  EXPECT_FALSE(splitPrepare({1, 2, kMin}, s, p));  // -c does not fit a word
  s.ap2Rem = -1;                                    // not a remainder this split leaves
  EXPECT_FALSE(splitPrepare({1, 2, 3}, s, p));
  s.ap2Rem = kMax;
  EXPECT_TRUE(splitPrepare({1, 2, 3}, s, p));
}

// --- the kernel ------------------------------------------------------------

TEST(HarmonicsKernel, SilenceSettlesBothGainsNearOne) {
  // intensity 100 % (ratio 0.75) and 20 % (ratio 0.25, the floor 2^15)
  for (const double percent : {100.0, 20.0}) {
    OvrixBass m = freshBass(48000.0);
    OvrixBass_SetIntensity(&m, percent);
    for (int n = 0; n < 48000; ++n) ASSERT_EQ(OvrixBass_Harmonics(&m, 0), 0) << n;
    // the target is 2144578304; rising steps stop 962 below it
    EXPECT_EQ(m.envState, 2144577342) << percent;
    if (percent == 20.0) {
      EXPECT_EQ(m.compState, 2144577342);
    }
    EXPECT_GT(m.compState, 2147483647.0 * 0.99) << percent;
    EXPECT_EQ(m.feedbackState, 0) << percent;
  }
}

TEST(HarmonicsKernel, FullScaleFirstStageGain) {
  OvrixBass m = freshBass();
  OvrixBass_Harmonics(&m, 0x7fffffff);
  int32_t expected = 0;
  smoothGain(expected, 134399552, m.envSmoothCoef);
  EXPECT_EQ(m.envState, expected);
}

TEST(HarmonicsKernel, ConstantInputFadesOut) {
  for (const int32_t dc : {1 << 26, -(1 << 24), 0x7fffffff}) {
    OvrixBass m = freshBass();
    int32_t peak = 0;
    for (int n = 0; n < 96000; ++n) {
      const int32_t r = OvrixBass_Harmonics(&m, dc);
      if (n >= 96000 - 4800) peak = std::max(peak, std::abs(r));
    }
    // what stays is the truncation residue of the sections: a few words,
    // far below the 2^12 of one 16-bit input step
    EXPECT_LE(peak, 256) << dc;
  }
}

struct Tone {
  double hz;
  double amplitude;
};

TEST(HarmonicsKernel, SteadyToneStaysBoundedAndMakesHarmonics) {
  const double fs = 48000.0;
  const Tone tones[] = {{100.0, 1 << 26}, {60.0, 1 << 28}, {250.0, 1 << 24}, {100.0, 0x7fffffff}};
  for (const auto& t : tones) {
    OvrixBass m = freshBass(fs);
    double energy = 0.0;
    int saturated = 0;
    const int total = 96000, tail = 48000;
    for (int n = 0; n < total; ++n) {
      const int32_t r = OvrixBass_Harmonics(&m, sineWord(t.amplitude, t.hz, fs, n));
      ASSERT_GE(m.feedbackState, m.feedbackMin);
      ASSERT_LE(m.feedbackState, m.feedbackMax);
      ASSERT_GT(m.envState, 0);
      ASSERT_GT(m.compState, 0);
      if (n < total - tail) continue;
      energy += double(r) * r;
      if (r == 0x7fffffff || r == -0x7fffffff - 1) ++saturated;
    }
    const double rms = std::sqrt(energy / tail);
    EXPECT_GT(rms, 1e6) << t.hz << " Hz, " << t.amplitude;
    EXPECT_LT(saturated, tail / 100) << t.hz << " Hz, " << t.amplitude;
  }
}

TEST(HarmonicsKernel, LoudRandomInputKeepsFeedbackInRange) {
  OvrixBass m = freshBass();
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int32_t> full(INT32_MIN, INT32_MAX);
  for (int n = 0; n < 200000; ++n) {
    OvrixBass_Harmonics(&m, full(rng));
    ASSERT_GE(m.feedbackState, -0x20000000) << n;
    ASSERT_LE(m.feedbackState, 0x20000000) << n;
  }
  for (const int32_t w : m.harmonicsState.spare) EXPECT_EQ(w, 0);
}

// The block kernel the chains run against the one-sample entry: the same
// scaled output and the same memories after blocks of every length.
// With a coefficient the prepared splits cannot take, the block runs the
// record's splits as they are.
// Blocks with prepared or plain splits, the second stage's gains from the
// table or computed, against the one-sample routine; the intensity changes
// between blocks, and full-scale squares and silence reach every gain row.
TEST(HarmonicsKernel, BlocksMatchSampleBySample) {
  for (const bool prepared : {true, false}) {
    for (const bool tabled : {true, false}) {
      OvrixBass blockwise = freshBass();
      OvrixBass_SetIntensity(&blockwise, 70);
      if (!prepared) blockwise.subAp2CoefC = kMin;
      if (!tabled) blockwise.compGainsKey = 0;
      OvrixBass single = blockwise;
      std::mt19937 rng(99);
      std::uniform_int_distribution<int32_t> word(-(1 << 29), 1 << 29);
      const double intensities[] = {70, 100, 0, 40};
      for (int32_t len = 0, n = 0, block = 0; n < 12000;
           n += len, len = (len + 7) % (kBlockFrames + 1), ++block) {
        if (block % 16 == 15) {
          const double percent = intensities[(block / 16) % 4];
          OvrixBass_SetIntensity(&blockwise, percent);
          OvrixBass_SetIntensity(&single, percent);
          if (!tabled) blockwise.compGainsKey = single.compGainsKey = 0;
        }
        ASSERT_EQ(compGainsReady(blockwise), tabled);
        int32_t x[kBlockFrames], h[kBlockFrames];
        for (int32_t i = 0; i < len; ++i) {
          const int32_t at = n + i;
          x[i] = at > 3000 && at < 3200   ? 0
                 : at > 6000 && at < 7000 ? ((at / 37) % 2 ? kMax : kMin)
                                          : word(rng);
        }
        harmonics(blockwise, x, h, len);
        for (int32_t i = 0; i < len; ++i)
          ASSERT_EQ(h[i], mulW16(OvrixBass_Harmonics(&single, x[i]), single.harmonicsGain))
              << prepared << tabled << " " << n + i;
      }
      EXPECT_EQ(std::memcmp(&blockwise, &single, sizeof single), 0) << prepared << tabled;
    }
  }
}

// Every form of the envelope gains against the portable one: levels over the
// whole word with the extremes mixed in, floors that leave the sum at or
// below 0, every exponent sign, the record's table, blocks of odd and even length.
class BassForms : public ::testing::TestWithParam<const BassKernels*> {};

INSTANTIATE_TEST_SUITE_P(Forms, BassForms, ::testing::ValuesIn(bassKernelsAvailable()),
                         [](const auto& p) { return std::string(p.param->name); });

TEST_P(BassForms, EnvelopeGainsMatchThePortableForm) {
  std::mt19937 rng(37);
  const int32_t words[] = {kMin, kMin + 1, -1, 0, 1, 1 << 15, 1 << 30, kMax};
  const int16_t exponents[] = {-32768, -1, 0, 1, 8192, 16384, 32767};
  const OvrixBass initial = freshBass();
  for (int round = 0; round < 300; ++round) {
    // every fourth round with the table Init makes, the others computed
    OvrixBass m = initial;
    if (round % 4 != 0) {
      m.envFloor = rng() % 2 ? words[rng() % 8] : static_cast<int32_t>(rng());
      m.envExponent = rng() % 2 ? exponents[rng() % 7] : static_cast<int16_t>(rng());
    }
    if (round % 4 == 0) {
      ASSERT_TRUE(envGainsReady(m));
    }
    const int32_t n = static_cast<int32_t>(rng() % kBlockFrames) + 1;
    std::vector<int32_t> x(n), want(n), got(n);
    for (int32_t& v : x) v = rng() % 3 == 0 ? words[rng() % 8] : static_cast<int32_t>(rng());
    kBassPortable.envelopeGains(m, x.data(), want.data(), n);
    GetParam()->envelopeGains(m, x.data(), got.data(), n);
    ASSERT_EQ(got, want) << "round " << round;
  }
}

// Every form of the whole block against the portable one on the same record:
// output words and every memory after each block. Memories start anywhere
// in range (the two previous inputs of a split apart, a remainder out of
// range), the coefficients at the ends the vector forms must refuse, the
// second stage's gains tabled or not; the input jumps between full-scale
// squares, steps, silence, the word's ends and noise, in blocks of every length.
TEST_P(BassForms, HarmonicsMatchThePortableForm) {
  std::mt19937 rng(71);
  const int32_t extremes[] = {kMin, kMin + 1, -1, 0, 1, kMax - 1, kMax};
  const auto word = [&] { return static_cast<int32_t>(rng()); };
  for (int round = 0; round < 60; ++round) {
    OvrixBass want = freshBass(round % 2 ? 44100.0 : 48000.0);
    OvrixBass_SetIntensity(&want, (round * 37) % 101);
    OvrixBass_SetFrequency(&want, 20.0 + (round * 53) % 631);
    if (round % 5 == 1) {
      for (OvrixBassSplitSection* s : {&want.harmonicsState.subSplit, &want.harmonicsState.bandSplit})
        *s = {word(), word(), word(), word(), word(), word(), round % 3 ? word() : kMax};
      want.envState = word();
      want.compState = word();
      want.feedbackState = word() >> 2;
    }
    if (round % 7 == 2) want.compGainsKey = 0;  // gains computed
    const int32_t edges[][2] = {{kMin, 0}, {0, kMin}, {0, kMax}, {kMin + 1, kMin + 1}};
    if (round % 6 == 3) {
      const auto* e = edges[(round / 6) % 4];
      want.subAp2CoefC = e[0] != 0 ? e[0] : want.subAp2CoefC;
      want.splitAp2CoefD = e[1] != 0 ? e[1] : want.splitAp2CoefD;
    }
    OvrixBass got = want;
    for (int32_t len = round % 3, n = 0; n < 1500; n += len, len = (len + 29) % (kBlockFrames + 1)) {
      int32_t x[kBlockFrames], hw[kBlockFrames], hg[kBlockFrames];
      for (int32_t i = 0; i < len; ++i) {
        const int32_t at = n + i;
        const int phase = (at / 200 + round) % 5;
        x[i] = phase == 0   ? ((at / (1 + round % 9)) % 2 ? kMax : kMin)
               : phase == 1 ? extremes[(at / 50) % 7]
               : phase == 2 ? 0
               : phase == 3 ? word()
                            : word() >> (1 + rng() % 12);
      }
      kBassPortable.harmonics(want, x, hw, len);
      GetParam()->harmonics(got, x, hg, len);
      for (int32_t i = 0; i < len; ++i) ASSERT_EQ(hg[i], hw[i]) << "round " << round << " frame " << n + i;
      ASSERT_EQ(std::memcmp(&got, &want, sizeof want), 0) << "round " << round << " frame " << n;
    }
  }
}

// Every form of the mono split and the mono mix against the portable one:
// the split from memories anywhere in range and with a coefficient the
// vector forms refuse, the mix on and off with the gains at the word's ends,
// on inputs that jump between the extremes and noise, blocks of every length.
TEST_P(BassForms, MonoSplitAndMixMatchThePortableForm) {
  std::mt19937 rng(73);
  const int32_t extremes[] = {kMin, kMin + 1, -1, 0, 1, kMax - 1, kMax};
  const auto word = [&] { return rng() % 3 == 0 ? extremes[rng() % 7] : static_cast<int32_t>(rng()); };
  for (int round = 0; round < 40; ++round) {
    OvrixBass want = freshBass();
    OvrixBass_SetFrequency(&want, 20.0 + (round * 53) % 631);
    OvrixBass_SetActive(&want, round % 4 != 3);
    OvrixBass_SetMix(&want, round % 5 != 4);
    if (round % 6 == 5) want.originalBassGain = extremes[(round / 6) % 7];
    if (round % 3 == 1) {
      OvrixBassMonoSplit& s = want.splitState;
      s = {word(), word(), word(), word(), word(), word(), round % 2 ? word() : kMax, {}};
    }
    if (round % 8 == 6) want.splitAp2CoefC = kMin;
    if (round % 8 == 7) want.splitAp2CoefD = kMin;
    OvrixBass got = want;
    for (int32_t len = round % 4, n = 0; n < 1200; n += len, len = (len + 23) % (kBlockFrames + 1)) {
      int32_t y[kBlockFrames], lw[kBlockFrames], hw[kBlockFrames], lg[kBlockFrames],
          hg[kBlockFrames], h[kBlockFrames], yw[kBlockFrames], yg[kBlockFrames];
      for (int32_t i = 0; i < len; ++i) {
        const int32_t at = n + i;
        y[i] = (at / 100) % 3 == 0 ? ((at / (1 + round % 7)) % 2 ? kMax : kMin) : word();
        h[i] = word();
      }
      kBassPortable.monoSplit(want, y, lw, hw, len);
      GetParam()->monoSplit(got, y, lg, hg, len);
      for (int32_t i = 0; i < len; ++i) {
        ASSERT_EQ(lg[i], lw[i]) << "round " << round << " frame " << n + i;
        ASSERT_EQ(hg[i], hw[i]) << "round " << round << " frame " << n + i;
      }
      ASSERT_EQ(std::memcmp(&got.splitState, &want.splitState, sizeof want.splitState), 0)
          << "round " << round << " frame " << n;
      // the mix on the split's bands and, every other block, on words anywhere
      if (n % 2 != 0)
        for (int32_t i = 0; i < len; ++i) lw[i] = word(), hw[i] = word();
      kBassPortable.mixMono(want, lw, hw, h, yw, len);
      GetParam()->mixMono(want, lw, hw, h, yg, len);
      for (int32_t i = 0; i < len; ++i) ASSERT_EQ(yg[i], yw[i]) << "round " << round << " frame " << n + i;
    }
  }
}

}  // namespace
