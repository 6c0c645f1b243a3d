/*
 * Stores per-drive speed settings and two program-wide values below
 * HKEY_LOCAL_MACHINE\Software\Tachyra, naming each drive by a fresh INQUIRY through the drive
 * commands. Writers create the Software, Tachyra and drive keys in that order through KeyChain or
 * a pair of Key objects, then write with WriteText or WriteDword. SaveSpeedList, SaveCurrentSpeed
 * and SaveSettings do this inside a SettingsUpdate. Readers open the same keys for query or read
 * access and fall back to a default when any key or value is missing. A level that fails leaves
 * every level below it without a handle, so later writes and reads do nothing instead of failing
 * loudly.
 */
#include "settings/settings_registry.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "platform/bytes.h"
#include "platform/registry_memory.h"

namespace tachyra::settings {

namespace {

using platform::ERROR_SUCCESS;
using platform::HKEY;
using platform::NULL_HKEY;
using platform::Registry;

// A REG_DWORD holds four bytes; ReadDword treats a shorter value as missing.
constexpr std::uint32_t kDwordSize = 4;

// One open key, closed when it goes out of scope; declared in opening order
// they close in the reverse order (drive key, Tachyra, Software).
class Key {
 public:
  explicit Key(Registry& registry) : registry_(registry) {}
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  // A Key whose Create or Open never succeeded holds NULL_HKEY and closes nothing.
  ~Key() {
    if (handle_ != NULL_HKEY) registry_.RegCloseKey(handle_);
  }

  // Creates or opens `name` below `parent`, for every kind of access.
  bool Create(HKEY parent, std::string_view name) {
    // A null parent means the level above failed, so the chain stops here without calling the
    // registry.
    if (parent == NULL_HKEY) return false;
    return registry_.RegCreateKeyExA(parent, name, platform::REG_OPTION_NON_VOLATILE,
                                     platform::KEY_ALL_ACCESS, handle_) == ERROR_SUCCESS;
  }
  bool Open(HKEY parent, std::string_view name, platform::REGSAM access) {
    if (parent == NULL_HKEY) return false;
    return registry_.RegOpenKeyExA(parent, name, 0, access, handle_) == ERROR_SUCCESS;
  }
  HKEY get() const { return handle_; }

