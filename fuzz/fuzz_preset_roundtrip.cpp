// Arbitrary bytes loaded, saved and loaded again: the second set holds the
// same default presets, bit for bit.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <stdlib.h>

#include <vector>

#include "OvrixAudioPreset.h"

namespace {

bool samePreset(const COvrixAudioPreset& a, const COvrixAudioPreset& b) {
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
  (void)first.LoadBinaryFormat2(data, static_cast<unsigned>(size), true);
  std::vector<unsigned char> buffer(static_cast<size_t>(first.CalcBinaryFile2Size()), 0);
  unsigned char* cursor = buffer.data();
  // A set whose counts or lengths its fields cannot state is not saved.
  if (!first.SaveBinaryFormat2(cursor, static_cast<unsigned>(buffer.size()))) return 0;
  COvrixAudioPresetSet second;
  if (!second.LoadBinaryFormat2(buffer.data(), static_cast<unsigned>(buffer.size()), true))
    abort();
  if (first.defaults.size() != second.defaults.size()) abort();
  for (auto i = first.defaults.begin(), j = second.defaults.begin(); i != first.defaults.end();
       ++i, ++j) {
    if (i->first != j->first || !samePreset(*i->second, *j->second)) abort();
  }
  if (first.tableCodes != second.tableCodes || first.tableNames != second.tableNames ||
      first.headerValue != second.headerValue ||
      memcmp(first.headerBytes, second.headerBytes, 4) != 0)
    abort();
  return 0;
}
