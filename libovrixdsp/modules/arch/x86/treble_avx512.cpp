// The treble stages with AVX-512 lanes. Only the splitting allpass and the
// gain follower carry memory from frame to frame: their recursions run alone
// in scalar loops, and everything that depends on the input alone runs in
// 16-word lanes: the allpass's product of the input and its sum with the
// previous input, the follower's targets (the division is lanes::div), and
// the output sums. The block goes in chunks of 16 frames, each step of it on
// several chunks at once, so that the two recursions and the lanes overlap
// (see run). Each step is the scalar one exactly. Compiled for every x86-64;
// run only where the processor has AVX-512 F, VL, BW, DQ and CD.

#if defined(__x86_64__)
#include <algorithm>

#include "modules/arch/x86/avx512.h"
#include "modules/treble_kernel.h"

namespace ovrix {
namespace {

using lanes::load;
using lanes::mulHigh;
using lanes::satAdd;
using lanes::satSub;
using lanes::store;
using lanes::V;
using lanes::w16;
using lanes::wordsLeft;

inline constexpr int32_t kChunk = 16;

// mulQ31Top(a, k) of each word a, k in the low word of every 64-bit lane.
[[OVRIX_AVX512_INLINE]] inline V mulQ31Top(V a, V k) {
  const V top = _mm512_set1_epi64(kMax);
  const V even = _mm512_min_epi64(_mm512_srai_epi64(_mm512_mul_epi32(a, k), 31), top);
  const V odd =
      _mm512_min_epi64(_mm512_srai_epi64(_mm512_mul_epi32(_mm512_srli_epi64(a, 32), k), 31), top);
  return _mm512_mask_blend_epi32(0xaaaa, even, _mm512_slli_epi64(odd, 32));
}

// mulQ31RNotMin(a, e) of each word a, e in the low word of each 64-bit lane.
[[OVRIX_AVX512_INLINE]] inline V mulQ31RNotMin(V a, V e) {
  const V round = _mm512_set1_epi64(int64_t{1} << 30);
  const V even = _mm512_srli_epi64(_mm512_add_epi64(_mm512_mul_epi32(a, e), round), 31);
  const V odd =
      _mm512_slli_epi64(_mm512_add_epi64(_mm512_mul_epi32(_mm512_srli_epi64(a, 32), e), round), 1);
  return _mm512_mask_blend_epi32(0xaaaa, even, odd);
}

// The first left of 16 words; all of them in a chunk known to be full.
template <bool kFull>
[[OVRIX_AVX512_INLINE]] inline __mmask16 lanesLeft(int32_t left) {
  return kFull ? __mmask16{0xffff} : wordsLeft(std::max(0, left));
}

// shlSat(b, 2) of each word b: the word clamped to [-2^29, 2^29 - 1] times
// 4, and 3 more where it was clamped at the top (so 2^31 - 1).
[[OVRIX_AVX512_INLINE]] inline V shlSat2(V b) {
  const V top = _mm512_set1_epi32((1 << 29) - 1);
  const V c = _mm512_min_epi32(_mm512_max_epi32(b, _mm512_set1_epi32(-(1 << 29))), top);
  return _mm512_mask_or_epi32(_mm512_slli_epi32(c, 2), _mm512_cmpgt_epi32_mask(b, top),
                              _mm512_slli_epi32(c, 2), _mm512_set1_epi32(3));
}

// Whether some word of v under k exceeds the bound, taken without sign (so
// that a negative word or bound exceeds every bound).
[[OVRIX_AVX512_INLINE]] inline bool exceeds(V v, int64_t bound, __mmask16 k) {
  if (bound < 0) return true;
  return _mm512_mask_cmpgt_epu32_mask(k, v, _mm512_set1_epi32(static_cast<int32_t>(bound))) != 0;
}

// The gain follower. Its targets from 16 magnitudes p at a time in lanes,
// and its step toward each target g. satSub(envelope, g) has the sign of
// envelope - g, so that sign chooses the coefficient.
//
// With both coefficients in [0, 2^15) the envelope stays within its start
// and the targets, all but a little: a step falling toward g ends in
// [g, envelope]; one rising toward g ends at most at g, and below the
// envelope only within 2^16 of g, by 1. So in a chunk whose targets lie in
// [0, 2^31 - 2^16 - 2], entered with the envelope at -2^16 - 1 or above, the
// envelope stays at -2^16 - 1 or above, no difference of it and a target
// leaves 32 bits and no sum saturates: the step is g + 2 mulW16(envelope - g,
// c) as exact 64-bit sums. The coefficient is chosen by a conditional move
// (as a branch it would be mispredicted half the time).
//
// A threshold of 0 or more makes the targets' denominators plain too: p - 2
// mulW16(p, upperQ15(threshold)) of a magnitude p lies in [0, p], so only the
// sum with the threshold can saturate, as an unsigned sum below 2^32 clamped.
struct Follower {
  static constexpr int64_t kPlainTargets = kMax - 65537 - 1;
  static constexpr int64_t kPlainLow = -65537;
  V threshold;
  V slope;  // upperQ15(threshold)
  lanes::Dividend scale;
  int64_t envelope;
  int16_t attack, release;
  bool plainCoefs;
  bool plainThreshold;
  uint32_t plainChunks = 0;  // bit c: chunk c's targets are plain

