/*
 * Runs tachyractl. RunTachyractl parses the arguments with CLI11 into exactly one subcommand and
 * builds an AppContext from the options and the environment. It then hands a Session (the streams,
 * the context, the --json flag and the stop token) to the matching Command function, whose return
 * value is the exit status. Commands that name a drive resolve it through OpenDrive, while
 * commands over all drives run MainWindowState::Start. Writes go through AppContext::WriteSettings
 * and are refused first when the settings file could not be read. watch sleeps on a shared Waker,
 * which the platform's event callback and the stop token both wake, and passes each batch of
 * events to a SpeedKeeper.
 */
#include "cli/tachyractl.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <exception>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <ostream>
#include <utility>

#include "app/app_context.h"
#include "app/detect.h"
#include "app/exit_store.h"
#include "app/main_window_state.h"
#include "app/speed_keeper.h"
#include "app/speed_list.h"
#include "app/speed_list_editor.h"
#include "cli/drive_argument.h"
#include "commands/drive_commands.h"
#include "drive/scsi_transport.h"
#include "platform/platform.h"
#include "settings/settings_registry.h"

namespace tachyra::cli {

namespace {

using app::DriveAddress;
using nlohmann::json;

// What every command works with.
struct Session {
  std::ostream& out;
  std::ostream& err;
  app::AppContext& context;
  // Set only for list, info, speeds and detect; RunTachyractl rejects --json for any other command
  // before a Session exists.
  bool json = false;
  // Observed by detect, to cancel probing, and by watch, to end its loop.
  std::stop_token stop;
};

// Status of a step that may end the command early.
struct Failure {
  // Stays kExitOk on success. OpenDrive sets it before returning nullopt, and the caller returns
  // it unchanged.
  int status = kExitOk;
};

std::string AddressText(DriveAddress address) {
  return std::to_string(address.ha) + ":" + std::to_string(address.target);
}

std::string KbpsText(int kbps) { return app::SpeedAndFactorText(kbps); }

// DVD and BD speeds also as factors of their own 1X ("125 X (22160 KB/s),
// 16 X DVD").
std::string KbpsText(int kbps, commands::Medium medium) {
  std::string text = KbpsText(kbps);
  // 0xFFFF asks for the maximum and has no medium factor, so only real rates read from a DVD or BD
  // get the second form.
  if (kbps != commands::kMaximumSpeed &&
      (medium == commands::Medium::Dvd || medium == commands::Medium::Bd)) {
    text += ", " + app::MediumSpeedText(kbps, medium);
  }
  return text;
}

std::string MediumText(commands::Medium medium) {
  switch (medium) {
    case commands::Medium::Cd: return "CD";
    case commands::Medium::Dvd: return "DVD";
    case commands::Medium::Bd: return "BD";
    case commands::Medium::None: return "none";
    case commands::Medium::Unknown: return "unknown";
  }
  // Reached only for a value outside the listed enumerators.
  return "unknown";
}

json SpeedJson(std::optional<int> kbps, commands::Medium medium) {
  if (!kbps) {
    return nullptr;
  }
  // factor is the truncated CD factor. mediumFactor is added only when the medium has a unit and
  // is that medium's factor to one decimal place.
  json speed{{"kbps", *kbps}, {"factor", *kbps / commands::kKbpsPerFactor}};
  // The factor of the loaded medium's own 1X (CD 176.4, DVD 1,385, BD
  // 4,495.5 KB/s), to one decimal place.
  if (const auto factor = app::MediumFactor(kbps, medium)) {
    speed["mediumFactor"] = *factor;
  }
  return speed;
}

std::string Trimmed(std::string text) {
  commands::TrimRight(text);
  return text;
}

// Drive answers may hold any bytes: replace what is not UTF-8.
void PrintJson(std::ostream& out, const json& value) {
  // The output is indented by two spaces and non-ASCII text is left unescaped; bytes that are not
  // valid UTF-8 are replaced instead of raising an exception.
  out << value.dump(2, ' ', false, json::error_handler_t::replace) << "\n";
}

// Drives that exist but cannot be opened: the platform says which and why.
void ReportAccessProblem(Session& s) {
  // An empty text means the platform has nothing to report, and nothing is printed.
  const std::string problem = s.context.platform().AccessProblem();
  if (!problem.empty()) {
    s.err << "tachyractl: " << problem << "\n";
  }
}

int ReportNoTransport(Session& s) {
  platform::Platform& platform = s.context.platform();
  // Refused access gets its own message and skips the no-transport text.
  if (platform.AccessRefused()) {
    // The drives are there; the user may not open them.
    s.err << "tachyractl: access to the CD/DVD drives was refused: " << platform.AccessProblem()
          << "\n";
    return kExitNoDrive;
  }
  s.err << "tachyractl: no transport: no drive can be reached (neither an ASPI library nor a "
           "pass-through device was found)\n";
  ReportAccessProblem(s);
  return kExitNoDrive;
}

// Brings up the transport and finds the drive named by `argument`.
std::optional<DriveAddress> OpenDrive(Session& s, const std::string& argument, Failure& failure) {
  std::optional<DriveAddress> address;
  // An address is parsed before the transport starts, so a malformed one fails as a usage error
  // without touching any drive. A device path needs the transport, so it is resolved only after
  // InitScsi.
  if (LooksLikeAddress(argument)) {
    std::string error;
    address = ParseDriveAddress(argument, error);
    if (!address) {
      s.err << "tachyractl: " << error << "\n";
      failure.status = kExitUsage;
      return std::nullopt;
    }
  }
  // A return of 0 from InitScsi is treated as no transport, and nothing further is tried.
  if (s.context.transport().InitScsi() == 0) {
    failure.status = ReportNoTransport(s);
    return std::nullopt;
  }
  if (!address) {
    address = s.context.transport().DriveAtDevice(argument);
    if (!address) {
      s.err << "tachyractl: no such drive: " << argument
            << " (give ha:target as 'tachyractl list' shows it, or a drive's device path)\n";
      ReportAccessProblem(s);
      failure.status = kExitNoDrive;
      return std::nullopt;
    }
  }
  commands::InquiryStrings inquiry;
  // Only a drive that answers INQUIRY counts as found, whether it was named by an address or by a
  // device path.
  if (s.context.commands().InquiryDrive(address->ha, address->target, inquiry) !=
      drive::kStatusSuccess) {
    s.err << "tachyractl: no such drive: no CD/DVD drive answers at " << AddressText(*address)
          << "\n";
    ReportAccessProblem(s);
    failure.status = kExitNoDrive;
    return std::nullopt;
  }
  return address;
}

int StartFailure(Session& s, app::StartResult result) {
  // Every other result that is not Ready is reported as no drives found.
  if (result == app::StartResult::NoTransport) {
    return ReportNoTransport(s);
  }
  s.err << "tachyractl: No CD-ROM drives found\n";
  ReportAccessProblem(s);
  return kExitNoDrive;
}

// Writes would be refused: say so and fail the command.
bool RefuseWritesWhenUnreadable(Session& s) {
  // An empty problem text means the settings were read. When it is not empty, the message is
  // printed and the caller fails the command instead of writing.
  if (s.context.settingsProblem().empty()) {
    return false;
  }
  s.err << "tachyractl: nothing saved: the settings file cannot be read ("
        << s.context.settingsProblem() << "); fix or remove it first\n";
  return true;
}

// Stored speeds SET CD SPEED cannot carry are treated as not stored: say so.
void ReportIgnoredSpeeds(Session& s, DriveAddress address, const std::vector<int>& ignored) {
  // Prints one line per dropped entry, in the order DropUnsendableSpeeds returned them.
  for (const int kbps : ignored) {
    s.err << "tachyractl: " << AddressText(address) << ": the stored speed list holds " << kbps
          << " KB/s, which a drive cannot be set to (1 to 65535); left out\n";
  }
}

int CommandList(Session& s) {
  app::MainWindowState state(s.context.commands(), s.context.settings());
  // Never: listing sends no speed to any drive.
  const app::StartResult result = state.Start(app::Reapply::Never);
  if (result != app::StartResult::Ready) {
    return StartFailure(s, result);
  }
  if (s.json) {
    json drives = json::array();
    for (const app::FoundDrive& drive : state.Drives) {
      json entry{{"drive", AddressText(drive.address)},
                 {"ha", drive.address.ha},
                 {"target", drive.address.target},
                 {"vendor", Trimmed(drive.inquiry.vendor)},
                 {"product", Trimmed(drive.inquiry.product)},
                 {"revision", drive.inquiry.revision},
                 {"line", drive.line}};
      // The device field is left out of an entry when the transport reports no device for the
      // drive.
      if (const std::string device = s.context.transport().DeviceOf(drive.address);
          !device.empty()) {
        entry["device"] = device;
      }
      drives.push_back(std::move(entry));
    }
    PrintJson(s.out, drives);
    return kExitOk;
  }
  for (const app::FoundDrive& drive : state.Drives) {
    s.out << drive.line << "\n";
  }
  return kExitOk;
}

int CommandInfo(Session& s, const std::optional<std::string>& argument) {
  app::MainWindowState state(s.context.commands(), s.context.settings());
  std::vector<std::pair<DriveAddress, std::string>> drives;  // address and list line
  // With a drive named, state is never started. The inquiry is repeated only to build the drive's
  // list line, and its status is not checked because OpenDrive has just had an answer.
  if (argument) {
    Failure failure;
    const auto address = OpenDrive(s, *argument, failure);
    if (!address) {
      return failure.status;
    }
    commands::InquiryStrings inquiry;
    s.context.commands().InquiryDrive(address->ha, address->target, inquiry);
    drives.emplace_back(*address, app::DriveLineText(*address, inquiry));
  } else {
    const app::StartResult result = state.Start(app::Reapply::Never);
    if (result != app::StartResult::Ready) {
      return StartFailure(s, result);
    }
    for (const app::FoundDrive& drive : state.Drives) {
      drives.emplace_back(drive.address, drive.line);
    }
  }

  int status = kExitOk;
  json all = json::array();
  bool first = true;
  for (const auto& [address, line] : drives) {
    // RefreshDetails reads the details of CurrentDrive, so CurrentDrive is pointed at each drive
    // in turn.
    state.CurrentDrive = address;
    const app::DriveDetails details = state.RefreshDetails();
    // One unreadable speed fails the command, but the remaining drives are still reported.
    if (!details.currentKbps) {
      status = kExitFailed;
    }
    const std::string device = s.context.transport().DeviceOf(address);
    if (s.json) {
      json entry = {{"drive", AddressText(address)},
                    {"ha", address.ha},
                    {"target", address.target},
                    {"line", line},
                    {"type", details.type},
                    {"firmware", details.firmware},
                    {"medium", commands::MediumName(details.medium)},
                    {"current", SpeedJson(details.currentKbps, details.medium)},
                    {"maximum", SpeedJson(details.maximumKbps, details.medium)}};
      if (!device.empty()) {
        entry["device"] = device;
      }
      all.push_back(std::move(entry));
      // In JSON mode the entries are collected and printed as one array after the loop.
      continue;
    }
    // A blank line separates the drive blocks, with none before the first.
    if (!first) {
      s.out << "\n";
    }
    first = false;
    s.out << line << "\n";
    if (!device.empty()) {
      s.out << "    Device:    " << device << "\n";
    }
    s.out << "    Type:      " << details.type << "\n"
          << "    Firmware:  " << details.firmware << "\n"
          << "    Medium:    " << MediumText(details.medium) << "\n"
          << "    Current:   "
          << (details.currentKbps ? KbpsText(*details.currentKbps, details.medium) : details.speed)
          << "\n"
          << "    Maximum:   "
          << (details.maximumKbps ? KbpsText(*details.maximumKbps, details.medium)
                                  : std::string("unknown"))
          << "\n";
  }
  if (s.json) {
    PrintJson(s.out, all);
  }
  if (status != kExitOk) {
    s.err << "tachyractl: the read speed of a drive could not be read\n";
  }
  return status;
}

int CommandSet(Session& s, const std::string& driveArgument, const std::string& speedArgument,
               bool save) {
  std::string error;
  // The speed is checked before the drive is opened, so a bad speed is a usage error and the
  // transport is never brought up.
  const auto kbps = ParseSpeedArgument(speedArgument, error);
  if (!kbps) {
    s.err << "tachyractl: " << error << "\n";
    return kExitUsage;
  }
  Failure failure;
  const auto address = OpenDrive(s, driveArgument, failure);
  if (!address) {
    return failure.status;
  }
  commands::DriveCommands& commands = s.context.commands();
  const int status = commands.SetReadSpeed(address->ha, address->target, *kbps);
  if (status != drive::kStatusSuccess) {
    s.err << "tachyractl: " << AddressText(*address) << ": the drive refused " << *kbps
          << " KB/s (status " << status << ")\n";
    return kExitFailed;
  }
  int maximum = 0;
  int current = 0;
  // The speed is read back, and both the requested and the read-back rate are printed.
  const bool read =
      commands.GetReadSpeed(address->ha, address->target, maximum, current) == drive::kStatusSuccess;
  // The medium only adds the DVD or BD factor to both speed texts.
  const commands::Medium medium = commands.GetMedium(address->ha, address->target);
  s.out << AddressText(*address) << ": requested " << KbpsText(*kbps, medium) << "; now reading at "
        << (read ? KbpsText(current, medium) : std::string("unknown")) << "\n";
  if (save) {
    // The speed asked for is what is kept: a running watch sends it again
    // after the next medium change.
    if (RefuseWritesWhenUnreadable(s)) {
      return kExitFailed;
    }
    // WriteSettings runs the save and returns an empty text on success, or the reason it failed.
    if (const std::string problem = s.context.WriteSettings(
            [&] { s.context.settings().SaveSpeed(address->ha, address->target, *kbps); });
        !problem.empty()) {
      s.err << "tachyractl: the speed was not stored: " << problem << "\n";
      return kExitFailed;
    }
    s.out << AddressText(*address) << ": stored " << KbpsText(*kbps) << "\n";
  }
  return kExitOk;
}

void PrintSpeedView(Session& s, DriveAddress address, const commands::SpeedList& list,
                    const app::SpeedListView& view) {
  if (s.json) {
    json speeds = json::array();
    // Line i of the view comes from entry i of the list, so both are indexed together; a selection
    // of -1 marks no entry.
    for (std::size_t i = 0; i < view.lines.size(); ++i) {
      speeds.push_back({{"kbps", list[i]},
                        {"line", view.lines[i]},
                        {"selected", static_cast<int>(i) == view.selection}});
    }
    PrintJson(s.out, json{{"drive", AddressText(address)}, {"speeds", speeds}});
    return;
  }
  // The selected line (the drive's current speed) is marked as the editor
  // highlights it.
  for (std::size_t i = 0; i < view.lines.size(); ++i) {
    s.out << (static_cast<int>(i) == view.selection ? "* " : "  ") << view.lines[i] << "\n";
  }
}

int CommandSpeeds(Session& s, const std::string& driveArgument) {
  Failure failure;
  const auto address = OpenDrive(s, driveArgument, failure);
  if (!address) {
    return failure.status;
  }
  app::SpeedListEditor editor(s.context.commands(), s.context.settings(), *address);
  const app::SpeedListView view = editor.LoadWorkingList();
  ReportIgnoredSpeeds(s, *address, editor.IgnoredSpeeds());
  // A missing list is a hint on stderr, not a failure. The empty view is still printed, so --json
  // gives an empty speeds array.
  if (view.lines.empty()) {
    s.err << "tachyractl: no speed list stored for " << AddressText(*address)
          << " (make one with 'tachyractl detect " << AddressText(*address) << " --save')\n";
  }
  PrintSpeedView(s, *address, editor.WorkingSpeedList, view);
  return kExitOk;
}

int CommandDetect(Session& s, const std::string& driveArgument, bool save) {
  Failure failure;
  const auto address = OpenDrive(s, driveArgument, failure);
  if (!address) {
    return failure.status;
  }
  // Checked before probing, so a detect whose result could not be saved is never started.
  if (save && RefuseWritesWhenUnreadable(s)) {
    return kExitFailed;
  }
  app::SpeedListEditor editor(s.context.commands(), s.context.settings(), *address);
  std::ostream& err = s.err;
  // Progress goes to stderr and is flushed for each factor, which leaves stdout for the list or
  // the JSON.
  const app::DetectResult result = editor.OnDetect(
      [&err](const app::DetectProgress& progress) {
        err << "detect: trying " << progress.factor << " X (" << progress.factorsLeft
            << " left)\n"
            << std::flush;
      },
      s.stop);
  // The view is printed before any failure check, so a run that failed or was cancelled still
  // shows its list.
  PrintSpeedView(s, *address, result.list, result.view);

  // No readable maximum means the drive was not probed at all.
  if (!result.maximumKbps) {
    s.err << "tachyractl: " << AddressText(*address)
          << ": the drive's speed cannot be read; nothing was probed\n";
    return kExitFailed;
  }
  int status = kExitOk;
  // A full list is only a warning and leaves the status unchanged.
  if (result.listFull) {
    s.err << "detect: the list is full (127 speeds); lower factors were not tried\n";
  }
  if (result.restoreStatus != drive::kStatusSuccess) {
    s.err << "tachyractl: " << AddressText(*address) << ": the drive refused to go back to "
          << KbpsText(*result.previousKbps) << "\n";
    status = kExitFailed;
  }
  // A cancelled run is never saved, even with --save, and it ends with failure.
  if (result.cancelled) {
    s.err << "detect: interrupted after " << result.factorsTried
          << " factors; the drive is back at its previous speed; nothing saved\n";
    return kExitFailed;
  }
  if (save) {
    if (const std::string problem = s.context.WriteSettings([&] { editor.SaveWorkingList(); });
        !problem.empty()) {
      s.err << "tachyractl: the speed list was not stored: " << problem << "\n";
      return kExitFailed;
    }
    s.err << "detect: saved the list for " << AddressText(*address) << "\n";
  }
  return status;
}

int CommandRestore(Session& s) {
  app::MainWindowState state(s.context.commands(), s.context.settings());
  // Always: Start sends each listed drive its stored speed and records the KB/s and the status on
  // the FoundDrive.
  const app::StartResult result = state.Start(app::Reapply::Always);
  if (result != app::StartResult::Ready) {
    return StartFailure(s, result);
  }
  int status = kExitOk;
  for (const app::FoundDrive& drive : state.Drives) {
    if (drive.ignoredStoredSpeed) {
      s.err << "tachyractl: " << AddressText(drive.address) << ": the stored speed "
            << *drive.ignoredStoredSpeed
            << " KB/s cannot be sent to a drive (1 to 65535); treated as none stored\n";
    }
    if (drive.reapplyStatus == drive::kStatusSuccess) {
      s.out << drive.line << ": set to " << KbpsText(drive.reappliedKbps) << "\n";
    } else {
      s.err << "tachyractl: " << AddressText(drive.address) << ": the drive refused "
            << KbpsText(drive.reappliedKbps) << " (status " << drive.reapplyStatus.value_or(0)
            << ")\n";
      status = kExitFailed;
    }
  }
  return status;
}

// Wakes the watch loop: from the platform's event thread or a stop request.
// Shared, because the platform may call it until it is destroyed.
class Waker {
 public:
  void Wake() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The flag is set under the lock, so a Wake that comes before Wait is not lost.
      woken_ = true;
    }
    signal_.notify_one();
  }
  // Sleeps until woken (no time-out: nothing wakes the idle program).
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate guards against spurious wake-ups. Several Wake calls before one Wait collapse
    // into a single wake.
    signal_.wait(lock, [this] { return woken_; });
    // Reset so that the next Wait sleeps until a new Wake arrives.
    woken_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable signal_;
  bool woken_ = false;
};

