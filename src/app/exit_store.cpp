#include "app/exit_store.h"

#include <algorithm>
#include <utility>

#include "app/app_context.h"
#include "platform/bytes.h"
#include "settings/settings_registry.h"

namespace tachyra::app {

bool ExitStoreOutcome::AllWritten() const {
  return settings != Settings::NotStored &&
         std::none_of(drives.begin(), drives.end(), [](const DriveStoreOutcome& drive) {
           return drive.result == DriveStoreOutcome::Result::NotStored;
         });
}

std::vector<std::string> DescribeNotStored(const ExitStoreOutcome& outcome) {
  // Parts that failed for the same reason share a line: a settings file that
  // cannot be written fails them all alike.
  std::vector<std::pair<std::string, std::string>> groups;  // reason, parts
  const auto add = [&groups](const std::string& why, const std::string& what) {
    for (auto& [reason, parts] : groups) {
      if (reason == why) {
        parts += ", " + what;
        return;
      }
    }
    groups.emplace_back(why, what);
  };
  if (outcome.settings == ExitStoreOutcome::Settings::NotStored) {
    add(outcome.settingsProblem, "the restore flag and the selected drive");
  }
  for (const DriveStoreOutcome& drive : outcome.drives) {
    if (drive.result == DriveStoreOutcome::Result::NotStored) {
      const std::size_t start = drive.line.find_first_not_of(' ');
      add(drive.problem,
          "the speed of " + (start == std::string::npos ? drive.line : drive.line.substr(start)));
    }
  }
  std::vector<std::string> lines;
  for (const auto& [reason, parts] : groups) {
    std::string line = parts + ": " + reason;
    line[0] = platform::toUpperAscii(line[0]);
    lines.push_back(std::move(line));
  }
  return lines;
}

ExitStoreOutcome StoreOnExit(AppContext& context, const MainWindowState& state,
                             ExitStoreScope scope) {
  ExitStoreOutcome outcome;
  settings::SettingsRegistry& settings = context.settings();
  // One read and one write of a settings file for all of it.
  settings::SettingsUpdate update(settings);
  if (scope == ExitStoreScope::SettingsAndSpeeds) {
    outcome.settingsProblem = context.WriteSettings(
        [&] { settings.SaveSettings(state.RestoreAtStartup, state.CurrentDrive); });
    outcome.settings = outcome.settingsProblem.empty() ? ExitStoreOutcome::Settings::Stored
                                                       : ExitStoreOutcome::Settings::NotStored;
  }
  const auto& entries = state.DriveTable.entries;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    DriveStoreOutcome drive;
    drive.address = entries[i];
    if (i < state.Drives.size()) drive.line = state.Drives[i].line;
    context.clearSettingsWriteFailure();
    // One speed query per drive, inside SaveCurrentSpeed: what it wrote, if
    // anything, tells whether the speed could be read.
    settings.SaveCurrentSpeed(drive.address.ha, drive.address.target);
    if (context.settingsWriteFailed()) {
      drive.result = DriveStoreOutcome::Result::NotStored;
      drive.problem = context.settingsWriteProblem();
    } else if (const auto stored = context.storedDword(settings::kSpeedValue)) {
      drive.result = DriveStoreOutcome::Result::Stored;
      drive.kbps = static_cast<int>(*stored);
    }
    outcome.drives.push_back(std::move(drive));
  }
  // What the update could not write in the end was not stored either.
  context.clearSettingsWriteFailure();
  if (!update.End()) {
    const std::string problem = context.settingsWriteProblem();
    if (outcome.settings == ExitStoreOutcome::Settings::Stored) {
      outcome.settings = ExitStoreOutcome::Settings::NotStored;
      outcome.settingsProblem = problem;
    }
    for (DriveStoreOutcome& drive : outcome.drives) {
      if (drive.result == DriveStoreOutcome::Result::Stored) {
        drive.result = DriveStoreOutcome::Result::NotStored;
        drive.problem = problem;
      }
    }
  }
  context.clearSettingsWriteFailure();
  return outcome;
}

}  // namespace tachyra::app
