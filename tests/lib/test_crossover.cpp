/*
 * Tests the crossover from its initial state to its sample-processing kernels. The first tests
 * check what Init clears and links, how the high-pass switch and frequency are stored, and that
 * the designed words match both pinned numbers and the expected frequency response. The last test
 * runs the portable band-split network and another form of it side by side from identical records.
 * Each block's outputs and filter memories must agree exactly, and the memories carry over into
 * the next block, so a small difference in state cannot stay hidden.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "OvrixAudio.h"
#include "engine/engine.h"
#include "modules/crossover.h"
#include "modules/crossover_kernel.h"
#include "modules/filterdesign.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The crossover record holds the addresses of the two neighbours stored beside it, so a Fixture
// should be built in place and not copied. Only the crossover is initialised here; a test that
// uses bass or stereo has to fill them itself.
struct Fixture {
  OvrixBass bass;
  OvrixStereo stereo;
  Crossover x;
  explicit Fixture(double fs) {
    // Junk rather than zeros beforehand, so that the zeros found after Init are known to come from
    // Init.
    std::memset(&x, 0x5a, sizeof x);
    Crossover_Init(&x, &bass, &stereo, 2, fs);
  }
};

bool allZero(const int32_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

TEST(CrossoverInit, ClearsEverythingButTheStoredArguments) {
  Fixture f(48000.0);
  const Crossover& x = f.x;
  EXPECT_EQ(x.configArg, 2);
  EXPECT_EQ(x.fs, 48000.0);
  // The stage starts bypassed with all its coefficients at 0; a frequency has to be set before
  // they mean anything.
  EXPECT_EQ(x.hpBypass, 1);
  EXPECT_EQ(x.hpFreq, 0.0);
  EXPECT_EQ(x.bass, &f.bass);
  EXPECT_EQ(x.stereo, &f.stereo);
  EXPECT_EQ(x.hpAp1Coef, 0);
  EXPECT_EQ(x.hpAp2CoefD, 0);
  EXPECT_EQ(x.hpAp2CoefC, 0);
  // Each split keeps six memories for two channels, 12 words in a row. The phase memories have
  // four and two rows, hence 8 and 4 words.
  EXPECT_TRUE(allZero(&x.hpState[0][0], 12));
  EXPECT_TRUE(allZero(&x.lowSplitState[0][0], 12));
  EXPECT_TRUE(allZero(&x.bassSplitState[0][0], 12));
  EXPECT_TRUE(allZero(&x.highSplitState[0][0], 12));
  EXPECT_TRUE(allZero(&x.bassPhaseState[0][0], 8));
  EXPECT_TRUE(allZero(&x.highPhaseState[0][0], 4));
  double v = -1;
  Crossover_GetOvrixBassHPActive(&f.x, &v);
  EXPECT_EQ(v, 1.0);
  Crossover_GetOvrixBassHPFreq(&f.x, &v);
  EXPECT_EQ(v, 0.0);
}

TEST(CrossoverInit, EngineLinksTheRecordsAndReinitResetsTheHighPass) {
  OvrixAudioEngine* e = OvrixAudio_Init(2, 44100.0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->crossover.bass, &e->bass);
  EXPECT_EQ(e->crossover.stereo, &e->stereo);
  EXPECT_EQ(e->dialog.stereo, &e->stereo);
  // The switch, the frequency and one filter memory are moved off their defaults, so that ReInit
  // has something to undo. The links between the records must survive it.
  Crossover_SetOvrixBassHPActive(&e->crossover, 0);
  Crossover_SetOvrixBassHPFreq(&e->crossover, 120);
  e->crossover.lowSplitState[3][1] = 77;
  OvrixAudio_ReInit(e, 2, 48000.0);
  EXPECT_EQ(e->crossover.fs, 48000.0);
  EXPECT_EQ(e->crossover.hpBypass, 1);
  EXPECT_EQ(e->crossover.hpFreq, 0.0);
  EXPECT_EQ(e->crossover.hpAp1Coef, 0);
  EXPECT_EQ(e->crossover.lowSplitState[3][1], 0);
  EXPECT_EQ(e->crossover.bass, &e->bass);
  EXPECT_EQ(e->crossover.stereo, &e->stereo);
  OvrixAudio_Release(e);
}

TEST(CrossoverHighPass, SwitchTruncatesTowardZero) {
  // The value goes into hpBypass as it is, not inverted, and the getter returns the same number.
  // Fractions are dropped, so 0.5 counts as 0 and -1.7 as -1; out-of-range values saturate. The
  // lowest integer is written as a difference because 2147483648 does not fit an int.
  const struct {
    double value;
    int32_t stored;
  } cases[] = {{0.5, 0}, {1.0, 1}, {0.0, 0}, {-1.7, -1}, {3.2, 3}, {kNaN, 0}, {-1e30, -2147483647 - 1}};
  for (const auto& c : cases) {
    Fixture f(48000.0);
    Crossover_SetOvrixBassHPActive(&f.x, c.value);
    EXPECT_EQ(f.x.hpBypass, c.stored) << c.value;
    double v = 99;
    Crossover_GetOvrixBassHPActive(&f.x, &v);
    EXPECT_EQ(v, static_cast<double>(c.stored)) << c.value;
    EXPECT_EQ(f.x.hpFreq, 0.0);  // the switch designs nothing
  }
}

TEST(CrossoverHighPass, FrequencyClampedAndNaNGivesTheTop) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    // The range is 20..650 Hz, with both ends kept as they are. Infinities go to the nearer end.
    double in, stored;
  } cases[] = {{10, 20},    {1000, 650}, {650, 650}, {20, 20},   {19.999, 20},
               {333.3, 333.3}, {-5, 20},   {kNaN, 650}, {inf, 650}, {-inf, 20}};
  for (const auto& c : cases) {
    Fixture f(48000.0);
    Crossover_SetOvrixBassHPFreq(&f.x, c.in);
    double v = 0;
    Crossover_GetOvrixBassHPFreq(&f.x, &v);
    EXPECT_EQ(v, c.stored) << c.in;
    // A second record given the clamped value directly must end up with the same words, which
    // shows that the design works from the stored frequency and not from the raw argument.
    Fixture ref(48000.0);
    Crossover_SetOvrixBassHPFreq(&ref.x, c.stored);
    EXPECT_EQ(f.x.hpAp1Coef, ref.x.hpAp1Coef) << c.in;
    EXPECT_EQ(f.x.hpAp2CoefD, ref.x.hpAp2CoefD) << c.in;
    EXPECT_EQ(f.x.hpAp2CoefC, ref.x.hpAp2CoefC) << c.in;
    EXPECT_EQ(f.x.hpBypass, 1);  // the frequency does not switch the stage
  }
}

struct DesignCase {
  double f, fs;
  int32_t a, d, c;  // quantised words from an independent double model
};

TEST(CrossoverHighPass, CoefficientsFromTheAllpassDesigners) {
  const DesignCase cases[] = {
      {650, 48000.0, -1972120012, -2052350438, 1972120012},
      {20, 44100.0, -2141373059, -2144419647, 2141373059},
      {100, 48000.0, -2119555543, -2133336812, 2119555543},
  };
  for (const auto& k : cases) {
    Fixture f(k.fs);
    Crossover_SetOvrixBassHPFreq(&f.x, k.f);
    const double fn = k.f / k.fs;
    double d = 0, c = 0;
    Allpass_O2_C(fn, &d, &c);
    // The designers are called here just as the setter should use them, which catches swapped
    // words or a missing halving of d. The pinned numbers that follow catch an error in the
    // designers themselves, which this comparison would share.
    EXPECT_EQ(f.x.hpAp1Coef, ConvertFracDouble(Allpass_O1_C(fn))) << k.f;
    EXPECT_EQ(f.x.hpAp2CoefD, ConvertFracDouble(d * 0.5)) << k.f;
    EXPECT_EQ(f.x.hpAp2CoefC, ConvertFracDouble(c)) << k.f;
    EXPECT_EQ(f.x.hpAp1Coef, k.a) << k.f;
    EXPECT_EQ(f.x.hpAp2CoefD, k.d) << k.f;
    EXPECT_EQ(f.x.hpAp2CoefC, k.c) << k.f;
  }
}

// The stored words, read back as the chain reads them (d doubled), make a
// high-pass: silent at DC, -3 dB at the corner, unity at half the rate.
TEST(CrossoverHighPass, StoredWordsFormAHighPass) {
  for (double fs : {44100.0, 48000.0}) {
    for (double corner : {20.0, 80.0, 650.0}) {
      Fixture f(fs);
      Crossover_SetOvrixBassHPFreq(&f.x, corner);
      const double a = ConvertBackDouble(f.x.hpAp1Coef);
      const double d = 2 * ConvertBackDouble(f.x.hpAp2CoefD);
      const double c = ConvertBackDouble(f.x.hpAp2CoefC);
      // Half the difference of a second-order and a first-order allpass. At DC both are 1 and
      // cancel; at half the rate they are 1 and -1 and give 1. At the corner they are a quarter
      // turn apart, which leaves 1 / sqrt(2), or -3.01 dB.
      auto gain = [&](double hz) {
        const std::complex<double> z1 = std::polar(1.0, -2 * M_PI * hz / fs);
        const auto a1 = (a + z1) / (1.0 + a * z1);
        const auto a2 = (c + d * z1 + z1 * z1) / (1.0 + d * z1 + c * z1 * z1);
        return std::abs((a2 - a1) * 0.5);
      };
      EXPECT_NEAR(gain(0.0), 0.0, 1e-6) << fs << " " << corner;
      EXPECT_NEAR(20 * std::log10(gain(corner)), -3.0103, 0.01) << fs << " " << corner;
      EXPECT_NEAR(gain(fs / 2), 1.0, 1e-6) << fs << " " << corner;
      // One octave below the corner a third-order slope leaves about 1 / sqrt(1 + 64) = 0.12,
      // whereas a second-order one would leave 0.24 and fail.
      EXPECT_LT(gain(corner / 2), 0.2) << fs << " " << corner;
    }
  }
}

// Every form of the band-split network against the portable one, the
// high-pass on and off, in blocks of every length; the outputs and every memory
// word must agree. Coefficients are random words or designed ones; memories
// random words (the input memories halved, as the network leaves them), small
// words or zero; the signals range from silence and quiet steps to full-scale
// square waves and words at the saturation edges, so that lane forms which
// leave out clamps while the words are small must switch to the clamping
// sequence at the right frame.
int32_t randomWord(std::mt19937& rng) {
  static const int32_t extremes[] = {ovrix::kMin, ovrix::kMax, ovrix::kMin + 1, -1, 0, 1,
                                     ovrix::kHalfMin, ovrix::kHalfMax};
  const uint32_t r = rng();
  // About one word in five is an edge value; dividing by 5 first keeps the choice among the eight
  // from depending on the test just made.
  if (r % 5 == 0) return extremes[(r / 5) % 8];
  return static_cast<int32_t>(rng());
}

enum class Coefs { Random, Designed };
enum class Memories { Random, Small, Zero };
enum class Signal { Words, Samples, Square, Step, Silence };

// n frames of the signal; amplitude a for the square wave and the step
std::vector<ovrix::Frame> signalOf(Signal kind, int32_t a, int32_t n, std::mt19937& rng) {
  std::vector<ovrix::Frame> f(n);
  // Periods run from 2 to 17 frames, so the two halves of an odd one differ in length.
  const int32_t period = static_cast<int32_t>(rng() % 16) + 2;
  // Needs n of at least 1. The step always falls inside the block, and at 0 the whole block is
  // loud.
  const int32_t stepAt = static_cast<int32_t>(rng() % static_cast<uint32_t>(n));
  const auto quiet = [](std::mt19937& r) { return static_cast<int32_t>(r() % 64) - 32; };
  for (int32_t i = 0; i < n; ++i)
    for (int ch = 0; ch < 2; ++ch) {
      int32_t& v = f[i].v[ch];
      switch (kind) {
        case Signal::Words: v = randomWord(rng); break;
        // 16-bit values scaled by 2^12, which keeps them within 2^27 in magnitude.
        case Signal::Samples: v = static_cast<int32_t>(rng() % 65536 - 32768) * 4096; break;
        // ~a is -a - 1, so the opposite of the largest word is the smallest and nothing overflows.
        // The second channel runs one frame ahead of the first.
        case Signal::Square: v = (i + ch) % period < period / 2 ? a : ~a; break;
        // Values of -32..31 jump to opposite extremes in the two channels, so a form working on
        // several frames at once meets the change at an arbitrary place in its group.
        case Signal::Step: v = i < stepAt ? quiet(rng) : ch ? ~a : a; break;
        case Signal::Silence: v = 0; break;
      }
    }
  return f;
}

struct SplitForm {
  const ovrix::SplitKernels* form;
};

class SplitKernels : public ::testing::TestWithParam<SplitForm> {};

// The list is asked for at run time, giving one test for each form the library reports as
// available.
INSTANTIATE_TEST_SUITE_P(Forms, SplitKernels, ::testing::ValuesIn([] {
                           std::vector<SplitForm> all;
                           for (const ovrix::SplitKernels* k : ovrix::splitKernelsAvailable())
                             all.push_back({k});
                           return all;
                         }()),
                         [](const auto& p) {
                           std::string name = p.param.form->name;
                           // Test names may hold only letters, digits and underscores, so dots are
                           // replaced.
                           std::replace(name.begin(), name.end(), '.', '_');
                           return name;
                         });

TEST_P(SplitKernels, MatchesThePortableNetwork) {
  // Each form starts from the same seed and no draw depends on the form, so a round number in a
  // failure message means the same data for all of them.
  std::mt19937 rng(29);
  const int32_t amplitudes[] = {ovrix::kMax, 1 << 27, (1 << 29) - 1, 1 << 29, 3 << 27};
  // 0 stands for a random length between 1 and kBlockFrames.
  const int32_t lengths[] = {1, 2, 3, ovrix::kBlockFrames, 0};
  // Serves only as a source of realistic coefficients; no sound is run through this engine.
  OvrixAudioEngine* designed = OvrixAudio_Init(2, 48000.0);
  ASSERT_NE(designed, nullptr);
  OvrixBass_SetFrequency(&designed->bass, 90);
  OvrixStereo_SetEffect(&designed->stereo, 80);
  Crossover_SetOvrixBassHPFreq(&designed->crossover, 60);
  int round = 0;
  for (Coefs coefKind : {Coefs::Random, Coefs::Designed})
    for (Memories memKind : {Memories::Random, Memories::Small, Memories::Zero})
      for (Signal signal :
           {Signal::Words, Signal::Samples, Signal::Square, Signal::Step, Signal::Silence})
        for (int rep = 0; rep < 4; ++rep, ++round) {
          Fixture a(48000.0);
          // The random branch fills only the listed words, so the rest of both records must be
          // given a definite value first.
          std::memset(&a.bass, 0, sizeof a.bass);
          std::memset(&a.stereo, 0, sizeof a.stereo);
          int32_t* coefs[] = {
              &a.x.hpAp1Coef,        &a.x.hpAp2CoefD,        &a.x.hpAp2CoefC,
              &a.bass.splitAp1Coef,  &a.bass.splitAp2CoefD,  &a.bass.splitAp2CoefC,
              &a.stereo.lowAp1Coef,  &a.stereo.lowAp2CoefD,  &a.stereo.lowAp2CoefC,
              &a.stereo.highAp1Coef, &a.stereo.highAp2CoefD, &a.stereo.highAp2CoefC};
          if (coefKind == Coefs::Random) {
            for (int32_t* c : coefs) *c = randomWord(rng);
            a.stereo.highAp1Coef16 = static_cast<int16_t>(rng());
          } else {
            a.bass = designed->bass;
            a.stereo = designed->stereo;
            // These words are copied one by one, since assigning the whole crossover would also
            // bring over its links into the designed engine.
            a.x.hpAp1Coef = designed->crossover.hpAp1Coef;
            a.x.hpAp2CoefD = designed->crossover.hpAp2CoefD;
            a.x.hpAp2CoefC = designed->crossover.hpAp2CoefC;
          }
          a.x.hpBypass = rep % 2;
          const auto memory = [&](bool halved) {
            const int32_t w = memKind == Memories::Random ? randomWord(rng)
                              : memKind == Memories::Small
                                  ? static_cast<int32_t>(rng() % (1 << 27)) - (1 << 26)
                                  : 0;
            return halved ? ovrix::half(w) : w;
          };
          // Rows 0, 2 and 3 hold past inputs, which the split halves before storing; rows 1, 4 and
          // 5 hold past outputs and can take any word. Unhalved values in the input rows would
          // test states the network never reaches by itself.
          for (auto* s :
               {&a.x.hpState, &a.x.lowSplitState, &a.x.bassSplitState, &a.x.highSplitState})
            for (int j = 0; j < 6; ++j)
              for (int32_t& w : (*s)[j]) w = memory(j == 0 || j == 2 || j == 3);
          for (auto& row : a.x.bassPhaseState)
            for (int32_t& w : row) w = memory(false);
          for (auto& row : a.x.highPhaseState)
            for (int32_t& w : row) w = memory(false);
          Fixture b(48000.0);
          b.bass = a.bass;
          b.stereo = a.stereo;
          // This copies a's links as well; the network is handed b's own bass and stereo as
          // arguments.
          b.x = a.x;

          for (int blockNo = 0; blockNo < 4; ++blockNo) {
            // Both tables are indexed modulo 5, so a change in the size of either needs this
            // number changed too.
            const int32_t len = lengths[(round + blockNo) % 5];
            const int32_t n = len ? len : static_cast<int32_t>(rng() % ovrix::kBlockFrames) + 1;
            std::vector<ovrix::Frame> fa =
                signalOf(signal, amplitudes[(round + blockNo) % 5], n, rng);
            // The network overwrites its input frames, so the second copy has to be taken before
            // either form runs.
            std::vector<ovrix::Frame> fb = fa, ha(n), hb(n), la(n), lb(n), ua(n), ub(n);
            ovrix::kSplitPortable.network(a.x, a.bass, a.stereo, fa.data(),
                                          {ha.data(), la.data(), ua.data()}, n);
            GetParam().form->network(b.x, b.bass, b.stereo, fb.data(),
                                     {hb.data(), lb.data(), ub.data()}, n);
            for (int32_t i = 0; i < n; ++i)
              for (int ch = 0; ch < 2; ++ch) {
                // Outputs are compared before memories, so that a mismatch is first reported with
                // its frame.
                ASSERT_EQ(fb[i].v[ch], fa[i].v[ch]) << round << " " << i;
                ASSERT_EQ(hb[i].v[ch], ha[i].v[ch]) << round << " " << i;
                ASSERT_EQ(lb[i].v[ch], la[i].v[ch]) << round << " " << i;
                ASSERT_EQ(ub[i].v[ch], ua[i].v[ch]) << round << " " << i;
              }
            // Gathers the 4 * 12 + 8 + 4 = 60 memory words into one vector for a single
            // comparison.
            const auto memories = [](const Crossover& x) {
              std::vector<int32_t> all;
              for (const auto* s :
                   {&x.hpState, &x.lowSplitState, &x.bassSplitState, &x.highSplitState})
                all.insert(all.end(), &(*s)[0][0], &(*s)[0][0] + 12);
              all.insert(all.end(), &x.bassPhaseState[0][0], &x.bassPhaseState[0][0] + 8);
              all.insert(all.end(), &x.highPhaseState[0][0], &x.highPhaseState[0][0] + 4);
              return all;
            };
            ASSERT_EQ(memories(b.x), memories(a.x)) << round;
          }
        }
  OvrixAudio_Release(designed);
}

}  // namespace
