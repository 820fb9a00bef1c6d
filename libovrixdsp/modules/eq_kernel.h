#pragma once
// The equaliser's sample path: the two band sets as cascades of second-order
// sections, in the stereo layout (both channels, 64-bit saturating sums, the
// kernels OvrixEqProcess1 and OvrixEqProcess2) and in the mono layout
// (truncated high-word products summed modulo 2^32, then shifted by 2).
//
// Each cascade exists in a portable form, the reference, and where the
// processor allows in vector forms (modules/arch/); the engine picks one set
// of forms at Setup and ReInit, never in the per-sample path.

#include <stdint.h>

#include <vector>

#include "modules/eq.h"
#include "modules/sections.h"

namespace ovrix {

// One set of cascade forms, each over a block of n frames or words in place.
// stereo10 / stereo5: the two stereo sets (22 and 12 memory pairs);
// mono10 / mono5: the mono sets at the shift of 2 (memory blocks of 2 + 2N words).
struct EqKernels {
  const char* name;
  void (*stereo10)(Frame* f, int32_t n, OvrixEqPair* state, const OvrixEqStereoCoefs* coefs);
  void (*stereo5)(Frame* f, int32_t n, OvrixEqPair* state, const OvrixEqStereoCoefs* coefs);
  void (*mono10)(int32_t* u, int32_t n, const int32_t (*coefs)[5], int32_t* m);
  void (*mono5)(int32_t* u, int32_t n, const int32_t (*coefs)[5], int32_t* m);
  // the mono chain's steps around the sets: each word through the input gain
  // g (mulW16), and shifted up by s >= 0 (shlSym)
  void (*monoGain)(int32_t* u, int16_t g, int32_t n);
  void (*monoShift)(int32_t* u, int32_t s, int32_t n);
};

// The portable forms.
extern const EqKernels kEqPortable;
// Its mono cascades, which the vector sets without a mono form share.
void eqMono10Portable(int32_t* u, int32_t n, const int32_t (*coefs)[5], int32_t* m);
void eqMono5Portable(int32_t* u, int32_t n, const int32_t (*coefs)[5], int32_t* m);
void eqMonoGainPortable(int32_t* u, int16_t g, int32_t n);
void eqMonoShiftPortable(int32_t* u, int32_t s, int32_t n);
// The forms this processor runs best, chosen once.
const EqKernels& eqKernelsForThisProcessor();
// Every set of forms this processor can run, the portable one first (for tests).
std::vector<const EqKernels*> eqKernelsAvailable();

}  // namespace ovrix

// Set 0: ten sections on one (left, right) frame, replaced by the output;
// state is the set's memory block (22 pairs: the two previous inputs of
// section 1, then the two previous outputs of each section), coefs its ten
// stereo records (OvrixEq::stereoState0, OvrixEq::stereoCoefs[0]).
void OvrixEqProcess1(int32_t frame[2], OvrixEqPair state[22], const OvrixEqStereoCoefs coefs[10]);
// Set 1: five sections, memory block of 12 pairs
// (OvrixEq::stereoState1, OvrixEq::stereoCoefs[1]).
void OvrixEqProcess2(int32_t frame[2], OvrixEqPair state[12], const OvrixEqStereoCoefs coefs[5]);
// The portable forms of the two kernels.
void OvrixEqProcess1Portable(int32_t frame[2], OvrixEqPair state[22],
                             const OvrixEqStereoCoefs coefs[10]);
void OvrixEqProcess2Portable(int32_t frame[2], OvrixEqPair state[12],
                             const OvrixEqStereoCoefs coefs[5]);
