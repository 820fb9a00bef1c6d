// Every field of the engine and its module records, named once and visited in
// one order, for the model harnesses that dump them. A visitor V provides:
//   scalar(name, int64_t)            an integer field
//   real(name, double)               a double field
//   words(name, array)               an integer array of one or two dimensions
//   padding(name, field)             a spare word or array (no coefficient, no memory)
//   ref(name, text)                  a pointer to another record, by its name
//   group(name, Nest, fields)        a sub-record: its own object, or fields of its parent
//   rows(name, Rows, fields)         an array of sub-records, each visited through
//   row(index, fields)               with its index text ("[3]", "[1][4]")
#pragma once

#include <string>

#include "engine/engine.h"

namespace model_fields {

// Walks an engine and its module records field by field and hands each name and value to a
// visitor, so that differently shaped dumps share one list of fields. The engine function opens
// one group per record and uses the small helpers for sub-records that occur more than once. The
// enums are hints about nesting that a visitor may follow or ignore. The callbacks capture local
// references and are meant to run during the call that receives them, not to be kept. A field
// added to a record must also be added here to appear in a dump.
enum class Nest { Object, Inline };
// bands and stereoCoefs use Lists, the state pairs use Flat. A visitor that names every word, such
// as FlatDump, has no need of the difference.
enum class Rows { Flat, Lists };  // one list of all words, or a list per row

// Turns a pointer into a stable word, since an address would differ between runs. The match is
// against the addresses inside e itself, so e must be the engine the records are linked to: in a
// byte copy of it, pointers to the original's records would come out as "other".
inline const char* refName(const OvrixAudioEngine& e, const void* p) {
  if (p == &e.bass) return "bass";
  if (p == &e.stereo) return "stereo";
  return p ? "other" : "null";
}

// Set first, then band: (0, 3) gives "[0][3]", which a visitor can append directly to the array
// name.
inline std::string index2(int a, int b) {
  return "[" + std::to_string(a) + "][" + std::to_string(b) + "]";
}

// Opens an object of its own even inside an inline group. For subSplit in the bass record,
// FlatDump writes "bass.harmonicsState.subSplit.ap1X", while the tree dump leaves out the inline
// level and places subSplit directly under bass.
template <typename V>
void splitSection(V& v, const char* name, const OvrixBassSplitSection& s) {
  v.group(name, Nest::Object, [&] {
    v.scalar("ap1X", s.ap1X);
    v.scalar("ap1Y", s.ap1Y);
    v.scalar("ap2X1", s.ap2X1);
    v.scalar("ap2X2", s.ap2X2);
    v.scalar("ap2Y1", s.ap2Y1);
    v.scalar("ap2Y2", s.ap2Y2);
    v.scalar("ap2Rem", s.ap2Rem);
  });
}

// Shared by limA and limB of the volume record, so both show the same four fields in the same
// order and can be compared side by side.
template <typename V>
void limiter(V& v, const char* name, const OvrixVolumeLimiter& l) {
  v.group(name, Nest::Object, [&] {
    v.scalar("level", l.level);
    v.scalar("floor", l.floor);
    v.scalar("kneeLevel", l.kneeLevel);
    v.scalar("norm", l.norm);
  });
}

// p carries no length, so n has to equal the size of the array passed in. With Rows::Flat the tree
// dump drops the field names and gives left 0, right 0, left 1, right 1 and so on: 22 pairs become
// a list of 44 words.
template <typename V>
void pairs(V& v, const char* name, const OvrixEqPair* p, int n) {
  v.rows(name, Rows::Flat, [&] {
    for (int k = 0; k < n; ++k) {
      v.row("[" + std::to_string(k) + "]", [&] {
        v.scalar("left", p[k].left);
        v.scalar("right", p[k].right);
      });
    }
  });
}

// The order of the calls is part of the output. Both dumps keep insertion order, and inside the
// tree dump's lists a value is known only by its position, so moving or inserting a field there
// shifts everything after it for whoever reads the lists.
template <typename V>
void engine(V& v, const OvrixAudioEngine& e) {
  // The engine's own fields get a group of their own, which keeps its configArg apart from the
  // fields of that name in the module records.
  v.group("engine", Nest::Object, [&] {
    v.scalar("lock", e.lock);
    v.scalar("configArg", e.configArg);
    // The choice between real and scalar matters: a double passed to scalar would compile but be
    // cut to an integer, so 0.75 would be shown as 0.
    v.real("sampleRate", e.sampleRate);
    v.scalar("peakRelease", e.peakRelease);
    v.scalar("silenceThreshold", e.silenceThreshold);
    v.scalar("gateRise", e.gateRise);
    v.scalar("gateFall", e.gateFall);
    v.scalar("peakLevel", e.peakLevel);
    v.scalar("gateGain", e.gateGain);
    v.scalar("bypassAll", e.bypassAll);
    v.scalar("muteAll", e.muteAll);
    v.scalar("trimInput", e.trimInput);
  });

  const Crossover& x = e.crossover;
  v.group("crossover", Nest::Object, [&] {
    v.scalar("configArg", x.configArg);
    v.real("fs", x.fs);
    v.scalar("hpBypass", x.hpBypass);
    v.real("hpFreq", x.hpFreq);
    // Shows whether the link leads to this engine's own bass record, to something else or nowhere;
    // the bass fields themselves are visited once, in their own group below.
    v.ref("bass", refName(e, x.bass));
    v.ref("stereo", refName(e, x.stereo));
    v.scalar("hpAp1Coef", x.hpAp1Coef);
    v.scalar("hpAp2CoefD", x.hpAp2CoefD);
    v.scalar("hpAp2CoefC", x.hpAp2CoefC);
    // words takes the array by reference to learn its dimensions at compile time, so the field
    // must be passed as the array itself and not through a pointer.
    v.words("hpState", x.hpState);
    v.words("lowSplitState", x.lowSplitState);
    v.words("bassSplitState", x.bassSplitState);
    v.words("highSplitState", x.highSplitState);
    v.words("bassPhaseState", x.bassPhaseState);
    v.words("highPhaseState", x.highPhaseState);
  });

  const OvrixBass& b = e.bass;
  v.group("bass", Nest::Object, [&] {
    v.scalar("configArg", b.configArg);
    v.real("fs", b.fs);
    v.real("frequency", b.frequency);
    v.real("intensity", b.intensity);
    v.scalar("originalBass", b.originalBass);
    v.scalar("active", b.active);
    // Marked as padding so that a visitor can leave it out: the tree dump does, FlatDump prints
    // it.
    v.padding("spare", b.spare);
    v.scalar("splitAp1Coef", b.splitAp1Coef);
    v.scalar("splitAp2CoefD", b.splitAp2CoefD);
    v.scalar("splitAp2CoefC", b.splitAp2CoefC);
    v.scalar("subAp1Coef", b.subAp1Coef);
    v.scalar("subAp2CoefD", b.subAp2CoefD);
    v.scalar("subAp2CoefC", b.subAp2CoefC);
    v.scalar("compRatio", b.compRatio);
    v.scalar("compFloor", b.compFloor);
    v.scalar("envSmoothCoef", b.envSmoothCoef);
    v.scalar("envExponent", b.envExponent);
    v.scalar("envFloor", b.envFloor);
    v.scalar("harmonicsGain", b.harmonicsGain);
    v.scalar("originalBassGain", b.originalBassGain);
    v.scalar("feedbackMax", b.feedbackMax);
    v.scalar("feedbackMin", b.feedbackMin);
    const OvrixBassMonoSplit& s = b.splitState;
    // Inline asks for these fields to appear as if they belonged to bass itself. The tree dump
    // therefore has monoAp1X directly under bass, so names in an inline group must not repeat
    // those of the parent's printed fields.
    v.group("splitState", Nest::Inline, [&] {
      v.scalar("monoAp1X", s.monoAp1X);
      v.scalar("monoAp1Y", s.monoAp1Y);
      v.scalar("monoAp2X1", s.monoAp2X1);
      v.scalar("monoAp2X2", s.monoAp2X2);
      v.scalar("monoAp2Y1", s.monoAp2Y1);
      v.scalar("monoAp2Y2", s.monoAp2Y2);
      v.scalar("monoAp2Rem", s.monoAp2Rem);
      v.padding("spare", s.spare);
    });
    // The group itself is inline but its two sections are objects, so the tree dump gains subSplit
    // and bandSplit as children of bass.
    v.group("harmonicsState", Nest::Inline, [&] {
      splitSection(v, "subSplit", b.harmonicsState.subSplit);
      splitSection(v, "bandSplit", b.harmonicsState.bandSplit);
      v.padding("spare", b.harmonicsState.spare);
    });
    v.scalar("envState", b.envState);
    v.scalar("compState", b.compState);
    v.scalar("feedbackState", b.feedbackState);
  });

  const OvrixTreble& t = e.treble;
  v.group("treble", Nest::Object, [&] {
    v.scalar("configArg", t.configArg);
    v.real("fs", t.fs);
    v.scalar("active", t.active);
    v.scalar("splitStateX", t.splitStateX);
    v.scalar("splitStateY", t.splitStateY);
    v.words("stereoSplitX", t.stereoSplitX);
    v.words("stereoSplitY", t.stereoSplitY);
    v.scalar("envelope", t.envelope);
    v.scalar("gateEnvelope", t.gateEnvelope);
    v.scalar("gateCoef", t.gateCoef);
    v.scalar("gateThreshold", t.gateThreshold);
    v.scalar("gateAtten", t.gateAtten);
    v.scalar("threshold", t.threshold);
    v.scalar("attackCoef", t.attackCoef);
    v.scalar("releaseCoef", t.releaseCoef);
    v.scalar("gainScale", t.gainScale);
    v.scalar("splitCoef", t.splitCoef);
  });

  const OvrixEq& q = e.eq;
  v.group("eq", Nest::Object, [&] {
    v.scalar("configArg", q.configArg);
    v.real("fs", q.fs);
    v.words("bandCount", q.bandCount);
    v.scalar("inputGain", q.inputGain);
    v.words("setBypass", q.setBypass);
    // The tree dump makes this a list of 20 lists, set 0 first, each with seven values in the
    // order below. The type stands at position 6 and the active type at position 1.
    v.rows("bands", Rows::Lists, [&] {
      for (int s = 0; s < 2; ++s) {
        // All ten bands of both sets are visited whatever bandCount says, so words left in unused
        // bands show up too. The loop limits are literals and must follow the array's dimensions.
        for (int k = 0; k < 10; ++k) {
          const OvrixEqBand& band = q.bands[s][k];
          v.row(index2(s, k), [&] {
            v.scalar("bandBypass", band.bandBypass);
            // The active type and gain are dumped beside the plain type and gain because the two
            // can differ; the design dump in the records harness works from the active ones.
            v.scalar("activeType", band.activeType);
            v.real("frequency", band.frequency);
            v.real("activeGain", band.activeGain);
            v.real("q", band.q);
            v.real("gain", band.gain);
            v.scalar("type", band.type);
          });
        }
      }
    });
    v.words("monoCoefs0", q.monoCoefs0);
    v.words("monoCoefs1", q.monoCoefs1);
    // The counts 22 and 12 must be kept equal to the lengths of these two arrays, as the helper
    // sees only a pointer.
    pairs(v, "stereoState0", q.stereoState0, 22);
    pairs(v, "stereoState1", q.stereoState1, 12);
    v.words("bandShift", q.bandShift);
    v.words("totalShift", q.totalShift);
    v.words("monoState0", q.monoState0);
    v.words("monoState1", q.monoState1);
    // Per set, per band, as the stereo kernels read them: b0s, b1s, b2s, na1, na2.
    v.rows("stereoCoefs", Rows::Lists, [&] {
      for (int s = 0; s < 2; ++s) {
        for (int k = 0; k < 10; ++k) {
          const OvrixEqStereoCoefs& c = q.stereoCoefs[s][k];
          v.row(index2(s, k), [&] {
            v.scalar("b0s", c.b0s);
            // Inside a row the tree dump appends an array's words one at a time, so a row is one
            // run of numbers without inner lists.
            v.words("b1s", c.b1s);
            v.words("b2s", c.b2s);
            v.words("na1", c.na1);
            v.words("na2", c.na2);
            // Left out of the tree dump's rows, which then hold coefficients alone.
            v.padding("pad", c.pad);
          });
        }
      }
    });
  });

  const OvrixStereo& w = e.stereo;
  v.group("stereo", Nest::Object, [&] {
    v.scalar("configArg", w.configArg);
    v.real("fs", w.fs);
    v.scalar("bypass", w.bypass);
    v.real("effect", w.effect);
    v.real("span", w.span);
    v.real("tolerance", w.tolerance);
    v.scalar("lowAp1Coef", w.lowAp1Coef);
    v.scalar("lowAp2CoefD", w.lowAp2CoefD);
    v.scalar("lowAp2CoefC", w.lowAp2CoefC);
    v.scalar("highAp1Coef16", w.highAp1Coef16);
    v.scalar("highAp1Coef", w.highAp1Coef);
    v.scalar("highAp2CoefD", w.highAp2CoefD);
    v.scalar("highAp2CoefC", w.highAp2CoefC);
    v.scalar("levelAttackCoef", w.levelAttackCoef);
    v.scalar("levelReleaseCoef", w.levelReleaseCoef);
    v.scalar("levelFloor", w.levelFloor);
    v.scalar("ratioFallCoef", w.ratioFallCoef);
    v.scalar("ratioRiseCoef", w.ratioRiseCoef);
    v.words("sideShapeA", w.sideShapeA);
    v.words("sideShapeB", w.sideShapeB);
    v.scalar("effect16", w.effect16);
    v.scalar("dipoleGain", w.dipoleGain);
    v.scalar("dipoleCoef", w.dipoleCoef);
    v.scalar("dipoleDelay", w.dipoleDelay);
    v.scalar("dipoleDelay2Neg", w.dipoleDelay2Neg);
    v.words("sideShapeState", w.sideShapeState);
    v.scalar("envMid", w.envMid);
    v.scalar("envSide", w.envSide);
    v.scalar("sideRatio", w.sideRatio);
    v.scalar("sideRatio16", w.sideRatio16);
    // Both delay arrays come out in storage order, not turned to start at the current position;
    // delayIndex is given separately after them.
    v.words("delayB", w.delayB);
    v.words("delayC", w.delayC);
    v.scalar("delayIndex", w.delayIndex);
  });

  const OvrixDialog& d = e.dialog;
  v.group("dialog", Nest::Object, [&] {
    v.scalar("bypass", d.bypass);
    v.real("centre", d.centre);
    v.real("side", d.side);
    v.scalar("centreGain", d.centreGain);
    v.scalar("sideGain", d.sideGain);
    // Reads "stereo" as long as the dialog record points at the stereo record of this same engine.
    v.ref("stereo", refName(e, d.stereo));
  });

  const OvrixVolume& m = e.volume;
  v.group("volume", Nest::Object, [&] {
    v.scalar("configArg", m.configArg);
    v.real("fs", m.fs);
    v.scalar("active", m.active);
    v.real("gain", m.gain);
    v.scalar("knee", m.knee);
    v.real("dynamicRange", m.dynamicRange);
    v.real("lowLevelGain", m.lowLevelGain);
    v.real("gateThreshold", m.gateThreshold);
    v.real("levelerTarget", m.levelerTarget);
    v.real("levelerRange", m.levelerRange);
    v.scalar("levelerActive", m.levelerActive);
    v.scalar("levelerCurve", m.levelerCurve);
    v.real("gainScale", m.gainScale);
    v.real("levelerOffsetDb", m.levelerOffsetDb);
    v.real("levelerOffsetNegDb", m.levelerOffsetNegDb);
    v.scalar("gateLevel", m.gateLevel);
    v.scalar("gateCap", m.gateCap);
    v.scalar("gateShift", m.gateShift);
    limiter(v, "limA", m.limA);
    limiter(v, "limB", m.limB);
    v.scalar("lowLevelA", m.lowLevelA);
    v.scalar("lowLevelB", m.lowLevelB);
    v.scalar("limiterAttackCoef", m.limiterAttackCoef);
    v.scalar("limiterReleaseCoef", m.limiterReleaseCoef);
    v.scalar("releaseIndexShift", m.releaseIndexShift);
    v.scalar("levelerShift", m.levelerShift);
    v.scalar("levelerCeiling", m.levelerCeiling);
    v.scalar("levelerGain", m.levelerGain);
    // The integer counterparts of the double tables that the records harness prints under
    // design.shape and design.coef.
    v.words("releaseGainTable", m.releaseGainTable);
    v.words("releaseCoefTable", m.releaseCoefTable);
    v.scalar("peakReleaseCoef", m.peakReleaseCoef);
    v.scalar("levelAttackCoef", m.levelAttackCoef);
    v.scalar("levelReleaseCoef", m.levelReleaseCoef);
    v.scalar("levelerFallCoef", m.levelerFallCoef);
    v.scalar("levelerRiseCoef", m.levelerRiseCoef);
    v.words("curveCoefs", m.curveCoefs);
    v.scalar("ceiling", m.ceiling);
    v.scalar("peakState", m.peakState);
    v.scalar("gainStateA", m.gainStateA);
    v.scalar("gainStateB", m.gainStateB);
    v.scalar("releaseState", m.releaseState);
    v.scalar("curveX1", m.curveX1);
    v.scalar("curveX2", m.curveX2);
    // The curve's Y memories are arrays while its X memories are single words. Mixing up words and
    // scalar here fails to compile, so a change of a field's shape is noticed.
    v.words("curveY1", m.curveY1);
    v.words("curveY2", m.curveY2);
    v.scalar("levelerLevelState", m.levelerLevelState);
    v.scalar("levelerGainState", m.levelerGainState);
    // The whole declared array is printed, not just the part delay1Length covers. The same goes
    // for the other delay arrays below.
    v.words("delay1", m.delay1);
    v.scalar("delay1Index", m.delay1Index);
    v.scalar("delay1Length", m.delay1Length);
    v.scalar("delay1Mask", m.delay1Mask);
    v.words("delay2", m.delay2);
    v.scalar("delay2Index", m.delay2Index);
    v.scalar("delay2Length", m.delay2Length);
    v.scalar("delay2Mask", m.delay2Mask);
    v.words("delay3", m.delay3);
    // This stands where delay1 and delay2 have their own index fields. For delay4 and delay5 it is
    // avgIndexA and avgIndexB, so a search for "delay3Index" and the like finds nothing.
    v.scalar("minIndex", m.minIndex);
    v.scalar("delay3Length", m.delay3Length);
    v.scalar("delay3Mask", m.delay3Mask);
    v.words("delay4", m.delay4);
    v.scalar("avgIndexA", m.avgIndexA);
    v.scalar("delay4Length", m.delay4Length);
    v.scalar("delay4Mask", m.delay4Mask);
    v.words("delay5", m.delay5);
    v.scalar("avgIndexB", m.avgIndexB);
    v.scalar("delay5Length", m.delay5Length);
    v.scalar("delay5Mask", m.delay5Mask);
    v.scalar("avgLenA", m.avgLenA);
    v.scalar("avgSumA", m.avgSumA);
    v.scalar("avgScaleA", m.avgScaleA);
    v.scalar("avgLenB", m.avgLenB);
    v.scalar("avgSumB", m.avgSumB);
    v.scalar("avgScaleB", m.avgScaleB);
    v.scalar("balanceLeft", m.balanceLeft);
    v.scalar("balanceRight", m.balanceRight);
  });
}

}  // namespace model_fields
