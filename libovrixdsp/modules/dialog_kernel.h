#pragma once
// The centre emphasis's sample path: the part of the mid signal that the
// widener's side-to-mid ratio does not claim is weighted by centreGain, the
// rest of the mid together with the side by sideGain.

#include <stdint.h>

#include <vector>

#include "modules/dialog.h"
#include "modules/fixedpoint.h"
#include "modules/sections.h"

namespace ovrix {

// One frame, weighted by the widener's ratio k (its sideRatio16 for that frame).
[[gnu::always_inline]] inline Frame centreFrame(const OvrixDialog& dlg, const Frame& f, int16_t k) {
  const int32_t M = midOf(f);
  const int32_t S = sideOf(f);
  const int32_t Mr = shl(mulW16(M, k), 1);
  const int32_t C = satSub(M, Mr);
  int32_t C2 = shl(mulW16(C, dlg.centreGain), 1);
  C2 = satAdd(C2, C2);
  const int32_t Lc = satDAdd(C2, shl(mulW16(satAdd(Mr, S), dlg.sideGain), 1));
  const int32_t Rc = satDAdd(C2, shl(mulW16(satSub(Mr, S), dlg.sideGain), 1));
  return {{satAdd(Lc, Lc), satAdd(Rc, Rc)}};
}

// The stage over a block, in place; ratio16[i] is the widener's ratio of frame i.
inline void centre(const OvrixDialog& dlg, Frame* f, const int16_t* ratio16, int32_t n) {
  for (int32_t i = 0; i < n; ++i) f[i] = centreFrame(dlg, f[i], ratio16[i]);
}

// One form of centre.
using Centre = void (*)(const OvrixDialog& dlg, Frame* f, const int16_t* ratio16, int32_t n);
struct DialogKernels {
  const char* name;
  Centre centre;
};
// The portable form, the reference for the vector forms.
extern const DialogKernels kDialogPortable;
// The form this processor runs best, chosen once.
const DialogKernels& dialogKernelsForThisProcessor();
// Every form this processor can run, the portable one first (for tests).
std::vector<const DialogKernels*> dialogKernelsAvailable();

}  // namespace ovrix
