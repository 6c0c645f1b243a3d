// The in-memory settings store for tests: records every value written (in
// order, with the key below HKEY_LOCAL_MACHINE and the drive requests made
// by then), counts the keys opened for reading, and stores or reads values
// below Software\Tachyra as an earlier run would have left them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bytes.h"
#include "platform/registry_memory.h"

namespace tachyra::testing {

// One RegSetValueExA call: the key's path below HKEY_LOCAL_MACHINE, the
// value's name, its data (texts as text, DWORDs in decimal) and how many
// drive requests had been made by then.
struct RegistryWrite {
  std::string key;
  std::string name;
  std::string data;
  std::size_t requestsBefore = 0;
};

class RecordingRegistry : public platform::MemoryRegistry {
 public:
  platform::LSTATUS RegCreateKeyExA(platform::HKEY key, std::string_view subKey,
                                    std::uint32_t options, platform::REGSAM samDesired,
                                    platform::HKEY& result,
                                    std::uint32_t* disposition = nullptr) override {
    const platform::LSTATUS status =
        MemoryRegistry::RegCreateKeyExA(key, subKey, options, samDesired, result, disposition);
    if (status == platform::ERROR_SUCCESS) {
      const std::string parent = PathOf(key);
      paths_[result] = parent.empty() ? std::string(subKey) : parent + "\\" + std::string(subKey);
    }
    return status;
  }

  platform::LSTATUS RegOpenKeyExA(platform::HKEY key, std::string_view subKey,
                                  std::uint32_t options, platform::REGSAM samDesired,
                                  platform::HKEY& result) override {
    ++opens;
    return MemoryRegistry::RegOpenKeyExA(key, subKey, options, samDesired, result);
  }

  platform::LSTATUS RegSetValueExA(platform::HKEY key, std::string_view valueName,
                                   std::uint32_t type,
                                   std::span<const std::uint8_t> data) override {
    std::string text;
    if (type == platform::REG_DWORD && data.size() == 4) {
      text = std::to_string(platform::getLe32(data, 0));
    } else {
      text.assign(data.begin(), data.end());
    }
    writes.push_back({PathOf(key), std::string(valueName), text, requestCount ? requestCount() : 0});
    return MemoryRegistry::RegSetValueExA(key, valueName, type, data);
  }

  // The names of the values written, in order.
  std::vector<std::string> writtenNames() const {
    std::vector<std::string> names;
    for (const RegistryWrite& write : writes) names.push_back(write.name);
    return names;
  }

  // Stores a value below Software\Tachyra (`subKey` empty for that key
  // itself) as an earlier run or another program would have left it, without
  // recording it: any type, any bytes.
  platform::LSTATUS Store(const std::string& subKey, std::string_view name, std::uint32_t type,
                          std::span<const std::uint8_t> data) {
    platform::HKEY key = platform::NULL_HKEY;
    platform::LSTATUS status = MemoryRegistry::RegCreateKeyExA(
        platform::HKEY_LOCAL_MACHINE, TachyraKey(subKey), platform::REG_OPTION_NON_VOLATILE,
        platform::KEY_ALL_ACCESS, key);
    if (status != platform::ERROR_SUCCESS) return status;
    status = MemoryRegistry::RegSetValueExA(key, name, type, data);
    MemoryRegistry::RegCloseKey(key);
    return status;
  }
  platform::LSTATUS StoreText(const std::string& subKey, std::string_view name, std::string_view text) {
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    return Store(subKey, name, platform::REG_SZ, bytes);
  }
  platform::LSTATUS StoreDword(const std::string& subKey, std::string_view name, std::uint32_t value) {
    std::array<std::uint8_t, 4> bytes{};
    platform::putLe32(bytes, 0, value);
    return Store(subKey, name, platform::REG_DWORD, bytes);
  }

  // A text or DWORD value as stored below Software\Tachyra, or nullopt.
  std::optional<std::string> Text(const std::string& subKey, std::string_view name) const {
    const platform::RegistryValue* value = Find(subKey, name);
    if (value == nullptr || value->type != platform::REG_SZ) return std::nullopt;
    return std::string(value->data.begin(), value->data.end());
  }
  std::optional<std::uint32_t> Dword(const std::string& subKey, std::string_view name) const {
    const platform::RegistryValue* value = Find(subKey, name);
    if (value == nullptr || value->type != platform::REG_DWORD || value->data.size() != 4) {
      return std::nullopt;
    }
    return platform::getLe32(value->data, 0);
  }

  int opens = 0;
  std::vector<RegistryWrite> writes;
  // How many drive requests have been made so far; none when unset.
  std::function<std::size_t()> requestCount;

 private:
  static std::string TachyraKey(const std::string& subKey) {
    return subKey.empty() ? std::string("Software\\Tachyra") : "Software\\Tachyra\\" + subKey;
  }
  const platform::RegistryValue* Find(const std::string& subKey, std::string_view name) const {
    platform::KeyPath path{"HKEY_LOCAL_MACHINE", "Software", "Tachyra"};
    if (!subKey.empty()) path.push_back(subKey);
    return document().FindValue(path, name);
  }
  std::string PathOf(platform::HKEY key) const {
    const auto it = paths_.find(key);
    return it == paths_.end() ? std::string() : it->second;
  }

  std::map<platform::HKEY, std::string> paths_;
};

}  // namespace tachyra::testing
