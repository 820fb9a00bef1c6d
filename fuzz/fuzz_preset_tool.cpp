// Arbitrary bytes into the ovrix tool's preset file reader (the library's
// reader plus the state section it reads itself), then its JSON export, its
// readable dump, and the import of what it exported: whatever the tool
// exports, it imports again, to the bytes the file's content gives.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "common.h"
#include "memory_file.h"
#include "presetio.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = memoryFile(data, size);
  ovrixtool::PresetImage image;
  std::vector<std::string> notes;
  try {
    ovrixtool::readPresetImage(path, image, notes);
  } catch (const ovrixtool::Failure&) {
    return 0;  // refused with a message
  }
  (void)ovrixtool::showPresetImage(path, size, image);
  const nlohmann::ordered_json json = ovrixtool::presetImageToJson(image);
  (void)json.dump(2);
  try {
    const std::vector<unsigned char> expected = ovrixtool::encodePresetSet(image.set, image.fileSize);
    ovrixtool::PresetImage again;
    ovrixtool::presetImageFromJson(json, again);
    if (ovrixtool::encodePresetSet(again.set, again.fileSize) != expected) abort();
  } catch (const ovrixtool::Failure&) {
    abort();  // an export the tool does not import
  }
  return 0;
}
