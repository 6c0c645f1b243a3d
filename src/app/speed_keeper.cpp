#include "app/speed_keeper.h"

#include <algorithm>
#include <utility>

#include "app/speed_list.h"
#include "settings/settings_registry.h"

namespace tachyra::app {

namespace {

using platform::DriveEventKind;

// The same drive before and after a rescan: under pass-through its device
// (addresses may shift when another drive leaves), under ASPI its address
// and identity.
bool SameDrive(const FoundDrive& a, const FoundDrive& b) {
  if (!a.device.empty() || !b.device.empty()) return a.device == b.device;
  return a.address == b.address && a.inquiry.vendor == b.inquiry.vendor &&
         a.inquiry.product == b.inquiry.product;
}

}  // namespace

SpeedKeeper::SpeedKeeper(MainWindowState& state, commands::DriveCommands& commands,
                         settings::SettingsRegistry& settings, SpeedSource source)
    : state_(state), commands_(commands), settings_(settings), source_(source) {}

std::optional<int> SpeedKeeper::StoredSpeedFor(const FoundDrive& drive) {
  // A stored value the command cannot carry counts as none, as at start-up.
  return LoadSpeedToReapply(settings_, drive.address).kbps;
}

void SpeedKeeper::Begin() {
  if (source_ != SpeedSource::Stored) return;
  for (FoundDrive& drive : state_.Drives) {
    drive.speedInForce = StoredSpeedFor(drive);
    drive.changedInRun = false;
  }
}

void SpeedKeeper::Apply(FoundDrive& drive, const std::string& cause, KeeperOutcome& outcome) {
  if (source_ == SpeedSource::Stored) {
    // Another process may have stored a new speed since: it counts as a
    // change made in this run.
    const std::optional<int> stored = StoredSpeedFor(drive);
    if (stored != drive.speedInForce) {
      drive.speedInForce = stored;
      drive.changedInRun = true;
    }
  }
  if (!drive.speedInForce) return;
  // The drive returned to its maximum by itself.
  if (*drive.speedInForce == commands::kMaximumSpeed && !drive.changedInRun) return;
  // No medium: nothing to read, so nothing to set; the next medium brings an
  // event of its own. A drive that cannot say gets the speed all the same.
  if (commands_.GetMedium(drive.address.ha, drive.address.target) == commands::Medium::None) {
    return;
  }
  KeeperAction action;
  action.kind = KeeperAction::Kind::Sent;
  action.address = drive.address;
  action.line = drive.line;
  action.cause = cause;
  action.kbps = *drive.speedInForce;
  action.status = commands_.SetReadSpeed(drive.address.ha, drive.address.target, action.kbps);
  outcome.actions.push_back(std::move(action));
}

KeeperOutcome SpeedKeeper::ApplyAll(const std::string& cause) {
  KeeperOutcome outcome;
  for (FoundDrive& drive : state_.Drives) Apply(drive, cause, outcome);
  return outcome;
}

void SpeedKeeper::Relist(KeeperOutcome& outcome) {
  const std::vector<FoundDrive> before = std::move(state_.Drives);
  const std::optional<FoundDrive> current = [&]() -> std::optional<FoundDrive> {
    for (const FoundDrive& drive : before) {
      if (drive.address == state_.CurrentDrive) return drive;
    }
    return std::nullopt;
  }();

  commands_.transport().RescanScsi();
  // Identification only, as at start; speeds are sent by the rule below.
  state_.WalkDrives(Reapply::Never);

  for (const FoundDrive& old : before) {
    const bool stays = std::any_of(state_.Drives.begin(), state_.Drives.end(),
                                   [&](const FoundDrive& now) { return SameDrive(old, now); });
    if (!stays) {
      outcome.actions.push_back(
          {KeeperAction::Kind::Unlisted, old.address, old.line, "removed", 0, 0});
      outcome.listChanged = true;
    }
  }
  std::vector<FoundDrive*> arrived;
  for (FoundDrive& now : state_.Drives) {
    const auto old = std::find_if(before.begin(), before.end(),
                                  [&](const FoundDrive& b) { return SameDrive(b, now); });
    if (old != before.end()) {
      now.speedInForce = old->speedInForce;
      now.changedInRun = old->changedInRun;
      now.reapplyStatus = old->reapplyStatus;
      now.reappliedKbps = old->reappliedKbps;
      continue;
    }
    // A new drive's speed in force is its model's stored speed, as at start.
    if (source_ == SpeedSource::Stored || state_.RestoreAtStartup) {
      now.speedInForce = StoredSpeedFor(now);
    }
    outcome.actions.push_back({KeeperAction::Kind::Listed, now.address, now.line, "added", 0, 0});
    outcome.listChanged = true;
    arrived.push_back(&now);
  }

  // The drive shown stays shown where it still is; else the first one.
  const auto shown = current ? std::find_if(state_.Drives.begin(), state_.Drives.end(),
                                            [&](const FoundDrive& d) { return SameDrive(*current, d); })
                             : state_.Drives.end();
  const std::optional<DriveAddress> next =
      shown != state_.Drives.end()
          ? std::optional<DriveAddress>(shown->address)
          : (state_.Drives.empty() ? std::nullopt
                                   : std::optional<DriveAddress>(state_.Drives.front().address));
  if (shown == state_.Drives.end()) {
    outcome.currentChanged = true;
    state_.PromptPending = true;
  }
  if (next) state_.CurrentDrive = *next;
  if (next && shown != state_.Drives.end()) {
    state_.DriveTable.startIndex = static_cast<std::size_t>(shown - state_.Drives.begin());
  } else {
    state_.DriveTable.startIndex = 0;
  }

  for (FoundDrive* drive : arrived) Apply(*drive, "added", outcome);
}

std::optional<DriveAddress> SpeedKeeper::Resolve(const platform::DriveEvent& event) {
  drive::ScsiTransport& transport = commands_.transport();
  if (transport.state().UsePassThrough) return transport.DriveAtDevice(event.device);
  if (event.address) return DriveAddress{event.address->first, event.address->second};
  return std::nullopt;
}

KeeperOutcome SpeedKeeper::Handle(const std::vector<platform::DriveEvent>& events) {
  KeeperOutcome outcome;
  // Drives that came or went change the lists first, once for all of them;
  // arrivals get their speed there.
  const bool relist = std::any_of(events.begin(), events.end(), [](const platform::DriveEvent& e) {
    return e.kind == DriveEventKind::DriveAdded || e.kind == DriveEventKind::DriveRemoved;
  });
  if (relist) Relist(outcome);

  // Each drive is sent its speed once per batch, for the first cause.
  std::vector<DriveAddress> done;
  for (const KeeperAction& a : outcome.actions) {
    if (a.kind == KeeperAction::Kind::Listed) done.push_back(a.address);
  }
  const auto once = [&](FoundDrive& drive, const std::string& cause) {
    if (std::find(done.begin(), done.end(), drive.address) != done.end()) return;
    done.push_back(drive.address);
    Apply(drive, cause, outcome);
  };
  for (const platform::DriveEvent& event : events) {
    if (event.kind == DriveEventKind::Resumed) {
      for (FoundDrive& drive : state_.Drives) once(drive, "resumed");
    } else if (event.kind == DriveEventKind::MediumChanged) {
      const std::optional<DriveAddress> address = Resolve(event);
      if (!address) continue;
      if (FoundDrive* drive = state_.ListedDrive(*address)) once(*drive, "medium changed");
    }
  }
  return outcome;
}

std::string KeeperActionText(const KeeperAction& action) {
  switch (action.kind) {
    case KeeperAction::Kind::Listed:
      return action.line + ": added";
    case KeeperAction::Kind::Unlisted:
      return action.line + ": removed";
    case KeeperAction::Kind::Sent:
      break;
  }
  if (action.status == drive::kStatusSuccess) {
    return action.line + ": " + action.cause + "; set to " + SpeedAndFactorText(action.kbps);
  }
  return action.line + ": " + action.cause + "; the drive refused " +
         SpeedAndFactorText(action.kbps) + " (status " + std::to_string(action.status) + ")";
}

}  // namespace tachyra::app
