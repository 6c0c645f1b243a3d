// The speed-list editor's behaviour without its widgets: the working list of
// one drive, loaded from the settings, edited, probed and saved.
#pragma once

#include <optional>
#include <stop_token>
#include <vector>

#include "app/detect.h"
#include "app/speed_list.h"
#include "commands/drive_commands.h"

namespace tachyra::settings {
class SettingsRegistry;
}

namespace tachyra::app {

class SpeedListEditor {
 public:
  // m_drive is the drive whose list is edited.
  SpeedListEditor(commands::DriveCommands& commands, settings::SettingsRegistry& settings,
                  DriveAddress drive);

  // Loads the drive's stored list (sorted) into WorkingSpeedList, or empties
  // it when none is stored. Returns what the list box shows. Stored entries
  // SET CD SPEED cannot carry are left out (IgnoredSpeeds()).
  SpeedListView LoadWorkingList();
  const std::vector<int>& IgnoredSpeeds() const { return ignoredSpeeds_; }

  // The lines of WorkingSpeedList and the line of the drive's current speed
  // (one speed query).
  SpeedListView FillSpeedListBox();

  // Adds a factor (the 1..100 check is the caller's). On Added the list is
  // sorted and `view` receives the refilled list box; otherwise nothing
  // changes and `view` is left alone.
  AddResult OnAdd(int factor, SpeedListView& view);

  // Removes the selected line (-1: none selected). Returns true and refills
  // `view` when a line was removed; false, leaving `view` alone, otherwise.
  bool OnRemove(int selectedLine, SpeedListView& view);

  // Detect on m_drive; WorkingSpeedList becomes its list. May run on a
  // worker thread while nothing else touches this editor.
  DetectResult OnDetect(const DetectProgressFn& progress = {}, std::stop_token stop = {});

  // Takes over the list of a Detect run elsewhere (for example on a worker).
  void AdoptDetectResult(const DetectResult& result);

  // Save: stores WorkingSpeedList for m_drive.
  void SaveWorkingList();

  DriveAddress drive() const { return m_drive; }

  SpeedList WorkingSpeedList{};

 private:
  commands::DriveCommands& commands_;
  settings::SettingsRegistry& settings_;
  DriveAddress m_drive;
  std::vector<int> ignoredSpeeds_;
};

}  // namespace tachyra::app