  [[OVRIX_AVX512_INLINE]] explicit Follower(const OvrixTreble& t)
      : threshold(_mm512_set1_epi32(t.threshold)),
        slope(_mm512_set1_epi32(upperQ15(t.threshold))),
        scale(lanes::dividend(t.gainScale)),
        envelope(t.envelope),
        attack(t.attackCoef),
        release(t.releaseCoef),
        plainCoefs(t.attackCoef >= 0 && t.releaseCoef >= 0),
        plainThreshold(t.threshold >= 0) {}

  // the targets of chunk c's magnitudes p (k: its frames) into g
  [[OVRIX_AVX512CD, gnu::always_inline]] void targets(V p, __mmask16 k, int32_t c, int32_t* g) {
    const V m = w16(p, slope);
    const V den = plainThreshold
                      ? _mm512_min_epu32(_mm512_add_epi32(threshold, _mm512_sub_epi32(
                                                                         p, _mm512_add_epi32(m, m))),
                                         _mm512_set1_epi32(kMax))
                      : satAdd(threshold, satSub(p, satAdd(m, m)));
    const V gains = lanes::div(scale, den, k);
    store(g, k, gains);
    if (!exceeds(gains, kPlainTargets, k)) plainChunks |= 1u << c;
  }
  bool plain(int32_t c) const {
    return plainCoefs && (plainChunks >> c & 1) != 0 && envelope >= kPlainLow;
  }
};

// The follower's step toward the target g, which it replaces by the
// envelope; the coefficients are attack and release.
template <bool kPlain>
[[gnu::always_inline]] inline void followStep(int64_t& envelope, int32_t& g, int64_t attack,
                                              int64_t release) {
  if constexpr (kPlain) {
    const int64_t d = envelope - g;
    int64_t c = attack;
    asm("test %[d], %[d]\n\tcmovs %[release], %[c]" : [c] "+r"(c) : [d] "r"(d), [release] "r"(release) : "cc");
    envelope = g + 2 * ((d * c) >> 16);
  } else {
    const int32_t d = ovrix::satSub(static_cast<int32_t>(envelope), g);
    envelope = satDAdd(g, ovrix::mulW16(d, static_cast<int16_t>(d >= 0 ? attack : release)));
  }
  g = static_cast<int32_t>(envelope);
}

// Runs a stage over n frames (at most kBlockFrames) in chunks of 16. Step s
// makes the allpass sums of chunk s + 1, runs the allpass recursion of chunk
// s and the follower of chunk s - 2 in one loop, then the targets of chunk
// s - 1 and the output of chunk s - 3: the two recursions overlap, and the
// lanes read no word a scalar store has just written (they would wait for
// it). A chunk's recursions take their plain steps where the stage finds
// that nothing can saturate, else the exact ones.
template <class Stage>
[[OVRIX_AVX512CD, gnu::always_inline]] inline void run(Stage& st, Follower& fol, int32_t n) {
  const int32_t chunks = (n + kChunk - 1) / kChunk;
  // whether chunk c holds kChunk frames
  const auto full = [&](int32_t c) { return (c + 1) * kChunk <= n; };
  if (full(0)) st.template sums<true>(0);
  else st.template sums<false>(0);
  for (int32_t s = 0; s < chunks + 3; ++s) {
    if (s + 1 < chunks) {
      if (full(s + 1)) st.template sums<true>(s + 1);
      else st.template sums<false>(s + 1);
    }
    const int32_t f = s - 2;
    const bool allpassOn = s < chunks, followOn = f >= 0 && f < chunks;
    int32_t i = allpassOn ? s * kChunk : 0, j = followOn ? f * kChunk : 0;
    const int32_t iEnd = allpassOn ? std::min(i + kChunk, n) : 0;
    const int32_t jEnd = followOn ? std::min(j + kChunk, n) : 0;
    const auto steps = [&](auto plainAllpass, auto plainFollower) {
      constexpr bool kA = decltype(plainAllpass)::value, kF = decltype(plainFollower)::value;
      constexpr int32_t kC = Stage::kChannels;
      int64_t y[kC];
      for (int ch = 0; ch < kC; ++ch) y[ch] = st.y1[ch];
      int64_t e = fol.envelope;
      const int64_t k = st.k, attack = fol.attack, release = fol.release;
      int32_t* a = st.ap + kC * i;
      int32_t* g = st.g + j;
      const int32_t na = iEnd - i, nf = jEnd - j, both = std::min(na, nf);
#pragma GCC unroll 2
      for (int32_t q = 0; q < both; ++q) {
        for (int ch = 0; ch < kC; ++ch) Stage::template allpass<kA>(y[ch], a[kC * q + ch], k);
        followStep<kF>(e, g[q], attack, release);
      }
      for (int32_t q = both; q < na; ++q)
        for (int ch = 0; ch < kC; ++ch) Stage::template allpass<kA>(y[ch], a[kC * q + ch], k);
      for (int32_t q = both; q < nf; ++q) followStep<kF>(e, g[q], attack, release);
      for (int ch = 0; ch < kC; ++ch) st.y1[ch] = y[ch];
      fol.envelope = e;
    };
    const bool pa = i < iEnd && st.plain(s), pf = j < jEnd && fol.plain(f);
    if (pa && pf) steps(std::true_type{}, std::true_type{});
    else if (pa) steps(std::true_type{}, std::false_type{});
    else if (pf) steps(std::false_type{}, std::true_type{});
    else steps(std::false_type{}, std::false_type{});
    if (s >= 1 && s - 1 < chunks) {
      if (full(s - 1)) st.template targets<true>(s - 1, fol);
      else st.template targets<false>(s - 1, fol);
    }
    if (f >= 1 && f - 1 < chunks) {
      if (full(f - 1)) st.template output<true>(f - 1);
      else st.template output<false>(f - 1);
    }
  }
}

// The mono stage over at most kBlockFrames frames y, in place.
struct MonoStage {
  int32_t* y;
  int32_t n;
  static constexpr int32_t kChannels = 1;
  int16_t k;
  int64_t y1[1];
  int64_t plainBound;  // the largest allpass sum with which no step saturates
  V kv;
  V prev;
  uint32_t plainChunks = 0;  // bit c: chunk c's allpass sums stay within plainBound
  alignas(64) int32_t ap[kBlockFrames];
  alignas(64) int32_t g[kBlockFrames];

