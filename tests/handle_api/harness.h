#pragma once
// Black-box harness for the handle interface: builds preset files byte by
// byte, drives the shared library only through its exported names, and reads
// what is in force from the preset model (VelqorFX_GetParameter) and from the
// engine the handle owns.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "OvrixAudio.h"
#include "OvrixParams.h"
#include "VelqorFX_Handle.h"
#include "VelqorFX_OvrixAudio.h"
#include "temp_dir.h"

// The WAV helpers are exported with C linkage under their plain names.
extern "C" {
struct wavHeaderInfo {
  uint16_t audioFormat;
  uint16_t numChannels;
  uint32_t sampleRate;
  uint16_t bitsPerSample;
  uint32_t dataLength;
};
int WriteWavHeader(int fd, wavHeaderInfo* info);
off_t UpdateWavDataLength(int fd);
}

namespace hapi {

// Little-endian byte string builder.
struct Bytes {
  std::vector<uint8_t> b;
  Bytes& u8(unsigned v) {
    b.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  Bytes& u16(unsigned v) { return u8(v & 0xff).u8((v >> 8) & 0xff); }
  Bytes& u32(uint32_t v) { return u16(v & 0xffff).u16(v >> 16); }
  Bytes& f64(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    u32(static_cast<uint32_t>(bits));
    return u32(static_cast<uint32_t>(bits >> 32));
  }
  Bytes& text(const std::string& s) {
    u8(static_cast<unsigned>(s.size()));
    return raw(s);
  }
  Bytes& raw(const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  Bytes& raw(const Bytes& o) {
    b.insert(b.end(), o.b.begin(), o.b.end());
    return *this;
  }
  size_t size() const { return b.size(); }
};

// Items of a preset record.
inline Bytes ParamItem(unsigned id, double v, unsigned lengthField = 8) {
  return Bytes().u16(id).u8(0).u16(lengthField).f64(v);
}
inline Bytes RawItem(unsigned id, unsigned type, const std::vector<uint8_t>& data) {
  Bytes it;
  it.u16(id).u8(type).u16(static_cast<unsigned>(data.size()));
  it.b.insert(it.b.end(), data.begin(), data.end());
  return it;
}

struct Rec {
  int first = 1;
  int second = 3;
  uint32_t tagMask = 0;
  unsigned flags = 0;
  std::vector<std::pair<unsigned, double>> params;
  std::vector<Bytes> extraItems;       // after the parameters
  std::optional<unsigned> itemCount;   // overrides the counted items
  std::optional<unsigned> lengthField; // overrides the record length
  unsigned reserved = 0;
  std::string text1, text2;
};

inline Bytes RecordBytes(const Rec& r) {
  Bytes body;
  unsigned items = static_cast<unsigned>(r.params.size() + r.extraItems.size());
  body.u8(static_cast<unsigned>(r.first) & 0xff)
      .u8(static_cast<unsigned>(r.second) & 0xff)
      .u32(r.tagMask)
      .u16(r.itemCount.value_or(items))
      .u16(r.reserved)
      .u16(r.flags)
      .text(r.text1)
      .text(r.text2);
  for (auto& [id, v] : r.params) body.raw(ParamItem(id, v));
  for (auto& it : r.extraItems) body.raw(it);
  Bytes rec;
  rec.u16(r.lengthField.value_or(static_cast<unsigned>(body.size())));
  return rec.raw(body);
}

inline Bytes Section(unsigned type, const Bytes& payload, std::optional<uint32_t> lengthField = {}) {
  Bytes s;
  s.u32(lengthField.value_or(static_cast<uint32_t>(payload.size() + 1))).u8(type);
  return s.raw(payload);
}
inline Bytes Header1(uint32_t value = 0x01020304) {
  Bytes p;
  p.u32(value).u8(1).u8(2).u8(3).u8(4).u32(0).u32(0).u32(0);
  return Section(1, p);
}
inline Bytes Presets4(const std::vector<Rec>& recs, std::optional<unsigned> count = {}) {
  Bytes p;
  p.u16(count.value_or(static_cast<unsigned>(recs.size())));
  for (auto& r : recs) p.raw(RecordBytes(r));
  return Section(4, p);
}

// "RVQX", the size field (default: everything after the header), sections.
inline Bytes File(const std::vector<Bytes>& sections, std::optional<int64_t> sizeDelta = {}) {
  Bytes body;
  for (auto& s : sections) body.raw(s);
  Bytes f;
  f.raw("RVQX").u32(static_cast<uint32_t>(static_cast<int64_t>(body.size()) + sizeDelta.value_or(0)));
  return f.raw(body);
}
inline Bytes PresetFile(const std::vector<Rec>& recs) { return File({Header1(), Presets4(recs)}); }

// A temporary directory, removed with its contents, that test files are written into.
class TempDir : public ovrixtest::TempDir {
 public:
  TempDir() : ovrixtest::TempDir("hapi") {}
  std::string Write(const std::string& name, const Bytes& data) const {
    std::string p = *this / name;
    std::ofstream o(p, std::ios::binary | std::ios::trunc);
    o.write(reinterpret_cast<const char*>(data.b.data()), static_cast<std::streamsize>(data.size()));
    return p;
  }
  std::string Path(const std::string& name) const { return *this / name; }
};

// One live handle.
class Effect {
 public:
  explicit Effect(unsigned nChannels = 2, unsigned rate = 44100, const char* path = nullptr)
      : channels(nChannels),
        h(VelqorFX::VelqorFX_Initialize(VelqorFX::OVRIXAUDIO_ALG_IMPLEMENTATION_CORETEXA9, nChannels,
                                        rate, path)) {}
  ~Effect() { VelqorFX::VelqorFX_Uninitialize(h); }
  Effect(const Effect&) = delete;
  Effect& operator=(const Effect&) = delete;

  // The preset model's value for the active selection; nullopt when absent
  // (the caller's value is left untouched then).
  std::optional<double> Model(unsigned id) const {
    const double sentinel = -12345.25;
    double v = sentinel;
    EXPECT_EQ(VelqorFX::VelqorFX_GetParameter(h, id, &v), 1);
    if (v == sentinel) return std::nullopt;
    return v;
  }
  // The engine's value of a parameter, to six decimals (some module getters
  // scale the stored value back, which is not exact in the last bit).
  double Engine(int id) const {
    auto* fx = static_cast<VelqorFX_OvrixAudioCoretexA9*>(h);
    OvrixAudioParam p{id, -777.0};
    OvrixAudio_GetParameter(fx->engine, &p);
    return std::round(p.value * 1e6) / 1e6;
  }
  void Active(int& first, int& second, int& media) const {
    first = second = media = -99;
    EXPECT_EQ(VelqorFX::VelqorFX_Preset_GetActive(h, &first, &second, &media), 1);
  }
  int Media() const {
    int f, s, m;
    Active(f, s, m);
    return m;
  }
  void Load(const std::string& path) { EXPECT_EQ(VelqorFX::VelqorFX_Preset_Load(h, path.c_str()), 1); }
  // Runs `frames` frames of silence (in bypass or not) so that a pending
  // ramp completes.
  void Flush(int frames = 60000) {
    std::vector<short> buf(static_cast<size_t>(1024) * channels);
    for (int done = 0; done < frames; done += 1024) {
      if (channels == 1)
        VelqorFX::VelqorFX_ProcessMonoInplace(h, buf.data(), static_cast<int>(buf.size()));
      else
        VelqorFX::VelqorFX_ProcessStereoInplace(h, buf.data(), static_cast<int>(buf.size()));
    }
  }

  unsigned channels;
  void* h;
};

}  // namespace hapi
