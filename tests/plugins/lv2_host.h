/*
 * World owns the lilv world and the table of URI numbers; an Instance borrows it, so the World
 * must outlive it. Each Instance holds one plugin instance and the memory its ports point at:
 * control values and messages are connected once, audio buffers anew for each block. A block goes
 * through prepare(), cycle() and collect(), after which runWorker() does the work that run()
 * scheduled. Its answers wait in responses_ until the next cycle() hands them over.
 */
#pragma once
// A small LV2 host on lilv for the plugin tests: loads the bundle LV2_PATH
// names, runs instances block by block, saves and restores their state, and
// offers the worker feature the way a real-time host does (answers delivered
// before the next block) or not at all.

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <string.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lv2test {

inline constexpr const char* kStereo = "urn:ovrix:lv2:stereo";
inline constexpr const char* kMono = "urn:ovrix:lv2:mono";

class World {
 public:
  World() : world_(lilv_world_new()) { lilv_world_load_all(world_); }
  ~World() { lilv_world_free(world_); }
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  LilvWorld* get() const { return world_; }
  // Null when no loaded plugin has this URI. The plugin belongs to the world, so only the query
  // node is freed.
  const LilvPlugin* plugin(const char* uri) const {
    LilvNode* u = lilv_new_uri(world_, uri);
    const LilvPlugin* p = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), u);
    lilv_node_free(u);
    return p;
  }

  // Numbers start at 1 because LV2 reserves 0 for "no URID": the first URI gets 1 and lies at
  // uris_[0], the second gets 2. A known URI gets its old number back. Nothing locks the table, so
  // calls must not overlap.
  LV2_URID map(const char* uri) {
    auto [it, added] = ids_.try_emplace(uri, static_cast<LV2_URID>(ids_.size() + 1));
    if (added) uris_.push_back(it->first);
    return it->second;
  }
  const char* unmap(LV2_URID id) const { return id >= 1 && id <= uris_.size() ? uris_[id - 1].c_str() : nullptr; }

  // The handle carries this object's address into the plugin, one reason why a World cannot be
  // copied.
  LV2_URID_Map mapFeature{this, [](LV2_URID_Map_Handle h, const char* u) { return static_cast<World*>(h)->map(u); }};
  LV2_URID_Unmap unmapFeature{this, [](LV2_URID_Unmap_Handle h, LV2_URID id) {
                                return static_cast<World*>(h)->unmap(id);
                              }};

 private:
  LilvWorld* world_;
  std::map<std::string, LV2_URID> ids_;
  std::vector<std::string> uris_;
};

enum class Worker { None, Deferred };

class Instance {
 public:
  Instance(World& w, const char* uri, double rate, Worker worker = Worker::Deferred)
      : world_(w), plugin_(w.plugin(uri)), workerMode_(worker) {
    // An unknown URI or a failed instantiation leaves instance_ null; callers check ok() before
    // using anything that touches the plugin.
    if (!plugin_) return;
    // Called from run(): copies into fixed slots, as a host's ring buffer.
    schedule_ = {this, [](LV2_Worker_Schedule_Handle h, uint32_t size, const void* data) {
                   auto* self = static_cast<Instance*>(h);
                   // A seventeenth request before runWorker(), or one over 256 bytes, is refused,
                   // so run() never waits or allocates here.
                   if (self->requestCount_ == kSlots || size > kSlotBytes) return LV2_WORKER_ERR_NO_SPACE;
                   Slot& slot = self->requests_[self->requestCount_++];
                   memcpy(slot.bytes, data, size);
                   slot.size = size;
                   return LV2_WORKER_SUCCESS;
                 }};
    mapF_ = {LV2_URID__map, &w.mapFeature};
    unmapF_ = {LV2_URID__unmap, &w.unmapFeature};
    scheduleF_ = {LV2_WORKER__schedule, &schedule_};
    features_ = {&mapF_, &unmapF_};
    // Without this entry the plugin finds no schedule feature and has to do without a worker.
    if (worker == Worker::Deferred) features_.push_back(&scheduleF_);
    // lilv reads the list up to a null pointer. The list stays a member because saving and
    // restoring state pass it again.
    features_.push_back(nullptr);
    instance_ = lilv_plugin_instantiate(plugin_, rate, features_.data());
    if (!instance_) return;
    const uint32_t n = lilv_plugin_get_num_ports(plugin_);
    // Sized once, before any port is connected: the plugin keeps pointers to these elements, so
    // the vector must not grow later.
    values_.assign(n, 0.0f);
    std::vector<float> defs(n);
    lilv_plugin_get_port_ranges_float(plugin_, nullptr, nullptr, defs.data());
    LilvNode* audio = lilv_new_uri(w.get(), LV2_CORE__AudioPort);
    LilvNode* input = lilv_new_uri(w.get(), LV2_CORE__InputPort);
    LilvNode* atom = lilv_new_uri(w.get(), LV2_ATOM__AtomPort);
    lv2_atom_forge_init(&forge_, &w.mapFeature);
    sequenceType_ = w.map(LV2_ATOM__Sequence);
    // Needs sequenceType_ from the line above, and leaves a valid empty sequence for the first
    // run().
    clearMessages();
    for (uint32_t i = 0; i < n; ++i) {
      const LilvPort* port = lilv_plugin_get_port_by_index(plugin_, i);
      const std::string sym = lilv_node_as_string(lilv_port_get_symbol(plugin_, port));
      index_[sym] = i;
      // Ports are visited by index, so the c-th audio input and the c-th audio output serve the
      // same channel.
      if (lilv_port_is_a(plugin_, port, audio)) {
        (lilv_port_is_a(plugin_, port, input) ? inPorts_ : outPorts_).push_back(i);
      } else if (lilv_port_is_a(plugin_, port, atom)) {
        lilv_instance_connect_port(instance_, i, messages_);
      } else {
        // lilv reports NaN for a port without a default, and NaN is unequal to itself; such a port
        // starts at 0.
        values_[i] = defs[i] == defs[i] ? defs[i] : 0.0f;
        lilv_instance_connect_port(instance_, i, &values_[i]);
      }
    }
    lilv_node_free(audio);
    lilv_node_free(input);
    lilv_node_free(atom);
    worker_ = static_cast<const LV2_Worker_Interface*>(
        lilv_instance_get_extension_data(instance_, LV2_WORKER__interface));
    lilv_instance_activate(instance_);
  }
  ~Instance() {
    if (instance_) {
      lilv_instance_deactivate(instance_);
      lilv_instance_free(instance_);
    }
  }
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  bool ok() const { return instance_ != nullptr; }
  LilvInstance* get() const { return instance_; }
  size_t channels() const { return inPorts_.size(); }

