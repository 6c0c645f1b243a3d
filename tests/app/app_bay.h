// A process's stack over an emulated bay and an in-memory registry, with the
// helpers the app tests share.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app_context.h"
#include "commands/drive_commands.h"
#include "drive/scsi_transport.h"
#include "platform/emulated/emulated_platform.h"
#include "platform/emulated/scenario.h"
#include "platform/registry_memory.h"
#include "settings/settings_registry.h"

namespace tachyra::test {

// Builds the context over an emulated platform and an in-memory registry. It keeps raw pointers to
// both, taken before ownership moves into the context, so tests can inspect the requests sent and
// the values stored.
class Bay {
 public:
  explicit Bay(platform::emulated::Scenario scenario) {
    auto emulated = std::make_unique<platform::emulated::EmulatedPlatform>(std::move(scenario));
    emulated_ = emulated.get();
    auto registry = std::make_unique<platform::MemoryRegistry>();
    registry_ = registry.get();
    context_ = std::make_unique<app::AppContext>(std::move(emulated), std::move(registry));
  }
  // The JSON form parses the scenario first; "test scenario" is the name that parse errors use.
  explicit Bay(std::string_view scenarioJson)
      : Bay(platform::emulated::ParseScenario(scenarioJson, "test scenario")) {}

  app::AppContext& context() { return *context_; }
  commands::DriveCommands& commands() { return context_->commands(); }
  settings::SettingsRegistry& settings() { return context_->settings(); }
  platform::emulated::EmulatedPlatform& emulated() { return *emulated_; }
  platform::MemoryRegistry& store() { return *registry_; }

  // Opcodes of the requests the drives received, in order.
  std::vector<std::uint8_t> Opcodes() const {
    // A request with an empty CDB carries no opcode and is skipped.
    std::vector<std::uint8_t> opcodes;
    for (const auto& request : emulated_->Requests()) {
      if (!request.cdb.empty()) opcodes.push_back(request.cdb[0]);
    }
    return opcodes;
  }

  // The read speeds of the SET CD SPEED requests, in order.
  std::vector<int> SetCdSpeeds() const {
    std::vector<int> speeds;
    for (const auto& request : emulated_->Requests()) {
      // At least four CDB bytes are needed because the speed is bytes 2 and 3, high byte first:
      // 0x05 then 0x83 give 1411.
      if (request.cdb.size() >= 4 && request.cdb[0] == 0xBB) {
        speeds.push_back(request.cdb[2] << 8 | request.cdb[3]);
      }
    }
    return speeds;
  }

  // Writes a value below HKEY_LOCAL_MACHINE\Software\Tachyra[\subKey].
  void StoreDword(const std::string& subKey, std::string_view name, std::uint32_t value) {
    // Little-endian, as a REG_DWORD holds it: 1411 becomes 0x83, 0x05, 0x00, 0x00.
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value),
                                   static_cast<std::uint8_t>(value >> 8),
                                   static_cast<std::uint8_t>(value >> 16),
                                   static_cast<std::uint8_t>(value >> 24)};
    Store(subKey, name, platform::REG_DWORD, bytes);
  }
  void StoreText(const std::string& subKey, std::string_view name, std::string_view text) {
    // Only the text's own bytes are stored, with no terminating zero added.
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    Store(subKey, name, platform::REG_SZ, bytes);
  }

 private:
  void Store(const std::string& subKey, std::string_view name, std::uint32_t type,
             std::span<const std::uint8_t> data) {
    // An empty subKey writes to the program's own key, where flags such as the restore flag live.
    // Any other subKey, such as a drive's model key, becomes a key below it.
    const std::string path = subKey.empty() ? "Software\\Tachyra" : "Software\\Tachyra\\" + subKey;
    platform::HKEY key = platform::NULL_HKEY;
    registry_->RegCreateKeyExA(platform::HKEY_LOCAL_MACHINE, path, platform::REG_OPTION_NON_VOLATILE,
                               platform::KEY_ALL_ACCESS, key);
    registry_->RegSetValueExA(key, name, type, data);
    registry_->RegCloseKey(key);
  }

  platform::emulated::EmulatedPlatform* emulated_ = nullptr;
  platform::MemoryRegistry* registry_ = nullptr;
  // Owns the platform and registry that the two pointers above refer to; declared last, so it is
  // destroyed before them.
  std::unique_ptr<app::AppContext> context_;
};

}  // namespace tachyra::test
