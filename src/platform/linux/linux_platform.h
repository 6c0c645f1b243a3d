// The platform on a Linux system: optical drives appear as drive letters
// (the n-th drive, /dev/srN in the kernel's order, is letter C + n), their
// kernel addresses as SCSI addresses on numbered ports, the ports' inquiry
// data comes from what sysfs holds, and pass-through goes through SG_IO.
// There is no ASPI library.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/linux/drive_events.h"
#include "platform/linux/sg_io.h"
#include "platform/linux/sysfs_scan.h"
#include "platform/trace.h"

namespace tachyra::platform::linux_backend {

class LinuxPlatform : public TracingPlatform {
 public:
  // `sysfsRoot` and `devRoot` are /sys and /dev on a real system; tests hand
  // in a tree of their own, and an SG_IO stand-in.
  explicit LinuxPlatform(std::filesystem::path sysfsRoot = "/sys",
                         std::filesystem::path devRoot = "/dev", SgIoFunction sgIo = SystemSgIo);
  ~LinuxPlatform() override;
  LinuxPlatform(const LinuxPlatform&) = delete;
  LinuxPlatform& operator=(const LinuxPlatform&) = delete;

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
  bool WatchDriveEvents(DriveEventNotify notify) override;
  std::vector<DriveEvent> TakeDriveEvents() override;
  std::string DriveEventsProblem() override;

 private:
  // Objects keep what they were opened on: a rescan after drives came or
  // went renumbers the lists.
  struct DriveObject {
    int fd = -1;
    ScsiDevice drive;
  };
  struct PortObject {
    PortKey port;
  };
  struct EventObject {
    bool manualReset = true;
    bool signalled = false;
  };
  using Object = std::variant<DriveObject, PortObject, EventObject>;

  void EnsureScanned();
  std::filesystem::path DevicePath(const ScsiDevice& drive) const;
  Handle AddObject(Object object);
  template <typename T>
  T* Find(Handle handle);
  bool Fail(std::uint32_t error);
  std::string DescribeOpenFailure(const std::filesystem::path& path, int err) const;
  // The first drive's device and errno when drives exist and none of them
  // opens (tried here when this process opened none yet).
  std::optional<std::pair<std::filesystem::path, int>> FirstOpenFailure();

  std::filesystem::path sysfsRoot_;
  std::filesystem::path devRoot_;
  SgIoFunction sgIo_;

  bool scanned_ = false;
  std::vector<ScsiDevice> devices_;  // every SCSI device, by address
  std::vector<ScsiDevice> drives_;   // the optical ones, sr0 first
  std::vector<PortKey> ports_;

  std::map<Handle, Object> objects_;
  Handle nextHandle_ = 0x100;
  std::uint32_t lastError_ = ERROR_SUCCESS;
  bool anyDriveOpened_ = false;
  std::unique_ptr<DriveEventSource> events_;
};

}  // namespace tachyra::platform::linux_backend
