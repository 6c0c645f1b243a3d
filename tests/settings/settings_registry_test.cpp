// The settings operations on the emulated drive bay: which keys and values
// they write, in which formats, and what readers make of stored values.
#include "settings/settings_registry.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bay.h"
#include "platform/posix/registry_file.h"
#include "platform/registry_memory.h"
#include "recording_registry.h"
#include "temp_folder.h"

namespace tachyra::settings {
namespace {

using commands::SpeedList;
using platform::HKEY;
using platform::HKEY_LOCAL_MACHINE;
using platform::NULL_HKEY;

// ASPI host adapters 0 and 1. Drives 0:0 and 0:1 are one model; 1:1 does not
// answer INQUIRY; 1:2 cannot report its speed.
constexpr std::string_view kScenario = R"({
  "platform": "linux",
  "aspi": {"status": 1, "adapters": 2},
  "drives": [
    {"port": 0, "target": 0, "vendor": "VELOXA", "product": "DVD-RW VX-2080",
     "speeds": [706, 1411, 2822, 7056], "currentSpeed": 2822},
    {"port": 0, "target": 1, "vendor": "VELOXA", "product": "DVD-RW VX-2080",
     "speeds": [706, 1411, 2822, 7056], "currentSpeed": 7056},
    {"port": 1, "target": 0, "vendor": "PLEXTOR ", "product": "CD-ROM PX-40TS  ",
     "speeds": [706, 1411], "currentSpeed": 1411, "speedCodes": [1, 2, 4, 8, 0, 20, 40]},
    {"port": 1, "target": 1, "vendor": "BROKEN", "product": "CD-ROM",
     "speeds": [706], "fail": [{"opcode": 18, "status": 2}]},
    {"port": 1, "target": 2, "vendor": "MUTE", "product": "CD-ROM MU-1",
     "speeds": [706], "fail": [{"opcode": 90, "status": 2}, {"opcode": 26, "status": 2}]}
  ]
})";

// Model keys: vendor in 8 characters and product in 16, blank-padded, so "VELOXA" gains 2 blanks
// and "DVD-RW VX-2080" gains 2.
const std::string kVeloxaKey = "VELOXA  DVD-RW VX-2080  ";
const std::string kPlextorKey = "PLEXTOR CD-ROM PX-40TS  ";

// Values are compared as their bytes, with no terminating zero.
std::vector<std::uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Entries go to the front and every later slot stays zero, so List({706, 1411}) ends in a
// terminator.
SpeedList List(std::initializer_list<std::int32_t> entries) {
  SpeedList list{};
  std::copy(entries.begin(), entries.end(), list.begin());
  return list;
}

class SettingsOnBay : public ::testing::Test {
 protected:
  // The raw value under HKEY_LOCAL_MACHINE\Software\Tachyra[\drive].
  std::optional<std::vector<std::uint8_t>> Stored(const std::string& drive, std::string_view name) {
    const std::string path = "Software\\Tachyra" + (drive.empty() ? "" : "\\" + drive);
    HKEY key = NULL_HKEY;
    if (registry_.RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, platform::KEY_QUERY_VALUE, key) !=
        platform::ERROR_SUCCESS) {
      // A missing key or value gives nullopt, which tests use for "never written".
      return std::nullopt;
    }
    std::optional<std::vector<std::uint8_t>> result;
    std::uint32_t size = 0;
    std::uint32_t type = 0;
    // The first query with an empty buffer gets the size; the second fills a buffer one byte
    // larger, cut back to the size it reports. The type is kept by value name only, so reading the
    // same name under another key overwrites it.
    if (registry_.RegQueryValueExA(key, name, &type, {}, size) == platform::ERROR_SUCCESS) {
      std::vector<std::uint8_t> data(size + 1);
      registry_.RegQueryValueExA(key, name, &type, data, size);
      data.resize(size);
      result = data;
      types_[std::string(name)] = type;
    }
    registry_.RegCloseKey(key);
    return result;
  }

  void Put(const std::string& drive, std::string_view name, std::uint32_t type,
           const std::vector<std::uint8_t>& data) {
    // Store sets a raw value without going through SettingsRegistry, giving readers values it
    // would never write.
    ASSERT_EQ(registry_.Store(drive, name, type, data), platform::ERROR_SUCCESS);
  }

  // Every handle the settings code or Stored opened must be closed by the end of each test.
  void TearDown() override { EXPECT_EQ(registry_.OpenKeyCount(), 0u) << "a key was left open"; }

  testing::Bay bay_{kScenario};
  commands::DriveCommands& commands_ = bay_.commands;
  testing::RecordingRegistry registry_;
  // Declared after registry_ and commands_, which it is given, so both exist when it is built.
  SettingsRegistry settings_{registry_, commands_};
  std::map<std::string, std::uint32_t> types_;
};

