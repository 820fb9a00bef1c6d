#include "engine/engine.h"

// Placeholder until the stereo chain lands: behaves as bypass.
void OvrixAudio_ProcessStereo(OvrixAudioEngine*, const int16_t* in, int16_t* out, int32_t count) {
  for (int32_t i = 0; i < count; ++i) out[i] = in[i];
}

void OvrixAudio_ProcessStereoInplace(OvrixAudioEngine*, int16_t*, int32_t) {}

void OvrixAudio_ProcessStereoInplaceNonInterleaved(OvrixAudioEngine*, int16_t*, int16_t*, int32_t) {}
