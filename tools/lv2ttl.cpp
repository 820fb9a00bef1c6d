/*
 * Writes the three Turtle files of an LV2 bundle from the port tables and one preset file. run()
 * loads the preset file, and lv2Presets() reduces it to a list of selections that both
 * presetsTtl() and manifestTtl() walk, so a preset has the same URI in both files. pluginTtl()
 * describes one plugin and runs twice, for stereo and for mono. The text is assembled in pieces
 * that depend on each other's punctuation: a helper may leave a Turtle statement open for its
 * caller to continue and close.
 */
#include "lv2ttl.h"

#include <charconv>
#include <map>
#include <sstream>

#include "OvrixAudioPreset.h"
#include "OvrixParams.h"
#include "audio.h"
#include "common.h"
#include "output.h"
#include "ports.h"
#include "presetio.h"

namespace ovrixtool {

namespace {

using namespace ovrix::lv2;

// Turtle needs a prefix declared before its first use, so this block opens each of the three
// files. A new prefix used in the text below has to be added here.
constexpr const char* kPrefixes =
    "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
    "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix patch: <http://lv2plug.in/ns/ext/patch#> .\n"
    "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
    "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
    "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
    "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n"
    "@prefix work: <http://lv2plug.in/ns/ext/worker#> .\n\n";

// The shortest text that reads back as v: a Turtle integer, decimal or double.
std::string number(double v) {
  // The shortest form of a double takes at most 24 characters, so the buffer cannot run out and
  // the error code is not looked at. to_chars ignores the locale, so the decimal point stays a
  // dot, and it writes no terminator, hence the end taken from r.ptr.
  char buf[40];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// A Turtle string literal; bytes outside printable ASCII become '?'.
std::string literal(std::string_view text) {
  // The text a"b comes out as "a\"b". Line breaks also become '?', which keeps the literal on one
  // line, and a UTF-8 character of two bytes becomes two of them.
  std::string s = "\"";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      s += '\\';
      s += c;
    } else {
      s += u >= 0x20 && u < 0x7f ? c : '?';
    }
  }
  return s + "\"";
}

std::string uri(std::string_view u) { return "<" + std::string(u) + ">"; }

// Leaves the port's bracket open and the last property without a separator. The caller may append
// more properties, each starting with " ;", and has to close the bracket itself.
void controlPort(std::ostringstream& o, uint32_t index, bool output, std::string_view symbol,
                 std::string_view name, double min, double max, double def, bool integer,
                 bool toggled) {
  o << "    [\n      a lv2:ControlPort, " << (output ? "lv2:OutputPort" : "lv2:InputPort") << " ;\n"
    << "      lv2:index " << index << " ;\n      lv2:symbol " << literal(symbol) << " ;\n"
    << "      lv2:name " << literal(name) << " ;\n";
  // An output port is written by the plugin, so it has no default to give.
  if (!output) o << "      lv2:default " << number(def) << " ;\n";
  o << "      lv2:minimum " << number(min) << " ;\n      lv2:maximum " << number(max);
  // Toggled wins: a port with both flags set gets only lv2:toggled. This property must stay the
  // last thing written, because pluginTtl() continues its value list for band types.
  if (toggled) o << " ;\n      lv2:portProperty lv2:toggled";
  else if (integer) o << " ;\n      lv2:portProperty lv2:integer";
}

// Returns one Turtle statement with the plugin as its subject and all ports in a single
// comma-separated list. The prefixes are not included, so that run() can put two plugins into one
// file.
std::string pluginTtl(bool stereo) {
  std::ostringstream o;
  o << uri(stereo ? kStereoUri : kMonoUri) << "\n  a lv2:Plugin, lv2:DynamicsPlugin ;\n"
    << "  doap:name " << literal(stereo ? "ovrix (stereo)" : "ovrix (mono)") << " ;\n"
    << "  rdfs:comment "
    << literal(stereo ? "The fixed-point effect chain of libovrixdsp on one effect object, stereo."
                      : "The fixed-point effect chain of libovrixdsp on one effect object, mono; "
                        "its chain runs about 30 dB below the stereo chain.")
    << " ;\n"
    << "  lv2:optionalFeature urid:map, work:schedule ;\n"
    << "  lv2:extensionData state:interface, work:interface ;\n"
    << "  patch:writable " << uri(kPresetFileParameter) << " ;\n  lv2:port\n";

  // The first index is stereo as 0 or 1, the second the port index. The mono row fills only two of
  // its four entries, so audioPortCount() must not go beyond 2 for mono or 4 for stereo.
  static constexpr std::string_view kAudio[2][4][2] = {
      {{"in", "In"}, {"out", "Out"}, {}, {}},
      {{"in_l", "Left in"}, {"in_r", "Right in"}, {"out_l", "Left out"}, {"out_r", "Right out"}}};
  const uint32_t audio = audioPortCount(stereo);
  for (uint32_t i = 0; i < audio; ++i) {
    // Inputs take the first half of the indices: with four ports, 0 and 1 are inputs and 2 and 3
    // outputs.
    const bool input = i < audio / 2;
    o << "    [\n      a lv2:AudioPort, " << (input ? "lv2:InputPort" : "lv2:OutputPort") << " ;\n"
      << "      lv2:index " << i << " ;\n      lv2:symbol " << literal(kAudio[stereo][i][0]) << " ;\n"
      << "      lv2:name " << literal(kAudio[stereo][i][1]) << "\n    ] ,\n";
  }

  // c is both the place in kFixedControls and the enumerator it is compared with, so the order of
  // the table fixes the port indices, which follow directly on the audio ports.
  for (uint32_t c = 0; c < kFixedControlCount; ++c) {
    const ControlSpec& s = kFixedControls[c];
    controlPort(o, audio + c, c == kLatency, s.symbol, s.name, s.min, s.max, s.def, s.integer, s.toggled);
    if (c == kLatency)
      o << " ;\n      lv2:designation lv2:latency ;\n      lv2:portProperty lv2:reportsLatency ;\n"
        << "      units:unit units:frame";
    if (c == kEnabled) o << " ;\n      lv2:designation lv2:enabled";
    if (c == kSelectSecond) o << " ;\n      rdfs:comment \"2 follows the media type\"";
    if (c == kMediaType) o << " ;\n      rdfs:comment \"-1 leaves the media type as it is, at first the one the preset file gives\"";
    o << "\n    ] ,\n";
  }

  for (int i = 0; i < kParamPortCount; ++i) {
    const ovrix::ParamInfo& p = ovrix::kParams[kPortParamIds[i]];
    const Range r = paramRange(p.id);
    // The port's place in kPortParamIds sets its index, while the id found there picks the
    // parameter's entry in kParams. Reordering kPortParamIds therefore renumbers ports.
    controlPort(o, firstParamIndex(stereo) + i, false, portSymbol(p), portName(p), r.min, r.max, r.def,
                isInteger(p), isToggled(p));
    if (p.kind == ovrix::ParamKind::BandType) {
      // The comma adds a second value to the lv2:portProperty that controlPort() wrote last. This
      // is valid Turtle only if a band type counts as integer or toggled there.
      o << ", lv2:enumeration";
      for (int t = 0; t < 5; ++t)
        o << " ;\n      lv2:scalePoint [ rdfs:label " << literal(kBandTypeNames[t]) << " ; rdf:value " << t
          << " ]";
    }
    const std::string_view unit = lv2Unit(p);
    if (!unit.empty()) o << " ;\n      units:unit units:" << unit;
    // A parameter with id 7 gives "NAME, id 7: UNIT", or "id 7: UNIT" if it has no name.
    o << " ;\n      rdfs:comment "
      << literal((p.name.empty() ? "id " + std::to_string(p.id) : std::string(p.name) + ", id " +
                                                                     std::to_string(p.id)) +
                 ": " + std::string(p.unit))
      << "\n    ] ,\n";
  }
  // The message port must come last, as it ends the port list and the whole statement with a full
  // stop where the ports before it end with a comma.
  o << "    [\n      a lv2:InputPort, atom:AtomPort ;\n      atom:bufferType atom:Sequence ;\n"
    << "      atom:supports patch:Message ;\n      lv2:designation lv2:control ;\n"
    << "      lv2:portProperty lv2:connectionOptional ;\n"
    << "      lv2:index " << messagePortIndex(stereo) << " ;\n      lv2:symbol \"control\" ;\n"
    << "      lv2:name \"Control\"\n    ] .\n";
  return o.str();
}

// The values a preset writes to the four selection ports, with its URI and label. A mediaType of
// -1 leaves the media type alone, and tag 0 stands for a base preset.
struct Lv2Preset {
  std::string uri, label;
  int first, second, mediaType;
  uint32_t tag;
};

// Strips spaces only, not tabs; a text of nothing but spaces becomes empty.
std::string trimmed(const std::string& s) {
  const size_t a = s.find_first_not_of(' ');
  return a == std::string::npos ? std::string() : s.substr(a, s.find_last_not_of(' ') - a + 1);
}

// "Music, loudspeaker" from the preset's two texts.
std::string joinTexts(const COvrixAudioPreset& p) {
  const std::string a = trimmed(p.text1), b = trimmed(p.text2);
  // With one text empty, a + b is simply the other one, so no stray comma appears.
  return a.empty() || b.empty() ? a + b : a + ", " + b;
}

// One LV2 preset per base preset of the file, and one per sub-preset that a tag
// chooses (those with their default bit come with the base preset anyway). A
// base preset for a media type (second 2 or more) is selected as a handset
// selects it: second 2, following that media type.
std::vector<Lv2Preset> lv2Presets(const COvrixAudioPresetSet& set) {
  // Base labels are gathered in a pass of their own, so that a sub-preset finds its base's label
  // wherever the two stand in the set.
  std::map<std::pair<int, int>, std::string> baseLabels;
  for (const auto& [key, p] : set.defaults)
    if (p->tagMask == 0) baseLabels[{p->first, p->second}] = joinTexts(*p);
  std::vector<Lv2Preset> out;
  for (const auto& [key, p] : set.defaults) {
    const bool base = p->tagMask == 0;
    if (!base && (p->flags & 1) != 0) continue;
    Lv2Preset q;
    q.first = p->first;
    // A second of 5 becomes second 2 with media type 3, while a second of 1 stays 1 with media
    // type -1.
    q.second = p->second >= 2 ? 2 : p->second;
    q.mediaType = p->second >= 2 ? p->second - 2 : -1;
    // Only the low 16 bits of the mask are kept: 0x10003 gives tag 3.
    q.tag = base ? 0 : (p->tagMask & 0xffff);
    const auto b = baseLabels.find({p->first, p->second});
    std::string label = b != baseLabels.end() && !b->second.empty()
                            ? b->second
                            : "Selection " + std::to_string(p->first) + "," + std::to_string(p->second);
    if (!base) label += " + " + (joinTexts(*p).empty() ? "tag " + std::to_string(q.tag) : joinTexts(*p));
    q.label = label;
    // Uses the file's own second, not the reduced q.second; otherwise the presets for different
    // media types would share one URI. First 0, second 5 and tag 3 give
    // "urn:ovrix:lv2:preset:0-5-tag3".
    q.uri = "urn:ovrix:lv2:preset:" + std::to_string(p->first) + "-" + std::to_string(p->second) +
            (base ? "" : "-tag" + std::to_string(q.tag));
    out.push_back(q);
  }
  return out;
}

std::string presetsTtl(const std::vector<Lv2Preset>& presets) {
  std::ostringstream o;
  o << kPrefixes;
  for (const Lv2Preset& q : presets) {
    o << uri(q.uri) << "\n  a pset:Preset ;\n  lv2:appliesTo " << uri(kStereoUri) << ", " << uri(kMonoUri)
      << " ;\n  rdfs:label " << literal(q.label) << " ;\n  lv2:port\n";
    // long long holds both the -1 of the media type and the full range of the unsigned tag. The
    // symbols come from the table that pluginTtl() uses, so they match the ports.
    const std::pair<FixedControl, long long> values[] = {
        {kSelectFirst, q.first}, {kSelectSecond, q.second}, {kMediaType, q.mediaType}, {kTag, q.tag}};
    for (size_t i = 0; i < 4; ++i)
      o << "    [ lv2:symbol " << literal(kFixedControls[values[i].first].symbol) << " ; pset:value "
        << values[i].second << " ]" << (i < 3 ? " ,\n" : " .\n\n");
  }
  return o.str();
}

// Hosts read the manifest first and follow rdfs:seeAlso for the rest, so it only names the plugins
// and presets. The binary's name goes in as given, as a URI relative to the bundle.
std::string manifestTtl(const std::string& binary, const std::vector<Lv2Preset>& presets) {
  std::ostringstream o;
  o << kPrefixes;
  for (const std::string_view u : {kStereoUri, kMonoUri})
    o << uri(u) << "\n  a lv2:Plugin ;\n  lv2:binary <" << binary << "> ;\n  rdfs:seeAlso <ovrix.ttl> .\n\n";
  for (const Lv2Preset& q : presets)
    o << uri(q.uri) << "\n  a pset:Preset ;\n  lv2:appliesTo " << uri(kStereoUri) << ", " << uri(kMonoUri)
      << " ;\n  rdfs:seeAlso <presets.ttl> .\n\n";
  return o.str();
}

void writeFile(const std::string& path, const std::string& text) {
  OutputFile out(path);
  out.write(text.data(), text.size());
  // Without the commit the destructor drops the temporary file and nothing appears at the path.
  out.commit();
}

}  // namespace