// ---- Text formats -------------------------------------------------------------

TEST(SpeedListText, WritesEveryPositiveEntryWithItsComma) {
  struct Case {
    SpeedList list;
    std::string text;
  };
  // 127 entries of 6 characters make 762, so the count, not the length, ends this case.
  SpeedList full{};
  full.fill(65535);  // no terminator at all: stops after the last speed a list can hold
  SpeedList huge{};
  // 90 entries of 11 characters make 990; a 91st would reach 1001, past 999.
  huge.fill(2147483647);  // 11 characters each: stops before passing 999
  // A negative entry ends the text as 0 does, and a 0 first gives an empty text.
  const std::vector<Case> cases = {
      {List({65535, 7056, 5645, 0}), "65535,7056,5645,"},
      {List({176, 0, 353}), "176,"},
      {List({176, -5, 353}), "176,"},
      {List({0, 176}), ""},
      {full, [] {
         std::string t;
         for (int i = 0; i < 127; ++i) t += "65535,";
         return t;
       }()},
      {huge, [] {
         std::string t;
         for (int i = 0; i < 90; ++i) t += "2147483647,";
         return t;
       }()},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatSpeedList(c.list), c.text);
}

TEST(SpeedListText, ReadsTokensAsAtoiDoesUpToTheLastComma) {
  struct Case {
    std::string text;
    int count;
    std::vector<std::int32_t> entries;  // then the terminating 0
  };
  // The count is the number of comma-ended tokens, each read like atoi: leading blanks and a sign
  // allowed, trailing junk ignored, values past the 32-bit range clamped to its ends; text after
  // the last comma is dropped.
  const std::vector<Case> cases = {
      {"65535,7056,5645,", 3, {65535, 7056, 5645}},
      {"65535,7056,5645", 2, {65535, 7056}},  // no final comma: the last number is lost
      {" 706,+1411,\t2822x,", 3, {706, 1411, 2822}},
      {"706,abc,1411,", 3, {706, 0, 1411}},  // counts, but ends the list for its users
      {"-5,706,", 2, {-5, 706}},
      {"99999999999,-99999999999,", 2, {2147483647, -2147483647 - 1}},
      {"", 0, {}},
      {"706", 0, {}},
      {",", 1, {0}},
  };
  for (const Case& c : cases) {
    SpeedList list;
    // -7 marks untouched slots, so each case checks that its entries and one 0 after them are
    // written, and nothing beyond.
    list.fill(-7);
    EXPECT_EQ(ParseSpeedList(c.text, list), c.count) << c.text;
    for (std::size_t i = 0; i < c.entries.size(); ++i) EXPECT_EQ(list[i], c.entries[i]) << c.text;
    EXPECT_EQ(list[c.entries.size()], 0) << c.text;
    EXPECT_EQ(list[c.entries.size() + 1], -7) << c.text;
  }
}

