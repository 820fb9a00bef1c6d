#include "modules/stereo.h"

void OvrixStereo_Init(OvrixStereo* m, int32_t configArg, double fs) {
}

void OvrixStereo_Close(OvrixStereo*) {}
