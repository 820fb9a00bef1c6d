/*
 * Moves presets between three forms: the binary preset file, a COvrixAudioPresetSet in memory, and
 * JSON or printed text. File bytes are read whole, checked and handed to the library's reader;
 * encodePresetSet is the way back, and it also serves as a test, since re-encoding a set shows
 * whether a file can be reproduced byte for byte. The JSON writers and readers come in pairs that
 * must stay in step, because texts, special numbers and map keys are written in forms that only
 * the matching reader undoes. Each problem that stops the work is thrown as Failure, with the file
 * or the JSON path in its message. A PresetImage carries the set together with two facts about its
 * file: whether the state section could be read, and a size that differs from the computed one.
 */
#include "presetio.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "OvrixParams.h"
#include "common.h"
#include "presets/presetread.h"
#include "selection.h"
#include "settings.h"

namespace ovrixtool {

using Json = nlohmann::ordered_json;

// ---- files -----------------------------------------------------------------------

std::vector<unsigned char> readFileBytes(const std::string& path, const char* what) {
  // A path of "-" means standard input, so a file really called "-" has to be given as "./-".
  const bool stdinput = path == "-";
  const int fd = stdinput ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // errno is copied first because building the message allocates strings, and those calls may
    // change it.
    const int err = errno;
    throw Failure(std::string("cannot open ") + what + " " + inQuotes(path) + ": " + errnoText(err));
  }
  // Closes the descriptor on every way out, the throws below included. Standard input belongs to
  // the process and stays open.
  struct Closer {
    int fd;
    ~Closer() {
      if (fd != STDIN_FILENO) close(fd);
    }
  } closer{fd};
  struct stat st;
  // Opening a directory for reading succeeds on POSIX systems and only read() fails, so the
  // directory is named here for a clearer message. If fstat itself fails, the loop goes on and
  // read() reports what is wrong.
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode))
    throw Failure(std::string(what) + " " + inQuotes(path) + " is a directory");
  std::vector<unsigned char> data;
  unsigned char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    // A signal can interrupt read() before a byte arrives; that is no error and the read is
    // repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      throw Failure(std::string("cannot read ") + what + " " + inQuotes(path) + ": " + errnoText(err));
    }
    // Only zero marks the end. A pipe may return fewer bytes than asked for long before its end,
    // so a short read just goes round again.
    if (n == 0) break;
    data.insert(data.end(), buf, buf + n);
  }
  return data;
}

namespace {

// Reads a preset file whole and loads it through the library's reader, the
// state section too when `state` is given; returns the bytes.
std::vector<unsigned char> loadPresetBytes(const std::string& path, COvrixAudioPresetSet& set,
                                           ovrix_presets::StateSection* state) {
  std::vector<unsigned char> data = readFileBytes(path, "preset file");
  if (data.empty()) throw Failure("preset file " + inQuotes(path) + " is empty");
  // The size is tested first so that memcmp never looks past the end of a file shorter than four
  // bytes.
  if (data.size() < 4 || memcmp(data.data(), ovrix_presets::kPresetMagic, 4) != 0)
    throw Failure("preset file " + inQuotes(path) + " is not a preset file (no RVQX magic)");
  if (data.size() > 0xFFFFFFFFu) throw Failure("preset file " + inQuotes(path) + " is too large");
  if (!ovrix_presets::readPresetFile(data.data(), data.size(), true, set, state))
    throw Failure("preset file " + inQuotes(path) + " does not load: it is truncated or malformed");
  return data;
}

}  // namespace

// Passes no state section, so a caller of this function is not told when that section is
// malformed; readPresetImage is the one that reports it.
void loadPresetFile(const std::string& path, COvrixAudioPresetSet& set) {
  loadPresetBytes(path, set, nullptr);
}

// Encodes the set into a buffer of exactly the given size; 0 asks for the size the library
// computes. Throws Failure when the name table is too long or the writer reports that the content
// does not fit, which callers use to try out a size.
std::vector<unsigned char> encodePresetSet(COvrixAudioPresetSet& set, size_t size) {
  if (set.tableCodes.size() > 255)
    throw Failure("the name table has " + std::to_string(set.tableCodes.size()) +
                  " entries; a preset file holds at most 255");
  const int rule = set.CalcBinaryFile2Size();
  if (size == 0) size = static_cast<size_t>(rule);
  // The buffer starts as zeros, so bytes the writer does not touch come out as 0 and two encodings
  // of the same set can be compared.
  std::vector<unsigned char> buf(size, 0);
  unsigned char* cursor = buf.data();
  if (!set.SaveBinaryFormat2(cursor, static_cast<unsigned int>(size)))
    throw Failure("the presets do not fit into a preset file (a record exceeds 65535 bytes?)");
  return buf;
}

