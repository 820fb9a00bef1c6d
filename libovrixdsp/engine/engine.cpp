/*
 * Creates, reconfigures and releases the engine block, and holds the fixed-point conversions used
 * for its gains. OvrixAudio_Init allocates the block and leaves the rest to OvrixAudio_Setup,
 * which clears it, initialises the modules and then fills the engine's own fields.
 * OvrixAudio_ReInit repeats the last two steps on a live block and keeps trim, mute and bypass.
 */
#include "engine/engine.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "modules/dspmath.h"
#include "modules/bass_kernel.h"
#include "modules/dialog_kernel.h"
#include "modules/crossover_kernel.h"
#include "modules/eq_kernel.h"
#include "modules/frame_kernel.h"
#include "modules/stereo_kernel.h"
#include "modules/treble_kernel.h"
#include "modules/volume_kernel.h"

namespace {

// The one list of modules: their initialisation and close, in engine order.
void initModules(OvrixAudioEngine* e, int32_t configArg, double fs) {
  OvrixTreble_Init(&e->treble, configArg, fs);
  OvrixEq_Init(&e->eq, configArg, fs);
  OvrixBass_Init(&e->bass, configArg, fs);
  OvrixVolume_Init(&e->volume, configArg, fs);
  OvrixStereo_Init(&e->stereo, configArg, fs);
  // The dialog module takes the stereo record's address, and the crossover those of bass and
  // stereo, so both come after the records they refer to.
  OvrixDialog_Init(&e->dialog, &e->stereo);
  Crossover_Init(&e->crossover, &e->bass, &e->stereo, configArg, fs);
}

void closeModules(OvrixAudioEngine* e) {
  OvrixTreble_Close(&e->treble);
  OvrixEq_Close(&e->eq);
  OvrixBass_Close(&e->bass);
  OvrixVolume_Close(&e->volume);
  OvrixStereo_Close(&e->stereo);
  OvrixDialog_Close(&e->dialog);
  Crossover_Close(&e->crossover);
}

// Format-dependent engine fields; the peak follower and the gate restart open,
// and the equaliser, band-split, output, harmonics, per-frame, treble and centre forms are chosen
// for the processor.
void initEngineFields(OvrixAudioEngine* e, int32_t configArg, double fs) {
  e->configArg = configArg;
  e->sampleRate = fs;
  // The coefficients depend on the sample rate, so they are computed again on every ReInit.
  e->peakRelease = ConvertFracDouble(msToDspCoef(10, fs));
  e->silenceThreshold = ConvertFracDouble(dbToGain(-120));
  e->gateGain = 0x7fffffff;
  e->peakLevel = 0x7fffffff;
  e->gateRise = ConvertFracDouble(msToDspCoef(10, fs));
  e->gateFall = ConvertFracDouble(msToDspCoef(10, fs));
  e->eqKernels = &ovrix::eqKernelsForThisProcessor();
  e->splitKernels = &ovrix::splitKernelsForThisProcessor();
  e->outputKernels = &ovrix::outputKernelsForThisProcessor();
  e->bassKernels = &ovrix::bassKernelsForThisProcessor();
  e->frameKernels = &ovrix::frameKernelsForThisProcessor();
  e->trebleKernels = &ovrix::trebleKernelsForThisProcessor();
  e->dialogKernels = &ovrix::dialogKernelsForThisProcessor();
  e->stereoKernels = &ovrix::stereoKernelsForThisProcessor();
}

}  // namespace

OvrixAudioEngine* OvrixAudio_Init(int32_t configArg, double sampleRate) {
  void* memory = malloc(sizeof(OvrixAudioEngine));
  if (!memory) return nullptr;
  return OvrixAudio_Setup(memory, configArg, sampleRate);
}

// The memory must hold a whole OvrixAudioEngine, suitably aligned; the returned pointer is the
// same address.
OvrixAudioEngine* OvrixAudio_Setup(void* memory, int32_t configArg, double sampleRate) {
  memset(memory, 0, sizeof(OvrixAudioEngine));
  auto* e = static_cast<OvrixAudioEngine*>(memory);
  e->lock = CreateCritSec();
  EnterCritSec(e->lock);
  initModules(e, configArg, sampleRate);
  // Set here and not in initEngineFields, so that a ReInit keeps the host's settings. 1.0 is
  // stored as 0x7fffffff, the largest Q31 word.
  e->trimInput = ConvertFracDouble(1.0);
  e->muteAll = 0;
  e->bypassAll = 0;
  initEngineFields(e, configArg, sampleRate);
  LeaveCritSec(e->lock);
  return e;
}

void OvrixAudio_ReInit(OvrixAudioEngine* e, int32_t configArg, double sampleRate) {
  EnterCritSec(e->lock);
  initModules(e, configArg, sampleRate);
  initEngineFields(e, configArg, sampleRate);
  LeaveCritSec(e->lock);
}

// Accepts null. The block goes to free, so it must have come from malloc, as in OvrixAudio_Init.
void OvrixAudio_Release(OvrixAudioEngine* e) {
  if (!e) return;
  closeModules(e);
  DestroyCritSec(e->lock);
  free(e);
}

// Truncates toward zero: 0.5 gives 16384, 1.0 gives 32767 and -1.0 gives -32767, so -32768 never
// appears.
int16_t ConvertFracSingle(double x) {
  double y = x * 32768.0;
  if (!(y <= 32767.0)) y = 32767.0;  // NaN too
  if (y < -32767.0) y = -32767.0;
  return static_cast<int16_t>(y);
}

// Rounds to nearest, unlike the 16-bit form: 0.5 gives 1073741824. The limits are symmetric, so
// the result can be negated without overflow.
int32_t ConvertFracDouble(double x) {
  double y = floor(x * 2147483648.0 + 0.5);
  if (!(y <= 2147483647.0)) y = 2147483647.0;  // NaN too
  if (y < -2147483647.0) y = -2147483647.0;
  return static_cast<int32_t>(y);
}

double ConvertBackSingle(int32_t v) { return v * (1.0 / 32768.0); }

double ConvertBackDouble(int32_t v) { return v * (1.0 / 2147483648.0); }

void MEMCLEAR(void* p, int32_t bytes) {
  if (bytes <= 0) return;
  auto* b = static_cast<unsigned char*>(p);
  // Whole words first, then the up to three bytes left: 10 bytes are two words and two single
  // bytes.
  const int32_t words = bytes / 4;
  for (int32_t i = 0; i < words; ++i) memset(b + 4 * i, 0, 4);
  for (int32_t i = words * 4; i < bytes; ++i) b[i] = 0;
}

// The handle is a constant 0 and the calls are empty: they mark guarded regions but hold back no
// other thread.
int32_t CreateCritSec(void) { return 0; }
void DestroyCritSec(int32_t) {}
void EnterCritSec(int32_t) {}
void LeaveCritSec(int32_t) {}
