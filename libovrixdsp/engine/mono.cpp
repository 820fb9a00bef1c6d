// The mono chain: silence detector, trim, bass split with harmonics, treble,
// both equaliser sets, dynamics gain with the leveler, look-ahead delay,
// output gain and silence gate. One 32-bit word per sample, no allocation, no
// floating point, no division.

#include <string.h>

#include <algorithm>

#include "engine/df1.h"
#include "engine/dynamicsgain.h"
#include "engine/engine.h"
#include "engine/harmonics.h"
#include "engine/mono.h"
#include "modules/fixedpoint.h"

namespace chain {

using namespace ovrix;

namespace {

[[gnu::always_inline]] inline int32_t monoSample(OvrixAudioEngine& e, int32_t x) {
  // Runs on the raw word before the trim, and first, because it updates the gateGain applied to
  // this same sample at the end.
  silenceDetector(e, absSat(x));

  int32_t y = fracMul(x, e.trimInput);
  y = mulW16(y, 32767);

  OvrixBass& bass = e.bass;
  const bassdsp::SplitBands band = bassdsp::monoBassSplit(bass, y);
  // Runs even with the bass stage inactive, so its envelope, filter and feedback memories keep
  // following the signal; only the mix depends on active.
  const int32_t h = mulW16(bassdsp::harmonics(&bass, band.low), bass.harmonicsGain);
  y = bass.active != 0 ? satSub(satAdd(fracMul(band.low, bass.originalBassGain), band.high), h)
                       : satAdd(band.low, band.high);

  if (e.treble.active != 0) y = trebleMono(e.treble, y);

  OvrixEq& eq = e.eq;
  // With both sets bypassed u is dropped, and y goes on without the input gain.
  int32_t u = mulW16(y, eq.inputGain);
  if (eq.setBypass[0] == 0) {
    y = shlSym(df1Cascade(u, eq.monoCoefs0, eq.monoState0, 2), eq.totalShift[0]);
    u = y;
  }
  if (eq.setBypass[1] == 0) {
    y = shlSym(df1Cascade(u, eq.monoCoefs1, eq.monoState1, 2), eq.totalShift[1]);
  }

  OvrixVolume& vol = e.volume;
  // The gain follows the undelayed y but is applied to the delayed d, so it can react before a
  // peak comes out.
  int32_t G = volumedsp::dynamicsGain(&vol, absSat(y));
  if (vol.levelerActive != 0) G = levelerGain(vol, y, G);

  // Reading the slot before overwriting it gives a delay of delay1Length samples.
  const int32_t d = vol.delay1[vol.delay1Index];
  vol.delay1[vol.delay1Index] = y;
  if (++vol.delay1Index >= vol.delay1Length) vol.delay1Index = 0;

  // G >> 16 = 256 is a gain of one: d * 256 / 2^16 * 2^8 = d, apart from dropped low bits.
  const int32_t o = shlSym(mulW16(d, static_cast<int16_t>(G >> 16)), 8);
  return fracMul(o, e.gateGain);
}

void runMono(OvrixAudioEngine* e, const int16_t* in, int16_t* out, int32_t count) {
  EnterCritSec(e->lock);
  if (e->muteAll != 0) {
    for (int32_t i = 0; i < count; ++i) out[i] = 0;
  } else {
    for (int32_t i = 0; i < count; ++i) {
      // -32768 becomes -2^27, which leaves four bits of headroom.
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
    // memmove allows overlapping buffers; the count test keeps a negative count from becoming a
    // huge size_t.
    if (count > 0 && in != out) memmove(out, in, sizeof(int16_t) * static_cast<size_t>(count));
    return;
  }
  chain::runMono(e, in, out, count);
}

void OvrixAudio_ProcessMonoInplace(OvrixAudioEngine* e, int16_t* buffer, int32_t count) {
  if (e->bypassAll != 0) return;
  chain::runMono(e, buffer, buffer, count);
}
