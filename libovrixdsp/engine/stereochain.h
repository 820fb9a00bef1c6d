#pragma once
// The stereo chain's building blocks, two lanes (left, right) at a time.
// Memory blocks are [word][channel], as the crossover record keeps them.

#include <stdint.h>

#include "engine/engine.h"

namespace chain {

// A (left, right) pair of sample words.
struct Frame {
  int32_t v[2];
};

// Allpass-pair split of both lanes with the first-order coefficient a, the
// halved second-order d and the second-order c on the six memory pairs s
// (s[0], s[1]: first-order input and output; s[2], s[3]: second-order inputs
// x1, x2; s[4], s[5]: its outputs y1, y2). The input is halved first; the
// frame becomes the low band (q + p) and the high band (q - p) is returned.
Frame stereoSplit(Frame& f, int32_t a, int32_t d, int32_t c, int32_t (&s)[6][2]);

// Centre emphasis on a frame, weighted by the widener's sideRatio16.
Frame stereoCentre(const OvrixDialog& dlg, const Frame& f);

// Treble enhancer on a frame: each lane's high half scaled by 8 x envelope.
void stereoTreble(OvrixTreble& t, Frame& f);

// The whole per-frame chain on (left, right) input words, giving the output words.
Frame stereoFrame(OvrixAudioEngine& e, Frame in);

}  // namespace chain
