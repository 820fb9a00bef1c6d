#pragma once
// Stereo widener.

#include <stdint.h>

#include "ovrix_export.h"

struct OvrixStereo {
  int32_t configArg;
  double fs;
};

OVRIX_BEGIN_C
OVRIX_API void OvrixStereo_Init(OvrixStereo* m, int32_t configArg, double fs);
OVRIX_API void OvrixStereo_Close(OvrixStereo* m);
OVRIX_END_C
