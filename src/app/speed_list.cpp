/*
 * Implements the speed-list rules on a fixed SpeedList array whose speeds are the leading positive
 * entries, ended by the first entry <= 0 or by the array's end. Readers such as SpeedCount and
 * MakeSpeedListView stop at that end. The editors DropUnsendableSpeeds, AddFactor and RemoveEntry
 * each leave the list still ended after they change it, and SortWorkingList orders the speeds
 * downward. The text helpers turn a KB/s value into factor lines and show 0xFFFF (kMaximumSpeed)
 * as "maximum".
 */
#include "app/speed_list.h"

#include <algorithm>
#include <cstdio>
#include <functional>

namespace tachyra::app {

namespace {

// Index of the first entry equal to 0, or the list's size when there is none
// (a list only this program wrote always has one).
std::size_t CountBeforeZero(const SpeedList& list) {
  // Only an exact 0 ends this count, whereas SpeedCount stops at any entry <= 0.
  const auto zero = std::find(list.begin(), list.end(), 0);
  return static_cast<std::size_t>(zero - list.begin());
}

// Integer division truncates: with 176 KB/s per factor, 4234 gives 24 and 175 gives 0.
int FactorOf(int kbps) { return kbps / commands::kKbpsPerFactor; }

}  // namespace

// The parameter is 64 bits wide, so a stored value beyond the range of int is judged as given
// rather than wrapped first.
bool CanSendSpeed(std::int64_t kbps) { return kbps >= 1 && kbps <= commands::kMaximumSpeed; }

std::vector<int> DropUnsendableSpeeds(SpeedList& list) {
  std::vector<int> dropped;
  // Compacts in place and keeps the order: {1411, 70000, 2822, 0} keeps 1411 and 2822 in slots 0
  // and 1, zeroes slots 2 and 3, and returns {70000}.
  const std::size_t count = SpeedCount(list);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (CanSendSpeed(list[i])) {
      list[kept++] = list[i];
    } else {
      dropped.push_back(list[i]);
    }
  }
  // The freed slots end the list.
  std::fill(list.begin() + static_cast<std::ptrdiff_t>(kept),
            list.begin() + static_cast<std::ptrdiff_t>(count), 0);
  return dropped;
}

std::string SpeedLineText(int kbps) {
  // 0xFFFF asks the drive for its maximum and is not a rate, so no factor is printed for it.
  if (kbps == commands::kMaximumSpeed) {
    return "maximum";
  }
  char text[48];
  // %2d pads factors below 10 so that the lines of a list box line up: 1411 gives " 8 X  (1411
  // KB/s)".
  std::snprintf(text, sizeof text, "%2d X  (%d KB/s)", FactorOf(kbps), kbps);
  return text;
}

std::string SpeedAndFactorText(int kbps) {
  if (kbps == commands::kMaximumSpeed) {
    return "maximum";
  }
  char text[48];
  std::snprintf(text, sizeof text, "%d X (%d KB/s)", FactorOf(kbps), kbps);
  return text;
}

std::string CurrentSpeedText(std::optional<int> currentKbps) {
  if (!currentKbps) {
    return "unknown";
  }
  char text[24];
  // This function has no maximum case, so a current speed of 0xFFFF prints its truncated factor
  // (372 X at 176 KB/s per factor).
  std::snprintf(text, sizeof text, "%d X", FactorOf(*currentKbps));
  return text;
}

std::optional<double> MediumFactor(std::optional<int> kbps, commands::Medium medium) {
  if (!kbps) return std::nullopt;
  const auto tenths = commands::KbpsToFactorTenths(*kbps, medium);
  if (!tenths) return std::nullopt;
  return static_cast<double>(*tenths) / 10.0;
}

std::string MediumSpeedText(std::optional<int> kbps, commands::Medium medium) {
  if (!kbps) return {};
  const auto tenths = commands::KbpsToFactorTenths(*kbps, medium);
  if (!tenths) return {};
  std::string unit;
  // Each character of MediumName is shifted from lowercase to uppercase, so a lowercase name such
  // as "dvd" becomes "DVD".
  for (const char c : commands::MediumName(medium)) unit.push_back(static_cast<char>(c - 'a' + 'A'));
  // Speeds are below 2^32 KB/s, so the factor in tenths fits an int.
  const int whole = static_cast<int>(*tenths / 10);
  // A value of 61 tenths splits into 6 and 1 and gives "6.1 X DVD". A value of 160 gives "16 X
  // DVD", with no ".0".
  const int tenth = static_cast<int>(*tenths % 10);
  char text[48];
  if (tenth == 0) {
    std::snprintf(text, sizeof text, "%d X %s", whole, unit.c_str());
  } else {
    std::snprintf(text, sizeof text, "%d.%d X %s", whole, tenth, unit.c_str());
  }
  return text;
}

std::size_t SpeedCount(const SpeedList& list) {
  const auto end = std::find_if(list.begin(), list.end(), [](int v) { return v <= 0; });
  return static_cast<std::size_t>(end - list.begin());
}

SpeedListView MakeSpeedListView(const SpeedList& list, std::optional<int> currentKbps) {
  SpeedListView view;
  const std::size_t count = SpeedCount(list);
  int remembered = 0;
  for (std::size_t i = 0; i < count; ++i) {
    view.lines.push_back(SpeedLineText(list[i]));
    if (currentKbps && list[i] == *currentKbps) {
      remembered = static_cast<int>(i);  // a later equal entry wins
    }
  }
  view.selection = view.lines.empty() ? -1 : remembered;
  return view;
}

void SortWorkingList(SpeedList& list) {
  const std::size_t n = CountBeforeZero(list);
  // An empty list, or one that starts with 0, is left as it is.
  if (n == 0) {
    return;
  }
  // The n entries and the 0 that ends them; all 128 when no 0 is present.
  const std::size_t span = std::min(n + 1, list.size());
  // Sorting the ending 0 together with the speeds leaves it after every positive entry: {1411,
  // 65535, 2822, 0} becomes {65535, 2822, 1411, 0}.
  std::sort(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(span), std::greater<>());
}

AddResult AddFactor(SpeedList& list, int factor) {
  const std::size_t count = SpeedCount(list);
  for (std::size_t i = 0; i < count; ++i) {
    // Duplicates are judged by factor, not by KB/s: 1411 and 1500 are both 8 X, so they clash.
    if (FactorOf(list[i]) == factor) {
      return AddResult::DuplicateFactor;
    }
  }
  // The new entry needs a slot and so does the 0 after it.
  if (count >= commands::kMaxSpeeds) {
    return AddResult::ListFull;
  }
  // The KB/s value stored for a factor is always the one SpeedToKbps gives for it.
  list[count] = commands::SpeedToKbps(factor);
  list[count + 1] = 0;
  return AddResult::Added;
}

bool RemoveEntry(SpeedList& list, int index) {
  // SpeedCount bounds the index, so only lines that a view shows can be removed.
  if (index < 0 || static_cast<std::size_t>(index) >= SpeedCount(list)) {
    return false;
  }
  const auto i = static_cast<std::size_t>(index);
  const std::size_t n = CountBeforeZero(list);
  // Entries i+1 .. n (the ending 0 included) move down one place.
  const std::size_t last = std::min(n, list.size() - 1);
  std::copy(list.begin() + static_cast<std::ptrdiff_t>(i) + 1,
            list.begin() + static_cast<std::ptrdiff_t>(last) + 1,
            list.begin() + static_cast<std::ptrdiff_t>(i));
  // Clears the slot left free at the end, so the list stays ended by a 0.
  list[last] = 0;
  return true;
}

}  // namespace tachyra::app
