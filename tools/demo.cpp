#include "demo.h"

#include <limits.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "audio.h"
#include "common.h"
#include "presetio.h"
#include "selection.h"
#include "response.h"

#ifndef OVRIX_DEFAULT_PRESET
#define OVRIX_DEFAULT_PRESET ""
#endif
#ifndef OVRIX_INSTALLED_PRESET
#define OVRIX_INSTALLED_PRESET "../share/ovrix/default.preset"
#endif

namespace ovrixtool {

namespace {

constexpr const char* kPresetFileName = "default.preset";
constexpr int kRate = 48000;
constexpr double kBeat = 0.5;  // 120 beats per minute
constexpr double kPi = 3.14159265358979323846;

// A small deterministic noise source.
struct Noise {
  uint32_t state = 0x12345678u;
  double next() {
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state >> 8) / 8388608.0 - 1.0;
  }
};

double midiHz(int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

// A few harmonics, falling off: a soft sawtooth.
double softSaw(double phase, int harmonics) {
  double v = 0.0;
  for (int h = 1; h <= harmonics; ++h) v += std::sin(phase * h) / h;
  return v * 0.6;
}

// A stereo clip of 12 s: a quiet half and a loud half, with a centred bass
// line and voice, wide chords, drums, a lead panned from left to right, and
// a short silence at the end.
std::vector<int16_t> synthesiseClip() {
  const double seconds = 12.0;
  const int frames = static_cast<int>(seconds * kRate);
  std::vector<int16_t> out(static_cast<size_t>(frames) * 2);
  Noise noise;
  const int bassNotes[8] = {33, 33, 36, 36, 38, 38, 40, 31};                 // A1 C2 D2 E2 G1
  const int chords[4][3] = {{57, 60, 64}, {53, 57, 60}, {48, 52, 55}, {55, 59, 62}};  // Am F C G
  const int lead[16] = {76, 74, 72, 74, 76, 76, 76, 0, 74, 74, 74, 0, 76, 79, 79, 0};
  double hatState = 0.0, lastNoise = 0.0;
  double bassPhase = 0.0, voicePhase = 0.0, leadPhase = 0.0;
  double chordPhase[3][2] = {};
  for (int i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double beatPos = std::fmod(t, kBeat);
    const int beat = static_cast<int>(t / kBeat);
    const bool tail = t >= seconds - 0.5;
    // Quiet first half, loud second half, a one-beat crescendo between.
    const double level = t < 5.5 ? 0.1 : t < 6.0 ? 0.1 + (t - 5.5) * 1.2 : 0.7;

    const double bassHz = midiHz(bassNotes[beat % 8]);
    bassPhase += 2.0 * kPi * bassHz / kRate;
    const double bassEnv = std::exp(-beatPos * 3.0);
    const double bass = 0.35 * bassEnv * (std::sin(bassPhase) + 0.3 * std::sin(2.0 * bassPhase));

    double chordL = 0.0, chordR = 0.0;
    const int* chord = chords[(beat / 4) % 4];
    for (int k = 0; k < 3; ++k) {
      const double hz = midiHz(chord[k]);
      chordPhase[k][0] += 2.0 * kPi * hz * 0.997 / kRate;
      chordPhase[k][1] += 2.0 * kPi * hz * 1.003 / kRate;
      chordL += softSaw(chordPhase[k][0], 6);
      chordR += softSaw(chordPhase[k][1], 6);
    }
    chordL *= 0.06;
    chordR *= 0.06;

    // Kick on every beat (a fall from 150 to 50 Hz), hi-hat on the off-beats, a snare on beats 2 and 4.
    const double kickEnv = std::exp(-beatPos * 30.0);
    const double kick = 0.5 * kickEnv * std::sin(2.0 * kPi * (50.0 * beatPos + (100.0 / 30.0) * (1.0 - std::exp(-beatPos * 30.0))));
    const double n = noise.next();
    const double hp = n - lastNoise;  // a first difference tilts the noise up
    lastNoise = n;
    const double offPos = std::fmod(t + kBeat / 2.0, kBeat);
    hatState = 0.12 * hp * std::exp(-offPos * 60.0);
    const double snare = (beat % 2 == 1) ? 0.2 * n * std::exp(-beatPos * 18.0) : 0.0;

    // A voice-like tone in the centre: harmonics of 140 Hz shaped by two formants.
    const double vib = 1.0 + 0.01 * std::sin(2.0 * kPi * 5.0 * t);
    voicePhase += 2.0 * kPi * 140.0 * vib / kRate;
    double voice = 0.0;
    for (int h = 1; h <= 20; ++h) {
      const double f = 140.0 * h;
      const double w = std::exp(-std::pow((f - 700.0) / 200.0, 2)) +
                       0.6 * std::exp(-std::pow((f - 1200.0) / 250.0, 2)) + 0.05;
      voice += w * std::sin(voicePhase * h) / h;
    }
    const bool voiceOn = std::fmod(t, 4.0) < 2.0;
    voice *= voiceOn ? 0.12 : 0.0;

    // A lead that moves from the left to the right.
    const int note = lead[static_cast<int>(t / (kBeat / 2.0)) % 16];
    double leadV = 0.0;
    if (note) {
      leadPhase += 2.0 * kPi * midiHz(note) / kRate;
      const double p = std::fmod(t, kBeat / 2.0);
      leadV = 0.1 * std::exp(-p * 4.0) * (std::sin(leadPhase) > 0 ? 1.0 : -1.0) *
              (0.5 + 0.5 * std::sin(leadPhase * 0.5));
    }
    const double pan = t / seconds;  // 0 left, 1 right
    const double leadL = leadV * std::cos(pan * kPi / 2.0);
    const double leadR = leadV * std::sin(pan * kPi / 2.0);

    const double centre = bass + kick + snare + voice + hatState;
    double l = level * (centre + chordL + leadL);
    double r = level * (centre + chordR + leadR);
    if (tail) l = r = 0.0;
    auto toPcm = [](double v) {
      const double s = std::round(v * 32767.0);
      return static_cast<int16_t>(s > 32767.0 ? 32767.0 : s < -32768.0 ? -32768.0 : s);
    };
    out[static_cast<size_t>(i) * 2] = toPcm(l);
    out[static_cast<size_t>(i) * 2 + 1] = toPcm(r);
  }
  return out;
}

std::string fmtDb(double v) {
  char buf[32];
  if (std::isinf(v))
    snprintf(buf, sizeof buf, "%9s", "-inf");
  else
    snprintf(buf, sizeof buf, "%9.1f", v);
  return buf;
}

}  // namespace

std::string defaultPresetPath() {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    self[n] = '\0';
    // Beside the tool in the build tree, then where the install puts it.
    const std::filesystem::path dir = std::filesystem::path(self).parent_path();
    for (const std::filesystem::path& p : {dir / kPresetFileName, dir / OVRIX_INSTALLED_PRESET}) {
      std::error_code ec;
      if (std::filesystem::exists(p, ec)) return p.lexically_normal().string();
    }
  }
  return OVRIX_DEFAULT_PRESET;
}

