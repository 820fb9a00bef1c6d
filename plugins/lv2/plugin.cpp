// The engine as an LV2 plugin, stereo and mono, on one effect object per
// instance.
//
// Samples: the host's floats are rounded to 16 bits (x * 32768, halves away
// from zero, clipped to -32768..32767: no headroom is added and no dither, so
// a 16-bit source reaches the engine exactly as on the handset); the engine's
// 16-bit output comes back as s / 32768, which is exact.
//
// Settings: the preset file (bundled, or one the host sets through patch:Set)
// and its selection, media type and tag; the preset in force is built off the
// audio thread (by the host's worker, or at once by hosts without one) and
// reaches the engine through the effect object's mute ramp, as on the handset. A parameter port takes effect
// when its value changes, between blocks, and from then on stays in force
// over every selection, as a host's own parameter writes do. A port left at
// its default writes nothing, so the preset in force keeps its value.

#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <charconv>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "OvrixAudio.h"
#include "VelqorFX_OvrixAudio.h"
#include "ports.h"

namespace {

using namespace ovrix::lv2;

constexpr uint32_t kChunkFrames = 256;
constexpr int kIds = ovrix::kParamCount;
constexpr double kBypassFadeSeconds = 0.01;

struct Selection {
  int32_t first, second, mediaType, tag;
  bool operator==(const Selection&) const = default;
};

constexpr Selection kDefaultSelection{1, 2, -1, 0};

// What run() asks the worker for: the preset of a selection, or a preset file
// read, checked and put in place, then the preset of the selection.
struct WorkRequest {
  enum Kind : uint32_t { kSelection, kPresetFile } kind;
  Selection sel;
  char path[1];  // kPresetFile: the path, terminated, runs on past the struct
};
constexpr uint32_t kMaxPath = 4096;
constexpr off_t kMaxPresetFile = 16 << 20;

// The parameters of a preset in force, ids 0 to 163 (the engine ignores the
// rest), as the worker hands them to the audio thread.
struct PresetImage {
  Selection sel;
  uint32_t ramp;  // through the mute ramp even when the selection stays
  uint32_t count;
  struct Pair {
    int32_t id;
    double value;
  } pairs[kIds];
  uint32_t bytes() const { return static_cast<uint32_t>(offsetof(PresetImage, pairs) + count * sizeof(Pair)); }
};

// A control value as a person typed it: the shortest decimal that gives this
// float, read as a double, so that 40.3 arrives as 40.3 and not 40.299999237.
double decimalValue(float v) {
  if (!isfinite(v)) return v;
  char buf[32];
  const auto out = std::to_chars(buf, buf + sizeof buf, v);
  double d = v;
  std::from_chars(buf, out.ptr, d);
  return d;
}

int32_t clampedInt(float v, const ControlSpec& c) {
  if (!(v >= c.min)) return static_cast<int32_t>(c.min);
  if (v > c.max) return static_cast<int32_t>(c.max);
  return static_cast<int32_t>(lrintf(v));
}

int16_t toSample(float x) {
  const float s = x * 32768.0f;
  if (!(s > -32768.0f)) return s != s ? 0 : -32768;
  if (s >= 32767.0f) return 32767;
  return static_cast<int16_t>(lrintf(s));
}

// The effect object, with the switch point of the mute ramp writing a preset
// prepared in advance instead of building one on the audio thread.
class Effect : public VelqorFX_OvrixAudioCoretexA9 {
 public:
  explicit Effect(struct Plugin* owner) : plugin(owner) {}
  int SetActiveFromMute(int first, int second) override;
  struct Plugin* plugin;
};

struct Plugin {
  Plugin(bool isStereo, double rate) : stereo(isStereo), sampleRate(rate), fx(this) {}

  bool stereo;
  double sampleRate;
  Effect fx;
  // The preset file in use, read by a state save that may run beside the
  // worker; and the preset set, which the worker and a restore share. The
  // audio thread takes neither lock, except where a host without a worker
  // makes it read a preset file itself.
  std::mutex presetLock;
  std::vector<unsigned char> presetBytes;
  std::mutex setLock;
  const LV2_Atom_Sequence* messages = nullptr;

