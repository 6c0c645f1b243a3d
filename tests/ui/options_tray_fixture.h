// Shared pieces of the editor and tray widget tests: an emulated drive bay
// with a settings store that records every write, and (modal_answerer.h) a
// helper that answers modal message boxes.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_context.h"
#include "commands/drive_commands.h"
#include "drive/scsi_transport.h"
#include "platform/emulated/emulated_platform.h"
#include "platform/emulated/scenario.h"
#include "platform/registry_memory.h"
#include "settings/settings_registry.h"
#include "../settings/recording_registry.h"
#include "modal_answerer.h"

namespace tachyra::ui::test {

using testing::RecordingRegistry;
using testing::RegistryWrite;

// An emulated bay from scenario text, its transport up unless the test
// leaves that to the main window's start-up.
struct Bay {
  explicit Bay(std::string_view scenarioJson, bool transportUp = true) {
    auto emulated = std::make_unique<platform::emulated::EmulatedPlatform>(
        platform::emulated::ParseScenario(scenarioJson, "test scenario"));
    auto store = std::make_unique<RecordingRegistry>();
    platform = emulated.get();
    registry = store.get();
    registry->requestCount = [p = platform] { return p->Requests().size(); };
    context = std::make_unique<app::AppContext>(std::move(emulated), std::move(store));
    if (transportUp) context->transport().InitScsi();
  }

  commands::DriveCommands& commands() { return context->commands(); }
  settings::SettingsRegistry& settings() { return context->settings(); }

  // The read speeds (KB/s) of every SET CD SPEED sent so far, in order.
  std::vector<int> SpeedRequests() const {
    std::vector<int> speeds;
    for (const auto& request : platform->Requests()) {
      if (!request.cdb.empty() && request.cdb[0] == 0xBB && request.cdb.size() >= 4) {
        speeds.push_back(request.cdb[2] << 8 | request.cdb[3]);
      }
    }
    return speeds;
  }

  platform::emulated::EmulatedPlatform* platform = nullptr;
  RecordingRegistry* registry = nullptr;
  std::unique_ptr<app::AppContext> context;
};

}  // namespace tachyra::ui::test