void PrintActions(Session& s, const app::KeeperOutcome& outcome) {
  for (const app::KeeperAction& action : outcome.actions) {
    s.out << app::KeeperActionText(action) << "\n";
  }
  s.out.flush();
}

int CommandWatch(Session& s) {
  platform::Platform& platform = s.context.platform();
  // The callback holds its own copy of the shared pointer, so the Waker outlives this function if
  // the platform calls it late.
  auto waker = std::make_shared<Waker>();
  // false means the platform delivers no drive events, and the watch ends with kExitNoDrive.
  if (!platform.WatchDriveEvents([waker] { waker->Wake(); })) {
    s.err << "tachyractl: watch: this system reports no drive events (no medium changes, "
             "arrivals or resume), so there is nothing to watch\n";
    return kExitNoDrive;
  }
  if (const std::string problem = platform.DriveEventsProblem(); !problem.empty()) {
    s.err << "tachyractl: watch: " << problem << "\n";
  }
  app::MainWindowState state(s.context.commands(), s.context.settings());
  // Having no drive at start is not fatal: the keeper takes up drives that arrive later.
  if (state.Start(app::Reapply::Never) != app::StartResult::Ready) {
    s.err << "tachyractl: watch: no drive yet; waiting for one\n";
    ReportAccessProblem(s);
  }
  app::SpeedKeeper keeper(state, s.context.commands(), s.context.settings(),
                          app::SpeedSource::Stored);
  // Begin comes first, so that with SpeedSource::Stored each listed drive's speed in force is its
  // stored speed before ApplyAll sends it.
  keeper.Begin();
  PrintActions(s, keeper.ApplyAll("started"));
  s.err << "tachyractl: watching " << state.Drives.size()
        << (state.Drives.size() == 1 ? " drive" : " drives") << "; stop with Ctrl-C\n"
        << std::flush;

  // If a stop was already requested, the callback runs at once inside this constructor; the first
  // Wait then returns and the loop ends.
  std::stop_callback onStop(s.stop, [waker] { waker->Wake(); });
  for (;;) {
    waker->Wait();
    // The stop is checked before any events are taken, so events still pending at the stop are not
    // handled.
    if (s.stop.stop_requested()) break;
    // One wake may stand for several events: TakeDriveEvents returns all those queued so far, and
    // Handle processes them in order.
    PrintActions(s, keeper.Handle(platform.TakeDriveEvents()));
  }
  s.err << "tachyractl: watch ended\n";
  return kExitOk;
}

