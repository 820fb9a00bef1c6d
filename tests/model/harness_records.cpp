// Drives one engine from a script on stdin and prints every field of every
// module record (and the engine's own fields) as one JSON object per "dump".
//
// Script lines:
//   new <rate> <configArg>        release the current engine, create a new one
//   reinit <rate> <configArg>     OvrixAudio_ReInit
//   set <id> <16 hex digits>      OvrixAudio_SetParameter with the double of those bits
//   call <setter> <args>          call a module setter directly: doubles as 16 hex
//                                 digits, band, set, type and flag as decimal integers
//   process <frames> <seed>       run noise through the mono and the stereo chain
//   dump                          print the records and the read-back of ids 0..170
//
// Doubles are printed as the 16 hex digits of their bits, integers as numbers.

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "engine/engine.h"
#include "modules/dspmath.h"
#include "modules/filterdesign.h"
#include "record_fields.h"

namespace {

// Reads a script from stdin line by line and acts on the single engine that main holds. A dump
// builds a fresh FlatDump, sends it through the shared field visitor, adds designs recomputed in
// double and the parameter read-backs, then prints one JSON line. The visitor supplies names and
// values while FlatDump turns the nesting into key paths. Setters are reached either by parameter
// id or by name through callSetter. Apart from "reinit", which is accepted without effect, a
// command needs an earlier "new".
constexpr double kUntouched = 12345.6789;  // preset into a read so an untouched id shows
// Inclusive: the read loop in dumpEngine runs to this id itself, so 171 ids are read.
constexpr int kLastId = 170;

// The record dump as one flat JSON object: the names of nested fields joined
// by ".", array words as name[k]; doubles as the 16 hex digits of their bits.
class FlatDump {
 public:
  void scalar(const std::string& name, int64_t v) { out_[prefix_ + name] = v; }
  // Copying the bits keeps what decimal text could lose, such as the sign of zero or a NaN's
  // payload. 1.0 comes out as "3ff0000000000000"; the 17th char holds the terminator.
  void real(const std::string& name, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016" PRIx64, bits);
    out_[prefix_ + name] = hex;
  }
  void ref(const std::string& name, const char* text) { out_[prefix_ + name] = text; }
  template <typename T, size_t N>
  void words(const std::string& name, const T (&a)[N]) {
    // Goes through scalar so that the current prefix is applied to each word, giving keys such as
    // "crossover.hpState[0]".
    for (size_t k = 0; k < N; ++k) scalar(name + "[" + std::to_string(k) + "]", a[k]);
  }
  template <typename T, size_t N, size_t M>
  void words(const std::string& name, const T (&a)[N][M]) {
    for (size_t k = 0; k < N; ++k)
      for (size_t j = 0; j < M; ++j)
        scalar(name + "[" + std::to_string(k) + "][" + std::to_string(j) + "]", a[k][j]);
  }
  // Spare words are printed here too, unlike in the tree dump of the chain harness. T deduces to
  // the array type for an array field, and if constexpr is needed because an array would not
  // compile as the argument of scalar.
  template <typename T>
  void padding(const std::string& name, const T& v) {
    if constexpr (std::is_array_v<T>)
      words(name, v);
    else
      scalar(name, v);
  }
  // The Nest argument is ignored: an inline group still adds its name to the path, as in
  // "bass.splitState.monoAp1X".
  template <typename F>
  void group(const std::string& name, model_fields::Nest, F&& fields) {
    nested(name + ".", fields);
  }
  // Only remembers the array name; row adds it to the path together with the index. The outer name
  // is put back afterwards, so an array visited inside a row would not disturb the rows that
  // follow it.
  template <typename F>
  void rows(const std::string& name, model_fields::Rows, F&& fields) {
    const std::string outer = rowName_;
    rowName_ = name;
    fields();
    rowName_ = outer;
  }
  template <typename F>
  void row(const std::string& index, F&& fields) {
    // No dot goes between name and index: "bands" and "[0][3]" under eq lead to keys such as
    // "eq.bands[0][3].q".
    nested(rowName_ + index + ".", fields);
  }

