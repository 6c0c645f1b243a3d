// An emulated drive bay for tests: the scenario's drives behind the stack a
// process builds (AppContext: platform, transport, drive commands, settings)
// over an in-memory settings store that records what is written, with the
// queries tests of every layer share.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_context.h"
#include "commands/drive_commands.h"
#include "drive/scsi_transport.h"
#include "platform/emulated/emulated_platform.h"
#include "platform/emulated/scenario.h"
#include "recording_registry.h"
#include "settings/settings_registry.h"

namespace tachyra::testing {

// Scenario text: `platform` ("linux", "nt5", ...), `aspi` (JSON or "null")
// and the drives' JSON objects, comma-separated; `extra` adds top-level keys.
std::string ScenarioText(std::string_view platform, std::string_view aspi, std::string_view drives,
                         std::string_view extra = {});

// Whether the bay runs discovery (InitScsi) itself, or leaves it to the code
// under test (the main window's start-up, a program's first run).
enum class Transport { Up, Down };

class Bay {
 public:
  explicit Bay(platform::emulated::Scenario scenario, Transport transport = Transport::Up);
  explicit Bay(std::string_view scenarioText, Transport transport = Transport::Up);

  platform::emulated::EmulatedPlatform& platform() { return *platform_; }
  const platform::emulated::EmulatedPlatform& platform() const { return *platform_; }
  RecordingRegistry& registry() { return *registry_; }
  // The stack; gone once TakeContext handed it over.
  app::AppContext& context() { return *context_; }
  drive::ScsiTransport& transport() { return context_->transport(); }
  commands::DriveCommands& commands() { return context_->commands(); }
  settings::SettingsRegistry& settings() { return context_->settings(); }
  // What discovery counted (InitScsi's result); 0 while the transport is down.
  int found() const { return found_; }

  // Hands the stack to a program under test. platform() and registry() stay
  // valid while the program keeps it.
  std::unique_ptr<app::AppContext> TakeContext() { return std::move(context_); }

  // The requests the drives received, in order: their CDBs, their opcodes,
  // and the read speeds (KB/s) of the SET CD SPEED commands among them.
  std::vector<std::vector<std::uint8_t>> Cdbs() const;
  std::vector<std::uint8_t> Opcodes() const;
  std::vector<int> SetCdSpeeds() const;

 private:
  platform::emulated::EmulatedPlatform* platform_ = nullptr;
  RecordingRegistry* registry_ = nullptr;
  std::unique_ptr<app::AppContext> context_;
  int found_ = 0;
};

}  // namespace tachyra::testing
