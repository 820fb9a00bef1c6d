#include "settings.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "OvrixAudio.h"
#include "OvrixParams.h"
#include "common.h"

namespace ovrixtool {

namespace {

constexpr int kProbeChannels = 2;
constexpr double kProbeRate = 48000.0;
// A read that the engine does not answer leaves this in place.
constexpr double kNoRead = -12345.678;

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Within the engine's quantisation of a value (a Q31 gain, a float-rounded
// step): a change no one would call a clamp.
bool nearlyEqual(double a, double b) {
  if (sameBits(a, b) || a == b) return true;
  if (!std::isfinite(a) || !std::isfinite(b)) return false;
  return std::fabs(a - b) <= 1e-3 * std::fmax(1.0, std::fabs(b));
}

bool isSwitch(const ovrix::ParamInfo& p) {
  return p.kind == ovrix::ParamKind::Switch || p.kind == ovrix::ParamKind::Inverted ||
         p.unit.substr(0, 6) == "switch";
}

// `v` to `digits` significant digits, as the nearest double.
double rounded(double v, int digits) {
  char buf[40];
  snprintf(buf, sizeof buf, "%.*g", digits, v);
  return std::strtod(buf, nullptr);
}

// A selector keeps the value as given and clamps only the index it takes
// from it ("selector 0 to 2"): the bounds of its unit text, or nothing.
std::optional<std::pair<double, double>> selectorBounds(const ovrix::ParamInfo& p) {
  const size_t at = p.unit.find("selector ");
  if (at == std::string_view::npos) return std::nullopt;
  double lo = 0, hi = 0;
  const std::string rest(p.unit.substr(at + 9));
  if (sscanf(rest.c_str(), "%lf to %lf", &lo, &hi) != 2) return std::nullopt;
  return std::pair{lo, hi};
}

}  // namespace

ParamProbe::ParamProbe() : engine_(OvrixAudio_Init(kProbeChannels, kProbeRate)), owned_(true) {
  if (!engine_) throw Failure("the engine could not be created");
}

ParamProbe::ParamProbe(OvrixAudioEngine* borrowed) : engine_(borrowed), owned_(false) {}

ParamProbe::~ParamProbe() {
  if (owned_ && engine_) OvrixAudio_Release(engine_);
}

std::optional<double> ParamProbe::read(uint32_t id) {
  OvrixAudioParam q{static_cast<int32_t>(id), kNoRead};
  OvrixAudio_GetParameter(engine_, &q);
  if (sameBits(q.value, kNoRead)) return std::nullopt;
  return q.value;
}

std::optional<double> ParamProbe::tryValue(uint32_t id, double value, std::optional<double> restore) {
  OvrixAudioParam q{static_cast<int32_t>(id), value};
  OvrixAudio_SetParameter(engine_, &q);
  const std::optional<double> r = read(id);
  if (restore) {
    OvrixAudioParam back{static_cast<int32_t>(id), *restore};
    OvrixAudio_SetParameter(engine_, &back);
  }
  return r;
}

std::string shortestText(double v) {
  char buf[64];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, ptr) : std::string("?");
}

std::optional<double> valueToSet(ParamProbe& probe, uint32_t id, double reads) {
  if (!std::isfinite(reads)) return std::nullopt;
  auto gives = [&](double d) {
    const std::optional<double> r = probe.tryValue(id, d, std::nullopt);
    return r && sameBits(*r, reads);
  };
  // Round numbers near the target first (100 rather than 99.99999999999999,
  // 0 rather than 3e-08), then more and more significant digits.
  auto search = [&](double target) -> std::optional<double> {
    if (std::fabs(target) < 1e15) {
      for (int decimals = 0; decimals <= 6; ++decimals) {
        char buf[64];
        snprintf(buf, sizeof buf, "%.*f", decimals, target);
        const double d = std::strtod(buf, nullptr) + 0.0;  // no "-0"
        if (nearlyEqual(d, target) && gives(d)) return d;
      }
    }
    for (int digits = 1; digits <= 17; ++digits) {
      const double d = rounded(target, digits);
      if (gives(d)) return d;
    }
    return std::nullopt;
  };
  if (std::optional<double> d = search(reads)) return d;
  // A getter that reports the value with an offset (the leveler's target).
  const std::optional<double> shifted = probe.tryValue(id, reads, std::nullopt);
  if (shifted && std::isfinite(*shifted)) {
    if (std::optional<double> d = search(reads + (reads - *shifted))) return d;
  }
  return std::nullopt;
}