  [[OVRIX_AVX512_INLINE]] MonoStage(const OvrixTreble& t, int32_t* words, int32_t frames)
      : y(words),
        n(frames),
        k(t.splitCoef),
        y1{t.splitStateY},
        // |2 mulW16(y1, k)| <= 2^16 |k| + 2
        plainBound(kMax - 2 - (int64_t{t.splitCoef < 0 ? -t.splitCoef : t.splitCoef} << 16)),
        kv(_mm512_set1_epi32(t.splitCoef)),
        prev(_mm512_set1_epi32(t.splitStateX)) {}

  // chunk c's sums x1 + 2 mulW16(v, k)
  template <bool kFull>
  [[OVRIX_AVX512_INLINE]] void sums(int32_t c) {
    const __mmask16 m = lanesLeft<kFull>(n - c * kChunk);
    const V x = load(y + c * kChunk, m);
    const V p = w16(x, kv);
    const V pre = satAdd(_mm512_alignr_epi32(x, prev, 15), satAdd(p, p));
    store(ap + c * kChunk, m, pre);
    if (!exceeds(_mm512_abs_epi32(pre), plainBound, m)) plainChunks |= 1u << c;
    prev = x;
  }
  bool plain(int32_t c) const { return (plainChunks >> c & 1) != 0; }
  // the step on the sum w, which it replaces by the output
  template <bool kPlain>
  [[gnu::always_inline]] static void allpass(int64_t& y1, int32_t& w, int64_t k) {
    if constexpr (kPlain) {
      y1 = w - 2 * ((y1 * k) >> 16);
    } else {
      const int32_t m = ovrix::mulW16(static_cast<int32_t>(y1), static_cast<int16_t>(k));
      y1 = ovrix::satSub(w, ovrix::satAdd(m, m));
    }
    w = static_cast<int32_t>(y1);
  }
  template <bool kFull>
  [[OVRIX_AVX512CD, gnu::always_inline]] void targets(int32_t c, Follower& fol) {
    const int32_t i = c * kChunk;
    const __mmask16 m = lanesLeft<kFull>(n - i);
    const V high = _mm512_sub_epi32(_mm512_srai_epi32(load(y + i, m), 1),
                                    _mm512_srai_epi32(load(ap + i, m), 1));
    fol.targets(_mm512_abs_epi32(high), m, c, g + i);
  }
  template <bool kFull>
  [[OVRIX_AVX512_INLINE]] void output(int32_t c) {
    const int32_t i = c * kChunk;
    const __mmask16 m = lanesLeft<kFull>(n - i);
    const V v = _mm512_srai_epi32(load(y + i, m), 1), a = _mm512_srai_epi32(load(ap + i, m), 1);
    const V b2 = _mm512_slli_epi32(mulHigh(_mm512_sub_epi32(v, a), load(g + i, m)), 1);
    store(y + i, m, satAdd(_mm512_add_epi32(v, a), shlSat2(b2)));
  }
};

// The stereo stage over at most kBlockFrames frames f, in place.
struct StereoStage {
  int32_t* x;  // the frames' words
  int32_t n;
  static constexpr int32_t kChannels = 2;
  int32_t k;
  int64_t y1[2];
  int64_t plainBound;  // the largest allpass sum with which no step saturates
  V kv;
  V prev;
  uint32_t plainChunks = 0;  // bit c: chunk c's allpass sums stay within plainBound
  alignas(64) int32_t ap[2 * kBlockFrames];
  alignas(64) int32_t g[kBlockFrames];

