/*
 * Holds the main window's logic on top of DriveCommands and SettingsRegistry. Start brings up the
 * transport, reads the restore flag and walks every adapter and target address. The walk fills
 * DriveTable.entries and the Drives vector in the same order. SelectDrive and ChooseSpeed change
 * CurrentDrive and its speed, while RefreshDetails and FillSpeedList ask the drive what the window
 * shows. PromptPending is set whenever a drive becomes current, and FillSpeedList clears it when
 * it turns an empty list into the prompt, so the prompt appears once per selection.
 */
#include "app/main_window_state.h"

#include <cstdio>

#include "settings/settings_registry.h"

namespace tachyra::app {

namespace {
// The walk covers 8 x 16 = 128 addresses, which bounds DriveTable.entries.
constexpr int kHostAdapters = 8;
constexpr int kTargets = 16;
}  // namespace

std::string DriveLineText(DriveAddress address, const commands::InquiryStrings& inquiry) {
  std::string vendor = inquiry.vendor;
  std::string product = inquiry.product;
  commands::TrimRight(vendor);
  commands::TrimRight(product);
  // ha and target are bytes, so the longest prefix, " [255:255]  ", is 12 characters plus the
  // terminator, which fits in 24.
  char prefix[24];
  std::snprintf(prefix, sizeof prefix, " [%d:%d]  ", address.ha, address.target);
  return prefix + vendor + " " + product;
}

SpeedToReapply LoadSpeedToReapply(settings::SettingsRegistry& settings, DriveAddress drive) {
  SpeedToReapply speed;
  // A model with no stored speed gets 0xFFFF: its maximum.
  const int stored = settings.LoadStoredSpeed(drive.ha, drive.target);
  // A stored value that SET CD SPEED cannot carry is kept aside and kbps keeps its default of
  // 0xFFFF. For example, a stored -1 is recorded as 4294967295 and the drive is sent its maximum.
  if (CanSendSpeed(stored)) {
    speed.kbps = stored;
  } else {
    speed.ignored = static_cast<std::uint32_t>(stored);
  }
  return speed;
}

CloseAction CloseBoxAction(bool iconShown) {
  return iconShown ? CloseAction::SaveAndHide : CloseAction::Exit;
}

CloseAction CloseButtonAction(bool iconShown) {
  return iconShown ? CloseAction::Hide : CloseAction::Minimize;
}

std::vector<StartupMessage> StartupMessages(StartResult result, const std::string& accessProblem) {
  constexpr char kNoTransport[] = "Unable to initialize WNASPI32.DLL";
  constexpr char kNoDrives[] = "No CD-ROM drives found";
  switch (result) {
    case StartResult::NoTransport:
      // Without a transport both messages are shown, and only the first one carries the access
      // detail.
      return {{kNoTransport, accessProblem}, {kNoDrives, {}}};
    case StartResult::NoDrives:
      return {{kNoDrives, accessProblem}};
    case StartResult::Ready:
      break;
  }
  return {};
}

MainWindowState::MainWindowState(commands::DriveCommands& commands,
                                 settings::SettingsRegistry& settings)
    : commands_(commands), settings_(settings) {}

StartResult MainWindowState::Start(Reapply reapply) {
  if (commands_.transport().InitScsi() == 0) {
    return StartResult::NoTransport;
  }
  // The flag is read only once a transport is up.
  settings_.LoadRestoreFlag(RestoreAtStartup);
  WalkDrives(reapply);
  if (DriveTable.entries.empty()) {
    return StartResult::NoDrives;
  }
  // startIndex stays 0, the first drive found, unless a stored selection matched during the walk.
  CurrentDrive = DriveTable.entries[DriveTable.startIndex];
  PromptPending = true;
  return StartResult::Ready;
}

void MainWindowState::WalkDrives(Reapply reapply) {
  DriveTable = {};
  Drives.clear();
  // FollowRestoreFlag uses whatever RestoreAtStartup holds at this point. Start loads that flag
  // just before the walk, but a later WalkDrives call uses the value currently in the state.
  const bool reapplying =
      reapply == Reapply::Always || (reapply == Reapply::FollowRestoreFlag && RestoreAtStartup);
  for (int ha = 0; ha < kHostAdapters; ++ha) {
    for (int target = 0; target < kTargets; ++target) {
      const DriveAddress address{static_cast<std::uint8_t>(ha), static_cast<std::uint8_t>(target)};
      FoundDrive found;
      found.address = address;
      if (commands_.InquiryDrive(address.ha, address.target, found.inquiry) !=
          drive::kStatusSuccess) {
        continue;
      }
      if (reapplying) {
        const SpeedToReapply speed = LoadSpeedToReapply(settings_, address);
        found.reappliedKbps = speed.kbps;
        found.ignoredStoredSpeed = speed.ignored;
        found.reapplyStatus =
            commands_.SetReadSpeed(address.ha, address.target, found.reappliedKbps);
        // The speed in force is recorded whatever status the drive returned, and reapplyStatus
        // keeps that status.
        found.speedInForce = found.reappliedKbps;
      }
      found.device = commands_.transport().DeviceOf(address);
      DriveTable.entries.push_back(address);
      // Several drives of the stored model: the last one found wins.
      if (settings_.IsSelectedDrive(address.ha, address.target)) {
        DriveTable.startIndex = DriveTable.entries.size() - 1;
      }
      found.line = DriveLineText(address, found.inquiry);
      Drives.push_back(std::move(found));
    }
  }
}

bool MainWindowState::SelectDrive(std::size_t index) {
  if (index >= DriveTable.entries.size()) {
    return false;
  }
  CurrentDrive = DriveTable.entries[index];
  PromptPending = true;
  return true;
}

DriveDetails MainWindowState::RefreshDetails() {
  DriveDetails details;
  commands::InquiryStrings inquiry;
  // A drive that does not answer shows an empty revision.
  commands_.InquiryDrive(CurrentDrive.ha, CurrentDrive.target, inquiry);
  details.firmware = inquiry.revision;
  details.type = commands_.GetDriveTypeText(CurrentDrive.ha, CurrentDrive.target);
  int maximum = 0;
  int current = 0;
  // If the query fails, currentKbps stays nullopt, and CurrentSpeedText receives that.
  if (commands_.GetReadSpeed(CurrentDrive.ha, CurrentDrive.target, maximum, current) ==
      drive::kStatusSuccess) {
    details.currentKbps = current;
    details.maximumKbps = maximum;
  }
  details.speed = CurrentSpeedText(details.currentKbps);
  // The medium's own factor, beside the CD one, for the media that have
  // another 1X.
  details.medium = commands_.GetMedium(CurrentDrive.ha, CurrentDrive.target);
  if (details.medium == commands::Medium::Dvd || details.medium == commands::Medium::Bd) {
    details.mediumSpeed = MediumSpeedText(details.currentKbps, details.medium);
  }
  return details;
}

MainSpeedListOutcome MainWindowState::FillSpeedList() {
  MainSpeedListOutcome outcome;
  int maximum = 0;
  int current = 0;
  const bool read = commands_.GetReadSpeed(CurrentDrive.ha, CurrentDrive.target, maximum,
                                           current) == drive::kStatusSuccess;
  // LoadSpeedList gives nonzero when a list is stored. If dropping unsendable entries leaves no
  // speed at all, the drive is treated as having no list.
  bool listed = settings_.LoadSpeedList(CurrentDrive.ha, CurrentDrive.target, MainSpeedList) != 0;
  if (listed) {
    outcome.ignoredSpeeds = DropUnsendableSpeeds(MainSpeedList);
    listed = SpeedCount(MainSpeedList) > 0;
  }
  if (listed) {
    outcome.kind = MainSpeedListOutcome::Kind::Filled;
    // The current speed is given for selection only when the query succeeded.
    outcome.view = MakeSpeedListView(MainSpeedList, read ? std::optional<int>(current) : std::nullopt);
    return outcome;
  }
  // The list control is empty now: forget the previous drive's list so that
  // no line of it can be chosen for this one.
  MainSpeedList[0] = 0;
  // A second FillSpeedList for the same selection gives Empty instead of prompting again.
  if (PromptPending) {
    PromptPending = false;
    outcome.kind = MainSpeedListOutcome::Kind::Prompt;
    outcome.promptText = PromptText();
    return outcome;
  }
  outcome.kind = MainSpeedListOutcome::Kind::Empty;
  return outcome;
}

std::string MainWindowState::PromptText() {
  commands::InquiryStrings inquiry;
  commands_.InquiryDrive(CurrentDrive.ha, CurrentDrive.target, inquiry);
  // Vendor and product are joined untrimmed and with no space between them.
  return inquiry.vendor + inquiry.product +
         "\r\n\r\nSpeed parameters not set.\r\nPress OK to set the speed parameters.";
}

FoundDrive* MainWindowState::ListedDrive(DriveAddress address) {
  for (FoundDrive& drive : Drives) {
    if (drive.address == address) return &drive;
  }
  return nullptr;
}

std::optional<int> MainWindowState::ChooseSpeed(int line) {
  // The line must be below SpeedCount. A list that FillSpeedList cleared by zeroing its first slot
  // therefore accepts no line.
  if (line < 0 || static_cast<std::size_t>(line) >= SpeedCount(MainSpeedList)) {
    return std::nullopt;
  }
  const int kbps = MainSpeedList[static_cast<std::size_t>(line)];
  // The speed in force is recorded before the command is sent, whatever status the drive then
  // returns.
  if (FoundDrive* drive = ListedDrive(CurrentDrive)) {
    drive->speedInForce = kbps;
    drive->changedInRun = true;
  }
  return commands_.SetReadSpeed(CurrentDrive.ha, CurrentDrive.target, kbps);
}

void MainWindowState::ApplyEditorResult(bool accepted, bool restoreAtStartup) {
  if (accepted) {
    RestoreAtStartup = restoreAtStartup;
  }
}

void MainWindowState::SaveOnClose() { settings_.SaveSettings(RestoreAtStartup, CurrentDrive); }

}  // namespace tachyra::app
