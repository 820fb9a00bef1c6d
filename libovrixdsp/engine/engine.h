#pragma once
// The engine instance: every module record side by side, then the engine's own
// fields. One heap block; module records point into it, so it never moves.

#include <stdint.h>
#include <string.h>

#include "OvrixAudio.h"
#include "modules/bass.h"
#include "modules/crossover.h"
#include "modules/dialog.h"
#include "modules/eq.h"
#include "modules/stereo.h"
#include "modules/treble.h"
#include "modules/volume.h"

namespace ovrix {
struct EqKernels;
struct SplitKernels;
struct OutputKernels;
struct FrameKernels;
struct BassKernels;
struct TrebleKernels;
struct DialogKernels;
struct StereoKernels;
}

struct OvrixAudioEngine {
  Crossover crossover;
  OvrixBass bass;
  OvrixTreble treble;
  OvrixEq eq;
  OvrixStereo stereo;
  OvrixDialog dialog;
  OvrixVolume volume;

  int32_t lock;              // handle from CreateCritSec
  int32_t configArg;         // host's channel count; stored, handed to the modules
  double sampleRate;         // Hz
  int32_t peakRelease;       // Q31 release of the silence detector's peak follower (10 ms)
  int32_t silenceThreshold;  // Q31 level under which the input counts as silent (-120 dB)
  int32_t gateRise;          // Q31 gate smoothing while below its target (10 ms)
  int32_t gateFall;          // Q31 gate smoothing while at or above its target (10 ms)
  int32_t peakLevel;         // Q31 peak envelope of the raw input
  int32_t gateGain;          // Q31 silence gate gain on the output
  int32_t bypassAll;         // copy input to output
  int32_t muteAll;           // write zeros
  int32_t trimInput;         // Q31 input gain
  const ovrix::EqKernels* eqKernels;  // equaliser cascade forms chosen for this processor
  const ovrix::SplitKernels* splitKernels;  // band-split network form chosen for this processor
  const ovrix::OutputKernels* outputKernels;  // output scaling and static curve forms chosen for this processor
  const ovrix::BassKernels* bassKernels;  // harmonics form chosen for this processor
  const ovrix::FrameKernels* frameKernels;  // stereo per-frame steps form chosen for this processor
  const ovrix::TrebleKernels* trebleKernels;  // treble forms chosen for this processor
  const ovrix::DialogKernels* dialogKernels;  // centre emphasis form chosen for this processor
  const ovrix::StereoKernels* stereoKernels;  // widener form chosen for this processor
};

namespace ovrix {
// A bypassed engine hands its input on unchanged: copied where the output is
// another buffer. True when it did, and the chain is not to run.
inline bool passedThrough(const OvrixAudioEngine* e, const int16_t* in, int16_t* out, int32_t count) {
  if (e->bypassAll == 0) return false;
  if (count > 0 && in != out) memmove(out, in, sizeof(int16_t) * static_cast<size_t>(count));
  return true;
}
}  // namespace ovrix
