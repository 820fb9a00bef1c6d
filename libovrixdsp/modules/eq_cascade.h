#pragma once
// Pieces of the stereo equaliser cascade that the portable form and the
// vector forms share: the exact section with its saturating fallback, and the
// bound under which a section's sum cannot clamp.

#include <stdint.h>

#include "modules/eq.h"
#include "modules/fixedpoint.h"

namespace ovrix {

// Words of magnitude at most 2^28 keep the whole sum far from the 64-bit edge:
// each doubled product is at most 2 * 2^28 * 2^31 = 2^60 in magnitude, so no
// doubling clamps and every partial sum of the five stays below 5 * 2^60 < 2^63.
// edge(w) < 2^29 exactly when -2^28 <= w < 2^28, and an OR of such values stays
// below 2^29 only if each of them does, so one comparison covers many words.
inline constexpr uint32_t kSmallLimit = uint32_t{1} << 29;
[[gnu::always_inline]] inline uint32_t edge(int32_t w) {
  return static_cast<uint32_t>(w) + (uint32_t{1} << 28);
}

// Sections k0..n-1 in the checked form (each sum step by step, clamping where
// it must); x is the input of section k0, x1 and x2 its previous inputs (the
// output history of section k0 - 1 before this frame; for k0 = 0 the caller
// has already moved the input history on). The output goes to frame.
void eqCascadeChecked(int k0, int n, int32_t frame[2], OvrixEqPair x, OvrixEqPair x1,
                      OvrixEqPair x2, OvrixEqPair* state, const OvrixEqStereoCoefs* coefs);

}  // namespace ovrix
