/*
 * Keeps each percentage as set for its getter, beside the Q15 gain that centreFrame multiplies by.
 */
#include "modules/dialog.h"

#include "OvrixAudio.h"
#include "modules/fixedpoint.h"

void OvrixDialog_Init(OvrixDialog* m, OvrixStereo* stereo) {
  m->stereo = stereo;
  // Nothing clears the record beforehand; the pointer and these three setters together write every
  // field.
  OvrixDialog_SetBypass(m, 1.0);
  OvrixDialog_SetCenter(m, 50);
  OvrixDialog_SetSide(m, 50);
}

void OvrixDialog_Close(OvrixDialog*) {}

void OvrixDialog_SetCenter(OvrixDialog* m, double percent) {
  m->centre = percent;
  // 50 % gives 0.5, or 16384 in Q15; 100 % and above saturate.
  m->centreGain = ConvertFracSingle(percent * 0.01);
}

void OvrixDialog_GetCenter(OvrixDialog* m, double* result) { *result = m->centre; }

void OvrixDialog_SetSide(OvrixDialog* m, double percent) {
  m->side = percent;
  m->sideGain = ConvertFracSingle(percent * 0.01);
}

void OvrixDialog_GetSide(OvrixDialog* m, double* result) { *result = m->side; }

void OvrixDialog_SetBypass(OvrixDialog* m, double value) { m->bypass = ovrix::truncToInt32(value); }

void OvrixDialog_GetBypass(OvrixDialog* m, double* result) { *result = m->bypass; }
