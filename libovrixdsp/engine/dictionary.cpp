// Parameter dispatch: one adapter per row of the parameter table in
// OvrixParams.h carries the value to its module setter and reads it back from
// the getter. How a value is handed over (switch, inverted, truncated band
// type) and which rows are ignored or set-only come from that table; the
// adapters are checked against it when this file compiles.

#include <array>
#include <cstddef>
#include <type_traits>

#include "OvrixParams.h"
#include "engine/engine.h"
#include "modules/dspmath.h"
#include "modules/fixedpoint.h"

namespace {

using Engine = OvrixAudioEngine;
using ovrix::ParamId;
using ovrix::ParamKind;

// Reaches one row's module. `set` receives the value as the row's kind hands
// it over (an inverted row's value already inverted); `get` reads it back
// before that inversion. The id tells the equaliser block's band and set.
struct Adapter {
  void (*set)(Engine*, int32_t id, double value) = nullptr;
  void (*get)(Engine*, int32_t id, double* value) = nullptr;
};

// A module's Set(module*, double) and, unless the row is set-only, its
// Get(module*, double*).
template <auto member, auto setter, auto getter = nullptr>
constexpr Adapter module() {
  Adapter a;
  a.set = [](Engine* e, int32_t, double v) { setter(&(e->*member), v); };
  if constexpr (!std::is_same_v<decltype(getter), std::nullptr_t>)
    a.get = [](Engine* e, int32_t, double* v) { getter(&(e->*member), v); };
  return a;
}

// Band and band set of an id in the equaliser block.
constexpr int32_t bandOf(int32_t id) { return ovrix::eqAddress(id).band; }
constexpr int32_t setOf(int32_t id) { return ovrix::eqAddress(id).set; }

template <auto setter, auto getter>
constexpr Adapter eqBand() {
  return {[](Engine* e, int32_t id, double v) { setter(&e->eq, bandOf(id), v, setOf(id)); },
          [](Engine* e, int32_t id, double* v) { getter(&e->eq, bandOf(id), v, setOf(id)); }};
}

// A band set's switch: the module keeps a bypass flag.
template <int32_t set>
constexpr Adapter eqSet() {
  return {[](Engine* e, int32_t, double v) { OvrixEq_SetBypass(&e->eq, v != 0.0 ? 1 : 0, set); },
          [](Engine* e, int32_t, double* v) { OvrixEq_GetBypass(&e->eq, v, set); }};
}

// An engine switch: any value but 0 turns it on, NaN too.
template <auto member>
constexpr Adapter engineSwitch() {
  return {[](Engine* e, int32_t, double v) { e->*member = v != 0.0 ? 1 : 0; },
          [](Engine* e, int32_t, double* v) { *v = e->*member != 0 ? 1.0 : 0.0; }};
}

// The equaliser block's five fields, in the order of EqField.
constexpr Adapter kEqFields[5] = {
    {[](Engine* e, int32_t id, double v) {
       OvrixEq_SetType(&e->eq, bandOf(id), ovrix::truncToInt32(v), setOf(id));
     },
     [](Engine* e, int32_t id, double* v) { OvrixEq_GetType(&e->eq, bandOf(id), v, setOf(id)); }},
    eqBand<OvrixEq_SetFrq, OvrixEq_GetFrq>(),
    eqBand<OvrixEq_SetGain, OvrixEq_GetGain>(),
    eqBand<OvrixEq_SetdQ, OvrixEq_GetdQ>(),
    {[](Engine* e, int32_t id, double v) {
       OvrixEq_SetBandBypass(&e->eq, bandOf(id), v != 0.0 ? 1 : 0, setOf(id));
     },
     [](Engine* e, int32_t id, double* v) {
       OvrixEq_GetBandBypass(&e->eq, bandOf(id), v, setOf(id));
     }},
};

struct Entry {
  ParamId id;
  Adapter adapter;
};

// Every row outside the equaliser block that reaches a module.
constexpr Entry kEntries[] = {
    {ParamId::BypassAll, engineSwitch<&Engine::bypassAll>()},
    {ParamId::Mute, engineSwitch<&Engine::muteAll>()},
    {ParamId::Balance, module<&Engine::volume, OvrixVolume_SetBalance>()},
    {ParamId::BassEffect, module<&Engine::bass, OvrixBass_SetIntensity, OvrixBass_GetIntensity>()},
    {ParamId::BassFrequency,
     module<&Engine::bass, OvrixBass_SetFrequency, OvrixBass_GetFrequency>()},
    {ParamId::BassActive, module<&Engine::bass, OvrixBass_SetActive, OvrixBass_GetActive>()},
    {ParamId::HfEffect,
     module<&Engine::treble, OvrixTreble_SetThreshold, OvrixTreble_GetThreshold>()},
    {ParamId::HfFrequency, module<&Engine::treble, OvrixTreble_SetFreq>()},
    {ParamId::HfActive, module<&Engine::treble, OvrixTreble_SetActive, OvrixTreble_GetActive>()},
    {ParamId::ThreeDEffect, module<&Engine::stereo, OvrixStereo_SetEffect, OvrixStereo_GetEffect>()},
    {ParamId::ThreeDSpan, module<&Engine::stereo, OvrixStereo_SetSpan, OvrixStereo_GetSpan>()},
    {ParamId::ThreeDLowFrequency,
     module<&Engine::stereo, OvrixStereo_SetTolerance, OvrixStereo_GetTolerance>()},
    {ParamId::ThreeDActive, module<&Engine::stereo, OvrixStereo_SetBypass, OvrixStereo_GetBypass>()},
    {ParamId::IvolumeGain, module<&Engine::volume, OvrixVolume_SetGain, OvrixVolume_GetGain>()},
    {ParamId::IvolumeDynamic,
     module<&Engine::volume, OvrixVolume_SetDynamicRange, OvrixVolume_GetDynamicRange>()},
    {ParamId::IvolumeLowLevelGain,
     module<&Engine::volume, OvrixVolume_SetLowlevelGain, OvrixVolume_GetLowlevelGain>()},
    {ParamId::IvolumeGate,
     module<&Engine::volume, OvrixVolume_SetGateThreshold, OvrixVolume_GetGateThreshold>()},
    {ParamId::IvolumeHardknee, module<&Engine::volume, OvrixVolume_SetKnee, OvrixVolume_GetKnee>()},
    {ParamId::IvolumeActive, module<&Engine::volume, OvrixVolume_SetActive, OvrixVolume_GetActive>()},
    {ParamId::IpeqActive, eqSet<0>()},
    {ParamId::IvolumeTrimOutput,
     module<&Engine::volume, OvrixVolume_SetCeiling, OvrixVolume_GetCeiling>()},
    {ParamId::BassHighPassActive,
     module<&Engine::crossover, Crossover_SetOvrixBassHPActive, Crossover_GetOvrixBassHPActive>()},
    {ParamId::BassHighPassFreq,
     module<&Engine::crossover, Crossover_SetOvrixBassHPFreq, Crossover_GetOvrixBassHPFreq>()},
    {ParamId::TrimInput,
     {[](Engine* e, int32_t, double v) { e->trimInput = ConvertFracDouble(dbToGain(v)); },
      [](Engine* e, int32_t, double* v) { *v = GainToDb(ConvertBackDouble(e->trimInput)); }}},
    {ParamId::BassOriginalBass, module<&Engine::bass, OvrixBass_SetMix, OvrixBass_GetMix>()},
    {ParamId::EqBandSet1Active, eqSet<1>()},
    {ParamId::CenterActive, module<&Engine::dialog, OvrixDialog_SetBypass, OvrixDialog_GetBypass>()},
    {ParamId::CenterGainCenter,
     module<&Engine::dialog, OvrixDialog_SetCenter, OvrixDialog_GetCenter>()},
    {ParamId::CenterGainLeftRight,
     module<&Engine::dialog, OvrixDialog_SetSide, OvrixDialog_GetSide>()},
    {ParamId::LevelerActive,
     module<&Engine::volume, OvrixVolume_SetLevelerActive, OvrixVolume_GetLevelerActive>()},
    {ParamId::LevelerTarget,
     module<&Engine::volume, OvrixVolume_SetLevelerTarget, OvrixVolume_GetLevelerTarget>()},
    {ParamId::LevelerRange,
     module<&Engine::volume, OvrixVolume_SetLevelerRange, OvrixVolume_GetLevelerRange>()},
    {ParamId::LevelerCurve,
     module<&Engine::volume, OvrixVolume_SetLevelerCurve, OvrixVolume_GetLevelerCurve>()},
};

constexpr std::array<Adapter, ovrix::kParamCount> buildAdapters() {
  std::array<Adapter, ovrix::kParamCount> t{};
  for (int32_t id = ovrix::kEqBlockFirst; id <= ovrix::kEqBlockLast; ++id)
    t[static_cast<size_t>(id)] = kEqFields[static_cast<size_t>(ovrix::eqAddress(id).field)];
  for (const Entry& e : kEntries) t[static_cast<size_t>(ovrix::idOf(e.id))] = e.adapter;
  return t;
}

constexpr std::array<Adapter, ovrix::kParamCount> kAdapters = buildAdapters();

// Every row the table does not ignore has a setter, and a getter unless it is set-only.
constexpr bool adaptersFollowTheTable() {
  for (size_t id = 0; id < kAdapters.size(); ++id) {
    const ParamKind kind = ovrix::kParams[id].kind;
    if ((kAdapters[id].set != nullptr) != (kind != ParamKind::Ignored)) return false;
    if ((kAdapters[id].get != nullptr) != (kind != ParamKind::Ignored && kind != ParamKind::SetOnly))
      return false;
  }
  return true;
}
static_assert(adaptersFollowTheTable());

// Modules keep bypass flags where the parameter means "active": 0 passes 1.
double invert(double value) { return value == 0.0 ? 1.0 : 0.0; }

void setParameter(Engine* e, int32_t id, double value) {
  const ovrix::ParamInfo* info = ovrix::paramInfo(id);
  if (!info) return;
  const Adapter& a = kAdapters[static_cast<size_t>(id)];
  if (a.set) a.set(e, id, info->kind == ParamKind::Inverted ? invert(value) : value);
}

void getParameter(Engine* e, int32_t id, double* value) {
  const ovrix::ParamInfo* info = ovrix::paramInfo(id);
  if (!info) return;
  const Adapter& a = kAdapters[static_cast<size_t>(id)];
  if (!a.get) return;
  a.get(e, id, value);
  if (info->kind == ParamKind::Inverted) *value = invert(*value);
}

}  // namespace

void OvrixAudio_SetParameter(OvrixAudioEngine* e, OvrixAudioParam* param) {
  EnterCritSec(e->lock);
  setParameter(e, param->id, param->value);
  LeaveCritSec(e->lock);
}

void OvrixAudio_GetParameter(OvrixAudioEngine* e, OvrixAudioParam* param) {
  getParameter(e, param->id, &param->value);
}

const char* GetIndexText(unsigned id) {
  const ovrix::ParamInfo* info = ovrix::paramInfo(id);
  return info && !info->name.empty() ? info->name.data() : "Unknown id";
}
