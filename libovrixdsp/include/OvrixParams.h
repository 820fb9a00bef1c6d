#pragma once
// The parameter dictionary: for every id 0 to 163 its name, the module it
// reaches, its unit or range, and how a value is handed over. The engine's
// dispatch and GetIndexText read this table, and so do tools; nothing about a
// parameter is written anywhere else.

#include <array>
#include <cstdint>
#include <string_view>

namespace ovrix {

enum class ParamKind : uint8_t {
  Ignored,       // accepted and dropped on set, untouched on read
  Value,         // the double goes to the module setter unchanged
  Switch,        // engine switch: non-zero (NaN too) is on
  Inverted,      // the module keeps a bypass flag: 0 passes 1, anything else 0
  BandType,      // equaliser band type, truncated toward zero first
  SetOnly,       // set goes to the module, a read leaves the value untouched
};

// The id of every row by name. The rows below are keyed by these, so an id
// is written once; the equaliser block (40 to 134) is reached through
// eqBandParam.
enum class ParamId : int32_t {
  SystemType = 0,
  BypassAll = 1,
  Mute = 2,
  Balance = 3,
  BassEffect = 4,
  BassFrequency = 5,
  BassActive = 6,
  HfEffect = 7,
  HfFrequency = 8,
  HfActive = 9,
  ThreeDEffect = 10,
  ThreeDSpan = 11,
  ThreeDLowFrequency = 12,
  ThreeDActive = 13,
  IvolumeGain = 14,
  IvolumeDynamic = 15,
  IvolumeLowLevelGain = 16,
  IvolumeGate = 17,
  IvolumeALevelerActive = 18,
  IvolumeHardknee = 19,
  IvolumeActive = 20,
  IpeqActive = 21,
  AttachSystemVolume = 22,
  IvolumeALevelerThreshold = 23,
  IvolumeBLevelerActive = 24,
  IvolumeBLevelerThreshold = 25,
  IvolumeLevelerSelect = 26,
  IvolumeTrimOutput = 27,
  BassHighPassActive = 28,
  BassHighPassFreq = 29,
  AeqActive = 30,
  TrimInput = 32,
  IvolumeRangeFactor = 33,
  BassRangeFactor = 34,
  HfRangeFactor = 35,
  ThreeDRangeFactor = 36,
  BassOriginalBass = 37,
  EqBandSet1Active = 39,
  CenterActive = 150,
  CenterGainCenter = 151,
  CenterGainLeftRight = 152,
  LevelerActive = 153,
  LevelerTarget = 154,
  LevelerRange = 155,
  LevelerCurve = 156,
  BassCompInt = 157,
  BassCutoffRatio = 158,
  BassIntensityRatio = 159,
  BassOutputLpRatioA = 160,
  BassOutputLpRatioB = 161,
  BassInputHpRatio = 162,
  BassAmount = 163,
};

constexpr int32_t idOf(ParamId p) { return static_cast<int32_t>(p); }

struct ParamInfo {
  int32_t id;
  std::string_view name;    // empty where the id has no name
  std::string_view module;  // "engine", "volume", "bass", ...; empty when ignored
  std::string_view unit;    // unit or range the setter expects
  ParamKind kind;
};

inline constexpr int32_t kParamCount = 164;
inline constexpr int32_t kEqBlockFirst = 40;
inline constexpr int32_t kEqBlockLast = 134;

// The fields of one equaliser band, in their order within the block.
enum class EqField : int32_t { Type, Freq, Gain, Q, Active };

// Band 0 to 9 of band set 0, or band 0 to 4 of band set 1.
constexpr ParamId eqBandParam(int32_t band, EqField field, int32_t set = 0) {
  return static_cast<ParamId>(kEqBlockFirst + band * 10 + set * 5 + static_cast<int32_t>(field));
}

constexpr bool inEqBlock(int32_t id) { return id >= kEqBlockFirst && id <= kEqBlockLast; }

// What an id of the equaliser block addresses: band = (id - 40) / 10, field
// = (id - 40) % 10; fields 0 to 4 address band set 0, 5 to 9 band set 1.
struct EqAddress {
  int32_t band;
  EqField field;
  int32_t set;
  // Band set 1 has five bands: its ids for bands 5 to 9 reach no band.
  constexpr bool bandExists() const { return set == 0 || band < 5; }
};

constexpr EqAddress eqAddress(int32_t id) {
  const int32_t k = id - kEqBlockFirst;
  return {k / 10, static_cast<EqField>(k % 5), k % 10 / 5};
}

namespace detail {

struct Row {
  ParamId id;
  std::string_view name;
  std::string_view module;
  std::string_view unit;
  ParamKind kind;
};

inline constexpr Row kRows[] = {
    {ParamId::SystemType, "OVRP_SYSTEM_TYPE", "", "", ParamKind::Ignored},
    {ParamId::BypassAll, "OVRP_BYPASS_ALL", "engine", "switch", ParamKind::Switch},
    {ParamId::Mute, "OVRP_MUTE", "engine", "switch", ParamKind::Switch},
    {ParamId::Balance, "OVRP_BALANCE", "volume", "-100 (left) to 100 (right)", ParamKind::SetOnly},
    {ParamId::BassEffect, "OVRP_OVRIX_BASS_EFFECT", "bass", "percent, 0 to 100", ParamKind::Value},
    {ParamId::BassFrequency, "OVRP_OVRIX_BASS_FREQUENCY", "bass", "Hz, 20 to 650", ParamKind::Value},
    {ParamId::BassActive, "OVRP_OVRIX_BASS_ACTIVE", "bass", "switch (integer)", ParamKind::Value},
    {ParamId::HfEffect, "OVRP_OVRIX_HF_EFFECT", "treble", "amount, 100 gives a -12 dB threshold", ParamKind::Value},
    {ParamId::HfFrequency, "OVRP_OVRIX_HF_FREQUENCY", "treble", "Hz", ParamKind::SetOnly},
    {ParamId::HfActive, "OVRP_OVRIX_HF_ACTIVE", "treble", "switch (integer)", ParamKind::Value},
    {ParamId::ThreeDEffect, "OVRP_OVRIX_3D_EFFECT", "widener", "percent", ParamKind::Value},
    {ParamId::ThreeDSpan, "OVRP_OVRIX_3D_SPAN", "widener", "selector 0 to 2", ParamKind::Value},
    {ParamId::ThreeDLowFrequency, "OVRP_OVRIX_3D_LOW_FREQUENCY", "widener", "low-limit selector 0 to 10", ParamKind::Value},
    {ParamId::ThreeDActive, "OVRP_OVRIX_3D_ACTIVE", "widener", "switch", ParamKind::Inverted},
    {ParamId::IvolumeGain, "OVRP_IVOLUME_GAIN", "volume", "dB", ParamKind::Value},
    {ParamId::IvolumeDynamic, "OVRP_IVOLUME_DYNAMIC", "volume", "dB", ParamKind::Value},
    {ParamId::IvolumeLowLevelGain, "OVRP_IVOLUME_LOW_LEVEL_GAIN", "volume", "dB", ParamKind::Value},
    {ParamId::IvolumeGate, "OVRP_IVOLUME_GATE", "volume", "dB", ParamKind::Value},
    {ParamId::IvolumeALevelerActive, "OVRP_IVOLUME_A_LEVELER_ACTIVE", "", "", ParamKind::Ignored},
    {ParamId::IvolumeHardknee, "OVRP_IVOLUME_HARDKNEE", "volume", "switch", ParamKind::Inverted},
    {ParamId::IvolumeActive, "OVRP_IVOLUME_ACTIVE", "volume", "switch (integer)", ParamKind::Value},
    {ParamId::IpeqActive, "OVRP_IPEQ_ACTIVE", "eq", "switch (band set 0)", ParamKind::Inverted},
    {ParamId::AttachSystemVolume, "OVRP_ATTACH_SYSTEM_VOLUME", "", "", ParamKind::Ignored},
    {ParamId::IvolumeALevelerThreshold, "OVRP_IVOLUME_A_LEVELER_THRESHOLD", "", "", ParamKind::Ignored},
    {ParamId::IvolumeBLevelerActive, "OVRP_IVOLUME_B_LEVELER_ACTIVE", "", "", ParamKind::Ignored},
    {ParamId::IvolumeBLevelerThreshold, "OVRP_IVOLUME_B_LEVELER_THRESHOLD", "", "", ParamKind::Ignored},
    {ParamId::IvolumeLevelerSelect, "OVRP_IVOLUME_LEVELER_SELECT", "", "", ParamKind::Ignored},
    {ParamId::IvolumeTrimOutput, "OVRP_IVOLUME_TRIM_OUTPUT", "volume", "dB, at most -0.2", ParamKind::Value},
    {ParamId::BassHighPassActive, "OVRP_OVRIX_BASS_HIGH_PASS_ACTIVE", "crossover", "switch", ParamKind::Inverted},
    {ParamId::BassHighPassFreq, "OVRP_OVRIX_BASS_HIGH_PASS_FREQ", "crossover", "Hz, 20 to 650", ParamKind::Value},
    {ParamId::AeqActive, "OVRP_AEQ_ACTIVE", "", "", ParamKind::Ignored},
    {ParamId::TrimInput, "OVRP_TRIM_INPUT", "engine", "dB, at most 0", ParamKind::Value},
    {ParamId::IvolumeRangeFactor, "OVRP_IVOLUME_RANGE_FACTOR", "", "", ParamKind::Ignored},
    {ParamId::BassRangeFactor, "OVRP_OVRIX_BASS_RANGE_FACTOR", "", "", ParamKind::Ignored},
    {ParamId::HfRangeFactor, "OVRP_OVRIX_HF_RANGE_FACTOR", "", "", ParamKind::Ignored},
    {ParamId::ThreeDRangeFactor, "OVRP_OVRIX_3D_RANGE_FACTOR", "", "", ParamKind::Ignored},
    {ParamId::BassOriginalBass, "OVRP_OVRIX_BASS_ORIGINAL_BASS", "bass", "switch (integer)", ParamKind::Value},
    {ParamId::EqBandSet1Active, "", "eq", "switch (band set 1)", ParamKind::Inverted},
    {ParamId::CenterActive, "OVRP_CENTER_ACTIVE", "centre", "switch", ParamKind::Inverted},
    {ParamId::CenterGainCenter, "OVRP_CENTER_GAIN_CENTER", "centre", "percent", ParamKind::Value},
    {ParamId::CenterGainLeftRight, "OVRP_CENTER_GAIN_LEFTRIGHT", "centre", "percent", ParamKind::Value},
    {ParamId::LevelerActive, "OVRP_LEVELER_ACTIVE", "volume", "switch (integer)", ParamKind::Value},
    {ParamId::LevelerTarget, "OVRP_LEVELER_TARGET", "volume", "dB", ParamKind::Value},
    {ParamId::LevelerRange, "OVRP_LEVELER_RANGE", "volume", "dB", ParamKind::Value},
    {ParamId::LevelerCurve, "OVRP_LEVELER_CURVE", "volume", "0, 1 or 2", ParamKind::Value},
    {ParamId::BassCompInt, "OVRP_OVRIX_BASS_COMP_INT", "", "", ParamKind::Ignored},
    {ParamId::BassCutoffRatio, "OVRP_OVRIX_BASS_CUTOFF_RATIO", "", "", ParamKind::Ignored},
    {ParamId::BassIntensityRatio, "OVRP_OVRIX_BASS_INTENSITY_RATIO", "", "", ParamKind::Ignored},
    {ParamId::BassOutputLpRatioA, "OVRP_OVRIX_BASS_OUTPUT_LP_RATIO_A", "", "", ParamKind::Ignored},
    {ParamId::BassOutputLpRatioB, "OVRP_OVRIX_BASS_OUTPUT_LP_RATIO_B", "", "", ParamKind::Ignored},
    {ParamId::BassInputHpRatio, "OVRP_OVRIX_BASS_INPUT_HP_RATIO", "", "", ParamKind::Ignored},
    {ParamId::BassAmount, "OVRP_OVRIX_BASS_AMOUNT", "", "", ParamKind::Ignored},
};

// Names of the equaliser block's band set 0 fields: "OVRP_BAND<n>_<suffix>".
inline constexpr std::string_view kBandNames[10][5] = {
    {"OVRP_BAND1_TYPE", "OVRP_BAND1_FREQ", "OVRP_BAND1_GAIN", "OVRP_BAND1_Q", "OVRP_BAND1_ACTIVE"},
    {"OVRP_BAND2_TYPE", "OVRP_BAND2_FREQ", "OVRP_BAND2_GAIN", "OVRP_BAND2_Q", "OVRP_BAND2_ACTIVE"},
    {"OVRP_BAND3_TYPE", "OVRP_BAND3_FREQ", "OVRP_BAND3_GAIN", "OVRP_BAND3_Q", "OVRP_BAND3_ACTIVE"},
    {"OVRP_BAND4_TYPE", "OVRP_BAND4_FREQ", "OVRP_BAND4_GAIN", "OVRP_BAND4_Q", "OVRP_BAND4_ACTIVE"},
    {"OVRP_BAND5_TYPE", "OVRP_BAND5_FREQ", "OVRP_BAND5_GAIN", "OVRP_BAND5_Q", "OVRP_BAND5_ACTIVE"},
    {"OVRP_BAND6_TYPE", "OVRP_BAND6_FREQ", "OVRP_BAND6_GAIN", "OVRP_BAND6_Q", "OVRP_BAND6_ACTIVE"},
    {"OVRP_BAND7_TYPE", "OVRP_BAND7_FREQ", "OVRP_BAND7_GAIN", "OVRP_BAND7_Q", "OVRP_BAND7_ACTIVE"},
    {"OVRP_BAND8_TYPE", "OVRP_BAND8_FREQ", "OVRP_BAND8_GAIN", "OVRP_BAND8_Q", "OVRP_BAND8_ACTIVE"},
    {"OVRP_BAND9_TYPE", "OVRP_BAND9_FREQ", "OVRP_BAND9_GAIN", "OVRP_BAND9_Q", "OVRP_BAND9_ACTIVE"},
    {"OVRP_BAND10_TYPE", "OVRP_BAND10_FREQ", "OVRP_BAND10_GAIN", "OVRP_BAND10_Q",
     "OVRP_BAND10_ACTIVE"},
};

inline constexpr std::string_view kBandUnits[5] = {
    "type 0 to 4 (truncated)", "Hz", "dB", "Q", "switch"};

// An id of the equaliser block; band set 1 has no names.
constexpr ParamInfo eqBlockInfo(int32_t id) {
  const EqAddress a = eqAddress(id);
  const auto f = static_cast<size_t>(a.field);
  const ParamKind kind = a.field == EqField::Type     ? ParamKind::BandType
                         : a.field == EqField::Active ? ParamKind::Inverted
                                                      : ParamKind::Value;
  return {id, a.set == 1 ? std::string_view{} : kBandNames[a.band][f], "eq", kBandUnits[f], kind};
}

// Every row names an id outside the equaliser block once, in ascending order.
constexpr bool rowsInOrder() {
  int32_t last = -1;
  for (const Row& r : kRows) {
    const int32_t id = idOf(r.id);
    if (id <= last || id >= kParamCount || inEqBlock(id)) return false;
    last = id;
  }
  return true;
}
static_assert(rowsInOrder());

constexpr std::array<ParamInfo, kParamCount> buildTable() {
  std::array<ParamInfo, kParamCount> t{};
  for (int32_t id = 0; id < kParamCount; ++id) t[id] = {id, {}, {}, {}, ParamKind::Ignored};
  for (int32_t id = kEqBlockFirst; id <= kEqBlockLast; ++id) t[id] = eqBlockInfo(id);
  for (const Row& r : kRows) t[idOf(r.id)] = {idOf(r.id), r.name, r.module, r.unit, r.kind};
  return t;
}

}  // namespace detail

inline constexpr std::array<ParamInfo, kParamCount> kParams = detail::buildTable();

// The table row of an id, or null outside 0 to 163.
constexpr const ParamInfo* paramInfo(int64_t id) {
  return id >= 0 && id < kParamCount ? &kParams[static_cast<size_t>(id)] : nullptr;
}

constexpr int countNamedParams() {
  int n = 0;
  for (const ParamInfo& p : kParams) n += p.name.empty() ? 0 : 1;
  return n;
}
static_assert(countNamedParams() == 101);
static_assert(kParams[45].kind == ParamKind::BandType && kParams[45].name.empty());
static_assert(kParams[134].name == "OVRP_BAND10_ACTIVE");
static_assert(idOf(eqBandParam(9, EqField::Active)) == 134 && idOf(eqBandParam(0, EqField::Type, 1)) == 45);
constexpr bool eqAddressesRoundTrip() {
  for (int32_t id = kEqBlockFirst; id <= kEqBlockLast; ++id) {
    const EqAddress a = eqAddress(id);
    if (idOf(eqBandParam(a.band, a.field, a.set)) != id) return false;
  }
  return true;
}
static_assert(eqAddressesRoundTrip());

}  // namespace ovrix
