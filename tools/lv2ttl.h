#pragma once
// `ovrix lv2-ttl`: the Turtle of the LV2 bundle (manifest, the two plugins'
// ports, one LV2 preset per selection of a preset file).

#include <CLI/CLI.hpp>
#include <string>

namespace ovrixtool {

class Lv2TtlCommand {
 public:
  explicit Lv2TtlCommand(CLI::App& app);
  bool chosen() const { return cmd_->parsed(); }
  void run() const;

 private:
  CLI::App* cmd_;
  std::string dir_;
  std::string preset_;
  std::string binary_ = "ovrix.so";
};

}  // namespace ovrixtool
