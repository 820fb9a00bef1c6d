#include "modules/bass.h"

void OvrixBass_Init(OvrixBass* m, int32_t configArg, double fs) {
}

void OvrixBass_Close(OvrixBass*) {}
