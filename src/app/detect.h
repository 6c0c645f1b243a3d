// Probing which read speeds a drive really runs at.
//
// Every factor from the drive's maximum down to 1 is requested as 177 KB/s
// per X (which divides back to X on every path of SetReadSpeed) and kept
// when the drive then reports a current speed of that factor. Afterwards the
// drive is set back to the speed it had before.
//
// Detect keeps no state of its own: it may run on a worker thread while no
// other thread uses the same DriveCommands.
#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "app/speed_list.h"
#include "commands/drive_commands.h"

namespace tachyra::app {

using commands::DriveAddress;

// Reported before each factor is tried.
struct DetectProgress {
  int factor = 0;       // the X factor about to be tried
  int factorsLeft = 0;  // factors still to try after this one
  int factorsTotal = 0; // factors from the maximum down to 1
};
using DetectProgressFn = std::function<void(const DetectProgress&)>;

// What a progress window says: before the first factor, then for each one.
inline constexpr char kDetectStartLabel[] = "Reading the drive's speed...";
std::string DetectProgressLabel(const DetectProgress& progress);  // "Trying 48 X..."

struct DetectResult {
  // "maximum" (65535) first, then the speeds kept, as the drive reported
  // them, from the highest factor down; at most 127 speeds.
  SpeedList list{};
  // The lines of `list` and the line to select: the factor the drive ran at
  // before, else "maximum"; -1 (none) when the first speed query failed.
  SpeedListView view;
  // The first query's answer; nullopt when it failed (then nothing else was
  // sent to the drive).
  std::optional<int> maximumKbps;
  std::optional<int> previousKbps;
  int factorsTried = 0;
  bool cancelled = false;  // stopped by the stop token before the last factor
  bool listFull = false;   // stopped because the list holds 127 speeds
  // Status of the final SetReadSpeed back to the previous speed (1 success);
  // nullopt when it was not sent.
  std::optional<int> restoreStatus;
};

// Runs the probe on the drive at `drive`. A stop request is honoured before
// the next factor; the selection and the return to the previous speed still
// happen. When the list is full (127 speeds) no further factor is tried.
DetectResult Detect(commands::DriveCommands& commands, DriveAddress drive,
                    const DetectProgressFn& progress = {}, std::stop_token stop = {});

}  // namespace tachyra::app