  const float* audioIn[2] = {};
  float* audioOut[2] = {};
  float* control[kFixedControlCount];
  const float* params[kParamPortCount];
  // Where a control port the host leaves unconnected points: its default.
  float spareControl[kFixedControlCount];
  float spareParam[kParamPortCount];

  void disconnectControls() {
    for (uint32_t c = 0; c < kFixedControlCount; ++c) {
      spareControl[c] = static_cast<float>(kFixedControls[c].def);
      control[c] = &spareControl[c];
    }
    for (int i = 0; i < kParamPortCount; ++i) {
      spareParam[i] = static_cast<float>(paramRange(kPortParamIds[i]).def);
      params[i] = &spareParam[i];
    }
  }

  // Parameter writes of the host, kept over selection changes. Atomics, as
  // the state may be saved while the audio thread runs.
  std::atomic<double> overrideValue[kIds];
  std::atomic<bool> overridden[kIds];
  float lastPort[kParamPortCount];

  Selection requested = kDefaultSelection;     // what the ports asked for last
  std::atomic<int32_t> stateSel[4] = {1, 2, -1, 0};
  PresetImage pending{};                        // preset written at the next switch
  bool started = false;                         // audio has been processed

  LV2_Worker_Schedule* worker = nullptr;
  LV2_URID_Map* map = nullptr;
  struct {
    LV2_URID chunk, intType, presetFile, first, second, mediaType, tag, overrides;
    LV2_URID object, path, urid, patchSet, patchProperty, patchValue;
  } urid{};

  int16_t in16[kChunkFrames * 2];
  int16_t out16[kChunkFrames * 2];
  float dry[2][kLatencyFrames] = {};
  uint32_t dryPos = 0;
  float wetGain = 1.0f;

  void resetOverrides() {
    for (int id = 0; id < kIds; ++id) {
      overridden[id].store(false, std::memory_order_relaxed);
      overrideValue[id].store(0.0, std::memory_order_relaxed);
    }
    for (int i = 0; i < kParamPortCount; ++i)
      lastPort[i] = static_cast<float>(paramRange(kPortParamIds[i]).def);
  }

  void publishSelection(const Selection& s) {
    stateSel[0].store(s.first, std::memory_order_relaxed);
    stateSel[1].store(s.second, std::memory_order_relaxed);
    stateSel[2].store(s.mediaType, std::memory_order_relaxed);
    stateSel[3].store(s.tag, std::memory_order_relaxed);
  }
  Selection publishedSelection() const {
    return {stateSel[0].load(), stateSel[1].load(), stateSel[2].load(), stateSel[3].load()};
  }
  // The state keys of the published selection's fields, in stateSel's order.
  std::array<LV2_URID, 4> selectionKeys() const { return {urid.first, urid.second, urid.mediaType, urid.tag}; }

  // Off the audio thread: the preset in force for a selection.
  void buildImage(const Selection& s, PresetImage& img) {
    COvrixAudioPresetSet& set = *fx.presetSet;
    if (s.mediaType >= 0) set.SetMediaType(s.mediaType);
    set.SetActive(s.first, s.second);
    set.SetTag(static_cast<unsigned>(s.tag), -1, -1);
    const COvrixAudioPreset preset = set.GetPreset(-1, -1);
    img.sel = s;
    img.ramp = 0;
    img.count = 0;
    for (const auto& [id, value] : preset.params)
      if (id < static_cast<uint32_t>(kIds)) img.pairs[img.count++] = {static_cast<int32_t>(id), value};
  }

