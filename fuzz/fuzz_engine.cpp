// Drives one engine with an arbitrary sequence of parameter writes (any id,
// any double, NaN and infinities included), process calls of every entry
// point with arbitrary audio and any count the contract allows, and ReInits at
// rates from 8000 to 253000 Hz.

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "OvrixAudio.h"

namespace {

constexpr size_t kMaxFrames = 2048;
// Frames one input may process in all: the chain's cost per frame dominates,
// and inputs that stay cheap let coverage level off within minutes.
constexpr int32_t kFrameBudget = 4096;

struct Reader {
  const uint8_t* p;
  size_t n;
  template <typename T>
  T take() {
    T v{};
    const size_t k = n < sizeof v ? n : sizeof v;
    memcpy(&v, p, k);
    p += k;
    n -= k;
    return v;
  }
};

const double kRates[] = {44100, 48000, 8000, 11025, 16000, 22050, 32000, 88200, 96000, 192000};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in{data, size};
  OvrixAudioEngine* e = OvrixAudio_Init(2, kRates[in.take<uint8_t>() % 10]);
  if (!e) return 0;
  std::vector<int16_t> a(2 * kMaxFrames), b(2 * kMaxFrames);
  int32_t budget = kFrameBudget;
  while (in.n > 0 && budget > 0) {
    const uint8_t op = in.take<uint8_t>();
    switch (op % 8) {
      case 0:
      case 1: {
        OvrixAudioParam p{in.take<uint8_t>(), in.take<double>()};
        if (op & 0x80) p.id = in.take<int32_t>();
        OvrixAudio_SetParameter(e, &p);
        OvrixAudio_GetParameter(e, &p);
        break;
      }
      case 2: {
        const uint8_t r = in.take<uint8_t>();
        OvrixAudio_ReInit(e, 2, r < 10 ? kRates[r] : 8000.0 + (r - 10) * 1000.0);
        break;
      }
      default: {
        // Short blocks unless the input asks for a long one: cheap inputs.
        int32_t frames = (op & 0x20) ? static_cast<int32_t>(in.take<uint16_t>() % (kMaxFrames + 1))
                                     : in.take<uint8_t>();
        frames = frames < budget ? frames : budget;
        budget -= frames;
        const size_t bytes = static_cast<size_t>(frames) * 4;
        const size_t k = in.n < bytes ? in.n : bytes;
        memset(a.data(), 0, bytes);
        memcpy(a.data(), in.p, k);
        in.p += k;
        in.n -= k;
        const int32_t count = (op & 0x40) ? -frames : frames;  // negative counts are no-ops
        switch (op % 8) {
          case 3: OvrixAudio_ProcessMono(e, a.data(), b.data(), count); break;
          case 4: OvrixAudio_ProcessMonoInplace(e, a.data(), count); break;
          case 5: OvrixAudio_ProcessStereo(e, a.data(), b.data(), 2 * count); break;
          case 6: OvrixAudio_ProcessStereoInplace(e, a.data(), 2 * count); break;
          default:
            OvrixAudio_ProcessStereoInplaceNonInterleaved(e, a.data(), b.data(), count);
            break;
        }
      }
    }
  }
  OvrixAudio_Release(e);
  return 0;
}
