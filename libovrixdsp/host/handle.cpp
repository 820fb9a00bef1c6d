// The handle interface: thin forwarders to the effect object's virtual
// operations. A handle is a VelqorFX_OvrixAudioCoretexA9 seen through its
// base class.

#include "VelqorFX_Handle.h"

#include "VelqorFX_OvrixAudio.h"

namespace VelqorFX {

namespace {

// The cast is unchecked: a handle must hold the address of a VelqorFX_OvrixAudioGeneric. Callers
// test for null first, since the result is dereferenced straight away.
inline VelqorFX_OvrixAudioGeneric* effect(void* handle) {
  return static_cast<VelqorFX_OvrixAudioGeneric*>(handle);
}

}  // namespace

// The type argument has no influence; the same concrete class is built for each value. The caller
// owns the returned handle and ends it with VelqorFX_Uninitialize.
void* VelqorFX_Initialize(OVRIXAUDIO_ALG_IMPLEMENTATION_TYPES /*type*/, unsigned int channels,
                          unsigned int sampleRate, const char* presetPath) {
  // Held as a base pointer on purpose: the handle then carries the base address, which is what
  // effect() casts back to. Returning the derived pointer as void* would break that cast if the
  // two addresses differed.
  VelqorFX_OvrixAudioGeneric* object = new VelqorFX_OvrixAudioCoretexA9();
  object->Init(static_cast<int>(channels), static_cast<double>(sampleRate));
  // Presets are loaded after Init, and a null path skips the step. The handle is returned whatever
  // the load does.
  if (presetPath) object->LoadPresets(presetPath, true);
  return object;
}

int VelqorFX_ReInitialize(void* handle, int channels, int sampleRate) {
  if (!handle) return 0;
  effect(handle)->ReInit(channels, static_cast<double>(sampleRate));
  return 1;
}

int VelqorFX_Uninitialize(void* handle) {
  if (!handle) return 0;
  VelqorFX_OvrixAudioGeneric* object = effect(handle);
  // Release has to come before delete, while the object still exists. Afterwards the handle
  // dangles and must not be passed to any function here, including this one.
  object->Release();
  delete object;
  return 1;
}

int VelqorFX_SetParameter(void* handle, unsigned int id, double value) {
  if (!handle) return 0;
  effect(handle)->SetPresetParameter(static_cast<int>(id), value);
  return 1;
}

int VelqorFX_GetParameter(void* handle, unsigned int id, double* value) {
  if (!handle) return 0;
  effect(handle)->GetParameter(static_cast<int>(id), value);
  return 1;
}

// Passes the whole array to the effect in one call, whereas VelqorFX_GetParametersArray reads id
// by id. The argument order differs too: count comes before ids here and last there.
int VelqorFX_GetParameterArray(void* handle, unsigned int count, unsigned int* ids,
                               double* values) {
  if (!handle) return 0;
  // int and unsigned int share their representation.
  effect(handle)->GetParametersArray(static_cast<int>(count), reinterpret_cast<int*>(ids), values);
  return 1;
}

int VelqorFX_GetParametersArray(void* handle, const unsigned int* ids, double* values,
                                unsigned int count) {
  if (!handle) return 0;
  VelqorFX_OvrixAudioGeneric* object = effect(handle);
  // A count of 0 touches neither array and still returns 1.
  for (unsigned int i = 0; i < count; ++i) {
    object->GetParameter(static_cast<int>(ids[i]), &values[i]);
  }
  return 1;
}

int VelqorFX_SetParametersArray(void* handle, const unsigned int* ids, const double* values,
                                unsigned int count) {
  if (!handle) return 0;
  VelqorFX_OvrixAudioGeneric* object = effect(handle);
  // Values are written in array order, so a repeated id is set more than once: ids {4, 4} with
  // values {10, 20} set 10 first, then 20.
  for (unsigned int i = 0; i < count; ++i) {
    object->SetPresetParameter(static_cast<int>(ids[i]), values[i]);
  }
  return 1;
}

int VelqorFX_Preset_SetActive(void* handle, int first, int second) {
  if (!handle) return 0;
  effect(handle)->SetActive(first, second);
  return 1;
}

int VelqorFX_Preset_GetActive(void* handle, int* first, int* second, int* mediaType) {
  if (!handle) return 0;
  effect(handle)->GetActive(first, second, mediaType);
  return 1;
}

// The result comes from VelqorFX_Preset_SetActive, so 1 means the handle was not null, not that
// the file was loaded.
int VelqorFX_Preset_Load(void* handle, const char* path) {
  if (!handle) return 0;
  effect(handle)->LoadPresets(path, true);
  // Re-applies the selection in force, through the mute ramp.
  return VelqorFX_Preset_SetActive(handle, -1, -1);
}

int VelqorFX_SetTag(void* handle, unsigned int tag) {
  if (!handle) return 0;
  effect(handle)->SetTag(tag);
  return 1;
}

// A null handle gives 0, which a caller cannot tell from a tag of 0.
unsigned int VelqorFX_GetTag(void* handle) {
  if (!handle) return 0;
  return effect(handle)->GetTag();
}

int VelqorFX_SetCurMediaType(void* handle, int mediaType) {
  if (!handle) return 0;
  effect(handle)->SetCurMediaType(mediaType);
  return 1;
}

void VelqorFX_ProcessMonoInplace(void* handle, short* buffer, int count) {
  if (handle) effect(handle)->ProcessMonoInplace(buffer, count);
}

void VelqorFX_ProcessStereoInplace(void* handle, short* buffer, int count) {
  if (handle) effect(handle)->ProcessStereoInplace(buffer, count);
}

// With a null handle nothing is written to out, so its earlier contents remain.
void VelqorFX_ProcessMono(void* handle, short* in, short* out, int count) {
  if (handle) effect(handle)->ProcessMono(in, out, count);
}

void VelqorFX_ProcessStereo(void* handle, short* in, short* out, int count) {
  if (handle) effect(handle)->ProcessStereo(in, out, count);
}

int VelqorFX_EnableProcess(void* handle) {
  if (!handle) return 0;
  effect(handle)->EnableProcess();
  return 1;
}

int VelqorFX_DisableProcess(void* handle) {
  if (!handle) return 0;
  effect(handle)->DisableProcess();
  return 1;
}

int VelqorFX_SetRecording(void* handle, bool on) {
  if (!handle) return 0;
  // The effect's own result is passed on here, so 0 can come from the effect as well as from a
  // null handle.
  return effect(handle)->SetRecording(on);
}

int VelqorFX_SetChunk(void*, unsigned int, const void*, unsigned long) { return 0; }

// Always 0, with the buffer and the length left unwritten, so the caller must not read them
// afterwards.
int VelqorFX_GetChunk(void*, unsigned int, void*, unsigned long*) { return 0; }

int VelqorFX_SetBypassMode(void*, bool) { return 0; }

int VelqorFX_Preset_Save(void*, const char*) { return 0; }

// The callback is neither stored nor called; the 0 tells the caller that no notification will
// follow.
int VelqorFX_RegisterParameterChangeNotification(void*, void* (*)(unsigned int, double, void*),
                                                 unsigned int, void*) {
  return 0;
}

int VelqorFX_Preset_RegisterPresetChangeNotification(void*, void* (*)(int, int, void*), void*) {
  return 0;
}

void VelqorFX_SetLogLevel(int) {}

}  // namespace VelqorFX
