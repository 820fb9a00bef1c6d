/*
 * Implements the effect interface with empty bodies except for SetParameter, which appends its
 * arguments to calls, so a test can run code that drives an effect and then compare ids, values
 * and order.
 */
#pragma once
// A parameter sink: an effect object that records every SetParameter call.

#include <utility>
#include <vector>

#include "VelqorFX_OvrixAudio.h"

class ParamProbe : public VelqorFX_OvrixAudioGeneric {
 public:
  void Init(int, double) override {}
  void Release() override {}
  void ReInit(int, double) override {}
  void ProcessMonoInplace(short*, int) override {}
  void ProcessStereoInplace(short*, int) override {}
  void ProcessMono(short*, short*, int) override {}
  void ProcessStereo(short*, short*, int) override {}
  void SetParameter(int id, double value) override { calls.emplace_back(id, value); }

  std::vector<std::pair<int, double>> calls;
};
