#pragma once
// Presets: one preset record (parameter values by id, opaque chunks, two texts
// and the attributes that select it) and the preset set of one effect object,
// which merges the stored presets that apply to a selection and reads and
// writes the binary preset file.

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ovrix_export.h"

class OVRIX_API COvrixAudioPreset {
 public:
  COvrixAudioPreset();
  COvrixAudioPreset(const COvrixAudioPreset& other);
  COvrixAudioPreset& operator=(const COvrixAudioPreset& other);
  ~COvrixAudioPreset();

  // Every field back to its initial value.
  void Clear();
  // True when no parameter is held; chunks do not count.
  bool IsEmpty() const;
  void SetParam(unsigned int id, double value);
  // False, with *value untouched, when the id is absent.
  bool GetParam(unsigned int id, double* value);
  void ClearParam(unsigned int id);
  // Merges other into this record; other's entries win, texts are appended,
  // flags and tagMask are ANDed, first and second are taken from other.
  void MergeFromPreset(COvrixAudioPreset* other, bool overwrite);
  // Writes every parameter, in ascending id order, into the effect object
  // (a VelqorFX_OvrixAudioGeneric) through its virtual SetParameter.
  bool WriteOvrixAudio(void* effect);
  // Formats the parameters and drops the text; no observable effect.
  void Dump();

  // One record of the preset file: written at cursor, never past end.
  bool SaveBinaryFormat2File(unsigned char*& cursor, const unsigned char* end);
  // One record read from at most `available` bytes at cursor.
  bool LoadBinaryFormat2File(const unsigned char*& cursor, unsigned int available,
                             bool clearFirst);

  std::string text1;
  std::string text2;
  std::map<uint32_t, double> params;
  std::map<uint32_t, std::vector<unsigned char>> chunks;
  uint16_t flags;    // bit 0: the default bit
  uint32_t tagMask;  // 0: a base preset
  int16_t first;
  int16_t second;
};

class OVRIX_API COvrixAudioPresetSet {
 public:
  typedef int32_t UserModsPeresetKey;

  COvrixAudioPresetSet();
  ~COvrixAudioPresetSet();
  COvrixAudioPresetSet(const COvrixAudioPresetSet&) = delete;
  COvrixAudioPresetSet& operator=(const COvrixAudioPresetSet&) = delete;

  bool IsEmpty() const;
  bool SetActive(int first, int second);
  void GetActive(int* first, int* second, int* mediaType);
  void SetMediaType(int mediaType);
  void SetBypass(bool bypass);
  COvrixAudioPreset GetPreset(int first, int second);
  COvrixAudioPreset GetSubPreset(int first, int second);
  bool SetParam(unsigned int id, double value, int first, int second);
  bool GetParam(unsigned int id, double* value, int first, int second);
  bool GetParamsArray(unsigned int count, unsigned int* ids, double* values, int first,
                      int second);
  bool SetTag(unsigned int tag, int first, int second);
  unsigned int GetTag(int first, int second);
  void ClearDefaults();
  void ClearUserMods();
  void Dump();

  // The binary preset file.
  int CalcBinaryFile2Size();
  bool SaveBinaryFormat2(unsigned char*& cursor, unsigned int size);
  bool LoadBinaryFormat2(const unsigned char* data, unsigned int size, bool clearFirst);
  bool SaveFile(const char* path);
  bool LoadFile(const char* path, bool clearFirst);

  // Key of a default preset: first, second and the low 16 bits of the tag mask.
  static uint64_t DefaultsKey(int first, int second, uint32_t tagMask);
  // Key of a selection's tag.
  static uint32_t TagKey(int first, int second);

  std::string setName;
  uint32_t headerValue;
  unsigned char headerBytes[4];
  std::vector<std::string> tableNames;
  std::vector<unsigned char> tableCodes;
  std::map<uint64_t, std::unique_ptr<COvrixAudioPreset>> defaults;
  std::map<UserModsPeresetKey, int> mediaTypes;
  int activeFirst;
  int activeSecond;
  bool bypass;
  std::map<UserModsPeresetKey, std::unique_ptr<COvrixAudioPreset>> userMods;
  std::map<uint32_t, uint32_t> tags;

 private:
  enum class SecondTwo { FromMediaOrFallback, FromMediaOrMinusOne, FromMediaOrKeep };
  // Replaces -1 ids by the active ones, rejects negative ids and resolves a
  // second of 2 by the media type as the operation asks; false when rejected.
  bool Resolve(int& first, int& second, SecondTwo rule);
  // The current media type, -1 when there is none.
  int CurrentMediaType() const;
  // The second half of building a preset, after the base preset: the
  // sub-presets the tag (or the default bits) choose, the user modification
  // preset, the bypass override.
  void MergeSubPresets(COvrixAudioPreset& result, int first, int second);
};