  // The preset, with the host's own writes on top, in ascending id order:
  // what the effect object writes when its user changes merge into a preset.
  void writeImage(const PresetImage& img) {
    uint32_t next = 0;
    for (int id = 0; id < kIds; ++id) {
      const bool inPreset = next < img.count && img.pairs[next].id == id;
      const double presetValue = inPreset ? img.pairs[next++].value : 0.0;
      if (overridden[id].load(std::memory_order_relaxed))
        fx.SetParameter(id, overrideValue[id].load(std::memory_order_relaxed));
      else if (inPreset)
        fx.SetParameter(id, presetValue);
    }
  }

  // A fresh engine with the selection in force: set-up, activation, restore.
  void applyFresh(const Selection& s) {
    fx.Release();
    fx.Init(stereo ? 2 : 1, sampleRate);
    buildImage(s, pending);
    writeImage(pending);
    requested = s;
    publishSelection(s);
  }

  // A prepared preset reaches the engine: at once when only the media type or
  // the tag changed, through the mute ramp when the selection or the file did.
  void startSwitch(const PresetImage& img, const Selection& from) {
    pending = img;
    publishSelection(img.sel);
    if (img.ramp || img.sel.first != from.first || img.sel.second != from.second)
      fx.muteSwitch->SetActive(img.sel.first, img.sel.second);
    else
      writeImage(pending);
  }

  Selection readSelection() const {
    return {clampedInt(*control[kSelectFirst], kFixedControls[kSelectFirst]),
            clampedInt(*control[kSelectSecond], kFixedControls[kSelectSecond]),
            clampedInt(*control[kMediaType], kFixedControls[kMediaType]),
            clampedInt(*control[kTag], kFixedControls[kTag])};
  }

  // A preset file worth putting in place: it loads, and holds a preset (a
  // header alone loads too, but would leave the engine at its defaults).
  static bool usablePresetFile(const unsigned char* bytes, size_t size) {
    COvrixAudioPresetSet probe;
    return size > 0 && probe.LoadBinaryFormat2(bytes, static_cast<unsigned>(size), true) && !probe.IsEmpty();
  }

  // Off the audio thread: a preset file that the host names. A file that
  // cannot be read or is not usable changes nothing.
  bool loadPresetFile(const char* path) {
    std::vector<unsigned char> bytes = readFile(path);
    if (!usablePresetFile(bytes.data(), bytes.size())) return false;
    std::lock_guard<std::mutex> hold(presetLock);
    fx.presetSet->LoadBinaryFormat2(bytes.data(), static_cast<unsigned>(bytes.size()), true);
    presetBytes = std::move(bytes);
    return true;
  }

  static std::vector<unsigned char> readFile(const char* path);

  // The host's patch:Set of the preset file, from the message port.
  void followMessages() {
    if (!messages || !map) return;
    LV2_ATOM_SEQUENCE_FOREACH(messages, ev) {
      if (ev->body.type != urid.object) continue;
      const auto* obj = reinterpret_cast<const LV2_Atom_Object*>(&ev->body);
      if (obj->body.otype != urid.patchSet) continue;
      const LV2_Atom* property = nullptr;
      const LV2_Atom* value = nullptr;
      lv2_atom_object_get(obj, urid.patchProperty, &property, urid.patchValue, &value, 0);
      if (!property || property->type != urid.urid || !value ||
          reinterpret_cast<const LV2_Atom_URID*>(property)->body != urid.presetFile || value->type != urid.path ||
          value->size == 0 || value->size > kMaxPath)
        continue;
      const char* path = static_cast<const char*>(LV2_ATOM_BODY_CONST(value));
      if (path[value->size - 1] != '\0') continue;
      if (worker) {
        alignas(WorkRequest) unsigned char buf[sizeof(WorkRequest) + kMaxPath];
        auto* r = reinterpret_cast<WorkRequest*>(buf);
        r->kind = WorkRequest::kPresetFile;
        r->sel = requested;
        memcpy(r->path, path, value->size);
        worker->schedule_work(worker->handle, static_cast<uint32_t>(offsetof(WorkRequest, path) + value->size), buf);
      } else if (loadPresetFile(path)) {
        // Without a worker the file is read here, the one place run() does
        // file I/O.
        if (!started) {
          applyFresh(requested);
        } else {
          PresetImage img;
          buildImage(requested, img);
          img.ramp = 1;
          startSwitch(img, requested);
        }
      }
    }
  }

