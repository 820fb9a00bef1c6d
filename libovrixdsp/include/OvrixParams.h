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

namespace detail {

struct Row {
  int32_t id;
  std::string_view name;
  std::string_view module;
  std::string_view unit;
  ParamKind kind;
};

inline constexpr Row kRows[] = {
    {0, "OVRP_SYSTEM_TYPE", "", "", ParamKind::Ignored},
    {1, "OVRP_BYPASS_ALL", "engine", "switch", ParamKind::Switch},
    {2, "OVRP_MUTE", "engine", "switch", ParamKind::Switch},
    {3, "OVRP_BALANCE", "volume", "-100 (left) to 100 (right)", ParamKind::SetOnly},
    {4, "OVRP_OVRIX_BASS_EFFECT", "bass", "percent, 0 to 100", ParamKind::Value},
    {5, "OVRP_OVRIX_BASS_FREQUENCY", "bass", "Hz, 20 to 650", ParamKind::Value},
    {6, "OVRP_OVRIX_BASS_ACTIVE", "bass", "switch (integer)", ParamKind::Value},
    {7, "OVRP_OVRIX_HF_EFFECT", "treble", "amount, 100 gives a -12 dB threshold", ParamKind::Value},
    {8, "OVRP_OVRIX_HF_FREQUENCY", "treble", "Hz", ParamKind::SetOnly},
    {9, "OVRP_OVRIX_HF_ACTIVE", "treble", "switch (integer)", ParamKind::Value},
    {10, "OVRP_OVRIX_3D_EFFECT", "widener", "percent", ParamKind::Value},
    {11, "OVRP_OVRIX_3D_SPAN", "widener", "selector 0 to 2", ParamKind::Value},
    {12, "OVRP_OVRIX_3D_LOW_FREQUENCY", "widener", "low-limit selector 0 to 10", ParamKind::Value},
    {13, "OVRP_OVRIX_3D_ACTIVE", "widener", "switch", ParamKind::Inverted},
    {14, "OVRP_IVOLUME_GAIN", "volume", "dB", ParamKind::Value},
    {15, "OVRP_IVOLUME_DYNAMIC", "volume", "dB", ParamKind::Value},
    {16, "OVRP_IVOLUME_LOW_LEVEL_GAIN", "volume", "dB", ParamKind::Value},
    {17, "OVRP_IVOLUME_GATE", "volume", "dB", ParamKind::Value},
    {18, "OVRP_IVOLUME_A_LEVELER_ACTIVE", "", "", ParamKind::Ignored},
    {19, "OVRP_IVOLUME_HARDKNEE", "volume", "switch", ParamKind::Inverted},
    {20, "OVRP_IVOLUME_ACTIVE", "volume", "switch (integer)", ParamKind::Value},
    {21, "OVRP_IPEQ_ACTIVE", "eq", "switch (band set 0)", ParamKind::Inverted},
    {22, "OVRP_ATTACH_SYSTEM_VOLUME", "", "", ParamKind::Ignored},
    {23, "OVRP_IVOLUME_A_LEVELER_THRESHOLD", "", "", ParamKind::Ignored},
    {24, "OVRP_IVOLUME_B_LEVELER_ACTIVE", "", "", ParamKind::Ignored},
    {25, "OVRP_IVOLUME_B_LEVELER_THRESHOLD", "", "", ParamKind::Ignored},
    {26, "OVRP_IVOLUME_LEVELER_SELECT", "", "", ParamKind::Ignored},
    {27, "OVRP_IVOLUME_TRIM_OUTPUT", "volume", "dB, at most -0.2", ParamKind::Value},
    {28, "OVRP_OVRIX_BASS_HIGH_PASS_ACTIVE", "crossover", "switch", ParamKind::Inverted},
    {29, "OVRP_OVRIX_BASS_HIGH_PASS_FREQ", "crossover", "Hz, 20 to 650", ParamKind::Value},
    {30, "OVRP_AEQ_ACTIVE", "", "", ParamKind::Ignored},
    {32, "OVRP_TRIM_INPUT", "engine", "dB, at most 0", ParamKind::Value},
    {33, "OVRP_IVOLUME_RANGE_FACTOR", "", "", ParamKind::Ignored},
    {34, "OVRP_OVRIX_BASS_RANGE_FACTOR", "", "", ParamKind::Ignored},
    {35, "OVRP_OVRIX_HF_RANGE_FACTOR", "", "", ParamKind::Ignored},
    {36, "OVRP_OVRIX_3D_RANGE_FACTOR", "", "", ParamKind::Ignored},
    {37, "OVRP_OVRIX_BASS_ORIGINAL_BASS", "bass", "switch (integer)", ParamKind::Value},
    {39, "", "eq", "switch (band set 1)", ParamKind::Inverted},
    {150, "OVRP_CENTER_ACTIVE", "centre", "switch", ParamKind::Inverted},
    {151, "OVRP_CENTER_GAIN_CENTER", "centre", "percent", ParamKind::Value},
    {152, "OVRP_CENTER_GAIN_LEFTRIGHT", "centre", "percent", ParamKind::Value},
    {153, "OVRP_LEVELER_ACTIVE", "volume", "switch (integer)", ParamKind::Value},
    {154, "OVRP_LEVELER_TARGET", "volume", "dB", ParamKind::Value},
    {155, "OVRP_LEVELER_RANGE", "volume", "dB", ParamKind::Value},
    {156, "OVRP_LEVELER_CURVE", "volume", "0, 1 or 2", ParamKind::Value},
    {157, "OVRP_OVRIX_BASS_COMP_INT", "", "", ParamKind::Ignored},
    {158, "OVRP_OVRIX_BASS_CUTOFF_RATIO", "", "", ParamKind::Ignored},
    {159, "OVRP_OVRIX_BASS_INTENSITY_RATIO", "", "", ParamKind::Ignored},
    {160, "OVRP_OVRIX_BASS_OUTPUT_LP_RATIO_A", "", "", ParamKind::Ignored},
    {161, "OVRP_OVRIX_BASS_OUTPUT_LP_RATIO_B", "", "", ParamKind::Ignored},
    {162, "OVRP_OVRIX_BASS_INPUT_HP_RATIO", "", "", ParamKind::Ignored},
    {163, "OVRP_OVRIX_BASS_AMOUNT", "", "", ParamKind::Ignored},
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

// The equaliser block: band = (id - 40) / 10, field = (id - 40) % 10; fields 0
// to 4 address band set 0, 5 to 9 band set 1 (five bands, no names).
constexpr ParamInfo eqBlockInfo(int32_t id) {
  const int32_t k = id - kEqBlockFirst;
  const int32_t band = k / 10;
  const int32_t field = k % 10;
  const int32_t f = field % 5;
  const bool set1 = field >= 5;
  const ParamKind kind = f == 0 ? ParamKind::BandType : f == 4 ? ParamKind::Inverted : ParamKind::Value;
  return {id, set1 ? std::string_view{} : kBandNames[band][f], "eq", kBandUnits[f], kind};
}

constexpr std::array<ParamInfo, kParamCount> buildTable() {
  std::array<ParamInfo, kParamCount> t{};
  for (int32_t id = 0; id < kParamCount; ++id) t[id] = {id, {}, {}, {}, ParamKind::Ignored};
  for (int32_t id = kEqBlockFirst; id <= kEqBlockLast; ++id) t[id] = eqBlockInfo(id);
  for (const Row& r : kRows) t[r.id] = {r.id, r.name, r.module, r.unit, r.kind};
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

}  // namespace ovrix
