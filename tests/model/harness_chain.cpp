// Chain harness: sets up one engine, writes parameters, and runs segments of
// audio through a chosen entry point, dumping every module record's
// coefficients and memories before and after each segment as JSON, so that an
// outside model of the per-sample chains can be compared word for word.
//
// Input (stdin), whitespace separated:
//   rate <Hz> config <int>
//   seg <entry> <block> <frames> <reinit>
//     entry: mono | monoinplace | monoalias | stereo | stereoinplace | stereoalias |
//            stereononinter (the alias forms pass one buffer as input and output)
//     reinit: 0, or a sample rate for OvrixAudio_ReInit before the parameters
//     then: <nparams> followed by nparams pairs "<id> <value>"
//     then: frames x channels samples (interleaved for stereo)
//   ... more segments ...
//   end
// Output (stdout): {"segments": [{"before": {...}, "probe": 0|1, "out": [...], "after": {...}}, ...]}
// "probe" is 1 when calls with a count of 0 and a negative count wrote nothing and
// left the record as it was.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/engine.h"
#include "record_fields.h"

namespace {

using Json = nlohmann::ordered_json;

// The record dump as nested JSON: one object per record, sub-records as
// objects or merged into their record, arrays as flat lists of words; doubles
// as numbers, "nan", "inf" or "-inf". Padding is left out.
class TreeDump {
 public:
  explicit TreeDump(Json& root) : stack_{{&root, model_fields::Rows::Flat}} {}

  void scalar(const std::string& name, int64_t v) { put(name, v); }
  void real(const std::string& name, double v) {
    if (std::isnan(v))
      put(name, "nan");
    else if (std::isinf(v))
      put(name, v > 0 ? "inf" : "-inf");
    else
      put(name, v);
  }
  void ref(const std::string& name, const char* text) { put(name, text); }
  template <typename T, size_t N>
  void words(const std::string& name, const T (&a)[N]) {
    put(name, flat(&a[0], N));
  }
  template <typename T, size_t N, size_t M>
  void words(const std::string& name, const T (&a)[N][M]) {
    put(name, flat(&a[0][0], N * M));
  }
  template <typename T>
  void padding(const std::string&, const T&) {}
  template <typename F>
  void group(const std::string& name, model_fields::Nest nest, F&& fields) {
    if (nest == model_fields::Nest::Inline) {
      fields();
      return;
    }
    Json& child = top()[name] = Json::object();
    within(child, model_fields::Rows::Flat, fields);
  }
  template <typename F>
  void rows(const std::string& name, model_fields::Rows how, F&& fields) {
    Json& list = top()[name] = Json::array();
    within(list, how, fields);
  }
  template <typename F>
  void row(const std::string&, F&& fields) {
    if (stack_.back().rows == model_fields::Rows::Flat) {
      fields();
      return;
    }
    top().push_back(Json::array());
    within(top().back(), model_fields::Rows::Flat, fields);
  }

 private:
  struct Level {
    Json* node;
    model_fields::Rows rows;
  };
  Json& top() { return *stack_.back().node; }
  // Inside a list every value, a word array's words one by one, is appended.
  void put(const std::string& name, Json value) {
    if (!top().is_array()) {
      top()[name] = std::move(value);
    } else if (value.is_array()) {
      for (Json& w : value) top().push_back(std::move(w));
    } else {
      top().push_back(std::move(value));
    }
  }
  template <typename T>
  static Json flat(const T* p, size_t n) {
    Json list = Json::array();
    for (size_t i = 0; i < n; ++i) list.push_back(static_cast<int64_t>(p[i]));
    return list;
  }
  template <typename F>
  void within(Json& node, model_fields::Rows how, F& fields) {
    stack_.push_back({&node, how});
    fields();
    stack_.pop_back();
  }
  std::vector<Level> stack_;
};

Json dump(const OvrixAudioEngine& e) {
  Json j = Json::object();
  TreeDump tree(j);
  model_fields::engine(tree, e);
  return j;
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "harness_chain: %s\n", what);
  std::exit(2);
}

std::string word() {
  char buf[64];
  if (std::scanf("%63s", buf) != 1) fail("unexpected end of input");
  return buf;
}

long integer() {
  const std::string w = word();
  char* end = nullptr;
  const long v = std::strtol(w.c_str(), &end, 10);
  if (*end != '\0') fail("bad integer");
  return v;
}

double real() {
  const std::string w = word();
  char* end = nullptr;
  const double v = std::strtod(w.c_str(), &end);
  if (*end != '\0') fail("bad number");
  return v;
}

