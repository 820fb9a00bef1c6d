// Arbitrary bytes loaded, saved and loaded again, the state section included:
// the second set holds the same presets and state, bit for bit.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <stdlib.h>

#include <vector>

#include "OvrixAudioPreset.h"
#include "presets/presetread.h"

namespace {

bool samePreset(const COvrixAudioPreset& a, const COvrixAudioPreset& b) {
  // The size test has to come before the loop below, which advances both iterators but checks only
  // a's end.
  if (a.text1 != b.text1 || a.text2 != b.text2 || a.flags != b.flags || a.tagMask != b.tagMask ||
      a.first != b.first || a.second != b.second || a.chunks != b.chunks ||
      a.params.size() != b.params.size())
    return false;
  for (auto i = a.params.begin(), j = b.params.begin(); i != a.params.end(); ++i, ++j) {
    if (i->first != j->first || memcmp(&i->second, &j->second, sizeof(double)) != 0) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  COvrixAudioPresetSet first;
  // The result of the first read is ignored: whatever it left in the set, even after refused
  // input, has to survive saving and reloading.
  ovrix_presets::StateSection state;
  (void)ovrix_presets::readPresetFile(data, size, true, first, &state);
  std::vector<unsigned char> buffer(static_cast<size_t>(first.CalcBinaryFile2Size()), 0);
  unsigned char* cursor = buffer.data();
  // A set whose counts or lengths its fields cannot state is not saved.
  if (!first.SaveBinaryFormat2(cursor, static_cast<unsigned>(buffer.size()))) return 0;
  // A fresh set, so nothing from the first load can hide a value the file lost. The state must
  // come back as Read, even when the input had no such section.
  COvrixAudioPresetSet second;
  if (!ovrix_presets::readPresetFile(buffer.data(), buffer.size(), true, second, &state) ||
      state != ovrix_presets::StateSection::Read)
    abort();
  // Equal sizes first, since the walk pairs entries by position and never tests j against its end.
  if (first.defaults.size() != second.defaults.size()) abort();
  for (auto i = first.defaults.begin(), j = second.defaults.begin(); i != first.defaults.end();
       ++i, ++j) {
    if (i->first != j->first || !samePreset(*i->second, *j->second)) abort();
  }
  if (first.tableCodes != second.tableCodes || first.tableNames != second.tableNames ||
      first.headerValue != second.headerValue ||
      memcmp(first.headerBytes, second.headerBytes, 4) != 0)
    abort();
  // The state section's own fields; its user presets are walked below like the defaults.
  if (first.bypass != second.bypass || first.mediaTypes != second.mediaTypes ||
      first.tags != second.tags || first.userMods.size() != second.userMods.size())
    abort();
  for (auto i = first.userMods.begin(), j = second.userMods.begin(); i != first.userMods.end();
       ++i, ++j) {
    if (i->first != j->first || !samePreset(*i->second, *j->second)) abort();
  }
  return 0;
}
