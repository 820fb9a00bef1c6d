// The stereo equaliser cascades with both channels in one NEON vector: the
// processor's saturating doubling multiply-accumulate into 64-bit lanes is
// the section's sum exactly, step by step in the written order, and the
// narrowing shift keeps bits 31..62. Every ARMv7 target of the library has
// NEON.
//
// The mono cascades run as a wavefront in two lanes: lane 0 takes the first
// half of the sections on frame t while lane 1 takes the second half on frame
// t - 1, whose input lane 0 finished one frame earlier. Each step is one
// section per lane: five 64-bit products, their high words summed modulo 2^32
// in the odd 32-bit lanes (a 32-bit lane sum never carries into its
// neighbour), narrowed, then the saturating shift by 2 with -2^31 moved up by
// one. The first half on the block's first frame and the second half on its
// last frame run in scalar code, so the memories after the call are those of
// the frame-by-frame order.

#if defined(__ARM_NEON)
#include <arm_neon.h>

#include "modules/eq_kernel.h"
#include "modules/fixedpoint.h"
#include "modules/sections.h"

namespace ovrix {
namespace {

template <int N>
inline void cascade(int32_t frame[2], OvrixEqPair* state, const OvrixEqStereoCoefs* coefs) {
  // A memory pair of lags (1, 2) and a record's four duplicated coefficient
  // pairs each load as 128-bit vectors; the low half is lag 1 (b1s, na1).
  const int32x2_t x0 = vld1_s32(frame);
  int32x4_t xHist = vld1q_s32(&state[0].left);
  vst1q_s32(&state[0].left, vcombine_s32(x0, vget_low_s32(xHist)));
  int32x2_t x = x0;
#pragma GCC unroll 10
  for (int k = 0; k < N; ++k) {
    const OvrixEqStereoCoefs& c = coefs[k];
    int32_t* yp = &state[2 * k + 2].left;
    const int32x4_t yHist = vld1q_s32(yp);
    const int32x4_t bs = vld1q_s32(c.b1s);  // b1s pair, b2s pair
    const int32x4_t as = vld1q_s32(c.na1);  // na1 pair, na2 pair
    int64x2_t acc = vqdmull_s32(x, vdup_n_s32(c.b0s));
    acc = vqdmlal_s32(acc, vget_low_s32(xHist), vget_low_s32(bs));
    acc = vqdmlal_s32(acc, vget_high_s32(xHist), vget_high_s32(bs));
    acc = vqdmlal_s32(acc, vget_low_s32(yHist), vget_low_s32(as));
    acc = vqdmlal_s32(acc, vget_high_s32(yHist), vget_high_s32(as));
    const int32x2_t y = vshrn_n_s64(acc, 31);
    vst1q_s32(yp, vcombine_s32(y, vget_low_s32(yHist)));
    xHist = yHist;
    x = y;
  }
  vst1_s32(frame, x);
}

// Over a block the memory block stays in registers: a pair of lags (lag 1,
// lag 2) of the input history, then of each section's output history, in
// d10 upwards, loaded once and stored once. Each section writes its input,
// the new lag 1 of its input history, over the old lag 2 once its own sum
// has read that, so lag 1 and lag 2 swap roles from frame to frame and two
// frames return them to their places. Per section: the record's five
// doublewords in d0-d4 (b0s in d4[0]), the sum in q3 step by step with the
// processor's saturating doubling multiply-accumulate, the input and then
// the output in d5.
#define WF_SECTION(L, O, L1, O1)          \
  "vldmia ip!, {d0-d4}\n\t"               \
  "vqdmull.s32 q3, d5, d4[0]\n\t"         \
  "vqdmlal.s32 q3, " L ", d0\n\t"         \
  "vqdmlal.s32 q3, " O ", d1\n\t"         \
  "vmov " O ", d5\n\t"                    \
  "vqdmlal.s32 q3, " L1 ", d2\n\t"        \
  "vqdmlal.s32 q3, " O1 ", d3\n\t"        \
  "vshrn.i64 d5, q3, #31\n\t"
#define WF_STEREO_IN "mov ip, %[coefs]\n\tvld1.32 {d5}, [%[f]]\n\t"
#define WF_STEREO_OUT(O) "vmov " O ", d5\n\tvst1.32 {d5}, [%[f]]!\n\t"
#define WF_SECTIONS5(a0, b0, a1, b1, a2, b2, a3, b3, a4, b4, a5, b5)            \
  WF_SECTION(a0, b0, a1, b1) WF_SECTION(a1, b1, a2, b2) WF_SECTION(a2, b2, a3, b3) \
  WF_SECTION(a3, b3, a4, b4) WF_SECTION(a4, b4, a5, b5)
#define WF_STEREO10(a0, b0, a1, b1, a2, b2, a3, b3, a4, b4, a5, b5, a6, b6, a7, b7, a8, b8, \
                    a9, b9, a10, b10)                                                         \
  WF_STEREO_IN WF_SECTIONS5(a0, b0, a1, b1, a2, b2, a3, b3, a4, b4, a5, b5)                   \
  WF_SECTIONS5(a5, b5, a6, b6, a7, b7, a8, b8, a9, b9, a10, b10) WF_STEREO_OUT(b10)
#define WF_REGS5 "d10", "d11", "d12", "d13", "d14", "d15", "d16", "d17", "d18", "d19", "d20", "d21"
#define WF_SWAPPED5 "d11", "d10", "d13", "d12", "d15", "d14", "d17", "d16", "d19", "d18", "d21", "d20"
#define WF_REGS10 WF_REGS5, "d22", "d23", "d24", "d25", "d26", "d27", "d28", "d29", "d30", "d31"
#define WF_SWAPPED10 \
  WF_SWAPPED5, "d23", "d22", "d25", "d24", "d27", "d26", "d29", "d28", "d31", "d30"
#define WF_STEREO_LOOP(frame, regs, swapped) \
  "1:\n\t" frame(regs) frame(swapped) "cmp %[f], %[end]\n\tbne 1b\n\t"
// expands the register lists before the frame macros take them apart
#define WF_APPLY(m, ...) m(__VA_ARGS__)
#define WF_FRAME_OF10(...) WF_APPLY(WF_STEREO10, __VA_ARGS__)

// Ten sections, in frame pairs after an odd first frame.
void stereoBlock10(Frame* f, int32_t n, OvrixEqPair* state, const OvrixEqStereoCoefs* coefs) {
  if (n <= 0) return;
  // an odd frame first, so the rest comes in pairs
  if (n % 2 != 0) {
    cascade<10>(f[0].v, state, coefs);
    ++f;
    --n;
  }
  if (n == 0) return;
  const Frame* end = f + n;
  asm volatile("vldmia %[state], {d10-d25}\n\t"
               "add ip, %[state], #128\n\t"
               "vldmia ip, {d26-d31}\n\t"
               WF_STEREO_LOOP(WF_FRAME_OF10, WF_REGS10, WF_SWAPPED10)
               "vstmia %[state], {d10-d25}\n\t"
               "add ip, %[state], #128\n\t"
               "vstmia ip, {d26-d31}"
               : [f] "+r"(f)
               : [end] "r"(end), [state] "r"(state), [coefs] "r"(coefs)
               : "d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", WF_REGS10, "ip", "cc", "memory");
}

// Five sections leave room for three words per pair of lags: each section
// writes its output straight into the third word of the next pair, the one
// no sum reads this frame, which there becomes lag 1, and the old lag 2 the
// spare. Pair j sits in d(10 + 3j)..d(12 + 3j); the roles come back every
// three frames. L, O, X: lag 1, lag 2 and the word that takes the input.
#define WF_SECTION3(L, O, X, L1, O1, X1)  \
  "vldmia ip!, {d0-d4}\n\t"               \
  "vqdmull.s32 q3, " X ", d4[0]\n\t"       \
  "vqdmlal.s32 q3, " L ", d0\n\t"          \
  "vqdmlal.s32 q3, " O ", d1\n\t"          \
  "vqdmlal.s32 q3, " L1 ", d2\n\t"         \
  "vqdmlal.s32 q3, " O1 ", d3\n\t"         \
  "vshrn.i64 " X1 ", q3, #31\n\t"
#define WF_FRAME3(L0, O0, X0, L1, O1, X1, L2, O2, X2, L3, O3, X3, L4, O4, X4, L5, O5, X5)      \
  "mov ip, %[coefs]\n\t"                                                                        \
  "vld1.32 {" X0 "}, [%[f]]\n\t" WF_SECTION3(L0, O0, X0, L1, O1, X1)                             \
  WF_SECTION3(L1, O1, X1, L2, O2, X2) WF_SECTION3(L2, O2, X2, L3, O3, X3)                         \
  WF_SECTION3(L3, O3, X3, L4, O4, X4) WF_SECTION3(L4, O4, X4, L5, O5, X5)                         \
  "vst1.32 {" X5 "}, [%[f]]!\n\t"
#define WF_PHASE0 "d10", "d11", "d12", "d13", "d14", "d15", "d16", "d17", "d18", \
                  "d19", "d20", "d21", "d22", "d23", "d24", "d25", "d26", "d27"
#define WF_PHASE1 "d12", "d10", "d11", "d15", "d13", "d14", "d18", "d16", "d17", \
                  "d21", "d19", "d20", "d24", "d22", "d23", "d27", "d25", "d26"
#define WF_PHASE2 "d11", "d12", "d10", "d14", "d15", "d13", "d17", "d18", "d16", \
                  "d20", "d21", "d19", "d23", "d24", "d22", "d26", "d27", "d25"
#define WF_FRAME3_OF(...) WF_APPLY(WF_FRAME3, __VA_ARGS__)
// lags 1 and 2 of pair j from and to memory pairs 2j, 2j + 1
#define WF_LAGS_TO(op, L0, O0, X0, L1, O1, X1, L2, O2, X2, L3, O3, X3, L4, O4, X4, L5, O5, X5) \
  op " " L0 ", [%[state], #0]\n\t" op " " O0 ", [%[state], #8]\n\t"                             \
  op " " L1 ", [%[state], #16]\n\t" op " " O1 ", [%[state], #24]\n\t"                           \
  op " " L2 ", [%[state], #32]\n\t" op " " O2 ", [%[state], #40]\n\t"                           \
  op " " L3 ", [%[state], #48]\n\t" op " " O3 ", [%[state], #56]\n\t"                           \
  op " " L4 ", [%[state], #64]\n\t" op " " O4 ", [%[state], #72]\n\t"                           \
  op " " L5 ", [%[state], #80]\n\t" op " " O5 ", [%[state], #88]\n\t"
#define WF_LAGS_OF(op, ...) WF_APPLY(WF_LAGS_TO, op, __VA_ARGS__)

void stereoBlock5(Frame* f, int32_t n, OvrixEqPair* state, const OvrixEqStereoCoefs* coefs) {
  if (n <= 0) return;
  const Frame* end = f + n - n % 3;
  const int32_t rest = n % 3;
  asm volatile(WF_LAGS_OF("vldr", WF_PHASE0)
               "cmp %[f], %[end]\n\t"
               "beq 2f\n"
               "1:\n\t"
               WF_FRAME3_OF(WF_PHASE0) WF_FRAME3_OF(WF_PHASE1) WF_FRAME3_OF(WF_PHASE2)
               "cmp %[f], %[end]\n\t"
               "bne 1b\n"
               "2:\n\t"
               "cmp %[rest], #0\n\t"
               "beq 3f\n\t"
               WF_FRAME3_OF(WF_PHASE0)
               "cmp %[rest], #1\n\t"
               "beq 4f\n\t"
               WF_FRAME3_OF(WF_PHASE1)
               WF_LAGS_OF("vstr", WF_PHASE2)
               "b 5f\n"
               "4:\n\t"
               WF_LAGS_OF("vstr", WF_PHASE1)
               "b 5f\n"
               "3:\n\t"
               WF_LAGS_OF("vstr", WF_PHASE0)
               "5:"
               : [f] "+r"(f)
               : [end] "r"(end), [rest] "r"(rest), [state] "r"(state), [coefs] "r"(coefs)
               : "d0", "d1", "d2", "d3", "d4", "d6", "d7", WF_PHASE0, "ip", "cc", "memory");
}
#undef WF_SECTION3
#undef WF_FRAME3
#undef WF_PHASE0
#undef WF_PHASE1
#undef WF_PHASE2
#undef WF_FRAME3_OF
#undef WF_LAGS_TO
#undef WF_LAGS_OF
#undef WF_SECTION
#undef WF_STEREO_IN
#undef WF_STEREO_OUT
#undef WF_SECTIONS5
#undef WF_STEREO10
#undef WF_REGS5
#undef WF_SWAPPED5
#undef WF_REGS10
#undef WF_SWAPPED10
#undef WF_STEREO_LOOP
#undef WF_APPLY
#undef WF_FRAME_OF10

// A pair of lags in lanes: lag[P] the previous word of each lane, lag[1 - P]
// the one before. A step writes its new word over the older one, so the roles
// swap from frame to frame instead of moving registers.
struct Lags {
  int32x2_t lag[2];
};

// The wavefront's frames, written out instruction by instruction: left to
// itself the compiler keeps coefficients across frames and spills what it
// cannot hold. The lags are the asm operands a<j> and b<j> (h[j].lag[0] and
// [1]); a frame names them by role, L the letter of lag 1, O the other, which
// takes each new word. Step j in two halves: WF_MEM, the four memory products
// of step j summed into its accumulator (q8 for even steps, q9 for odd ones)
// while the lags are still those of the previous frame, and WF_OUT, the
// input's product, the high words, the saturating shift and the clamp of
// -2^31 into the new lag of h[j + 1]. Each WF_MEM comes before the WF_OUT
// of the step before, which overwrites a word it reads.
//
// Coefficients from kbase: the c0 pairs of every step and the pair -kMax,
// loaded into d8.. once, then per frame the c1..c4 pairs of two steps at a
// time (d0-d3 even steps, d4-d7 odd ones); q10 is scratch.
#define WF_MEM(acc, c1, c2, c3, c4, L, O, j, k)            \
  "vmull.s32 " acc ", %P[" L j "], " c1 "\n\t"             \
  "vmull.s32 q10, %P[" O j "], " c2 "\n\t"                 \
  "vadd.i32 " acc ", " acc ", q10\n\t"                     \
  "vmull.s32 q10, %P[" L k "], " c3 "\n\t"                 \
  "vadd.i32 " acc ", " acc ", q10\n\t"                     \
  "vmull.s32 q10, %P[" O k "], " c4 "\n\t"                 \
  "vadd.i32 " acc ", " acc ", q10\n\t"
#define WF_MEM_EVEN(L, O, j, k) WF_MEM("q8", "d0", "d1", "d2", "d3", L, O, j, k)
#define WF_MEM_ODD(L, O, j, k) WF_MEM("q9", "d4", "d5", "d6", "d7", L, O, j, k)
#define WF_OUT(acc, c0, neg, O, j, k)                      \
  "vmull.s32 q10, %P[" O j "], " c0 "\n\t"                 \
  "vadd.i32 " acc ", " acc ", q10\n\t"                     \
  "vshrn.i64 %P[" O k "], " acc ", #32\n\t"                \
  "vqshl.s32 %P[" O k "], %P[" O k "], #2\n\t"             \
  "vmax.s32 %P[" O k "], %P[" O k "], " neg "\n\t"
// lane 0 takes the frame's new word, lane 1 lane 0's last output (lag 1 of
// h[S]); the new word is the new lag of h[0]
#define WF_INPUT(L, O, S)                                  \
  "vld1.32 {d20[1]}, [%[uin]]!\n\t"                        \
  "vext.32 %P[" O "0], d20, %P[" L S "], #1\n\t"

// ten sections: five steps, lane 1's output the new lag of h[5]
#define WF_FRAME10(L, O)                                   \
  "add ip, %[kbase], #48\n\t"                             \
  "vldmia ip!, {d0-d7}\n\t"                             \
  WF_MEM_EVEN(L, O, "0", "1")                              \
  WF_INPUT(L, O, "5")                                      \
  WF_MEM_ODD(L, O, "1", "2")                               \
  WF_OUT("q8", "d8", "d13", O, "0", "1")                   \
  "vldmia ip!, {d0-d7}\n\t"                             \
  WF_MEM_EVEN(L, O, "2", "3")                              \
  WF_OUT("q9", "d9", "d13", O, "1", "2")                   \
  WF_MEM_ODD(L, O, "3", "4")                               \
  WF_OUT("q8", "d10", "d13", O, "2", "3")                  \
  "vldmia ip!, {d0-d3}\n\t"                             \
  WF_MEM_EVEN(L, O, "4", "5")                              \
  WF_OUT("q9", "d11", "d13", O, "3", "4")                  \
  WF_OUT("q8", "d12", "d13", O, "4", "5")                  \
  "vst1.32 {%P[" O "5][1]}, [%[uout]]!\n\t"

// five sections: three steps, the last one idle in lane 1, whose output is
// the new lag of h[2]
#define WF_FRAME5(L, O)                                    \
  "add ip, %[kbase], #32\n\t"                             \
  "vldmia ip!, {d0-d7}\n\t"                             \
  WF_MEM_EVEN(L, O, "0", "1")                              \
  WF_INPUT(L, O, "3")                                      \
  WF_MEM_ODD(L, O, "1", "2")                               \
  WF_OUT("q8", "d8", "d11", O, "0", "1")                   \
  "vldmia ip!, {d0-d3}\n\t"                             \
  WF_MEM_EVEN(L, O, "2", "3")                              \
  WF_OUT("q9", "d9", "d11", O, "1", "2")                   \
  WF_OUT("q8", "d10", "d11", O, "2", "3")                  \
  "vst1.32 {%P[" O "2][1]}, [%[uout]]!\n\t"

#define WF_CLOBBERS                                                                         \
  "d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "d8", "d9", "d10", "d11", "d12", "d13", \
      "d16", "d17", "d18", "d19", "d20", "d21", "memory"

// Frames 1..n-1 of the block (n >= 1): pairs of frames in a loop, then the
// odd one if there is one; the result says whether lag 1 ended up in lag[1].
#define WF_LAGS10                                                                          \
  [a0] "+w"(h[0].lag[0]), [b0] "+w"(h[0].lag[1]), [a1] "+w"(h[1].lag[0]),                  \
      [b1] "+w"(h[1].lag[1]), [a2] "+w"(h[2].lag[0]), [b2] "+w"(h[2].lag[1]),              \
      [a3] "+w"(h[3].lag[0]), [b3] "+w"(h[3].lag[1]), [a4] "+w"(h[4].lag[0]),              \
      [b4] "+w"(h[4].lag[1]), [a5] "+w"(h[5].lag[0]), [b5] "+w"(h[5].lag[1])
#define WF_LAGS5                                                                           \
  [a0] "+w"(h[0].lag[0]), [b0] "+w"(h[0].lag[1]), [a1] "+w"(h[1].lag[0]),                  \
      [b1] "+w"(h[1].lag[1]), [a2] "+w"(h[2].lag[0]), [b2] "+w"(h[2].lag[1]),              \
      [a3] "+w"(h[3].lag[0]), [b3] "+w"(h[3].lag[1])
#define WF_LOOP(frame, c0s)                                                                \
  "vldmia %[kbase], " c0s "\n\t"                                                            \
  "cmp %[uin], %[end]\n\t"                                                                  \
  "beq 2f\n"                                                                               \
  "1:\n\t" frame("a", "b") frame("b", "a") "cmp %[uin], %[end]\n\t"                         \
  "bne 1b\n"                                                                               \
  "2:"
template <int N>
[[gnu::always_inline]] inline bool wavefrontFrames(Lags (&h)[(N + 1) / 2 + 1], int32_t* u,
                                                   int32_t n, const int32_t* kbase) {
  int32_t* uin = u + 1;
  int32_t* uout = u;
  const int32_t* end = uin + 2 * ((n - 1) / 2);
  if constexpr (N == 10) {
    asm volatile(WF_LOOP(WF_FRAME10, "{d8-d13}")
                 : WF_LAGS10, [uin] "+r"(uin), [uout] "+r"(uout)
                 : [kbase] "r"(kbase), [end] "r"(end)
                 : WF_CLOBBERS, "ip", "cc");
    if ((n - 1) % 2 == 0) return false;
    asm volatile("vldmia %[kbase], {d8-d13}\n\t" WF_FRAME10("a", "b")
                 : WF_LAGS10, [uin] "+r"(uin), [uout] "+r"(uout)
                 : [kbase] "r"(kbase)
                 : WF_CLOBBERS, "ip");
  } else {
    asm volatile(WF_LOOP(WF_FRAME5, "{d8-d11}")
                 : WF_LAGS5, [uin] "+r"(uin), [uout] "+r"(uout)
                 : [kbase] "r"(kbase), [end] "r"(end)
                 : WF_CLOBBERS, "ip", "cc");
    if ((n - 1) % 2 == 0) return false;
    asm volatile("vldmia %[kbase], {d8-d11}\n\t" WF_FRAME5("a", "b")
                 : WF_LAGS5, [uin] "+r"(uin), [uout] "+r"(uout)
                 : [kbase] "r"(kbase)
                 : WF_CLOBBERS, "ip");
  }
  return true;
}
#undef WF_LAGS10
#undef WF_LAGS5
#undef WF_LOOP
#undef WF_MEM
#undef WF_MEM_EVEN
#undef WF_MEM_ODD
#undef WF_OUT
#undef WF_INPUT
#undef WF_FRAME10
#undef WF_FRAME5
#undef WF_CLOBBERS

// Back to the memory block once lane 0 has run frame n - 1 and lane 1 frame
// n - 2 (P the index of lag 1), then frame n - 1 through the second half.
template <int N, int S, int B, int P>
[[gnu::always_inline]] inline void wavefrontEnd(int32_t* u, int32_t n, const int32_t (*c)[5],
                                                int32_t* m, const Lags (&h)[S + 1]) {
#pragma GCC unroll 8
  for (int j = 0; j <= S; ++j) {
    m[2 * j] = vget_lane_s32(h[j].lag[P], 0);
    m[2 * j + 1] = vget_lane_s32(h[j].lag[1 - P], 0);
  }
#pragma GCC unroll 8
  for (int j = 1; j <= B; ++j) {
    m[2 * S + 2 * j] = vget_lane_s32(h[j].lag[P], 1);
    m[2 * S + 2 * j + 1] = vget_lane_s32(h[j].lag[1 - P], 1);
  }
  // The second half as a cascade of its own on the memories from 2S on: its
  // input history is lane 1's, and afterwards holds lane 0's again.
  const int32_t x = m[2 * S];
  m[2 * S] = vget_lane_s32(h[0].lag[P], 1);
  m[2 * S + 1] = vget_lane_s32(h[0].lag[1 - P], 1);
  u[n - 1] = df1Cascade<N - S>(x, c + S, m + 2 * S, 2);
}

template <int N>
void monoBlock(int32_t* u, int32_t n, const int32_t (*c)[5], int32_t* m) {
  // S steps; lane 0 runs sections 0..S-1, lane 1 sections S..N-1 (the last
  // step idle in lane 1 when N is odd, on zero coefficients)
  constexpr int S = (N + 1) / 2;
  constexpr int B = N - S;
  if (n <= 0) return;
  // the coefficient pairs in the order the frames load them
  int32_t k[2 * (S + 1) + 8 * S];
  auto lane1 = [&](int j, int i) { return j < B ? c[S + j][i] : 0; };
  for (int j = 0; j < S; ++j) {
    k[2 * j] = c[j][0];
    k[2 * j + 1] = lane1(j, 0);
    for (int i = 1; i < 5; ++i) {
      k[2 * (S + 1) + 8 * j + 2 * (i - 1)] = c[j][i];
      k[2 * (S + 1) + 8 * j + 2 * (i - 1) + 1] = lane1(j, i);
    }
  }
  k[2 * S] = k[2 * S + 1] = -kMax;
  // Lane 1's histories before frame 0: the input history of section S, then
  // the output histories of sections S..N-1.
  int32_t later[S + 1][2] = {};
#pragma GCC unroll 8
  for (int j = 0; j <= B; ++j) {
    later[j][0] = m[2 * S + 2 * j];
    later[j][1] = m[2 * S + 2 * j + 1];
  }
  // frame 0 through the first half
  df1Cascade<S>(u[0], c, m, 2);
  // lane 0's histories after frame 0
  Lags h[S + 1];
#pragma GCC unroll 8
  for (int j = 0; j <= S; ++j) {
    h[j].lag[0] = vset_lane_s32(later[j][0], vdup_n_s32(m[2 * j]), 1);
    h[j].lag[1] = vset_lane_s32(later[j][1], vdup_n_s32(m[2 * j + 1]), 1);
  }
  if (wavefrontFrames<N>(h, u, n, k))
    wavefrontEnd<N, S, B, 1>(u, n, c, m, h);
  else
    wavefrontEnd<N, S, B, 0>(u, n, c, m, h);
}

// mulW16(w, g) four words at a time: the saturating doubling high-word
// product with g 2^15, which is (w g) / 2^16 floored and cannot saturate
// since g 2^15 > -2^31
void monoGain(int32_t* u, int16_t g, int32_t n) {
  const int32x4_t gain = vdupq_n_s32(int32_t{g} * 32768);
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) vst1q_s32(u + i, vqdmulhq_s32(vld1q_s32(u + i), gain));
  for (; i < n; ++i) u[i] = mulW16(u[i], g);
}

// shlSym(w, s): the saturating shift by a register saturates every nonzero
// word for s >= 32 as well; -2^31 then moves up by one
void monoShift(int32_t* u, int32_t s, int32_t n) {
  const int32x4_t by = vdupq_n_s32(s < 32 ? s : 32);
  const int32x4_t negMax = vdupq_n_s32(-kMax);
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) vst1q_s32(u + i, vmaxq_s32(vqshlq_s32(vld1q_s32(u + i), by), negMax));
  for (; i < n; ++i) u[i] = shlSym(u[i], s);
}

}  // namespace

extern const EqKernels kEqNeon;
const EqKernels kEqNeon = {"neon",       stereoBlock10, stereoBlock5, monoBlock<10>,
                           monoBlock<5>, monoGain,      monoShift};

}  // namespace ovrix
#endif
