#include "app/detect.h"

#include <algorithm>

namespace tachyra::app {

namespace {
// Requesting 177 KB/s per X lands inside factor X whichever way the drive
// rounds, and the vendor path divides it back to exactly X.
constexpr int kProbeKbpsPerFactor = 177;

// The request for factor X: 177 KB/s per X. From 371 X on that no longer
// fits the 16 bits of SET CD SPEED, so the highest speed of factor X the
// command carries is asked for instead (0xFFFF itself means "maximum").
int ProbeRequest(int factor) {
  constexpr int kHighestRequest = commands::kMaximumSpeed - 1;
  const int request = kProbeKbpsPerFactor * factor;
  if (request <= kHighestRequest) return request;
  return std::min(commands::kKbpsPerFactor * (factor + 1) - 1, kHighestRequest);
}

}  // namespace

std::string DetectProgressLabel(const DetectProgress& progress) {
  return "Trying " + std::to_string(progress.factor) + " X...";
}

DetectResult Detect(commands::DriveCommands& commands, DriveAddress drive,
                    const DetectProgressFn& progress, std::stop_token stop) {
  DetectResult result;
  result.list.fill(0);
  result.list[0] = commands::kMaximumSpeed;
  int selection = 0;
  std::size_t next = 1;

  int maximum = 0;
  int previous = 0;
  if (commands.GetReadSpeed(drive.ha, drive.target, maximum, previous) != drive::kStatusSuccess) {
    // Nothing is known about the drive: offer "maximum" only, select nothing
    // and leave its speed alone.
    result.view = MakeSpeedListView(result.list, std::nullopt);
    result.view.selection = -1;
    return result;
  }
  result.maximumKbps = maximum;
  result.previousKbps = previous;

  const int total = maximum / commands::kKbpsPerFactor;
  const int previousFactor = previous / commands::kKbpsPerFactor;
  for (int factor = total; factor >= 1; --factor) {
    if (stop.stop_requested()) {
      result.cancelled = true;
      break;
    }
    // Slot 127 must stay 0: a full list ends the probe.
    if (next >= commands::kMaxSpeeds) {
      result.listFull = true;
      break;
    }
    if (progress) {
      progress(DetectProgress{factor, factor - 1, total});
    }
    ++result.factorsTried;
    if (commands.SetReadSpeed(drive.ha, drive.target, ProbeRequest(factor)) !=
        drive::kStatusSuccess) {
      continue;
    }
    int reportedMaximum = 0;
    int reported = 0;
    if (commands.GetReadSpeed(drive.ha, drive.target, reportedMaximum, reported) !=
        drive::kStatusSuccess) {
      continue;
    }
    if (reported / commands::kKbpsPerFactor != factor) {
      continue;
    }
    if (factor == previousFactor) {
      selection = static_cast<int>(next);
    }
    result.list[next] = reported;
    ++next;
  }

  result.view = MakeSpeedListView(result.list, std::nullopt);
  result.view.selection = selection;
  result.restoreStatus = commands.SetReadSpeed(drive.ha, drive.target, previous);
  return result;
}

}  // namespace tachyra::app
