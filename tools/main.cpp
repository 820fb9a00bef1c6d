// ovrix: run audio files through the effect library, list its parameters,
// read and write preset files as JSON, and play the demo.

#include <math.h>
#include <stdio.h>

#include <CLI/CLI.hpp>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include <sndfile.h>

#include "OvrixAudio.h"
#include "OvrixParams.h"
#include "VelqorFX_OvrixAudio.h"
#include "audio.h"
#include "common.h"
#include "demo.h"
#include "output.h"
#include "process.h"
#include "lv2ttl.h"
#include "presetio.h"
#include "selection.h"
#include "settings.h"
#include "response.h"

using namespace ovrixtool;
using Json = nlohmann::ordered_json;

namespace {

// "NAME=VALUE" or "ID=VALUE".
std::pair<uint32_t, double> parseSet(const std::string& arg) {
  // Splits at the first '=', so "12=0.5" gives id 12 and value 0.5, and any further '=' belongs to
  // the value. An argument that starts with '=' has no name and is refused.
  const size_t eq = arg.find('=');
  if (eq == std::string::npos || eq == 0)
    throw Failure("malformed --set " + inQuotes(arg) + ": expected ID_OR_NAME=VALUE");
  const uint32_t id = resolveParamId(arg.substr(0, eq), ovrix::kParamCount - 1);
  const std::string text = arg.substr(eq + 1);
  const std::optional<double> value = parseDouble(text);
  if (!value) throw Failure("malformed value " + inQuotes(text) + " in --set " + inQuotes(arg));
  return {id, *value};
}

// There is no default case, so a compiler can warn when a new kind is not handled. The return
// after the switch serves values outside the enumerators.
std::string_view kindText(ovrix::ParamKind k) {
  switch (k) {
    case ovrix::ParamKind::Ignored: return "ignored";
    case ovrix::ParamKind::Value: return "value";
    case ovrix::ParamKind::Switch: return "switch";
    case ovrix::ParamKind::Inverted: return "inverted switch";
    case ovrix::ParamKind::BandType: return "band type";
    case ovrix::ParamKind::SetOnly: return "set only";
  }
  return "";
}

// The set-up under which the params command starts the effect. The JSON output states both
// numbers, since the values are read from an effect started with them.
constexpr int kParamsChannels = 2;
constexpr double kParamsRate = 48000.0;

// Every id with the value in force: the engine's defaults, or what a preset
// selection and --sets leave in force. Values print as the shortest number
// that, set again, reads back the same; a getter that reports another number
// than the one set shows both.
void listParams(bool json, const ProcessOptions& o) {
  // In text form a preset or any --set switches to the settings report, so the table further down
  // shows defaults only. The JSON form takes the loop in either case.
  if (!json && (o.presetPath || !o.sets.empty())) {
    fputs(settingsReport(o, kParamsChannels, kParamsRate).c_str(), stdout);
    return;
  }
  VelqorFX_OvrixAudioCoretexA9 fx;
  // The effect is started with all options before anything is read, because the rows report what
  // its engine holds afterwards.
  startEffect(fx, kParamsChannels, kParamsRate, o);
  // Holds only the ids that the preset or a --set wrote; an id missing here is reported as
  // "default".
  const std::map<uint32_t, Written> written = writtenValues(*fx.presetSet, o);
  ParamProbe probe(fx.engine);
  Json rows = Json::array();
  if (!json)
    printf("%-4s %-34s %-10s %-24s %s\n", "id", "name", "module", "value after setup", "unit or range");
  for (const ovrix::ParamInfo& p : ovrix::kParams) {
    const uint32_t id = static_cast<uint32_t>(p.id);
    const auto w = written.find(id);
    const InForce f = inForce(probe, id, w != written.end() ? std::optional(w->second.value) : std::nullopt);
    const std::optional<double>& value = f.value;
    const std::optional<double>& reads = f.reads;
    if (json) {
      Json r = Json::object();
      r["id"] = p.id;
      r["name"] = p.name.empty() ? Json(nullptr) : Json(std::string(p.name));
      // This key is left out where there is no such name, whereas "name" and "module" are always
      // present and null when empty.
      if (const std::string eq2 = eq2Name(id); !eq2.empty()) r["toolName"] = eq2;
      r["module"] = p.module.empty() ? Json(nullptr) : Json(std::string(p.module));
      r["unit"] = std::string(p.unit);
      r["kind"] = std::string(kindText(p.kind));
      // "value" is what to set for this reading (null where no value does);
      // "reads" is the engine's reading where it is another number.
      r["value"] = value && isfinite(*value) ? Json(*value) : Json(nullptr);
      // Written only where it tells more than "value": 0.5 read for a value of 0.5 adds nothing,
      // but 3 read with no value gives "reads": 3. JSON has no infinity or NaN, so those become
      // null.
      if (reads && !(value && *reads == *value)) r["reads"] = isfinite(*reads) ? Json(*reads) : Json(nullptr);
      r["from"] = w != written.end() ? w->second.from : "default";
      rows.push_back(std::move(r));
    } else {
      // The column widths repeat those of the heading above the loop and have to change together
      // with them.
      printf("%-4d %-34s %-10s %-24s %s\n", p.id, paramKey(id).c_str(),
             p.module.empty() ? "ignored" : std::string(p.module).c_str(), f.text.empty() ? "-" : f.text.c_str(),
             std::string(p.unit).c_str());
    }
  }
  if (json) {
    // The ordered JSON type keeps keys in the order they are added, so the set-up stands before
    // the long parameter list.
    Json doc = Json::object();
    doc["channels"] = kParamsChannels;
    doc["sampleRate"] = kParamsRate;
    doc["params"] = std::move(rows);
    printf("%s\n", doc.dump(2).c_str());
  }
}

// Notes go to standard error, so they never mix with a dump or JSON sent to standard output.
void printNotes(const std::vector<std::string>& notes) {
  for (const std::string& n : notes) fprintf(stderr, "ovrix: note: %s\n", n.c_str());
}

void presetShow(const std::string& path) {
  PresetImage image;
  std::vector<std::string> notes;
  readPresetImage(path, image, notes);
  fputs(showPresetImage(path, image.fileBytes, image).c_str(), stdout);
  printNotes(notes);
}

void writeText(const std::string& path, const std::string& text) {
  // OutputFile takes "-" as standard output. For a regular file the text replaces the old content
  // only at the commit.
  OutputFile out(path);
  out.write(text.data(), text.size());
  out.commit();
}

void presetExport(const std::string& path, const std::string& outPath) {
  PresetImage image;
  std::vector<std::string> notes;
  readPresetImage(path, image, notes);
  // The whole text is built before the output is opened, so a preset file that cannot be read
  // leaves an existing JSON file as it was. dump() ends without a line break, hence the one added
  // here.
  const std::string text = presetImageToJson(image).dump(2) + "\n";
  printNotes(notes);
  writeText(outPath.empty() ? "-" : outPath, text);
}

// Parses, checks and encodes everything before the output is opened, so rejected JSON does not
// touch an existing preset file.
void presetImport(const std::string& jsonPath, const std::string& outPath) {
  const std::vector<unsigned char> bytes = readFileBytes(jsonPath, "JSON file");
  Json json;
  try {
    json = Json::parse(bytes.begin(), bytes.end());
  } catch (const Json::exception& e) {
    // A syntax error, or a number beyond what a double holds.
    std::string what = e.what();
    // The library's messages begin with a tag such as "[json.exception.parse_error.101] ".
    // Everything up to and including "] " is cut off, and a message without it is kept whole.
    const size_t colon = what.find("] ");
    if (colon != std::string::npos) what = what.substr(colon + 2);
    throw Failure("malformed JSON in " + inQuotes(jsonPath) + ": " + what);
  }
  // The parser silently keeps one of several equal keys, so repeats can only be found in the raw
  // bytes. By this point the bytes are known to parse as JSON.
  refuseDuplicateKeys(bytes, jsonPath);
  PresetImage image;
  ImportWarnings warnings;
  presetImageFromJson(json, image, &warnings);
  const std::vector<unsigned char> file = encodePresetSet(image.set, image.fileSize);
  OutputFile out(outPath);
  out.write(file.data(), file.size());
  out.commit();
  // Warnings come after the commit, so an import that fails reports its error alone.
  for (const std::string& w : warnings.lines) fprintf(stderr, "ovrix: warning: %s\n", w.c_str());
}

// These names must match the subcommands registered in main(). One missing here is refused as
// unknown before CLI11 gets to see it.
constexpr const char* kCommands[] = {"process", "params", "preset", "demo", "response", "lv2-ttl"};
constexpr const char* kPresetCommands[] = {"list", "show", "export", "import"};

// The first word that is not an option must name a command.
template <size_t N>
void checkCommand(int argc, char** argv, int at, const char* const (&names)[N], const std::string& where) {
  // A missing word or an option is not judged here: options such as --help go on to CLI11, and
  // main() handles the missing command itself.
  if (at >= argc || argv[at][0] == '-') return;
  for (const char* n : names)
    if (strcmp(argv[at], n) == 0) return;
  std::string list;
  for (const char* n : names) list += std::string(list.empty() ? "" : ", ") + n;
  throw Failure("unknown command " + inQuotes(argv[at]) + " (" + where + " knows " + list +
                "; see '" + where + " --help')");
}

// A NAME=VALUE among the files is a second setting after one --set.
void checkFileArguments(const std::vector<std::string>& files) {
  // Each --set takes a single value, so in "--set 1=2 3=4" the second setting lands among the
  // files. It is refused only if no file of that name exists and the part before '=' resolves to a
  // parameter.
  for (const std::string& f : files) {
    const size_t eq = f.find('=');
    if (eq == std::string::npos || eq == 0 || access(f.c_str(), F_OK) == 0) continue;
    try {
      resolveParamId(f.substr(0, eq), ovrix::kParamCount - 1);
    } catch (const Failure&) {
      // The part before '=' is no parameter, so the argument is taken for a file name that happens
      // to contain '='.
      continue;
    }
    throw Failure(inQuotes(f) + " looks like a setting: give each its own --set (--set A=1 --set B=2)");
  }
}

// A preset file is read more than once (checked, loaded, reported), so it
// cannot come from standard input.
void refuseStandardInputPreset(const std::string& path) {
  if (path == "-") throw Failure("--preset takes a file, not '-' (it is read more than once)");
}

CLI::Validator wholeNumber(int64_t low, int64_t high, const std::string& what) {
  // CLI11 takes an empty string as acceptance and any other text as the error message. The lambda
  // copies its captures because it runs during the parse, long after this function has returned.
  // "N" is the type name shown in the help.
  return CLI::Validator(
      [=](std::string& text) -> std::string {
        const std::optional<int64_t> v = parseInteger(text);
        if (v && *v >= low && *v <= high) return "";
        return "must be " + what + ", not " + inQuotes(text);
      },
      "N");
}

}  // namespace

