// The mono chain: silence detector, trim, bass split with harmonics, treble,
// both equaliser sets, dynamics gain with the leveler, look-ahead delay,
// output gain and silence gate. One 32-bit word per sample, no allocation, no
// floating point, no division.

#include <string.h>

#include <algorithm>

#include "engine/df1.h"
#include "engine/dynamics.h"
#include "engine/engine.h"
#include "engine/harmonics.h"
#include "engine/mono.h"
#include "modules/fixedpoint.h"

namespace chain {

using namespace fx;

void silenceDetector(OvrixAudioEngine& e, int32_t a) {
  const int32_t c = a > e.peakLevel ? 0 : e.peakRelease;
  e.peakLevel = satDAdd(a, mulHigh(satSub(e.peakLevel, a), c));
  const int32_t target = e.silenceThreshold > e.peakLevel ? 0 : kMax;
  const int32_t g = e.gateGain >= target ? e.gateFall : e.gateRise;
  e.gateGain = satDAdd(target, mulHigh(satSub(e.gateGain, target), g));
}

int32_t trebleMono(OvrixTreble& t, int32_t y) {
  const int16_t k = t.splitCoef;
  const int32_t s = satDAdd(t.splitStateX, mulW16(y, k));
  t.splitStateX = y;
  const int32_t ap = satDSub(s, mulW16(t.splitStateY, k));
  t.splitStateY = ap;
  const int32_t low = satAdd(y >> 1, ap >> 1);
  const int32_t high = satSub(y >> 1, ap >> 1);
  const int32_t p = absSat(high);
  // threshold + p * (1 - threshold)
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

int32_t levelerGain(OvrixVolume& v, int32_t y, int32_t G) {
  // K-style weighting, sections stored in quarters.
  const int32_t w0 = df1Section(y, v.curveCoefs[0], v.curveX1, v.curveX2, v.curveY1[0],
                                v.curveY2[0], 3);
  const int32_t w = df1Section(w0, v.curveCoefs[1], v.curveY1[0], v.curveY2[0], v.curveY1[1],
                               v.curveY2[1], 3);
  v.curveX2 = v.curveX1;
  v.curveX1 = y;
  v.curveY2[0] = v.curveY1[0];
  v.curveY1[0] = w0;
  v.curveY2[1] = v.curveY1[1];
  v.curveY1[1] = w;

  const int32_t a = absSat(w);
  const int32_t c = a <= v.levelerLevelState ? v.levelReleaseCoef : v.levelAttackCoef;
  v.levelerLevelState = satDAdd(a, mulHigh(satSub(v.levelerLevelState, a), c));
  const int32_t g = divQ31(v.levelerCeiling, std::max(v.levelerLevelState, v.levelerCeiling));
  const int32_t s = v.levelerGainState >= g ? v.levelerFallCoef : v.levelerRiseCoef;
  v.levelerGainState = satDAdd(g, mulHigh(satSub(v.levelerGainState, g), s));
  const int32_t L = shl(shl(mulW16(v.levelerGainState, v.levelerGain), 1), v.levelerShift);
  return std::min(G, L);
}

namespace {

int32_t monoSample(OvrixAudioEngine& e, int32_t x) {
  silenceDetector(e, absSat(x));

  int32_t y = fracMul(x, e.trimInput);
  y = mulW16(y, 32767);

  OvrixBass& bass = e.bass;
  const bassdsp::SplitBands band = bassdsp::monoBassSplit(bass, y);
  const int32_t h = mulW16(OvrixBass_Harmonics(&bass, band.low), bass.harmonicsGain);
  y = bass.active != 0 ? satSub(satAdd(fracMul(band.low, bass.originalBassGain), band.high), h)
                       : satAdd(band.low, band.high);

  if (e.treble.active != 0) y = trebleMono(e.treble, y);

  OvrixEq& eq = e.eq;
  int32_t u = mulW16(y, eq.inputGain);
  if (eq.setBypass[0] == 0) {
    y = shlSym(df1Cascade(u, eq.monoCoefs0, eq.monoState0, 2), eq.totalShift[0]);
    u = y;
  }
  if (eq.setBypass[1] == 0) {
    y = shlSym(df1Cascade(u, eq.monoCoefs1, eq.monoState1, 2), eq.totalShift[1]);
  }

  OvrixVolume& vol = e.volume;
  int32_t G = OvrixVolume_DynamicsGain(&vol, absSat(y));
  if (vol.levelerActive != 0) G = levelerGain(vol, y, G);

  const int32_t d = vol.delay1[vol.delay1Index];
  vol.delay1[vol.delay1Index] = y;
  if (++vol.delay1Index >= vol.delay1Length) vol.delay1Index = 0;

  const int32_t o = shlSym(mulW16(d, static_cast<int16_t>(G >> 16)), 8);
  return fracMul(o, e.gateGain);
}

void runMono(OvrixAudioEngine* e, const int16_t* in, int16_t* out, int32_t count) {
  EnterCritSec(e->lock);
  if (e->muteAll != 0) {
    for (int32_t i = 0; i < count; ++i) out[i] = 0;
  } else {
    for (int32_t i = 0; i < count; ++i) {
      const int32_t w = monoSample(*e, int32_t{in[i]} * 4096);
      out[i] = static_cast<int16_t>(w >> 16);
    }
  }
  LeaveCritSec(e->lock);
}

}  // namespace
}  // namespace chain

void OvrixAudio_ProcessMono(OvrixAudioEngine* e, const int16_t* in, int16_t* out, int32_t count) {
  if (e->bypassAll != 0) {
    if (count > 0 && in != out) memmove(out, in, sizeof(int16_t) * static_cast<size_t>(count));
    return;
  }
  chain::runMono(e, in, out, count);
}

void OvrixAudio_ProcessMonoInplace(OvrixAudioEngine* e, int16_t* buffer, int32_t count) {
  if (e->bypassAll != 0) return;
  chain::runMono(e, buffer, buffer, count);
}
