#pragma once
// Bass enhancer: split at the bass frequency, harmonics, mix.

#include <stdint.h>

#include "ovrix_export.h"

struct OvrixBass {
  int32_t configArg;
  double fs;
};

OVRIX_BEGIN_C
OVRIX_API void OvrixBass_Init(OvrixBass* m, int32_t configArg, double fs);
OVRIX_API void OvrixBass_Close(OvrixBass* m);
OVRIX_END_C
