// The stereo chain: silence detector, trim, the band-split network (bass
// high-pass, widener low limit, bass frequency, widener high split, with two
// phase-matching allpasses), bass harmonics on the mid signal, widener, centre
// emphasis, treble, both equaliser sets, dynamics gain with the leveler,
// ceiling, look-ahead delays with balance, output gain and silence gate.
// Both channels of a frame run through the same steps; no allocation, no
// floating point, no division.

#include <string.h>

#include <algorithm>
#include <cstdlib>

#include "engine/df1.h"
#include "engine/dynamicsgain.h"
#include "engine/engine.h"
#include "engine/eqkernels.h"
#include "engine/harmonics.h"
#include "engine/mono.h"
#include "engine/stereochain.h"
#include "modules/fixedpoint.h"

namespace chain {

using namespace ovrix;

namespace {

// First-order allpass: y = k x + x1 - k y1, saturating.
[[gnu::always_inline]] inline int32_t allpass1(int32_t x, int32_t k, int32_t& x1, int32_t& y1) {
  const int32_t y = satSub(satAdd(mulQ31Top(x, k), x1), mulQ31Top(y1, k));
  x1 = x;
  y1 = y;
  return y;
}

// The same on a halved input word: k x and x1 (the previous halved input) both
// lie in [-2^30, 2^30], so their saturating sum is the plain one.
[[gnu::always_inline]] inline int32_t allpass1OfHalf(int32_t x, int32_t k, int32_t& x1,
                                                     int32_t& y1) {
  const int32_t y = satSub(addWrap(mulQ31OfHalf(x, k), x1), mulQ31Top(y1, k));
  x1 = x;
  y1 = y;
  return y;
}

// Second-order allpass on the memory pairs m[0..3] = x1, x2, y1, y2 of lane ch:
// y = c x + 2 d x1 + x2 - 2 d y1 - c y2 with d halved, saturating throughout.
// With Halved, x and so x1 and x2 are halved words, whose products need less
// clamping (see mulQ31OfHalf); the saturating sums are the same.
template <bool Halved>
[[gnu::always_inline]] inline int32_t allpass2(int32_t x, int32_t d, int32_t c, int32_t (*m)[2],
                                               int ch) {
  int32_t& x1 = m[0][ch];
  int32_t& x2 = m[1][ch];
  int32_t& y1 = m[2][ch];
  int32_t& y2 = m[3][ch];
  int32_t y;
  if constexpr (Halved) {
    y = satAdd(mulQ31OfHalf(x, c), mulQ31TwiceOfHalf(x1, d));
  } else {
    y = satAdd(mulQ31Top(x, c), mulQ31Twice(x1, d));
  }
  y = satAdd(y, x2);
  y = satSub(y, mulQ31Twice(y1, d));
  y = satSub(y, mulQ31Top(y2, c));
  x2 = x1;
  x1 = x;
  y2 = y1;
  y1 = y;
  return y;
}

// Mid and side of a frame: half-sum and half-difference.
inline int32_t midOf(const Frame& f) { return addHalves(f.v[0], f.v[1]); }
inline int32_t sideOf(const Frame& f) { return subHalves(f.v[0], f.v[1]); }

// Level follower with Q15 coefficients: release while the level does not rise.
[[gnu::always_inline]] inline void followLevel(int32_t& env, int32_t a, int16_t attack, int16_t release) {
  const int16_t c = a <= env ? release : attack;
  env = satDAdd(a, mulW16(satSub(env, a), c));
}

// The widener on upperLow: level followers, squared side-to-mid ratio, side
// shaping, crosstalk (dipole) delays and the ratio-weighted mid.
[[gnu::always_inline]] inline Frame widener(OvrixStereo& w, const Frame& f) {
  const int32_t M = midOf(f);
  const int32_t S = sideOf(f);

  followLevel(w.envMid, absSat(M), w.levelAttackCoef, w.levelReleaseCoef);
  followLevel(w.envSide, absSat(S), w.levelAttackCoef, w.levelReleaseCoef);

  const int32_t ratio = divQ31(satAdd(w.envSide, w.levelFloor),
                               satAdd(std::max(w.envMid, w.envSide), w.levelFloor));
  const int32_t sq = shl(mulHigh(ratio, ratio), 1);
  const int16_t rc = sq <= w.sideRatio ? w.ratioFallCoef : w.ratioRiseCoef;
  w.sideRatio = satDAdd(sq, mulW16(satSub(w.sideRatio, sq), rc));
  w.sideRatio16 = static_cast<int16_t>(w.sideRatio >> 16);

  // Side shaping: section A, then section B, whose inputs are A's outputs.
  int32_t* m = w.sideShapeState;
  const int32_t b = df1Pair(S, w.sideShapeA, w.sideShapeB, m[0], m[1], m[2], m[3], m[4], m[5], 2);
  const int32_t w0 = satDAdd(b, shl(mulW16(b, w.effect16), 1));

  // Crosstalk: both rings share one write index.
  const int32_t i = (w.delayIndex + 1) & 15;
  w.delayIndex = i;
  const int32_t ws = satDAdd(w0, mulHigh(w.delayC[i], w.dipoleGain));
  const int32_t vm = satDAdd(M, mulHigh(w.delayB[i], w.dipoleGain));
  const int32_t p = addWrap(i, w.dipoleDelay) & 15;
  const int32_t r = addWrap(p, w.dipoleDelay2Neg) & 15;
  w.delayC[p] = ws;
  w.delayB[p] = vm;
  const int32_t S2 = satDSub(ws, mulHigh(w.delayC[r], w.dipoleCoef));
  const int32_t u = satDAdd(vm, mulHigh(w.delayB[r], w.dipoleCoef));

  const int32_t M2 = satDAdd(M, mulW16(satSub(u, M), w.sideRatio16));
  return {{satAdd(M2, S2), satSub(M2, S2)}};
}

// The mid part not side-correlated (by the widener's ratio) weighted by
// centreGain, the rest of the mid and the side by sideGain.
[[gnu::always_inline]] inline Frame centre(const OvrixDialog& dlg, const Frame& f) {
  const int32_t M = midOf(f);
  const int32_t S = sideOf(f);
  const int16_t k = dlg.stereo->sideRatio16;
  const int32_t Mr = shl(mulW16(M, k), 1);
  const int32_t C = satSub(M, Mr);
  int32_t C2 = shl(mulW16(C, dlg.centreGain), 1);
  C2 = satAdd(C2, C2);
  const int32_t Lc = satDAdd(C2, shl(mulW16(satAdd(Mr, S), dlg.sideGain), 1));
  const int32_t Rc = satDAdd(C2, shl(mulW16(satSub(Mr, S), dlg.sideGain), 1));
  return {{satAdd(Lc, Lc), satAdd(Rc, Rc)}};
}

// The envelope follows the louder lane's high half.
[[gnu::always_inline]] inline void treble(OvrixTreble& t, Frame& f) {
  const int32_t k = shl(t.splitCoef, 16);
  int32_t low[2];
  int32_t high[2];
  for (int ch = 0; ch < 2; ++ch) {
    const int32_t x = f.v[ch];
    const int32_t ap = allpass1(x, k, t.stereoSplitX[ch], t.stereoSplitY[ch]);
    high[ch] = subHalves(x, ap);
    low[ch] = addHalves(x, ap);
  }
  // a half-difference of halved words is never -2^31, so its magnitude is plain
  trebleEnvelope(t, std::max(std::abs(high[0]), std::abs(high[1])));
  for (int ch = 0; ch < 2; ++ch) {
    // doubled twice with saturation: once saturated it stays there, so 4 b clamped once
    // (high is a half-difference of halved words, never -2^31)
    const int32_t b = shlSat(shl(mulQ31RNotMin(high[ch], t.envelope), 1), 2);
    f.v[ch] = satAdd(low[ch], b);
  }
}

[[gnu::always_inline]] inline Frame split(Frame& f, int32_t a, int32_t d, int32_t c,
                                          int32_t (&s)[6][2]) {
  Frame high;
  for (int ch = 0; ch < 2; ++ch) {
    const int32_t x = half(f.v[ch]);
    const int32_t p = allpass1OfHalf(x, a, s[0][ch], s[1][ch]);
    const int32_t q = allpass2<true>(x, d, c, &s[2], ch);
    f.v[ch] = satAdd(q, p);
    high.v[ch] = satSub(q, p);
  }
  return high;
}

// The four splits and the two phase matches. The frame becomes bassLow; the
// other bands are returned.
struct Bands {
  Frame bassHigh;
  Frame upperLow;
  Frame upperHigh;
};

[[gnu::always_inline]] inline Bands splitNetwork(OvrixAudioEngine& e, Frame& f) {
  Crossover& x = e.crossover;
  const OvrixStereo& w = e.stereo;
  const OvrixBass& bass = e.bass;

  if (x.hpBypass == 0) f = split(f, x.hpAp1Coef, x.hpAp2CoefD, x.hpAp2CoefC, x.hpState);

  Frame upper = split(f, w.lowAp1Coef, w.lowAp2CoefD, w.lowAp2CoefC, x.lowSplitState);
  const int32_t k = shl(w.highAp1Coef16, 16);
  for (int ch = 0; ch < 2; ++ch) {
    upper.v[ch] =
        allpass2<false>(upper.v[ch], bass.splitAp2CoefD, bass.splitAp2CoefC, x.bassPhaseState, ch);
    f.v[ch] = allpass1(f.v[ch], k, x.highPhaseState[0][ch], x.highPhaseState[1][ch]);
  }

  Bands b;
  b.bassHigh =
      split(f, bass.splitAp1Coef, bass.splitAp2CoefD, bass.splitAp2CoefC, x.bassSplitState);
  b.upperHigh =
      split(upper, w.highAp1Coef, w.highAp2CoefD, w.highAp2CoefC, x.highSplitState);
  b.upperLow = upper;
  return b;
}

[[gnu::always_inline]] inline Frame frame(OvrixAudioEngine& e, Frame f) {
  // a halved word is never -2^31, so its magnitude is plain
  silenceDetector(e, satAdd(std::abs(half(f.v[0])), std::abs(half(f.v[1]))));

  for (int32_t& v : f.v) v = mulQ31OfHeadroom(fracMul(v, e.trimInput));

  OvrixBass& bass = e.bass;
  const bool split = bass.active != 0 || e.stereo.bypass == 0 || e.dialog.bypass == 0 ||
                     e.treble.active != 0;
  Bands bands{};
  if (split) bands = splitNetwork(e, f);

  const int32_t h = mulW16(bassdsp::harmonics(&bass, midOf(f)), bass.harmonicsGain);
  if (bass.active != 0) {
    for (int32_t& v : f.v) v = satSub(fracMul(v, bass.originalBassGain), h);
  }

  if (split) {
    if (e.stereo.bypass == 0) bands.upperLow = widener(e.stereo, bands.upperLow);
    Frame rest;
    for (int ch = 0; ch < 2; ++ch) {
      const int32_t bh = satSub(bands.bassHigh.v[ch], bands.upperHigh.v[ch]);
      rest.v[ch] = satAdd(bh, bands.upperLow.v[ch]);
    }
    if (e.dialog.bypass == 0) rest = centre(e.dialog, rest);
    for (int ch = 0; ch < 2; ++ch) f.v[ch] = satAdd(f.v[ch], rest.v[ch]);
  }

  if (e.treble.active != 0) treble(e.treble, f);

  OvrixEq& eq = e.eq;
  const int32_t inGain = shl(eq.inputGain, 16);
  for (int32_t& v : f.v) v = mulQ31R(v, inGain);
  // Saturating shifts in a row compose (once saturated a word stays there):
  // shlSat(shlSat(v, a), 4) is shlSat(v, a + 4), so the last set's shift and
  // the final factor 16 are one step.
  const bool set0 = eq.setBypass[0] == 0;
  const bool set1 = eq.setBypass[1] == 0;
  if (set0) {
    OvrixEqProcess1(f.v, eq.stereoState0, eq.stereoCoefs[0]);
    if (set1) {
      for (int32_t& v : f.v) v = shlSat(v, eq.totalShift[0]);
    }
  }
  if (set1) OvrixEqProcess2(f.v, eq.stereoState1, eq.stereoCoefs[1]);
  if (set0 || set1) {
    const int32_t last = set1 ? eq.totalShift[1] : eq.totalShift[0];
    for (int32_t& v : f.v) v = shlSat(v, last + 4);
  } else {
    for (int32_t& v : f.v) v = shlSat(v, 4);
  }

  OvrixVolume& vol = e.volume;
  int32_t G = volumedsp::dynamicsGain(&vol, std::max(absSat(f.v[0]), absSat(f.v[1])));
  if (vol.active != 0 && vol.levelerActive != 0) G = levelerGain(vol, midOf(f), G);
  const int32_t Gc = clampSym(int64_t{mulW16(G, vol.ceiling)} * 2);

  const int32_t dL = vol.delay1[vol.delay1Index];
  vol.delay1[vol.delay1Index] = f.v[0];
  if (++vol.delay1Index >= vol.delay1Length) vol.delay1Index = 0;
  const int32_t dR = vol.delay2[vol.delay2Index];
  vol.delay2[vol.delay2Index] = f.v[1];
  if (++vol.delay2Index >= vol.delay2Length) vol.delay2Index = 0;

  Frame o{{clampSym(int64_t{mulW16(dL, vol.balanceLeft)} * 2),
           clampSym(int64_t{mulW16(dR, vol.balanceRight)} * 2)}};
  for (int32_t& v : o.v) v = fracMul(shlSat(fracMul(v, Gc), 10), e.gateGain);
  return o;
}

}  // namespace

Frame stereoSplit(Frame& f, int32_t a, int32_t d, int32_t c, int32_t (&s)[6][2]) {
  return split(f, a, d, c, s);
}

Frame stereoCentre(const OvrixDialog& dlg, const Frame& f) { return centre(dlg, f); }

void stereoTreble(OvrixTreble& t, Frame& f) { treble(t, f); }

Frame stereoFrame(OvrixAudioEngine& e, Frame in) { return frame(e, in); }

namespace {

// Runs the chain on frames frames: frame i is read from (inL[i * step],
// inR[i * step]) and written to (outL[i * step], outR[i * step]).
void runFrames(OvrixAudioEngine& e, const int16_t* inL, const int16_t* inR, int16_t* outL,
               int16_t* outR, int32_t frames, int32_t step) {
  for (int32_t i = 0; i < frames; ++i) {
    const Frame in{{int32_t{inL[i * step]} * 4096, int32_t{inR[i * step]} * 4096}};
    const Frame out = frame(e, in);
    outL[i * step] = static_cast<int16_t>(out.v[0] >> 16);
    outR[i * step] = static_cast<int16_t>(out.v[1] >> 16);
  }
}

void zero(int16_t* p, int32_t count) {
  if (count > 0) memset(p, 0, sizeof(int16_t) * static_cast<size_t>(count));
}

// Interleaved (left, right) frames; count values over both channels.
void runInterleaved(OvrixAudioEngine* e, const int16_t* in, int16_t* out, int32_t count) {
  EnterCritSec(e->lock);
  if (e->muteAll != 0) {
    zero(out, count);
  } else if (count >= 2) {
    runFrames(*e, in, in + 1, out, out + 1, count / 2, 2);
  }
  LeaveCritSec(e->lock);
}

}  // namespace
}  // namespace chain

void OvrixAudio_ProcessStereo(OvrixAudioEngine* e, const int16_t* in, int16_t* out, int32_t count) {
  if (e->bypassAll != 0) {
    if (count > 0 && in != out) memmove(out, in, sizeof(int16_t) * static_cast<size_t>(count));
    return;
  }
  chain::runInterleaved(e, in, out, count);
}

void OvrixAudio_ProcessStereoInplace(OvrixAudioEngine* e, int16_t* buffer, int32_t count) {
  if (e->bypassAll != 0) return;
  chain::runInterleaved(e, buffer, buffer, count);
}

void OvrixAudio_ProcessStereoInplaceNonInterleaved(OvrixAudioEngine* e, int16_t* left,
                                                   int16_t* right, int32_t count) {
  if (e->bypassAll != 0) return;
  EnterCritSec(e->lock);
  if (e->muteAll != 0) {
    chain::zero(left, count);
    chain::zero(right, count);
  } else {
    chain::runFrames(*e, left, right, left, right, count, 1);
  }
  LeaveCritSec(e->lock);
}
