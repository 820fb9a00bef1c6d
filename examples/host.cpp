// A small C++ host of the effect object, as an audio framework drives it:
// optionally loads a preset file and puts a selection in force, sets
// parameters by name from the library's parameter table, and runs a WAV file
// through the effect in blocks.
//
//   ovrix-host-cpp IN OUT [--preset FILE FIRST SECOND] [NAME=VALUE]...
//
// NAME is a parameter name of the table (OVRP_OVRIX_BASS_EFFECT) or an id.

#include <sndfile.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "OvrixParams.h"
#include "VelqorFX_OvrixAudio.h"

namespace {

int paramId(std::string_view name) {
  int id = -1;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), id);
  if (ec == std::errc() && end == name.data() + name.size())
    return ovrix::paramInfo(id) ? id : -1;
  for (const ovrix::ParamInfo& p : ovrix::kParams)
    if (!p.name.empty() && p.name == name) return p.id;
  return -1;
}

int fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s IN OUT [--preset FILE FIRST SECOND] [NAME=VALUE]...\n", argv[0]);
    return 2;
  }
  SF_INFO info{};
  SNDFILE* in = sf_open(argv[1], SFM_READ, &info);
  if (!in) return fail(std::string(argv[1]) + ": " + sf_strerror(nullptr));
  if (info.channels != 1 && info.channels != 2)
    return fail(std::string(argv[1]) + ": the effect takes mono or stereo");

  VelqorFX_OvrixAudioCoretexA9 effect;
  effect.Init(info.channels, info.samplerate);
  int arg = 3;
  if (arg + 3 < argc && std::string_view(argv[arg]) == "--preset") {
    effect.LoadPresets(argv[arg + 1], true);
    if (!effect.presetsLoaded || effect.presetSet->IsEmpty())
      return fail(std::string(argv[arg + 1]) + ": no presets loaded");
    // In force at once; a host's SetActive would fade over the next calls.
    effect.SetActiveFromMute(std::atoi(argv[arg + 2]), std::atoi(argv[arg + 3]));
    arg += 4;
  }
  for (; arg < argc; ++arg) {
    const std::string_view setting = argv[arg];
    const size_t eq = setting.find('=');
    const int id = eq == std::string_view::npos ? -1 : paramId(setting.substr(0, eq));
    char* end = nullptr;
    const double value = id < 0 ? 0.0 : std::strtod(argv[arg] + eq + 1, &end);
    if (id < 0 || end == argv[arg] + eq + 1 || *end != '\0')
      return fail("not a parameter setting: " + std::string(setting));
    // Into the engine and into the preset model, as a host's write does.
    effect.SetPresetParameter(id, value);
  }

  SF_INFO outInfo = info;
  outInfo.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* out = sf_open(argv[2], SFM_WRITE, &outInfo);
  if (!out) return fail(std::string(argv[2]) + ": " + sf_strerror(nullptr));
  constexpr sf_count_t kBlockFrames = 1024;
  std::vector<short> block(static_cast<size_t>(kBlockFrames * info.channels));
  std::vector<short> processed(block.size());
  sf_count_t frames;
  while ((frames = sf_readf_short(in, block.data(), kBlockFrames)) > 0) {
    const int count = static_cast<int>(frames) * info.channels;  // samples, not frames
    if (info.channels == 1)
      effect.ProcessMono(block.data(), processed.data(), count);
    else
      effect.ProcessStereo(block.data(), processed.data(), count);
    if (sf_writef_short(out, processed.data(), frames) != frames)
      return fail(std::string(argv[2]) + ": " + sf_strerror(out));
  }
  effect.Release();
  sf_close(in);
  return sf_close(out) == 0 ? 0 : 1;
}