  // Writes straight into the connected memory, so the next run() sees the value. It is not checked
  // against the port's range, and an unknown symbol throws std::out_of_range.
  void set(const std::string& symbol, float v) { values_.at(index_.at(symbol)) = v; }
  float get(const std::string& symbol) const { return values_.at(index_.at(symbol)); }
  bool hasPort(const std::string& symbol) const { return index_.count(symbol) != 0; }

  // Buffers for the next block: `frames` frames of interleaved input.
  void prepare(const float* in, uint32_t frames) {
    const size_t ch = channels();
    // Inputs come first, then outputs: in stereo 0 and 1 are inputs, 2 and 3 outputs. The
    // assignment may move the buffers, so they are reconnected every time. Frame 5 of channel 1
    // comes from in[11].
    planar_.assign(ch * 2, std::vector<float>(frames));
    for (size_t c = 0; c < ch; ++c) {
      for (uint32_t f = 0; f < frames; ++f) planar_[c][f] = in[f * ch + c];
      lilv_instance_connect_port(instance_, inPorts_[c], planar_[c].data());
      lilv_instance_connect_port(instance_, outPorts_[c], planar_[ch + c].data());
    }
  }
  // One audio cycle on the prepared buffers: run(), then the worker's answers.
  void cycle(uint32_t frames) {
    lilv_instance_run(instance_, frames);
    deliverResponses();
    // Emptied after run(), so a message from setPresetFile() reaches one block only.
    clearMessages();
  }

  // A patch:Set of the preset file, delivered with the next block.
  void setPresetFile(const std::string& path) {
    // Starts again at the head of the buffer, so a second call before the next block replaces the
    // first message.
    lv2_atom_forge_set_buffer(&forge_, reinterpret_cast<uint8_t*>(messages_), sizeof messages_);
    LV2_Atom_Forge_Frame seq, obj;
    lv2_atom_forge_sequence_head(&forge_, &seq, 0);
    lv2_atom_forge_frame_time(&forge_, 0);
    lv2_atom_forge_object(&forge_, &obj, 0, world_.map(LV2_PATCH__Set));
    lv2_atom_forge_key(&forge_, world_.map(LV2_PATCH__property));
    lv2_atom_forge_urid(&forge_, world_.map("urn:ovrix:lv2:state#presetFile"));
    lv2_atom_forge_key(&forge_, world_.map(LV2_PATCH__value));
    lv2_atom_forge_path(&forge_, path.c_str(), static_cast<uint32_t>(path.size()));
    // Frames close from the inside out: the object, then the sequence around it.
    lv2_atom_forge_pop(&forge_, &obj);
    lv2_atom_forge_pop(&forge_, &seq);
  }
  // Appends to out; frames must not exceed the count given to prepare().
  void collect(uint32_t frames, std::vector<float>& out) const {
    const size_t ch = channels();
    for (uint32_t f = 0; f < frames; ++f)
      for (size_t c = 0; c < ch; ++c) out.push_back(planar_[ch + c][f]);
  }
  void runBlock(const float* in, uint32_t frames, std::vector<float>& out) {
    prepare(in, frames);
    cycle(frames);
    collect(frames, out);
  }

