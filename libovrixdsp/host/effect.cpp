// The effect object: host parameter writes go to the engine and to the preset
// model; selection, tag and media-type changes re-apply the preset in force;
// every buffer runs through the engine, the mute switch and the recording.

#include <string.h>

#include "OvrixParams.h"
#include "VelqorFX_OvrixAudio.h"
#include "host/recording.h"

namespace {

// The recording always declares a stereo stream, also for mono processing.
constexpr int kRecordingChannels = 2;

// A negative count carries no samples.
inline unsigned int byteLength(int count) {
  // Two bytes per 16-bit sample. Stereo counts cover both channels, so 480 stereo frames arrive as
  // count 960 and give 1920 bytes.
  return count > 0 ? static_cast<unsigned int>(count) * 2u : 0u;
}

}  // namespace

// ---- VelqorFX_OvrixAudioGeneric ------------------------------------------

VelqorFX_OvrixAudioGeneric::VelqorFX_OvrixAudioGeneric()
    : presetSet(std::make_unique<COvrixAudioPresetSet>()),
      presetsLoaded(false),
      recordingFd(-1),
      channels(0),
      sampleRate(0.0) {}

VelqorFX_OvrixAudioGeneric::~VelqorFX_OvrixAudioGeneric() {
  // A recording still running is finalised, so its header states its length.
  if (recordingFd >= 0) OvrixRecordingStop(&recordingFd);
  presetSet.reset();
}

// Writes the whole preset in force through this object, so the engine must already exist for the
// values to reach it. Returns 0 only when there is no preset set.
int VelqorFX_OvrixAudioGeneric::ApplyActivePreset() {
  if (!presetSet) return 0;
  COvrixAudioPreset active = presetSet->GetPreset(-1, -1);
  active.WriteOvrixAudio(this);
  return 1;
}

// Writes the value twice: SetParameter carries it to the engine, SetParam keeps it in the model.
// Without an engine the first write is dropped but the model still receives the value.
int VelqorFX_OvrixAudioGeneric::SetPresetParameter(int id, double value) {
  if (!presetSet) return 0;
  SetParameter(id, value);
  presetSet->SetParam(static_cast<unsigned int>(id), value, -1, -1);
  return 1;
}

// Answers from the preset model, not from the engine, so a value given straight to SetParameter
// does not pass through here.
int VelqorFX_OvrixAudioGeneric::GetParameter(int id, double* value) {
  if (!presetSet) return 0;
  return presetSet->GetParam(static_cast<unsigned int>(id), value, -1, -1) ? 1 : 0;
}

int VelqorFX_OvrixAudioGeneric::GetParametersArray(int count, int* ids, double* values) {
  if (!presetSet) return 0;
  // Clamped before the conversion to unsigned, where a count of -1 would become 4294967295.
  const unsigned int n = count > 0 ? static_cast<unsigned int>(count) : 0u;
  return presetSet->GetParamsArray(n, reinterpret_cast<unsigned int*>(ids), values, -1, -1) ? 1
                                                                                            : 0;
}

int VelqorFX_OvrixAudioGeneric::LoadPresets(const char* path, bool clearFirst) {
  if (!presetSet) return 0;
  (void)presetSet->LoadFile(path, clearFirst);
  // Opens the gate in SetCurMediaType. A null path or one shorter than two characters leaves the
  // flag as it was. Loading applies nothing to the engine; a later selection does that.
  if (path && strlen(path) >= 2) presetsLoaded = true;
  return 1;
}

int VelqorFX_OvrixAudioGeneric::SavePresets(const char* path) {
  if (!presetSet) return 0;
  (void)presetSet->SaveFile(path);
  return 1;
}

int VelqorFX_OvrixAudioGeneric::SetActive(int first, int second) {
  if (!presetSet) return 0;
  (void)presetSet->SetActive(first, second);
  return ApplyActivePreset();
}

int VelqorFX_OvrixAudioGeneric::SetActiveFromMute(int first, int second) {
  // The qualified name avoids virtual dispatch: the derived SetActive would hand the selection to
  // the mute switch again instead of applying it here.
  return VelqorFX_OvrixAudioGeneric::SetActive(first, second);
}

int VelqorFX_OvrixAudioGeneric::SetRecording(bool on) {
  if (!on) {
    if (recordingFd >= 0) OvrixRecordingStop(&recordingFd);
    return 1;
  }
  // A start while recording finalises the running recording first.
  if (recordingFd >= 0) OvrixRecordingStop(&recordingFd);
  return OvrixRecordingStart(&recordingFd, sampleRate, kRecordingChannels) ? 1 : 0;
}

int VelqorFX_OvrixAudioGeneric::GetActive(int* first, int* second, int* mediaType) {
  if (!presetSet) return 0;
  presetSet->GetActive(first, second, mediaType);
  return 1;
}

// Bypass lives in both the model and the engine, so both are changed together here and in
// DisableProcess.
int VelqorFX_OvrixAudioGeneric::EnableProcess() {
  if (!presetSet) return 0;
  presetSet->SetBypass(false);
  SetParameter(ovrix::idOf(ovrix::ParamId::BypassAll), 0.0);
  return 1;
}

int VelqorFX_OvrixAudioGeneric::DisableProcess() {
  if (!presetSet) return 0;
  presetSet->SetBypass(true);
  SetParameter(ovrix::idOf(ovrix::ParamId::BypassAll), 1.0);
  return 1;
}