 private:
  Registry& registry_;
  HKEY handle_ = NULL_HKEY;
};

// Software, Tachyra and a drive's key below HKEY_LOCAL_MACHINE, created or
// opened in that order and closed in the reverse order.
struct KeyChain {
  explicit KeyChain(Registry& registry) : software(registry), tachyra(registry), drive(registry) {}
  // Each level takes the previous level's handle as its parent, so a failed Software key also
  // leaves the Tachyra and drive keys null, and WriteText then drops the write.
  void Create(std::string_view driveKey) {
    software.Create(platform::HKEY_LOCAL_MACHINE, kSoftwareKey);
    tachyra.Create(software.get(), kTachyraKey);
    drive.Create(tachyra.get(), driveKey);
  }
  void Open(std::string_view driveKey) {
    // Query access is all the readers need, since they only read values.
    software.Open(platform::HKEY_LOCAL_MACHINE, kSoftwareKey, platform::KEY_QUERY_VALUE);
    tachyra.Open(software.get(), kTachyraKey, platform::KEY_QUERY_VALUE);
    drive.Open(tachyra.get(), driveKey, platform::KEY_QUERY_VALUE);
  }
  Key software, tachyra, drive;
};

// Size first, then the data into a buffer of that size; nullopt when either
// call fails (the value counts as missing).
std::optional<std::vector<std::uint8_t>> ReadValue(Registry& registry, HKEY key,
                                                   std::string_view name) {
  // A key that failed to open reads as a missing value.
  if (key == NULL_HKEY) return std::nullopt;
  std::uint32_t size = 0;
  // An empty span asks for the size only.
  if (registry.RegQueryValueExA(key, name, nullptr, {}, size) != ERROR_SUCCESS) return std::nullopt;
  if (size > platform::kMaxRegistryValueSize) return std::nullopt;
  std::vector<std::uint8_t> data(size);
  // A zero-size value still needs a non-null buffer to be read as data.
  std::array<std::uint8_t, 1> empty{};
  // Passing a null buffer asks for the size only, so a zero-size value needs a non-null pointer of
  // length 0 to count as a real read.
  const std::span<std::uint8_t> buffer = size == 0 ? std::span<std::uint8_t>(empty.data(), 0)
                                                   : std::span<std::uint8_t>(data);
  if (registry.RegQueryValueExA(key, name, nullptr, buffer, size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  // The second call may report less than the first if the value shrank in between, for example 10
  // then 6, giving 6 bytes. The result never grows past the first size.
  data.resize(std::min<std::size_t>(size, data.size()));
  return data;
}

// Texts are stored without a terminator; a zero byte, if any, ends them.
std::optional<std::string> ReadText(Registry& registry, HKEY key, std::string_view name) {
  auto data = ReadValue(registry, key, name);
  if (!data) return std::nullopt;
  std::string text;
  // For example, the bytes "12,", zero, "x" give the text "12,".
  for (std::uint8_t byte : *data) {
    if (byte == 0) break;
    text += static_cast<char>(byte);
  }
  return text;
}

// The value's first four bytes as a little-endian number; shorter values
// count as missing.
std::optional<std::uint32_t> ReadDword(Registry& registry, HKEY key, std::string_view name) {
  const auto data = ReadValue(registry, key, name);
  if (!data || data->size() < kDwordSize) return std::nullopt;
  // Only bytes 0 to 3 are used, so a longer value is not an error.
  return platform::getLe32(*data, 0);
}

void WriteText(Registry& registry, HKEY key, std::string_view name, std::string_view text) {
  if (key == NULL_HKEY) return;
  // The size passed is the text's length, so no terminating zero is stored.
  const std::vector<std::uint8_t> data(text.begin(), text.end());
  registry.RegSetValueExA(key, name, platform::REG_SZ, data);
}

void WriteDword(Registry& registry, HKEY key, std::string_view name, std::uint32_t value) {
  if (key == NULL_HKEY) return;
  std::array<std::uint8_t, kDwordSize> data{};
  // For example, 300 is stored as the bytes 2C 01 00 00.
  platform::putLe32(data, 0, value);
  registry.RegSetValueExA(key, name, platform::REG_DWORD, data);
}

// Whether a DriveKey can name a key of the drive's own below Tachyra. A '\\'
// inside it makes subkeys, as it does on Windows; but a key with an empty
// level (only backslashes, or one at the start, at the end or doubled) would
// drop that level and land in the Tachyra key or in another model's key.
bool NamesAKeyOfItsOwn(std::string_view driveKey) {
  // For example, "A\B" makes a subkey B below A and is accepted. A name with a backslash at either
  // end is refused, and so is one holding two in a row.
  if (driveKey.empty() || driveKey.front() == '\\' || driveKey.back() == '\\') return false;
  return driveKey.find("\\\\") == std::string_view::npos;
}

}  // namespace

std::string DriveKey(const commands::InquiryStrings& strings) {
  // Neither part is trimmed, so trailing blanks are part of the key and a changed padding gives a
  // different key.
  return strings.vendor + strings.product;
}

std::string FormatSpeedList(const commands::SpeedList& list) {
  std::string text;
  std::array<char, 16> entry{};
  // For example, {4234, 2822, 0} gives "4234,2822,". The loop also stops after kMaxSpeeds entries.
  for (std::size_t i = 0; i < commands::kMaxSpeeds && list[i] > 0; ++i) {
    const int length = std::snprintf(entry.data(), entry.size(), "%d,", list[i]);
    // An entry that would cross kMaxSpeedListText is dropped whole, along with every entry after
    // it. A failed snprintf also ends the list.
    if (length <= 0 || text.size() + static_cast<std::size_t>(length) > kMaxSpeedListText) break;
    text.append(entry.data(), static_cast<std::size_t>(length));
  }
  return text;
}

int ParseSpeedList(std::string_view text, commands::SpeedList& list) {
  // Only the first kMaxSpeedListText characters count, so a token cut off there has no comma and
  // is ignored.
  text = text.substr(0, kMaxSpeedListText);
  std::size_t count = 0;
  while (count < commands::kMaxSpeeds) {
    const std::size_t comma = text.find(',');
    if (comma == std::string_view::npos) break;
    // For example, "4234,2822,17" stores 4234 and 2822; "17" has no comma after it, so the count
    // is 2.
    list[count++] = platform::parseLeadingInt(text.substr(0, comma));
    text.remove_prefix(comma + 1);
  }
  // The terminator is written even when count is 0, which is how a text without a comma empties
  // the list.
  list[count] = 0;
  return static_cast<int>(count);
}

SettingsRegistry::SettingsRegistry(platform::Registry& registry, commands::DriveCommands& commands)
    : registry_(registry), commands_(commands) {}

SettingsUpdate::SettingsUpdate(SettingsRegistry& settings) : registry_(settings.registry_) {
  // Every update begun here is ended exactly once, by End.
  registry_.BeginUpdate();
}

SettingsUpdate::~SettingsUpdate() { End(); }

bool SettingsUpdate::End() {
  // Later calls, including the destructor's, return the first result without ending the update
  // again.
  if (!open_) return stored_;
  open_ = false;
  stored_ = registry_.EndUpdate() == ERROR_SUCCESS;
  return stored_;
}

std::optional<std::string> SettingsRegistry::DriveKey(std::uint8_t ha, std::uint8_t target) {
  commands::InquiryStrings strings;
  // Any result other than 1 counts as no answer.
  if (commands_.InquiryDrive(ha, target, strings) != 1) return std::nullopt;
  std::string key = settings::DriveKey(strings);
  // An empty name would address the Tachyra key itself.
  if (key.empty()) return std::nullopt;
  return key;
}

std::optional<std::string> SettingsRegistry::DriveKeyName(std::uint8_t ha, std::uint8_t target,
                                                          bool writing) {
  auto key = DriveKey(ha, target);
  // A readable key is returned unchanged. An unusable one gives nullopt and is recorded only for
  // writers, so a reader just falls back to its default.
  if (!key || NamesAKeyOfItsOwn(*key)) return key;
  if (writing) {
    writeRefusal_ = "the drive's model name " + platform::QuotedForMessage(*key) +
                    " cannot name a settings key of its own (it would begin or end with a "
                    "backslash or hold two in a row); nothing was stored for it";
  }
  return std::nullopt;
}

void SettingsRegistry::SaveSpeedList(std::uint8_t ha, std::uint8_t target,
                                     const commands::SpeedList& list) {
  const auto driveKey = DriveKeyName(ha, target, true);
  if (!driveKey) return;
  // The update is declared before the keys, so they are destroyed first and every key is closed
  // before EndUpdate stores the changes.
  SettingsUpdate update(*this);
  KeyChain keys(registry_);
  keys.Create(*driveKey);
  WriteText(registry_, keys.drive.get(), kSpeedListValue, FormatSpeedList(list));
}

int SettingsRegistry::LoadSpeedList(std::uint8_t ha, std::uint8_t target,
                                    commands::SpeedList& list) {
  const auto driveKey = DriveKeyName(ha, target, false);
  if (!driveKey) return 0;
  KeyChain keys(registry_);
  keys.Open(*driveKey);
  const auto text = ReadText(registry_, keys.drive.get(), kSpeedListValue);
  if (!text) return 0;
  return ParseSpeedList(*text, list) > 0 ? 1 : 0;
}

void SettingsRegistry::SaveCurrentSpeed(std::uint8_t ha, std::uint8_t target) {
  const auto driveKey = DriveKeyName(ha, target, true);
  if (!driveKey) return;
  SettingsUpdate update(*this);
  KeyChain keys(registry_);
  keys.Create(*driveKey);
  int maximum = 0;
  int current = 0;
  // The keys already exist by now, so a failed GetReadSpeed leaves them created with no "Speed"
  // value written.
  if (commands_.GetReadSpeed(ha, target, maximum, current) != 1) return;
  WriteDword(registry_, keys.drive.get(), kSpeedValue, static_cast<std::uint32_t>(current));
}

void SettingsRegistry::SaveSpeed(std::uint8_t ha, std::uint8_t target, int kbps) {
  const auto driveKey = DriveKey(ha, target);
  if (!driveKey) return;
  KeyChain keys(registry_);
  keys.Create(*driveKey);
  // The int's 32-bit pattern is stored; LoadStoredSpeed casts it back, so negative values
  // round-trip.
  WriteDword(registry_, keys.drive.get(), kSpeedValue, static_cast<std::uint32_t>(kbps));
}

int SettingsRegistry::LoadStoredSpeed(std::uint8_t ha, std::uint8_t target) {
  const auto driveKey = DriveKeyName(ha, target, false);
  if (!driveKey) return commands::kMaximumSpeed;
  KeyChain keys(registry_);
  keys.Open(*driveKey);
  const auto speed = ReadDword(registry_, keys.drive.get(), kSpeedValue);
  if (!speed) return commands::kMaximumSpeed;
  // For example, a stored 0xFFFFFFFF reads back as -1.
  return static_cast<std::int32_t>(*speed);
}

bool SettingsRegistry::IsSelectedDrive(std::uint8_t ha, std::uint8_t target) {
  Key software(registry_), tachyra(registry_);
  software.Open(platform::HKEY_LOCAL_MACHINE, kSoftwareKey, platform::KEY_QUERY_VALUE);
  tachyra.Open(software.get(), kTachyraKey, platform::KEY_QUERY_VALUE);
  const auto driveKey = DriveKey(ha, target);
  // A drive that does not answer INQUIRY is never the selected one.
  if (!driveKey) return false;
  const auto selected = ReadText(registry_, tachyra.get(), kSelectedValue);
  return selected && *selected == *driveKey;
}

void SettingsRegistry::SaveSettings(bool RestoreAtStartup, drive::DriveAddress CurrentDrive) {
  SettingsUpdate update(*this);
  Key software(registry_), tachyra(registry_);
  software.Create(platform::HKEY_LOCAL_MACHINE, kSoftwareKey);
  tachyra.Create(software.get(), kTachyraKey);
  WriteDword(registry_, tachyra.get(), kRestoreSpeedValue, RestoreAtStartup ? 1 : 0);
  const auto driveKey = DriveKey(CurrentDrive.ha, CurrentDrive.target);
  // If CurrentDrive does not answer, "Selected" keeps its old value. It is stored as a value, not
  // a key, so a name with backslashes is fine here.
  if (driveKey) WriteText(registry_, tachyra.get(), kSelectedValue, *driveKey);
}

void SettingsRegistry::LoadRestoreFlag(bool& RestoreAtStartup) {
  Key software(registry_), tachyra(registry_);
  software.Open(platform::HKEY_LOCAL_MACHINE, kSoftwareKey, platform::KEY_READ);
  tachyra.Open(software.get(), kTachyraKey, platform::KEY_READ);
  // True is the default. Only a value of at least four bytes that is not 1 turns it off, for
  // example 2; a shorter value counts as missing and leaves it true.
  RestoreAtStartup = true;
  if (const auto flag = ReadDword(registry_, tachyra.get(), kRestoreSpeedValue)) {
    RestoreAtStartup = *flag == 1;
  }
}

}  // namespace tachyra::settings
