// One preset record: values by id, chunks, texts, selection attributes.

#include <stdio.h>

#include "OvrixAudioPreset.h"
#include "VelqorFX_OvrixAudio.h"

COvrixAudioPreset::COvrixAudioPreset() : flags(0), tagMask(0), first(-2), second(-2) {}

COvrixAudioPreset::COvrixAudioPreset(const COvrixAudioPreset& other) = default;

COvrixAudioPreset& COvrixAudioPreset::operator=(const COvrixAudioPreset& other) = default;

COvrixAudioPreset::~COvrixAudioPreset() = default;

void COvrixAudioPreset::Clear() {
  text1.clear();
  text2.clear();
  params.clear();
  chunks.clear();
  flags = 0;
  tagMask = 0;
  first = -2;
  second = -2;
}

bool COvrixAudioPreset::IsEmpty() const { return params.empty(); }

void COvrixAudioPreset::SetParam(unsigned int id, double value) { params[id] = value; }

bool COvrixAudioPreset::GetParam(unsigned int id, double* value) {
  auto it = params.find(id);
  if (it == params.end()) return false;
  *value = it->second;
  return true;
}

void COvrixAudioPreset::ClearParam(unsigned int id) { params.erase(id); }

void COvrixAudioPreset::MergeFromPreset(COvrixAudioPreset* other, bool overwrite) {
  if (other == this) {
    // Its own entries change nothing; only the texts double.
    text1 += std::string(text1);
    text2 += std::string(text2);
    return;
  }
  // Inserting replaces an entry of the same id, so removing it first (the
  // overwrite form) gives the same result: the other record's value wins.
  for (const auto& [id, value] : other->params) {
    if (overwrite) params.erase(id);
    params[id] = value;
  }
  for (const auto& [id, bytes] : other->chunks) {
    if (overwrite) chunks.erase(id);
    chunks[id] = bytes;
  }
  text1 += other->text1;
  text2 += other->text2;
  flags = static_cast<uint16_t>(flags & other->flags);
  tagMask &= other->tagMask;
  first = other->first;
  second = other->second;
}

bool COvrixAudioPreset::WriteOvrixAudio(void* effect) {
  auto* target = static_cast<VelqorFX_OvrixAudioGeneric*>(effect);
  for (const auto& [id, value] : params) target->SetParameter(static_cast<int>(id), value);
  Dump();
  return true;
}

void COvrixAudioPreset::Dump() {
  // Diagnostic formatting only: the text is started afresh after every fifth
  // entry and dropped at the end.
  std::string line;
  int position = 0;
  for (const auto& [id, value] : params) {
    char entry[512];
    snprintf(entry, sizeof entry, "key [%d] value [%f]", static_cast<int>(id), value);
    line += entry;
    if (position % 5 == 4) line.clear();
    ++position;
  }
}
