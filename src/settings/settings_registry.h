// The settings store: where the program keeps its settings in the registry,
// in which formats, and what a reader gets when something is missing.
//
// Layout below HKEY_LOCAL_MACHINE:
//   Software\Tachyra            "Restore Speed" REG_DWORD  re-apply stored speeds at start
//                               "Selected"      REG_SZ     DriveKey of the drive shown last
//   Software\Tachyra\<DriveKey> "Speed List"    REG_SZ     speeds in KB/s, "%d," each
//                               "Speed"         REG_DWORD  the drive's speed at the last exit
// Texts are stored without a terminating zero byte. Every failure is silent:
// writers store nothing, readers return the default. A DriveKey that holds
// '\' makes subkeys, as on Windows; one that would drop a level (a '\' at
// its start or end, two in a row, nothing but '\') is not used as a key:
// its writers store nothing (writeRefusal() says why), its readers read the
// defaults.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands/drive_commands.h"
#include "drive/scsi_transport.h"
#include "platform/registry.h"

namespace tachyra::settings {

inline constexpr std::string_view kSoftwareKey = "Software";
inline constexpr std::string_view kTachyraKey = "Tachyra";
inline constexpr std::string_view kRestoreSpeedValue = "Restore Speed";
inline constexpr std::string_view kSelectedValue = "Selected";
inline constexpr std::string_view kSpeedListValue = "Speed List";
inline constexpr std::string_view kSpeedValue = "Speed";

// The speed-list text is at most this many characters (a 1000-byte buffer
// with its terminator); a reader looks at no more of a stored text.
inline constexpr std::size_t kMaxSpeedListText = 999;

// Per-drive settings belong to a drive model: the key is the vendor
// identification directly followed by the product identification, both
// untrimmed (24 characters for a drive that fills both fields).
std::string DriveKey(const commands::InquiryStrings& strings);

// The "Speed List" text: "%d," for every entry before the first one that is
// 0 or negative. At most kMaxSpeeds entries and never more than
// kMaxSpeedListText characters (an entry that would not fit whole ends it).
std::string FormatSpeedList(const commands::SpeedList& list);

// Reads a "Speed List" text into `list`: one value per comma-terminated
// token (text after the last comma is ignored), each converted like atoi
// (blanks skipped, one sign, digits; no digits gives 0; clamped to 32 bits),
// stored whatever its value, then a terminating 0. Reads at most kMaxSpeeds
// values and the first kMaxSpeedListText characters. Returns the number of
// values read.
int ParseSpeedList(std::string_view text, commands::SpeedList& list);

// The seven settings operations, over a registry and the drive commands that
// identify the drives. Each call opens the keys it needs and closes them
// again; nothing is cached. When a drive does not answer INQUIRY (no
// DriveKey), its operations write nothing and read the default.
class SettingsRegistry;

// One update of the store (platform::Registry::BeginUpdate) around the
// settings operations made while it lives: a settings file is read once and
// written once, at the end. Every writer makes one of its own; a caller that
// stores several values makes one around them all.
class SettingsUpdate {
 public:
  explicit SettingsUpdate(SettingsRegistry& settings);
  ~SettingsUpdate();
  SettingsUpdate(const SettingsUpdate&) = delete;
  SettingsUpdate& operator=(const SettingsUpdate&) = delete;

  // Ends the update now; true when what was changed in it is stored.
  bool End();

 private:
  platform::Registry& registry_;
  bool open_ = true;
  bool stored_ = false;
};

class SettingsRegistry {
 public:
  SettingsRegistry(platform::Registry& registry, commands::DriveCommands& commands);

  // The drive's key from a fresh INQUIRY; nullopt when InquiryDrive does not
  // return 1 or the key would be empty.
  std::optional<std::string> DriveKey(std::uint8_t ha, std::uint8_t target);

  // Stores the list as "Speed List" of the drive's model.
  void SaveSpeedList(std::uint8_t ha, std::uint8_t target, const commands::SpeedList& list);

  // 1 when at least one value was read, else 0. With no stored list the list
  // is left as passed; with a stored text holding no comma it is emptied
  // (first entry 0).
  int LoadSpeedList(std::uint8_t ha, std::uint8_t target, commands::SpeedList& list);

  // Stores the drive's current read speed (GetReadSpeed) as "Speed"; stores
  // nothing when the speed cannot be read.
  void SaveCurrentSpeed(std::uint8_t ha, std::uint8_t target);

  // Stores `kbps` as the drive model's "Speed" (tachyractl set --save).
  void SaveSpeed(std::uint8_t ha, std::uint8_t target, int kbps);

  // The stored "Speed" of the drive's model in KB/s; 0xFFFF when none.
  int LoadStoredSpeed(std::uint8_t ha, std::uint8_t target);

  // True when "Selected" holds exactly this drive's DriveKey (case-sensitive).
  bool IsSelectedDrive(std::uint8_t ha, std::uint8_t target);

  // Stores "Restore Speed" (1 or 0) and, as "Selected", the DriveKey of
  // CurrentDrive.
  void SaveSettings(bool RestoreAtStartup, drive::DriveAddress CurrentDrive);

  // Sets RestoreAtStartup: on, unless a stored "Restore Speed" holds a
  // number other than 1.
  void LoadRestoreFlag(bool& RestoreAtStartup);

  // Why a writer stored nothing for a drive that answered: its DriveKey
  // cannot be a key of its own. Empty until that happens; kept until cleared.
  const std::string& writeRefusal() const { return writeRefusal_; }
  void clearWriteRefusal() { writeRefusal_.clear(); }

 private:
  friend class SettingsUpdate;

  // DriveKey, when it names a key of the drive's own; a writer notes why not.
  std::optional<std::string> DriveKeyName(std::uint8_t ha, std::uint8_t target, bool writing);

  platform::Registry& registry_;
  commands::DriveCommands& commands_;
  std::string writeRefusal_;
};

}  // namespace tachyra::settings