TEST(SpeedListText, OverlongTextsLoadTheirFirst127ValuesFromTheFirst999Characters) {
  std::string many;  // 200 values of 3 characters: 127 fit in the first 999
  for (int i = 0; i < 200; ++i) many += "10,";
  SpeedList list;
  list.fill(-7);
  // The count stops at 127 although all 600 characters lie within 999; the 0 goes into slot 127.
  EXPECT_EQ(ParseSpeedList(many, list), 127);
  EXPECT_EQ(list[126], 10);
  EXPECT_EQ(list[127], 0);

  // 994 blanks and "12345," put the first comma at character 1000, beyond the 999 read, so nothing
  // loads; with "1234," it is character 999 and 1234 is read.
  std::string padded(994, ' ');  // its first comma would be character 1000
  padded += "12345,706,";
  EXPECT_EQ(ParseSpeedList(padded, list), 0);
  EXPECT_EQ(list[0], 0);
  padded = std::string(994, ' ') + "1234,706,";  // its first comma is character 999
  EXPECT_EQ(ParseSpeedList(padded, list), 1);
  EXPECT_EQ(list[0], 1234);
}

// ---- Operations -----------------------------------------------------------------

TEST_F(SettingsOnBay, SpeedListIsStoredAsTextWithoutTerminatorUnderTheDriveModel) {
  ASSERT_GT(bay_.found, 0);
  settings_.SaveSpeedList(0, 0, List({65535, 7056, 5645, 0}));
  EXPECT_EQ(Stored(kVeloxaKey, "Speed List"), Bytes("65535,7056,5645,"));  // size 16
  EXPECT_EQ(types_["Speed List"], platform::REG_SZ);

  SpeedList list;
  list.fill(-7);
  // The call returns 1 for a list with entries, not their count, and writes the 0 after the last
  // one.
  EXPECT_EQ(settings_.LoadSpeedList(0, 0, list), 1);
  EXPECT_EQ(list[0], 65535);
  EXPECT_EQ(list[1], 7056);
  EXPECT_EQ(list[2], 5645);
  EXPECT_EQ(list[3], 0);

  settings_.SaveSpeedList(0, 0, List({176, 0, 353}));
  EXPECT_EQ(Stored(kVeloxaKey, "Speed List"), Bytes("176,"));
  // A list starting with 0 still writes the value, as empty text.
  settings_.SaveSpeedList(0, 0, List({0}));
  EXPECT_EQ(Stored(kVeloxaKey, "Speed List"), Bytes(""));
}

TEST_F(SettingsOnBay, LoadSpeedListLeavesTheListOrEmptiesIt) {
  SpeedList list = List({706, 1411});
  EXPECT_EQ(settings_.LoadSpeedList(1, 0, list), 0);  // never saved: left as passed
  EXPECT_EQ(list, List({706, 1411}));

  // With no comma no entry is read; the call returns 0 yet writes a 0 into slot 0, leaving slot 1
  // as it was.
  Put(kPlextorKey, "Speed List", platform::REG_SZ, Bytes("1411"));  // no comma: emptied
  EXPECT_EQ(settings_.LoadSpeedList(1, 0, list), 0);
  EXPECT_EQ(list[0], 0);
  EXPECT_EQ(list[1], 1411);

  // The stored type does not matter; a zero byte ends the text.
  Put(kPlextorKey, "Speed List", platform::REG_BINARY, Bytes(std::string("706,\0" "1411,", 10)));
  EXPECT_EQ(settings_.LoadSpeedList(1, 0, list), 1);
  EXPECT_EQ(list[0], 706);
  EXPECT_EQ(list[1], 0);
}