  void followSelection() {
    const Selection want = readSelection();
    if (want == requested) return;
    const Selection from = requested;
    requested = want;
    if (!started) {
      applyFresh(want);
    } else if (worker) {
      const WorkRequest r{WorkRequest::kSelection, want, {}};
      // A full queue: asked again at the next block.
      if (worker->schedule_work(worker->handle, offsetof(WorkRequest, path), &r) != LV2_WORKER_SUCCESS)
        requested = from;
    } else {
      // Without a worker the preset is built here, allocating.
      PresetImage img;
      buildImage(want, img);
      startSwitch(img, from);
    }
  }

  void followParams() {
    for (int i = 0; i < kParamPortCount; ++i) {
      const float v = *params[i];
      if (v == lastPort[i] || (v != v && lastPort[i] != lastPort[i])) continue;
      lastPort[i] = v;
      const int32_t id = kPortParamIds[i];
      const ovrix::ParamInfo& info = ovrix::kParams[id];
      double value = decimalValue(v);
      if (isToggled(info)) value = v > 0.0f ? 1.0 : 0.0;
      else if (isInteger(info)) value = nearbyint(value);
      overrideValue[id].store(value, std::memory_order_relaxed);
      overridden[id].store(true, std::memory_order_relaxed);
      fx.SetParameter(id, value);
    }
  }

  void process(uint32_t frames) {
    const uint32_t ch = stereo ? 2 : 1;
    OvrixAudioParam bypassed{1, 0.0};
    OvrixAudio_GetParameter(fx.engine, &bypassed);
    // A bypassed engine copies without its look-ahead.
    const uint32_t delay = bypassed.value != 0.0 ? 0 : kLatencyFrames;
    *control[kLatency] = static_cast<float>(delay);
    const float target = *control[kEnabled] > 0.0f ? 1.0f : 0.0f;
    const float step = static_cast<float>(1.0 / (kBypassFadeSeconds * sampleRate));

    for (uint32_t done = 0; done < frames;) {
      const uint32_t n = frames - done < kChunkFrames ? frames - done : kChunkFrames;
      for (uint32_t f = 0; f < n; ++f)
        for (uint32_t c = 0; c < ch; ++c) in16[f * ch + c] = toSample(audioIn[c][done + f]);
      if (stereo)
        fx.ProcessStereo(in16, out16, static_cast<int>(n * 2));
      else
        fx.ProcessMono(in16, out16, static_cast<int>(n));
      for (uint32_t f = 0; f < n; ++f) {
        if (wetGain != target)
          wetGain = target > wetGain ? fminf(target, wetGain + step) : fmaxf(target, wetGain - step);
        for (uint32_t c = 0; c < ch; ++c) {
          const float x = audioIn[c][done + f];
          float d = x;
          if (delay) {
            d = dry[c][dryPos];
            dry[c][dryPos] = x;
          }
          const float wet = static_cast<float>(out16[f * ch + c]) * (1.0f / 32768.0f);
          audioOut[c][done + f] = wetGain == 1.0f ? wet : wetGain == 0.0f ? d : wet * wetGain + d * (1.0f - wetGain);
        }
        if (delay) dryPos = (dryPos + 1) % kLatencyFrames;
      }
      done += n;
    }
  }

  // The selection first: before the first block it is put in force here, on
  // the preset set, which a file request handed to the worker then shares.
  void run(uint32_t frames) {
    followSelection();
    followMessages();
    followParams();
    started = true;
    for (uint32_t c = 0; c < (stereo ? 2u : 1u); ++c)
      if (!audioIn[c] || !audioOut[c]) return;
    process(frames);
  }
};

int Effect::SetActiveFromMute(int, int) {
  plugin->writeImage(plugin->pending);
  return 1;
}

// A regular file of at most kMaxPresetFile bytes, whole; nothing otherwise (a
// FIFO or a device named by mistake must neither hang nor fill the memory).
std::vector<unsigned char> Plugin::readFile(const char* path) {
  std::vector<unsigned char> bytes;
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return bytes;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size <= kMaxPresetFile) {
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    bytes.resize(got);
  }
  close(fd);
  return bytes;
}

