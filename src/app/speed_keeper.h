// Keeps each listed drive at its speed in force while the program runs.
//
// A drive forgets a speed set with SET CD SPEED when its medium changes, when
// it is reset (resume from suspend), and a drive plugged in later was never
// set. After each of these the speed in force is sent again: the model's
// stored speed (as at start) until the user chooses another in this run.
// A drive without a medium gets nothing until one arrives, and a drive whose
// speed in force is the maximum, never changed in the run, gets nothing
// either: it runs at its maximum already. Drives that come and go join and
// leave the drive list, so that Exit stores what is listed.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/main_window_state.h"
#include "platform/platform.h"

namespace tachyra::app {

// Where the speed in force comes from.
enum class SpeedSource {
  // The desktop app: the stored speed when "Restore Speed" was set at start,
  // replaced by the user's choice in the window (FoundDrive::speedInForce).
  InForce,
  // tachyractl watch: the model's stored speed, read again at each event,
  // so that `set --save` in another terminal takes effect at the next one.
  Stored,
};

// One thing done about the events, for a line of output or a refresh.
struct KeeperAction {
  enum class Kind {
    Listed,    // a drive appeared and joined the list
    Unlisted,  // a listed drive disappeared
    Sent,      // the speed in force was sent
  };
  Kind kind = Kind::Sent;
  DriveAddress address;
  std::string line;    // the drive's line in the drive list
  std::string cause;   // "medium changed", "resumed", "added", "started"
  int kbps = 0;        // Sent: the speed sent
  int status = 0;      // Sent: SetReadSpeed's status
};

struct KeeperOutcome {
  std::vector<KeeperAction> actions;
  bool listChanged = false;     // drives joined or left: refill the drive list
  bool currentChanged = false;  // CurrentDrive is another drive (or none is left)
};

class SpeedKeeper {
 public:
  SpeedKeeper(MainWindowState& state, commands::DriveCommands& commands,
              settings::SettingsRegistry& settings, SpeedSource source);

  // After the start-up walk: with SpeedSource::Stored, every listed drive's
  // speed in force becomes its model's stored speed.
  void Begin();

  // Sends every listed drive its speed in force now, by the rule above
  // (tachyractl watch at its start).
  KeeperOutcome ApplyAll(const std::string& cause);

  // Handles the events a platform delivered, in order.
  KeeperOutcome Handle(const std::vector<platform::DriveEvent>& events);

 private:
  // Finds the drives again after drives came or went and merges the new
  // list with the old one: a drive still there keeps its state.
  void Relist(KeeperOutcome& outcome);
  std::optional<DriveAddress> Resolve(const platform::DriveEvent& event);
  void Apply(FoundDrive& drive, const std::string& cause, KeeperOutcome& outcome);
  std::optional<int> StoredSpeedFor(const FoundDrive& drive);

  MainWindowState& state_;
  commands::DriveCommands& commands_;
  settings::SettingsRegistry& settings_;
  SpeedSource source_;
};

// One line for an action, as tachyractl watch prints it:
// " [0:1]  ORBITEK CD-ROM OK-5240: medium changed; set to 24 X (4234 KB/s)".
std::string KeeperActionText(const KeeperAction& action);

}  // namespace tachyra::app
