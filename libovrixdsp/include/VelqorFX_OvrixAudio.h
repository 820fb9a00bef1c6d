#pragma once
// The effect object: the preset model, activation, media type, tags and
// recording in an abstract base, bound to one fixed-point engine instance by
// the concrete class; and the mute switch that makes a change of the active
// selection inaudible.

#include <stdint.h>

#include <memory>

#include "OvrixAudio.h"
#include "OvrixAudioPreset.h"
#include "ovrix_export.h"

class VelqorFX_OvrixAudioGeneric;

// Fades the processed output down, switches the selection at the bottom of
// the fade (from inside a process call) and fades up again.
class OVRIX_API CSetActiveThoughMute {
 public:
  CSetActiveThoughMute(int rampDownMs, int rampUpMs, VelqorFX_OvrixAudioGeneric* owner);
  ~CSetActiveThoughMute();
  CSetActiveThoughMute(const CSetActiveThoughMute&) = delete;
  CSetActiveThoughMute& operator=(const CSetActiveThoughMute&) = delete;

  void Init(int channels, double sampleRate);
  // Starts a fade-down; the pair reaches the owner at the switch point.
  void SetActive(int first, int second);
  // Applies the fade to `length` bytes of interleaved 16-bit samples.
  void DoProcessInPlace(short* buffer, unsigned int length);

  // 0.1 in single precision, the gain the fade-up starts from.
  static constexpr double kUpGainRest = static_cast<double>(0.1f);
  enum State { kFadingDown = 0, kFadingUp = 1, kIdle = 2 };

  int pendingFirst;
  int pendingSecond;
  double downCoef;
  double upCoef;
  double downGain;
  double upGain;
  int rampDownMs;
  int rampUpMs;
  int channels;
  VelqorFX_OvrixAudioGeneric* owner;  // not owned
  int state;
};

// Presets, activation, media type, tags and recording. The order of the
// virtual operations is part of the interface: the handle functions call
// them by slot.
class OVRIX_API VelqorFX_OvrixAudioGeneric {
 public:
  VelqorFX_OvrixAudioGeneric();
  VelqorFX_OvrixAudioGeneric(const VelqorFX_OvrixAudioGeneric&) = delete;
  VelqorFX_OvrixAudioGeneric& operator=(const VelqorFX_OvrixAudioGeneric&) = delete;

  virtual void Init(int channels, double sampleRate) = 0;                     // 0
  virtual void Release() = 0;                                                 // 1
  virtual void ReInit(int channels, double sampleRate) = 0;                   // 2
  virtual int SetPresetParameter(int id, double value);                       // 3
  virtual int GetParameter(int id, double* value);                            // 4
  virtual int GetParametersArray(int count, int* ids, double* values);        // 5
  virtual void ProcessMonoInplace(short* buffer, int count) = 0;              // 6
  virtual void ProcessStereoInplace(short* buffer, int count) = 0;            // 7
  virtual void ProcessMono(short* in, short* out, int count) = 0;             // 8
  virtual void ProcessStereo(short* in, short* out, int count) = 0;           // 9
  virtual int LoadPresets(const char* path, bool clearFirst);                 // 10
  virtual int SavePresets(const char* path);                                  // 11
  virtual int SetActive(int first, int second);                               // 12
  virtual int SetActiveFromMute(int first, int second);                       // 13
  virtual int SetRecording(bool on);                                          // 14
  virtual int GetActive(int* first, int* second, int* mediaType);             // 15
  virtual int EnableProcess();                                                // 16
  virtual int DisableProcess();                                               // 17
  virtual int SetTag(unsigned int tag);                                       // 18
  virtual int SetCurMediaType(int mediaType);                                 // 19
  virtual ~VelqorFX_OvrixAudioGeneric();                                      // 20, 21
  virtual void SetParameter(int id, double value) = 0;                        // 22

  unsigned int GetTag();

  std::unique_ptr<COvrixAudioPresetSet> presetSet;
  bool presetsLoaded;
  int recordingFd;
  int channels;
  double sampleRate;

 protected:
  // Builds the preset in force and writes it into this object.
  int ApplyActivePreset();
};

// The effect object bound to one fixed-point engine instance.
class OVRIX_API VelqorFX_OvrixAudioCoretexA9 : public VelqorFX_OvrixAudioGeneric {
 public:
  VelqorFX_OvrixAudioCoretexA9();
  ~VelqorFX_OvrixAudioCoretexA9() override;

  void Init(int channels, double sampleRate) override;
  void Release() override;
  void ReInit(int channels, double sampleRate) override;
  void ProcessMonoInplace(short* buffer, int count) override;
  void ProcessStereoInplace(short* buffer, int count) override;
  void ProcessMono(short* in, short* out, int count) override;
  void ProcessStereo(short* in, short* out, int count) override;
  int SetActive(int first, int second) override;
  int SetCurMediaType(int mediaType) override;
  void SetParameter(int id, double value) override;

  OvrixAudioEngine* engine;
  std::unique_ptr<CSetActiveThoughMute> muteSwitch;

 private:
  // After the engine: the mute switch, then the recording.
  void FinishBuffer(short* out, int count);
};
