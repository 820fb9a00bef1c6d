// The stereo chain's split and treble stages against their formulas written
// out step by step with the saturating primitives, on inputs, memories and
// coefficients at the edges of the word range, where a shortened clamp or a
// plain sum would first differ.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "modules/crossover_kernel.h"
#include "modules/fixedpoint.h"
#include "modules/treble_kernel.h"

namespace {

using namespace ovrix;

const std::vector<int32_t> kEdges = {kMin,        kMin + 1,    -(1 << 30) - 1, -(1 << 30),
                                     -(1 << 30) + 1, -2,        -1,             0,
                                     1,           (1 << 30) - 1, 1 << 30,      (1 << 30) + 1,
                                     kMax - 1,    kMax};

// One frame through the block kernels.
Frame splitFrame(Frame& f, int32_t a, int32_t d, int32_t c, int32_t (&s)[6][2]) {
  Frame high{};
  splitPair(&f, &high, 1, a, d, c, s);
  return high;
}
int32_t trebleMonoSample(OvrixTreble& t, int32_t y) {
  trebleMono(t, &y, 1);
  return y;
}

// A word drawn mostly from the edges, sometimes at random.
int32_t edgeWord(std::mt19937& rng) {
  if (rng() % 4 == 0) return static_cast<int32_t>(rng());
  return kEdges[rng() % kEdges.size()];
}

// The split routine written out one saturating primitive at a time.
Frame literalSplit(Frame& f, int32_t a, int32_t d, int32_t c, int32_t (&s)[6][2]) {
  Frame high{};
  for (int ch = 0; ch < 2; ++ch) {
    const int32_t x = f.v[ch] >> 1;
    const int32_t p = satSub(satAdd(mulQ31(x, a), s[0][ch]), mulQ31(s[1][ch], a));
    s[0][ch] = x;
    s[1][ch] = p;
    const int32_t q = satSub(satSub(satAdd(satAdd(mulQ31(x, c), shlSat(mulQ31(s[2][ch], d), 1)),
                                           s[3][ch]),
                                    shlSat(mulQ31(s[4][ch], d), 1)),
                             mulQ31(s[5][ch], c));
    s[3][ch] = s[2][ch];
    s[2][ch] = x;
    s[5][ch] = s[4][ch];
    s[4][ch] = q;
    f.v[ch] = satAdd(q, p);
    high.v[ch] = satSub(q, p);
  }
  return high;
}

TEST(ChainBoundaries, SplitMatchesItsStepsAtTheEdges) {
  std::mt19937 rng(7);
  for (int run = 0; run < 4000; ++run) {
    const int32_t a = edgeWord(rng), d = edgeWord(rng), c = edgeWord(rng);
    int32_t s[6][2] = {};
    int32_t r[6][2] = {};
    for (int n = 0; n < 8; ++n) {
      Frame f{{edgeWord(rng), edgeWord(rng)}};
      Frame g = f;
      const Frame hf = splitFrame(f, a, d, c, s);
      const Frame hg = literalSplit(g, a, d, c, r);
      ASSERT_EQ(f.v[0], g.v[0]) << run << " " << n;
      ASSERT_EQ(f.v[1], g.v[1]) << run << " " << n;
      ASSERT_EQ(hf.v[0], hg.v[0]) << run << " " << n;
      ASSERT_EQ(hf.v[1], hg.v[1]) << run << " " << n;
      for (int k = 0; k < 6; ++k)
        for (int ch = 0; ch < 2; ++ch) ASSERT_EQ(s[k][ch], r[k][ch]) << run << " " << n << " " << k;
    }
  }
}

// The stereo treble stage written out one saturating primitive at a time.
void literalTreble(OvrixTreble& t, Frame& f) {
  const int32_t k = shl(t.splitCoef, 16);
  int32_t low[2], high[2];
  for (int ch = 0; ch < 2; ++ch) {
    const int32_t x = f.v[ch];
    const int32_t ap = satSub(satAdd(mulQ31(x, k), t.stereoSplitX[ch]), mulQ31(t.stereoSplitY[ch], k));
    t.stereoSplitX[ch] = x;
    t.stereoSplitY[ch] = ap;
    high[ch] = satSub(x >> 1, ap >> 1);
    low[ch] = satAdd(x >> 1, ap >> 1);
  }
  const int32_t p = std::max(absSat(high[0]), absSat(high[1]));
  const int32_t den =
      satAdd(t.threshold, satDSub(p, mulW16(p, static_cast<int16_t>(t.threshold >> 16))));
  const int32_t g = divQ31(t.gainScale, den);
  const int16_t c = t.envelope >= g ? t.attackCoef : t.releaseCoef;
  t.envelope = satDAdd(g, mulW16(satSub(t.envelope, g), c));
  for (int ch = 0; ch < 2; ++ch) {
    int32_t b = shl(mulQ31R(high[ch], t.envelope), 1);
    b = satAdd(b, b);
    b = satAdd(b, b);
    f.v[ch] = satAdd(low[ch], b);
  }
}

// The mono treble stage written out one saturating primitive at a time.
int32_t literalTrebleMono(OvrixTreble& t, int32_t y) {
  const int16_t k = t.splitCoef;
  const int32_t s = satDAdd(t.splitStateX, mulW16(y, k));
  t.splitStateX = y;
  const int32_t ap = satDSub(s, mulW16(t.splitStateY, k));
  t.splitStateY = ap;
  const int32_t low = satAdd(y >> 1, ap >> 1);
  const int32_t high = satSub(y >> 1, ap >> 1);
  const int32_t p = absSat(high);
  const int32_t den =
      satAdd(t.threshold, satDSub(p, mulW16(p, static_cast<int16_t>(t.threshold >> 16))));
  const int32_t g = divQ31(t.gainScale, den);
  const int16_t c = t.envelope >= g ? t.attackCoef : t.releaseCoef;
  t.envelope = satDAdd(g, mulW16(satSub(t.envelope, g), c));
  int32_t b = shl(mulHigh(high, t.envelope), 1);
  b = satAdd(b, b);
  b = satAdd(b, b);
  return satAdd(low, b);
}

// One sample through a treble stage and through its literal form, from the
// same input; the outputs and the split memories agree.
using TrebleStep = ::testing::AssertionResult (*)(OvrixTreble& t, OvrixTreble& u,
                                                  std::mt19937& rng);

::testing::AssertionResult stereoTrebleStep(OvrixTreble& t, OvrixTreble& u, std::mt19937& rng) {
  Frame f{{edgeWord(rng), edgeWord(rng)}};
  Frame g = f;
  trebleStereo(t, &f, 1);
  literalTreble(u, g);
  if (f.v[0] != g.v[0] || f.v[1] != g.v[1]) return ::testing::AssertionFailure() << "output";
  for (int ch = 0; ch < 2; ++ch) {
    if (t.stereoSplitX[ch] != u.stereoSplitX[ch] || t.stereoSplitY[ch] != u.stereoSplitY[ch])
      return ::testing::AssertionFailure() << "split memory of channel " << ch;
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult monoTrebleStep(OvrixTreble& t, OvrixTreble& u, std::mt19937& rng) {
  const int32_t y = edgeWord(rng);
  if (trebleMonoSample(t, y) != literalTrebleMono(u, y))
    return ::testing::AssertionFailure() << "output";
  if (t.splitStateX != u.splitStateX || t.splitStateY != u.splitStateY)
    return ::testing::AssertionFailure() << "split memory";
  return ::testing::AssertionSuccess();
}

TEST(ChainBoundaries, TrebleStagesMatchTheirStepsAtTheEdges) {
  const struct {
    const char* stage;
    unsigned seed;
    TrebleStep step;
  } stages[] = {{"stereo", 11, stereoTrebleStep}, {"mono", 13, monoTrebleStep}};
  const std::vector<int16_t> coefs = {-32768, -32767, -1, 0, 1, 16384, 32766, 32767};
  for (const auto& stage : stages) {
    SCOPED_TRACE(stage.stage);
    std::mt19937 rng(stage.seed);
    for (int run = 0; run < 4000; ++run) {
      OvrixTreble t{};
      t.splitCoef = coefs[rng() % coefs.size()];
      t.attackCoef = coefs[rng() % coefs.size()];
      t.releaseCoef = coefs[rng() % coefs.size()];
      t.threshold = edgeWord(rng);
      t.gainScale = edgeWord(rng);
      t.envelope = edgeWord(rng);
      OvrixTreble u = t;
      for (int n = 0; n < 8; ++n) {
        ASSERT_TRUE(stage.step(t, u, rng)) << run << " " << n;
        ASSERT_EQ(t.envelope, u.envelope) << run << " " << n;
      }
    }
  }
}

// The identities the chains use to clamp once: saturating shifts in a row are
// one saturating shift, and the headroom factor 32767 / 32768 never clamps.
TEST(ChainBoundaries, SaturatingStepsThatClampOnce) {
  std::mt19937 rng(17);
  for (int i = 0; i < 20000; ++i) {
    const int32_t v = edgeWord(rng);
    const int a = static_cast<int>(rng() % 40);
    ASSERT_EQ(shlSat(shlSat(v, a), 4), shlSat(v, a + 4)) << v << " " << a;
    int32_t b = v;
    b = satAdd(b, b);
    b = satAdd(b, b);
    ASSERT_EQ(b, shlSat(v, 2)) << v;
    const int64_t r = (int64_t{v} * 0x7fff0000 + (int64_t{1} << 30)) >> 31;
    ASSERT_EQ(static_cast<int64_t>(mulQ31R(v, 0x7fff0000)), r) << v;
  }
}

}  // namespace