  [[OVRIX_AVX512_INLINE]] StereoStage(const OvrixTreble& t, Frame* f, int32_t frames)
      : x(&f[0].v[0]),
        n(frames),
        k(q31OfQ15(t.splitCoef)),
        y1{t.stereoSplitY[0], t.stereoSplitY[1]},
        // |mulQ31(y1, k)| <= |k| + 1
        plainBound(kMax - 1 - (k < 0 ? -int64_t{k} : int64_t{k})),
        kv(_mm512_set1_epi32(k)),
        prev(_mm512_set1_epi64(static_cast<int64_t>(
            (uint64_t{static_cast<uint32_t>(t.stereoSplitX[1])} << 32) |
            static_cast<uint32_t>(t.stereoSplitX[0])))) {}

  // chunk c's sums mulQ31Top(x, k) + x1, 32 words
  template <bool kFull>
  [[OVRIX_AVX512_INLINE]] void sums(int32_t c) {
    bool plainSums = true;
    for (int32_t w = 2 * c * kChunk; w < 2 * (c + 1) * kChunk; w += 16) {
      const __mmask16 m = lanesLeft<kFull>(2 * n - w);
      const V v = load(x + w, m);
      const V pre = satAdd(mulQ31Top(v, kv), _mm512_alignr_epi32(v, prev, 14));
      store(ap + w, m, pre);
      plainSums = plainSums && !exceeds(_mm512_abs_epi32(pre), plainBound, m);
      prev = v;
    }
    if (plainSums) plainChunks |= 1u << c;
  }
  bool plain(int32_t c) const { return (plainChunks >> c & 1) != 0; }
  // the step on the sum w, which it replaces by the output
  template <bool kPlain>
  [[gnu::always_inline]] static void allpass(int64_t& y1, int32_t& w, int64_t k) {
    if constexpr (kPlain) {
      y1 = w - ((y1 * k) >> 31);
    } else {
      y1 = ovrix::satSub(w, ovrix::mulQ31Top(static_cast<int32_t>(y1), static_cast<int32_t>(k)));
    }
    w = static_cast<int32_t>(y1);
  }
  // the louder channel of 16 frames: their left and right words apart
  template <bool kFull>
  [[OVRIX_AVX512CD, gnu::always_inline]] void targets(int32_t c, Follower& fol) {
    const V lefts = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const V rights = _mm512_add_epi32(lefts, _mm512_set1_epi32(1));
    const int32_t w = 2 * c * kChunk, left = 2 * n - w;
    const __mmask16 m0 = lanesLeft<kFull>(left), m1 = lanesLeft<kFull>(left - 16);
    // a difference of halves is never -2^31: the plain magnitude
    const V h0 = _mm512_abs_epi32(_mm512_sub_epi32(_mm512_srai_epi32(load(x + w, m0), 1),
                                                   _mm512_srai_epi32(load(ap + w, m0), 1)));
    const V h1 = _mm512_abs_epi32(_mm512_sub_epi32(_mm512_srai_epi32(load(x + w + 16, m1), 1),
                                                   _mm512_srai_epi32(load(ap + w + 16, m1), 1)));
    const V p = _mm512_max_epi32(_mm512_permutex2var_epi32(h0, lefts, h1),
                                 _mm512_permutex2var_epi32(h0, rights, h1));
    fol.targets(p, lanesLeft<kFull>(n - c * kChunk), c, g + c * kChunk);
  }
  template <bool kFull>
  [[OVRIX_AVX512_INLINE]] void output(int32_t c) {
    for (int32_t w = 2 * c * kChunk; w < 2 * (c + 1) * kChunk; w += 16) {
      const __mmask16 m = lanesLeft<kFull>(2 * n - w);
      // each frame's envelope in the low word of its 64-bit lane
      const int32_t frames = std::clamp(n - w / 2, 0, 8);
      const __mmask8 fm = kFull ? __mmask8{0xff} : static_cast<__mmask8>((1u << frames) - 1);
      const V e = _mm512_cvtepu32_epi64(_mm256_maskz_loadu_epi32(fm, g + w / 2));
      const V v = _mm512_srai_epi32(load(x + w, m), 1), h = _mm512_srai_epi32(load(ap + w, m), 1);
      const V b2 = _mm512_slli_epi32(mulQ31RNotMin(_mm512_sub_epi32(v, h), e), 1);
      store(x + w, m, satAdd(_mm512_add_epi32(v, h), shlSat2(b2)));
    }
  }
};

// The words of a mono or a stereo frame.
inline const int32_t* wordsOf(const int32_t* y) { return y; }
inline const int32_t* wordsOf(const Frame* f) { return f->v; }

// A stage over any number of frames, block by block: its input memories are
// the last input frame's words, taken before the output replaces them.
template <class Stage, class Sample>
[[OVRIX_AVX512CD, gnu::always_inline]] inline void runBlocks(OvrixTreble& t, Sample* s, int32_t n,
                                                             int32_t* x1, int32_t* y1) {
  for (int32_t at = 0; at < n; at += kBlockFrames) {
    const int32_t part = std::min(kBlockFrames, n - at);
    Stage st(t, s + at, part);
    Follower fol(t);
    const int32_t* last = wordsOf(s + at + part - 1);
    for (int32_t ch = 0; ch < Stage::kChannels; ++ch) x1[ch] = last[ch];
    run(st, fol, part);
    for (int32_t ch = 0; ch < Stage::kChannels; ++ch) y1[ch] = static_cast<int32_t>(st.y1[ch]);
    t.envelope = static_cast<int32_t>(fol.envelope);
  }
}

[[OVRIX_AVX512CD]] void trebleMonoAvx512(OvrixTreble& t, int32_t* y, int32_t n) {
  runBlocks<MonoStage>(t, y, n, &t.splitStateX, &t.splitStateY);
}
[[OVRIX_AVX512CD]] void trebleStereoAvx512(OvrixTreble& t, Frame* f, int32_t n) {
  runBlocks<StereoStage>(t, f, n, t.stereoSplitX, t.stereoSplitY);
}

}  // namespace

extern const TrebleKernels kTrebleAvx512;
const TrebleKernels kTrebleAvx512 = {"avx512", trebleMonoAvx512, trebleStereoAvx512};

}  // namespace ovrix
#endif
