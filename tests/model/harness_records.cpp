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

#include "engine/engine.h"
#include "modules/dspmath.h"
#include "modules/filterdesign.h"

namespace {

constexpr double kUntouched = 12345.6789;  // preset into a read so an untouched id shows
constexpr int kLastId = 170;

class Out {
 public:
  void begin() {
    std::fputc('{', stdout);
    first_ = true;
  }
  void end() { std::fputs("}\n", stdout); }
  void i(const std::string& name, int64_t v) {
    sep(name);
    std::printf("%" PRId64, v);
  }
  void d(const std::string& name, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    sep(name);
    std::printf("\"%016" PRIx64 "\"", bits);
  }
  void s(const std::string& name, const char* v) {
    sep(name);
    std::printf("\"%s\"", v);
  }
  template <typename T, size_t N>
  void arr(const std::string& name, const T (&a)[N]) {
    for (size_t k = 0; k < N; ++k) i(name + "[" + std::to_string(k) + "]", a[k]);
  }
  template <typename T, size_t N, size_t M>
  void arr(const std::string& name, const T (&a)[N][M]) {
    for (size_t k = 0; k < N; ++k)
      for (size_t j = 0; j < M; ++j)
        i(name + "[" + std::to_string(k) + "][" + std::to_string(j) + "]", a[k][j]);
  }