InForce inForce(ParamProbe& probe, uint32_t id, std::optional<double> written) {
  InForce f;
  if (written) {
    const ValueCheck c = checkValue(probe, id, *written);
    f.value = written;
    f.reads = c.reads;
    f.text = c.text;
    return f;
  }
  const ovrix::ParamInfo* p = ovrix::paramInfo(id);
  if (!p || p->kind == ovrix::ParamKind::Ignored || !(f.reads = probe.read(id))) return f;
  const double reads = *f.reads;
  f.value = valueToSet(probe, id, reads);
  if (!f.value) {
    f.text = shortestText(reads) + " (the start value; no value set reads it back)";
    return f;
  }
  probe.tryValue(id, *f.value, std::nullopt);  // leaves the probe as it was
  if (nearlyEqual(reads, *f.value))
    f.text = shortestText(*f.value);
  else
    f.text = "set " + shortestText(*f.value) + " -> reads " + shortestText(reads);
  return f;
}

ValueCheck checkValue(ParamProbe& probe, uint32_t id, double set) {
  ValueCheck c;
  const ovrix::ParamInfo* p = ovrix::paramInfo(id);
  if (!p || p->kind == ovrix::ParamKind::Ignored) {
    c.outcome = ValueCheck::Outcome::Ignored;
    c.text = shortestText(set) + " (ignored by the engine)";
    return c;
  }
  c.reads = probe.tryValue(id, set, set);
  if (std::isnan(set) && !isSwitch(*p)) {
    c.outcome = ValueCheck::Outcome::NotANumber;
    c.text = "nan (not a number: the result is undefined)";
    return c;
  }
  if (!c.reads) {
    c.outcome = ValueCheck::Outcome::Unread;
    c.text = shortestText(set);
    return c;
  }
  const double r = *c.reads;
  if (const auto bounds = selectorBounds(*p); bounds && nearlyEqual(r, set)) {
    const double index = std::isnan(set) ? 0.0 : std::trunc(set);
    if (index < bounds->first || index > bounds->second) {
      c.outcome = ValueCheck::Outcome::Clamped;
      c.text = shortestText(index < bounds->first ? bounds->first : bounds->second) + " (clamped from " +
               shortestText(set) + ")";
      return c;
    }
  }
  if (nearlyEqual(r, set)) {
    c.text = shortestText(set);
    return c;
  }
  const std::string both = "set " + shortestText(set) + " -> reads " + shortestText(r);
  if (isSwitch(*p)) {
    c.outcome = ValueCheck::Outcome::Differs;
    c.text = both + (r != 0.0 ? " (on)" : " (off)");
    return c;
  }
  if (p->kind == ovrix::ParamKind::BandType) {
    c.outcome = ValueCheck::Outcome::Differs;
    c.text = both + " (truncated)";
    return c;
  }
  // A clamp reads the same for values around the one set; a getter that
  // maps the value (a sign, an offset) follows them.
  const double step = 1e-2 * std::fmax(1.0, std::fabs(set));
  auto flat = [&](double near) {
    const std::optional<double> q = probe.tryValue(id, near, set);
    return q && std::fabs(*q - r) <= 1e-4 * std::fmax(1.0, std::fabs(r));
  };
  if (std::isfinite(set) ? flat(set + step) || flat(set - step) : true) {
    c.outcome = ValueCheck::Outcome::Clamped;
    const std::optional<double> use = valueToSet(probe, id, r);
    probe.tryValue(id, set, std::nullopt);
    c.text = shortestText(use ? *use : r) + " (clamped from " + shortestText(set) + ")";
    return c;
  }
  c.outcome = ValueCheck::Outcome::Differs;
  c.text = both;
  return c;
}

std::optional<std::string> rangeWarning(ParamProbe& probe, uint32_t id, double value,
                                        const std::string& what) {
  const ovrix::ParamInfo* p = ovrix::paramInfo(id);
  if (p && p->kind == ovrix::ParamKind::BandType && std::isfinite(value)) {
    const double type = std::trunc(value);
    if (type < 0.0 || type > 4.0)
      return what + ": band type " + shortestText(value) +
             " is not 0 to 4; the engine makes that band pass the signal unchanged";
    return std::nullopt;
  }
  const ValueCheck c = checkValue(probe, id, value);
  switch (c.outcome) {
    case ValueCheck::Outcome::Clamped: {
      const std::string use = c.text.substr(0, c.text.find(' '));
      const std::string unit = p && !p->unit.empty() ? " (" + std::string(p->unit) + ")" : "";
      return what + ": " + shortestText(value) + " is out of range" + unit + "; the engine uses " +
             use;
    }
    case ValueCheck::Outcome::NotANumber:
      return what + ": the value is not a number; the engine's result is undefined";
    default:
      return std::nullopt;
  }
}

}  // namespace ovrixtool
