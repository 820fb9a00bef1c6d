// The stereo chain as its list of stages, each run over a block of frames
// before the next: silence detector, trim, the band-split network (skipped
// when no module needs it), bass harmonics on the mid signal and the bass mix,
// widener, recombination, centre emphasis, treble, both equaliser sets,
// dynamics gain with the leveler, ceiling, look-ahead delays with balance and
// output gain, silence gate. Values one stage hands to a later one within a
// frame (the gate gain, the widener's ratio for the centre stage, the gains)
// travel in per-frame arrays; every output sample and every memory word equal
// those of running the stages frame by frame. No allocation, no floating
// point, no division.

#include <string.h>

#include <algorithm>

#include "engine/engine.h"
#include "engine/silence.h"
#include "modules/bass_kernel.h"
#include "modules/crossover_kernel.h"
#include "modules/dialog_kernel.h"
#include "modules/eq_kernel.h"
#include "modules/frame_kernel.h"
#include "modules/fixedpoint.h"
#include "modules/stereo_kernel.h"
#include "modules/treble_kernel.h"
#include "modules/volume_kernel.h"

namespace ovrix {
namespace {

// The input gain, each set that runs, its headroom shift, and the factor 16.
// Saturating shifts in a row compose (once saturated a word stays there):
// shlSat(shlSat(v, a), 4) is shlSat(v, a + 4), so the last set's shift and
// the factor 16 are one step.
void equaliseStereo(OvrixEq& eq, const EqKernels& k, const FrameKernels& steps, Frame* f,
                    int32_t n) {
  steps.scale(f, q31OfQ15(eq.inputGain), n);
  const bool set0 = eq.setBypass[0] == 0;
  const bool set1 = eq.setBypass[1] == 0;
  if (set0) {
    k.stereo10(f, n, eq.stereoState0, eq.stereoCoefs[0]);
    if (set1) steps.shift(f, eq.totalShift[0], n);
  }
  if (set1) k.stereo5(f, n, eq.stereoState1, eq.stereoCoefs[1]);
  steps.shift(f, set1 ? eq.totalShift[1] + 4 : set0 ? eq.totalShift[0] + 4 : 4, n);
}

void block(OvrixAudioEngine& e, Frame* f, int32_t n) {
  int32_t a[kBlockFrames];
  int32_t gate[kBlockFrames];
  const FrameKernels& steps = *e.frameKernels;
  steps.inputLevel(f, a, n);
  const bool open = detectSilenceOrOpen(e, a, gate, n);

  // Trim, then the headroom factor 32767 / 32768.
  steps.trim(f, e.trimInput, n);

  OvrixBass& bass = e.bass;
  OvrixStereo& widener = e.stereo;
  const bool split = bass.active != 0 || widener.bypass == 0 || e.dialog.bypass == 0 ||
                     e.treble.active != 0;
  Frame bassHigh[kBlockFrames];
  Frame upperLow[kBlockFrames];
  Frame upperHigh[kBlockFrames];
  if (split) e.splitKernels->network(e.crossover, bass, widener, f, {bassHigh, upperLow, upperHigh}, n);

  // The harmonics follow the bass band's mid signal whether the enhancer is on or not.
  int32_t h[kBlockFrames];
  steps.mid(f, a, n);
  e.bassKernels->harmonics(bass, a, h, n);
  // the stereo mix on the bass band (only with the enhancer on): each channel
  // at originalBassGain minus the harmonics of the mid signal
  if (bass.active != 0) steps.bassMix(f, bass.originalBassGain, h, n);

  if (split) {
    int16_t ratio16[kBlockFrames];
    if (widener.bypass == 0) {
      e.stereoKernels->widen(widener, upperLow, ratio16, n);
    } else {
      std::fill(ratio16, ratio16 + n, widener.sideRatio16);
    }
    // The bands above the bass band put back together: the bass split's high
    // band without the widener's high split, plus the (widened) band between them.
    steps.recombine(bassHigh, upperHigh, upperLow, n);
    if (e.dialog.bypass == 0) e.dialogKernels->centre(e.dialog, upperLow, ratio16, n);
    steps.addBands(f, upperLow, n);
  }

  if (e.treble.active != 0) e.trebleKernels->stereo(e.treble, f, n);

  equaliseStereo(e.eq, *e.eqKernels, steps, f, n);

  OvrixVolume& vol = e.volume;
  int32_t G[kBlockFrames];
  steps.peak(f, a, n);
  e.outputKernels->dynamicsGain(vol, a, G, n);
  if (vol.active != 0 && vol.levelerActive != 0) {
    steps.mid(f, a, n);
    e.outputKernels->leveler(vol, a, G, n);
  }
  outputStereo(vol, *e.outputKernels, f, G, n);
  if (open)
    steps.gateGain(f, kMax, n);
  else
    steps.gate(f, gate, n);
}

// Runs the chain on frames frames: frame i is read from (inL[i * step],
// inR[i * step]) and written to (outL[i * step], outR[i * step]).
void runFrames(OvrixAudioEngine& e, const int16_t* inL, const int16_t* inR, int16_t* outL,
               int16_t* outR, int32_t frames, int32_t step) {
  Frame f[kBlockFrames];
  const FrameKernels& steps = *e.frameKernels;
  for (int32_t start = 0; start < frames; start += kBlockFrames) {
    const int32_t n = std::min(frames - start, kBlockFrames);
    if (step == 2) {
      steps.read(inL + 2 * start, f, n);
    } else {
      for (int32_t i = 0; i < n; ++i) f[i] = {{wordOfSample(inL[start + i]), wordOfSample(inR[start + i])}};
    }
    block(e, f, n);
    if (step == 2) {
      steps.write(f, outL + 2 * start, n);
    } else {
      for (int32_t i = 0; i < n; ++i) {
        outL[start + i] = sampleOfWord(f[i].v[0]);
        outR[start + i] = sampleOfWord(f[i].v[1]);
      }
    }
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
}  // namespace ovrix

void OvrixAudio_ProcessStereo(OvrixAudioEngine* e, const int16_t* in, int16_t* out, int32_t count) {
  if (ovrix::passedThrough(e, in, out, count)) return;
  ovrix::runInterleaved(e, in, out, count);
}

void OvrixAudio_ProcessStereoInplace(OvrixAudioEngine* e, int16_t* buffer, int32_t count) {
  if (e->bypassAll != 0) return;
  ovrix::runInterleaved(e, buffer, buffer, count);
}

void OvrixAudio_ProcessStereoInplaceNonInterleaved(OvrixAudioEngine* e, int16_t* left,
                                                   int16_t* right, int32_t count) {
  if (e->bypassAll != 0) return;
  EnterCritSec(e->lock);
  if (e->muteAll != 0) {
    ovrix::zero(left, count);
    ovrix::zero(right, count);
  } else {
    ovrix::runFrames(*e, left, right, left, right, count, 1);
  }
  LeaveCritSec(e->lock);
}