  // The whole input in blocks; the worker answers between blocks.
  std::vector<float> process(const std::vector<float>& in, uint32_t block = 512) {
    std::vector<float> out;
    const size_t ch = channels();
    // Needs at least one audio input, as channels() is the divisor. With 1000 frames and blocks of
    // 512, the loop runs 512 and then 488.
    const size_t frames = in.size() / ch;
    for (size_t f = 0; f < frames; f += block) {
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(block, frames - f));
      runBlock(in.data() + f * ch, n, out);
      runWorker();
    }
    return out;
  }

  // The host's worker thread, here between blocks.
  void runWorker() {
    for (uint32_t i = 0; i < requestCount_; ++i) {
      const Slot& r = requests_[i];
      worker_->work(instance_->lv2_handle,
                    [](LV2_Worker_Respond_Handle h, uint32_t size, const void* data) {
                      auto* self = static_cast<Instance*>(h);
                      const auto* b = static_cast<const unsigned char*>(data);
                      // Copied, since the plugin's data need not outlive this call.
                      self->responses_.emplace_back(b, b + size);
                      return LV2_WORKER_SUCCESS;
                    },
                    this, r.size, r.bytes);
    }
    // Reset only after the loop, as work() reads directly from the slots.
    requestCount_ = 0;
  }
  // In the audio cycle, after run().
  void deliverResponses() {
    while (!responses_.empty()) {
      // Taken off the queue first, while r keeps the bytes alive during the call.
      std::vector<unsigned char> r = std::move(responses_.front());
      responses_.pop_front();
      worker_->work_response(instance_->lv2_handle, static_cast<uint32_t>(r.size()), r.data());
    }
  }

  // The state with port values, as a host saves a project.
  LilvState* saveState() {
    // The caller frees the result with lilv_state_free().
    return lilv_state_new_from_instance(
        plugin_, instance_, &world_.mapFeature, nullptr, nullptr, nullptr, nullptr,
        [](const char* sym, void* user, uint32_t* size, uint32_t* type) -> const void* {
          auto* self = static_cast<Instance*>(user);
          *size = sizeof(float);
          *type = self->world_.map(LV2_ATOM__Float);
          // Points into values_, which outlives the save.
          return &self->values_.at(self->index_.at(sym));
        },
        this, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features_.data());
  }
  void restoreState(const LilvState* state) {
    lilv_state_restore(
        state, instance_,
        [](const char* sym, void* user, const void* value, uint32_t size, uint32_t type) {
          auto* self = static_cast<Instance*>(user);
          // Values of another type or size are skipped, leaving the port as it was.
          if (size == sizeof(float) && type == self->world_.map(LV2_ATOM__Float))
            self->set(sym, *static_cast<const float*>(value));
        },
        this, 0, features_.data());
  }

  const LV2_State_Interface* stateInterface() const {
    return static_cast<const LV2_State_Interface*>(
        lilv_instance_get_extension_data(instance_, LV2_STATE__interface));
  }

 private:
  void clearMessages() {
    auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(messages_);
    // An atom's size leaves out its own header, so a body with no events after it means an empty
    // sequence.
    seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
    seq->atom.type = sequenceType_;
    seq->body.unit = 0;
    seq->body.pad = 0;
  }

  World& world_;
  const LilvPlugin* plugin_;
  // LV2 atoms need 64-bit alignment; the buffer holds 8192 bytes.
  alignas(8) uint64_t messages_[1024];
  LV2_Atom_Forge forge_{};
  LV2_URID sequenceType_ = 0;
  Worker workerMode_;
  LilvInstance* instance_ = nullptr;
  const LV2_Worker_Interface* worker_ = nullptr;
  LV2_Worker_Schedule schedule_{};
  LV2_Feature mapF_{}, unmapF_{}, scheduleF_{};
  std::vector<const LV2_Feature*> features_;
  std::vector<float> values_;
  std::map<std::string, uint32_t> index_;
  std::vector<uint32_t> inPorts_, outPorts_;
  std::vector<std::vector<float>> planar_;
  static constexpr uint32_t kSlots = 16, kSlotBytes = 256;
  struct Slot {
    unsigned char bytes[kSlotBytes];
    uint32_t size;
  };
  Slot requests_[kSlots];
  uint32_t requestCount_ = 0;
  std::deque<std::vector<unsigned char>> responses_;
};

}  // namespace lv2test