// Loads the file, then finds out how faithfully it can be written again. The set is encoded at the
// computed size first and, if that differs from the file, at the file's own size. Only a match in
// the second try records fileSize. With no match a note tells the user that an import will change
// the layout.
void readPresetImage(const std::string& path, PresetImage& image, std::vector<std::string>& notes) {
  ovrix_presets::StateSection state;
  const std::vector<unsigned char> data = loadPresetBytes(path, image.set, &state);
  image.fileBytes = data.size();
  image.stateReadable = state != ovrix_presets::StateSection::Malformed;
  if (!image.stateReadable) notes.push_back("the state section is malformed and is left out");
  // Only what the writer reproduces is exported as it is; a file of another
  // making is exported by content.
  if (encodePresetSet(image.set, 0) == data) return;
  const int rule = image.set.CalcBinaryFile2Size();
  // Trying again makes sense only if the lengths differ. Where the computed size is 1000 and the
  // file has 1010 bytes, the set is encoded into 1010 bytes, and 1010 is recorded if the result
  // equals the file.
  if (data.size() > 8 && data.size() != static_cast<size_t>(rule)) {
    // A Failure here means only that the content does not fit the file's size. It is swallowed,
    // and the file falls through to the note below.
    try {
      if (encodePresetSet(image.set, data.size()) == data) {
        image.fileSize = data.size();
        return;
      }
    } catch (const Failure&) {
    }
  }
  notes.push_back(inQuotes(path) +
                  " is not laid out as this library writes it; an import writes its content in "
                  "the standard layout");
}

// ---- JSON form ---------------------------------------------------------------------

namespace {

// Decides whether a byte string may stand as a JSON string, so it has to be strict: the JSON
// library's dump throws by default on invalid UTF-8. An empty string is valid. Example: C3 A9 has
// lead bits 110, so one byte follows; cp starts as 3 and becomes 3 << 6 | 0x29 = 0xE9.
bool validUtf8(const std::string& s) {
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    int extra;
    uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
      extra = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // The sequence needs extra + 1 bytes from i on. A lead byte for two bytes at the very end has
    // n - i = 1 and extra = 1, and is refused before the loop would read past the text.
    if (n - i <= static_cast<size_t>(extra)) return false;
    for (int k = 1; k <= extra; ++k) {
      const unsigned char d = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
      if ((d & 0xC0) != 0x80) return false;
      cp = cp << 6 | (d & 0x3F);
    }
    // The smallest code point each length may carry, indexed by the number of following bytes. It
    // refuses overlong forms: C0 80 decodes to 0, which is below 0x80. Surrogates and values above
    // 0x10FFFF are no characters either.
    static constexpr uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += static_cast<size_t>(extra) + 1;
  }
  return true;
}

// Two lower-case digits a byte, high half first, so 0x0f becomes "0f" and the length is always
// even, as fromHex requires.
std::string toHex(const unsigned char* p, size_t n) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 15];
  }
  return out;
}

