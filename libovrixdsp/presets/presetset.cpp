// The preset set: default presets, the user modification preset, tags, the
// media type and the active selection, and the merge that builds the preset
// in force for a selection.

#include "OvrixAudioPreset.h"
#include "OvrixParams.h"

namespace {

// The one slot this code uses in both userMods and mediaTypes. The file reader numbers user
// records from 0, so the first one in a file lands here.
constexpr COvrixAudioPresetSet::UserModsPeresetKey kUserKey = 0;

bool defaultBit(const COvrixAudioPreset& p) { return (p.flags & 1u) != 0; }

}  // namespace

// The initial second of 2 is the value Resolve exchanges for the current media type.
COvrixAudioPresetSet::COvrixAudioPresetSet()
    : headerValue(0), headerBytes{0, 0, 0, 0}, activeFirst(1), activeSecond(2), bypass(false) {}

COvrixAudioPresetSet::~COvrixAudioPresetSet() {
  ClearDefaults();
  ClearUserMods();
}

// Packs first, second and the low 16 mask bits: (1, 3, 0) gives 0x01030000, the key of a base
// preset. Masks that differ only above bit 15 share a key.
uint64_t COvrixAudioPresetSet::DefaultsKey(int first, int second, uint32_t tagMask) {
  const uint32_t low = ((static_cast<uint32_t>(first) & 0xFFu) << 24) |
                       ((static_cast<uint32_t>(second) & 0xFFu) << 16) | (tagMask & 0xFFFFu);
  return low;
}

// Must match the key the file reader builds from its two bytes: (1, 3) gives 0x10003.
uint32_t COvrixAudioPresetSet::TagKey(int first, int second) {
  return (static_cast<uint32_t>(first) << 16) + (static_cast<uint32_t>(second) & 0xFFFFu);
}

int COvrixAudioPresetSet::CurrentMediaType() const {
  auto it = mediaTypes.find(kUserKey);
  return it == mediaTypes.end() ? -1 : it->second;
}

bool COvrixAudioPresetSet::IsEmpty() const { return defaults.empty(); }

// Turns a requested pair into the one used for lookups, in place: -1 takes the active value, then
// a second of 2 becomes the media type plus 2, so media type 1 gives 3. The rule matters only when
// no media type is stored.
bool COvrixAudioPresetSet::Resolve(int& first, int& second, SecondTwo rule) {
  if (first == -1) first = activeFirst;
  if (second == -1) second = activeSecond;
  // Tested after the substitution, so a negative active value fails too.
  if (first < 0 || second < 0) return false;
  if (second != 2) return true;
  const int media = CurrentMediaType();
  switch (rule) {
    case SecondTwo::FromMediaOrMinusOne:
      // Without a media type this is -1 + 2, so second becomes 1.
      second = media + 2;
      break;
    case SecondTwo::FromMediaOrKeep:
      if (media >= 0) second = media + 2;
      break;
    case SecondTwo::FromMediaOrFallback:
      if (media >= 0) {
        second = media + 2;
        break;
      }
      // No current media type: the base preset of this first whose default
      // bit is set names it; without one the media type becomes 0.
      for (const auto& entry : defaults) {
        const COvrixAudioPreset& p = *entry.second;
        if (p.first == first && defaultBit(p) && p.tagMask == 0) {
          second = p.second;
          // Stored, so later calls under every rule see it: a base preset with second 4 stores 2,
          // which resolves to 4 again.
          mediaTypes[kUserKey] = second - 2;
          return true;
        }
      }
      // second stays 2, which is what media type 0 resolves to.
      mediaTypes[kUserKey] = 0;
      break;
  }
  return true;
}

bool COvrixAudioPresetSet::SetActive(int first, int second) {
  // -1 keeps that half of the selection: (-1, 3) changes only second.
  if (first == -1) first = activeFirst;
  if (second == -1) second = activeSecond;
  if (first < -1 && second < -1) return false;
  activeFirst = first;
  activeSecond = second;
  return true;
}

void COvrixAudioPresetSet::GetActive(int* first, int* second, int* mediaType) {
  // Building the active preset applies and stores the media-type fallback.
  (void)GetPreset(-1, -1);
  *first = activeFirst;
  *second = activeSecond;
  *mediaType = CurrentMediaType();
}

void COvrixAudioPresetSet::SetMediaType(int mediaType) {
  if (mediaType >= 0) mediaTypes[kUserKey] = mediaType;
}

void COvrixAudioPresetSet::SetBypass(bool on) { bypass = on; }

