#include "engine/engine.h"

// Placeholder until the parameter dictionary lands.
void OvrixAudio_SetParameter(OvrixAudioEngine*, OvrixAudioParam*) {}

void OvrixAudio_GetParameter(OvrixAudioEngine*, OvrixAudioParam*) {}

const char* GetIndexText(unsigned) { return "Unknown id"; }
