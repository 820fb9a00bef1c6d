#include "modules/eq.h"

void OvrixEq_Init(OvrixEq* m, int32_t configArg, double fs) {
}

void OvrixEq_Close(OvrixEq*) {}
