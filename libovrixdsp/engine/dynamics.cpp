/*
 * Gives the inline dynamics gain kernel a callable, exported entry.
 */
#include "engine/dynamics.h"

#include "engine/dynamicsgain.h"

int32_t OvrixVolume_DynamicsGain(OvrixVolume* m, int32_t p) { return volumedsp::dynamicsGain(m, p); }
