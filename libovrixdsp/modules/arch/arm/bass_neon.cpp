// The harmonics' envelope gains four levels at a time in NEON lanes, each step
// the scalar one exactly: the saturated magnitude plus the floor, the
// logarithm from the lane count of leading zeros and a table look-up per lane,
// its scaling as the high word of the unsigned lane product, doubled, and the
// power from a second look-up, shifted up with saturation; or, with the
// record's table ready, one look-up at the logarithm's shift and index.

#if defined(__ARM_NEON)
#include <arm_neon.h>

#include <stddef.h>

#include "modules/arch/arm/neon.h"
#include "modules/bass_kernel.h"

namespace ovrix {
namespace {

// four words of table t at the lanes of i
[[gnu::always_inline]] inline int32x4_t lookUp(const int32_t* t, int32x4_t i) {
  int32x4_t r = vdupq_n_s32(t[vgetq_lane_s32(i, 0)]);
  r = vsetq_lane_s32(t[vgetq_lane_s32(i, 1)], r, 1);
  r = vsetq_lane_s32(t[vgetq_lane_s32(i, 2)], r, 2);
  return vsetq_lane_s32(t[vgetq_lane_s32(i, 3)], r, 3);
}

// powGain lane by lane
[[gnu::always_inline]] inline int32x4_t powGains(int32x4_t a, uint32x2_t e) {
  a = vmaxq_s32(a, vdupq_n_s32(1));
  const int32x4_t n = vsubq_s32(vreinterpretq_s32_u32(vclzq_u32(vreinterpretq_u32_s32(a))),
                                vdupq_n_s32(1));
  const int32x4_t mant = vshlq_s32(a, n);
  const int32x4_t i = vshrq_n_s32(vsubq_s32(vqaddq_s32(mant, vdupq_n_s32(1)), vdupq_n_s32(1 << 30)), 22);
  const uint32x4_t L = vsubq_u32(vshlq_n_u32(vreinterpretq_u32_s32(n), 28),
                                 vreinterpretq_u32_s32(lookUp(Log2Tab, i)));
  const uint32x4_t P = vshlq_n_u32(vcombine_u32(vshrn_n_u64(vmull_u32(vget_low_u32(L), e), 32),
                                                vshrn_n_u64(vmull_u32(vget_high_u32(L), e), 32)),
                                   1);
  const int32x4_t f = vreinterpretq_s32_u32(vandq_u32(P, vdupq_n_u32((1u << 28) - 1)));
  const int32x4_t k = vreinterpretq_s32_u32(vshrq_n_u32(P, 28));
  const uint32x4_t whole = vceqq_s32(f, vdupq_n_s32(0));
  // a whole power looks up entry 0 meanwhile and takes 2^27 instead
  const int32x4_t base = vbslq_s32(whole, vdupq_n_s32(1 << 27),
                                   lookUp(Exp2Tab, vshrq_n_s32(vshlq_n_s32(f, 3), 23)));
  return vmaxq_s32(vqshlq_s32(base, k), vdupq_n_s32(-kMax));
}

// the words of a ready table at the shifts and indices of the levels a > 0
[[gnu::always_inline]] inline int32x4_t tabledGains(int32x4_t a, const int32_t* gains) {
  const int32x4_t n = vsubq_s32(vreinterpretq_s32_u32(vclzq_u32(vreinterpretq_u32_s32(a))),
                                vdupq_n_s32(1));
  const int32x4_t mant = vshlq_s32(a, n);
  const int32x4_t i = vsubq_s32(vqaddq_s32(mant, vdupq_n_s32(1)), vdupq_n_s32(1 << 30));
  return lookUp(gains, vsraq_n_s32(vshlq_n_s32(n, 8), i, 22));  // (n << 8) | i
}

void envelopeGainsNeon(const OvrixBass& m, const int32_t* x, int32_t* g1, int32_t n) {
  const int32x4_t floor = vdupq_n_s32(m.envFloor);
  int32_t i = 0;
  if (envGainsReady(m)) {
    const int32_t* gains = envGainTable();
    for (; i + 4 <= n; i += 4)
      vst1q_s32(g1 + i, tabledGains(vqaddq_s32(vqabsq_s32(vld1q_s32(x + i)), floor), gains));
  } else {
    const uint32x2_t e = vdup_n_u32(static_cast<uint32_t>(q31OfQ15(m.envExponent)));
    for (; i + 4 <= n; i += 4)
      vst1q_s32(g1 + i, powGains(vqaddq_s32(vqabsq_s32(vld1q_s32(x + i)), floor), e));
  }
  if (i < n) envelopeGains(m, x + i, g1 + i, n - i);
}

// ---- The harmonics' recursion in ARM state ----------------------------------
//
// One loop carries the whole recursion: the first stage's follower and
// gain, the feedback, the second stage's follower and the two splits, with
// every memory and coefficient in one block of words (HarmonicsRegs) that
// ldm and stm move at once: the ARM state's conditional instructions need no
// IT, and its ldm/stm take every addressing mode. The output's product and
// scaling run after it in lanes. Each frame record io[k] is {band high,
// compState}; record 0 holds the compState before the block.

// One split as the loop holds it: the allpass memories with ap1X and ap2X1
// as one word (every step sets both to the input), the second-order sum's
// start x2 2^31 + rem as its high and low words, and the coefficients of
// the prepared sum (PreparedSplitCoefs) with -d for -2d y1: d other than -2^31.
struct SplitRegs {
  int32_t c, nc, d, nd;
  int32_t a1, x1;
  int32_t hi;  // x2 >> 1
  int32_t y;   // the first-order output ap1Y
  int32_t y1, y2;
  uint32_t lo;  // x2 << 31 | rem
};
// The splits, then the words of the loop's tail.
struct HarmonicsRegs {
  SplitRegs sub, band;
  int32_t floor;
  uint32_t gains;  // compGains' address less 256 words: the index carries 2^30 >> 22
  int32_t smoothCoef, one, feedbackMax, feedbackMin;
  uint32_t at, end;  // io words
  int32_t feedback;
  // x and g1 less half the address of the first frame's record, io + 2: a
  // frame's words lie at these plus half the address of its record
  uint32_t x, g1;
  int32_t envState, envSmoothCoef;
};
static_assert(sizeof(void*) == 4);
static_assert(offsetof(HarmonicsRegs, band) == 44 && offsetof(HarmonicsRegs, floor) == 88 &&
              offsetof(HarmonicsRegs, feedback) == 120 && offsetof(HarmonicsRegs, x) == 124);

bool splitRegsPrepare(const SplitCoefs& k, const OvrixBassSplitSection& s, SplitRegs& out) {
  PreparedSplitCoefs p{};
  if (s.ap1X != s.ap2X1 || k.d == kMin || !splitPrepare(k, s, p)) return false;
  out = {p.c, p.nc, k.d, -k.d, k.a1, s.ap2X1, s.ap2X2 >> 1, s.ap1Y, s.ap2Y1, s.ap2Y2,
         static_cast<uint32_t>(s.ap2X2) << 31 | static_cast<uint32_t>(s.ap2Rem)};
  return true;
}
OvrixBassSplitSection sectionOf(const SplitRegs& r) {
  const int32_t x2 = static_cast<int32_t>(static_cast<uint32_t>(r.hi) << 1 | r.lo >> 31);
  return {r.x1, r.y, r.x1, x2, r.y1, r.y2, static_cast<int32_t>(r.lo & 0x7fffffffu)};
}

// One split of the input r0, base r11 at its words and after it at the next
// ones: the coefficients and the memories, the first-order output
// into r4, the exact sum in lo r8 : hi r3, the second-order output into r5,
// the memories back with r0 as both previous inputs and the next sum's start
// from the previous input r2 and the remainder.
#define HARM_SPLIT                                   \
  "ldmia r11!, {r9, r10, r12, lr}\n\t"               \
  "ldmia r11!, {r1, r2, r3, r4, r6, r7, r8}\n\t"     \
  "smmul r5, r0, r1\n\t"                             \
  "qdadd r5, r2, r5\n\t"                             \
  "smmul r1, r4, r1\n\t"                             \
  "qdsub r4, r5, r1\n\t"                             \
  "smlal r8, r3, r9, r0\n\t"                         \
  "smlal r8, r3, r10, r7\n\t"                        \
  "smlal r8, r3, r12, r2\n\t"                        \
  "smlal r8, r3, r12, r2\n\t"                        \
  "smlal r8, r3, lr, r6\n\t"                         \
  "smlal r8, r3, lr, r6\n\t"                         \
  "lsr r5, r8, #31\n\t"                              \
  "orr r5, r5, r3, lsl #1\n\t"                       \
  "bfi r8, r2, #31, #1\n\t"                          \
  "asr r3, r2, #1\n\t"                               \
  "stmdb r11, {r0, r3, r4, r5, r6, r8}\n\t"

// The loops run in ARM state (a target pragma: GCC 12 mishandles the next
// function's address after a target attribute), with r11 free of the frame
// pointer in every build.
#pragma GCC push_options
#pragma GCC target("arm")
#pragma GCC optimize("omit-frame-pointer")
// every core register but sp, pc and the base r11
#define HARM_CLOBBERS \
  "r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8", "r9", "r10", "r12", "lr", "cc", "memory"

// Frames of the records io[1 .. n]; regs.at is &io[2], regs.end &io[2n + 2].
[[gnu::noinline]] void harmonicsRecursion(HarmonicsRegs& regs) {
  register HarmonicsRegs* base asm("r11") = &regs;
  asm volatile(
      "ldr r1, [r11, #120]\n\t"
      "ldr r9, [r11, #112]\n"
      "1:\n\t"
      // the first stage on x and g1 at the record r9, then v = u + 2 hi(u feedback) in r0
      "ldrd r2, r3, [r11, #124]\n\t"
      "ldrd r4, r5, [r11, #132]\n\t"
      "ldr r6, [r2, r9, lsr #1]\n\t"
      "ldr r7, [r3, r9, lsr #1]\n\t"
      "qsub r7, r7, r4\n\t"
      "smulwb r7, r7, r5\n\t"
      "cmp r7, #0\n\t"
      "asrge r7, r7, #1\n\t"
      "qdadd r4, r4, r7\n\t"
      "smmul r7, r6, r4\n\t"
      "lsl r7, r7, #1\n\t"
      "qdadd r7, r7, r7\n\t"
      "str r4, [r11, #132]\n\t"
      "smmul r3, r7, r1\n\t"
      "qdadd r0, r7, r3\n\t"
      // the sub split, its high band the band split's input
      HARM_SPLIT
      "asr r1, r4, #1\n\t"
      "rsb r0, r1, r5, asr #1\n\t"
      HARM_SPLIT
      // low band r2, high band r0
      "asr r1, r4, #1\n\t"
      "add r2, r1, r5, asr #1\n\t"
      "rsb r0, r1, r5, asr #1\n\t"
      "ldmia r11, {r3, r4, r5, r6, r7, r8, r9, r10}\n\t"
      "ldr r12, [r9, #-4]\n\t"
      // the second stage's gain from the table at the level's shift and index
      "eor r1, r0, r0, asr #31\n\t"
      "sub r1, r1, r0, asr #31\n\t"
      "qadd r1, r1, r3\n\t"
      "clz lr, r1\n\t"
      "sub lr, lr, #1\n\t"
      "lsl r1, r1, lr\n\t"
      "qadd r1, r1, r6\n\t"
      "lsr r1, r1, #22\n\t"
      "add r1, r1, lr, lsl #8\n\t"
      "ldr r1, [r4, r1, lsl #2]\n\t"
      // its follower: falling at the full rate, rising at half
      "qsub r1, r1, r12\n\t"
      "smulwb r1, r1, r5\n\t"
      "cmp r1, #0\n\t"
      "asrge r1, r1, #1\n\t"
      "qdadd r12, r12, r1\n\t"
      // the feedback: 4 x the doubled high word, saturating, then its limits
      "smmul r1, r2, r12\n\t"
      "lsl r1, r1, #1\n\t"
      "qadd r1, r1, r1\n\t"
      "qadd r1, r1, r1\n\t"
      "cmp r1, r7\n\t"
      "movgt r1, r7\n\t"
      "cmp r1, r8\n\t"
      "movlt r1, r8\n\t"
      "stmia r9!, {r0, r12}\n\t"
      "str r9, [r11, #24]\n\t"
      "sub r11, r11, #88\n\t"
      "cmp r9, r10\n\t"
      "bne 1b\n\t"
      "str r1, [r11, #120]"
      : "+r"(base)
      :
      : HARM_CLOBBERS);
}

// The mono chain's split over a block: after the split's words the end of y
// and the three moving pointers.
struct MonoSplitRegs {
  SplitRegs split;
  uint32_t end, y, low, high;
};
static_assert(offsetof(MonoSplitRegs, end) == 44);

[[gnu::noinline]] void monoSplitRecursion(MonoSplitRegs& regs) {
  register MonoSplitRegs* base asm("r11") = &regs;
  asm volatile(
      "ldr r6, [r11, #48]\n\t"
      "ldr r0, [r6], #4\n\t"
      "str r6, [r11, #48]\n"
      "1:\n\t"
      HARM_SPLIT
      "asr r1, r4, #1\n\t"
      "add r2, r1, r5, asr #1\n\t"
      "rsb r3, r1, r5, asr #1\n\t"
      "ldmia r11, {r5, r6, r7, r8}\n\t"
      "str r2, [r7], #4\n\t"
      "str r3, [r8], #4\n\t"
      "cmp r6, r5\n\t"
      "ldrne r0, [r6], #4\n\t"
      "stmib r11, {r6, r7, r8}\n\t"
      "sub r11, r11, #44\n\t"
      "bne 1b"
      : "+r"(base)
      :
      : HARM_CLOBBERS);
}
#undef HARM_SPLIT
#undef HARM_CLOBBERS
#pragma GCC pop_options

void monoSplitNeon(OvrixBass& m, const int32_t* y, int32_t* low, int32_t* high, int32_t n) {
  if (n <= 0) return;
  MonoSplitRegs regs;
  const SplitCoefs k{m.splitAp1Coef, m.splitAp2CoefD, m.splitAp2CoefC};
  if (!splitRegsPrepare(k, monoSplitSection(m.splitState), regs.split)) {
    // one frame sets the memories as the loop holds them
    monoBassSplit(m, y, low, high, 1);
    if (--n == 0) return;
    ++y;
    ++low;
    ++high;
    if (!splitRegsPrepare(k, monoSplitSection(m.splitState), regs.split))
      return monoBassSplit(m, y, low, high, n);
  }
  regs.end = reinterpret_cast<uintptr_t>(y + n);
  regs.y = reinterpret_cast<uintptr_t>(y);
  regs.low = reinterpret_cast<uintptr_t>(low);
  regs.high = reinterpret_cast<uintptr_t>(high);
  monoSplitRecursion(regs);
  storeMonoSplit(m.splitState, sectionOf(regs.split));
}

// The mono mix four frames at a time. fracMul as the saturating doubled
// high word with its lowest bit cleared, -2^31 moved up by one: the same but
// for (-2^31)(-2^31), which a gain of -2^31 leaves to the portable loop.
void mixMonoNeon(const OvrixBass& m, const int32_t* low, const int32_t* high, const int32_t* h,
                 int32_t* y, int32_t n) {
  int32_t i = 0;
  if (m.active == 0) {
    for (; i + 4 <= n; i += 4)
      vst1q_s32(y + i, vqaddq_s32(vld1q_s32(low + i), vld1q_s32(high + i)));
  } else if (m.originalBassGain != kMin) {
    const int32x4_t g = vdupq_n_s32(m.originalBassGain);
    const int32x4_t floor = vdupq_n_s32(-kMax);
    for (; i + 4 <= n; i += 4) {
      const int32x4_t b = vbicq_s32(vqdmulhq_s32(vld1q_s32(low + i), g), vdupq_n_s32(1));
      const int32x4_t sum = vqaddq_s32(vmaxq_s32(b, floor), vld1q_s32(high + i));
      vst1q_s32(y + i, vqsubq_s32(sum, vld1q_s32(h + i)));
    }
  }
  if (i < n) mixMono(m, low + i, high + i, h + i, y + i, n - i);
}

// The output step of the records io[1 .. n] in lanes: 16 x the doubled high
// word of band high x compState, saturated, times harmonicsGain. A band high
// is a difference of halves, never -2^31, so the saturating doubled high
// word with its lowest bit cleared is the doubled high word.
void harmonicsOutput(const int32_t* io, int32_t* h, int32_t n, int16_t gain) {
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const int32x4x2_t r = vld2q_s32(io + 2 * (i + 1));
    const int32x4_t p = vbicq_s32(vqdmulhq_s32(r.val[0], r.val[1]), vdupq_n_s32(1));
    vst1q_s32(h + i, lanes::w16(vqshlq_n_s32(p, 4), gain));
  }
  for (; i < n; ++i) {
    const int32_t* r = io + 2 * (i + 1);
    h[i] = mulW16Plain(shlSat(shl(mulHigh(r[0], r[1]), 1), 4), gain);
  }
}

void harmonicsNeon(OvrixBass& m, const int32_t* x, int32_t* h, int32_t n) {
  envelopeGainsNeon(m, x, h, n);
  if (n <= 0) return;
  HarmonicsMemory mem = loadHarmonics(m);
  HarmonicsRegs regs;
  const auto ready = [&] {
    return compGainsReady(m) && splitRegsPrepare(subSplitCoefs(m), mem.sub, regs.sub) &&
           splitRegsPrepare(bandSplitCoefs(m), mem.band, regs.band);
  };
  if (!ready()) {
    // one frame sets the memories as the loop holds them; coefficients or
    // gains it cannot take leave the block to the portable loop
    harmonicsOfGains(m, x, h, 1);
    ++x;
    ++h;
    if (--n == 0) return;
    mem = loadHarmonics(m);
    if (!ready()) return harmonicsOfGains(m, x, h, n);
  }
  int32_t io[2 * (kBlockFrames + 1)];
  io[1] = mem.compState;
  const uint32_t record = reinterpret_cast<uintptr_t>(io + 2) >> 1;
  regs.x = reinterpret_cast<uintptr_t>(x) - record;
  regs.g1 = reinterpret_cast<uintptr_t>(h) - record;
  regs.envState = mem.envState;
  regs.envSmoothCoef = m.envSmoothCoef;
  regs.feedback = mem.feedbackState;
  regs.floor = m.compFloor;
  regs.gains = reinterpret_cast<uintptr_t>(m.compGains) - 256 * sizeof(int32_t);
  regs.smoothCoef = m.envSmoothCoef;
  regs.one = 1;
  regs.feedbackMax = m.feedbackMax;
  regs.feedbackMin = m.feedbackMin;
  regs.at = reinterpret_cast<uintptr_t>(io + 2);
  regs.end = reinterpret_cast<uintptr_t>(io + 2 * n + 2);
  harmonicsRecursion(regs);
  harmonicsOutput(io, h, n, m.harmonicsGain);
  mem.envState = regs.envState;
  mem.compState = io[2 * n + 1];
  mem.feedbackState = regs.feedback;
  mem.sub = sectionOf(regs.sub);
  mem.band = sectionOf(regs.band);
  storeHarmonics(m, mem);
}

}  // namespace

extern const BassKernels kBassNeon;
const BassKernels kBassNeon = {"neon", envelopeGainsNeon, harmonicsNeon, monoSplitNeon,
                               mixMonoNeon};

}  // namespace ovrix
#endif
