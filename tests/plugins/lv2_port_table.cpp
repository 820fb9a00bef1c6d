// Prints the plugin's control ports as the port table defines them, one per
// line: index symbol minimum maximum default (inputs only) and properties.

#include <stdio.h>

#include "ports.h"

int main() {
  using namespace ovrix::lv2;
  for (const bool stereo : {true, false}) {
    printf("plugin %s\n", std::string(stereo ? kStereoUri : kMonoUri).c_str());
    for (uint32_t c = 0; c < kFixedControlCount; ++c) {
      const ControlSpec& s = kFixedControls[c];
      printf("%u %s %.17g %.17g %.17g %s\n", controlIndex(stereo, static_cast<FixedControl>(c)),
             std::string(s.symbol).c_str(), s.min, s.max, s.def,
             s.toggled ? "toggled" : s.integer ? "integer" : "-");
    }
    for (int i = 0; i < kParamPortCount; ++i) {
      const ovrix::ParamInfo& p = ovrix::kParams[kPortParamIds[i]];
      const Range r = paramRange(p.id);
      printf("%u %s %.17g %.17g %.17g %s\n", firstParamIndex(stereo) + i, portSymbol(p).c_str(), r.min, r.max,
             r.def, isToggled(p) ? "toggled" : isInteger(p) ? "integer" : "-");
    }
  }
  return 0;
}