int main(int argc, char** argv) {
  // Installed before any output is opened, so that an interrupt at any later point removes the
  // named temporary files listed in the slots.
  installCleanupHandlers();
  CLI::App app{"ovrix: run audio through the effect library and work with its preset files"};
  // Exactly one subcommand must be given, which is why the subcommands below can share variables.
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("ovrix ") + OVRIX_VERSION + " (" +
                                        sf_version_string() + ")");

  // process
  std::vector<std::string> files;
  ProcessRun run;
  // A reference into run, so the options set through po reach runProcess() without a copy. The
  // params command fills the same object.
  ProcessOptions& po = run.options;
  // presetPath, selection and sets are bound by both process and params; only one of the two is
  // parsed in a run.
  std::string presetPath, type;
  SelectionArgs selection;
  std::vector<std::string> sets;
  bool noDither = false, compensate = false;
  auto* process = app.add_subcommand("process", "run audio files through one effect object each");
  process->add_option("FILES", files,
                      "IN OUT, or IN... with --output-dir; '-' is standard input or output")
      ->required();
  process->add_option("-o,--output-dir", run.outputDir,
                      "process every IN into DIR, under its own name");
  process->add_option("-j,--jobs", run.jobs, "files at once with --output-dir (default: one per core)")
      ->check(wholeNumber(1, 1024, "1 to 1024"));
  // The option pointer is kept to tell later whether --type was given at all.
  auto* typeOpt = process->add_option("--type", type,
                                      "output container (" + writableTypes() +
                                          "); default: from OUT's extension, else WAV");
  process->add_option("--preset", presetPath, "preset file to load");
  addSelectionOptions(*process, selection);
  // Without allow_extra_args(false) one --set would also swallow the words after it, such as the
  // input and output names.
  process->add_option("--set", sets, "ID_OR_NAME=VALUE written after the preset, in order; repeat for more")
      ->allow_extra_args(false);
  process->add_flag("--force", run.force, "pass --set values that are not finite numbers on as they are");
  process->add_flag("-v,--print-settings", po.printSettings,
                    "print the selection and every value in force before processing");
  process->add_flag("--dry-run", po.dryRun, "print what --print-settings prints and process nothing");
  process->add_flag("--stereo-chain", po.stereoChain,
                    "run mono input as L = R through the stereo chain and write one channel");
  process->add_option("--block", po.blockFrames, "frames per process call")
      ->capture_default_str()
      ->check(wholeNumber(1, kMaxBlockFrames, "1 to " + std::to_string(kMaxBlockFrames) + " frames"));
  process->add_flag("--bypass", po.bypass, "bypass the chain (as a host's disable)");
  process->add_flag("--host-timing", po.hostTiming,
                    "keep the chain's 64-frame look-ahead delay, as a host hears it; the last 64 frames are lost");
  process->add_flag("--compensate-latency", compensate, "accepted for old scripts; now the default");
  process->add_flag("--no-dither", noDither, "round input of more than 16 bits instead of dithering");
  process->add_flag("-q,--quiet", po.quiet, "no progress bar, notes or summary");

  // params
  bool paramsJson = false;
  auto* params = app.add_subcommand("params", "list every parameter id with its value after set-up, "
                                    "or in force for a preset selection");
  params->add_flag("--json", paramsJson, "as JSON");
  params->add_option("--preset", presetPath, "preset file whose selection to show");
  addSelectionOptions(*params, selection);
  params->add_option("--set", sets, "ID_OR_NAME=VALUE written after the preset, in order")->allow_extra_args(false);

  // preset
  auto* preset = app.add_subcommand("preset", "read and write preset files");
  preset->require_subcommand(1);
  // presetFile serves list, show and export, and presetOut serves export and import.
  std::string presetFile, presetOut, jsonIn;
  auto* list = preset->add_subcommand("list", "one line per preset: selection, tag mask, default bit, texts");
  list->add_option("FILE", presetFile, "preset file")->required();
  auto* show = preset->add_subcommand("show", "readable dump of a preset file");
  show->add_option("FILE", presetFile, "preset file")->required();
  auto* exportCmd = preset->add_subcommand("export", "preset file to JSON");
  exportCmd->add_option("FILE", presetFile, "preset file")->required();
  exportCmd->add_option("-o,--output", presetOut, "JSON file to write (default: standard output)");
  auto* importCmd = preset->add_subcommand("import", "JSON to preset file");
  importCmd->add_option("IN", jsonIn, "JSON file")->required();
  // Required here but optional for export: a binary preset file goes to standard output only when
  // '-' asks for it.
  importCmd->add_option("-o,--output", presetOut, "preset file to write ('-': standard output)")->required();

  // demo
  std::string demoDir = "ovrix-demo";
  std::string demoPreset;
  auto* demo = app.add_subcommand("demo", "synthesise a clip, process it with the bundled preset, compare levels");
  demo->add_option("-o,--output", demoDir, "directory for demo-input.wav and demo-output.wav")->capture_default_str();
  demo->add_option("--preset", demoPreset, "preset file instead of the bundled one");

  // parseSet is handed over so that the response command can read settings by the same rules as
  // process and params.
  ResponseCommand response(app, parseSet);
  // The constructor registers the subcommand, so this has to stand before app.parse().
  const Lv2TtlCommand lv2ttl(app);

  try {
    // These checks run ahead of CLI11 so that a mistyped command is answered with the list of
    // known ones. The second word is checked only after "preset".
    checkCommand(argc, argv, 1, kCommands, "ovrix");
    if (argc > 1 && strcmp(argv[1], "preset") == 0) checkCommand(argc, argv, 2, kPresetCommands, "ovrix preset");
    // checkCommand() lets a missing word pass, so the bare program name is caught here.
    if (argc < 2) throw Failure("a command is needed: process, params, preset, response or demo (see 'ovrix --help')");
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    // The help and version requests derive from ParseError in CLI11, so their handlers must come
    // before its own. app.exit() prints the text and returns 0 for them.
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // Point to the help of the command being parsed.
    std::string where = "ovrix";
    // get_subcommands() without arguments returns only the parsed ones, so an error in "preset
    // export" points to 'ovrix preset export --help'.
    for (CLI::App* sub : app.get_subcommands()) {
      where += " " + sub->get_name();
      for (CLI::App* inner : sub->get_subcommands()) where += " " + inner->get_name();
    }
    fprintf(stderr, "ovrix: %s (see '%s --help')\n", e.what(), where.c_str());
    // Status 2 means the command line was refused at this stage. Checks made after the parse, such
    // as the number of files, end with 1.
    return 2;
  } catch (const Failure& e) {
    fprintf(stderr, "ovrix: %s\n", e.what());
    return 2;
  }

  try {
    if (*process || *params) {
      // Comes before the selection is resolved, which is given the same path.
      refuseStandardInputPreset(presetPath);
      if (!presetPath.empty()) po.presetPath = presetPath;
      const Selection chosen = resolveSelection(selection, presetPath);
      po.select = chosen.select;
      po.mediaType = chosen.mediaType;
      po.tag = chosen.tag;
      if (!po.quiet) printNotes(chosen.notes);
      // Kept in command-line order, which is the order in which they are to be written after the
      // preset.
      for (const std::string& s : sets) po.sets.push_back(parseSet(s));
      // params ends here, so the checks below apply to process only.
      if (*params) {
        listParams(paramsJson, po);
        return 0;
      }
      // Left alone unless the option was given, so that the container can still follow from the
      // output's extension.
      if (*typeOpt) {
        checkType(type);
        po.type = type;
      }
      po.dither = !noDither;
      // Must precede the count of files: "IN OUT --set 1=2 3=4" yields three files, and the count
      // would then give a message that hides the real slip.
      checkFileArguments(files);
      if (compensate && po.hostTiming) throw Failure("--compensate-latency and --host-timing exclude each other");
      if (compensate && !po.quiet)
        fprintf(stderr, "ovrix: note: --compensate-latency is the default now and can be left out\n");
      if (run.outputDir.empty() && files.size() != 2)
        throw Failure("process takes IN OUT, or several inputs with --output-dir DIR (see 'ovrix process --help')");
      // Without an output directory there are exactly two files here: the last becomes the output
      // and the first remains as the only input.
      if (run.outputDir.empty()) run.output = files.back(), files.pop_back();
      run.inputs = files;
      // The exit status of process comes from runProcess(), while the other commands report
      // failure by throwing.
      return runProcess(run);
    } else if (*list) {
      fputs(listPresetFile(presetFile).c_str(), stdout);
    } else if (*show) {
      presetShow(presetFile);
    } else if (*exportCmd) {
      presetExport(presetFile, presetOut);
    } else if (*importCmd) {
      presetImport(jsonIn, presetOut);
    } else if (response.chosen()) {
      response.run();
    } else if (*demo) {
      refuseStandardInputPreset(demoPreset);
      // The bundled preset is looked up only if none was given, so a preset of the user's own does
      // not depend on it.
      runDemo(demoDir, demoPreset.empty() ? defaultPresetPath() : demoPreset);
    } else if (lv2ttl.chosen()) {
      lv2ttl.run();
    }
  } catch (const Failure& e) {
    fprintf(stderr, "ovrix: %s\n", e.what());
    return 1;
  } catch (const std::exception& e) {
    // Errors from the standard library, such as a failed allocation, end in the same form and
    // status as a Failure.
    fprintf(stderr, "ovrix: %s\n", e.what());
    return 1;
  }
  return 0;
}