TEST_F(SettingsOnBay, StoredSpeedIsTheDrivesCurrentSpeedElseMaximum) {
  EXPECT_EQ(settings_.LoadStoredSpeed(0, 0), 0xFFFF);  // never saved
  settings_.SaveCurrentSpeed(0, 0);
  // 2822 is 0x0B06, stored as four little-endian bytes.
  EXPECT_EQ(Stored(kVeloxaKey, "Speed"), (std::vector<std::uint8_t>{0x06, 0x0b, 0, 0}));  // 2822
  EXPECT_EQ(types_["Speed"], platform::REG_DWORD);
  EXPECT_EQ(settings_.LoadStoredSpeed(0, 0), 2822);

  // A drive whose speed cannot be read stores nothing and keeps what was there.
  Put("MUTE    CD-ROM MU-1     ", "Speed", platform::REG_DWORD, {0x82, 0x05, 0, 0});
  settings_.SaveCurrentSpeed(1, 2);
  EXPECT_EQ(settings_.LoadStoredSpeed(1, 2), 1410);

  // Shorter than four bytes counts as missing; the type is not looked at.
  Put(kPlextorKey, "Speed", platform::REG_DWORD, {0x83, 0x05});
  EXPECT_EQ(settings_.LoadStoredSpeed(1, 0), 0xFFFF);
  Put(kPlextorKey, "Speed", platform::REG_SZ, {0x83, 0x05, 0, 0, 9});
  EXPECT_EQ(settings_.LoadStoredSpeed(1, 0), 1411);
}

TEST_F(SettingsOnBay, TwoDrivesOfOneModelShareTheirValues) {
  // Drives 0:0 and 0:1 share the VELOXA key, so a list saved for one is read for the other.
  settings_.SaveSpeedList(0, 0, List({706, 1411, 0}));
  SpeedList list{};
  EXPECT_EQ(settings_.LoadSpeedList(0, 1, list), 1);
  EXPECT_EQ(list[1], 1411);

  // At exit every drive is saved in turn: the last one's speed stays.
  settings_.SaveCurrentSpeed(0, 0);
  // 0:0 stores 2822, then 0:1 overwrites it with 7056 under the same key; the PLEXTOR key was
  // never written.
  settings_.SaveCurrentSpeed(0, 1);
  EXPECT_EQ(settings_.LoadStoredSpeed(0, 0), 7056);
  EXPECT_EQ(settings_.LoadStoredSpeed(1, 0), 0xFFFF);
}

TEST_F(SettingsOnBay, RestoreFlagIsOnUnlessTheStoredNumberIsNotOne) {
  struct Case {
    std::optional<std::vector<std::uint8_t>> stored;
    bool expected;
  };
  // Only a value of at least four bytes that is not 1 turns the flag off; 1,0,0,1 reads as
  // 0x01000001.
  const std::vector<Case> cases = {
      {std::nullopt, true},
      {std::vector<std::uint8_t>{1, 0, 0, 0}, true},
      {std::vector<std::uint8_t>{0, 0, 0, 0}, false},
      {std::vector<std::uint8_t>{2, 0, 0, 0}, false},
      {std::vector<std::uint8_t>{1, 0, 0, 1}, false},
      {std::vector<std::uint8_t>{0, 0}, true},  // too short: missing
  };
  for (const Case& c : cases) {
    // A fresh registry per case, so no value from one case reaches the next.
    testing::RecordingRegistry registry;
    SettingsRegistry settings(registry, commands_);
    if (c.stored) {
      ASSERT_EQ(registry.Store("", "Restore Speed", platform::REG_DWORD, *c.stored),
                platform::ERROR_SUCCESS);
    }
    // The flag starts opposite to the expected result, so the default must be written by the call,
    // not left in place.
    bool flag = !c.expected;
    settings.LoadRestoreFlag(flag);
    EXPECT_EQ(flag, c.expected) << (c.stored ? c.stored->size() : 0);
  }

  settings_.SaveSettings(false, {0, 0});
  EXPECT_EQ(Stored("", "Restore Speed"), (std::vector<std::uint8_t>{0, 0, 0, 0}));
  bool flag = true;
  settings_.LoadRestoreFlag(flag);
  EXPECT_FALSE(flag);
  settings_.SaveSettings(true, {0, 0});
  EXPECT_EQ(Stored("", "Restore Speed"), (std::vector<std::uint8_t>{1, 0, 0, 0}));
}

