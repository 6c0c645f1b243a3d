// The settings store on Windows: the system's own registry, through
// RegCreateKeyExA, RegOpenKeyExA, RegQueryValueExA, RegSetValueExA and
// RegCloseKey. Our key handles stand for the system's in a table of their
// own, so a handle that was never handed out is refused, not passed on.
#pragma once

#include <map>

#include "platform/registry.h"

namespace tachyra::platform::windows_backend {

class WindowsRegistry : public Registry {
 public:
  WindowsRegistry() = default;
  ~WindowsRegistry() override;
  WindowsRegistry(const WindowsRegistry&) = delete;
  WindowsRegistry& operator=(const WindowsRegistry&) = delete;

  LSTATUS RegCreateKeyExA(HKEY key, std::string_view subKey, std::uint32_t options,
                          REGSAM samDesired, HKEY& result,
                          std::uint32_t* disposition = nullptr) override;
  LSTATUS RegOpenKeyExA(HKEY key, std::string_view subKey, std::uint32_t options,
                        REGSAM samDesired, HKEY& result) override;
  LSTATUS RegQueryValueExA(HKEY key, std::string_view valueName, std::uint32_t* type,
                           std::span<std::uint8_t> data, std::uint32_t& dataSize) override;
  LSTATUS RegSetValueExA(HKEY key, std::string_view valueName, std::uint32_t type,
                         std::span<const std::uint8_t> data) override;
  LSTATUS RegCloseKey(HKEY key) override;

  // Handles handed out and not yet closed.
  std::size_t OpenKeyCount() const { return open_.size(); }

 private:
  // The system's key behind one of ours (as a number); false when unknown.
  bool SystemKey(HKEY key, std::intptr_t& systemKey) const;
  HKEY Add(std::intptr_t systemKey);

  std::map<HKEY, std::intptr_t> open_;
  HKEY nextHandle_ = 0x100;
};

}  // namespace tachyra::platform::windows_backend
