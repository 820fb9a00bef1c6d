// Reading the binary preset file (format 2): the header, then sections framed
// by a 32-bit length that counts their type byte.

#include "presets/presetread.h"

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "presets/bytes.h"

namespace ovrix_presets {

namespace {

constexpr uint32_t kStateType = 5;

// The state section's fields, applied to the set only once all of it was read.
struct State {
  bool bypass = false;
  std::map<COvrixAudioPresetSet::UserModsPeresetKey, int> mediaTypes;
  std::map<uint32_t, uint32_t> tags;
  std::map<COvrixAudioPresetSet::UserModsPeresetKey, std::unique_ptr<COvrixAudioPreset>> userMods;
};

// The payload of a state section, from after its type byte to the end of its frame.
bool readState(const unsigned char* at, const unsigned char* end, State& state) {
  ByteReader r(at, end);
  uint32_t bypass, media, tags, mods;
  if (!r.u8(bypass) || bypass > 1 || !r.u8(media)) return false;
  state.bypass = bypass != 0;
  for (uint32_t i = 0; i < media; ++i) {
    uint32_t key, value;
    if (!r.u16(key) || !r.u16(value)) return false;
    state.mediaTypes[static_cast<int16_t>(static_cast<uint16_t>(key))] = static_cast<int>(value);
  }
  if (!r.u16(tags)) return false;
  for (uint32_t i = 0; i < tags; ++i) {
    uint32_t first, second, tag;
    if (!r.u8(first) || !r.u8(second) || !r.u16(tag)) return false;
    state.tags[(first << 16) + second] = tag;
  }
  if (!r.u16(mods)) return false;
  for (uint32_t i = 0; i < mods; ++i) {
    auto p = std::make_unique<COvrixAudioPreset>();
    if (!p->LoadBinaryFormat2File(at, static_cast<unsigned int>(r.remaining()), true)) return false;
    state.userMods[static_cast<COvrixAudioPresetSet::UserModsPeresetKey>(i)] = std::move(p);
  }
  return true;
}

}  // namespace

bool readPresetFile(const unsigned char* data, size_t size, bool clearFirst,
                    COvrixAudioPresetSet& set, StateSection* state) {
  if (clearFirst) {
    set.ClearDefaults();
    set.ClearUserMods();
  }
  if (!data) return false;
  const unsigned char* cursor = data;
  const unsigned char* end = data + size;
  ByteReader r(cursor, end);

  // A header field for which fewer than 4 bytes remain counts as 0.
  uint32_t magic = 0, declared = 0;
  if (!r.u32(magic)) magic = 0;
  if (!r.u32(declared)) declared = 0;
  const uint32_t expected = unpackLittleEndian<uint32_t>(kPresetMagic, 4);
  if (magic != expected) return false;
  const size_t following = size >= 8 ? size - 8 : 0;
  if (following < declared) return false;

  State found;
  StateSection stateSeen = StateSection::Absent;
  bool status = true;
  for (;;) {
    uint32_t length;
    if (!r.u32(length)) break;
    if (r.remaining() < 1 || length > r.remaining()) break;
    const unsigned char* typeByte = cursor;
    uint32_t type;
    r.u8(type);
    if (type < 1 || type > 4) {
      // A frame too short for its type byte holds no state.
      if (type == kStateType && state && stateSeen == StateSection::Absent)
        stateSeen = length >= 1 && readState(typeByte + 1, typeByte + length, found)
                        ? StateSection::Read
                        : StateSection::Malformed;
      cursor = typeByte + length;  // skipped: the frame gives its end
      continue;
    }
    // Once a parse has failed, the set changes no more; reading goes on
    // right after the type byte.
    if (!status) continue;
    switch (type) {
      case 1: {
        uint32_t value, dropped;
        if (!r.u32(value)) {
          status = false;
          break;
        }
        set.headerValue = value;
        for (int i = 0; i < 4 && status; ++i) {
          uint32_t b;
          if (r.u8(b))
            set.headerBytes[i] = static_cast<unsigned char>(b);
          else
            status = false;
        }
        for (int i = 0; i < 3 && status; ++i)
          if (!r.u32(dropped)) status = false;
        break;
      }
      case 2: {
        uint32_t count;
        if (!r.u8(count)) {
          status = false;
          break;
        }
        // The table grows with every load; entries that cannot be read are
        // still appended, empty.
        for (uint32_t i = 0; i < count; ++i) {
          uint32_t code = 0;
          std::string name;
          if (status) {
            if (!r.u8(code)) {
              code = 0;
              status = false;
            } else if (!r.text(name)) {
              name.clear();
              status = false;
            }
          }
          set.tableCodes.push_back(static_cast<unsigned char>(code));
          set.tableNames.push_back(std::move(name));
        }
        break;
      }
      case 3: {
        std::string name;
        if (r.text(name))
          set.setName = std::move(name);
        else
          status = false;
        break;
      }
      case 4: {
        uint32_t count;
        if (!r.u16(count)) {
          status = false;
          break;
        }
        for (uint32_t i = 0; i < count; ++i) {
          auto preset = std::make_unique<COvrixAudioPreset>();
          if (!preset->LoadBinaryFormat2File(cursor, static_cast<unsigned int>(r.remaining()),
                                             true)) {
            status = false;
            break;
          }
          const COvrixAudioPreset& p = *preset;
          const bool defaultBase = (p.flags & 1u) != 0 && p.tagMask == 0;
          const int second = p.second;
          set.defaults[COvrixAudioPresetSet::DefaultsKey(p.first, p.second, p.tagMask)] =
              std::move(preset);
          if (defaultBase) set.mediaTypes[0] = second - 2;
        }
        break;
      }
    }
  }
  if (state) {
    // The file keeps the media types in the state section; what the default
    // presets imply is the host's reading of them.
    if (stateSeen != StateSection::Read) found = State{};
    set.bypass = found.bypass;
    set.mediaTypes = std::move(found.mediaTypes);
    set.tags = std::move(found.tags);
    set.userMods = std::move(found.userMods);
    *state = stateSeen;
  }
  return status;
}

}  // namespace ovrix_presets