int CommandSave(Session& s, const std::optional<std::string>& select) {
  std::optional<DriveAddress> selected;
  // An address is parsed before Start, so a malformed one is a usage error. A device path is
  // resolved after Start, once the transport is up.
  if (select && LooksLikeAddress(*select)) {
    std::string error;
    selected = ParseDriveAddress(*select, error);
    if (!selected) {
      s.err << "tachyractl: " << error << "\n";
      return kExitUsage;
    }
  }
  app::MainWindowState state(s.context.commands(), s.context.settings());
  const app::StartResult result = state.Start(app::Reapply::Never);
  if (result != app::StartResult::Ready) {
    return StartFailure(s, result);
  }
  if (select && !selected) {
    selected = s.context.transport().DriveAtDevice(*select);
  }
  if (select) {
    const auto& entries = state.DriveTable.entries;
    // The drive must also be one that Start listed, not only one the transport can resolve.
    if (!selected || std::find(entries.begin(), entries.end(), *selected) == entries.end()) {
      s.err << "tachyractl: no such drive: " << *select << "\n";
      return kExitNoDrive;
    }
  }
  if (RefuseWritesWhenUnreadable(s)) {
    return kExitFailed;
  }
  // As Exit does: the settings first (only when a drive is named: a terminal
  // has no selection to store), then every drive's current speed in order;
  // all of it one update of the store, written at the end.
  if (selected) {
    state.CurrentDrive = *selected;
  }
  const app::ExitStoreOutcome outcome = app::StoreOnExit(
      s.context, state,
      selected ? app::ExitStoreScope::SettingsAndSpeeds : app::ExitStoreScope::SpeedsOnly);
  int status = kExitOk;
  // A settings failure does not stop the results for each drive from being reported.
  if (outcome.settings == app::ExitStoreOutcome::Settings::NotStored) {
    s.err << "tachyractl: the selected drive and the restore flag were not stored: "
          << outcome.settingsProblem << "\n";
    status = kExitFailed;
  }
  for (const app::DriveStoreOutcome& drive : outcome.drives) {
    switch (drive.result) {
      case app::DriveStoreOutcome::Result::Stored:
        s.out << drive.line << ": stored " << KbpsText(drive.kbps) << "\n";
        break;
      case app::DriveStoreOutcome::Result::SpeedUnknown:
        s.err << "tachyractl: " << AddressText(drive.address)
              << ": the speed cannot be read; nothing stored for it\n";
        status = kExitFailed;
        break;
      case app::DriveStoreOutcome::Result::NotStored:
        s.err << "tachyractl: " << AddressText(drive.address)
              << ": the speed was not stored: " << drive.problem << "\n";
        status = kExitFailed;
        break;
    }
  }
  return status;
}