// Reverses toHex and takes capital letters too: "A3" gives 10 << 4 | 3 = 163. An empty string
// yields no bytes and counts as success. After a false return, out may hold the bytes decoded
// before the bad digit.
bool fromHex(const std::string& s, std::vector<unsigned char>& out) {
  if (s.size() % 2) return false;
  out.clear();
  auto digit = [](char ch) -> int {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < s.size(); i += 2) {
    // Reading s[i + 1] is within bounds because odd lengths were refused at the top.
    const int hi = digit(s[i]), lo = digit(s[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<unsigned char>(hi << 4 | lo));
  }
  return true;
}

// A byte string: a JSON string when it is UTF-8, otherwise {"hex": "..."}.
Json textToJson(const std::string& s) {
  if (validUtf8(s)) return s;
  return Json{{"hex", toHex(reinterpret_cast<const unsigned char*>(s.data()), s.size())}};
}

// The one NaN pattern that is written as "nan" and restored from it. Other patterns go out as hex
// digits, so their bits survive the round trip through JSON.
constexpr uint64_t kCanonicalNan = 0x7ff8000000000000ull;

// Copies the bytes instead of casting the pointer, which the aliasing rules of the language do not
// allow.
uint64_t bitsOf(double v) {
  uint64_t b;
  memcpy(&b, &v, sizeof b);
  return b;
}

// A finite value is a JSON number; others are "inf", "-inf", "nan" or, for a
// NaN with another bit pattern, "0x" and its sixteen hex digits.
Json valueToJson(double v) {
  if (std::isfinite(v)) return v;
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  if (bitsOf(v) == kCanonicalNan) return "nan";
  char buf[24];
  snprintf(buf, sizeof buf, "0x%016llx", static_cast<unsigned long long>(bitsOf(v)));
  return buf;
}

// Field names and forms here must match presetFromJson, which refuses a field it does not know.
// The key under which the set stores the preset is not written, since the import builds it again.
Json presetToJson(const COvrixAudioPreset& p) {
  Json j = Json::object();
  j["first"] = static_cast<int>(p.first);
  j["second"] = static_cast<int>(p.second);
  j["tagMask"] = p.tagMask;
  j["flags"] = p.flags;
  j["text1"] = textToJson(p.text1);
  j["text2"] = textToJson(p.text2);
  Json params = Json::object();
  for (const auto& [id, value] : p.params) params[paramKey(id)] = valueToJson(value);
  j["params"] = std::move(params);
  // Left out when empty; the import takes a missing field as no chunks.
  if (!p.chunks.empty()) {
    Json chunks = Json::object();
    for (const auto& [id, bytes] : p.chunks)
      chunks[std::to_string(id)] = toHex(bytes.data(), bytes.size());
    j["chunks"] = std::move(chunks);
  }
  return j;
}

// ---- reading JSON with messages that name the place ----

[[noreturn]] void bad(const std::string& where, const std::string& what) {
  throw Failure("preset JSON: " + where + ": " + what);
}

// Refuses unknown fields, so a misspelled optional field is an error and not silently replaced by
// its default. It also makes sure that j is an object, which the lookups by key after it rely on.
void onlyKeys(const Json& j, const std::string& where, std::initializer_list<const char*> keys) {
  if (!j.is_object()) bad(where, "must be an object");
  for (const auto& item : j.items()) {
    bool known = false;
    for (const char* k : keys) known = known || item.key() == k;
    if (!known) bad(where, "unknown field " + inQuotes(item.key()));
  }
}

// 16 << 20 is 16777216 bytes. The limit also bounds the buffer that an import allocates when it
// tries out a recorded size.
constexpr uint64_t kMaxRecordedFileSize = 16u << 20;

// Accepts whole numbers only, so 3.0 is refused although its value is whole. The limit is the
// width of the field the caller stores into, which is why the narrowing casts after these calls
// lose nothing.
uint64_t getUnsigned(const Json& j, const std::string& where, uint64_t max) {
  if (!j.is_number_integer() && !j.is_number_unsigned()) bad(where, "must be an integer");
  // The sign is tested before the unsigned read. Otherwise -1 would turn into 18446744073709551615
  // and be reported as too large.
  if (j.is_number_integer() && j.get<int64_t>() < 0) bad(where, "must not be negative");
  const uint64_t v = j.get<uint64_t>();
  if (v > max) bad(where, "must be at most " + std::to_string(max));
  return v;
}

// With a fallback the field is optional; std::nullopt makes it required. The key is added to the
// place, so a message reads for example "presets[3].first: must be an integer".
uint64_t fieldUnsigned(const Json& obj, const char* key, const std::string& where, uint64_t max,
                       std::optional<uint64_t> fallback) {
  if (!obj.contains(key)) {
    if (!fallback) bad(where, std::string("missing field '") + key + "'");
    return *fallback;
  }
  return getUnsigned(obj.at(key), where + "." + key, max);
}

// Reverses textToJson. The object form must hold "hex" and nothing else, so {"hex": "e9"} gives
// the single byte 0xE9, while an extra field beside it is refused.
std::string textFromJson(const Json& j, const std::string& where) {
  if (j.is_string()) return j.get<std::string>();
  if (j.is_object() && j.size() == 1 && j.contains("hex") && j.at("hex").is_string()) {
    std::vector<unsigned char> bytes;
    if (!fromHex(j.at("hex").get<std::string>(), bytes)) bad(where + ".hex", "is not hex digits");
    return std::string(bytes.begin(), bytes.end());
  }
  bad(where, "must be a string or {\"hex\": \"...\"}");
}

// Reverses valueToJson. The hex form is not limited to NaN: "0x3ff0000000000000" gives 1.0,
// because the bits are taken as they stand. Integers are accepted and converted to double.
double valueFromJson(const Json& j, const std::string& where) {
  if (j.is_number()) return j.get<double>();
  if (j.is_string()) {
    const std::string s = j.get<std::string>();
    if (s == "inf") return INFINITY;
    if (s == "-inf") return -INFINITY;
    if (s == "nan") {
      double v;
      memcpy(&v, &kCanonicalNan, sizeof v);
      return v;
    }
    // Two characters of prefix and sixteen digits make 18. from_chars does not take the "0x"
    // itself, so parsing starts behind it.
    if (s.size() == 18 && s[0] == '0' && s[1] == 'x') {
      uint64_t bits = 0;
      auto [ptr, ec] = std::from_chars(s.data() + 2, s.data() + s.size(), bits, 16);
      // from_chars stops without an error at the first character that is no digit. Comparing ptr
      // with the end refuses a text such as "0x7ff800000000000g".
      if (ec == std::errc() && ptr == s.data() + s.size()) {
        double v;
        memcpy(&v, &bits, sizeof v);
        return v;
      }
    }
  }
  bad(where, "must be a number, \"inf\", \"-inf\", \"nan\" or \"0x\" and 16 hex digits");
}

// Fills p from one JSON object. A Failure can leave p half filled, so callers pass a fresh preset
// and store it in the set only after this returns. With warnings null, the parameter ranges are
// not looked at.
void presetFromJson(const Json& j, const std::string& where, COvrixAudioPreset& p,
                    ImportWarnings* warnings) {
  onlyKeys(j, where, {"first", "second", "tagMask", "flags", "text1", "text2", "params", "chunks"});
  p.Clear();
  // The file keeps first and second as one byte each.
  p.first = static_cast<int16_t>(fieldUnsigned(j, "first", where, 255, std::nullopt));
  p.second = static_cast<int16_t>(fieldUnsigned(j, "second", where, 255, std::nullopt));
  p.tagMask = static_cast<uint32_t>(fieldUnsigned(j, "tagMask", where, 0xFFFFFFFFu, 0));
  p.flags = static_cast<uint16_t>(fieldUnsigned(j, "flags", where, 0xFFFF, 0));
  if (j.contains("text1")) p.text1 = textFromJson(j.at("text1"), where + ".text1");
  if (j.contains("text2")) p.text2 = textFromJson(j.at("text2"), where + ".text2");
  // The limit applies to the decoded bytes, so a text given as 510 hex digits is just allowed.
  // key[4] is the digit at the end of "text1" or "text2".
  for (const char* key : {"text1", "text2"}) {
    const std::string& t = key[4] == '1' ? p.text1 : p.text2;
    if (t.size() > 255) bad(where + "." + key, "is longer than 255 bytes");
  }
  if (j.contains("params")) {
    const Json& params = j.at("params");
    if (!params.is_object()) bad(where + ".params", "must be an object");
    for (const auto& item : params.items()) {
      const std::string w = where + ".params." + item.key();
      uint32_t id;
      // A key that does not resolve is reported again through bad(), which puts the place in the
      // JSON before the message.
      try {
        id = resolveParamId(item.key(), 0xFFFF);
      } catch (const Failure& e) {
        bad(w, e.what());
      }
      // Two keys that differ as text can resolve to the same id. refuseDuplicateKeys compares only
      // the text of keys and cannot see that, so ids are compared here.
      if (p.params.count(id)) bad(w, "names a parameter given twice (id " + std::to_string(id) + ")");
      p.params[id] = valueFromJson(item.value(), w);
      // A value out of range only adds a warning line; it has already been stored and is imported
      // as given.
      if (warnings) {
        if (auto warning = rangeWarning(warnings->probe, id, p.params[id], w))
          warnings->lines.push_back(std::move(*warning));
      }
    }
  }
  if (j.contains("chunks")) {
    const Json& chunks = j.at("chunks");
    if (!chunks.is_object()) bad(where + ".chunks", "must be an object");
    for (const auto& item : chunks.items()) {
      const std::string w = where + ".chunks." + item.key();
      const std::optional<int64_t> id = parseInteger(item.key());
      if (!id || *id < 0 || *id > 0xFFFF) bad(w, "chunk ids are numbers 0 to 65535");
      if (!item.value().is_string()) bad(w, "must be a string of hex digits");
      std::vector<unsigned char> bytes;
      if (!fromHex(item.value().get<std::string>(), bytes)) bad(w, "is not hex digits");
      if (bytes.size() > 0xFFFF) bad(w, "is longer than 65535 bytes");
      if (p.chunks.count(static_cast<uint32_t>(*id))) bad(w, "is given twice");
      p.chunks[static_cast<uint32_t>(*id)] = std::move(bytes);
    }
  }
}

}  // namespace

