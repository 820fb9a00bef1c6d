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

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace {

class Json {
 public:
  explicit Json(std::FILE* f) : f_(f) {}
  void key(const char* k) {
    sep();
    std::fprintf(f_, "\"%s\":", k);
    fresh_ = true;
  }
  void open(char c) {
    sep();
    std::fputc(c, f_);
    fresh_ = true;
  }
  void close(char c) {
    std::fputc(c, f_);
    fresh_ = false;
  }
  void num(int64_t v) {
    sep();
    std::fprintf(f_, "%" PRId64, v);
  }
  void dbl(double v) {
    sep();
    if (std::isnan(v)) {
      std::fputs("\"nan\"", f_);
    } else if (std::isinf(v)) {
      std::fputs(v > 0 ? "\"inf\"" : "\"-inf\"", f_);
    } else {
      std::fprintf(f_, "%.17g", v);
    }
  }
  template <typename T>
  void field(const char* k, T v) {
    key(k);
    num(static_cast<int64_t>(v));
  }
  void fieldD(const char* k, double v) {
    key(k);
    dbl(v);
  }
  template <typename T>
  void arr(const char* k, const T* p, size_t n) {
    key(k);
    open('[');
    for (size_t i = 0; i < n; ++i) num(static_cast<int64_t>(p[i]));
    close(']');
  }

 private:
  void sep() {
    if (!fresh_) std::fputc(',', f_);
    fresh_ = false;
  }
  std::FILE* f_;
  bool fresh_ = true;
};

#define F(rec, name) j.field(#name, (rec).name)
#define D(rec, name) j.fieldD(#name, (rec).name)
#define A(rec, name) j.arr(#name, &(rec).name[0], sizeof((rec).name) / sizeof((rec).name[0]))
#define A2(rec, name) \
  j.arr(#name, &(rec).name[0][0], sizeof((rec).name) / sizeof((rec).name[0][0]))

void dumpSplit(Json& j, const char* k, const OvrixBassSplitSection& s) {
  j.key(k);
  j.open('{');
  F(s, ap1X);
  F(s, ap1Y);
  F(s, ap2X1);
  F(s, ap2X2);
  F(s, ap2Y1);
  F(s, ap2Y2);
  F(s, ap2Rem);
  j.close('}');
}

void dumpLimiter(Json& j, const char* k, const OvrixVolumeLimiter& l) {
  j.key(k);
  j.open('{');
  F(l, level);
  F(l, floor);
  F(l, kneeLevel);
  F(l, norm);
  j.close('}');
}

void dump(Json& j, const OvrixAudioEngine& e) {
  j.open('{');
  j.key("engine");
  j.open('{');
  F(e, peakRelease);
  F(e, silenceThreshold);
  F(e, gateRise);
  F(e, gateFall);
  F(e, peakLevel);
  F(e, gateGain);
  F(e, bypassAll);
  F(e, muteAll);
  F(e, trimInput);
  D(e, sampleRate);
  j.close('}');

  const Crossover& x = e.crossover;
  j.key("crossover");
  j.open('{');
  F(x, hpBypass);
  F(x, hpAp1Coef);
  F(x, hpAp2CoefD);
  F(x, hpAp2CoefC);
  A2(x, hpState);
  A2(x, lowSplitState);
  A2(x, bassSplitState);
  A2(x, highSplitState);
  A2(x, bassPhaseState);
  A2(x, highPhaseState);
  j.close('}');

  const OvrixBass& b = e.bass;
  j.key("bass");
  j.open('{');
  F(b, active);
  F(b, splitAp1Coef);
  F(b, splitAp2CoefD);
  F(b, splitAp2CoefC);
  F(b, subAp1Coef);
  F(b, subAp2CoefD);
  F(b, subAp2CoefC);
  F(b, compRatio);
  F(b, compFloor);
  F(b, envSmoothCoef);
  F(b, envExponent);
  F(b, envFloor);
  F(b, harmonicsGain);
  F(b, originalBassGain);
  F(b, feedbackMax);
  F(b, feedbackMin);
  F(b.splitState, monoAp1X);
  F(b.splitState, monoAp1Y);
  F(b.splitState, monoAp2X1);
  F(b.splitState, monoAp2X2);
  F(b.splitState, monoAp2Y1);
  F(b.splitState, monoAp2Y2);
  F(b.splitState, monoAp2Rem);
  dumpSplit(j, "subSplit", b.harmonicsState.subSplit);
  dumpSplit(j, "bandSplit", b.harmonicsState.bandSplit);
  F(b, envState);
  F(b, compState);
  F(b, feedbackState);
  j.close('}');

  const OvrixTreble& t = e.treble;
  j.key("treble");
  j.open('{');
  F(t, active);
  F(t, splitStateX);
  F(t, splitStateY);
  A(t, stereoSplitX);
  A(t, stereoSplitY);
  F(t, envelope);
  F(t, threshold);
  F(t, attackCoef);
  F(t, releaseCoef);
  F(t, gainScale);
  F(t, splitCoef);
  j.close('}');

  const OvrixEq& q = e.eq;
  j.key("eq");
  j.open('{');
  F(q, inputGain);
  A(q, setBypass);
  A2(q, monoCoefs0);
  A2(q, monoCoefs1);
  A(q, totalShift);
  A(q, monoState0);
  A(q, monoState1);
  j.key("stereoState0");
  j.open('[');
  for (const OvrixEqPair& p : q.stereoState0) {
    j.num(p.left);
    j.num(p.right);
  }
  j.close(']');
  j.key("stereoState1");
  j.open('[');
  for (const OvrixEqPair& p : q.stereoState1) {
    j.num(p.left);
    j.num(p.right);
  }
  j.close(']');
  // Per set, per band: b0s, b1s (both lanes), b2s, na1, na2 as the stereo kernels read them.
  j.key("stereoCoefs");
  j.open('[');
  for (const auto& set : q.stereoCoefs) {
    for (const OvrixEqStereoCoefs& c : set) {
      j.open('[');
      j.num(c.b0s);
      j.num(c.b1s[0]);
      j.num(c.b1s[1]);
      j.num(c.b2s[0]);
      j.num(c.b2s[1]);
      j.num(c.na1[0]);
      j.num(c.na1[1]);
      j.num(c.na2[0]);
      j.num(c.na2[1]);
      j.close(']');
    }
  }
  j.close(']');
  j.close('}');

  const OvrixStereo& s = e.stereo;
  j.key("stereo");
  j.open('{');
  F(s, bypass);
  F(s, lowAp1Coef);
  F(s, lowAp2CoefD);
  F(s, lowAp2CoefC);
  F(s, highAp1Coef16);
  F(s, highAp1Coef);
  F(s, highAp2CoefD);
  F(s, highAp2CoefC);
  F(s, levelAttackCoef);
  F(s, levelReleaseCoef);
  F(s, levelFloor);
  F(s, ratioFallCoef);
  F(s, ratioRiseCoef);
  A(s, sideShapeA);
  A(s, sideShapeB);
  F(s, effect16);
  F(s, dipoleGain);
  F(s, dipoleCoef);
  F(s, dipoleDelay);
  F(s, dipoleDelay2Neg);
  A(s, sideShapeState);
  F(s, envMid);
  F(s, envSide);
  F(s, sideRatio);
  F(s, sideRatio16);
  A(s, delayB);
  A(s, delayC);
  F(s, delayIndex);
  j.close('}');

  const OvrixDialog& d = e.dialog;
  j.key("dialog");
  j.open('{');
  F(d, bypass);
  F(d, centreGain);
  F(d, sideGain);
  j.field("stereoIsEngineWidener", d.stereo == &e.stereo ? 1 : 0);
  j.close('}');

  const OvrixVolume& v = e.volume;
  j.key("volume");
  j.open('{');
  F(v, active);
  F(v, levelerActive);
  F(v, gateLevel);
  F(v, gateCap);
  F(v, gateShift);
  dumpLimiter(j, "limA", v.limA);
  dumpLimiter(j, "limB", v.limB);
  F(v, lowLevelA);
  F(v, lowLevelB);
  F(v, limiterAttackCoef);
  F(v, limiterReleaseCoef);
  F(v, releaseIndexShift);
  F(v, levelerShift);
  F(v, levelerCeiling);
  F(v, levelerGain);
  A(v, releaseGainTable);
  A(v, releaseCoefTable);
  F(v, peakReleaseCoef);
  F(v, levelAttackCoef);
  F(v, levelReleaseCoef);
  F(v, levelerFallCoef);
  F(v, levelerRiseCoef);
  A2(v, curveCoefs);
  F(v, ceiling);
  F(v, peakState);
  F(v, gainStateA);
  F(v, gainStateB);
  F(v, releaseState);
  F(v, curveX1);
  F(v, curveX2);
  A(v, curveY1);
  A(v, curveY2);
  F(v, levelerLevelState);
  F(v, levelerGainState);
  A(v, delay1);
  F(v, delay1Index);
  F(v, delay1Length);
  A(v, delay2);
  F(v, delay2Index);
  F(v, delay2Length);
  A(v, delay3);
  F(v, minIndex);
  F(v, avgLenA);
  F(v, avgSumA);
  F(v, avgScaleA);
  A(v, delay4);
  F(v, avgIndexA);
  F(v, avgLenB);
  F(v, avgSumB);
  F(v, avgScaleB);
  A(v, delay5);
  F(v, avgIndexB);
  F(v, balanceLeft);
  F(v, balanceRight);
  j.close('}');
  j.close('}');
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

  Json j(stdout);
  j.open('{');
  j.key("segments");
  j.open('[');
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

    j.open('{');
    j.key("before");
    dump(j, *e);
    j.field("probe", probeEmptyCounts(e, entry) ? 1 : 0);
    runSegment(e, entry, static_cast<int32_t>(block), io);
    j.key("out");
    j.open('[');
    for (int16_t s : io) j.num(s);
    j.close(']');
    j.key("after");
    dump(j, *e);
    j.close('}');
  }
  j.close(']');
  j.close('}');
  std::fputc('\n', stdout);
  OvrixAudio_Release(e);
  return 0;
}
