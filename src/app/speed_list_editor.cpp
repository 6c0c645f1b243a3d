/*
 * Holds one drive's editable speed list and routes each edit through the speed_list rules. After
 * each edit that succeeds, it sorts the list again and rebuilds the list-box view.
 * FillSpeedListBox builds every view and asks the drive for its current speed so that the matching
 * line is selected. Nothing reaches the settings until SaveWorkingList is called.
 */
#include "app/speed_list_editor.h"

#include "settings/settings_registry.h"

namespace tachyra::app {

SpeedListEditor::SpeedListEditor(commands::DriveCommands& commands,
                                 settings::SettingsRegistry& settings, DriveAddress drive)
    : commands_(commands), settings_(settings), m_drive(drive) {}

SpeedListView SpeedListEditor::LoadWorkingList() {
  ignoredSpeeds_.clear();
  // A return of 1 means a list was stored; only then are the unsendable entries dropped and the
  // rest sorted.
  if (settings_.LoadSpeedList(m_drive.ha, m_drive.target, WorkingSpeedList) == 1) {
    ignoredSpeeds_ = DropUnsendableSpeeds(WorkingSpeedList);
    SortWorkingList(WorkingSpeedList);
    return FillSpeedListBox();
  }
  // A 0 in the first slot makes SpeedCount 0, so the list is empty; the empty view returned has no
  // lines and a selection of -1.
  WorkingSpeedList[0] = 0;
  return {};
}

SpeedListView SpeedListEditor::FillSpeedListBox() {
  int maximum = 0;
  int current = 0;
  const bool read =
      commands_.GetReadSpeed(m_drive.ha, m_drive.target, maximum, current) == drive::kStatusSuccess;
  return MakeSpeedListView(WorkingSpeedList, read ? std::optional<int>(current) : std::nullopt);
}

AddResult SpeedListEditor::OnAdd(int factor, SpeedListView& view) {
  const AddResult result = AddFactor(WorkingSpeedList, factor);
  if (result == AddResult::Added) {
    SortWorkingList(WorkingSpeedList);
    view = FillSpeedListBox();
  }
  return result;
}

bool SpeedListEditor::OnRemove(int selectedLine, SpeedListView& view) {
  if (!RemoveEntry(WorkingSpeedList, selectedLine)) {
    return false;
  }
  SortWorkingList(WorkingSpeedList);
  view = FillSpeedListBox();
  return true;
}

DetectResult SpeedListEditor::OnDetect(const DetectProgressFn& progress, std::stop_token stop) {
  DetectResult result = Detect(commands_, m_drive, progress, std::move(stop));
  AdoptDetectResult(result);
  return result;
}

void SpeedListEditor::AdoptDetectResult(const DetectResult& result) {
  // Replaces the whole list. ignoredSpeeds_ keeps whatever the last load found.
  WorkingSpeedList = result.list;
}

void SpeedListEditor::SaveWorkingList() {
  settings_.SaveSpeedList(m_drive.ha, m_drive.target, WorkingSpeedList);
}

}  // namespace tachyra::app
