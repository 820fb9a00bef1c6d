#pragma once
// Parametric equaliser: two band sets (ten and five bands).

#include <stdint.h>

#include "ovrix_export.h"

struct OvrixEq {
  int32_t configArg;
  double fs;
};

OVRIX_BEGIN_C
OVRIX_API void OvrixEq_Init(OvrixEq* m, int32_t configArg, double fs);
OVRIX_API void OvrixEq_Close(OvrixEq* m);
OVRIX_END_C
