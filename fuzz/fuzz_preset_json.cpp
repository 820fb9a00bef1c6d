// Arbitrary text into the tool's JSON preset import. Whatever imports must
// survive the round trip a user makes: the file written from it, exported
// again and imported again, gives the same bytes.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "common.h"
#include "memory_file.h"
#include "presetio.h"

namespace {

using Json = nlohmann::ordered_json;

std::vector<unsigned char> import(const Json& json) {
  ovrixtool::PresetImage image;
  ovrixtool::presetImageFromJson(json, image);
  return ovrixtool::encodePresetSet(image.set, image.fileSize);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Json json = Json::parse(data, data + size, nullptr, false);
  if (json.is_discarded()) return 0;
  // A recorded file size is honoured up to 4 GiB; the buffer it asks for is
  // not what this target is about.
  if (json.is_object() && json.contains("fileSize") && json["fileSize"].is_number() &&
      !(json["fileSize"] <= 1 << 20))
    return 0;
  std::vector<unsigned char> file;
  try {
    file = import(json);
  } catch (const ovrixtool::Failure&) {
    return 0;  // refused with a message, as the tool does
  }

  ovrixtool::PresetImage image;
  std::vector<std::string> notes;
  try {
    ovrixtool::readPresetImage(memoryFile(file.data(), file.size()), image, notes);
    if (import(ovrixtool::presetImageToJson(image)) != file) abort();
  } catch (const ovrixtool::Failure&) {
    abort();  // the tool's own file does not read back
  }
  return 0;
}
