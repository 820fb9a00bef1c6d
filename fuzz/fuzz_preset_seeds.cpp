// Writes the seed corpus of the preset file fuzzers into the directory given:
// sets saved by the writer and a few hand-made edge files.
#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

#include "OvrixAudioPreset.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Buffered bytes may fail only at fclose, so its result counts too. It stands first in the
// condition so that the file is closed even after a short write.
bool writeFile(const std::string& path, const Bytes& b) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = fwrite(b.data(), 1, b.size(), f) == b.size();
  return fclose(f) == 0 && ok;
}

// An empty result means the writer refused the set; main treats it as a failure.
Bytes saved(COvrixAudioPresetSet& set) {
  Bytes b(static_cast<size_t>(set.CalcBinaryFile2Size()), 0);
  unsigned char* cursor = b.data();
  if (!set.SaveBinaryFormat2(cursor, static_cast<unsigned>(b.size()))) b.clear();
  return b;
}

// Parameter ids step by 7 modulo 164. The two share no factor, so up to 164 ids are distinct: 20
// parameters give 0, 7, 14 up to 133. Multiples of 0.25 are exact in a double.
void add(COvrixAudioPresetSet& set, int first, int second, uint32_t mask, uint16_t flags,
         int params, bool chunk) {
  auto p = std::make_unique<COvrixAudioPreset>();
  p->first = static_cast<int16_t>(first);
  p->second = static_cast<int16_t>(second);
  p->tagMask = mask;
  p->flags = flags;
  p->text1 = "preset";
  p->text2 = std::to_string(first) + "/" + std::to_string(second);
  for (int i = 0; i < params; ++i) p->SetParam(static_cast<unsigned>(i * 7 % 164), i * 0.25);
  if (chunk) p->chunks[5] = {1, 2, 3, 4};
  // The key uses the same three values as the preset's fields; a repeated key replaces the earlier
  // preset.
  set.defaults[COvrixAudioPresetSet::DefaultsKey(first, second, mask)] = std::move(p);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  std::vector<std::pair<std::string, Bytes>> seeds;

  COvrixAudioPresetSet empty;
  seeds.emplace_back("empty", saved(empty));

  COvrixAudioPresetSet full;
  full.headerValue = 7;
  full.tableCodes = {1, 2};
  full.tableNames = {"music", "movie"};
  add(full, 1, 2, 0, 0, 10, false);
  // Three presets share the pair 1/3 and differ in tag mask, so the mask has to keep them apart.
  add(full, 1, 3, 0, 1, 20, true);
  add(full, 1, 3, 1, 1, 3, false);
  add(full, 1, 3, 2, 0, 3, true);
  add(full, 2, 4, 0x10004, 0, 1, false);
  full.SetParam(30, 1.0, -1, -1);
  full.SetTag(2, 1, 3);
  full.SetMediaType(1);
  full.SetBypass(true);
  seeds.emplace_back("full", saved(full));

  seeds.emplace_back("magic-only", Bytes{'R', 'V', 'Q', 'X'});
  seeds.emplace_back("header-zero", Bytes{'R', 'V', 'Q', 'X', 0, 0, 0, 0});
  seeds.emplace_back("unknown-section",
                     Bytes{'R', 'V', 'Q', 'X', 0, 0, 0, 0, 3, 0, 0, 0, 9, 1, 2, 4, 0, 0, 0, 3, 2,
                           'n', 'm'});
  seeds.emplace_back("short-names", Bytes{'R', 'V', 'Q', 'X', 8, 0, 0, 0, 4, 0, 0, 0, 2, 3, 7, 1});

  for (const auto& [name, bytes] : seeds) {
    // The first failure ends the run with status 1; seeds written before it stay. The directory
    // must already exist, since fopen creates none.
    if (bytes.empty() || !writeFile(dir + "/" + name, bytes)) {
      fprintf(stderr, "could not write seed %s\n", name.c_str());
      return 1;
    }
  }
  return 0;
}