// Layers matching defaults, then the user record, then bypass onto result. Each merge overwrites
// equal ids, so the order decides which value wins.
void COvrixAudioPresetSet::MergeSubPresets(COvrixAudioPreset& result, int first, int second) {
  uint32_t tag = 0;
  auto tagIt = tags.find(TagKey(first, second));
  if (tagIt != tags.end()) tag = tagIt->second;

  for (auto& entry : defaults) {
    COvrixAudioPreset& p = *entry.second;
    if (p.first != first || p.second != second) continue;
    // With a tag the masks choose (never the base preset); without one the
    // default bits do, the base preset's included.
    const bool chosen = tag != 0 ? (tag & p.tagMask) != 0 : defaultBit(p);
    // A tag of 6 picks presets with mask 2 or 4, but not 1.
    if (chosen) result.MergeFromPreset(&p, true);
  }

  auto userIt = userMods.find(kUserKey);
  // Merged whatever selection is asked for; result then carries this record's first and second.
  if (userIt != userMods.end()) result.MergeFromPreset(userIt->second.get(), true);

  if (bypass) result.SetParam(ovrix::idOf(ovrix::ParamId::BypassAll), 1.0);
}

// Returns a merged copy, empty if the pair does not resolve. The base preset goes in first,
// whatever its default bit, so that the later layers override it. Resolving may store a media
// type.
COvrixAudioPreset COvrixAudioPresetSet::GetPreset(int first, int second) {
  COvrixAudioPreset result;
  if (!Resolve(first, second, SecondTwo::FromMediaOrFallback)) return result;
  auto baseIt = defaults.find(DefaultsKey(first, second, 0));
  if (baseIt != defaults.end()) result.MergeFromPreset(baseIt->second.get(), true);
  MergeSubPresets(result, first, second);
  return result;
}

COvrixAudioPreset COvrixAudioPresetSet::GetSubPreset(int first, int second) {
  COvrixAudioPreset result;
  if (!Resolve(first, second, SecondTwo::FromMediaOrMinusOne)) return result;
  MergeSubPresets(result, first, second);
  return result;
}

bool COvrixAudioPresetSet::SetParam(unsigned int id, double value, int first, int second) {
  if (!Resolve(first, second, SecondTwo::FromMediaOrMinusOne)) return false;
  auto& slot = userMods[kUserKey];
  // Only the first call records its selection; later calls for other pairs write into the same
  // record.
  if (!slot) {
    slot = std::make_unique<COvrixAudioPreset>();
    slot->first = static_cast<int16_t>(first);
    slot->second = static_cast<int16_t>(second);
    slot->tagMask = 0;
  }
  slot->SetParam(id, value);
  return true;
}

bool COvrixAudioPresetSet::GetParam(unsigned int id, double* value, int first, int second) {
  COvrixAudioPreset p = GetPreset(first, second);
  return p.GetParam(id, value);
}

bool COvrixAudioPresetSet::GetParamsArray(unsigned int count, unsigned int* ids, double* values,
                                          int first, int second) {
  // Merged once for the whole array. Ids without a value yield 0.0, as do all of them when the
  // pair does not resolve.
  COvrixAudioPreset p = GetPreset(first, second);
  for (unsigned int i = 0; i < count; ++i) {
    double v = 0.0;
    if (!p.GetParam(ids[i], &v)) v = 0.0;
    values[i] = v;
  }
  return true;
}

bool COvrixAudioPresetSet::SetTag(unsigned int tag, int first, int second) {
  if (!Resolve(first, second, SecondTwo::FromMediaOrKeep)) return false;
  // Without a media type, a second of 2 is kept as the key. Storing 0 acts like having no tag.
  tags[TagKey(first, second)] = tag;
  return true;
}

unsigned int COvrixAudioPresetSet::GetTag(int first, int second) {
  if (!Resolve(first, second, SecondTwo::FromMediaOrKeep)) return 0;
  auto it = tags.find(TagKey(first, second));
  if (it != tags.end() && it->second != 0) return it->second;
  // The tag the default bits stand for.
  uint32_t mask = 0;
  // Default presets with masks 1 and 4 together give 5.
  for (const auto& entry : defaults) {
    const COvrixAudioPreset& p = *entry.second;
    if (p.first == first && p.second == second && defaultBit(p)) mask |= p.tagMask;
  }
  return mask;
}

void COvrixAudioPresetSet::ClearDefaults() {
  defaults.clear();
  // Media types go with either clear, since loading default presets can set one; the active
  // selection and bypass stay.
  mediaTypes.clear();
}

void COvrixAudioPresetSet::ClearUserMods() {
  userMods.clear();
  tags.clear();
  mediaTypes.clear();
}

void COvrixAudioPresetSet::Dump() {
  for (auto& entry : defaults) entry.second->Dump();
  auto it = userMods.find(kUserKey);
  if (it != userMods.end()) it->second->Dump();
}