namespace {

// Walks a JSON text and stops at the first key an object already holds.
class DuplicateKeyFinder : public nlohmann::json_sax<Json> {
 public:
  std::string duplicate;  // the path of the first repeated key

  // Scalars differ only in type, which does not matter here; each goes to value(), which keeps the
  // element count of an enclosing array right. Returning true lets the parser go on.
  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  // insert() reports whether the key was new. On a repeat the full path is stored, for example
  // "state.bypass", and returning false ends the parse at once. A new key is remembered so that
  // here() can name the value that follows it.
  bool key(string_t& k) override {
    Frame& f = frames_.back();
    if (!f.keys.insert(k).second) {
      duplicate = join(f.path, k);
      return false;
    }
    f.key = k;
    return true;
  }
  // Ends the walk without a message, leaving duplicate empty. Malformed text is therefore not
  // reported by this class.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // One open object or array. Objects use keys and key, arrays use index; path is where the
  // container itself sits.
  struct Frame {
    bool object;
    std::string path;
    std::set<std::string> keys;
    std::string key;
    size_t index = 0;
  };
  // The innermost container is last. A key arrives only inside an open object, so key() can rely
  // on back().
  std::vector<Frame> frames_;

  static std::string join(const std::string& path, const std::string& key) {
    return path.empty() ? key : path + "." + key;
  }
  // The path of the value that starts now.
  std::string here() {
    if (frames_.empty()) return "";
    Frame& f = frames_.back();
    if (f.object) return join(f.path, f.key);
    // Asking for the path also moves the index on, so here() must be called exactly once for each
    // value. The elements of "presets" become presets[0], presets[1] and so on.
    return f.path + "[" + std::to_string(f.index++) + "]";
  }
  // Called for its effect on the array index; the path itself is not needed for a scalar.
  bool value() {
    here();
    return true;
  }
  bool open(bool object) {
    // here() has to run before the push, because it takes the path from the enclosing frame.
    Frame f{object, here(), {}, {}, 0};
    frames_.push_back(std::move(f));
    return true;
  }
  bool close() {
    frames_.pop_back();
    return true;
  }
};

}  // namespace

