// Parameter dispatch: every id reaches its module setter or getter. How a value
// is handed over (switch, inverted, truncated band type) comes from the one
// parameter table in OvrixParams.h.

#include "OvrixParams.h"
#include "engine/engine.h"
#include "modules/dspmath.h"
#include "modules/fixedpoint.h"

namespace {

using ovrix::ParamKind;

// Modules keep bypass flags where the parameter means "active": 0 passes 1.
double invert(double value) { return value == 0.0 ? 1.0 : 0.0; }

// Each band owns ten consecutive ids: five for set 0, then the same five for set 1. Offset 27
// gives band 2, set 1 and remainder 2, so it sets the gain of that band's second set.
void setEqBlock(OvrixEq* eq, int32_t id, double value) {
  // The caller has checked the id against the block's range, so k is not negative and the
  // divisions need no guard.
  const int32_t k = id - ovrix::kEqBlockFirst;
  const int32_t band = k / 10;
  const int32_t set = (k % 10) / 5;
  switch (k % 5) {
    case 0: OvrixEq_SetType(eq, band, ovrix::truncToInt32(value), set); break;
    case 1: OvrixEq_SetFrq(eq, band, value, set); break;
    case 2: OvrixEq_SetGain(eq, band, value, set); break;
    case 3: OvrixEq_SetdQ(eq, band, value, set); break;
    // Inverted here because setParameter hands equaliser ids over before its own inversion. Zero
    // sets the bypass flag; other values, NaN included, clear it.
    case 4: OvrixEq_SetBandBypass(eq, band, value == 0.0 ? 1 : 0, set); break;
  }
}

// Splits the id exactly as setEqBlock does; the two must change together. The bypass flag is
// passed out as the module reports it, and getParameter turns it round for ids the table marks
// Inverted.
void getEqBlock(const OvrixEq* eq, int32_t id, double* value) {
  const int32_t k = id - ovrix::kEqBlockFirst;
  const int32_t band = k / 10;
  const int32_t set = (k % 10) / 5;
  switch (k % 5) {
    case 0: OvrixEq_GetType(eq, band, value, set); break;
    case 1: OvrixEq_GetFrq(eq, band, value, set); break;
    case 2: OvrixEq_GetGain(eq, band, value, set); break;
    case 3: OvrixEq_GetdQ(eq, band, value, set); break;
    case 4: OvrixEq_GetBandBypass(eq, band, value, set); break;
  }
}

// Ids that the table does not know or marks Ignored return here without touching the engine.
void setParameter(OvrixAudioEngine* e, int32_t id, double value) {
  const ovrix::ParamInfo* info = ovrix::paramInfo(id);
  if (!info || info->kind == ParamKind::Ignored) return;
  // This comes before the inversion below, so setEqBlock receives the raw value and must do its
  // own inverting.
  if (id >= ovrix::kEqBlockFirst && id <= ovrix::kEqBlockLast) {
    setEqBlock(&e->eq, id, value);
    return;
  }
  // For an Inverted id, 0 becomes 1 and every other value becomes 0, so a host's 1 for active
  // reaches the module as bypass 0.
  const double v = info->kind == ParamKind::Inverted ? invert(value) : value;
  switch (id) {
    // The two engine flags read value rather than v, so they follow the host's number whatever
    // kind the table gives.
    case 1: e->bypassAll = value != 0.0 ? 1 : 0; break;  // NaN counts as on
    case 2: e->muteAll = value != 0.0 ? 1 : 0; break;
    case 3: OvrixVolume_SetBalance(&e->volume, v); break;
    case 4: OvrixBass_SetIntensity(&e->bass, v); break;
    case 5: OvrixBass_SetFrequency(&e->bass, v); break;
    case 6: OvrixBass_SetActive(&e->bass, v); break;
    case 7: OvrixTreble_SetThreshold(&e->treble, v); break;
    case 8: OvrixTreble_SetFreq(&e->treble, v); break;
    case 9: OvrixTreble_SetActive(&e->treble, v); break;
    case 10: OvrixStereo_SetEffect(&e->stereo, v); break;
    case 11: OvrixStereo_SetSpan(&e->stereo, v); break;
    case 12: OvrixStereo_SetTolerance(&e->stereo, v); break;
    case 13: OvrixStereo_SetBypass(&e->stereo, v); break;
    case 14: OvrixVolume_SetGain(&e->volume, v); break;
    case 15: OvrixVolume_SetDynamicRange(&e->volume, v); break;
    case 16: OvrixVolume_SetLowlevelGain(&e->volume, v); break;
    case 17: OvrixVolume_SetGateThreshold(&e->volume, v); break;
    case 19: OvrixVolume_SetKnee(&e->volume, v); break;
    case 20: OvrixVolume_SetActive(&e->volume, v); break;
    // Id 21 switches set 0 and id 39 set 1; the last argument is the only difference between them.
    case 21: OvrixEq_SetBypass(&e->eq, v != 0.0 ? 1 : 0, 0); break;
    case 27: OvrixVolume_SetCeiling(&e->volume, v); break;
    case 28: Crossover_SetOvrixBassHPActive(&e->crossover, v); break;
    case 29: Crossover_SetOvrixBassHPFreq(&e->crossover, v); break;
    // The gain is held in Q31, which ends just below 1.0. ConvertFracDouble clamps there, so a
    // trim above 0 dB gives no more than 0 dB does.
    case 32: e->trimInput = ConvertFracDouble(dbToGain(v)); break;
    case 37: OvrixBass_SetMix(&e->bass, v); break;
    case 39: OvrixEq_SetBypass(&e->eq, v != 0.0 ? 1 : 0, 1); break;
    case 150: OvrixDialog_SetBypass(&e->dialog, v); break;
    case 151: OvrixDialog_SetCenter(&e->dialog, v); break;
    case 152: OvrixDialog_SetSide(&e->dialog, v); break;
    case 153: OvrixVolume_SetLevelerActive(&e->volume, v); break;
    case 154: OvrixVolume_SetLevelerTarget(&e->volume, v); break;
    case 155: OvrixVolume_SetLevelerRange(&e->volume, v); break;
    case 156: OvrixVolume_SetLevelerCurve(&e->volume, v); break;
    // An id can be in the table and still have no case; its value is dropped.
    default: break;
  }
}

// Leaves *value as it was for unknown, Ignored and SetOnly ids, and for ids without a case, such
// as 3 and 8, which can be set but not read here.
void getParameter(OvrixAudioEngine* e, int32_t id, double* value) {
  const ovrix::ParamInfo* info = ovrix::paramInfo(id);
  if (!info || info->kind == ParamKind::Ignored || info->kind == ParamKind::SetOnly) return;
  if (id >= ovrix::kEqBlockFirst && id <= ovrix::kEqBlockLast) {
    getEqBlock(&e->eq, id, value);
  } else {
    switch (id) {
      case 1: *value = e->bypassAll != 0 ? 1.0 : 0.0; break;
      case 2: *value = e->muteAll != 0 ? 1.0 : 0.0; break;
      case 4: OvrixBass_GetIntensity(&e->bass, value); break;
      case 5: OvrixBass_GetFrequency(&e->bass, value); break;
      case 6: OvrixBass_GetActive(&e->bass, value); break;
      case 7: OvrixTreble_GetThreshold(&e->treble, value); break;
      case 9: OvrixTreble_GetActive(&e->treble, value); break;
      case 10: OvrixStereo_GetEffect(&e->stereo, value); break;
      case 11: OvrixStereo_GetSpan(&e->stereo, value); break;
      case 12: OvrixStereo_GetTolerance(&e->stereo, value); break;
      case 13: OvrixStereo_GetBypass(&e->stereo, value); break;
      case 14: OvrixVolume_GetGain(&e->volume, value); break;
      case 15: OvrixVolume_GetDynamicRange(&e->volume, value); break;
      case 16: OvrixVolume_GetLowlevelGain(&e->volume, value); break;
      case 17: OvrixVolume_GetGateThreshold(&e->volume, value); break;
      case 19: OvrixVolume_GetKnee(&e->volume, value); break;
      case 20: OvrixVolume_GetActive(&e->volume, value); break;
      case 21: OvrixEq_GetBypass(&e->eq, value, 0); break;
      case 27: OvrixVolume_GetCeiling(&e->volume, value); break;
      case 28: Crossover_GetOvrixBassHPActive(&e->crossover, value); break;
      case 29: Crossover_GetOvrixBassHPFreq(&e->crossover, value); break;
      // Computed from the stored Q31 word, so the answer carries its rounding and clamping: a trim
      // set to 0 dB reads back a hair below 0.
      case 32: *value = GainToDb(ConvertBackDouble(e->trimInput)); break;
      case 37: OvrixBass_GetMix(&e->bass, value); break;
      case 39: OvrixEq_GetBypass(&e->eq, value, 1); break;
      case 150: OvrixDialog_GetBypass(&e->dialog, value); break;
      case 151: OvrixDialog_GetCenter(&e->dialog, value); break;
      case 152: OvrixDialog_GetSide(&e->dialog, value); break;
      case 153: OvrixVolume_GetLevelerActive(&e->volume, value); break;
      case 154: OvrixVolume_GetLevelerTarget(&e->volume, value); break;
      case 155: OvrixVolume_GetLevelerRange(&e->volume, value); break;
      case 156: OvrixVolume_GetLevelerCurve(&e->volume, value); break;
      // Returns rather than breaks, so that the inversion below cannot alter a value no getter has
      // written.
      default: return;
    }
  }
  // Undoes the inversion made on setting: a stored bypass of 0 reads back as 1, active. Equaliser
  // ids pass through here too.
  if (info->kind == ParamKind::Inverted) *value = invert(*value);
}

}  // namespace

void OvrixAudio_SetParameter(OvrixAudioEngine* e, OvrixAudioParam* param) {
  EnterCritSec(e->lock);
  setParameter(e, param->id, param->value);
  LeaveCritSec(e->lock);
}

// The answer replaces param->value. There is no error result, so an id that cannot be read leaves
// the caller's number in place.
void OvrixAudio_GetParameter(OvrixAudioEngine* e, OvrixAudioParam* param) {
  getParameter(e, param->id, &param->value);
}

// The table's name is returned as a C string without a copy, so names there must end in a null
// character.
const char* GetIndexText(unsigned id) {
  const ovrix::ParamInfo* info = ovrix::paramInfo(id);
  return info && !info->name.empty() ? info->name.data() : "Unknown id";
}
