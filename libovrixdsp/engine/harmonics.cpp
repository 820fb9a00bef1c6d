#include "engine/harmonics.h"

using namespace bassdsp;

int32_t OvrixBass_Harmonics(OvrixBass* m, int32_t x) {
  // First stage: normalise the low band with a power-law gain of its level.
  const int32_t g1 = powGain(fx::satAdd(fx::absSat(x), m->envFloor), m->envExponent);
  smoothGain(m->envState, g1, m->envSmoothCoef);

  int32_t u = fx::shl(fx::mulHigh(x, m->envState), 1);
  u = fx::satDAdd(u, u);  // 3 x u

  // The feedback of the previous sample multiplies the signal: harmonics.
  const int32_t v = fx::satDAdd(u, fx::mulHigh(u, m->feedbackState));

  // Keep the content between a quarter of the bass frequency and above.
  OvrixBassHarmonicsState& h = m->harmonicsState;
  const int32_t hs = exactSplit(v, m->subAp1Coef, m->subAp2CoefD, m->subAp2CoefC, h.subSplit).high;
  const SplitBands band =
      exactSplit(hs, m->splitAp1Coef, m->splitAp2CoefD, m->splitAp2CoefC, h.bandSplit);

  // Second stage on the part above the bass frequency, where the harmonics lie.
  const int32_t g2 = powGain(fx::satAdd(fx::absSat(band.high), m->compFloor), m->compRatio);
  smoothGain(m->compState, g2, m->envSmoothCoef);

  // Feedback from the band below the bass frequency, held to +-0.25 for stability.
  int32_t f = fx::shl(fx::mulHigh(band.low, m->compState), 1);
  f = fx::satAdd(f, f);
  f = fx::satAdd(f, f);
  if (f > m->feedbackMax) f = m->feedbackMax;
  if (f < m->feedbackMin) f = m->feedbackMin;
  m->feedbackState = f;

  int32_t r = fx::shl(fx::mulHigh(band.high, m->compState), 1);
  for (int i = 0; i < 4; ++i) r = fx::satAdd(r, r);  // 16 x the Q31 product
  return r;
}
