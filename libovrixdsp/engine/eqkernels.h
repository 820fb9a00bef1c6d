#pragma once
// Two-channel cascades of the equaliser's band sets. Each call runs one
// (left, right) frame through the set's sections; the caller applies the
// input gain before and the set's totalShift after.

#include <stdint.h>

#include "modules/eq.h"

// Set 0: ten sections. frame[0] is left, frame[1] right, both replaced by the
// output. state is the set's memory block (22 pairs: the two previous inputs of
// section 1, then the two previous outputs of each section); coefs the set's
// ten stereo records (OvrixEq::stereoState0, OvrixEq::stereoCoefs[0]).
void OvrixEqProcess1(int32_t frame[2], OvrixEqPair state[22], const OvrixEqStereoCoefs coefs[10]);

// Set 1: five sections, memory block of 12 pairs
// (OvrixEq::stereoState1, OvrixEq::stereoCoefs[1]).
void OvrixEqProcess2(int32_t frame[2], OvrixEqPair state[12], const OvrixEqStereoCoefs coefs[5]);

// The portable forms of the two kernels, the reference for the vector forms
// (where the processor has one, OvrixEqProcess1/2 use it; the results are the
// same bit for bit).
void OvrixEqProcess1Portable(int32_t frame[2], OvrixEqPair state[22],
                             const OvrixEqStereoCoefs coefs[10]);
void OvrixEqProcess2Portable(int32_t frame[2], OvrixEqPair state[12],
                             const OvrixEqStereoCoefs coefs[5]);
