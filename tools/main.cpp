// ovrix: run audio files through the effect library, list its parameters,
// read and write preset files as JSON, and play the demo.

#include <math.h>
#include <stdio.h>

#include <CLI/CLI.hpp>
#include <charconv>
#include <string>
#include <vector>

#include "OvrixAudio.h"
#include "OvrixParams.h"
#include "audio.h"
#include "common.h"
#include "demo.h"
#include "lv2ttl.h"
#include "presetio.h"

using namespace ovrixtool;
using Json = nlohmann::ordered_json;

namespace {

// "NAME=VALUE" or "ID=VALUE".
std::pair<uint32_t, double> parseSet(const std::string& arg) {
  const size_t eq = arg.find('=');
  if (eq == std::string::npos || eq == 0)
    throw Failure("malformed --set " + inQuotes(arg) + ": expected ID_OR_NAME=VALUE");
  const uint32_t id = resolveParamId(arg.substr(0, eq), ovrix::kParamCount - 1);
  const std::string text = arg.substr(eq + 1);
  const std::optional<double> value = parseDouble(text);
  if (!value) throw Failure("malformed value " + inQuotes(text) + " in --set " + inQuotes(arg));
  return {id, *value};
}

std::pair<int, int> parseSelect(const std::string& arg) {
  const size_t comma = arg.find(',');
  if (comma != std::string::npos) {
    const auto a = parseInteger(arg.substr(0, comma));
    const auto b = parseInteger(arg.substr(comma + 1));
    if (a && b && *a >= -1 && *a <= 255 && *b >= -1 && *b <= 255)
      return {static_cast<int>(*a), static_cast<int>(*b)};
  }
  throw Failure("malformed --select " + inQuotes(arg) +
                ": expected FIRST,SECOND (numbers 0 to 255, -1 keeps the active one)");
}

std::string valueText(double v) {
  char buf[64];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, ptr) : "?";
}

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

constexpr int kParamsChannels = 2;
constexpr double kParamsRate = 48000.0;

void listParams(bool json) {
  OvrixAudioEngine* engine = OvrixAudio_Init(kParamsChannels, kParamsRate);
  if (!engine) throw Failure("the engine could not be created");
  Json rows = Json::array();
  if (!json)
    printf("%-4s %-34s %-10s %-14s %s\n", "id", "name", "module", "value after setup", "unit or range");
  for (const ovrix::ParamInfo& p : ovrix::kParams) {
    // A read that the engine does not answer leaves the sentinel in place.
    std::optional<double> value;
    if (p.kind != ovrix::ParamKind::Ignored && p.kind != ovrix::ParamKind::SetOnly) {
      OvrixAudioParam q{p.id, -12345.678};
      OvrixAudio_GetParameter(engine, &q);
      if (q.value != -12345.678) value = q.value;
    }
    if (json) {
      Json r = Json::object();
      r["id"] = p.id;
      r["name"] = p.name.empty() ? Json(nullptr) : Json(std::string(p.name));
      r["module"] = p.module.empty() ? Json(nullptr) : Json(std::string(p.module));
      r["unit"] = std::string(p.unit);
      r["kind"] = std::string(kindText(p.kind));
      r["value"] = value && isfinite(*value) ? Json(*value) : Json(nullptr);
      rows.push_back(std::move(r));
    } else {
      printf("%-4d %-34s %-10s %-17s %s\n", p.id,
             p.name.empty() ? "-" : std::string(p.name).c_str(),
             p.module.empty() ? "ignored" : std::string(p.module).c_str(),
             value ? valueText(*value).c_str() : "-", std::string(p.unit).c_str());
    }
  }
  OvrixAudio_Release(engine);
  if (json) {
    Json doc = Json::object();
    doc["channels"] = kParamsChannels;
    doc["sampleRate"] = kParamsRate;
    doc["params"] = std::move(rows);
    printf("%s\n", doc.dump(2).c_str());
  }
}

void printNotes(const std::vector<std::string>& notes) {
  for (const std::string& n : notes) fprintf(stderr, "ovrix: note: %s\n", n.c_str());
}

void presetShow(const std::string& path) {
  PresetImage image;
  std::vector<std::string> notes;
  readPresetImage(path, image, notes);
  const size_t bytes = readFileBytes(path, "preset file").size();
  fputs(showPresetImage(path, bytes, image).c_str(), stdout);
  printNotes(notes);
}

void writeText(const std::string& path, const std::string& text) {
  AtomicOutput out(path);
  out.write(text.data(), text.size());
  out.commit();
}

void presetExport(const std::string& path, const std::string& outPath) {
  PresetImage image;
  std::vector<std::string> notes;
  readPresetImage(path, image, notes);
  const std::string text = presetImageToJson(image).dump(2) + "\n";
  printNotes(notes);
  if (outPath.empty() || outPath == "-")
    fputs(text.c_str(), stdout);
  else
    writeText(outPath, text);
}

