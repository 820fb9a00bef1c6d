#include "modules/volume.h"

void OvrixVolume_Init(OvrixVolume* m, int32_t configArg, double fs) {
}

void OvrixVolume_Close(OvrixVolume*) {}
