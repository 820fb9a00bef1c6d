#include "engine/engine.h"

// Placeholder until the mono chain lands: behaves as bypass.
void OvrixAudio_ProcessMono(OvrixAudioEngine*, const int16_t* in, int16_t* out, int32_t count) {
  for (int32_t i = 0; i < count; ++i) out[i] = in[i];
}

void OvrixAudio_ProcessMonoInplace(OvrixAudioEngine*, int16_t*, int32_t) {}
