#pragma once
// Volume stage: limiter, low-level compressor, gate, leveler, balance, ceiling.

#include <stdint.h>

#include "ovrix_export.h"

struct OvrixVolume {
  int32_t configArg;
  double fs;
};

OVRIX_BEGIN_C
OVRIX_API void OvrixVolume_Init(OvrixVolume* m, int32_t configArg, double fs);
OVRIX_API void OvrixVolume_Close(OvrixVolume* m);
OVRIX_END_C