const void* feature(const LV2_Feature* const* features, const char* uri) {
  for (int i = 0; features && features[i]; ++i)
    if (features[i]->URI && !strcmp(features[i]->URI, uri)) return features[i]->data;
  return nullptr;
}

LV2_Handle instantiate(bool stereo, double rate, const char* bundle,
                       const LV2_Feature* const* features) {
  if (!(rate > 0.0)) return nullptr;
  std::unique_ptr<Plugin> p(new (std::nothrow) Plugin(stereo, rate));
  if (!p) return nullptr;
  p->map = static_cast<LV2_URID_Map*>(const_cast<void*>(feature(features, LV2_URID__map)));
  p->worker = static_cast<LV2_Worker_Schedule*>(const_cast<void*>(feature(features, LV2_WORKER__schedule)));
  if (p->map) {
    auto m = [&](const std::string& s) { return p->map->map(p->map->handle, s.c_str()); };
    const std::string base(kStateUri);
    p->urid = {m(LV2_ATOM__Chunk), m(LV2_ATOM__Int), m(std::string(kPresetFileParameter)),
               m(base + "selectFirst"), m(base + "selectSecond"), m(base + "mediaType"), m(base + "tag"),
               m(base + "overrides"), m(LV2_ATOM__Object), m(LV2_ATOM__Path), m(LV2_ATOM__URID), m(LV2_PATCH__Set),
               m(LV2_PATCH__property), m(LV2_PATCH__value)};
  }
  std::string dir = bundle ? bundle : "";
  if (!dir.empty() && dir.back() != '/') dir += '/';
  p->presetBytes = Plugin::readFile((dir + std::string(kPresetFileName)).c_str());
  if (!p->presetBytes.empty())
    p->fx.presetSet->LoadBinaryFormat2(p->presetBytes.data(), static_cast<unsigned>(p->presetBytes.size()), true);
  p->disconnectControls();
  p->resetOverrides();
  p->applyFresh(kDefaultSelection);
  if (!p->fx.engine) return nullptr;
  return p.release();
}

LV2_Handle instantiateStereo(const LV2_Descriptor*, double rate, const char* bundle,
                             const LV2_Feature* const* features) {
  return instantiate(true, rate, bundle, features);
}

LV2_Handle instantiateMono(const LV2_Descriptor*, double rate, const char* bundle,
                           const LV2_Feature* const* features) {
  return instantiate(false, rate, bundle, features);
}

void connectPort(LV2_Handle h, uint32_t port, void* data) {
  Plugin* p = static_cast<Plugin*>(h);
  const uint32_t audio = audioPortCount(p->stereo);
  const uint32_t ch = p->stereo ? 2 : 1;
  if (port < ch)
    p->audioIn[port] = static_cast<const float*>(data);
  else if (port < audio)
    p->audioOut[port - ch] = static_cast<float*>(data);
  else if (port < firstParamIndex(p->stereo))
    p->control[port - audio] = data ? static_cast<float*>(data) : &p->spareControl[port - audio];
  else if (port - firstParamIndex(p->stereo) < static_cast<uint32_t>(kParamPortCount)) {
    const uint32_t i = port - firstParamIndex(p->stereo);
    p->params[i] = data ? static_cast<const float*>(data) : &p->spareParam[i];
  } else if (port == messagePortIndex(p->stereo)) {
    p->messages = static_cast<const LV2_Atom_Sequence*>(data);
  }
}

// A fresh engine, with the selection the ports ask for (their defaults where
// the host has not connected them yet), and the host's writes so far on top.
void activate(LV2_Handle h) {
  Plugin* p = static_cast<Plugin*>(h);
  p->applyFresh(p->readSelection());
  memset(p->dry, 0, sizeof p->dry);
  p->dryPos = 0;
  p->wetGain = *p->control[kEnabled] > 0.0f ? 1.0f : 0.0f;
  p->started = false;
}

