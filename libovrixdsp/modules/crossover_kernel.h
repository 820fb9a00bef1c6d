#pragma once
// The stereo chain's band-split network: the bass high-pass, the split at the
// widener's low limit, the phase matches (the bass split's second-order
// allpass on the upper band, the widener's high-split first-order allpass on
// the lower one), then the split at the bass frequency and the widener's high
// split. Every split is an allpass pair on the halved input: the half-sum of
// its branches is the low band, the half-difference the high band. Memory
// blocks are [word][channel] as the crossover record keeps them.

#include <stdint.h>

#include <vector>

#include "modules/crossover.h"
#include "modules/fixedpoint.h"
#include "modules/sections.h"

namespace ovrix {

// A split of both channels over a block with the first-order coefficient a, the
// halved second-order d and the second-order c on the six memory pairs s
// (s[0], s[1]: first-order input and output; s[2], s[3]: second-order inputs
// x1, x2; s[4], s[5]: its outputs y1, y2). With KeepHigh the frames become the
// high band (the high-pass); otherwise they become the low band and high
// receives the high band.
template <bool KeepHigh>
inline void splitBlock(Frame* f, Frame* high, int32_t n, int32_t a, int32_t d, int32_t c,
                       int32_t (&s)[6][2]) {
  // both channels in one loop: two independent recursions side by side
  int32_t px[2], py[2], x1[2], x2[2], y1[2], y2[2];
  for (int ch = 0; ch < 2; ++ch) {
    px[ch] = s[0][ch];
    py[ch] = s[1][ch];
    x1[ch] = s[2][ch];
    x2[ch] = s[3][ch];
    y1[ch] = s[4][ch];
    y2[ch] = s[5][ch];
  }
  for (int32_t i = 0; i < n; ++i) {
    for (int ch = 0; ch < 2; ++ch) {
      const int32_t x = half(f[i].v[ch]);
      const int32_t p = allpass1Q31OfHalf(x, a, px[ch], py[ch]);
      const int32_t q = allpass2Q31<true>(x, d, c, x1[ch], x2[ch], y1[ch], y2[ch]);
      if constexpr (KeepHigh) {
        f[i].v[ch] = satSub(q, p);
      } else {
        f[i].v[ch] = satAdd(q, p);
        high[i].v[ch] = satSub(q, p);
      }
    }
  }
  for (int ch = 0; ch < 2; ++ch) {
    s[0][ch] = px[ch];
    s[1][ch] = py[ch];
    s[2][ch] = x1[ch];
    s[3][ch] = x2[ch];
    s[4][ch] = y1[ch];
    s[5][ch] = y2[ch];
  }
}

// The split that hands on both bands: the frames become the low band.
inline void splitPair(Frame* f, Frame* high, int32_t n, int32_t a, int32_t d, int32_t c,
                      int32_t (&s)[6][2]) {
  splitBlock<false>(f, high, n, a, d, c, s);
}

// The bass high-pass: the split's high band replaces the frames.
inline void highPass(Frame* f, int32_t n, int32_t a, int32_t d, int32_t c, int32_t (&s)[6][2]) {
  splitBlock<true>(f, nullptr, n, a, d, c, s);
}

// The bands the network hands on; the input frames become the bass band.
struct SplitOutputs {
  Frame* bassHigh;
  Frame* upperLow;
  Frame* upperHigh;
};

inline void splitNetwork(Crossover& x, const OvrixBass& bass, const OvrixStereo& w, Frame* f,
                         const SplitOutputs& out, int32_t n) {
  if (x.hpBypass == 0) highPass(f, n, x.hpAp1Coef, x.hpAp2CoefD, x.hpAp2CoefC, x.hpState);

  Frame* upper = out.upperLow;
  splitPair(f, upper, n, w.lowAp1Coef, w.lowAp2CoefD, w.lowAp2CoefC, x.lowSplitState);

  const int32_t k = q31OfQ15(w.highAp1Coef16);
  const int32_t d = bass.splitAp2CoefD, c = bass.splitAp2CoefC;
  int32_t (&b)[4][2] = x.bassPhaseState;
  int32_t x1[2] = {b[0][0], b[0][1]}, x2[2] = {b[1][0], b[1][1]};
  int32_t y1[2] = {b[2][0], b[2][1]}, y2[2] = {b[3][0], b[3][1]};
  int32_t hx[2] = {x.highPhaseState[0][0], x.highPhaseState[0][1]};
  int32_t hy[2] = {x.highPhaseState[1][0], x.highPhaseState[1][1]};
  for (int32_t i = 0; i < n; ++i) {
    for (int ch = 0; ch < 2; ++ch) {
      upper[i].v[ch] = allpass2Q31<false>(upper[i].v[ch], d, c, x1[ch], x2[ch], y1[ch], y2[ch]);
      f[i].v[ch] = allpass1Q31(f[i].v[ch], k, hx[ch], hy[ch]);
    }
  }
  for (int ch = 0; ch < 2; ++ch) {
    b[0][ch] = x1[ch];
    b[1][ch] = x2[ch];
    b[2][ch] = y1[ch];
    b[3][ch] = y2[ch];
    x.highPhaseState[0][ch] = hx[ch];
    x.highPhaseState[1][ch] = hy[ch];
  }

  splitPair(f, out.bassHigh, n, bass.splitAp1Coef, bass.splitAp2CoefD, bass.splitAp2CoefC,
            x.bassSplitState);
  splitPair(upper, out.upperHigh, n, w.highAp1Coef, w.highAp2CoefD, w.highAp2CoefC,
            x.highSplitState);
}

// One form of the whole network over a block of n frames, as splitNetwork.
struct SplitKernels {
  const char* name;
  void (*network)(Crossover& x, const OvrixBass& bass, const OvrixStereo& w, Frame* f,
                  const SplitOutputs& out, int32_t n);
};

// The portable form (splitNetwork), the reference for the vector forms.
extern const SplitKernels kSplitPortable;
// The form this processor runs best, chosen once.
const SplitKernels& splitKernelsForThisProcessor();
// Every form this processor can run, the portable one first (for tests).
std::vector<const SplitKernels*> splitKernelsAvailable();

}  // namespace ovrix
