#include "bay.h"

#include <utility>

#include "platform/bytes.h"

namespace tachyra::testing {

namespace {
constexpr std::uint8_t kSetCdSpeed = 0xBB;
constexpr std::size_t kSetCdSpeedReadSpeed = 2;
}  // namespace

std::string ScenarioText(std::string_view platform, std::string_view aspi, std::string_view drives,
                         std::string_view extra) {
  std::string text = "{\"platform\": \"" + std::string(platform) + "\", \"aspi\": " + std::string(aspi) +
                     ", \"drives\": [" + std::string(drives) + "]";
  if (!extra.empty()) text += ", " + std::string(extra);
  return text + "}";
}

Bay::Bay(platform::emulated::Scenario scenario, Transport transport) {
  auto emulated = std::make_unique<platform::emulated::EmulatedPlatform>(std::move(scenario));
  auto store = std::make_unique<RecordingRegistry>();
  platform_ = emulated.get();
  registry_ = store.get();
  registry_->requestCount = [emulated = platform_] { return emulated->Requests().size(); };
  context_ = std::make_unique<app::AppContext>(std::move(emulated), std::move(store));
  if (transport == Transport::Up) found_ = context_->transport().InitScsi();
}

Bay::Bay(std::string_view scenarioText, Transport transport)
    : Bay(platform::emulated::ParseScenario(scenarioText, "test scenario"), transport) {}

std::vector<std::vector<std::uint8_t>> Bay::Cdbs() const {
  std::vector<std::vector<std::uint8_t>> cdbs;
  for (const auto& request : platform_->Requests()) cdbs.push_back(request.cdb);
  return cdbs;
}

std::vector<std::uint8_t> Bay::Opcodes() const {
  std::vector<std::uint8_t> opcodes;
  for (const auto& request : platform_->Requests()) {
    if (!request.cdb.empty()) opcodes.push_back(request.cdb[0]);
  }
  return opcodes;
}

std::vector<int> Bay::SetCdSpeeds() const {
  std::vector<int> speeds;
  for (const auto& request : platform_->Requests()) {
    if (request.cdb.size() >= kSetCdSpeedReadSpeed + 2 && request.cdb[0] == kSetCdSpeed) {
      speeds.push_back(platform::getBe16(request.cdb, kSetCdSpeedReadSpeed));
    }
  }
  return speeds;
}

}  // namespace tachyra::testing