void run(LV2_Handle h, uint32_t frames) { static_cast<Plugin*>(h)->run(frames); }

void cleanup(LV2_Handle h) { delete static_cast<Plugin*>(h); }

LV2_Worker_Status work(LV2_Handle h, LV2_Worker_Respond_Function respond,
                       LV2_Worker_Respond_Handle handle, uint32_t size, const void* data) {
  Plugin* p = static_cast<Plugin*>(h);
  if (size < offsetof(WorkRequest, path)) return LV2_WORKER_ERR_UNKNOWN;
  WorkRequest r;
  memcpy(&r, data, offsetof(WorkRequest, path));
  auto img = std::make_unique<PresetImage>();
  std::lock_guard<std::mutex> hold(p->setLock);
  if (r.kind == WorkRequest::kPresetFile) {
    const std::string path(static_cast<const char*>(data) + offsetof(WorkRequest, path),
                           size - offsetof(WorkRequest, path));
    if (!p->loadPresetFile(path.c_str())) return LV2_WORKER_ERR_UNKNOWN;
  } else if (r.kind != WorkRequest::kSelection) {
    return LV2_WORKER_ERR_UNKNOWN;
  }
  p->buildImage(r.sel, *img);
  img->ramp = r.kind == WorkRequest::kPresetFile;
  return respond(handle, img->bytes(), img.get());
}

LV2_Worker_Status workResponse(LV2_Handle h, uint32_t size, const void* body) {
  Plugin* p = static_cast<Plugin*>(h);
  if (size < offsetof(PresetImage, pairs) || size > sizeof(PresetImage)) return LV2_WORKER_ERR_UNKNOWN;
  PresetImage img;
  memcpy(&img, body, size);
  if (img.bytes() != size) return LV2_WORKER_ERR_UNKNOWN;
  // Only the answer to the latest request counts: the worker answers in
  // order, so a later selection's preset comes from a file read before it.
  if (!(img.sel == p->requested)) return LV2_WORKER_SUCCESS;
  p->startSwitch(img, p->publishedSelection());
  return LV2_WORKER_SUCCESS;
}

// State: the preset file's bytes, the selection, media type and tag, and the
// host's own parameter writes as (int32 id, double value) pairs.
LV2_State_Status save(LV2_Handle h, LV2_State_Store_Function store, LV2_State_Handle handle, uint32_t,
                      const LV2_Feature* const*) {
  Plugin* p = static_cast<Plugin*>(h);
  if (!p->map) return LV2_STATE_ERR_NO_FEATURE;
  const uint32_t flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
  LV2_State_Status st;
  {
    std::lock_guard<std::mutex> hold(p->presetLock);
    st = p->presetBytes.empty() ? LV2_STATE_SUCCESS
                                : store(handle, p->urid.presetFile, p->presetBytes.data(),
                                        p->presetBytes.size(), p->urid.chunk, flags);
  }
  const std::array<LV2_URID, 4> keys = p->selectionKeys();
  for (int i = 0; i < 4 && st == LV2_STATE_SUCCESS; ++i) {
    const int32_t v = p->stateSel[i].load(std::memory_order_relaxed);
    st = store(handle, keys[i], &v, sizeof v, p->urid.intType, flags);
  }
  std::vector<unsigned char> writes;
  for (int32_t id = 0; id < kIds; ++id) {
    if (!p->overridden[id].load(std::memory_order_relaxed)) continue;
    const double v = p->overrideValue[id].load(std::memory_order_relaxed);
    unsigned char rec[12];
    uint64_t bits;
    memcpy(&bits, &v, sizeof bits);
    for (int b = 0; b < 4; ++b) rec[b] = static_cast<unsigned char>(static_cast<uint32_t>(id) >> (8 * b));
    for (int b = 0; b < 8; ++b) rec[4 + b] = static_cast<unsigned char>(bits >> (8 * b));
    writes.insert(writes.end(), rec, rec + sizeof rec);
  }
  // Hosts store no empty values; no writes, no key.
  if (st == LV2_STATE_SUCCESS && !writes.empty())
    st = store(handle, p->urid.overrides, writes.data(), writes.size(), p->urid.chunk, flags);
  return st;
}