// Works on the raw text because a parsed object holds each key once, so a repeat no longer shows
// there. The result of sax_parse is ignored: false may mean a repeated key or bad syntax, and only
// a stored path tells the first.
void refuseDuplicateKeys(const std::vector<unsigned char>& text, const std::string& path) {
  DuplicateKeyFinder finder;
  Json::sax_parse(text.begin(), text.end(), &finder);
  if (!finder.duplicate.empty())
    throw Failure("preset JSON " + inQuotes(path) + ": " + finder.duplicate +
                  ": the key is given twice in one object; keep one of them");
}

// Writes everything presetImageFromJson reads back. An unreadable state section is left out
// instead of being written as empty, and fileSize appears only when it is not 0, that is, when the
// computed size would not reproduce the file.
Json presetImageToJson(PresetImage& image) {
  COvrixAudioPresetSet& s = image.set;
  Json j = Json::object();
  j["format"] = kPresetJsonFormat;
  j["version"] = kPresetJsonVersion;
  j["header"] = Json{{"value", s.headerValue},
                     {"bytes", Json::array({s.headerBytes[0], s.headerBytes[1], s.headerBytes[2],
                                            s.headerBytes[3]})}};
  Json names = Json::array();
  for (size_t i = 0; i < s.tableCodes.size(); ++i) {
    names.push_back(Json{{"code", s.tableCodes[i]},
                         {"name", textToJson(i < s.tableNames.size() ? s.tableNames[i] : "")}});
  }
  j["names"] = std::move(names);
  Json presets = Json::array();
  for (const auto& [key, preset] : s.defaults) presets.push_back(presetToJson(*preset));
  j["presets"] = std::move(presets);
  if (image.stateReadable) {
    Json state = Json::object();
    state["bypass"] = s.bypass;
    Json media = Json::array();
    // The mask turns a negative key into its unsigned 16-bit form, so -1 is written as 65535. The
    // import casts it back to int16_t and gets -1 again.
    for (const auto& [key, value] : s.mediaTypes)
      media.push_back(Json{{"key", key & 0xFFFF}, {"value", value & 0xFFFF}});
    state["mediaTypes"] = std::move(media);
    Json tags = Json::array();
    // The map key packs both numbers: selection 3,2 is 3 << 16 | 2 = 196610, and the shift and
    // mask here take it apart again.
    for (const auto& [key, tag] : s.tags)
      tags.push_back(Json{{"first", (key >> 16) & 0xFF}, {"second", key & 0xFF}, {"tag", tag & 0xFFFF}});
    state["tags"] = std::move(tags);
    Json mods = Json::array();
    // The map key is dropped; an import numbers these presets by their place in the array, so the
    // order carries over.
    for (const auto& [key, preset] : s.userMods) mods.push_back(presetToJson(*preset));
    state["userMods"] = std::move(mods);
    j["state"] = std::move(state);
  }
  if (image.fileSize) j["fileSize"] = image.fileSize;
  return j;
}

