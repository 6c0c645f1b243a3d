// The platform on Windows: every call is the system's own (drive types,
// device open, DeviceIoControl with the SCSI address, port inquiry and
// pass-through requests, events, wnaspi32.dll), with our request layouts
// converted to the system's field by field. The trace is written here, as
// each request reaches the system.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "platform/trace.h"

namespace tachyra::platform::windows_backend {

class WindowsPlatform : public TracingPlatform {
 public:
  WindowsPlatform() = default;
  ~WindowsPlatform() override;
  WindowsPlatform(const WindowsPlatform&) = delete;
  WindowsPlatform& operator=(const WindowsPlatform&) = delete;

  bool GetVersionExA(OSVERSIONINFOA& info) override;
  std::uint32_t GetDriveTypeA(std::string_view rootPathName) override;
  Handle CreateFileA(std::string_view fileName, std::uint32_t desiredAccess,
                     std::uint32_t shareMode, std::uint32_t creationDisposition,
                     std::uint32_t flagsAndAttributes) override;
  bool DeviceIoControl(Handle device, std::uint32_t ioControlCode,
                       std::span<std::uint8_t> outBuffer, std::uint32_t& bytesReturned) override;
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
  std::string DeviceName(Handle device) override;
  std::string AccessProblem() override;
  bool AccessRefused() override;

 private:
  struct Device {
    std::string name;  // "\\.\E:"
    bool hasAddress = false;
    std::uint8_t port = 0;
    std::uint8_t target = 0;
  };

  // A CD-ROM letter whose device does not open, and the system's error.
  struct Unopened {
    std::string name;
    std::uint32_t error = ERROR_SUCCESS;
  };

  bool Fail();  // keeps the system's last error; returns false
  // The first CD-ROM letter that does not open, when none of this process
  // opened (it tries them itself).
  std::optional<Unopened> FirstUnopenedLetter();

  std::map<Handle, Device> devices_;  // device handles this platform opened
  // The address each device name answered, kept across its handles.
  std::map<std::string, std::pair<std::uint8_t, std::uint8_t>> addresses_;
  std::uint32_t lastError_ = ERROR_SUCCESS;
  bool anyDriveOpened_ = false;
};

// "The system cannot find the file specified." for 2: the system's own text
// of an error code, without the line break it ends with.
std::string SystemErrorText(std::uint32_t error);

}  // namespace tachyra::platform::windows_backend
