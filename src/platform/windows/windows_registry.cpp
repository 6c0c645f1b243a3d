#include "platform/windows/windows_registry.h"

#include <algorithm>
#include <string>
#include <vector>

namespace tachyra::platform::windows_backend {
namespace {
// Our predefined root, named before <windows.h> takes the name for its own.
constexpr HKEY kOurLocalMachine = HKEY_LOCAL_MACHINE;
}  // namespace
}  // namespace tachyra::platform::windows_backend

// After our headers: <windows.h> defines macros with the names of our
// constants.
#include <windows.h>

// Named outside our namespaces, where HKEY is the system's type.
static const ::HKEY kSystemLocalMachine = HKEY_LOCAL_MACHINE;

namespace tachyra::platform::windows_backend {

namespace {

::HKEY AsSystem(std::intptr_t key) { return reinterpret_cast<::HKEY>(key); }

// A name the system takes as a C string: no zero byte inside.
bool ToName(std::string_view name, std::string& out) {
  if (name.find('\0') != std::string_view::npos) return false;
  out.assign(name);
  return true;
}

bool IsText(std::uint32_t type) {
  return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

}  // namespace

WindowsRegistry::~WindowsRegistry() {
  for (const auto& [ours, system] : open_) ::RegCloseKey(AsSystem(system));
}

bool WindowsRegistry::SystemKey(HKEY key, std::intptr_t& systemKey) const {
  if (key == kOurLocalMachine) {
    systemKey = reinterpret_cast<std::intptr_t>(kSystemLocalMachine);
    return true;
  }
  const auto it = open_.find(key);
  if (it == open_.end()) return false;
  systemKey = it->second;
  return true;
}

HKEY WindowsRegistry::Add(std::intptr_t systemKey) {
  const HKEY ours = nextHandle_++;
  open_.emplace(ours, systemKey);
  return ours;
}

LSTATUS WindowsRegistry::RegCreateKeyExA(HKEY key, std::string_view subKey, std::uint32_t options,
                                         REGSAM samDesired, HKEY& result,
                                         std::uint32_t* disposition) {
  result = 0;
  std::intptr_t parent = 0;
  std::string name;
  if (!SystemKey(key, parent)) return ERROR_INVALID_HANDLE;
  if (!ToName(subKey, name)) return ERROR_INVALID_PARAMETER;
  ::HKEY created = nullptr;
  DWORD what = 0;
  const LONG status = ::RegCreateKeyExA(AsSystem(parent), name.c_str(), 0, nullptr, options,
                                        samDesired, nullptr, &created, &what);
  if (status != ERROR_SUCCESS) return static_cast<LSTATUS>(status);
  result = Add(reinterpret_cast<std::intptr_t>(created));
  if (disposition != nullptr) *disposition = what;
  return ERROR_SUCCESS;
}

LSTATUS WindowsRegistry::RegOpenKeyExA(HKEY key, std::string_view subKey, std::uint32_t options,
                                       REGSAM samDesired, HKEY& result) {
  result = 0;
  std::intptr_t parent = 0;
  std::string name;
  if (!SystemKey(key, parent)) return ERROR_INVALID_HANDLE;
  if (!ToName(subKey, name)) return ERROR_INVALID_PARAMETER;
  ::HKEY opened = nullptr;
  const LONG status =
      ::RegOpenKeyExA(AsSystem(parent), name.c_str(), options, samDesired, &opened);
  if (status != ERROR_SUCCESS) return static_cast<LSTATUS>(status);
  result = Add(reinterpret_cast<std::intptr_t>(opened));
  return ERROR_SUCCESS;
}

LSTATUS WindowsRegistry::RegQueryValueExA(HKEY key, std::string_view valueName,
                                          std::uint32_t* type, std::span<std::uint8_t> data,
                                          std::uint32_t& dataSize) {
  std::intptr_t system = 0;
  std::string name;
  if (!SystemKey(key, system)) return ERROR_INVALID_HANDLE;
  if (!ToName(valueName, name)) return ERROR_INVALID_PARAMETER;
  DWORD valueType = 0;
  DWORD size = 0;
  LONG status = ::RegQueryValueExA(AsSystem(system), name.c_str(), nullptr, &valueType, nullptr,
                                   &size);
  if (status != ERROR_SUCCESS) return static_cast<LSTATUS>(status);
  // Values beyond what the store promises are not read at all.
  if (size > kMaxRegistryValueSize) return ERROR_MORE_DATA;
  dataSize = size;
  if (type != nullptr) *type = valueType;
  if (data.data() == nullptr) return ERROR_SUCCESS;
  if (data.size() < size) return ERROR_MORE_DATA;

  // Read into a buffer of the announced size: the value may have grown since.
  std::vector<BYTE> buffer(size);
  DWORD got = size;
  status = ::RegQueryValueExA(AsSystem(system), name.c_str(), nullptr, &valueType, buffer.data(),
                              &got);
  if (status == ERROR_MORE_DATA) {
    dataSize = got;
    return ERROR_MORE_DATA;
  }
  if (status != ERROR_SUCCESS) return static_cast<LSTATUS>(status);
  got = std::min<DWORD>(got, size);
  std::copy_n(buffer.begin(), got, data.begin());
  dataSize = got;
  if (type != nullptr) *type = valueType;
  return ERROR_SUCCESS;
}

LSTATUS WindowsRegistry::RegSetValueExA(HKEY key, std::string_view valueName, std::uint32_t type,
                                        std::span<const std::uint8_t> data) {
  std::intptr_t system = 0;
  std::string name;
  if (!SystemKey(key, system)) return ERROR_INVALID_HANDLE;
  if (!ToName(valueName, name)) return ERROR_INVALID_PARAMETER;
  if (data.size() > kMaxRegistryValueSize) return ERROR_INVALID_PARAMETER;
  // The size given is the text's length. The system looks one byte beyond a
  // text that has no terminator of its own (and stores one when that byte
  // is zero): the copy ends in a zero byte, so that look stays inside it.
  std::vector<BYTE> copy(data.begin(), data.end());
  if (IsText(type)) copy.push_back(0);
  const LONG status = ::RegSetValueExA(AsSystem(system), name.c_str(), 0, type,
                                       copy.empty() ? nullptr : copy.data(),
                                       static_cast<DWORD>(data.size()));
  return static_cast<LSTATUS>(status);
}

LSTATUS WindowsRegistry::RegCloseKey(HKEY key) {
  if (key == kOurLocalMachine) return ERROR_SUCCESS;
  const auto it = open_.find(key);
  if (it == open_.end()) return ERROR_INVALID_HANDLE;
  const LONG status = ::RegCloseKey(AsSystem(it->second));
  open_.erase(it);
  return static_cast<LSTATUS>(status);
}

}  // namespace tachyra::platform::windows_backend