void presetImport(const std::string& jsonPath, const std::string& outPath) {
  const std::vector<unsigned char> bytes = readFileBytes(jsonPath, "JSON file");
  Json json;
  try {
    json = Json::parse(bytes.begin(), bytes.end());
  } catch (const Json::parse_error& e) {
    std::string what = e.what();
    const size_t colon = what.find("] ");
    if (colon != std::string::npos) what = what.substr(colon + 2);
    throw Failure("malformed JSON in " + inQuotes(jsonPath) + ": " + what);
  }
  PresetImage image;
  presetImageFromJson(json, image);
  const std::vector<unsigned char> file = encodePresetSet(image.set, image.fileSize);
  AtomicOutput out(outPath);
  out.write(file.data(), file.size());
  out.commit();
}

}  // namespace

int main(int argc, char** argv) {
  installCleanupHandlers();
  CLI::App app{"ovrix: run audio through the effect library and work with its preset files"};
  app.require_subcommand(1);

  // process
  std::string in, out;
  ProcessOptions po;
  std::string presetPath, select;
  std::vector<std::string> sets;
  int mediaType = -1;
  unsigned int tag = 0;
  auto* process = app.add_subcommand("process", "run an audio file through one effect object");
  process->add_option("IN", in, "input audio file (any format libsndfile reads, mono or stereo)")->required();
  process->add_option("OUT", out, "output WAV file, 16-bit PCM (may be IN)")->required();
  auto* presetOpt = process->add_option("--preset", presetPath, "preset file to load");
  auto* selectOpt = process->add_option("--select", select, "selection FIRST,SECOND in force from the first sample");
  auto* mediaOpt = process->add_option("--media-type", mediaType, "media type (0 or more)")->check(CLI::NonNegativeNumber);
  auto* tagOpt = process->add_option("--tag", tag, "tag choosing sub-presets of the selection");
  process->add_option("--set", sets, "ID_OR_NAME=VALUE written after the preset, in order")->allow_extra_args(false);
  process->add_option("--block", po.blockFrames, "frames per process call (default 1024)")->capture_default_str();
  process->add_flag("--bypass", po.bypass, "bypass the chain (as a host's disable)");
  process->add_flag("--compensate-latency", po.compensateLatency,
                    "remove the chain's 64-frame look-ahead delay so that output lines up with input");
  process->add_flag("-q,--quiet", po.quiet, "no progress bar and no notes");

  // params
  bool paramsJson = false;
  auto* params = app.add_subcommand("params", "list every parameter id with its value after set-up");
  params->add_flag("--json", paramsJson, "as JSON");

  // preset
  auto* preset = app.add_subcommand("preset", "read and write preset files");
  preset->require_subcommand(1);
  std::string presetFile, presetOut, jsonIn;
  auto* show = preset->add_subcommand("show", "readable dump of a preset file");
  show->add_option("FILE", presetFile, "preset file")->required();
  auto* exportCmd = preset->add_subcommand("export", "preset file to JSON");
  exportCmd->add_option("FILE", presetFile, "preset file")->required();
  exportCmd->add_option("-o,--output", presetOut, "JSON file to write (default: standard output)");
  auto* importCmd = preset->add_subcommand("import", "JSON to preset file");
  importCmd->add_option("IN", jsonIn, "JSON file")->required();
  importCmd->add_option("-o,--output", presetOut, "preset file to write")->required();

  // demo
  std::string demoDir = "ovrix-demo";
  std::string demoPreset;
  auto* demo = app.add_subcommand("demo", "synthesise a clip, process it with the bundled preset, compare levels");
  demo->add_option("-o,--output", demoDir, "directory for demo-input.wav and demo-output.wav")->capture_default_str();
  demo->add_option("--preset", demoPreset, "preset file instead of the bundled one");

  const Lv2TtlCommand lv2ttl(app);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    fprintf(stderr, "ovrix: %s (see 'ovrix --help')\n", e.what());
    return 2;
  }

  try {
    if (*process) {
      if (*presetOpt) po.presetPath = presetPath;
      if (*selectOpt) po.select = parseSelect(select);
      if (*mediaOpt) po.mediaType = mediaType;
      if (*tagOpt) po.tag = tag;
      for (const std::string& s : sets) po.sets.push_back(parseSet(s));
      processFile(in, out, po);
    } else if (*params) {
      listParams(paramsJson);
    } else if (*show) {
      presetShow(presetFile);
    } else if (*exportCmd) {
      presetExport(presetFile, presetOut);
    } else if (*importCmd) {
      presetImport(jsonIn, presetOut);
    } else if (*demo) {
      runDemo(demoDir, demoPreset.empty() ? defaultPresetPath() : demoPreset);
    } else if (lv2ttl.chosen()) {
      lv2ttl.run();
    }
  } catch (const Failure& e) {
    fprintf(stderr, "ovrix: %s\n", e.what());
    return 1;
  } catch (const std::exception& e) {
    fprintf(stderr, "ovrix: %s\n", e.what());
    return 1;
  }
  return 0;
}
