/*
 * Turns the texts of the selection options into ids checked against a preset file, puts them into
 * force on an effect object, and reports which value each parameter ends up with and where it came
 * from. resolveSelection works on a preset set of its own and hands back plain numbers, a tag and
 * notes, which applyPresets later replays on the effect's own set. startEffect creates the engine
 * first and then lays preset, single parameter writes and bypass over one another in that order.
 * writtenValues repeats the same layering on paper, so the two have to change together. The
 * descriptions and the report both rest on mergedFor, which works out the base preset and
 * sub-presets that apply.
 */
#include "selection.h"

#include <CLI/CLI.hpp>
#include <cctype>
#include <cstdio>
#include <map>
#include <set>

#include "OvrixParams.h"
#include "VelqorFX_OvrixAudio.h"
#include "audio.h"
#include "common.h"
#include "presetio.h"
#include "settings.h"

namespace ovrixtool {

namespace {

// Text made only of blanks comes back empty, which callers treat as having no name. The casts keep
// isspace defined for bytes above 127, which are negative where char is signed.
std::string trimmed(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

// Compares without regard to case or surrounding blanks. Two empty names do not match, so a blank
// argument cannot pick up a preset that has no text.
bool sameName(std::string_view a, std::string_view b) {
  const std::string x = trimmed(a), y = trimmed(b);
  if (x.size() != y.size() || x.empty()) return false;
  for (size_t i = 0; i < x.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(x[i])) != std::tolower(static_cast<unsigned char>(y[i])))
      return false;
  return true;
}

constexpr const char* kSelectHelp =
    "a name ('Music', from the name table or a preset's text), NAME,SECOND, or FIRST,SECOND "
    "(numbers 0 to 255, -1 keeps the active one)";

// Gives no value both for text that is no number and for a number outside -1 to 255.
// resolveSelection tells the two apart by asking parseInteger again.
std::optional<int> selectionNumber(const std::string& s) {
  const std::optional<int64_t> v = parseInteger(trimmed(s));
  if (v && *v >= -1 && *v <= 255) return static_cast<int>(*v);
  return std::nullopt;
}

// Every name a first id goes by, for messages: "Flat (0), Music (1)".
std::string knownNames(const COvrixAudioPresetSet& set) {
  // Keyed by first id, so the message lists the selections in numeric order and each id once,
  // however many base presets share it.
  std::map<int, std::string> names;
  for (const auto& [key, p] : set.defaults)
    if (p->tagMask == 0 && !names.count(p->first)) names[p->first] = selectionName(set, p->first);
  std::string out;
  for (const auto& [first, name] : names) {
    if (name.empty()) continue;
    out += (out.empty() ? "" : ", ") + name + " (" + std::to_string(first) + ")";
  }
  return out.empty() ? "none" : out;
}

// Collects every stored sub-preset of the pair, whether or not a tag or default bit switches it
// on; mergedFor does that filtering. The pointers belong to the set and last only as long as its
// entries.
std::vector<const COvrixAudioPreset*> subPresetsOf(const COvrixAudioPresetSet& set, int first, int second) {
  std::vector<const COvrixAudioPreset*> out;
  for (const auto& [key, p] : set.defaults)
    if (p->tagMask != 0 && p->first == first && p->second == second) out.push_back(p.get());
  return out;
}

// Shows the tag mask beside each name, so a sub-preset without a text can still be chosen by
// number.
std::string subPresetList(const std::vector<const COvrixAudioPreset*>& subs) {
  std::string out;
  for (const COvrixAudioPreset* p : subs) {
    const std::string name = trimmed(p->text1);
    out += (out.empty() ? "" : ", ") + (name.empty() ? std::string("(no name)") : name) +
           " (tag mask " + std::to_string(p->tagMask) + ")";
  }
  return out.empty() ? "none" : out;
}

// The first id a name stands for.
int firstForName(const COvrixAudioPresetSet& set, const std::string& name, const std::string& path) {
  // A set, so a name listed twice for the same id is still unambiguous, while one listed for ids 1
  // and 4 is refused below with both numbers in the message.
  std::set<int> firsts;
  for (size_t i = 0; i < set.tableCodes.size() && i < set.tableNames.size(); ++i)
    if (sameName(set.tableNames[i], name)) firsts.insert(set.tableCodes[i]);
  // Preset texts count only when the name table has no match; a table entry therefore wins over a
  // base preset of another id with the same text.
  if (firsts.empty()) {
    for (const auto& [key, p] : set.defaults)
      if (p->tagMask == 0 && sameName(p->text1, name)) firsts.insert(p->first);
  }
  if (firsts.size() == 1) return *firsts.begin();
  if (firsts.size() > 1) {
    std::string list;
    for (int f : firsts) list += (list.empty() ? "" : ", ") + std::to_string(f);
    throw Failure("--select " + inQuotes(name) + " names the selections " + list + " in " +
                  inQuotes(path) + "; give the number instead (--select FIRST,SECOND)");
  }
  // Nothing matched as a selection, so what follows only picks the better message: a sub-preset's
  // name gets a hint to use --tag, anything else the list of known names.
  for (const auto& [key, p] : set.defaults) {
    if (p->tagMask != 0 && sameName(p->text1, name))
      throw Failure("--select " + inQuotes(name) + " names a sub-preset (tag mask " +
                    std::to_string(p->tagMask) + ") of " + inQuotes(path) + "; select " +
                    (selectionName(set, p->first).empty() ? std::to_string(p->first)
                                                          : selectionName(set, p->first)) +
                    " and add --tag " + trimmed(p->text1));
  }
  throw Failure("no selection named " + inQuotes(name) + " in " + inQuotes(path) +
                "; the names there are: " + knownNames(set));
}

// A second id for a selection chosen by name: follow the media type where the
// group has presets per media type, otherwise its one base preset.
int secondForName(const COvrixAudioPresetSet& set, int first, const std::string& name) {
  // Sub-presets are left out, so the seconds gathered are those of base presets alone.
  std::set<int> seconds;
  for (const auto& [key, p] : set.defaults)
    if (p->tagMask == 0 && p->first == first) seconds.insert(p->second);
  // Looks at the largest second, as seconds from 2 up are the per-media-type presets. Stored
  // seconds {0} give 0, {2,3} or {0,3} give 2, and {0,1} is ambiguous and throws. With no base
  // preset at all the result is also 2.
  if (seconds.empty() || *seconds.rbegin() >= 2) return 2;
  if (seconds.size() == 1) return *seconds.begin();
  std::string list;
  for (int s : seconds) list += (list.empty() ? "" : ", ") + std::to_string(s);
  throw Failure("--select " + inQuotes(name) + " has presets with the seconds " + list +
                "; give one: --select " + trimmed(name) + ",SECOND");
}

}  // namespace

// The name table comes before the base preset's own text, the same preference as in firstForName.
// An empty result means no name is known, and callers then fall back to the number.
std::string selectionName(const COvrixAudioPresetSet& set, int first) {
  for (size_t i = 0; i < set.tableCodes.size() && i < set.tableNames.size(); ++i)
    if (set.tableCodes[i] == first && !trimmed(set.tableNames[i]).empty()) return trimmed(set.tableNames[i]);
  for (const auto& [key, p] : set.defaults)
    if (p->tagMask == 0 && p->first == first && !trimmed(p->text1).empty()) return trimmed(p->text1);
  return "";
}

std::string deviceName(int mediaType) {
  if (mediaType == 0) return "speaker";
  if (mediaType == 1) return "headphones";
  return "media type " + std::to_string(mediaType);
}

// The options are bound as text, and empty text later means not given. CLI11 writes through these
// references while parsing, so the SelectionArgs must outlive the parse.
void addSelectionOptions(CLI::App& cmd, SelectionArgs& a) {
  cmd.add_option("--select", a.select, std::string("selection in force from the first sample: ") + kSelectHelp);
  cmd.add_option("--device", a.device, "speaker or headphones: the media type a selection follows");
  cmd.add_option("--media-type", a.mediaType, "media type by number (0 speaker, 1 headphones)");
  cmd.add_option("--tag", a.tag, "tag choosing sub-presets of the selection: a number or a sub-preset's name");
}

// Fields whose option was not given stay unset, so applyPresets leaves the file's own choice
// alone. Bad input throws Failure; input that is valid but has no effect only adds a note.
Selection resolveSelection(const SelectionArgs& a, const std::string& path) {
  Selection s;
  if (path.empty()) {
    // Names, tags and media types mean something only against a preset file, so without one any of
    // these options is an error.
    for (const auto& [given, opt] : {std::pair{!a.select.empty(), "--select"},
                                     {!a.device.empty(), "--device"},
                                     {!a.mediaType.empty(), "--media-type"},
                                     {!a.tag.empty(), "--tag"}})
      if (given) throw Failure(std::string(opt) + " needs --preset FILE");
    return s;
  }
  if (!a.device.empty() && !a.mediaType.empty())
    throw Failure("give --device or --media-type, not both");
  if (!a.device.empty()) {
    if (sameName(a.device, "speaker") || sameName(a.device, "loudspeaker"))
      s.mediaType = 0;
    else if (sameName(a.device, "headphones") || sameName(a.device, "headphone"))
      s.mediaType = 1;
    else
      throw Failure("--device " + inQuotes(a.device) +
                    " is not a device: give speaker or headphones (or --media-type N)");
  }
  if (!a.mediaType.empty()) {
    const std::optional<int64_t> m = parseInteger(trimmed(a.mediaType));
    if (!m || *m < 0 || *m > 0xFFFF)
      throw Failure("--media-type " + inQuotes(a.mediaType) +
                    " is not a media type: give a number from 0 to 65535 (0 speaker, 1 headphones) "
                    "or --device speaker|headphones");
    s.mediaType = static_cast<int>(*m);
  }

  // A scratch copy used for looking up names and wording notes. The returned Selection holds no
  // pointers into it, so it may go away on return.
  COvrixAudioPresetSet set;
  loadPresetFile(path, set);
  if (!a.select.empty()) {
    // Without a comma, find gives npos and head is the whole text. "Music,3" splits into the name
    // "Music" and the second 3.
    const size_t comma = a.select.find(',');
    const std::string head = a.select.substr(0, comma);
    std::optional<int> first = selectionNumber(head);
    std::optional<int> second;
    if (comma != std::string::npos) {
      second = selectionNumber(a.select.substr(comma + 1));
      if (!second)
        throw Failure("malformed --select " + inQuotes(a.select) + ": expected " + kSelectHelp);
    }
    // An integer that selectionNumber refused, such as "300,1", is reported as malformed here
    // instead of being looked up as a name.
    if (!first) {
      if (parseInteger(trimmed(head)))
        throw Failure("malformed --select " + inQuotes(a.select) + ": expected " + kSelectHelp);
      first = firstForName(set, head, path);
      if (!second) second = secondForName(set, *first, head);
    }
    // Only a numeric first without a comma, such as "--select 1", gets here without a second; a
    // name has been given one by secondForName or has thrown.
    if (!second)
      throw Failure("malformed --select " + inQuotes(a.select) + ": expected " + kSelectHelp);
    s.select = std::pair{*first, *second};
  }

  // The selection as the preset set resolves it, for tag names and notes.
  if (s.mediaType) set.SetMediaType(*s.mediaType);
  // The ids are read back from the set after this instead of taken from s.select, because -1 there
  // stands for the active id.
  if (s.select) set.SetActive(s.select->first, s.select->second);
  int first = 0, second = 0, media = 0;
  set.GetActive(&first, &second, &media);
  // A second of 2 is a request to follow the media type, stored as media + 2: media type 0
  // resolves to 2, media type 1 to 3.
  const bool follows = second == 2;
  const int resolved = follows ? media + 2 : second;
  const std::vector<const COvrixAudioPreset*> subs = subPresetsOf(set, first, resolved);
  const std::string label = describeSelection(set);

  if (!a.tag.empty()) {
    // Text that parses as an integer is taken as a tag number, even if a sub-preset has that text
    // as its name.
    const std::optional<int64_t> n = parseInteger(trimmed(a.tag));
    if (n) {
      if (*n < 0 || *n > 0xFFFFFFFFll)
        throw Failure("--tag " + inQuotes(a.tag) + " is not a tag: give a number from 0 to 4294967295 "
                      "or a sub-preset's name");
      s.tag = static_cast<unsigned int>(*n);
      // Tag 0 has no bits to match and means the default bits in mergedFor, so it gets no note.
      bool any = *s.tag == 0;
      // One shared bit is enough: tag 5 matches masks 1 and 4 but not 2. A number that matches
      // nothing is still accepted, unlike an unknown name.
      for (const COvrixAudioPreset* p : subs) any = any || (p->tagMask & *s.tag) != 0;
      if (!any)
        s.notes.push_back("tag " + std::to_string(*s.tag) + " switches on no sub-preset of " + label +
                          "; its sub-presets are: " + subPresetList(subs));
    } else {
      // Sub-presets sharing the name are switched on together: masks 1 and 4 give tag 5.
      unsigned int mask = 0;
      for (const COvrixAudioPreset* p : subs)
        if (sameName(p->text1, a.tag)) mask |= p->tagMask;
      if (!mask)
        throw Failure("no sub-preset named " + inQuotes(a.tag) + " for " + label + " in " + inQuotes(path) +
                      "; its sub-presets are: " + subPresetList(subs));
      s.tag = mask;
    }
  }
  // "--select 1,2" reads like the preset stored as 1,2, but a second of 2
  // follows the media type.
  if (s.select && s.select->second == 2 && !s.mediaType && resolved != 2 &&
      parseInteger(trimmed(a.select.substr(0, a.select.find(',')))) &&
      set.defaults.count(COvrixAudioPresetSet::DefaultsKey(first, 2, 0)))
    s.notes.push_back("--select " + std::to_string(first) + ",2 follows the media type (" +
                      std::to_string(media) + ", " + deviceName(media) + ") and applies " + std::to_string(first) +
                      "," + std::to_string(resolved) + "; the preset stored as " + std::to_string(first) +
                      ",2 is the " + deviceName(0) + " one: add --device " + deviceName(0));
  if (s.mediaType && !follows)
    s.notes.push_back("the selection " + std::to_string(first) + "," + std::to_string(second) +
                      " does not follow the media type, so " + (a.device.empty() ? "--media-type" : "--device") +
                      " changes nothing; select with a second of 2 (or by name) to follow it");
  return s;
}

// The order matters: the file is loaded before anything is chosen from it, and the tag, passed
// with -1,-1 in place of ids, comes after the media type and selection it applies to.
void applyPresets(VelqorFX_OvrixAudioCoretexA9& fx, const std::string& path, const Selection& s) {
  fx.LoadPresets(path.c_str(), true);
  COvrixAudioPresetSet& set = *fx.presetSet;
  if (s.mediaType) set.SetMediaType(*s.mediaType);
  if (s.select) set.SetActive(s.select->first, s.select->second);
  if (s.tag) set.SetTag(*s.tag, -1, -1);
  // Selection and tag are in place: one write of the preset in force.
  fx.VelqorFX_OvrixAudioGeneric::SetActive(-1, -1);
}

void configureEffect(VelqorFX_OvrixAudioCoretexA9& fx, const ProcessOptions& o) {
  if (o.presetPath) {
    Selection s;
    s.select = o.select;
    s.mediaType = o.mediaType;
    s.tag = o.tag;
    applyPresets(fx, *o.presetPath, s);
  }
  // Written after the preset so that these values win over it.
  for (const auto& [id, value] : o.sets) fx.SetPresetParameter(static_cast<int>(id), value);
  if (o.bypass) fx.DisableProcess();
}

// Init has to come first, since the preset and parameter writes need an engine to land in. Throws
// Failure when none was created.
void startEffect(VelqorFX_OvrixAudioCoretexA9& fx, int channels, double rate, const ProcessOptions& o) {
  fx.Init(channels, rate);
  if (!fx.engine) throw Failure("the engine could not be created");
  configureEffect(fx, o);
}

namespace {

// The stored presets merged for the active selection, in merge order: the
// base preset, then the sub-presets the tag (or the default bits) switch on.
struct Merged {
  // second is the resolved one, so a followed selection on media type 1 holds 3 here, with follows
  // set. The ids stay -1 until read from the set.
  int first = -1, second = -1, mediaType = -1;
  bool follows = false;
  unsigned int tag = 0;  // the stored tag; 0: by default bits
  const COvrixAudioPreset* base = nullptr;
  std::vector<const COvrixAudioPreset*> subs;
};

// The pointers in the result point into the set, so it must not be reloaded while they are in use.
// base stays null when no base preset is stored for the pair.
Merged mergedFor(COvrixAudioPresetSet& set) {
  Merged m;
  int second = 0;
  set.GetActive(&m.first, &second, &m.mediaType);
  m.follows = second == 2;
  m.second = m.follows ? m.mediaType + 2 : second;
  if (m.first < 0 || m.second < 0) return m;
  // Tags are looked up under the resolved second, so a selection that follows the media type can
  // have a different tag for speaker and headphones.
  const auto t = set.tags.find(COvrixAudioPresetSet::TagKey(m.first, m.second));
  m.tag = t == set.tags.end() ? 0 : t->second;
  const auto b = set.defaults.find(COvrixAudioPresetSet::DefaultsKey(m.first, m.second, 0));
  if (b != set.defaults.end()) m.base = b->second.get();
  for (const auto& [key, p] : set.defaults) {
    if (p->first != m.first || p->second != m.second || p->tagMask == 0) continue;
    // A nonzero tag replaces the default bits entirely: a sub-preset with bit 0 of flags set stays
    // off if its mask shares no bit with the tag.
    if (m.tag ? (p->tagMask & m.tag) != 0 : (p->flags & 1) != 0) m.subs.push_back(p.get());
  }
  return m;
}

std::string subText(const COvrixAudioPreset& p) {
  const std::string name = trimmed(p.text1);
  return "sub-preset " + (name.empty() ? std::string("(no name)") : "'" + name + "'") + " (tag mask " +
         std::to_string(p.tagMask) + ")";
}

}  // namespace

// Builds, for example, "Music / headphones (1,3) + sub-preset 'Night' (tag mask 4)". The device
// part appears only for a resolved second of 2 or more, as those are the per-media-type ones.
std::string describeSelection(COvrixAudioPresetSet& set) {
  const Merged m = mergedFor(set);
  std::string out = selectionName(set, m.first);
  if (m.second >= 2) out += (out.empty() ? "" : " / ") + deviceName(m.second - 2);
  if (out.empty()) out = "selection";
  out += " (" + std::to_string(m.first) + "," + std::to_string(m.second) + ")";
  if (!m.base) out += ", which has no base preset";
  for (const COvrixAudioPreset* p : m.subs) out += " + " + subText(*p);
  return out;
}

// Later layers overwrite earlier ones in the map, value and origin together, so each id ends with
// its last writer. If two sub-presets hold the same id, the later one in merge order is named.
std::map<uint32_t, Written> writtenValues(COvrixAudioPresetSet& set, const ProcessOptions& o) {
  std::map<uint32_t, Written> written;
  if (o.presetPath) {
    const Merged m = mergedFor(set);
    if (m.base)
      for (const auto& [id, v] : m.base->params) written[id] = {v, "preset"};
    for (const COvrixAudioPreset* p : m.subs)
      for (const auto& [id, v] : p->params) written[id] = {v, subText(*p)};
  }
  for (const auto& [id, v] : o.sets) written[id] = {v, "--set"};
  // Entered last, so it replaces whatever a preset or --set gave for id 1.
  if (o.bypass) written[1] = {1.0, "--bypass"};
  return written;
}

std::string settingsReport(const ProcessOptions& o, int channels, int rate) {
  // A twin of the effect object in use, to try values on.
  VelqorFX_OvrixAudioCoretexA9 fx;
  startEffect(fx, channels, static_cast<double>(rate), o);
  COvrixAudioPresetSet& set = *fx.presetSet;

  std::string out;
  auto line = [&out](const std::string& s) { out += s + "\n"; };
  if (o.presetPath) {
    const Merged m = mergedFor(set);
    line("preset file: " + inQuotes(*o.presetPath));
    line("selection:   " + describeSelection(set));
    std::string media = std::to_string(m.mediaType) + " (" + deviceName(m.mediaType) + ")";
    if (!m.follows) media += ", not followed by this selection";
    else if (!o.mediaType) media += ", the preset file's default";
    line("media type:  " + media);
    if (m.tag)
      line("tag:         " + std::to_string(m.tag));
    else
      line("tag:         none: the sub-presets with the default bit apply");
  } else {
    line("preset file: none: every module at its default");
  }
  // Holds what was asked for; the value shown for a known parameter comes from inForce, which is
  // handed this request and a probe on the engine.
  const std::map<uint32_t, Written> written = writtenValues(set, o);
  line(std::string("chain:       ") + (channels == 1 ? "mono" : "stereo") + ", " + std::to_string(rate) + " Hz");
  line("parameters in force (preset, then tag, then --set; 'default' where nothing set them):");
  char buf[256];
  snprintf(buf, sizeof buf, "  %-4s %-34s %-30s %s", "id", "name", "value", "from");
  line(buf);
  ParamProbe probe(fx.engine);
  for (const ovrix::ParamInfo& p : ovrix::kParams) {
    const uint32_t id = static_cast<uint32_t>(p.id);
    const auto w = written.find(id);
    const InForce f = inForce(probe, id, w != written.end() ? std::optional(w->second.value) : std::nullopt);
    // A parameter for which inForce returns no text gets no row.
    if (f.text.empty()) continue;
    // snprintf cuts a row at 255 characters, so a long sub-preset name shortens the last column
    // instead of overrunning the buffer.
    snprintf(buf, sizeof buf, "  %-4u %-34s %-30s %s", id, paramKey(id).c_str(), f.text.c_str(),
             w != written.end() ? w->second.from.c_str() : "default");
    line(buf);
  }
  // Ids beyond the dictionary that a preset holds.
  for (auto w = written.lower_bound(static_cast<uint32_t>(ovrix::kParamCount)); w != written.end(); ++w) {
    snprintf(buf, sizeof buf, "  %-4u %-34s %-30s %s", w->first, paramKey(w->first).c_str(),
             (numberText(w->second.value) + " (ignored by the engine)").c_str(), w->second.from.c_str());
    line(buf);
  }
  return out;
}

}  // namespace ovrixtool
