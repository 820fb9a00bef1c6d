#include "modules/treble.h"

void OvrixTreble_Init(OvrixTreble* m, int32_t configArg, double fs) {
}

void OvrixTreble_Close(OvrixTreble*) {}
