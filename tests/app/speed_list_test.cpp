/*
 * Tests the fixed-size speed lists the settings keep: arrays of KB/s values that end at the first
 * entry that is zero or negative, with 65535 standing for maximum. ListOf fills an array from a
 * few values and leaves the rest zero, and Entries cuts it back to the part SpeedCount counts, so
 * each check sees only the listed speeds. The cases cover the display texts, picking the line for
 * the current speed, sorting, adding by factor and removing a line. Some cases use arrays with
 * every slot filled and no terminator.
 */
#include "app/speed_list.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace tachyra::app {
namespace {

// Slots past the given values stay zero, so the list is terminated unless every slot is filled.
SpeedList ListOf(std::initializer_list<int> speeds) {
  SpeedList list{};
  std::size_t i = 0;
  for (const int speed : speeds) list[i++] = speed;
  return list;
}

std::vector<int> Entries(const SpeedList& list) {
  // Only the counted prefix is copied; the cast keeps the iterator arithmetic in the signed
  // difference type.
  return std::vector<int>(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(SpeedCount(list)));
}

// The factor is KB/s divided by 176 and truncated: 2116 / 176 is 12.02, shown as 12, 175 gives 0
// and 65534 gives 372. Factors below 10 are padded to two characters.
TEST(SpeedLineText, FormatsFactorAndKbpsOrMaximum) {
  struct Case {
    int kbps;
    const char* text;
  } cases[] = {
      {65535, "maximum"},         {2116, "12 X  (2116 KB/s)"}, {1411, " 8 X  (1411 KB/s)"},
      {175, " 0 X  (175 KB/s)"},  {7056, "40 X  (7056 KB/s)"}, {65534, "372 X  (65534 KB/s)"},
  };
  for (const Case& c : cases) EXPECT_EQ(SpeedLineText(c.kbps), c.text) << c.kbps;
}

TEST(CurrentSpeedText, TruncatesToFactorOrSaysUnknown) {
  EXPECT_EQ(CurrentSpeedText(1763), "10 X");
  EXPECT_EQ(CurrentSpeedText(175), "0 X");
  EXPECT_EQ(CurrentSpeedText(std::nullopt), "unknown");
}

TEST(MakeSpeedListView, SelectsLastEqualEntryElseFirstLine) {
  struct Case {
    const char* name;
    SpeedList list;
    std::optional<int> current;
    int selection;
  } cases[] = {
      {"third line matches", ListOf({65535, 2116, 1411}), 1411, 2},
      {"later duplicate wins", ListOf({1411, 2116, 1411}), 1411, 2},
      {"no match gives line 0", ListOf({65535, 2116}), 706, 0},
      {"failed read gives line 0", ListOf({65535, 1411}), std::nullopt, 0},
      {"empty list selects nothing", ListOf({}), 1411, -1},
      {"lines stop at a negative entry", ListOf({2116, -5, 1411}), 1411, 0},
  };
  for (const Case& c : cases) {
    const SpeedListView view = MakeSpeedListView(c.list, c.current);
    EXPECT_EQ(view.selection, c.selection) << c.name;
    EXPECT_EQ(view.lines.size(), SpeedCount(c.list)) << c.name;
  }
  EXPECT_EQ(MakeSpeedListView(ListOf({65535, 2116, 1411}), 1411).lines,
            (std::vector<std::string>{"maximum", "12 X  (2116 KB/s)", " 8 X  (1411 KB/s)"}));
}

// Maximum is 65535, the largest value, so plain descending order puts it first; the slot after the
// four entries stays 0.
TEST(SortWorkingList, PutsSpeedsInDescendingOrderWithMaximumFirst) {
  SpeedList list = ListOf({706, 1411, 65535, 353});
  SortWorkingList(list);
  EXPECT_EQ(Entries(list), (std::vector<int>{65535, 1411, 706, 353}));
  EXPECT_EQ(list[4], 0);

  // Sorting an all-zero array changes nothing.
  SpeedList empty = ListOf({});
  SortWorkingList(empty);
  EXPECT_EQ(empty, SpeedList{});

  // A negative entry loaded from a hand-edited file sinks behind the 0 and
  // so stays out of the list.
  SpeedList withNegative = ListOf({706, -3, 1411});
  // Descending order puts -3 after the terminating 0, so only the two positive speeds are counted.
  SortWorkingList(withNegative);
  EXPECT_EQ(Entries(withNegative), (std::vector<int>{1411, 706}));
}

// All 128 slots hold nonzero values, so there is no terminator; the sort still stays within the
// array and leaves 303 first and 176 last.
TEST(SortWorkingList, ListWithoutTerminatorStaysInBounds) {
  SpeedList full{};
  for (std::size_t i = 0; i < full.size(); ++i) full[i] = static_cast<int>(176 + i);
  SortWorkingList(full);
  EXPECT_EQ(full.front(), 176 + 127);
  EXPECT_EQ(full.back(), 176);
}

// A factor is stored as KB/s, so 8 becomes 1411, and 12 is refused because 2116 is already listed
// as 12 X.
TEST(AddFactor, AppendsNewFactorRefusesDuplicateAndFullList) {
  SpeedList list = ListOf({});
  EXPECT_EQ(AddFactor(list, 8), AddResult::Added);
  EXPECT_EQ(Entries(list), (std::vector<int>{1411}));

  SpeedList twelve = ListOf({65535, 2116});
  EXPECT_EQ(AddFactor(twelve, 12), AddResult::DuplicateFactor);
  EXPECT_EQ(Entries(twelve), (std::vector<int>{65535, 2116}));

  // Filling kMaxSpeeds slots leaves only the last slot, which must stay the terminator, so one
  // more speed is refused and the array is untouched.
  SpeedList full{};
  for (std::size_t i = 0; i < commands::kMaxSpeeds; ++i) full[i] = static_cast<int>(176 * (i + 1));
  const SpeedList before = full;
  EXPECT_EQ(AddFactor(full, 200), AddResult::ListFull);
  EXPECT_EQ(full, before);
  EXPECT_EQ(full[commands::kMaxSpeeds], 0);

  // One slot short of full still takes a speed, and its terminator.
  full[commands::kMaxSpeeds - 1] = 0;
  EXPECT_EQ(AddFactor(full, 200), AddResult::Added);
  EXPECT_EQ(full[commands::kMaxSpeeds - 1], commands::SpeedToKbps(200));
  EXPECT_EQ(full[commands::kMaxSpeeds], 0);
}

// An index of -1, or one past the counted lines, removes nothing and returns false.
TEST(RemoveEntry, RemovesAnyLineAndIgnoresNoSelection) {
  struct Case {
    const char* name;
    SpeedList list;
    int index;
    bool removed;
    std::vector<int> after;
  } cases[] = {
      {"no line selected", ListOf({65535, 1411}), -1, false, {65535, 1411}},
      {"maximum", ListOf({65535, 2116, 1411}), 0, true, {2116, 1411}},
      {"last line", ListOf({65535, 2116, 1411}), 2, true, {65535, 2116}},
      {"past the end", ListOf({65535, 1411}), 2, false, {65535, 1411}},
      {"only line", ListOf({1411}), 0, true, {}},
  };
  for (Case& c : cases) {
    EXPECT_EQ(RemoveEntry(c.list, c.index), c.removed) << c.name;
    EXPECT_EQ(Entries(c.list), c.after) << c.name;
  }

  SpeedList full{};
  for (std::size_t i = 0; i < full.size(); ++i) full[i] = static_cast<int>(176 + i);
  EXPECT_TRUE(RemoveEntry(full, 0));
  EXPECT_EQ(full[0], 177);
  EXPECT_EQ(full[126], 176 + 127);
  EXPECT_EQ(full[127], 0);
}

// The factor uses the medium's own 1 X: 22160 is 16 X DVD and 8467 gives 6.1, shown to one
// decimal. No medium, an unknown medium or no reading gives empty text and no factor.
TEST(MediumSpeedText, FactorOfTheMediumsOwnOneX) {
  using commands::Medium;
  struct Case {
    std::optional<int> kbps;
    Medium medium;
    std::string text;
    std::optional<double> factor;
  };
  const Case cases[] = {
      {22160, Medium::Dvd, "16 X DVD", 16.0}, {8467, Medium::Dvd, "6.1 X DVD", 6.1},
      {8991, Medium::Bd, "2 X BD", 2.0},      {4495, Medium::Bd, "1 X BD", 1.0},
      {7056, Medium::Cd, "40 X CD", 40.0},    {7056, Medium::None, "", std::nullopt},
      {7056, Medium::Unknown, "", std::nullopt}, {std::nullopt, Medium::Dvd, "", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MediumSpeedText(c.kbps, c.medium), c.text) << c.text;
    EXPECT_EQ(MediumFactor(c.kbps, c.medium), c.factor) << c.text;
  }
}

}  // namespace
}  // namespace tachyra::app
