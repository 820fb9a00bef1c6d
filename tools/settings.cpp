#include "settings.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "OvrixAudio.h"
#include "OvrixParams.h"
#include "common.h"

namespace ovrixtool {

namespace {

constexpr int kProbeChannels = 2;
constexpr double kProbeRate = 48000.0;
// Handed to a read; a read the engine does not answer leaves it in place.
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

// Where the engine keeps a value as given and limits it only where it uses
// it, no reading shows the limit: limitOf says what it does. A value
// outside a row is held at its nearest end, or, where `instead` is given, not
// used at all.
struct Limit {
  std::string_view noun;  // names the value in a warning ("band type"); empty: none
  double low, high;
  bool whole;             // truncated toward zero first
  std::string_view instead;
};

std::optional<Limit> limitOf(const ovrix::ParamInfo& p) {
  using ovrix::ParamId;
  if (p.kind == ovrix::ParamKind::BandType)
    return Limit{"band type", 0, 4, true, "the band passes the signal unchanged"};
  switch (static_cast<ParamId>(p.id)) {
    case ParamId::Balance: return Limit{"", -100, 100, false, ""};
    case ParamId::ThreeDSpan: return Limit{"", 0, 2, true, ""};
    case ParamId::ThreeDLowFrequency: return Limit{"", 0, 10, true, ""};
    case ParamId::LevelerCurve: return Limit{"curve", 0, 2, true, "the curve in force stays"};
    default: return std::nullopt;
  }
}

bool isWhole(double v) { return std::trunc(v) == v; }

std::string unitText(const ovrix::ParamInfo& p) {
  return p.unit.empty() ? "" : " (" + std::string(p.unit) + ")";
}

ValueCheck clamped(const ovrix::ParamInfo& p, double set, double uses) {
  ValueCheck c;
  c.outcome = ValueCheck::Outcome::Clamped;
  c.text = numberText(uses) + " (clamped from " + numberText(set) + ")";
  c.warning = numberText(set) + " is out of range" + unitText(p) + "; the engine uses " + numberText(uses);
  return c;
}

ValueCheck truncated(double set, double uses) {
  ValueCheck c;
  c.outcome = ValueCheck::Outcome::Truncated;
  c.text = numberText(uses) + " (truncated from " + numberText(set) + ")";
  c.warning = numberText(set) + " is not a whole number; the engine uses " + numberText(uses);
  return c;
}

// What the engine makes of a value within or outside its limit.
ValueCheck limited(const ovrix::ParamInfo& p, const Limit& l, double set) {
  const double v = l.whole ? std::trunc(set) + 0.0 : set;
  if (v < l.low || v > l.high) {
    if (l.instead.empty()) return clamped(p, set, v < l.low ? l.low : l.high);
    ValueCheck c;
    c.outcome = ValueCheck::Outcome::Unusable;
    const std::string range = "not " + numberText(l.low) + " to " + numberText(l.high);
    c.text = numberText(set) + " (" + range + ": " + std::string(l.instead) + ")";
    c.warning = std::string(l.noun) + " " + numberText(set) + " is " + range + "; " + std::string(l.instead);
    return c;
  }
  if (v != set) return truncated(set, v);
  ValueCheck c;
  c.text = numberText(set);
  return c;
}

}  // namespace

ParamProbe::ParamProbe() : ParamProbe(kProbeChannels, kProbeRate) {}

ParamProbe::ParamProbe(int channels, double sampleRate)
    : engine_(OvrixAudio_Init(channels, sampleRate)), owned_(true) {
  if (!engine_) throw Failure("the engine could not be created");
}

ParamProbe::ParamProbe(OvrixAudioEngine* borrowed) : engine_(borrowed), owned_(false) {}

ParamProbe::~ParamProbe() {
  if (owned_ && engine_) OvrixAudio_Release(engine_);
}

std::optional<double> ParamProbe::read(uint32_t id) {
  // A getter that does not answer leaves what it was handed, or (a switch
  // the engine inverts) turns it into 0 or 1: two different values handed
  // in come back different.
  OvrixAudioParam q{static_cast<int32_t>(id), kNoRead};
  OvrixAudio_GetParameter(engine_, &q);
  OvrixAudioParam zero{static_cast<int32_t>(id), 0.0};
  OvrixAudio_GetParameter(engine_, &zero);
  if (!sameBits(q.value, zero.value)) return std::nullopt;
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
    f.text = numberText(reads) + " (the start value; no value set reads it back)";
    return f;
  }
  probe.tryValue(id, *f.value, std::nullopt);  // leaves the probe as it was
  if (nearlyEqual(reads, *f.value))
    f.text = numberText(*f.value);
  else
    f.text = "set " + numberText(*f.value) + " -> reads " + numberText(reads);
  return f;
}

