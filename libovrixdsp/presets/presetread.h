#pragma once
// The one reader of the preset file held in memory: every section, the state
// section (bypass, media types, tags, user modifications) included, which a
// host does not read back but a tool that rewrites the file must keep.
// Internal: the ovrix tool compiles this source in beside the shared library.

#include <stddef.h>

#include "OvrixAudioPreset.h"

namespace ovrix_presets {

inline constexpr unsigned char kPresetMagic[4] = {'R', 'V', 'Q', 'X'};

// What reading the state section found.
enum class StateSection { Absent, Read, Malformed };

// Reads `size` bytes at `data` into `set` as a host loads them
// (COvrixAudioPresetSet::LoadBinaryFormat2) and returns the load status.
// With `state` given, the first state section is read as well: the set's
// bypass, media types, tags and user modification presets become what it
// holds, or stay empty when there is none or it is malformed.
bool readPresetFile(const unsigned char* data, size_t size, bool clearFirst,
                    COvrixAudioPresetSet& set, StateSection* state = nullptr);

}  // namespace ovrix_presets
