#pragma once
// The treble enhancer's sample path: a first-order allpass splits the signal
// at the treble frequency, a gain follower on the high half's level raises its
// quiet parts (by up to 1 / threshold), and the high half is added back to the
// low half. The mono chain uses the Q15 allpass and 4 x envelope, the stereo
// chain the Q31 allpass on both channels, the louder channel's level and
// 8 x envelope.

#include <stdint.h>

#include <algorithm>
#include <vector>

#include "modules/fixedpoint.h"
#include "modules/sections.h"
#include "modules/treble.h"

namespace ovrix {

// The gain follower on the high band's magnitude p: the target is
// gainScale / (threshold + p * (1 - threshold)), reached with the attack
// coefficient while falling and the release coefficient while rising.
[[gnu::always_inline]] inline int32_t trebleEnvelope(const OvrixTreble& t, int32_t envelope,
                                                     int32_t p) {
  const int32_t den =
      satAdd(t.threshold, satDSub(p, mulW16(p, upperQ15(t.threshold))));
  const int32_t g = divQ31(t.gainScale, den);
  const int16_t c = envelope >= g ? t.attackCoef : t.releaseCoef;
  return moveToward16(envelope, g, c);
}

// The mono stage over a block, in place: the high half scaled by 4 x envelope.
inline void trebleMono(OvrixTreble& t, int32_t* y, int32_t n) {
  const OvrixTreble& c = t;
  int32_t x1 = t.splitStateX, y1 = t.splitStateY, envelope = t.envelope;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t v = y[i];
    const int32_t ap = allpass1W16(v, c.splitCoef, x1, y1);
    const int32_t low = addHalves(v, ap);
    const int32_t high = subHalves(v, ap);
    envelope = trebleEnvelope(c, envelope, absNotMin(high));
    // doubled twice with saturation: once saturated it stays there, so 4 b clamped once
    const int32_t b2 = shl(mulHigh(high, envelope), 1);
    const int32_t b4 = satAdd(b2, b2);
    y[i] = satAdd(low, satAdd(b4, b4));
  }
  t.splitStateX = x1;
  t.splitStateY = y1;
  t.envelope = envelope;
}

// The stereo stage over a block, in place: the envelope follows the louder
// channel's high half, which both channels then scale by 8 x envelope.
inline void trebleStereo(OvrixTreble& t, Frame* f, int32_t n) {
  const OvrixTreble& c = t;
  const int32_t k = q31OfQ15(t.splitCoef);
  int32_t x1[2] = {t.stereoSplitX[0], t.stereoSplitX[1]};
  int32_t y1[2] = {t.stereoSplitY[0], t.stereoSplitY[1]};
  int32_t envelope = t.envelope;
  for (int32_t i = 0; i < n; ++i) {
    int32_t low[2];
    int32_t high[2];
    for (int ch = 0; ch < 2; ++ch) {
      const int32_t x = f[i].v[ch];
      const int32_t ap = allpass1Q31(x, k, x1[ch], y1[ch]);
      high[ch] = subHalves(x, ap);
      low[ch] = addHalves(x, ap);
    }
    envelope = trebleEnvelope(c, envelope, std::max(absNotMin(high[0]), absNotMin(high[1])));
    for (int ch = 0; ch < 2; ++ch) {
      // doubled twice with saturation: once saturated it stays there, so 4 b clamped once
      const int32_t b2 = shl(mulQ31RNotMin(high[ch], envelope), 1);
      const int32_t b4 = satAdd(b2, b2);
      f[i].v[ch] = satAdd(low[ch], satAdd(b4, b4));
    }
  }
  for (int ch = 0; ch < 2; ++ch) {
    t.stereoSplitX[ch] = x1[ch];
    t.stereoSplitY[ch] = y1[ch];
  }
  t.envelope = envelope;
}

// One form of trebleMono and one of trebleStereo.
using TrebleMono = void (*)(OvrixTreble& t, int32_t* y, int32_t n);
using TrebleStereo = void (*)(OvrixTreble& t, Frame* f, int32_t n);
struct TrebleKernels {
  const char* name;
  TrebleMono mono;
  TrebleStereo stereo;
};
// The portable form, the reference for the vector forms.
extern const TrebleKernels kTreblePortable;
// The form this processor runs best, chosen once.
const TrebleKernels& trebleKernelsForThisProcessor();
// Every form this processor can run, the portable one first (for tests).
std::vector<const TrebleKernels*> trebleKernelsAvailable();

}  // namespace ovrix
