#pragma once
// Chain steps the mono and stereo chains share.

#include <stdint.h>

#include "engine/engine.h"

namespace chain {

// Peak follower of the raw input magnitude a, and the silence gate behind it.
void silenceDetector(OvrixAudioEngine& e, int32_t a);
// The mono treble stage on y: the high half scaled by 4 x envelope.
int32_t trebleMono(OvrixTreble& t, int32_t y);
// The leveler on the signal y: weights it, follows its level, and returns
// min(G, leveler gain).
int32_t levelerGain(OvrixVolume& v, int32_t y, int32_t G);

}  // namespace chain