void runSegment(OvrixAudioEngine* e, const std::string& entry, int32_t block,
                std::vector<int16_t>& io) {
  const bool stereo = entry.rfind("stereo", 0) == 0;
  const size_t ch = stereo ? 2 : 1;
  const size_t frames = io.size() / ch;
  std::vector<int16_t> out(io.size(), 0x5a5a);
  for (size_t pos = 0; pos < frames; pos += static_cast<size_t>(block)) {
    const size_t n = std::min(frames - pos, static_cast<size_t>(block));
    int16_t* src = io.data() + pos * ch;
    int16_t* dst = out.data() + pos * ch;
    const auto cnt = static_cast<int32_t>(n * ch);
    if (entry == "mono") {
      OvrixAudio_ProcessMono(e, src, dst, cnt);
    } else if (entry == "monoalias") {
      std::memcpy(dst, src, n * 2);
      OvrixAudio_ProcessMono(e, dst, dst, cnt);
    } else if (entry == "stereoalias") {
      std::memcpy(dst, src, n * 4);
      OvrixAudio_ProcessStereo(e, dst, dst, cnt);
    } else if (entry == "monoinplace") {
      std::memcpy(dst, src, n * 2);
      OvrixAudio_ProcessMonoInplace(e, dst, cnt);
    } else if (entry == "stereo") {
      OvrixAudio_ProcessStereo(e, src, dst, cnt);
    } else if (entry == "stereoinplace") {
      std::memcpy(dst, src, n * 4);
      OvrixAudio_ProcessStereoInplace(e, dst, cnt);
    } else if (entry == "stereononinter") {
      std::vector<int16_t> l(n), r(n);
      for (size_t i = 0; i < n; ++i) {
        l[i] = src[2 * i];
        r[i] = src[2 * i + 1];
      }
      OvrixAudio_ProcessStereoInplaceNonInterleaved(e, l.data(), r.data(),
                                                    static_cast<int32_t>(n));
      for (size_t i = 0; i < n; ++i) {
        dst[2 * i] = l[i];
        dst[2 * i + 1] = r[i];
      }
    } else {
      fail("unknown entry point");
    }
  }
  io.swap(out);
}

// Calls the entry point with a count of 0 and a negative count: nothing may be
// written and the record must stay as it was.
bool probeEmptyCounts(OvrixAudioEngine* e, const std::string& entry) {
  std::vector<unsigned char> before(sizeof(OvrixAudioEngine));
  std::memcpy(before.data(), e, sizeof(OvrixAudioEngine));
  bool ok = true;
  for (int32_t count : {0, -2, -7}) {
    int16_t in[8] = {1000, -1000, 2000, -2000, 3000, -3000, 4000, -4000};
    int16_t a[8], b[8];
    for (int i = 0; i < 8; ++i) a[i] = b[i] = 0x5a5a;
    if (entry == "mono") {
      OvrixAudio_ProcessMono(e, in, a, count);
    } else if (entry == "monoinplace" || entry == "monoalias") {
      OvrixAudio_ProcessMonoInplace(e, a, count);
    } else if (entry == "stereo" || entry == "stereoalias") {
      OvrixAudio_ProcessStereo(e, in, a, count);
    } else if (entry == "stereoinplace") {
      OvrixAudio_ProcessStereoInplace(e, a, count);
    } else {
      OvrixAudio_ProcessStereoInplaceNonInterleaved(e, a, b, count);
    }
    for (int i = 0; i < 8; ++i) ok = ok && a[i] == 0x5a5a && b[i] == 0x5a5a;
  }
  return ok && std::memcmp(before.data(), e, sizeof(OvrixAudioEngine)) == 0;
}

}  // namespace

int main() {
  if (word() != "rate") fail("expected rate");
  const double rate = real();
  if (word() != "config") fail("expected config");
  const auto config = static_cast<int32_t>(integer());
  OvrixAudioEngine* e = OvrixAudio_Init(config, rate);
  if (e == nullptr) fail("no engine");

  Json segments = Json::array();
  for (;;) {
    const std::string w = word();
    if (w == "end") break;
    if (w != "seg") fail("expected seg");
    const std::string entry = word();
    const long block = integer();
    const long frames = integer();
    if (block < 1 || frames < 0) fail("bad block or frame count");
    const double reinit = real();
    if (reinit != 0) OvrixAudio_ReInit(e, config, reinit);
    const long nparams = integer();
    for (long i = 0; i < nparams; ++i) {
      OvrixAudioParam p{};
      p.id = static_cast<int32_t>(integer());
      p.value = real();
      OvrixAudio_SetParameter(e, &p);
    }
    const size_t ch = entry.rfind("stereo", 0) == 0 ? 2 : 1;
    std::vector<int16_t> io(static_cast<size_t>(frames) * ch);
    for (int16_t& s : io) s = static_cast<int16_t>(integer());

    Json seg = Json::object();
    seg["before"] = dump(*e);
    seg["probe"] = probeEmptyCounts(e, entry) ? 1 : 0;
    runSegment(e, entry, static_cast<int32_t>(block), io);
    seg["out"] = io;
    seg["after"] = dump(*e);
    segments.push_back(std::move(seg));
  }
  std::puts(Json{{"segments", std::move(segments)}}.dump().c_str());
  OvrixAudio_Release(e);
  return 0;
}
