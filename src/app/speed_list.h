// Rules about speed lists that both front ends share: the text of a line,
// which line is selected for a drive's current speed, and the edits of the
// speed-list editor (sort, add, remove), all within the 128 slots of a list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/drive_commands.h"

namespace tachyra::app {

using commands::SpeedList;

// Whether SET CD SPEED can carry the speed: 1 to 0xFFFF KB/s (0xFFFF being
// "maximum"). A stored speed outside is treated as if none were stored, never
// cut to the command's 16 bits.
bool CanSendSpeed(std::int64_t kbps);

// Takes the speeds SET CD SPEED cannot carry out of the list (the entries
// before the first one <= 0 keep their order) and returns them.
std::vector<int> DropUnsendableSpeeds(SpeedList& list);

// "maximum" for 0xFFFF, else "%2d X  (%d KB/s)" with kbps / 176 and kbps.
std::string SpeedLineText(int kbps);

// "maximum" for 0xFFFF, else "%d X (%d KB/s)": the form messages use.
std::string SpeedAndFactorText(int kbps);

// "%d X" with current / 176, or "unknown" when the speed could not be read.
std::string CurrentSpeedText(std::optional<int> currentKbps);

// A speed as a factor of the medium's own 1X, to one decimal place without a
// trailing ".0": "16 X DVD", "6.1 X DVD", "2 X BD", "40 X CD". Empty when
// the speed is unknown or the medium has no unit (none, unknown).
std::string MediumSpeedText(std::optional<int> kbps, commands::Medium medium);

// The same factor as a number (16, 6.1), for --json; nullopt as above.
std::optional<double> MediumFactor(std::optional<int> kbps, commands::Medium medium);

// Number of speeds in the list: the entries before the first one <= 0.
std::size_t SpeedCount(const SpeedList& list);

// What a list control shows for a list: one line per speed and the line to
// select (-1 when there are no lines).
struct SpeedListView {
  std::vector<std::string> lines;
  int selection = -1;
};

// Lines of the list and the selection for the drive's current speed: the
// last entry equal to it, or line 0 when none is, or when the speed could
// not be read (nullopt).
SpeedListView MakeSpeedListView(const SpeedList& list, std::optional<int> currentKbps);

// Puts the entries before the first 0, and that 0, in descending order
// (signed comparison); "maximum" (65535) comes first.
void SortWorkingList(SpeedList& list);

enum class AddResult {
  Added,            // SpeedToKbps(factor) appended
  DuplicateFactor,  // an entry already has this factor; list unchanged
  ListFull,         // the list holds 127 speeds already; list unchanged
};

// Appends SpeedToKbps(factor) unless an entry has that factor already or the
// list is full. Does not sort. The 1..100 range check belongs to the caller.
AddResult AddFactor(SpeedList& list, int factor);

// Removes the entry at `index` (a line of the view). Returns false, changing
// nothing, when index is negative or not a line of the list. Does not sort.
bool RemoveEntry(SpeedList& list, int index);

}  // namespace tachyra::app