void runDemo(const std::string& dir, const std::string& presetPath) {
  if (presetPath.empty())
    throw Failure(std::string("the bundled preset file ") + kPresetFileName +
                  " is missing; pass one with --preset");
  checkPresetFile(presetPath);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) throw Failure("cannot create directory " + inQuotes(dir) + ": " + ec.message());
  const std::string inPath = (std::filesystem::path(dir) / "demo-input.wav").string();
  const std::string outPath = (std::filesystem::path(dir) / "demo-output.wav").string();

  writeWav16(inPath, synthesiseClip(), 2, kRate);
  ProcessOptions options;
  options.presetPath = presetPath;
  options.quiet = true;
  const ProcessSummary done = processFile(inPath, outPath, options);

  const LevelStats before = measureFile(inPath);
  const LevelStats after = measureFile(outPath);
  printf("ovrix demo: %.1f s stereo clip at %d Hz through %s\n",
         static_cast<double>(done.frames) / done.sampleRate, done.sampleRate,
         inQuotes(presetPath).c_str());
  COvrixAudioPresetSet presets;
  loadPresetFile(presetPath, presets);
  printf("  selection: %s\n", describeSelection(presets).c_str());
  printf("            peak dBFS  RMS dBFS  loudness LUFS\n");
  printf("  input   %s %s %s\n", fmtDb(before.peakDbfs).c_str(), fmtDb(before.rmsDbfs).c_str(),
         fmtDb(before.lufs).c_str());
  printf("  output  %s %s %s\n", fmtDb(after.peakDbfs).c_str(), fmtDb(after.rmsDbfs).c_str(),
         fmtDb(after.lufs).c_str());
  printf("wrote %s and %s\n", inPath.c_str(), outPath.c_str());

  // The response of the selection the demo used, beside its files.
  const std::string responsePath = (std::filesystem::path(dir) / "demo-response.png").string();
  ResponseOptions response;
  response.chain = options;
  response.rate = kRate;
  writeResponse(responsePath, response);
  printf("wrote %s (the response of that selection at %g dBFS)\n", responsePath.c_str(), kDefaultLevel);
}

}  // namespace ovrixtool
