// The main window's state and behaviour without its widgets: the start-up
// drive walk, the details and speed list of the current drive, the choice of
// a speed, and what closing and Exit store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/speed_list.h"
#include "commands/drive_commands.h"

namespace tachyra::settings {
class SettingsRegistry;
}

namespace tachyra::app {

using commands::DriveAddress;

// The drives found at start, in drive-list order, and the one to select.
struct FoundDrives {
  std::vector<DriveAddress> entries;  // at most 8 x 16 = 128
  std::size_t startIndex = 0;
};

// One drive of the walk, for the drive list and for tachyractl.
struct FoundDrive {
  DriveAddress address;
  commands::InquiryStrings inquiry;  // untrimmed, as the drive answered
  std::string line;                  // " [%d:%d]  %s %s", vendor and product trimmed
  // Status of the SetReadSpeed that re-applied the stored speed; nullopt
  // when the walk did not re-apply.
  std::optional<int> reapplyStatus;
  int reappliedKbps = 0;  // the speed re-applied, when reapplyStatus is set
  // A stored "Speed" that SET CD SPEED cannot carry, re-applied as maximum
  // instead (as if none were stored).
  std::optional<std::uint32_t> ignoredStoredSpeed;
  // The system's name of the drive's device under pass-through (stays the
  // same while the drive is plugged in); empty under ASPI.
  std::string device;
  // The speed in force: sent again after a medium change, a resume or the
  // drive's arrival. None: nothing to keep (re-applying is off and the user
  // has chosen nothing).
  std::optional<int> speedInForce;
  // The user chose a speed for this drive during this run.
  bool changedInRun = false;
};

// The speed a drive is set to when its stored speed is re-applied: the
// stored "Speed", else 0xFFFF (maximum). A stored value the command cannot
// carry (0, above 0xFFFF, negative) counts as none and is kept in `ignored`.
struct SpeedToReapply {
  int kbps = commands::kMaximumSpeed;
  std::optional<std::uint32_t> ignored;
};
SpeedToReapply LoadSpeedToReapply(settings::SettingsRegistry& settings, DriveAddress drive);

// Whether the walk sets each drive to its stored speed.
enum class Reapply {
  FollowRestoreFlag,  // when RestoreAtStartup is set (the desktop app's start)
  Never,              // read-only commands
  Always,             // an explicit restore
};

enum class StartResult {
  Ready,       // at least one drive; CurrentDrive is set
  NoTransport, // InitScsi found no transport; the walk did not run
  NoDrives,    // the walk found no drive
};

// Details of the current drive.
struct DriveDetails {
  std::string firmware;     // product revision, untrimmed
  std::string type;         // GetDriveTypeText
  std::string speed;        // "%d X" or "unknown"
  std::optional<int> currentKbps;
  std::optional<int> maximumKbps;
  commands::Medium medium = commands::Medium::Unknown;  // asked after the above
  std::string mediumSpeed;  // MediumSpeedText of the current speed, DVD and BD only
};

// What the main window's speed list shows after FillSpeedList.
struct MainSpeedListOutcome {
  enum class Kind {
    Filled,  // enable the list, show view.lines, select view.selection
    Prompt,  // disable the list, ask promptText (OK/Cancel); OK opens the editor
    Empty,   // the list stays empty and keeps its enabled state
  };
  Kind kind = Kind::Empty;
  SpeedListView view;
  std::string promptText;
  // Stored entries SET CD SPEED cannot carry, left out of the list; when
  // nothing else was stored the drive counts as having no list.
  std::vector<int> ignoredSpeeds;
};

class MainWindowState {
 public:
  MainWindowState(commands::DriveCommands& commands, settings::SettingsRegistry& settings);

  // Transport discovery, LoadRestoreFlag and the walk over 0:0 to 7:15. On
  // Ready, CurrentDrive is the drive to select and PromptPending is set; the
  // caller then shows RefreshDetails() and FillSpeedList().
  StartResult Start(Reapply reapply = Reapply::FollowRestoreFlag);

  // The walk alone (the transport is up): fills DriveTable and Drives.
  void WalkDrives(Reapply reapply);

  // Drive-list selection: CurrentDrive becomes entry `index`, PromptPending
  // is set. The caller then calls FillSpeedList() and then RefreshDetails().
  // False (nothing changed) when index is not an entry.
  bool SelectDrive(std::size_t index);

  DriveDetails RefreshDetails();

  // Reloads MainSpeedList for CurrentDrive and says what the list shows.
  MainSpeedListOutcome FillSpeedList();

  // The prompt text for the current drive ("%s%s\r\n\r\nSpeed parameters not
  // set.\r\nPress OK to set the speed parameters.", untrimmed vendor and
  // product; empty strings when the drive does not answer).
  std::string PromptText();

  // The listed drive at an address; nullptr when none is listed there.
  FoundDrive* ListedDrive(DriveAddress address);

  // Speed-list choice: SetReadSpeed(CurrentDrive, MainSpeedList[line]); the
  // chosen speed becomes the drive's speed in force.
  // Returns the command status, nullopt when line is not a line of the list.
  // The caller then calls RefreshDetails().
  std::optional<int> ChooseSpeed(int line);

  // The editor's result: on OK the flag it returns becomes RestoreAtStartup.
  void ApplyEditorResult(bool accepted, bool restoreAtStartup);

  // Window close: SaveSettings. (What Exit stores: exit_store.h.)
  void SaveOnClose();

  // State, named as the rest of the program knows it.
  FoundDrives DriveTable;
  std::vector<FoundDrive> Drives;  // parallel to DriveTable.entries
  DriveAddress CurrentDrive;
  SpeedList MainSpeedList{};
  bool PromptPending = true;
  bool RestoreAtStartup = true;

 private:
  commands::DriveCommands& commands_;
  settings::SettingsRegistry& settings_;
};

// What closing the main window does. It hides only where the
// notification-area icon can bring it back; elsewhere the close box is the
// program's Exit and "&Close" (and Esc) minimizes the window.
enum class CloseAction {
  SaveAndHide,  // store the settings (SaveOnClose), then hide
  Hide,
  Minimize,
  Exit,         // as the tray menu's Exit
};
CloseAction CloseBoxAction(bool iconShown);     // the close box, Alt+F4
CloseAction CloseButtonAction(bool iconShown);  // "&Close" and Esc

// A message a failed start shows, captioned with the program's name.
// `detail` (may be empty) is a second paragraph: why drives that exist could
// not be opened, and what to do.
struct StartupMessage {
  std::string text;
  std::string detail;
};

// The messages of a failed start, in order: without a transport "Unable to
// initialize WNASPI32.DLL" and then "No CD-ROM drives found"; without a drive
// the second alone. None for Ready. `accessProblem` is the platform's
// AccessProblem().
std::vector<StartupMessage> StartupMessages(StartResult result, const std::string& accessProblem);

// " [%d:%d]  %s %s" with the vendor and product trimmed.
std::string DriveLineText(DriveAddress address, const commands::InquiryStrings& inquiry);

}  // namespace tachyra::app
