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
  explicit Bay(platform::emulated::Scenario scenario, Transport discovery = Transport::Up);
  explicit Bay(std::string_view scenarioText, Transport discovery = Transport::Up);
  Bay(const Bay&) = delete;
  Bay& operator=(const Bay&) = delete;

 private:
  struct Parts {
    std::unique_ptr<app::AppContext> context;
    platform::emulated::EmulatedPlatform* platform = nullptr;
    RecordingRegistry* registry = nullptr;
  };
  static Parts Build(platform::emulated::Scenario scenario);
  Bay(Parts parts, Transport discovery);

  std::unique_ptr<app::AppContext> owned_;  // first: the members below refer into it

 public:
  // The stack and its parts. They stay valid after TakeContext for as long
  // as the program under test keeps the stack.
  platform::emulated::EmulatedPlatform& platform;
  RecordingRegistry& registry;
  app::AppContext& context;
  drive::ScsiTransport& transport;
  commands::DriveCommands& commands;
  settings::SettingsRegistry& settings;
  // What discovery counted (InitScsi's result); 0 while the transport is down.
  const int found;

  // Hands the stack to a program under test (once).
  std::unique_ptr<app::AppContext> TakeContext() { return std::move(owned_); }

  // The requests the drives received, in order: their CDBs, their opcodes,
  // and the read speeds (KB/s) of the SET CD SPEED commands among them.
  std::vector<std::vector<std::uint8_t>> Cdbs() const;
  std::vector<std::uint8_t> Opcodes() const;
  std::vector<int> SetCdSpeeds() const;
};

}  // namespace tachyra::testing