int VelqorFX_OvrixAudioGeneric::SetTag(unsigned int tag) {
  if (!presetSet) return 0;
  (void)presetSet->SetTag(tag, -1, -1);
  // Only what GetSubPreset returns is written after a tag change, whereas a selection writes the
  // result of GetPreset.
  COvrixAudioPreset sub = presetSet->GetSubPreset(-1, -1);
  sub.WriteOvrixAudio(this);
  return 1;
}

unsigned int VelqorFX_OvrixAudioGeneric::GetTag() {
  if (!presetSet) return 0;
  return presetSet->GetTag(-1, -1);
}

int VelqorFX_OvrixAudioGeneric::SetCurMediaType(int mediaType) {
  if (!presetSet) return 0;
  // A negative media type, or one set before presets are loaded, changes nothing and still reports
  // 1.
  if (mediaType < 0 || !presetsLoaded) return 1;
  presetSet->SetMediaType(mediaType);
  int first = 0, second = 0, media = 0;
  presetSet->GetActive(&first, &second, &media);
  // Only a selection that follows the media type changes with it.
  if (second == 2) ApplyActivePreset();
  return 1;
}

// ---- VelqorFX_OvrixAudioCoretexA9 ----------------------------------------

VelqorFX_OvrixAudioCoretexA9::VelqorFX_OvrixAudioCoretexA9()
    : engine(nullptr), muteSwitch(std::make_unique<CSetActiveThoughMute>(100, 100, this)) {}

// The engine and the switch, which holds a pointer to this object, go before the base destructor
// finalises a running recording.
VelqorFX_OvrixAudioCoretexA9::~VelqorFX_OvrixAudioCoretexA9() {
  VelqorFX_OvrixAudioCoretexA9::Release();
  muteSwitch.reset();
}

void VelqorFX_OvrixAudioCoretexA9::Init(int channelCount, double rate) {
  sampleRate = rate;
  channels = channelCount;
  engine = OvrixAudio_Init(channelCount, rate);
  if (muteSwitch) muteSwitch->Init(channelCount, rate);
}

// A channel count or rate that is not positive keeps the stored one: ReInit(0, 48000.0) changes
// only the rate. Without an engine the values are just stored.
void VelqorFX_OvrixAudioCoretexA9::ReInit(int channelCount, double rate) {
  if (channelCount > 0) channels = channelCount;
  if (rate > 0.0) sampleRate = rate;
  if (engine) OvrixAudio_ReInit(engine, channels, sampleRate);
}

void VelqorFX_OvrixAudioCoretexA9::Release() {
  if (engine) OvrixAudio_Release(engine);
  // The null pointer makes a second Release harmless and turns later SetParameter calls into
  // no-ops.
  engine = nullptr;
}

void VelqorFX_OvrixAudioCoretexA9::SetParameter(int id, double value) {
  if (!engine) return;
  OvrixAudioParam param;
  param.id = id;
  param.value = value;
  OvrixAudio_SetParameter(engine, &param);
}

int VelqorFX_OvrixAudioCoretexA9::SetActive(int first, int second) {
  // A first index without a second, such as (3, -1), is applied at once. Other pairs, such as (3,
  // 1), (-1, 1) or (-1, -1), go to the mute switch, if there is one.
  if ((first != -1 && second == -1) || !muteSwitch) {
    return VelqorFX_OvrixAudioGeneric::SetActive(first, second);
  }
  muteSwitch->SetActive(first, second);
  return 1;
}

int VelqorFX_OvrixAudioCoretexA9::SetCurMediaType(int mediaType) {
  return VelqorFX_OvrixAudioGeneric::SetCurMediaType(mediaType);
}

// Last step of each process method, run with or without an engine. The switch works on the buffer
// before it is appended, so the recording holds the samples the host receives, mutes included.
// Both calls take bytes, not samples.
void VelqorFX_OvrixAudioCoretexA9::FinishBuffer(short* out, int count) {
  const unsigned int bytes = byteLength(count);
  if (muteSwitch) muteSwitch->DoProcessInPlace(out, bytes);
  if (recordingFd >= 0) OvrixRecordingAppend(recordingFd, out, static_cast<int>(bytes));
}

void VelqorFX_OvrixAudioCoretexA9::ProcessMonoInplace(short* buffer, int count) {
  if (engine) OvrixAudio_ProcessMonoInplace(engine, buffer, count);
  FinishBuffer(buffer, count);
}

void VelqorFX_OvrixAudioCoretexA9::ProcessStereoInplace(short* buffer, int count) {
  if (engine) OvrixAudio_ProcessStereoInplace(engine, buffer, count);
  FinishBuffer(buffer, count);
}

void VelqorFX_OvrixAudioCoretexA9::ProcessMono(short* in, short* out, int count) {
  if (engine) OvrixAudio_ProcessMono(engine, in, out, count);
  FinishBuffer(out, count);
}

// The switch and the recording work on out alone; in is only read from by the engine, unless the
// caller passes the same buffer for both.
void VelqorFX_OvrixAudioCoretexA9::ProcessStereo(short* in, short* out, int count) {
  if (engine) OvrixAudio_ProcessStereo(engine, in, out, count);
  FinishBuffer(out, count);
}