ValueCheck checkValue(ParamProbe& probe, uint32_t id, double set) {
  const ovrix::ParamInfo* p = ovrix::paramInfo(id);
  auto ignored = [&] {
    ValueCheck c;
    c.outcome = ValueCheck::Outcome::Ignored;
    c.text = numberText(set) + " (ignored by the engine)";
    c.warning = "the engine ignores id " + std::to_string(id);
    return c;
  };
  if (!p || p->kind == ovrix::ParamKind::Ignored) return ignored();
  const std::optional<double> reads = probe.tryValue(id, set, set);
  auto with = [&](ValueCheck c) {
    c.reads = reads;
    return c;
  };
  if (std::isnan(set) && !isSwitch(*p)) {
    ValueCheck c;
    c.outcome = ValueCheck::Outcome::NotANumber;
    c.text = "nan (not a number: the result is undefined)";
    c.warning = "the value is not a number; the engine's result is undefined";
    return with(c);
  }
  // A read that leaves the value alone: a set-only id, or an id (a band the
  // band set has not) whose setter drops the value as well.
  if (!reads && p->kind != ovrix::ParamKind::SetOnly) return ignored();
  const std::optional<Limit> limit = limitOf(*p);
  if (limit && !std::isnan(set)) return with(limited(*p, *limit, set));
  ValueCheck c;
  if (!reads) {
    c.outcome = ValueCheck::Outcome::Unread;
    c.text = numberText(set);
    return c;
  }
  const double r = *reads;
  if (nearlyEqual(r, set)) {
    c.text = numberText(set);
    return with(c);
  }
  const std::string both = "set " + numberText(set) + " -> reads " + numberText(r);
  if (p->kind == ovrix::ParamKind::Switch || p->kind == ovrix::ParamKind::Inverted) {
    c.outcome = ValueCheck::Outcome::Differs;
    c.text = both + (r != 0.0 ? " (on)" : " (off)");
    return with(c);
  }
  // An id that takes whole numbers reads the next whole number as set.
  if (std::isfinite(set) && !isWhole(set) && r == std::trunc(set)) {
    const std::optional<double> next = probe.tryValue(id, set + 1, set);
    if (next && *next == std::trunc(set + 1)) return with(truncated(set, r));
  }
  // A clamp reads the same for values around the one set; a getter that
  // maps the value (a sign, an offset) follows them.
  const double step = 1e-2 * std::fmax(1.0, std::fabs(set));
  auto flat = [&](double near) {
    const std::optional<double> q = probe.tryValue(id, near, set);
    return q && std::fabs(*q - r) <= 1e-4 * std::fmax(1.0, std::fabs(r));
  };
  if (std::isfinite(set) ? flat(set + step) || flat(set - step) : true) {
    const std::optional<double> use = valueToSet(probe, id, r);
    probe.tryValue(id, set, std::nullopt);
    return with(clamped(*p, set, use ? *use : r));
  }
  c.outcome = ValueCheck::Outcome::Differs;
  c.text = both;
  return with(c);
}

std::optional<std::string> rangeWarning(ParamProbe& probe, uint32_t id, double value,
                                        const std::string& what) {
  const ValueCheck c = checkValue(probe, id, value);
  if (c.warning.empty()) return std::nullopt;
  return what + ": " + c.warning;
}

}  // namespace ovrixtool
