// Runs one chain over a fixed number of frames inside ovrix_counted_region, so
// that `valgrind --tool=callgrind --toggle-collect=ovrix_counted_region` counts
// the instructions of the processing alone. The count repeats exactly.
//
//   ovrix_count_instructions mono|stereo defaults|all_on [frames [idle]]
//
// With "idle" everything but the processing runs (set-up, the test signal, the
// checksum), so that a counter that sees the whole program can subtract it.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "OvrixAudio.h"
#include "configs.h"

extern "C" __attribute__((noinline)) void ovrix_counted_region(OvrixAudioEngine* e, int channels,
                                                               const int16_t* in, int16_t* out,
                                                               int32_t frames) {
  constexpr int32_t kBlock = 1024;
  for (int32_t at = 0; at < frames; at += kBlock) {
    const int32_t n = frames - at < kBlock ? frames - at : kBlock;
    const size_t off = static_cast<size_t>(at) * static_cast<size_t>(channels);
    if (channels == 1)
      OvrixAudio_ProcessMono(e, in + off, out + off, n);
    else
      OvrixAudio_ProcessStereo(e, in + off, out + off, 2 * n);
  }
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s mono|stereo defaults|all_on [frames [idle]]\n", argv[0]);
    return 2;
  }
  const int channels = strcmp(argv[1], "stereo") == 0 ? 2 : 1;
  const bool allOn = strcmp(argv[2], "all_on") == 0;
  const int32_t frames = argc > 3 ? atoi(argv[3]) : 48000;
  const bool idle = argc > 4 && strcmp(argv[4], "idle") == 0;
  if (frames <= 0) return 2;

  OvrixAudioEngine* e = OvrixAudio_Init(channels, 48000.0);
  if (allOn) ovrixbench::applyAllOn(e);
  const std::vector<int16_t> in = ovrixbench::testSignal(frames, channels);
  std::vector<int16_t> out(in.size());
  if (!idle) ovrix_counted_region(e, channels, in.data(), out.data(), frames);
  // A checksum keeps the output alive and shows that a faster build gives the same bits.
  uint32_t sum = 0;
  for (int16_t v : out) sum = sum * 31u + static_cast<uint16_t>(v);
  printf("frames %d checksum %08x\n", frames, sum);
  OvrixAudio_Release(e);
  return 0;
}