// Checks format and version before it touches the set, so JSON of another kind leaves the image as
// it was. An error further down leaves it partly filled, and the caller should not use it then.
void presetImageFromJson(const Json& j, PresetImage& image, ImportWarnings* warnings) {
  onlyKeys(j, "top level", {"format", "version", "header", "names", "presets", "state", "fileSize"});
  if (!j.contains("format") || j.at("format") != kPresetJsonFormat)
    bad("format", std::string("must be \"") + kPresetJsonFormat + "\"");
  if (!j.contains("version")) bad("top level", "missing field 'version'");
  const uint64_t version = getUnsigned(j.at("version"), "version", 0xFFFFFFFFu);
  if (version != kPresetJsonVersion)
    bad("version", std::to_string(version) + " is not supported (this ovrix reads version " +
                       std::to_string(kPresetJsonVersion) + ")");

  COvrixAudioPresetSet& s = image.set;
  // Sections are optional, so values from earlier use of the image have to go first; a missing
  // header then means zeros and not the old header.
  s.ClearDefaults();
  s.ClearUserMods();
  s.tableCodes.clear();
  s.tableNames.clear();
  s.headerValue = 0;
  memset(s.headerBytes, 0, sizeof s.headerBytes);
  s.bypass = false;

  if (j.contains("header")) {
    const Json& h = j.at("header");
    onlyKeys(h, "header", {"value", "bytes"});
    s.headerValue = static_cast<uint32_t>(fieldUnsigned(h, "value", "header", 0xFFFFFFFFu, 0));
    if (h.contains("bytes")) {
      const Json& b = h.at("bytes");
      if (!b.is_array() || b.size() != 4) bad("header.bytes", "must be an array of 4 bytes");
      for (size_t i = 0; i < 4; ++i)
        s.headerBytes[i] =
            static_cast<unsigned char>(getUnsigned(b[i], "header.bytes[" + std::to_string(i) + "]", 255));
    }
  }
  if (j.contains("names")) {
    const Json& names = j.at("names");
    if (!names.is_array()) bad("names", "must be an array");
    if (names.size() > 255) bad("names", "a preset file holds at most 255 names");
    for (size_t i = 0; i < names.size(); ++i) {
      const std::string w = "names[" + std::to_string(i) + "]";
      onlyKeys(names[i], w, {"code", "name"});
      // A code and its name are pushed in the same pass, which keeps index i pointing at the same
      // entry in both lists. The code is required; a missing name becomes an empty one.
      s.tableCodes.push_back(static_cast<unsigned char>(fieldUnsigned(names[i], "code", w, 255, std::nullopt)));
      std::string name = names[i].contains("name") ? textFromJson(names[i].at("name"), w + ".name") : "";
      if (name.size() > 255) bad(w + ".name", "is longer than 255 bytes");
      s.tableNames.push_back(std::move(name));
    }
  }
  if (j.contains("presets")) {
    const Json& presets = j.at("presets");
    if (!presets.is_array()) bad("presets", "must be an array");
    if (presets.size() > 0xFFFF) bad("presets", "a preset file holds at most 65535 presets");
    // Maps each key to its array index, so the message can name the earlier preset. Storing
    // without this test would silently replace it. Only the low 16 bits of the mask count, so
    // masks 1 and 65537 clash.
    std::map<uint64_t, size_t> seen;
    for (size_t i = 0; i < presets.size(); ++i) {
      const std::string w = "presets[" + std::to_string(i) + "]";
      auto p = std::make_unique<COvrixAudioPreset>();
      presetFromJson(presets[i], w, *p, warnings);
      const uint64_t key = COvrixAudioPresetSet::DefaultsKey(p->first, p->second, p->tagMask);
      if (seen.count(key))
        bad(w, "has the same first, second and tag mask (low 16 bits) as presets[" +
                   std::to_string(seen[key]) + "]");
      seen[key] = i;
      s.defaults[key] = std::move(p);
    }
  }
  if (j.contains("state")) {
    const Json& st = j.at("state");
    onlyKeys(st, "state", {"bypass", "mediaTypes", "tags", "userMods"});
    if (st.contains("bypass")) {
      if (!st.at("bypass").is_boolean()) bad("state.bypass", "must be true or false");
      s.bypass = st.at("bypass").get<bool>();
    }
    if (st.contains("mediaTypes")) {
      const Json& m = st.at("mediaTypes");
      if (!m.is_array() || m.size() > 255) bad("state.mediaTypes", "must be an array of at most 255 entries");
      for (size_t i = 0; i < m.size(); ++i) {
        const std::string w = "state.mediaTypes[" + std::to_string(i) + "]";
        onlyKeys(m[i], w, {"key", "value"});
        const auto key = static_cast<uint16_t>(fieldUnsigned(m[i], "key", w, 0xFFFF, std::nullopt));
        const auto value = static_cast<int>(fieldUnsigned(m[i], "value", w, 0xFFFF, std::nullopt));
        // 65535 becomes -1 here, the reverse of the mask in presetImageToJson. If a key comes
        // twice, the later entry wins.
        s.mediaTypes[static_cast<int16_t>(key)] = value;
      }
    }
    if (st.contains("tags")) {
      const Json& t = st.at("tags");
      if (!t.is_array() || t.size() > 0xFFFF) bad("state.tags", "must be an array");
      for (size_t i = 0; i < t.size(); ++i) {
        const std::string w = "state.tags[" + std::to_string(i) + "]";
        onlyKeys(t[i], w, {"first", "second", "tag"});
        const auto first = static_cast<uint32_t>(fieldUnsigned(t[i], "first", w, 255, std::nullopt));
        const auto second = static_cast<uint32_t>(fieldUnsigned(t[i], "second", w, 255, std::nullopt));
        const auto tag = static_cast<uint32_t>(fieldUnsigned(t[i], "tag", w, 0xFFFF, std::nullopt));
        // Packs the pair as the export unpacks it: 3 and 2 give 196610. Both are at most 255, so
        // they cannot run into each other. A repeated pair keeps the later tag.
        s.tags[(first << 16) + second] = tag;
      }
    }
    if (st.contains("userMods")) {
      const Json& u = st.at("userMods");
      if (!u.is_array() || u.size() > 0xFFFF) bad("state.userMods", "must be an array");
      for (size_t i = 0; i < u.size(); ++i) {
        auto p = std::make_unique<COvrixAudioPreset>();
        presetFromJson(u[i], "state.userMods[" + std::to_string(i) + "]", *p, warnings);
        // Keyed by position, so unlike the default presets, two entries may share first, second
        // and tag mask.
        s.userMods[static_cast<int>(i)] = std::move(p);
      }
    }
  }
  // Comes last because the trial below encodes the finished set. 0 stands for the computed size
  // and stays in force when the field is missing or the content no longer fits.
  image.fileSize = 0;
  if (j.contains("fileSize")) {
    // Only texts cut to 255 bytes make a file longer than its content, so a
    // size far beyond any preset file is a mistake, not a file to write.
    const size_t size = getUnsigned(j.at("fileSize"), "fileSize", kMaxRecordedFileSize);
    // A recorded size is kept when the content still fits into it.
    try {
      // Run only to see whether it throws; the encoded bytes are dropped.
      encodePresetSet(s, size);
      image.fileSize = size;
    } catch (const Failure&) {
    }
  }
}

