// What Exit stores, decided once for every front end: the re-apply flag and
// the selected drive, then every listed drive's current speed in drive-list
// order; and how each of those went, so that a front end can tell the user
// what could not be stored and why.
#pragma once

#include <string>
#include <vector>

#include "app/main_window_state.h"

namespace tachyra::app {

class AppContext;

struct DriveStoreOutcome {
  enum class Result {
    Stored,        // "Speed" holds `kbps`
    SpeedUnknown,  // the drive's speed could not be read: nothing stored, an
                   // earlier value stays
    NotStored,     // the write failed; `problem` says why
  };
  DriveAddress address;
  std::string line;  // the drive-list line
  Result result = Result::SpeedUnknown;
  int kbps = 0;
  std::string problem;
};

struct ExitStoreOutcome {
  enum class Settings {
    Stored,     // "Restore Speed" and "Selected"
    Skipped,    // not asked for
    NotStored,  // `settingsProblem` says why
  };
  Settings settings = Settings::Skipped;
  std::string settingsProblem;
  std::vector<DriveStoreOutcome> drives;  // DriveTable order

  // True when no write failed (drives whose speed is unknown store nothing
  // and are no failure).
  bool AllWritten() const;
};

// What could not be stored, one line per reason: "the restore flag and the
// selected drive, the speed of [0:0] VELOXA DVD-RW VX-2080: <why>". Empty
// when every write succeeded.
std::vector<std::string> DescribeNotStored(const ExitStoreOutcome& outcome);

enum class ExitStoreScope {
  SettingsAndSpeeds,  // Exit
  SpeedsOnly,         // a front end with no selection of its own
};

// Stores what Exit stores for `state` (its RestoreAtStartup, CurrentDrive and
// DriveTable) through `context`'s settings, and reports each part. Writes
// are made as Exit makes them, one per part, so a failure of one leaves the
// others to be tried.
ExitStoreOutcome StoreOnExit(AppContext& context, const MainWindowState& state,
                             ExitStoreScope scope = ExitStoreScope::SettingsAndSpeeds);

}  // namespace tachyra::app
