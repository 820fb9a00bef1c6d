#pragma once
// Centre emphasis: weights the centre-only part of the mid signal and the rest
// of the image separately. Reads the widener's side-to-mid ratio.

#include <stdint.h>

#include "modules/stereo.h"
#include "ovrix_export.h"

struct OvrixDialog {
  int32_t bypass;       // non-zero: the stage is skipped
  double centre;        // centre weight in percent, as set
  double side;          // weight of the left/right (non-centre) content in percent, as set
  int16_t centreGain;   // Q15(centre x 0.01)
  int16_t sideGain;     // Q15(side x 0.01)
  OvrixStereo* stereo;  // widener of the same engine instance (its sideRatio16)
};

OVRIX_BEGIN_C
// Stores the reference; bypassed, centre 50 %, left/right 50 %.
OVRIX_API void OvrixDialog_Init(OvrixDialog* m, OvrixStereo* stereo);
OVRIX_API void OvrixDialog_Close(OvrixDialog* m);
// Percent, not clamped; the Q15 gain truncates and saturates at +-32767.
OVRIX_API void OvrixDialog_SetCenter(OvrixDialog* m, double percent);
OVRIX_API void OvrixDialog_GetCenter(OvrixDialog* m, double* result);
OVRIX_API void OvrixDialog_SetSide(OvrixDialog* m, double percent);
OVRIX_API void OvrixDialog_GetSide(OvrixDialog* m, double* result);
// Stores the value truncated toward zero; non-zero skips the stage.
OVRIX_API void OvrixDialog_SetBypass(OvrixDialog* m, double value);
OVRIX_API void OvrixDialog_GetBypass(OvrixDialog* m, double* result);
OVRIX_END_C
