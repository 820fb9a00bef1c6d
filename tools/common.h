#pragma once
// Shared pieces of the ovrix tool: the one error type every command reports
// through, number parsing that accepts the whole text or nothing, and
// parameter lookup by name or id through the library's parameter table.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "OvrixParams.h"

namespace ovrixtool {

// A bad input or a failed operation; main prints "ovrix: <what>" and exits 1.
class Failure : public std::runtime_error {
 public:
  explicit Failure(const std::string& what) : std::runtime_error(what) {}
};

// The whole text as a double ("1e3", "-0.5", "nan", "inf"); nothing otherwise.
std::optional<double> parseDouble(std::string_view text);
// The whole text as a decimal integer; nothing otherwise, or when out of range.
std::optional<int64_t> parseInteger(std::string_view text);

// The shortest text that reads back as the same double ("650", "0.1", "nan").
std::string numberText(double v);

// A parameter id from its name (as GetIndexText gives it, case-insensitive,
// the "OVRP_" prefix optional; or a name of eq2Name), or from its decimal
// number up to maxId.
// Throws Failure naming the text when it is neither.
uint32_t resolveParamId(std::string_view text, uint32_t maxId);

// The name of an id, or its decimal number where it has none.
std::string paramKey(uint32_t id);

// The second equaliser set has no names in the library; the tool calls its
// switch (id 39) EQ2_ACTIVE and its five bands' fields EQ2_BAND<n>_TYPE,
// _FREQ, _GAIN, _Q and _ACTIVE. Empty for every other id.
inline constexpr uint32_t kEq2Switch = ovrix::idOf(ovrix::ParamId::EqBandSet1Active);
std::string eq2Name(uint32_t id);

// Text shown for a path in messages.
inline std::string inQuotes(std::string_view path) { return "'" + std::string(path) + "'"; }

// strerror of errno as a string.
std::string errnoText(int err);

}  // namespace ovrixtool