  // dump() without an indent yields a single line and puts ends it, so a reader can take one
  // object per line.
  void print() const { std::puts(out_.dump().c_str()); }

 private:
  template <typename F>
  void nested(const std::string& name, F& fields) {
    // The old length is enough to undo the append, because every deeper level has cut its own part
    // off again by the time fields returns.
    const size_t length = prefix_.size();
    prefix_ += name;
    fields();
    prefix_.resize(length);
  }
  // The ordered variant keeps keys in insertion order, so the output follows the order of the
  // visit.
  nlohmann::ordered_json out_ = nlohmann::ordered_json::object();
  std::string prefix_;
  std::string rowName_;
};

// The double designs behind the quantised words, through the library's designers:
// every equaliser band by its active type, the allpass pairs of the crossover and
// the bass split, and the volume stage's release tables.
void dumpDesigns(FlatDump& o, const OvrixAudioEngine* e) {
  // Works from the parameters stored in the records, not from their quantised words, so the two
  // can be compared. The limit of 10 matches the number of bands the field visitor walks per set;
  // bands at or above bandCount get no design entry.
  for (int s = 0; s < 2; ++s) {
    for (int b = 0; b < e->eq.bandCount[s] && b < 10; ++b) {
      const OvrixEqBand& band = e->eq.bands[s][b];
      // An activeType outside 0 to 4 leaves these starting values in place, and they are what gets
      // printed.
      BiquadCoefs c{1.0, 0.0, 0.0, 0.0, 0.0};
      const double fs = e->eq.fs;
      switch (band.activeType) {
        // The active type and gain are used rather than the band's plain type and gain fields.
        // Types 3 and 4 take neither gain nor q, so changing those leaves their design as it was.
        case 0: set_bell_coefs(band.frequency, band.activeGain, band.q, &c, fs); break;
        case 1: set_shelv_coefs(0, band.frequency, band.activeGain, band.q, &c, fs); break;
        case 2: set_shelv_coefs(1, band.frequency, band.activeGain, band.q, &c, fs); break;
        case 3: set_lhp_coefs(0, band.frequency, &c, fs); break;
        case 4: set_lhp_coefs(1, band.frequency, &c, fs); break;
        default: break;
      }
      const std::string q = "design.eq[" + std::to_string(s) + "][" + std::to_string(b) + "].";
      o.real(q + "b0", c.b0);
      o.real(q + "b1", c.b1);
      o.real(q + "b2", c.b2);
      o.real(q + "a1", c.a1);
      o.real(q + "a2", c.a2);
    }
  }
  // The designers take frequency as a fraction of the sample rate: 120 Hz at 48000 Hz becomes
  // 0.0025. Entry 0 is printed as "Hp", entry 1 as "Bass".
  const double fns[] = {e->crossover.hpFreq / e->crossover.fs, e->bass.frequency / e->bass.fs};
  for (int k = 0; k < 2; ++k) {
    double d = 0, c = 0;
    Allpass_O2_C(fns[k], &d, &c);
    const std::string q = std::string("design.allpass") + (k ? "Bass." : "Hp.");
    o.real(q + "a", Allpass_O1_C(fns[k]));
    o.real(q + "d", d);
    o.real(q + "c", c);
  }
  double shape[kVolumeReleaseTableSize], coef[kVolumeReleaseTableSize];
  // Fills both arrays in one call at the volume record's own rate; the shared size constant keeps
  // the buffers, the call and the print loop in step.
  ComputePdrTables(shape, coef, kVolumeReleaseTableSize, e->volume.fs);
  for (int i = 0; i < kVolumeReleaseTableSize; ++i) {
    o.real("design.shape[" + std::to_string(i) + "]", shape[i]);
    o.real("design.coef[" + std::to_string(i) + "]", coef[i]);
  }
}

void dumpEngine(OvrixAudioEngine* e) {
  FlatDump o;
  model_fields::engine(o, *e);
  dumpDesigns(o, e);
  for (int id = 0; id <= kLastId; ++id) {
    // The parameter is built anew for each id, so a value read for one id cannot show up under the
    // next one that is left untouched.
    OvrixAudioParam param{id, kUntouched};
    OvrixAudio_GetParameter(e, &param);
    o.real("get." + std::to_string(id), param.value);
  }
  o.print();
}

// The inverse of FlatDump::real, so a value copied from a dump can be fed back through "call" bit
// for bit.
double bitsToDouble(uint64_t bits) {
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// Setters of one double, reached directly (the dispatch passes only some values).
struct DoubleSetter {
  const char* name;
  // A plain function pointer is enough, since the lambdas in the table capture nothing.
  void (*call)(OvrixAudioEngine*, double);
};

// Each lambda picks the module record out of the engine, which gives setters of different modules
// one signature. Another setter of one double needs just a row here; callSetter finds it by exact
// name.
const DoubleSetter kDoubleSetters[] = {
    {"Crossover_SetOvrixBassHPActive", [](OvrixAudioEngine* e, double v) { Crossover_SetOvrixBassHPActive(&e->crossover, v); }},
    {"Crossover_SetOvrixBassHPFreq", [](OvrixAudioEngine* e, double v) { Crossover_SetOvrixBassHPFreq(&e->crossover, v); }},
    {"OvrixBass_SetIntensity", [](OvrixAudioEngine* e, double v) { OvrixBass_SetIntensity(&e->bass, v); }},
    {"OvrixBass_SetFrequency", [](OvrixAudioEngine* e, double v) { OvrixBass_SetFrequency(&e->bass, v); }},
    {"OvrixBass_SetMix", [](OvrixAudioEngine* e, double v) { OvrixBass_SetMix(&e->bass, v); }},
    {"OvrixBass_SetActive", [](OvrixAudioEngine* e, double v) { OvrixBass_SetActive(&e->bass, v); }},
    {"OvrixTreble_SetThreshold", [](OvrixAudioEngine* e, double v) { OvrixTreble_SetThreshold(&e->treble, v); }},
    {"OvrixTreble_SetFreq", [](OvrixAudioEngine* e, double v) { OvrixTreble_SetFreq(&e->treble, v); }},
    {"OvrixTreble_SetActive", [](OvrixAudioEngine* e, double v) { OvrixTreble_SetActive(&e->treble, v); }},
    {"OvrixTreble_SetGateThreshold", [](OvrixAudioEngine* e, double v) { OvrixTreble_SetGateThreshold(&e->treble, v); }},
    {"OvrixTreble_SetGateAtten", [](OvrixAudioEngine* e, double v) { OvrixTreble_SetGateAtten(&e->treble, v); }},
    {"OvrixStereo_SetEffect", [](OvrixAudioEngine* e, double v) { OvrixStereo_SetEffect(&e->stereo, v); }},
    {"OvrixStereo_SetSpan", [](OvrixAudioEngine* e, double v) { OvrixStereo_SetSpan(&e->stereo, v); }},
    {"OvrixStereo_SetTolerance", [](OvrixAudioEngine* e, double v) { OvrixStereo_SetTolerance(&e->stereo, v); }},
    {"OvrixStereo_SetBypass", [](OvrixAudioEngine* e, double v) { OvrixStereo_SetBypass(&e->stereo, v); }},
    {"OvrixDialog_SetCenter", [](OvrixAudioEngine* e, double v) { OvrixDialog_SetCenter(&e->dialog, v); }},
    {"OvrixDialog_SetSide", [](OvrixAudioEngine* e, double v) { OvrixDialog_SetSide(&e->dialog, v); }},
    {"OvrixDialog_SetBypass", [](OvrixAudioEngine* e, double v) { OvrixDialog_SetBypass(&e->dialog, v); }},
    {"OvrixVolume_SetGain", [](OvrixAudioEngine* e, double v) { OvrixVolume_SetGain(&e->volume, v); }},
    {"OvrixVolume_SetDynamicRange", [](OvrixAudioEngine* e, double v) { OvrixVolume_SetDynamicRange(&e->volume, v); }},
    {"OvrixVolume_SetLowlevelGain", [](OvrixAudioEngine* e, double v) { OvrixVolume_SetLowlevelGain(&e->volume, v); }},
    {"OvrixVolume_SetGateThreshold", [](OvrixAudioEngine* e, double v) { OvrixVolume_SetGateThreshold(&e->volume, v); }},
    {"OvrixVolume_SetKnee", [](OvrixAudioEngine* e, double v) { OvrixVolume_SetKnee(&e->volume, v); }},
    {"OvrixVolume_SetLevelerTarget", [](OvrixAudioEngine* e, double v) { OvrixVolume_SetLevelerTarget(&e->volume, v); }},
    {"OvrixVolume_SetLevelerRange", [](OvrixAudioEngine* e, double v) { OvrixVolume_SetLevelerRange(&e->volume, v); }},
    {"OvrixVolume_SetLevelerActive", [](OvrixAudioEngine* e, double v) { OvrixVolume_SetLevelerActive(&e->volume, v); }},
    {"OvrixVolume_SetLevelerCurve", [](OvrixAudioEngine* e, double v) { OvrixVolume_SetLevelerCurve(&e->volume, v); }},
    {"OvrixVolume_SetActive", [](OvrixAudioEngine* e, double v) { OvrixVolume_SetActive(&e->volume, v); }},
    {"OvrixVolume_SetBalance", [](OvrixAudioEngine* e, double v) { OvrixVolume_SetBalance(&e->volume, v); }},
    {"OvrixVolume_SetCeiling", [](OvrixAudioEngine* e, double v) { OvrixVolume_SetCeiling(&e->volume, v); }},
};

// Parses "call <name> <args>" and makes the call; false for an unknown name or bad arguments.
bool callSetter(OvrixAudioEngine* e, const char* line) {
  char name[64] = {0};
  int used = 0;
  // %n stores how many characters were consumed, counted from the start of the line, and is not
  // included in the return value, hence the test against 1. args then starts at the blank after
  // the name, which the later conversions skip.
  if (std::sscanf(line, "%*s %63s%n", name, &used) != 1) return false;
  const char* args = line + used;
  for (const DoubleSetter& s : kDoubleSetters) {
    if (std::strcmp(s.name, name) == 0) {
      uint64_t bits = 0;
      if (std::sscanf(args, "%" SCNx64, &bits) != 1) return false;
      s.call(e, bitsToDouble(bits));
      return true;
    }
  }
  // The equaliser setters take mixed arguments and are matched one by one. A known name with too
  // few arguments fails its own condition, matches no later name and ends at the false return.
  const std::string n = name;
  int band = 0, set = 0, k = 0, flag = 0;
  uint64_t b1 = 0, b2 = 0, b3 = 0;
  OvrixEq* eq = &e->eq;
  if (n == "OvrixEq_SetType" && std::sscanf(args, "%d %d %d", &band, &k, &set) == 3) {
    OvrixEq_SetType(eq, band, k, set);
  } else if (n == "OvrixEq_SetBandBypass" && std::sscanf(args, "%d %d %d", &band, &k, &set) == 3) {
    OvrixEq_SetBandBypass(eq, band, k, set);
  } else if (n == "OvrixEq_SetBypass" && std::sscanf(args, "%d %d", &k, &set) == 2) {
    OvrixEq_SetBypass(eq, k, set);
  } else if ((n == "OvrixEq_SetFrq" || n == "OvrixEq_SetGain" || n == "OvrixEq_SetdQ") &&
             std::sscanf(args, "%d %" SCNx64 " %d", &band, &b1, &set) == 3) {
    // These three share one signature of band, double and set, so one parse serves them and the
    // name only selects the function.
    auto f = n == "OvrixEq_SetFrq" ? OvrixEq_SetFrq : n == "OvrixEq_SetGain" ? OvrixEq_SetGain : OvrixEq_SetdQ;
    f(eq, band, bitsToDouble(b1), set);
  } else if (n == "OvrixEq_SetBandParams" &&
             std::sscanf(args, "%d %" SCNx64 " %" SCNx64 " %" SCNx64 " %d %d %d", &band, &b1, &b2,
                         &b3, &k, &flag, &set) == 7) {
    OvrixEq_SetBandParams(eq, band, bitsToDouble(b1), bitsToDouble(b2), bitsToDouble(b3), k,
                          flag, set);
  } else {
    return false;
  }
  return true;
}

// Noise through both chains, so that every memory holds something before a ReInit.
void processNoise(OvrixAudioEngine* e, int frames, uint32_t seed) {
  int16_t buffer[512];
  // Works in whole blocks of 256 stereo frames, so the count is rounded up: 300 frames run two
  // blocks, or 512 frames. Zero or less runs none.
  for (int done = 0; done < frames; done += 256) {
    for (int16_t& s : buffer) {
      // Unsigned arithmetic wraps modulo 2^32, so the same seed gives the same noise. The upper
      // half is used because the low bits of such a generator repeat quickly. Seed 0 gives 15470
      // as its first sample.
      seed = seed * 1664525u + 1013904223u;
      s = static_cast<int16_t>(seed >> 16);
    }
    OvrixAudio_ProcessStereoInplace(e, buffer, 512);
    // Runs on the first half of the buffer the stereo call has just processed, not on fresh noise.
    OvrixAudio_ProcessMonoInplace(e, buffer, 256);
  }
}

}  // namespace

// Exit code 2 means a malformed or unknown line, or a command that lacks its engine; 3 means
// engine creation returned null; 0 means the input was read to its end.
int main() {
  OvrixAudioEngine* e = nullptr;
  char line[256];
  while (std::fgets(line, sizeof line, stdin)) {
    char cmd[16] = {0};
    // A blank line has no word to convert and is skipped instead of ending the run.
    if (std::sscanf(line, "%15s", cmd) != 1) continue;
    const std::string c = cmd;
    if (c == "new" || c == "reinit") {
      double rate = 0;
      int configArg = 0;
      // The script gives the rate first, while Init and ReInit take the config argument first.
      if (std::sscanf(line, "%*s %lf %d", &rate, &configArg) != 2) return 2;
      if (c == "new") {
        // The old engine goes before the new one is made, so no state carries over; "reinit" keeps
        // the same engine object instead.
        if (e) OvrixAudio_Release(e);
        e = OvrixAudio_Init(configArg, rate);
        if (!e) return 3;
      } else if (e) {
        OvrixAudio_ReInit(e, configArg, rate);
      }
    } else if (c == "set" && e) {
      int id = 0;
      uint64_t bits = 0;
      if (std::sscanf(line, "%*s %d %" SCNx64, &id, &bits) != 2) return 2;
      OvrixAudioParam param{id, 0.0};
      std::memcpy(&param.value, &bits, sizeof bits);
      OvrixAudio_SetParameter(e, &param);
    } else if (c == "call" && e) {
      if (!callSetter(e, line)) return 2;
    } else if (c == "process" && e) {
      int frames = 0;
      unsigned seed = 0;
      if (std::sscanf(line, "%*s %d %u", &frames, &seed) != 2) return 2;
      processNoise(e, frames, seed);
    } else if (c == "dump" && e) {
      dumpEngine(e);
      // Output to a pipe is normally held back in a buffer; flushing lets a driving process read
      // this dump before it sends its next line.
      std::fflush(stdout);
    } else {
      return 2;
    }
  }
  if (e) OvrixAudio_Release(e);
  return 0;
}