// CLI11 keeps references to these members and fills them during the parse, so the object must
// exist before app.parse() and stay in place until it is done.
Lv2TtlCommand::Lv2TtlCommand(CLI::App& app) {
  cmd_ = app.add_subcommand("lv2-ttl", "write the Turtle of the LV2 bundle into DIR");
  cmd_->add_option("DIR", dir_, "bundle directory")->required();
  cmd_->add_option("--preset", preset_, "preset file whose selections become LV2 presets")->required();
  cmd_->add_option("--binary", binary_, "file name of the plugin binary")->capture_default_str();
}

void Lv2TtlCommand::run() const {
  COvrixAudioPresetSet set;
  loadPresetFile(preset_, set);
  const std::vector<Lv2Preset> presets = lv2Presets(set);
  // An empty directory stays empty, which means the current one, and "out" becomes "out/". The
  // directory has to exist, as OutputFile does not create it.
  const std::string dir = dir_.empty() || dir_.back() == '/' ? dir_ : dir_ + "/";
  // Both plugins refer to this parameter through patch:writable, so it is defined once, ahead of
  // them.
  const std::string parameter =
      uri(kPresetFileParameter) +
      "\n  a lv2:Parameter ;\n  rdfs:label \"Preset file\" ;\n"
      "  rdfs:comment \"A binary preset file; its bytes are kept in the state\" ;\n  rdfs:range atom:Path .\n\n";
  writeFile(dir + "ovrix.ttl", std::string(kPrefixes) + parameter + pluginTtl(true) + "\n" + pluginTtl(false));
  writeFile(dir + "presets.ttl", presetsTtl(presets));
  // The manifest refers to the other two files and is written last, so a failure in either of them
  // leaves no new manifest behind.
  writeFile(dir + "manifest.ttl", manifestTtl(binary_, presets));
}

}  // namespace ovrixtool
