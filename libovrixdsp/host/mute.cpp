// The mute switch: an exponential fade-down, the selection change at its
// bottom, and an exponential fade-up.

#include "VelqorFX_OvrixAudio.h"
#include "modules/dspmath_cxx.h"

namespace {

constexpr double kDownEnd = 0.1;
constexpr double kUpEnd = 0.9;

// Truncates toward zero. Gains never exceed 1.0 with a sane sample rate, so the
// clamp only keeps a nonsensical rate (a growing "fade-down") defined.
inline short scaleSample(short s, double g) {
  const double v = static_cast<double>(s) * g;
  if (!(v > -32769.0)) return v != v ? 0 : -32768;
  if (!(v < 32768.0)) return 32767;
  return static_cast<short>(static_cast<int>(v));
}

}  // namespace

CSetActiveThoughMute::CSetActiveThoughMute(int rampDown, int rampUp,
                                           VelqorFX_OvrixAudioGeneric* ownerObject)
    : pendingFirst(-1),
      pendingSecond(-1),
      downCoef(0.0),
      upCoef(0.0),
      downGain(1.0),
      upGain(kUpGainRest),
      rampDownMs(rampDown),
      rampUpMs(rampUp),
      channels(0),
      owner(ownerObject),
      state(kIdle) {}

CSetActiveThoughMute::~CSetActiveThoughMute() { owner = nullptr; }

void CSetActiveThoughMute::Init(int channelCount, double sampleRate) {
  downCoef = msToDspCoef(static_cast<double>(rampDownMs), sampleRate);
  upCoef = 1.0 / msToDspCoef(static_cast<double>(rampUpMs), sampleRate);
  downGain = 1.0;
  upGain = kUpGainRest;
  state = kIdle;
  channels = channelCount;
}

void CSetActiveThoughMute::SetActive(int first, int second) {
  state = kFadingDown;
  pendingFirst = first;
  pendingSecond = second;
}

void CSetActiveThoughMute::DoProcessInPlace(short* buffer, unsigned int length) {
  // Without a frame width (no Init yet) there is nothing to fade by.
  if (state == kIdle || length == 0 || channels <= 0) return;
  const unsigned int samples = length / 2;
  unsigned int done = 0;
  for (;;) {
    // Each frame takes the gain in force before its update.
    const int frameState = state;
    const double g = frameState == kFadingDown ? downGain : upGain;
    for (int c = 0; c < channels && done < samples; ++c, ++done) {
      buffer[done] = scaleSample(buffer[done], g);
    }
    if (frameState == kFadingDown) {
      downGain *= downCoef;
      if (downGain < kDownEnd) {
        state = kFadingUp;
        downGain = 1.0;
        if (owner) owner->SetActiveFromMute(pendingFirst, pendingSecond);
      }
    } else if (frameState == kFadingUp) {
      upGain *= upCoef;
      if (upGain > kUpEnd) {
        // The rest of the buffer keeps full gain.
        upGain = kUpGainRest;
        state = kIdle;
        return;
      }
    }
    if (done >= samples) return;
  }
}