// ---- readable dump ------------------------------------------------------------------

namespace {

// Quotes a text for the terminal. Quotes and backslashes get a backslash, and control characters
// become \x and two digits. Bytes from 0x80 up are kept in valid UTF-8 but escaped otherwise, so a
// lone E9 prints as \xe9.
std::string showText(const std::string& s) {
  std::string out = "\"";
  const bool utf8 = validUtf8(s);
  // The loop variable is unsigned on purpose: as a signed char, E9 would be negative, pass the
  // test for control characters and print as ffffffe9.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f || (!utf8 && c >= 0x80)) {
      char buf[8];
      snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string showValue(double v) {
  char buf[64];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, ptr) : std::string("?");
}

void showPreset(std::string& out, const COvrixAudioPreset& p, const char* indent) {
  for (const auto& [id, value] : p.params) {
    char line[160];
    // paramKey falls back to the plain number for an id without a name; comparing it with that
    // number is how the remark is chosen.
    snprintf(line, sizeof line, "%s%-36s %s\n", indent,
             (paramKey(id) + (paramKey(id) != std::to_string(id) ? "" : " (no name)")).c_str(),
             showValue(value).c_str());
    out += line;
  }
  for (const auto& [id, bytes] : p.chunks)
    out += std::string(indent) + "chunk " + std::to_string(id) + ": " + std::to_string(bytes.size()) +
           " bytes\n";
}

// What a preset's second means for the person choosing it.
std::string secondInWords(const COvrixAudioPresetSet& set, const COvrixAudioPreset& p) {
  const std::string name = selectionName(set, p.first);
  const std::string byName = name.empty() ? "" : " or --select " + name;
  const std::string pair = std::to_string(p.first) + "," + std::to_string(p.second);
  // Seconds 0 and 1 are fixed presets. From 2 on, the second stands for media type second - 2, so
  // 3 means media type 1.
  if (p.second < 2)
    return "second " + std::to_string(p.second) + ": a fixed preset, the media type does not change it (--select " +
           pair + ")";
  const int media = p.second - 2;
  const std::string device = deviceName(media);
  // Media types 0 and 1 are offered through --device with their name, higher ones only by number.
  const std::string how = media <= 1 ? "--device " + device : "--media-type " + std::to_string(media);
  std::string out = "second " + std::to_string(p.second) + ": the " + device +
                    (p.tagMask ? " sub-preset" : " preset") + ", in force while the selection follows the media type (--select " +
                    std::to_string(p.first) + ",2" + byName + ") and the media type is " +
                    std::to_string(media) + " (" + how + ")";
  // 2 has a double role: it is the preset for media type 0 and, in --select, the request to follow
  // the media type. It therefore cannot be picked directly, while 3 and up can.
  if (p.second == 2) return out + "; a second of 2 in --select always follows the media type";
  return out + ", or directly with --select " + pair;
}

}  // namespace

