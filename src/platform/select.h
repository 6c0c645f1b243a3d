// Chooses the platform a program runs on: the emulated drive bay when a
// scenario is named, the real system otherwise, with the trace set on it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "platform/registry.h"
#include "platform/trace.h"

namespace tachyra::platform {

struct PlatformOptions {
  // A scenario file's path or a built-in scenario's name ("demo"); none:
  // the real platform.
  std::optional<std::string> emulate;
  // Append a trace of every request to this file; none: no trace.
  std::optional<std::string> trace;
};

// Fills what `options` leaves unset from TACHYRA_EMULATE and TACHYRA_TRACE
// (an empty variable counts as unset); what the options say wins.
PlatformOptions WithEnvironment(PlatformOptions options);

// Creates the platform. Throws emulated::ScenarioError for a scenario that
// cannot be used and std::runtime_error for a trace file that cannot be
// opened.
std::unique_ptr<Platform> CreatePlatform(const PlatformOptions& options);

// The settings store of the system the program was built for: on Linux the
// settings file (`file`, else DefaultRegistryPath()), on Windows the
// system's registry, which takes no file (naming one is an error there).
struct SettingsStore {
  std::unique_ptr<Registry> registry;
  // Where the settings live, for messages: the file, or the registry key.
  std::string location;
  // Why the settings file could not be read ("file:line: what"); empty when
  // it loaded, does not exist yet, or the store is no file.
  std::string problem;
};
// Throws std::invalid_argument when `file` is given where no file is used.
SettingsStore CreateSettingsStore(const std::optional<std::string>& file);

// A system without optical drives or an ASPI library: every discovery finds
// nothing. Stands in for the real platform where no backend exists.
class NoDrivesPlatform : public TracingPlatform {
 public:
  bool GetVersionExA(OSVERSIONINFOA& info) override;
  std::uint32_t GetDriveTypeA(std::string_view rootPathName) override;
  Handle CreateFileA(std::string_view fileName, std::uint32_t desiredAccess, std::uint32_t shareMode,
                     std::uint32_t creationDisposition, std::uint32_t flagsAndAttributes) override;
  bool DeviceIoControl(Handle device, std::uint32_t ioControlCode, std::span<std::uint8_t> outBuffer,
                       std::uint32_t& bytesReturned) override;
  bool DeviceIoControl(Handle device, std::uint32_t ioControlCode, PassThroughRequest& request,
                       std::uint32_t& bytesReturned) override;
  std::uint32_t GetLastError() override { return lastError_; }
  Handle CreateEventA(bool manualReset, bool initialState) override;
  bool ResetEvent(Handle event) override;
  std::uint32_t WaitForSingleObject(Handle event, std::uint32_t milliseconds) override;
  bool CloseHandle(Handle object) override;
  LibraryHandle LoadLibraryA(std::string_view fileName) override;
  bool GetProcAddress(LibraryHandle library, std::string_view procName,
                      GetASPI32SupportInfoProc& proc) override;
  bool GetProcAddress(LibraryHandle library, std::string_view procName,
                      SendASPI32CommandProc& proc) override;

 private:
  std::uint32_t lastError_ = ERROR_SUCCESS;
};

}  // namespace tachyra::platform