 private:
  void sep(const std::string& name) {
    if (!first_) std::fputc(',', stdout);
    first_ = false;
    std::printf("\"%s\":", name.c_str());
  }
  bool first_ = true;
};

const char* refName(const OvrixAudioEngine* e, const void* p) {
  if (p == &e->bass) return "bass";
  if (p == &e->stereo) return "stereo";
  return p ? "other" : "null";
}

void dumpCrossover(Out& o, const OvrixAudioEngine* e) {
  const Crossover& m = e->crossover;
  const std::string p = "crossover.";
  o.i(p + "configArg", m.configArg);
  o.d(p + "fs", m.fs);
  o.i(p + "hpBypass", m.hpBypass);
  o.d(p + "hpFreq", m.hpFreq);
  o.s(p + "bass", refName(e, m.bass));
  o.s(p + "stereo", refName(e, m.stereo));
  o.i(p + "hpAp1Coef", m.hpAp1Coef);
  o.i(p + "hpAp2CoefD", m.hpAp2CoefD);
  o.i(p + "hpAp2CoefC", m.hpAp2CoefC);
  o.arr(p + "hpState", m.hpState);
  o.arr(p + "lowSplitState", m.lowSplitState);
  o.arr(p + "bassSplitState", m.bassSplitState);
  o.arr(p + "highSplitState", m.highSplitState);
  o.arr(p + "bassPhaseState", m.bassPhaseState);
  o.arr(p + "highPhaseState", m.highPhaseState);
}

void dumpSection(Out& o, const std::string& p, const OvrixBassSplitSection& s) {
  o.i(p + "ap1X", s.ap1X);
  o.i(p + "ap1Y", s.ap1Y);
  o.i(p + "ap2X1", s.ap2X1);
  o.i(p + "ap2X2", s.ap2X2);
  o.i(p + "ap2Y1", s.ap2Y1);
  o.i(p + "ap2Y2", s.ap2Y2);
  o.i(p + "ap2Rem", s.ap2Rem);
}

void dumpBass(Out& o, const OvrixBass& m) {
  const std::string p = "bass.";
  o.i(p + "configArg", m.configArg);
  o.d(p + "fs", m.fs);
  o.d(p + "frequency", m.frequency);
  o.d(p + "intensity", m.intensity);
  o.i(p + "originalBass", m.originalBass);
  o.i(p + "active", m.active);
  o.i(p + "spare", m.spare);
  o.i(p + "splitAp1Coef", m.splitAp1Coef);
  o.i(p + "splitAp2CoefD", m.splitAp2CoefD);
  o.i(p + "splitAp2CoefC", m.splitAp2CoefC);
  o.i(p + "subAp1Coef", m.subAp1Coef);
  o.i(p + "subAp2CoefD", m.subAp2CoefD);
  o.i(p + "subAp2CoefC", m.subAp2CoefC);
  o.i(p + "compRatio", m.compRatio);
  o.i(p + "compFloor", m.compFloor);
  o.i(p + "envSmoothCoef", m.envSmoothCoef);
  o.i(p + "envExponent", m.envExponent);
  o.i(p + "envFloor", m.envFloor);
  o.i(p + "harmonicsGain", m.harmonicsGain);
  o.i(p + "originalBassGain", m.originalBassGain);
  o.i(p + "feedbackMax", m.feedbackMax);
  o.i(p + "feedbackMin", m.feedbackMin);
  const OvrixBassMonoSplit& s = m.splitState;
  o.i(p + "splitState.monoAp1X", s.monoAp1X);
  o.i(p + "splitState.monoAp1Y", s.monoAp1Y);
  o.i(p + "splitState.monoAp2X1", s.monoAp2X1);
  o.i(p + "splitState.monoAp2X2", s.monoAp2X2);
  o.i(p + "splitState.monoAp2Y1", s.monoAp2Y1);
  o.i(p + "splitState.monoAp2Y2", s.monoAp2Y2);
  o.i(p + "splitState.monoAp2Rem", s.monoAp2Rem);
  o.arr(p + "splitState.spare", s.spare);
  dumpSection(o, p + "harmonicsState.subSplit.", m.harmonicsState.subSplit);
  dumpSection(o, p + "harmonicsState.bandSplit.", m.harmonicsState.bandSplit);
  o.arr(p + "harmonicsState.spare", m.harmonicsState.spare);
  o.i(p + "envState", m.envState);
  o.i(p + "compState", m.compState);
  o.i(p + "feedbackState", m.feedbackState);
}

void dumpTreble(Out& o, const OvrixTreble& m) {
  const std::string p = "treble.";
  o.i(p + "configArg", m.configArg);
  o.d(p + "fs", m.fs);
  o.i(p + "active", m.active);
  o.i(p + "splitStateX", m.splitStateX);
  o.i(p + "splitStateY", m.splitStateY);
  o.arr(p + "stereoSplitX", m.stereoSplitX);
  o.arr(p + "stereoSplitY", m.stereoSplitY);
  o.i(p + "envelope", m.envelope);
  o.i(p + "gateEnvelope", m.gateEnvelope);
  o.i(p + "gateCoef", m.gateCoef);
  o.i(p + "gateThreshold", m.gateThreshold);
  o.i(p + "gateAtten", m.gateAtten);
  o.i(p + "threshold", m.threshold);
  o.i(p + "attackCoef", m.attackCoef);
  o.i(p + "releaseCoef", m.releaseCoef);
  o.i(p + "gainScale", m.gainScale);
  o.i(p + "splitCoef", m.splitCoef);
}

void dumpEq(Out& o, const OvrixEq& m) {
  const std::string p = "eq.";
  o.i(p + "configArg", m.configArg);
  o.d(p + "fs", m.fs);
  o.arr(p + "bandCount", m.bandCount);
  o.i(p + "inputGain", m.inputGain);
  o.arr(p + "setBypass", m.setBypass);
  for (int s = 0; s < 2; ++s) {
    for (int b = 0; b < 10; ++b) {
      const OvrixEqBand& band = m.bands[s][b];
      const std::string q = p + "bands[" + std::to_string(s) + "][" + std::to_string(b) + "].";
      o.i(q + "bandBypass", band.bandBypass);
      o.i(q + "activeType", band.activeType);
      o.d(q + "frequency", band.frequency);
      o.d(q + "activeGain", band.activeGain);
      o.d(q + "q", band.q);
      o.d(q + "gain", band.gain);
      o.i(q + "type", band.type);
    }
  }
  o.arr(p + "monoCoefs0", m.monoCoefs0);
  for (int k = 0; k < 22; ++k) {
    o.i(p + "stereoState0[" + std::to_string(k) + "].left", m.stereoState0[k].left);
    o.i(p + "stereoState0[" + std::to_string(k) + "].right", m.stereoState0[k].right);
  }
  o.arr(p + "monoCoefs1", m.monoCoefs1);
  for (int k = 0; k < 12; ++k) {
    o.i(p + "stereoState1[" + std::to_string(k) + "].left", m.stereoState1[k].left);
    o.i(p + "stereoState1[" + std::to_string(k) + "].right", m.stereoState1[k].right);
  }
  o.arr(p + "bandShift", m.bandShift);
  o.arr(p + "totalShift", m.totalShift);
  o.arr(p + "monoState0", m.monoState0);
  o.arr(p + "monoState1", m.monoState1);
  for (int s = 0; s < 2; ++s) {
    for (int b = 0; b < 10; ++b) {
      const OvrixEqStereoCoefs& c = m.stereoCoefs[s][b];
      const std::string q =
          p + "stereoCoefs[" + std::to_string(s) + "][" + std::to_string(b) + "].";
      o.arr(q + "b1s", c.b1s);
      o.arr(q + "b2s", c.b2s);
      o.arr(q + "na1", c.na1);
      o.arr(q + "na2", c.na2);
      o.i(q + "b0s", c.b0s);
      o.i(q + "pad", c.pad);
    }
  }
}

void dumpStereo(Out& o, const OvrixStereo& m) {
  const std::string p = "stereo.";
  o.i(p + "configArg", m.configArg);
  o.d(p + "fs", m.fs);
  o.i(p + "bypass", m.bypass);
  o.d(p + "effect", m.effect);
  o.d(p + "span", m.span);
  o.d(p + "tolerance", m.tolerance);
  o.i(p + "lowAp1Coef", m.lowAp1Coef);
  o.i(p + "lowAp2CoefD", m.lowAp2CoefD);
  o.i(p + "lowAp2CoefC", m.lowAp2CoefC);
  o.i(p + "highAp1Coef16", m.highAp1Coef16);
  o.i(p + "highAp1Coef", m.highAp1Coef);
  o.i(p + "highAp2CoefD", m.highAp2CoefD);
  o.i(p + "highAp2CoefC", m.highAp2CoefC);
  o.i(p + "levelAttackCoef", m.levelAttackCoef);
  o.i(p + "levelReleaseCoef", m.levelReleaseCoef);
  o.i(p + "levelFloor", m.levelFloor);
  o.i(p + "ratioFallCoef", m.ratioFallCoef);
  o.i(p + "ratioRiseCoef", m.ratioRiseCoef);
  o.arr(p + "sideShapeA", m.sideShapeA);
  o.arr(p + "sideShapeB", m.sideShapeB);
  o.i(p + "effect16", m.effect16);
  o.i(p + "dipoleGain", m.dipoleGain);
  o.i(p + "dipoleCoef", m.dipoleCoef);
  o.i(p + "dipoleDelay", m.dipoleDelay);
  o.i(p + "dipoleDelay2Neg", m.dipoleDelay2Neg);
  o.arr(p + "sideShapeState", m.sideShapeState);
  o.i(p + "envMid", m.envMid);
  o.i(p + "envSide", m.envSide);
  o.i(p + "sideRatio", m.sideRatio);
  o.i(p + "sideRatio16", m.sideRatio16);
  o.arr(p + "delayB", m.delayB);
  o.arr(p + "delayC", m.delayC);
  o.i(p + "delayIndex", m.delayIndex);
}

void dumpDialog(Out& o, const OvrixAudioEngine* e) {
  const OvrixDialog& m = e->dialog;
  const std::string p = "dialog.";
  o.i(p + "bypass", m.bypass);
  o.d(p + "centre", m.centre);
  o.d(p + "side", m.side);
  o.i(p + "centreGain", m.centreGain);
  o.i(p + "sideGain", m.sideGain);
  o.s(p + "stereo", refName(e, m.stereo));
}

void dumpLimiter(Out& o, const std::string& p, const OvrixVolumeLimiter& l) {
  o.i(p + "level", l.level);
  o.i(p + "floor", l.floor);
  o.i(p + "kneeLevel", l.kneeLevel);
  o.i(p + "norm", l.norm);
}

void dumpVolume(Out& o, const OvrixVolume& m) {
  const std::string p = "volume.";
  o.i(p + "configArg", m.configArg);
  o.d(p + "fs", m.fs);
  o.i(p + "active", m.active);
  o.d(p + "gain", m.gain);
  o.i(p + "knee", m.knee);
  o.d(p + "dynamicRange", m.dynamicRange);
  o.d(p + "lowLevelGain", m.lowLevelGain);
  o.d(p + "gateThreshold", m.gateThreshold);
  o.d(p + "levelerTarget", m.levelerTarget);
  o.d(p + "levelerRange", m.levelerRange);
  o.i(p + "levelerActive", m.levelerActive);
  o.i(p + "levelerCurve", m.levelerCurve);
  o.d(p + "gainScale", m.gainScale);
  o.d(p + "levelerOffsetDb", m.levelerOffsetDb);
  o.d(p + "levelerOffsetNegDb", m.levelerOffsetNegDb);
  o.i(p + "gateLevel", m.gateLevel);
  o.i(p + "gateCap", m.gateCap);
  o.i(p + "gateShift", m.gateShift);
  dumpLimiter(o, p + "limA.", m.limA);
  dumpLimiter(o, p + "limB.", m.limB);
  o.i(p + "lowLevelA", m.lowLevelA);
  o.i(p + "lowLevelB", m.lowLevelB);
  o.i(p + "limiterAttackCoef", m.limiterAttackCoef);
  o.i(p + "limiterReleaseCoef", m.limiterReleaseCoef);
  o.i(p + "releaseIndexShift", m.releaseIndexShift);
  o.i(p + "levelerShift", m.levelerShift);
  o.i(p + "levelerCeiling", m.levelerCeiling);
  o.i(p + "levelerGain", m.levelerGain);
  o.arr(p + "releaseGainTable", m.releaseGainTable);
  o.arr(p + "releaseCoefTable", m.releaseCoefTable);
  o.i(p + "peakReleaseCoef", m.peakReleaseCoef);
  o.i(p + "levelAttackCoef", m.levelAttackCoef);
  o.i(p + "levelReleaseCoef", m.levelReleaseCoef);
  o.i(p + "levelerFallCoef", m.levelerFallCoef);
  o.i(p + "levelerRiseCoef", m.levelerRiseCoef);
  o.arr(p + "curveCoefs", m.curveCoefs);
  o.i(p + "ceiling", m.ceiling);
  o.i(p + "peakState", m.peakState);
  o.i(p + "gainStateA", m.gainStateA);
  o.i(p + "gainStateB", m.gainStateB);
  o.i(p + "releaseState", m.releaseState);
  o.i(p + "curveX1", m.curveX1);
  o.i(p + "curveX2", m.curveX2);
  o.arr(p + "curveY1", m.curveY1);
  o.arr(p + "curveY2", m.curveY2);
  o.i(p + "levelerLevelState", m.levelerLevelState);
  o.i(p + "levelerGainState", m.levelerGainState);
  const struct {
    const char* name;
    const int32_t (&ring)[kVolumeRingLength];
    int32_t index, length, mask;
  } rings[] = {
      {"delay1", m.delay1, m.delay1Index, m.delay1Length, m.delay1Mask},
      {"delay2", m.delay2, m.delay2Index, m.delay2Length, m.delay2Mask},
      {"delay3", m.delay3, m.minIndex, m.delay3Length, m.delay3Mask},
      {"delay4", m.delay4, m.avgIndexA, m.delay4Length, m.delay4Mask},
      {"delay5", m.delay5, m.avgIndexB, m.delay5Length, m.delay5Mask},
  };
  for (const auto& r : rings) {
    o.arr(p + r.name, r.ring);
    o.i(p + r.name + "Index", r.index);
    o.i(p + r.name + "Length", r.length);
    o.i(p + r.name + "Mask", r.mask);
  }
  o.i(p + "avgLenA", m.avgLenA);
  o.i(p + "avgSumA", m.avgSumA);
  o.i(p + "avgScaleA", m.avgScaleA);
  o.i(p + "avgLenB", m.avgLenB);
  o.i(p + "avgSumB", m.avgSumB);
  o.i(p + "avgScaleB", m.avgScaleB);
  o.i(p + "balanceLeft", m.balanceLeft);
  o.i(p + "balanceRight", m.balanceRight);
}

// The double designs behind the quantised words, through the library's designers:
// every equaliser band by its active type, the allpass pairs of the crossover and
// the bass split, and the volume stage's release tables.
void dumpDesigns(Out& o, const OvrixAudioEngine* e) {
  for (int s = 0; s < 2; ++s) {
    for (int b = 0; b < e->eq.bandCount[s] && b < 10; ++b) {
      const OvrixEqBand& band = e->eq.bands[s][b];
      BiquadCoefs c{1.0, 0.0, 0.0, 0.0, 0.0};
      const double fs = e->eq.fs;
      switch (band.activeType) {
        case 0: set_bell_coefs(band.frequency, band.activeGain, band.q, &c, fs); break;
        case 1: set_shelv_coefs(0, band.frequency, band.activeGain, band.q, &c, fs); break;
        case 2: set_shelv_coefs(1, band.frequency, band.activeGain, band.q, &c, fs); break;
        case 3: set_lhp_coefs(0, band.frequency, &c, fs); break;
        case 4: set_lhp_coefs(1, band.frequency, &c, fs); break;
        default: break;
      }
      const std::string q = "design.eq[" + std::to_string(s) + "][" + std::to_string(b) + "].";
      o.d(q + "b0", c.b0);
      o.d(q + "b1", c.b1);
      o.d(q + "b2", c.b2);
      o.d(q + "a1", c.a1);
      o.d(q + "a2", c.a2);
    }
  }
  const double fns[] = {e->crossover.hpFreq / e->crossover.fs, e->bass.frequency / e->bass.fs};
  for (int k = 0; k < 2; ++k) {
    double d = 0, c = 0;
    Allpass_O2_C(fns[k], &d, &c);
    const std::string q = std::string("design.allpass") + (k ? "Bass." : "Hp.");
    o.d(q + "a", Allpass_O1_C(fns[k]));
    o.d(q + "d", d);
    o.d(q + "c", c);
  }
  double shape[kVolumeReleaseTableSize], coef[kVolumeReleaseTableSize];
  ComputePdrTables(shape, coef, kVolumeReleaseTableSize, e->volume.fs);
  for (int i = 0; i < kVolumeReleaseTableSize; ++i) {
    o.d("design.shape[" + std::to_string(i) + "]", shape[i]);
    o.d("design.coef[" + std::to_string(i) + "]", coef[i]);
  }
}

void dumpEngine(Out& o, OvrixAudioEngine* e) {
  o.begin();
  dumpCrossover(o, e);
  dumpBass(o, e->bass);
  dumpTreble(o, e->treble);
  dumpEq(o, e->eq);
  dumpStereo(o, e->stereo);
  dumpDialog(o, e);
  dumpVolume(o, e->volume);
  const std::string p = "engine.";
  o.i(p + "lock", e->lock);
  o.i(p + "configArg", e->configArg);
  o.d(p + "sampleRate", e->sampleRate);
  o.i(p + "peakRelease", e->peakRelease);
  o.i(p + "silenceThreshold", e->silenceThreshold);
  o.i(p + "gateRise", e->gateRise);
  o.i(p + "gateFall", e->gateFall);
  o.i(p + "peakLevel", e->peakLevel);
  o.i(p + "gateGain", e->gateGain);
  o.i(p + "bypassAll", e->bypassAll);
  o.i(p + "muteAll", e->muteAll);
  o.i(p + "trimInput", e->trimInput);
  dumpDesigns(o, e);
  for (int id = 0; id <= kLastId; ++id) {
    OvrixAudioParam param{id, kUntouched};
    OvrixAudio_GetParameter(e, &param);
    o.d("get." + std::to_string(id), param.value);
  }
  o.end();
}

double bitsToDouble(uint64_t bits) {
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// Setters of one double, reached directly (the dispatch passes only some values).
struct DoubleSetter {
  const char* name;
  void (*call)(OvrixAudioEngine*, double);
};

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
  for (int done = 0; done < frames; done += 256) {
    for (int16_t& s : buffer) {
      seed = seed * 1664525u + 1013904223u;
      s = static_cast<int16_t>(seed >> 16);
    }
    OvrixAudio_ProcessStereoInplace(e, buffer, 512);
    OvrixAudio_ProcessMonoInplace(e, buffer, 256);
  }
}

}  // namespace

int main() {
  OvrixAudioEngine* e = nullptr;
  char line[256];
  while (std::fgets(line, sizeof line, stdin)) {
    char cmd[16] = {0};
    if (std::sscanf(line, "%15s", cmd) != 1) continue;
    const std::string c = cmd;
    if (c == "new" || c == "reinit") {
      double rate = 0;
      int configArg = 0;
      if (std::sscanf(line, "%*s %lf %d", &rate, &configArg) != 2) return 2;
      if (c == "new") {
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
      Out o;
      dumpEngine(o, e);
      std::fflush(stdout);
    } else {
      return 2;
    }
  }
  if (e) OvrixAudio_Release(e);
  return 0;
}
