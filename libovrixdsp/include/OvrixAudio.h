#pragma once
// The engine's C interface: one instance per audio stream, parameters by id,
// and the mono and stereo process entry points.

#include <stdint.h>

#include "ovrix_export.h"

OVRIX_BEGIN_C

typedef struct OvrixAudioEngine OvrixAudioEngine;

// One parameter: the id of the dictionary and its value.
typedef struct OvrixAudioParam {
  int32_t id;
  double value;
} OvrixAudioParam;

OVRIX_API OvrixAudioEngine* OvrixAudio_Init(int32_t configArg, double sampleRate);
OVRIX_API OvrixAudioEngine* OvrixAudio_Setup(void* memory, int32_t configArg, double sampleRate);
OVRIX_API void OvrixAudio_ReInit(OvrixAudioEngine* engine, int32_t configArg, double sampleRate);
OVRIX_API void OvrixAudio_Release(OvrixAudioEngine* engine);

OVRIX_API void OvrixAudio_SetParameter(OvrixAudioEngine* engine, OvrixAudioParam* param);
OVRIX_API void OvrixAudio_GetParameter(OvrixAudioEngine* engine, OvrixAudioParam* param);
OVRIX_API const char* GetIndexText(unsigned id);

OVRIX_API void OvrixAudio_ProcessMono(OvrixAudioEngine* engine, const int16_t* in, int16_t* out,
                                      int32_t count);
OVRIX_API void OvrixAudio_ProcessMonoInplace(OvrixAudioEngine* engine, int16_t* buffer,
                                             int32_t count);
OVRIX_API void OvrixAudio_ProcessStereo(OvrixAudioEngine* engine, const int16_t* in, int16_t* out,
                                        int32_t count);
OVRIX_API void OvrixAudio_ProcessStereoInplace(OvrixAudioEngine* engine, int16_t* buffer,
                                               int32_t count);
OVRIX_API void OvrixAudio_ProcessStereoInplaceNonInterleaved(OvrixAudioEngine* engine,
                                                             int16_t* left, int16_t* right,
                                                             int32_t count);

// Fixed-point conversions: Q15 truncates, Q31 rounds half up; both clamp to
// +-(full scale) and never produce the most negative word.
OVRIX_API int16_t ConvertFracSingle(double x);
OVRIX_API int32_t ConvertFracDouble(double x);
OVRIX_API double ConvertBackSingle(int32_t v);
OVRIX_API double ConvertBackDouble(int32_t v);
OVRIX_API void MEMCLEAR(void* p, int32_t bytes);

// Lock hooks around set-up, parameter writes and processing. They do nothing:
// the host serialises all calls on one instance.
OVRIX_API int32_t CreateCritSec(void);
OVRIX_API void DestroyCritSec(int32_t lock);
OVRIX_API void EnterCritSec(int32_t lock);
OVRIX_API void LeaveCritSec(int32_t lock);

OVRIX_END_C
