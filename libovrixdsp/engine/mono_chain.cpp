// The mono chain as its list of stages, each run over a block of samples
// before the next: silence detector, trim, bass split with harmonics and mix,
// treble, both equaliser sets, dynamics gain with the leveler, look-ahead
// delay and output gain, silence gate. A value one stage hands to a later one
// (the gate gain, the gains) travels in a per-sample array; every output
// sample and every memory word equal those of running the stages sample by
// sample. No allocation, no floating point, no division.

#include "engine/engine.h"
#include "engine/silence.h"
#include "modules/bass_kernel.h"
#include "modules/eq_kernel.h"
#include "modules/fixedpoint.h"
#include "modules/frame_kernel.h"
#include "modules/treble_kernel.h"
#include "modules/volume_kernel.h"

namespace ovrix {
namespace {

// The input gain, then each set that runs and its headroom shift, the last
// shift together with the magnitudes the dynamics follow. With both sets off
// the word passes unchanged, without the input gain.
void equaliseMono(OvrixEq& eq, const EqKernels& k, const FrameKernels& steps, int32_t* y,
                  int32_t* a, int32_t n) {
  const bool set0 = eq.setBypass[0] == 0;
  const bool set1 = eq.setBypass[1] == 0;
  if (!set0 && !set1) return steps.magnitudes(y, a, n);
  k.monoGain(y, eq.inputGain, n);
  if (set0) {
    k.mono10(y, n, eq.monoCoefs0, eq.monoState0);
    if (set1) k.monoShift(y, eq.totalShift[0], n);
  }
  if (set1) k.mono5(y, n, eq.monoCoefs1, eq.monoState1);
  steps.shiftMagnitudes(y, eq.totalShift[set1 ? 1 : 0], a, n);
}

// One block of samples from in to out (which may be the same buffer).
void block(OvrixAudioEngine& e, const int16_t* in, int16_t* out, int32_t n) {
  int32_t y[kBlockFrames];
  int32_t a[kBlockFrames];
  int32_t gate[kBlockFrames];
  const FrameKernels& steps = *e.frameKernels;
  // The words with their magnitudes for the detector, then the trim and the
  // headroom factor 32767 / 65536 (about a half).
  steps.monoRead(in, y, a, e.trimInput, n);
  const bool open = detectSilenceOrOpen(e, a, gate, n);

  int32_t low[kBlockFrames];
  int32_t high[kBlockFrames];
  int32_t h[kBlockFrames];
  const BassKernels& bass = *e.bassKernels;
  bass.monoSplit(e.bass, y, low, high, n);
  bass.harmonics(e.bass, low, h, n);
  bass.mixMono(e.bass, low, high, h, y, n);

  if (e.treble.active != 0) e.trebleKernels->mono(e.treble, y, n);

  equaliseMono(e.eq, *e.eqKernels, steps, y, a, n);

  OvrixVolume& vol = e.volume;
  int32_t G[kBlockFrames];
  e.outputKernels->dynamicsGain(vol, a, G, n);
  if (vol.levelerActive != 0) e.outputKernels->leveler(vol, y, G, n);
  outputMono(vol, *e.outputKernels, y, G, n);

  if (open)
    steps.monoWriteGain(y, kMax, out, n);
  else
    steps.monoWrite(y, gate, out, n);
}

void runMono(OvrixAudioEngine* e, const int16_t* in, int16_t* out, int32_t count) {
  EnterCritSec(e->lock);
  if (e->muteAll != 0) {
    for (int32_t i = 0; i < count; ++i) out[i] = 0;
  } else {
    for (int32_t start = 0; start < count; start += kBlockFrames) {
      const int32_t n = count - start < kBlockFrames ? count - start : kBlockFrames;
      block(*e, in + start, out + start, n);
    }
  }
  LeaveCritSec(e->lock);
}

}  // namespace
}  // namespace ovrix

void OvrixAudio_ProcessMono(OvrixAudioEngine* e, const int16_t* in, int16_t* out, int32_t count) {
  if (ovrix::passedThrough(e, in, out, count)) return;
  ovrix::runMono(e, in, out, count);
}

void OvrixAudio_ProcessMonoInplace(OvrixAudioEngine* e, int16_t* buffer, int32_t count) {
  if (e->bypassAll != 0) return;
  ovrix::runMono(e, buffer, buffer, count);
}
