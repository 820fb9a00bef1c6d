/*
 * Exposes the inline harmonics kernel as a function callable by name.
 */
#include "engine/harmonics.h"

int32_t OvrixBass_Harmonics(OvrixBass* m, int32_t x) { return bassdsp::harmonics(m, x); }