TEST_F(SettingsOnBay, SelectedDriveIsTheModelKeyComparedWithLetterCase) {
  EXPECT_FALSE(settings_.IsSelectedDrive(0, 0));  // nothing stored
  settings_.SaveSettings(true, {1, 0});
  EXPECT_EQ(Stored("", "Selected"), Bytes(kPlextorKey));  // 24 characters, blanks kept
  EXPECT_TRUE(settings_.IsSelectedDrive(1, 0));
  EXPECT_FALSE(settings_.IsSelectedDrive(0, 0));

  settings_.SaveSettings(true, {0, 1});
  EXPECT_TRUE(settings_.IsSelectedDrive(0, 0));  // every drive of the model
  EXPECT_TRUE(settings_.IsSelectedDrive(0, 1));

  // Lower case or missing trailing blanks do not match; a zero byte after the key is not compared.
  Put("", "Selected", platform::REG_SZ, Bytes("veloxa  dvd-rw vx-2080  "));
  EXPECT_FALSE(settings_.IsSelectedDrive(0, 0));
  Put("", "Selected", platform::REG_SZ, Bytes("VELOXA  DVD-RW VX-2080"));  // blanks matter
  EXPECT_FALSE(settings_.IsSelectedDrive(0, 0));
  Put("", "Selected", platform::REG_SZ, Bytes(kVeloxaKey + std::string(1, '\0')));
  EXPECT_TRUE(settings_.IsSelectedDrive(0, 0));
}

TEST_F(SettingsOnBay, DriveWithoutInquiryWritesNothingAndReadsDefaults) {
  commands::InquiryStrings strings;
  // Drive 1:1 fails INQUIRY, so it has no model key: saves write nothing, not even the Software
  // key, and reads give defaults.
  ASSERT_NE(commands_.InquiryDrive(1, 1, strings), 1);
  settings_.SaveSpeedList(1, 1, List({706, 0}));
  settings_.SaveCurrentSpeed(1, 1);
  EXPECT_TRUE(registry_.document().keys().empty());

  SpeedList list = List({1411});
  EXPECT_EQ(settings_.LoadSpeedList(1, 1, list), 0);
  EXPECT_EQ(list, List({1411}));
  EXPECT_EQ(settings_.LoadStoredSpeed(1, 1), 0xFFFF);
  EXPECT_FALSE(settings_.IsSelectedDrive(1, 1));
  EXPECT_FALSE(settings_.IsSelectedDrive(7, 15));  // nothing there at all

  // The restore flag needs no model and is stored; "Selected" needs one and is not.
  settings_.SaveSettings(false, {1, 1});  // the flag is still stored
  EXPECT_EQ(Stored("", "Restore Speed"), (std::vector<std::uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(Stored("", "Selected"), std::nullopt);
}

// A '\' inside a model name makes subkeys, as on Windows; a name that would
// lose a level is refused, so no drive's values land in the Tachyra key or
// in another model's key.
TEST(SettingsDriveNames, BackslashesNeverPutADrivesValuesOutsideItsOwnKey) {
  struct Case {
    const char* vendor;  // JSON text
    const char* product;
    const char* key;  // below Software\Tachyra; empty: refused
  };
  // Vendor and product are JSON text, so "\\" is one backslash: case 2 is vendor "\PLEXTOR". A
  // name that would start, end or hold an empty level is refused; one backslash splits the last
  // case into "PLEXTOR CD-ROM" and "PX-40TS  ", the product padded to 16.
  const Case cases[] = {
      {R"(\\\\\\\\\\\\\\\\)", R"(\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\)", ""},
      {R"(\\PLEXTOR)", "CD-ROM PX-40TS  ", ""},
      {"PLEXTOR ", R"(CD-ROM PX-40TS \\)", ""},
      {"PLEXTOR ", R"(CD-ROM\\\\PX-40TS)", ""},
      {"PLEXTOR ", R"(CD-ROM\\PX-40TS )", "PLEXTOR CD-ROM\\PX-40TS  "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vendor + std::string(" / ") + c.product);
    const std::string scenario = std::string(R"({"platform": "linux", "aspi": {"status": 1, "adapters": 1},
        "drives": [{"port": 0, "target": 0, "vendor": ")") + c.vendor + R"(", "product": ")" +
                                 c.product + R"(", "speeds": [706, 1411], "currentSpeed": 1411}]})";
    testing::Bay bay(scenario);
    ASSERT_GT(bay.found, 0);
    platform::MemoryRegistry registry;
    SettingsRegistry settings(registry, bay.commands);

    settings.SaveSpeedList(0, 0, List({706, 0}));
    settings.SaveCurrentSpeed(0, 0);
    const std::string key = c.key;
    std::vector<std::string> stored;  // every key holding a value
    // The last level of every key holding a value: none when refused, else only the drive's own.
    for (const platform::RegistryKey& k : registry.document().keys()) {
      if (!k.items.empty()) stored.push_back(k.path.back());
    }
    if (key.empty()) {
      EXPECT_TRUE(stored.empty());
      EXPECT_NE(settings.writeRefusal().find("cannot name a settings key of its own"),
                std::string::npos)
          << settings.writeRefusal();
      EXPECT_EQ(settings.LoadStoredSpeed(0, 0), 0xFFFF);
    } else {
      EXPECT_EQ(stored, std::vector<std::string>{key.substr(key.rfind('\\') + 1)});
      EXPECT_TRUE(settings.writeRefusal().empty());
      EXPECT_EQ(settings.LoadStoredSpeed(0, 0), 1411);
    }
    settings.SaveSettings(true, {0, 0});  // "Selected" is a value: any name will do
    EXPECT_TRUE(settings.IsSelectedDrive(0, 0));
  }
}

