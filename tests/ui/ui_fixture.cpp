/*
 * Builds the emulated platform and a counting registry from a scenario, keeping raw pointers to
 * both before the app context takes ownership.
 */
#include "ui_fixture.h"

#include "platform/registry.h"

namespace tachyra::ui::test {

Bay::Bay(std::string_view scenarioJson) {
  auto emulated = std::make_unique<platform::emulated::EmulatedPlatform>(
      platform::emulated::ParseScenario(scenarioJson, "test scenario"));
  auto store = std::make_unique<CountingRegistry>();
  platform = emulated.get();
  registry = store.get();
  context = std::make_unique<app::AppContext>(std::move(emulated), std::move(store));
}

std::vector<int> Bay::SpeedRequests() const {
  std::vector<int> speeds;
  for (const auto& request : platform->Requests()) {
    if (request.cdb.size() >= 4 && request.cdb[0] == 0xBB) {
      // Bytes 2 and 3 hold the speed high byte first: 0x1B, 0x90 give 7056.
      speeds.push_back(request.cdb[2] << 8 | request.cdb[3]);
    }
  }
  return speeds;
}

}  // namespace tachyra::ui::test
