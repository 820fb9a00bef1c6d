/* A small C host of the engine: reads a WAV file (or anything libsndfile
 * reads, mono or stereo), sets parameters by name, runs the audio through one
 * engine instance in blocks and writes a 16-bit WAV file.
 *
 *   ovrix-host-c IN OUT [NAME=VALUE]...
 *
 * NAME is a parameter name as GetIndexText gives it (OVRP_OVRIX_BASS_EFFECT)
 * or a numeric id. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sndfile.h>

#include "OvrixAudio.h"

enum { kBlockFrames = 1024, kParamIds = 164 };

/* The id of a name, or -1. */
static int param_id(const char* name, size_t length) {
  char* end = NULL;
  long id = strtol(name, &end, 10);
  if (end == name + length && length > 0) return id >= 0 && id < kParamIds ? (int)id : -1;
  for (unsigned i = 0; i < kParamIds; ++i) {
    const char* text = GetIndexText(i);
    if (strlen(text) == length && strncmp(text, name, length) == 0) return (int)i;
  }
  return -1;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s IN OUT [NAME=VALUE]...\n", argv[0]);
    return 2;
  }
  SF_INFO info;
  memset(&info, 0, sizeof info);
  SNDFILE* in = sf_open(argv[1], SFM_READ, &info);
  if (!in) {
    fprintf(stderr, "%s: %s\n", argv[1], sf_strerror(NULL));
    return 1;
  }
  if (info.channels != 1 && info.channels != 2) {
    fprintf(stderr, "%s: %d channels; the engine takes mono or stereo\n", argv[1], info.channels);
    return 1;
  }

  OvrixAudioEngine* engine = OvrixAudio_Init(info.channels, info.samplerate);
  if (!engine) return 1;
  for (int i = 3; i < argc; ++i) {
    const char* eq = strchr(argv[i], '=');
    char* end = NULL;
    OvrixAudioParam param;
    param.id = eq ? param_id(argv[i], (size_t)(eq - argv[i])) : -1;
    if (param.id >= 0) param.value = strtod(eq + 1, &end);
    if (param.id < 0 || end == eq + 1 || *end != '\0') {
      fprintf(stderr, "not a parameter setting: %s\n", argv[i]);
      return 2;
    }
    OvrixAudio_SetParameter(engine, &param);
  }

  SF_INFO outInfo = info;
  outInfo.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* out = sf_open(argv[2], SFM_WRITE, &outInfo);
  if (!out) {
    fprintf(stderr, "%s: %s\n", argv[2], sf_strerror(NULL));
    return 1;
  }
  static short block[2 * kBlockFrames], processed[2 * kBlockFrames];
  sf_count_t frames;
  while ((frames = sf_readf_short(in, block, kBlockFrames)) > 0) {
    /* Counts are samples: both channels together for stereo. */
    const int count = (int)frames * info.channels;
    if (info.channels == 1)
      OvrixAudio_ProcessMono(engine, block, processed, count);
    else
      OvrixAudio_ProcessStereo(engine, block, processed, count);
    if (sf_writef_short(out, processed, frames) != frames) {
      fprintf(stderr, "%s: %s\n", argv[2], sf_strerror(out));
      return 1;
    }
  }
  OvrixAudio_Release(engine);
  sf_close(in);
  return sf_close(out) == 0 ? 0 : 1;
}