std::string listPresetFile(const std::string& path) {
  COvrixAudioPresetSet set;
  loadPresetFile(path, set);
  // What a plain run applies: the active selection with the default bits.
  int first = 0, second = 0, media = 0;
  set.GetActive(&first, &second, &media);
  // Turns "follow the media type" into the second that is looked up: with media type 1, a second
  // of 2 resolves to 3. Other values stand as they are.
  const int resolved = second == 2 ? media + 2 : second;
  const std::string inForce = describeSelection(set);
  std::string out;
  char line[512];
  snprintf(line, sizeof line, "  %-9s %-10s %-7s %-14s %-20s %s\n", "selection", "tag mask", "default",
           "text1", "text2", "params");
  out += line;
  for (const auto& [key, pp] : set.defaults) {
    const COvrixAudioPreset& p = *pp;
    // A base preset needs only the matching pair, a sub-preset also the default bit in its flags.
    // Several rows can thus carry the star for one selection.
    const bool isDefault = p.first == first && p.second == resolved &&
                           (p.tagMask == 0 || (p.flags & 1) != 0);
    const std::string sel = std::to_string(p.first) + "," + std::to_string(p.second);
    const std::string mask = p.tagMask ? std::to_string(p.tagMask) : "0 (base)";
    snprintf(line, sizeof line, "%c %-9s %-10s %-7s %-14s %-20s %zu\n", isDefault ? '*' : ' ', sel.c_str(),
             mask.c_str(), p.flags & 1 ? "yes" : "-", showText(p.text1).c_str(), showText(p.text2).c_str(),
             p.params.size());
    out += line;
  }
  out += std::to_string(set.defaults.size()) + " presets in " + inQuotes(path) + "; * in force without --select, "
         "--device or --tag: " + inForce + "\n";
  out += "a second of 2 or more is the preset for media type second - 2 (2 speaker, 3 headphones) of a "
         "selection that follows the media type; 'ovrix preset show' says it for each\n";
  return out;
}

// Prints the whole image, with path and bytes used just for the first line. The order follows the
// JSON form: header, names, default presets, then state.
std::string showPresetImage(const std::string& path, size_t bytes, PresetImage& image) {
  COvrixAudioPresetSet& s = image.set;
  std::string out;
  char line[256];
  out += "preset file " + inQuotes(path) + ", " + std::to_string(bytes) + " bytes\n";
  snprintf(line, sizeof line, "header: value %u (0x%08x), bytes %02x %02x %02x %02x\n", s.headerValue,
           s.headerValue, s.headerBytes[0], s.headerBytes[1], s.headerBytes[2], s.headerBytes[3]);
  out += line;
  if (!s.setName.empty()) out += "set name: " + showText(s.setName) + "\n";
  out += "name table: " + std::to_string(s.tableCodes.size()) + " entries\n";
  for (size_t i = 0; i < s.tableCodes.size(); ++i)
    out += "  code " + std::to_string(s.tableCodes[i]) + "  " +
           showText(i < s.tableNames.size() ? s.tableNames[i] : "") + "\n";
  out += "default presets: " + std::to_string(s.defaults.size()) + "\n";
  for (const auto& [key, pp] : s.defaults) {
    const COvrixAudioPreset& p = *pp;
    snprintf(line, sizeof line, "  selection %d,%d  tag mask 0x%08x (%s)  flags 0x%04x%s\n", p.first,
             p.second, p.tagMask, p.tagMask ? "sub-preset" : "base", p.flags,
             p.flags & 1 ? " (default bit)" : "");
    out += line;
    out += "    " + secondInWords(s, p) + "\n";
    out += "    text1 " + showText(p.text1) + "  text2 " + showText(p.text2) + "\n";
    out += "    " + std::to_string(p.params.size()) + " parameters, " +
           std::to_string(p.chunks.size()) + " chunks\n";
    showPreset(out, p, "      ");
  }
  // Nothing from a malformed section is listed, so partly read entries are not taken for the
  // file's content.
  if (!image.stateReadable) {
    out += "state section: malformed\n";
  } else {
    out += std::string("state section: bypass ") + (s.bypass ? "on" : "off") + ", " +
           std::to_string(s.mediaTypes.size()) + " media type entries, " +
           std::to_string(s.tags.size()) + " tags, " + std::to_string(s.userMods.size()) +
           " user modification presets\n";
    for (const auto& [key, value] : s.mediaTypes)
      out += "  media type " + std::to_string(value) + " (key " + std::to_string(key) + ")\n";
    for (const auto& [key, tag] : s.tags)
      out += "  tag " + std::to_string(tag) + " for selection " + std::to_string((key >> 16) & 0xFF) +
             "," + std::to_string(key & 0xFF) + "\n";
    for (const auto& [key, pp] : s.userMods) {
      out += "  user modifications (recorded under selection " + std::to_string(pp->first) + "," +
             std::to_string(pp->second) + ")\n";
      showPreset(out, *pp, "      ");
    }
  }
  return out;
}

}  // namespace ovrixtool
