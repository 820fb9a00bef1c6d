// Arbitrary bytes into the preset file reader, with and without clearing,
// then every query that walks what was loaded; and once more with the state
// section read as the ovrix tool reads it.
#include <stddef.h>
#include <stdint.h>

#include "OvrixAudioPreset.h"
#include "presets/presetread.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  COvrixAudioPresetSet set;
  set.SetParam(3, 1.0, -1, -1);
  const bool clear = size > 0 && (data[size - 1] & 1);
  (void)set.LoadBinaryFormat2(data, static_cast<unsigned>(size), clear);
  int first, second, media;
  set.GetActive(&first, &second, &media);
  for (const auto& d : set.defaults) {
    (void)set.GetPreset(d.second->first, d.second->second);
    (void)set.GetTag(d.second->first, d.second->second);
  }
  set.Dump();

  COvrixAudioPresetSet withState;
  ovrix_presets::StateSection state;
  (void)ovrix_presets::readPresetFile(data, size, true, withState, &state);
  for (const auto& u : withState.userMods) u.second->Dump();
  return 0;
}
