/*
 * Builds the emulated stack for tests and answers queries about the requests its drives received.
 * Build creates the platform and the recording store and keeps raw pointers to both before handing
 * them to an AppContext. The private constructor then binds Bay's references into that context and
 * runs discovery when asked.
 */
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

Bay::Parts Bay::Build(platform::emulated::Scenario scenario) {
  auto emulated = std::make_unique<platform::emulated::EmulatedPlatform>(std::move(scenario));
  auto store = std::make_unique<RecordingRegistry>();
  // The raw pointers are taken before the unique_ptrs are moved into the context.
  Parts parts{nullptr, emulated.get(), store.get()};
  // Each write the store records asks the platform for its request count at that moment, which
  // fills RegistryWrite::requestsBefore.
  parts.registry->requestCount = [drives = parts.platform] { return drives->Requests().size(); };
  parts.context = std::make_unique<app::AppContext>(std::move(emulated), std::move(store));
  return parts;
}

Bay::Bay(Parts parts, Transport discovery)
    : owned_(std::move(parts.context)),
      platform(*parts.platform),
      registry(*parts.registry),
      context(*owned_),
      transport(owned_->transport()),
      commands(owned_->commands()),
      settings(owned_->settings()),
      found(discovery == Transport::Up ? owned_->transport().InitScsi() : 0) {}

Bay::Bay(platform::emulated::Scenario scenario, Transport discovery)
    : Bay(Build(std::move(scenario)), discovery) {}

Bay::Bay(std::string_view scenarioText, Transport discovery)
    : Bay(platform::emulated::ParseScenario(scenarioText, "test scenario"), discovery) {}

std::vector<std::vector<std::uint8_t>> Bay::Cdbs() const {
  std::vector<std::vector<std::uint8_t>> cdbs;
  for (const auto& request : platform.Requests()) cdbs.push_back(request.cdb);
  return cdbs;
}

std::vector<std::uint8_t> Bay::Opcodes() const {
  std::vector<std::uint8_t> opcodes;
  for (const auto& request : platform.Requests()) {
    if (!request.cdb.empty()) opcodes.push_back(request.cdb[0]);
  }
  return opcodes;
}

std::vector<int> Bay::SetCdSpeeds() const {
  std::vector<int> speeds;
  for (const auto& request : platform.Requests()) {
    // SET CD SPEED holds its read speed big-endian in CDB bytes 2 and 3, so shorter CDBs are
    // skipped. For example, bytes 0x02 0xC2 give 706.
    if (request.cdb.size() >= kSetCdSpeedReadSpeed + 2 && request.cdb[0] == kSetCdSpeed) {
      speeds.push_back(platform::getBe16(request.cdb, kSetCdSpeedReadSpeed));
    }
  }
  return speeds;
}

}  // namespace tachyra::testing