// ---- On the settings file -------------------------------------------------------

TEST(SettingsOnFile, OperationsWriteTheFileAndABrokenFileGivesDefaults) {
  testing::TempFolder folder;
  const std::string path = folder.file("settings.reg");
  testing::Bay bay(kScenario);
  ASSERT_GT(bay.found, 0);
  platform::FileRegistry registry(path);
  SettingsRegistry settings(registry, bay.commands);

  // Values appear in the order the operations set them, each key after a blank line with the
  // Software parent written too; 1411 is dword:00000583.
  settings.SaveSpeedList(1, 0, List({706, 1411, 0}));
  settings.SaveCurrentSpeed(1, 0);
  settings.SaveSettings(false, {1, 0});
  EXPECT_EQ(testing::ReadBytes(path),
            "Windows Registry Editor Version 5.00\n"
            "\n[HKEY_LOCAL_MACHINE\\Software]\n"
            "\n[HKEY_LOCAL_MACHINE\\Software\\Tachyra]\n"
            "\"Restore Speed\"=dword:00000000\n"
            "\"Selected\"=\"PLEXTOR CD-ROM PX-40TS  \"\n"
            "\n[HKEY_LOCAL_MACHINE\\Software\\Tachyra\\PLEXTOR CD-ROM PX-40TS  ]\n"
            "\"Speed List\"=\"706,1411,\"\n"
            "\"Speed\"=dword:00000583\n");
  EXPECT_EQ(settings.LoadStoredSpeed(1, 0), 1411);
  EXPECT_TRUE(settings.IsSelectedDrive(1, 0));
  EXPECT_EQ(registry.OpenKeyCount(), 0u);

  const std::string broken = testing::ReadBytes(path) + "\"Speed\"=dword:\n";
  testing::WriteBytes(path, broken);
  bool flag = false;
  // The same store sees the changed file; once it cannot be read every read gives its default and
  // later writes leave the bytes as they are.
  settings.LoadRestoreFlag(flag);
  EXPECT_TRUE(flag);
  EXPECT_EQ(settings.LoadStoredSpeed(1, 0), 0xFFFF);
  EXPECT_FALSE(settings.IsSelectedDrive(1, 0));
  settings.SaveSettings(true, {0, 0});
  settings.SaveCurrentSpeed(0, 0);
  EXPECT_EQ(testing::ReadBytes(path), broken);
  ASSERT_TRUE(registry.loadError().has_value());
  EXPECT_EQ(registry.loadError()->line, 12u);
  EXPECT_EQ(registry.OpenKeyCount(), 0u);
}

}  // namespace
}  // namespace tachyra::settings
