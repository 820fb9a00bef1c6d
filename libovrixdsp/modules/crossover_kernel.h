#pragma once
// The stereo chain's band-split network: the bass high-pass, the split at the
// widener's low limit, the phase matches (the bass split's second-order
// allpass on the upper band, the widener's high-split first-order allpass on
// the lower one), then the split at the bass frequency and the widener's high
// split. Every split is an allpass pair on the halved input: the half-sum of
// its branches is the low band, the half-difference the high band. Memory
// blocks are [word][channel] as the crossover record keeps them.

#include <stdint.h>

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
  for (int ch = 0; ch < 2; ++ch) {
    int32_t px = s[0][ch], py = s[1][ch];
    int32_t x1 = s[2][ch], x2 = s[3][ch], y1 = s[4][ch], y2 = s[5][ch];
    for (int32_t i = 0; i < n; ++i) {
      const int32_t x = half(f[i].v[ch]);
      const int32_t p = allpass1Q31OfHalf(x, a, px, py);
      const int32_t q = allpass2Q31<true>(x, d, c, x1, x2, y1, y2);
      if constexpr (KeepHigh) {
        f[i].v[ch] = satSub(q, p);
      } else {
        f[i].v[ch] = satAdd(q, p);
        high[i].v[ch] = satSub(q, p);
      }
    }
    s[0][ch] = px;
    s[1][ch] = py;
    s[2][ch] = x1;
    s[3][ch] = x2;
    s[4][ch] = y1;
    s[5][ch] = y2;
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
  for (int ch = 0; ch < 2; ++ch) {
    int32_t (&b)[4][2] = x.bassPhaseState;
    int32_t x1 = b[0][ch], x2 = b[1][ch], y1 = b[2][ch], y2 = b[3][ch];
    int32_t hx = x.highPhaseState[0][ch], hy = x.highPhaseState[1][ch];
    for (int32_t i = 0; i < n; ++i) {
      upper[i].v[ch] = allpass2Q31<false>(upper[i].v[ch], bass.splitAp2CoefD, bass.splitAp2CoefC,
                                          x1, x2, y1, y2);
      f[i].v[ch] = allpass1Q31(f[i].v[ch], k, hx, hy);
    }
    b[0][ch] = x1;
    b[1][ch] = x2;
    b[2][ch] = y1;
    b[3][ch] = y2;
    x.highPhaseState[0][ch] = hx;
    x.highPhaseState[1][ch] = hy;
  }

  splitPair(f, out.bassHigh, n, bass.splitAp1Coef, bass.splitAp2CoefD, bass.splitAp2CoefC,
            x.bassSplitState);
  splitPair(upper, out.upperHigh, n, w.highAp1Coef, w.highAp2CoefD, w.highAp2CoefC,
            x.highSplitState);
}

}  // namespace ovrix
