/*
 * Turns command-line text into numbers and parameter ids, and ids back into names. Parsers report
 * bad text as an empty optional, while the id lookup throws Failure. Lookup by name tries the
 * library's table first, then names that eq2Name builds on the fly, so both directions share one
 * spelling.
 */
#include "common.h"

#include <string.h>

#include <cctype>
#include <charconv>

#include "OvrixParams.h"

namespace ovrixtool {

std::optional<double> parseDouble(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string_view t = text;
  // from_chars rejects a leading plus, so it is dropped here; a lone "+" then leaves nothing to
  // parse and fails.
  if (t.front() == '+') t.remove_prefix(1);
  double v = 0.0;
  const char* end = t.data() + t.size();
  auto [ptr, ec] = std::from_chars(t.data(), end, v);
  // Requiring ptr to reach the end refuses trailing text such as "650Hz".
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return v;
}

std::optional<int64_t> parseInteger(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string_view t = text;
  if (t.front() == '+') t.remove_prefix(1);
  int64_t v = 0;
  const char* end = t.data() + t.size();
  auto [ptr, ec] = std::from_chars(t.data(), end, v);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return v;
}

std::string numberText(double v) {
  char buf[64];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, ptr) : "?";
}

namespace {

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // toupper is undefined for negative char values, hence the casts.
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

}  // namespace

uint32_t resolveParamId(std::string_view text, uint32_t maxId) {
  // A leading digit commits the text to being an id: "39x" throws and is never tried as a name.
  if (!text.empty() && std::isdigit(static_cast<unsigned char>(text.front()))) {
    const std::optional<int64_t> id = parseInteger(text);
    if (!id || *id < 0 || *id > static_cast<int64_t>(maxId))
      throw Failure("unknown parameter id " + inQuotes(text) + " (ids are 0 to " +
                    std::to_string(maxId) + ")");
    return static_cast<uint32_t>(*id);
  }
  constexpr std::string_view kPrefix = "OVRP_";
  for (const ovrix::ParamInfo& p : ovrix::kParams) {
    if (p.name.empty()) continue;
    // substr throws std::out_of_range if a non-empty table name is shorter than the five-character
    // prefix.
    if (equalsNoCase(text, p.name) || equalsNoCase(text, p.name.substr(kPrefix.size())))
      return static_cast<uint32_t>(p.id);
  }
  for (uint32_t id = kEq2Switch; id <= static_cast<uint32_t>(ovrix::kEqBlockLast); ++id) {
    const std::string name = eq2Name(id);
    if (!name.empty() && equalsNoCase(text, name)) return id;
  }
  throw Failure("unknown parameter name " + inQuotes(text) + " (see 'ovrix params')");
}

std::string eq2Name(uint32_t id) {
  if (id == kEq2Switch) return "EQ2_ACTIVE";
  if (!ovrix::inEqBlock(static_cast<int32_t>(id))) return "";
  const ovrix::EqAddress a = ovrix::eqAddress(static_cast<int32_t>(id));
  if (a.set != 1 || !a.bandExists()) return "";
  static constexpr const char* kFields[5] = {"TYPE", "FREQ", "GAIN", "Q", "ACTIVE"};
  // kFields is indexed by the field's enum value, so their orders must match; band 0 with field 2
  // gives "EQ2_BAND1_GAIN".
  return "EQ2_BAND" + std::to_string(a.band + 1) + "_" + kFields[static_cast<int>(a.field)];
}

std::string paramKey(uint32_t id) {
  const ovrix::ParamInfo* p = ovrix::paramInfo(id);
  if (p && !p->name.empty()) return std::string(p->name);
  if (std::string eq2 = eq2Name(id); !eq2.empty()) return eq2;
  return std::to_string(id);
}

std::string errnoText(int err) { return strerror(err); }

}  // namespace ovrixtool
