// An emulated drive bay from inline scenario text, with the transport found
// on it, for tests that run the drive and command layers end to end.
#pragma once

#include <string>
#include <string_view>

#include "drive/scsi_transport.h"
#include "platform/emulated/emulated_platform.h"

namespace tachyra::testing {

// Scenario text: `platform` ("linux", "nt5", ...), `aspi` (JSON or "null")
// and the drives' JSON objects, comma-separated.
inline std::string ScenarioText(std::string_view platform, std::string_view aspi,
                                std::string_view drives, std::string_view extra = {}) {
  std::string text = "{\"platform\": \"" + std::string(platform) + "\", \"aspi\": " + std::string(aspi) +
                     ", \"drives\": [" + std::string(drives) + "]";
  if (!extra.empty()) text += ", " + std::string(extra);
  return text + "}";
}

struct Bay {
  explicit Bay(const std::string& scenarioText)
      : platform(platform::emulated::ParseScenario(scenarioText, "test scenario")),
        transport(platform),
        found(transport.InitScsi()) {}
  platform::emulated::EmulatedPlatform platform;
  drive::ScsiTransport transport;
  int found;
};

}  // namespace tachyra::testing