LV2_State_Status restore(LV2_Handle h, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle,
                         uint32_t, const LV2_Feature* const*) {
  Plugin* p = static_cast<Plugin*>(h);
  if (!p->map) return LV2_STATE_ERR_NO_FEATURE;
  std::lock_guard<std::mutex> holdSet(p->setLock);
  size_t size = 0;
  uint32_t type = 0, flags = 0;

  const void* bytes = retrieve(handle, p->urid.presetFile, &size, &type, &flags);
  if (bytes && type == p->urid.chunk) {
    const auto* b = static_cast<const unsigned char*>(bytes);
    if (!Plugin::usablePresetFile(b, size)) return LV2_STATE_ERR_UNKNOWN;
    std::lock_guard<std::mutex> hold(p->presetLock);
    p->presetBytes.assign(b, b + size);
    p->fx.presetSet->LoadBinaryFormat2(b, static_cast<unsigned>(size), true);
  }

  Selection s = p->requested;
  int32_t* fields[4] = {&s.first, &s.second, &s.mediaType, &s.tag};
  const std::array<LV2_URID, 4> keys = p->selectionKeys();
  for (int i = 0; i < 4; ++i) {
    const void* v = retrieve(handle, keys[i], &size, &type, &flags);
    if (v && type == p->urid.intType && size == sizeof(int32_t)) memcpy(fields[i], v, sizeof(int32_t));
  }

  // The host's writes of the saved instance replace this one's.
  p->resetOverrides();
  const void* writes = retrieve(handle, p->urid.overrides, &size, &type, &flags);
  if (writes && type == p->urid.chunk && size % 12 == 0) {
    const auto* b = static_cast<const unsigned char*>(writes);
    for (size_t off = 0; off < size; off += 12) {
      uint32_t id = 0;
      uint64_t bits = 0;
      for (int k = 0; k < 4; ++k) id |= static_cast<uint32_t>(b[off + k]) << (8 * k);
      for (int k = 0; k < 8; ++k) bits |= static_cast<uint64_t>(b[off + 4 + k]) << (8 * k);
      if (id >= static_cast<uint32_t>(kIds)) continue;
      double v;
      memcpy(&v, &bits, sizeof v);
      p->overrideValue[id].store(v, std::memory_order_relaxed);
      p->overridden[id].store(true, std::memory_order_relaxed);
    }
    // Ports that match a restored write are not written again.
    for (int i = 0; i < kParamPortCount; ++i) {
      const int32_t id = kPortParamIds[i];
      if (p->overridden[id].load(std::memory_order_relaxed))
        p->lastPort[i] = static_cast<float>(p->overrideValue[id].load(std::memory_order_relaxed));
    }
  }
  p->applyFresh(s);
  return LV2_STATE_SUCCESS;
}

const void* extensionData(const char* uri) {
  static const LV2_State_Interface state = {save, restore};
  static const LV2_Worker_Interface worker = {work, workResponse, nullptr};
  if (!strcmp(uri, LV2_STATE__interface)) return &state;
  if (!strcmp(uri, LV2_WORKER__interface)) return &worker;
  return nullptr;
}

const std::string kStereoUriText(kStereoUri);
const std::string kMonoUriText(kMonoUri);

const LV2_Descriptor kDescriptors[2] = {
    {kStereoUriText.c_str(), instantiateStereo, connectPort, activate, run, nullptr, cleanup, extensionData},
    {kMonoUriText.c_str(), instantiateMono, connectPort, activate, run, nullptr, cleanup, extensionData},
};

}  // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
  return index < 2 ? &kDescriptors[index] : nullptr;
}
