#pragma once
// The plugin's ports. Audio first, then the latency report, the host's bypass
// switch and the four selection controls, then one control port per parameter
// of the dictionary that reaches the engine, then the message port for the
// preset file. Names, units and kinds come from
// ovrix::kParams; the numeric range and default of each port are kept here,
// beside it, because the dictionary only describes them in words.
//
// Shared by the plugin, the Turtle generator of the ovrix tool and the tests.

#include <stdint.h>

#include <array>
#include <cctype>
#include <string>
#include <string_view>

#include "OvrixParams.h"

namespace ovrix::lv2 {

inline constexpr std::string_view kStereoUri = "urn:ovrix:lv2:stereo";
inline constexpr std::string_view kMonoUri = "urn:ovrix:lv2:mono";
inline constexpr std::string_view kStateUri = "urn:ovrix:lv2:state#";
inline constexpr std::string_view kBinaryBase = "ovrix";         // ovrix.so in the bundle
inline constexpr std::string_view kPresetFileName = "default.preset";

// The engine's output runs this many frames behind its input.
inline constexpr int kLatencyFrames = 64;

// Control ports before the parameters, after the audio ports.
enum FixedControl : uint32_t { kLatency, kEnabled, kSelectFirst, kSelectSecond, kMediaType, kTag,
                               kFixedControlCount };

struct ControlSpec {
  std::string_view symbol;
  std::string_view name;
  double min, max, def;
  bool integer, toggled;
};

inline constexpr ControlSpec kFixedControls[kFixedControlCount] = {
    {"latency", "Latency", 0, kLatencyFrames, kLatencyFrames, true, false},
    {"enabled", "Enabled", 0, 1, 1, false, true},
    // The active selection of the preset file, as a host selects it; a second
    // of 2 follows the media type.
    {"select_first", "Selection first", 0, 255, 1, true, false},
    {"select_second", "Selection second", 0, 255, 2, true, false},
    // -1 leaves the media type as it is: at first the one the preset file's
    // default bit gives.
    {"media_type", "Media type", -1, 253, -1, true, false},
    // 0: the sub-presets marked by their default bit.
    {"tag", "Tag", 0, 65535, 0, true, false},
};

inline constexpr uint32_t audioPortCount(bool stereo) { return stereo ? 4 : 2; }
inline constexpr uint32_t controlIndex(bool stereo, FixedControl c) {
  return audioPortCount(stereo) + c;
}
inline constexpr uint32_t firstParamIndex(bool stereo) {
  return audioPortCount(stereo) + kFixedControlCount;
}

struct Range {
  double min, max, def;
};

namespace detail {

struct RangeRow {
  ParamId id;
  Range r;
};

// Defaults are the values the engine's set-up puts in force, written as a host
// would set them (the dynamic range as a positive depth, the leveler target as
// set, not as read back). Where a setter clamps, the range is its clamp.
inline constexpr RangeRow kRanges[] = {
    {ParamId::Mute, {0, 1, 0}},
    {ParamId::Balance, {-100, 100, 0}},
    {ParamId::BassEffect, {0, 100, 100}},
    {ParamId::BassFrequency, {20, 650, 350}},
    {ParamId::BassActive, {0, 1, 0}},
    {ParamId::HfEffect, {0, 100, 0}},
    {ParamId::HfFrequency, {1000, 16000, 5000}},
    {ParamId::HfActive, {0, 1, 0}},
    {ParamId::ThreeDEffect, {0, 100, 0}},
    {ParamId::ThreeDSpan, {0, 2, 0}},
    {ParamId::ThreeDLowFrequency, {0, 10, 0}},
    {ParamId::ThreeDActive, {0, 1, 0}},
    {ParamId::IvolumeGain, {-30, 30, 0}},
    {ParamId::IvolumeDynamic, {0, 80, 80}},
    {ParamId::IvolumeLowLevelGain, {0, 24, 0}},
    {ParamId::IvolumeGate, {-120, 0, -96}},
    {ParamId::IvolumeHardknee, {0, 1, 1}},
    {ParamId::IvolumeActive, {0, 1, 0}},
    {ParamId::IpeqActive, {0, 1, 0}},
    {ParamId::IvolumeTrimOutput, {-30, -0.2, -0.2}},
    {ParamId::BassHighPassActive, {0, 1, 0}},
    {ParamId::BassHighPassFreq, {20, 650, 20}},  // set-up leaves 0 Hz, below the clamp
    {ParamId::TrimInput, {-30, 0, 0}},
    {ParamId::BassOriginalBass, {0, 1, 0}},
    {ParamId::EqBandSet1Active, {0, 1, 0}},
    {ParamId::CenterActive, {0, 1, 0}},
    {ParamId::CenterGainCenter, {0, 100, 50}},
    {ParamId::CenterGainLeftRight, {0, 100, 50}},
    {ParamId::LevelerActive, {0, 1, 1}},
    {ParamId::LevelerTarget, {-40, 0, 0}},
    {ParamId::LevelerRange, {0, 24, 0}},
    {ParamId::LevelerCurve, {0, 2, 0}},
};

// Equaliser fields: type, frequency, gain, Q, active. The set-up leaves every
// band at Q 10, above what the Q setter accepts (6), so the range reaches 10.
inline constexpr Range kEqRanges[5] = {
    {0, 4, 0}, {16, 20000, 500}, {-18, 18, 0}, {0.4, 10, 10}, {0, 1, 0}};

// Ids that reach the engine, except the engine bypass (the host's bypass is
// lv2:enabled) and the second equaliser set's bands 6 to 10, which it lacks.
constexpr bool exposed(const ParamInfo& p) {
  if (p.kind == ParamKind::Ignored || p.id == idOf(ParamId::BypassAll)) return false;
  return !inEqBlock(p.id) || eqAddress(p.id).bandExists();
}

constexpr int countExposed() {
  int n = 0;
  for (const ParamInfo& p : kParams) n += exposed(p) ? 1 : 0;
  return n;
}

}  // namespace detail

inline constexpr int kParamPortCount = detail::countExposed();

// Parameter id of every parameter port, in port order (ascending id).
inline constexpr std::array<int32_t, kParamPortCount> kPortParamIds = [] {
  std::array<int32_t, kParamPortCount> ids{};
  int n = 0;
  for (const ParamInfo& p : kParams)
    if (detail::exposed(p)) ids[n++] = p.id;
  return ids;
}();

constexpr Range paramRange(int32_t id) {
  if (inEqBlock(id)) return detail::kEqRanges[static_cast<size_t>(eqAddress(id).field)];
  for (const detail::RangeRow& row : detail::kRanges)
    if (idOf(row.id) == id) return row.r;
  return {0, 0, 0};
}

constexpr bool isToggled(const ParamInfo& p) {
  return p.kind == ParamKind::Switch || p.kind == ParamKind::Inverted ||
         p.unit == "switch (integer)";
}

constexpr bool isInteger(const ParamInfo& p) {
  return p.kind == ParamKind::BandType || p.unit.starts_with("selector") ||
         p.unit.starts_with("low-limit selector") || p.unit == "0, 1 or 2";
}

// The LV2 unit of a parameter, from the dictionary's unit text; empty if none.
constexpr std::string_view lv2Unit(const ParamInfo& p) {
  if (p.unit.starts_with("Hz")) return "hz";
  if (p.unit.starts_with("dB")) return "db";
  if (p.unit.starts_with("percent")) return "pc";
  return {};
}

// The kinds above read the dictionary's unit texts; a reworded text must not
// silently turn a switch into a knob.
constexpr const ParamInfo& info(ParamId id) { return kParams[static_cast<size_t>(idOf(id))]; }
static_assert(isToggled(info(ParamId::BassActive)) && isToggled(info(ParamId::ThreeDActive)) &&
              isToggled(info(eqBandParam(0, EqField::Active))) && isToggled(info(ParamId::LevelerActive)));
static_assert(isInteger(info(ParamId::ThreeDSpan)) && isInteger(info(ParamId::ThreeDLowFrequency)) &&
              isInteger(info(eqBandParam(0, EqField::Type))) && isInteger(info(ParamId::LevelerCurve)) &&
              !isInteger(info(ParamId::BassEffect)));
static_assert(lv2Unit(info(ParamId::BassFrequency)) == "hz" && lv2Unit(info(ParamId::IvolumeGain)) == "db" &&
              lv2Unit(info(ParamId::ThreeDEffect)) == "pc" && lv2Unit(info(eqBandParam(0, EqField::Gain))) == "db" &&
              lv2Unit(info(eqBandParam(0, EqField::Freq))) == "hz");

// The equaliser's second set has no names in the dictionary; it is "eq2".
inline std::string portSymbol(const ParamInfo& p) {
  std::string s;
  if (!p.name.empty()) {
    s = p.name.substr(p.name.starts_with("OVRP_") ? 5 : 0);
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }
  if (inEqBlock(p.id)) {
    const EqAddress a = eqAddress(p.id);
    static constexpr std::string_view kFields[5] = {"type", "freq", "gain", "q", "active"};
    return "eq2_band" + std::to_string(a.band + 1) + "_" + std::string(kFields[static_cast<size_t>(a.field)]);
  }
  if (p.id == idOf(ParamId::EqBandSet1Active)) return "eq2_active";
  return "param" + std::to_string(p.id);
}

// "OVRP_OVRIX_BASS_EFFECT" becomes "Ovrix bass effect".
inline std::string portName(const ParamInfo& p) {
  std::string s = portSymbol(p);
  for (char& c : s)
    if (c == '_') c = ' ';
  if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  return s;
}

// Names of the equaliser band types, for the type ports' scale points.
inline constexpr std::string_view kBandTypeNames[5] = {"Bell", "Low shelf", "High shelf",
                                                       "Low pass", "High pass"};

// After the parameters: the atom port that takes the host's patch:Set of the
// preset file (an atom:Path), the one parameter that is not a control port.
inline constexpr std::string_view kPresetFileParameter = "urn:ovrix:lv2:state#presetFile";
inline constexpr uint32_t messagePortIndex(bool stereo) { return firstParamIndex(stereo) + kParamPortCount; }

}  // namespace ovrix::lv2
