#pragma once
// The function-call face of the effect: VelqorFX_Initialize creates an effect
// object and returns it as an opaque handle, which every other call takes.
// Each call forwards to one operation of the effect object. Calls that take a
// handle do nothing for a null handle and return 0 (the process calls return
// nothing); otherwise the status results are 1.

#include "ovrix_export.h"

namespace VelqorFX {

// The implementation asked for; every value creates the same fixed-point
// implementation.
enum OVRIXAUDIO_ALG_IMPLEMENTATION_TYPES : int {
  OVRIXAUDIO_ALG_IMPLEMENTATION_GENERIC = 0,
  OVRIXAUDIO_ALG_IMPLEMENTATION_CORETEXA9 = 1,
};

// Lifecycle. A preset path, when given, is loaded into an emptied preset set;
// nothing is applied to the engine yet.
OVRIX_API void* VelqorFX_Initialize(OVRIXAUDIO_ALG_IMPLEMENTATION_TYPES type, unsigned int channels,
                                    unsigned int sampleRate, const char* presetPath);
// A channel count or rate of 0 or less keeps the value in force.
OVRIX_API int VelqorFX_ReInitialize(void* handle, int channels, int sampleRate);
OVRIX_API int VelqorFX_Uninitialize(void* handle);

// Parameters: writes go to the engine and the preset model, reads come from
// the preset model.
OVRIX_API int VelqorFX_SetParameter(void* handle, unsigned int id, double value);
OVRIX_API int VelqorFX_GetParameter(void* handle, unsigned int id, double* value);
// The whole request in one call to the preset set.
OVRIX_API int VelqorFX_GetParameterArray(void* handle, unsigned int count, unsigned int* ids,
                                         double* values);
// One id at a time, in order.
OVRIX_API int VelqorFX_GetParametersArray(void* handle, const unsigned int* ids, double* values,
                                          unsigned int count);
OVRIX_API int VelqorFX_SetParametersArray(void* handle, const unsigned int* ids,
                                          const double* values, unsigned int count);

// Presets and selection.
OVRIX_API int VelqorFX_Preset_SetActive(void* handle, int first, int second);
OVRIX_API int VelqorFX_Preset_GetActive(void* handle, int* first, int* second, int* mediaType);
// Loads into an emptied set and re-applies the active selection through the
// mute ramp, inside later process calls.
OVRIX_API int VelqorFX_Preset_Load(void* handle, const char* path);
OVRIX_API int VelqorFX_SetTag(void* handle, unsigned int tag);
OVRIX_API unsigned int VelqorFX_GetTag(void* handle);
OVRIX_API int VelqorFX_SetCurMediaType(void* handle, int mediaType);

// Processing (counts are samples, both channels together for stereo),
// bypass and recording.
OVRIX_API void VelqorFX_ProcessMonoInplace(void* handle, short* buffer, int count);
OVRIX_API void VelqorFX_ProcessStereoInplace(void* handle, short* buffer, int count);
OVRIX_API void VelqorFX_ProcessMono(void* handle, short* in, short* out, int count);
OVRIX_API void VelqorFX_ProcessStereo(void* handle, short* in, short* out, int count);
OVRIX_API int VelqorFX_EnableProcess(void* handle);
OVRIX_API int VelqorFX_DisableProcess(void* handle);
// 1 when the recording started or stopped, 0 when it could not start.
OVRIX_API int VelqorFX_SetRecording(void* handle, bool on);

// Not supported: these do nothing and return 0 whatever the handle. Bypass is
// VelqorFX_DisableProcess. (The sizes are `unsigned long` because the calling
// convention of these names has them so.)
OVRIX_API int VelqorFX_SetChunk(void* handle, unsigned int id, const void* data,
                                unsigned long size);
OVRIX_API int VelqorFX_GetChunk(void* handle, unsigned int id, void* data, unsigned long* size);
OVRIX_API int VelqorFX_SetBypassMode(void* handle, bool bypass);
OVRIX_API int VelqorFX_Preset_Save(void* handle, const char* path);
OVRIX_API int VelqorFX_RegisterParameterChangeNotification(
    void* handle, void* (*callback)(unsigned int, double, void*), unsigned int id, void* context);
OVRIX_API int VelqorFX_Preset_RegisterPresetChangeNotification(void* handle,
                                                               void* (*callback)(int, int, void*),
                                                               void* context);
OVRIX_API void VelqorFX_SetLogLevel(int level);

}  // namespace VelqorFX
