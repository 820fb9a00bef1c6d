#pragma once
// Treble enhancer.

#include <stdint.h>

#include "ovrix_export.h"

struct OvrixTreble {
  int32_t configArg;
  double fs;
};

OVRIX_BEGIN_C
OVRIX_API void OvrixTreble_Init(OvrixTreble* m, int32_t configArg, double fs);
OVRIX_API void OvrixTreble_Close(OvrixTreble* m);
OVRIX_END_C
