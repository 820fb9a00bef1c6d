#pragma once
// Centre emphasis.

#include <stdint.h>

#include "modules/stereo.h"
#include "ovrix_export.h"

struct OvrixDialog {
  OvrixStereo* stereo;
};

OVRIX_BEGIN_C
OVRIX_API void OvrixDialog_Init(OvrixDialog* m, OvrixStereo* stereo);
OVRIX_API void OvrixDialog_Close(OvrixDialog* m);
OVRIX_END_C
