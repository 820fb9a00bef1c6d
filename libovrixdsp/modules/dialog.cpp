#include "modules/dialog.h"

void OvrixDialog_Init(OvrixDialog* m, OvrixStereo* stereo) { m->stereo = stereo; }

void OvrixDialog_Close(OvrixDialog*) {}