// Commands whose output --json can change.
bool TakesJson(const CLI::App* command) {
  const std::string& name = command->get_name();
  return name == "list" || name == "info" || name == "speeds" || name == "detect";
}

// The first argument that is neither an option nor an option's value: the
// command the user meant.
std::optional<std::string> CommandWord(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // These options take their value as the next argument, which is skipped here. The --name=value
    // form is a single argument that starts with '-' and is skipped by the next check.
    if (arg == "--emulate" || arg == "--registry" || arg == "--trace") {
      ++i;
      continue;
    }
    if (!arg.empty() && arg[0] == '-') {
      continue;
    }
    return arg;
  }
  return std::nullopt;
}

// An option given with an empty value names nothing: say what it needs.
std::optional<std::string> EmptyOptionProblem(const app::AppOptions& options) {
  if (options.emulate && options.emulate->empty()) {
    return "--emulate needs a scenario file or the name of a built-in scenario (demo)";
  }
  if (options.registry && options.registry->empty()) {
    return "--registry needs the path of a settings file";
  }
  if (options.trace && options.trace->empty()) {
    return "--trace needs the path of a file to append the trace to";
  }
  return std::nullopt;
}

}  // namespace

int RunTachyractl(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                  const app::EnvironmentLookup& getenv, std::stop_token stop) {
  CLI::App cli{"Reads and sets the read speed of CD, DVD and BD drives.", "tachyractl"};
  // fallthrough lets the top-level options also appear after the subcommand.
  cli.fallthrough();
  // Exactly one subcommand is required, so get_subcommands().front() exists after a successful
  // parse.
  cli.require_subcommand(1);
  app::AppOptions options;
  bool json = false;
  cli.add_option("--emulate", options.emulate,
                 "run on the emulated drive bay: a scenario file or a built-in name (demo)");
  cli.add_option("--registry", options.registry, "the settings file");
  cli.add_option("--trace", options.trace, "append a trace of every request to this file");
  cli.add_flag("--json", json, "print JSON (list, info, speeds, detect)");

  std::optional<std::string> infoDrive;
  std::string driveArgument;
  std::string speedArgument;
  bool save = false;
  std::optional<std::string> selectDrive;

  CLI::App* list = cli.add_subcommand("list", "the drives found, one per line; changes nothing");
  CLI::App* info = cli.add_subcommand("info", "kind, firmware revision, current and maximum speed");
  info->add_option("DRIVE", infoDrive, "ha:target or a device path; all drives when absent");
  CLI::App* set = cli.add_subcommand("set", "set a drive's read speed");
  set->add_option("DRIVE", driveArgument, "ha:target or a device path")->required();
  set->add_option("SPEED", speedArgument, "an X factor (8 or 8x), a DVD or BD factor (8dvd, 2bd), KB/s (1411k) or max")
      ->required();
  bool setSave = false;
  // set has its own --save variable, while detect's flag binds to save.
  set->add_flag("--save", setSave, "also store the speed as the drive's speed, for restore and watch");
  CLI::App* speeds = cli.add_subcommand("speeds", "the stored speed list, as the editor shows it");
  // set, speeds and detect all share driveArgument; only one subcommand is parsed in a run, so
  // they never compete for it.
  speeds->add_option("DRIVE", driveArgument, "ha:target or a device path")->required();
  CLI::App* detect =
      cli.add_subcommand("detect", "probe the speeds the drive really runs at (progress on stderr)");
  detect->add_option("DRIVE", driveArgument, "ha:target or a device path")->required();
  detect->add_flag("--save", save, "store the list found as the drive's speed list");
  CLI::App* restore =
      cli.add_subcommand("restore", "set every drive to its stored speed, as start-up does");
  CLI::App* saveCommand =
      cli.add_subcommand("save", "store every drive's current speed, as Exit does");
  saveCommand->add_option("--select", selectDrive,
                          "also store this drive as the selected one (ha:target or device path)");
  CLI::App* watch = cli.add_subcommand(
      "watch",
      "keep each drive at its stored speed across medium changes, arrivals and resume (until "
      "SIGINT or SIGTERM)");

  // The pointers stay valid because args outlives the parse.
  std::vector<const char*> argv;
  argv.reserve(args.size());
  for (const std::string& arg : args) {
    argv.push_back(arg.c_str());
  }
  try {
    cli.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::CallForHelp&) {
    // When a subcommand was given on the line, that subcommand's help is shown.
    out << (cli.get_subcommands().empty() ? cli.help() : cli.get_subcommands().front()->help());
    return kExitOk;
  } catch (const CLI::ParseError& e) {
    const auto word = CommandWord(args);
    // No subcommand matched while a command word is present, so the word is reported as an unknown
    // command.
    if (cli.get_subcommands().empty() && word) {
      err << "tachyractl: unknown command '" << *word
          << "' (commands: list, info, set, speeds, detect, restore, save)\n";
    } else {
      err << "tachyractl: " << e.what() << "\n";
    }
    err << "Run with --help for more information.\n";
    return kExitUsage;
  }
  CLI::App* command = cli.get_subcommands().front();
  if (json && !TakesJson(command)) {
    err << "tachyractl: --json is not supported by '" << command->get_name()
        << "' (only by list, info, speeds and detect)\n";
    return kExitUsage;
  }
  if (const auto problem = EmptyOptionProblem(options)) {
    err << "tachyractl: " << *problem << "\n";
    return kExitUsage;
  }

  std::unique_ptr<app::AppContext> context;
  try {
    // ResolveOptions fills in the options from the environment through getenv. A SetupError counts
    // as a usage error and ends the run before any command starts.
    context = app::AppContext::Create(app::ResolveOptions(options, getenv));
  } catch (const app::SetupError& e) {
    err << "tachyractl: " << e.what() << "\n";
    return kExitUsage;
  }
  // An unreadable settings file is only a warning here; the writing commands check it again and
  // refuse.
  if (!context->settingsProblem().empty()) {
    err << "tachyractl: the settings file cannot be read (" << context->settingsProblem()
        << "); using defaults\n";
  }

  Session session{out, err, *context, json, std::move(stop)};
  const auto runCommand = [&]() -> int {
    if (list->parsed()) {
      return CommandList(session);
    }
    if (info->parsed()) {
      return CommandInfo(session, infoDrive);
    }
    if (set->parsed()) {
      return CommandSet(session, driveArgument, speedArgument, setSave);
    }
    if (speeds->parsed()) {
      return CommandSpeeds(session, driveArgument);
    }
    if (detect->parsed()) {
      return CommandDetect(session, driveArgument, save);
    }
    if (restore->parsed()) {
      return CommandRestore(session);
    }
    if (saveCommand->parsed()) {
      return CommandSave(session, selectDrive);
    }
    if (watch->parsed()) {
      return CommandWatch(session);
    }
    // Not reached once the parse has required a subcommand, because each of the eight is handled
    // above.
    return kExitUsage;
  };
  int status = kExitUsage;
  try {
    // An exception from a command becomes kExitFailed with a message, so the trace check below
    // still runs.
    status = runCommand();
  } catch (const std::bad_alloc&) {
    err << "tachyractl: out of memory; stopped\n";
    status = kExitFailed;
  } catch (const std::exception& e) {
    err << "tachyractl: " << e.what() << "\n";
    status = kExitFailed;
  }
  // Reported once, at the end: a trace someone relies on is incomplete.
  if (const std::string problem = context->traceProblem(); !problem.empty()) {
    err << "tachyractl: the trace could not be written: " << problem << " (it is incomplete)\n";
    if (status == kExitOk) {
      status = kExitFailed;
    }
  }
  return status;
}

}  // namespace tachyra::cli
