// The centre emphasis eight frames at a time in 16-word lanes, the frames
// left interleaved: each word's partner (the other channel of its frame) by a
// swap within 64-bit lanes, so the mid is the sum of the halves in both words
// of a frame and their difference the side in the left word and minus the
// side in the right one. The side is never -2^31, so satAdd(Mr, -S) is
// satSub(Mr, S), and one sum serves both channels. A frame's ratio sits in
// the low word of its 64-bit lane, the word the lane multiply of lanes::w16
// reads. Compiled for every x86-64; run only where the processor has AVX-512
// F, VL, BW and DQ.

#if defined(__x86_64__)
#include "modules/arch/x86/avx512.h"
#include "modules/dialog_kernel.h"

namespace ovrix {
namespace {

using lanes::satAdd;
using lanes::satSub;
using lanes::V;
using lanes::w16;

// shl(mulW16(a, h), 1) of each word
[[OVRIX_AVX512_INLINE]] inline V scaled(V a, V h) { return _mm512_slli_epi32(w16(a, h), 1); }

[[OVRIX_AVX512]] void centreAvx512(const OvrixDialog& dlg, Frame* f, const int16_t* ratio16,
                                   int32_t n) {
  const V centreGain = _mm512_set1_epi32(dlg.centreGain);
  const V sideGain = _mm512_set1_epi32(dlg.sideGain);
  for (int32_t i = 0; i < n; i += 8) {
    const __mmask16 words = lanes::wordsLeft(2 * (n - i));
    const __mmask8 frames = static_cast<__mmask8>(n - i >= 8 ? 0xff : (1u << (n - i)) - 1);
    const V v = lanes::load(f[i].v, words);
    const V k = _mm512_cvtepi16_epi64(_mm_maskz_loadu_epi16(frames, ratio16 + i));
    const V h = _mm512_srai_epi32(v, 1);
    const V partner = _mm512_srai_epi32(_mm512_shuffle_epi32(v, _MM_PERM_CDAB), 1);
    const V M = _mm512_add_epi32(h, partner);
    const V S = _mm512_sub_epi32(h, partner);  // minus the side in the right words
    const V Mr = scaled(M, k);
    V C2 = scaled(satSub(M, Mr), centreGain);
    C2 = satAdd(C2, C2);
    const V s = scaled(satAdd(Mr, S), sideGain);
    const V c = satAdd(C2, satAdd(s, s));
    lanes::store(f[i].v, words, satAdd(c, c));
  }
}

}  // namespace

extern const DialogKernels kDialogAvx512;
const DialogKernels kDialogAvx512 = {"avx512", centreAvx512};

}  // namespace ovrix
#endif
