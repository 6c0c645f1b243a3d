/*
 * Implements the Windows-style platform calls over Linux optical drives. A sysfs scan fills the
 * device, drive and port lists that drive letters, "\\.\X:" and "\\.\SCSIn:" names index into;
 * EnsureScanned runs it lazily, and it runs again after drives arrive or leave. Every opened
 * object is stored in objects_ under a handle counting up from 0x100 and keeps a copy of the drive
 * or port it was opened on. Failures return false or an invalid value and leave a Windows error
 * code in lastError_, which GetLastError returns. Pass-through goes to SG_IO through the injected
 * function, and ASPI library loading always fails.
 */
#include "platform/linux/linux_platform.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/bytes.h"
#include "platform/linux/port_inquiry.h"

namespace tachyra::platform::linux_backend {

namespace {

// Device names passed in start with the device-namespace prefix \\.\, whose backslashes are
// doubled here by escaping.
constexpr std::string_view kDevicePrefix = "\\\\.\\";
constexpr std::string_view kPortPrefix = "SCSI";
// Letter C + n names the n-th entry of drives_, so C through Z give letters to at most 24 drives.
constexpr char kFirstDriveLetter = 'C';
constexpr char kLastDriveLetter = 'Z';

// Case-insensitive, so "\\.\scsi0:" opens the same port as "\\.\SCSI0:".
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalsIgnoreCaseAscii(text.substr(0, prefix.size()), prefix);
}

// "X" of "X:\" (or of "X:" in a device name), as an index from C; nothing for
// A, B and anything that is not a drive letter.
std::optional<std::size_t> LetterIndex(char letter) {
  // For example, 'd' becomes 'D', which is index 1, while 'A' falls below C and gives nothing.
  const char upper = toUpperAscii(letter);
  if (upper < kFirstDriveLetter || upper > kLastDriveLetter) return std::nullopt;
  return static_cast<std::size_t>(upper - kFirstDriveLetter);
}

int OpenDevice(const std::filesystem::path& path) {
  // Never a blocking open: it fails on a drive without a disc. Read-write
  // where permitted, since the kernel lets a non-root user send speed and
  // mode-select commands only through a writable descriptor.
  int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  // Falls back to read-only when the writable open is refused; when both fail, callers see the
  // errno of this second open.
  if (fd < 0) fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  return fd;
}

// "6.1.0-58-amd64" -> 6, 1, 0.
void ParseRelease(std::string_view release, OSVERSIONINFOA& info) {
  // Each field is written in place as it is parsed. A number that cannot be read leaves the zero
  // GetVersionExA set, and parsing stops at the first field not followed by '.'; in the example
  // the build field reads 0 and parsing stops at '-'.
  std::array<std::uint32_t*, 3> fields{&info.dwMajorVersion, &info.dwMinorVersion,
                                       &info.dwBuildNumber};
  const char* p = release.data();
  const char* end = release.data() + release.size();
  for (std::uint32_t* field : fields) {
    const auto [next, ec] = std::from_chars(p, end, *field);
    if (ec != std::errc{} || next == end || *next != '.') return;
    p = next + 1;
  }
}

std::string GroupName(gid_t gid) {
  // A fixed buffer for the reentrant lookup. A group entry too large for it, or no entry at all,
  // yields an empty name, which the caller treats as unknown.
  std::array<char, 4096> buffer{};
  group entry{};
  group* found = nullptr;
  if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return {};
  }
  return found->gr_name;
}

}  // namespace

LinuxPlatform::LinuxPlatform(std::filesystem::path sysfsRoot, std::filesystem::path devRoot,
                             SgIoFunction sgIo)
    : sysfsRoot_(std::move(sysfsRoot)), devRoot_(std::move(devRoot)), sgIo_(std::move(sgIo)) {}

LinuxPlatform::~LinuxPlatform() {
  // Drive handles still open at destruction have their descriptors closed here; port and event
  // objects hold nothing to release.
  for (auto& [handle, object] : objects_) {
    if (auto* drive = std::get_if<DriveObject>(&object)) ::close(drive->fd);
  }
}

void LinuxPlatform::EnsureScanned() {
  // Once, like the system's own drive list; again after drives came or went
  // (TakeDriveEvents).
  if (scanned_) return;
  // Set before scanning, so a scan that finds no devices is not repeated on every call.
  scanned_ = true;
  devices_ = ScanScsiDevices(sysfsRoot_);
  drives_ = OpticalDrives(devices_);
  // Ports come from the same device list, so port numbers and drive indices change together on a
  // rescan.
  ports_ = AssignPorts(devices_);
}

std::filesystem::path LinuxPlatform::DevicePath(const ScsiDevice& drive) const {
  return devRoot_ / drive.opticalName;
}

Handle LinuxPlatform::AddObject(Object object) {
  // Handles only count up and are never reused, even after CloseHandle.
  const Handle handle = nextHandle_++;
  objects_.emplace(handle, std::move(object));
  return handle;
}

template <typename T>
T* LinuxPlatform::Find(Handle handle) {
  const auto it = objects_.find(handle);
  // Gives null both for an unknown handle and for a handle of another kind, so a port handle
  // passed where a drive is needed fails as an invalid handle.
  return it == objects_.end() ? nullptr : std::get_if<T>(&it->second);
}

bool LinuxPlatform::Fail(std::uint32_t error) {
  lastError_ = error;
  return false;
}

bool LinuxPlatform::GetVersionExA(OSVERSIONINFOA& info) {
  // The caller must set dwOSVersionInfoSize first, as the system call requires.
  if (info.dwOSVersionInfoSize != OSVERSIONINFOA_SIZE) return Fail(ERROR_INVALID_PARAMETER);
  info.dwPlatformId = VER_PLATFORM_OTHER;
  // Zeroed first so that a failing uname, or a release with fewer than three numbers, leaves zeros
  // rather than the caller's old contents.
  info.dwMajorVersion = info.dwMinorVersion = info.dwBuildNumber = 0;
  info.szCSDVersion.fill('\0');
  utsname names{};
  if (::uname(&names) == 0) {
    ParseRelease(names.release, info);
    const std::string text = std::string(names.sysname) + " " + names.release;
    // Copies at most size - 1 characters, so the fill above keeps the text NUL-terminated even
    // when sysname and release are long.
    std::copy_n(text.begin(), std::min(text.size(), info.szCSDVersion.size() - 1),
                info.szCSDVersion.begin());
  }
  return true;
}

std::uint32_t LinuxPlatform::GetDriveTypeA(std::string_view rootPathName) {
  EnsureScanned();
  // Only the exact form "X:\" names a drive; "D:" or "D:\dir" give DRIVE_NO_ROOT_DIR.
  if (rootPathName.size() != 3 || rootPathName[1] != ':' || rootPathName[2] != '\\') {
    return DRIVE_NO_ROOT_DIR;
  }
  const auto index = LetterIndex(rootPathName[0]);
  // With two drives, "D:\" (index 1) is a CD-ROM and "E:\" (index 2) is not a drive.
  if (!index || *index >= drives_.size()) return DRIVE_NO_ROOT_DIR;
  return DRIVE_CDROM;
}

Handle LinuxPlatform::CreateFileA(std::string_view fileName, std::uint32_t desiredAccess,
                                  std::uint32_t shareMode, std::uint32_t creationDisposition,
                                  std::uint32_t flagsAndAttributes) {
  // The access mask and share mode choose nothing here: the open mode
  // follows what the user may do with the device.
  (void)desiredAccess;
  (void)shareMode;
  (void)creationDisposition;
  (void)flagsAndAttributes;
  EnsureScanned();
  // Set up front so that every early INVALID_HANDLE_VALUE return below reports file-not-found.
  lastError_ = ERROR_FILE_NOT_FOUND;
  if (fileName.substr(0, kDevicePrefix.size()) != kDevicePrefix) return INVALID_HANDLE_VALUE;
  const std::string_view name = fileName.substr(kDevicePrefix.size());

  // "\\.\X:" — a drive letter.
  if (name.size() == 2 && name[1] == ':') {
    const auto index = LetterIndex(name[0]);
    if (!index || *index >= drives_.size()) return INVALID_HANDLE_VALUE;
    const int fd = OpenDevice(DevicePath(drives_[*index]));
    if (fd < 0) {
      // The errno of the last open attempt is translated, so a refused open reads as access-denied
      // and a missing node as file-not-found.
      lastError_ = ErrorFromErrno(errno);
      return INVALID_HANDLE_VALUE;
    }
    // Records that this process could open a drive, which lets FirstOpenFailure skip its probing.
    anyDriveOpened_ = true;
    lastError_ = ERROR_SUCCESS;
    // The handle keeps a copy of the ScsiDevice rather than the index, since a later rescan may
    // renumber drives_.
    return AddObject(DriveObject{fd, drives_[*index]});
  }

  // "\\.\SCSIn:" — a port.
  if (StartsWithIgnoringCase(name, kPortPrefix) && name.size() > kPortPrefix.size() + 1 &&
      name.back() == ':') {
    // For "\\.\SCSI2:" the name is "SCSI2:" and the digits between prefix and colon are "2"; the
    // size test rejects "SCSI:", which has no digits.
    const std::string_view digits =
        name.substr(kPortPrefix.size(), name.size() - kPortPrefix.size() - 1);
    const auto port = parseDecimalDigits<std::size_t>(digits);
    // The number indexes ports_ directly, so port n is the n-th entry AssignPorts produced.
    if (!port || *port >= ports_.size()) return INVALID_HANDLE_VALUE;
    lastError_ = ERROR_SUCCESS;
    // No descriptor is opened for a port: its inquiry answer comes entirely from the scanned
    // devices.
    return AddObject(PortObject{ports_[*port]});
  }
  return INVALID_HANDLE_VALUE;
}

bool LinuxPlatform::DeviceIoControl(Handle device, std::uint32_t ioControlCode,
                                    std::span<std::uint8_t> outBuffer,
                                    std::uint32_t& bytesReturned) {
  // Cleared before any check, so every failure reports zero bytes.
  bytesReturned = 0;
  if (ioControlCode == IOCTL_SCSI_GET_ADDRESS) {
    const DriveObject* drive = Find<DriveObject>(device);
    if (drive == nullptr) return Fail(ERROR_INVALID_HANDLE);
    // The buffer must hold the whole address structure.
    if (outBuffer.size() < scsi_address::Size) return Fail(ERROR_INVALID_PARAMETER);
    const KernelAddress& address = drive->drive.address;
    // The port is looked up in the current ports_ by the kernel address the handle kept, so the
    // answer follows the latest scan.
    const auto port = PortOf(ports_, address);
    // A drive that left since it was opened has no port any more.
    if (!port) return Fail(ERROR_GEN_FAILURE);
    using namespace scsi_address;
    // The Length field carries the structure's own size.
    putLe32(outBuffer, Length, static_cast<std::uint32_t>(Size));
    outBuffer[PortNumber] = ClampToByte(*port);
    outBuffer[PathId] = 0;  // the channel is part of the port number
    outBuffer[TargetId] = ClampToByte(address.target);
    outBuffer[Lun] = ClampToByte(address.lun);
    bytesReturned = static_cast<std::uint32_t>(Size);
    lastError_ = ERROR_SUCCESS;
    return true;
  }
  if (ioControlCode == IOCTL_SCSI_GET_INQUIRY_DATA) {
    const PortObject* port = Find<PortObject>(device);
    if (port == nullptr) return Fail(ERROR_INVALID_HANDLE);
    const PortKey key = port->port;
    // The answer covers every scanned device on the port's host and channel, not only optical
    // drives; BuildAdapterBusInfo sorts and trims this copy.
    std::vector<ScsiDevice> onPort;
    std::copy_if(devices_.begin(), devices_.end(), std::back_inserter(onPort),
                 [&](const ScsiDevice& d) {
                   return d.address.host == key.host && d.address.channel == key.channel;
                 });
    const auto written = BuildAdapterBusInfo(std::move(onPort), outBuffer);
    // Fails only when the buffer cannot hold the header; a buffer too small for every entry gets a
    // shortened list.
    if (!written) return Fail(ERROR_INVALID_PARAMETER);
    bytesReturned = *written;
    lastError_ = ERROR_SUCCESS;
    return true;
  }
  // An unknown code on a known handle gives invalid-function; an unknown handle gives
  // invalid-handle.
  if (objects_.find(device) == objects_.end()) return Fail(ERROR_INVALID_HANDLE);
  return Fail(ERROR_INVALID_FUNCTION);
}

bool LinuxPlatform::DeviceIoControl(Handle device, std::uint32_t ioControlCode,
                                    PassThroughRequest& request, std::uint32_t& bytesReturned) {
  bytesReturned = 0;
  // Failures of this request never use ERROR_INVALID_FUNCTION (1): it would
  // read as success to the drive layer's callers.
  if (ioControlCode != IOCTL_SCSI_PASS_THROUGH_DIRECT) return Fail(ERROR_INVALID_PARAMETER);
  const DriveObject* drive = Find<DriveObject>(device);
  if (drive == nullptr) return Fail(ERROR_INVALID_HANDLE);

  // Copied before the call because RunPassThrough writes the status and may clear the data buffer
  // in request, and the trace records the request as sent.
  const SCSI_PASS_THROUGH_DIRECT sent = request.sptd;
  std::uint32_t error = ERROR_SUCCESS;
  const bool completed = RunPassThrough(sgIo_, drive->fd, request, error);
  lastError_ = error;
  // Bytes returned is the size of the whole request structure, and is set only when the command
  // completed.
  if (completed) bytesReturned = static_cast<std::uint32_t>(PASS_THROUGH_REQUEST_SIZE);

  if (TraceWriter* writer = trace()) {
    const KernelAddress& address = drive->drive.address;
    const auto port = PortOf(ports_, address);
    // A drive with no port in the current scan is traced under port 0xFF.
    writer->PassThrough(ClampToByte(port.value_or(0xFF)), ClampToByte(address.target), sent,
                        PassThroughStatus(completed, request.sptd.ScsiStatus, error));
  }
  return completed;
}

Handle LinuxPlatform::CreateEventA(bool manualReset, bool initialState) {
  lastError_ = ERROR_SUCCESS;
  // initialState becomes the signalled flag; after this only ResetEvent and consuming waits change
  // it.
  return AddObject(EventObject{manualReset, initialState});
}

bool LinuxPlatform::ResetEvent(Handle event) {
  EventObject* object = Find<EventObject>(event);
  if (object == nullptr) return Fail(ERROR_INVALID_HANDLE);
  object->signalled = false;
  return true;
}

std::uint32_t LinuxPlatform::WaitForSingleObject(Handle event, std::uint32_t milliseconds) {
  EventObject* object = Find<EventObject>(event);
  if (object == nullptr) {
    lastError_ = ERROR_INVALID_HANDLE;
    return WAIT_FAILED;
  }
  if (object->signalled) {
    // An auto-reset event is consumed by the wait that finds it signalled; a manual-reset one
    // stays signalled until ResetEvent.
    if (!object->manualReset) object->signalled = false;
    return WAIT_OBJECT_0;
  }
  // Nothing in this process signals an event (ASPI, the only user, does not
  // exist here), so an endless wait would never return.
  if (milliseconds == INFINITE) {
    lastError_ = ERROR_INVALID_PARAMETER;
    return WAIT_FAILED;
  }
  // A finite wait on an unsignalled event sleeps its full time on the calling thread and then
  // reports a time-out.
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  return WAIT_TIMEOUT;
}

bool LinuxPlatform::CloseHandle(Handle object) {
  const auto it = objects_.find(object);
  if (it == objects_.end()) return Fail(ERROR_INVALID_HANDLE);
  // Closing a drive handle releases its descriptor; port and event handles only leave the map.
  if (auto* drive = std::get_if<DriveObject>(&it->second)) ::close(drive->fd);
  objects_.erase(it);
  return true;
}

LibraryHandle LinuxPlatform::LoadLibraryA(std::string_view fileName) {
  (void)fileName;  // there are no ASPI libraries on this system
  lastError_ = ERROR_FILE_NOT_FOUND;
  // Returns the null library handle, with file-not-found as the reason.
  return 0;
}

bool LinuxPlatform::GetProcAddress(LibraryHandle library, std::string_view procName,
                                   GetASPI32SupportInfoProc& proc) {
  (void)library;
  (void)procName;
  // Cleared so a caller never keeps an old function pointer after the failure.
  proc = {};
  return Fail(ERROR_INVALID_HANDLE);
}

bool LinuxPlatform::GetProcAddress(LibraryHandle library, std::string_view procName,
                                   SendASPI32CommandProc& proc) {
  (void)library;
  (void)procName;
  proc = {};
  return Fail(ERROR_INVALID_HANDLE);
}

std::string LinuxPlatform::DeviceName(Handle device) {
  const auto it = objects_.find(device);
  if (it == objects_.end()) return {};
  if (const auto* drive = std::get_if<DriveObject>(&it->second)) {
    // For a drive, the device node it was opened on, e.g. /dev/sr0.
    return DevicePath(drive->drive).string();
  }
  if (const auto* port = std::get_if<PortObject>(&it->second)) {
    const PortKey key = port->port;
    // For example "scsi host 1 channel 0".
    return "scsi host" + std::to_string(key.host) + " channel " + std::to_string(key.channel);
  }
  return {};
}

std::string LinuxPlatform::DescribeOpenFailure(const std::filesystem::path& path, int err) const {
  // The path and the errno text come first, then a dash and the advice.
  const std::string head = path.string() + ": " + std::strerror(err) + " \u2014 ";
  if (err == EACCES || err == EPERM) {
    struct stat info {};
    // Used when stat fails or when the device's group has no name.
    std::string group = "cdrom";
    if (::stat(path.c_str(), &info) == 0) {
      // Group id 0 is root's group, so advice to join the group would not help.
      if (info.st_gid == 0) {
        return head +
               "the device belongs to root alone; run as root, or let a udev rule give it to "
               "the 'cdrom' group";
      }
      if (std::string name = GroupName(info.st_gid); !name.empty()) group = std::move(name);
    }
    return head + "add your user to the '" + group + "' group (sudo usermod -aG " + group +
           " $USER) and log in again";
  }
  if (err == ENOENT) {
    // The drive came from the sysfs scan, so the kernel knows it even though the node is absent.
    return head + "the kernel has the drive but its device node is missing; check udev";
  }
  return head + "check that the drive is connected and working";
}

std::optional<std::pair<std::filesystem::path, int>> LinuxPlatform::FirstOpenFailure() {
  EnsureScanned();
  // With no drives there is nothing to report, and a drive this process already opened shows that
  // access works.
  if (drives_.empty() || anyDriveOpened_) return std::nullopt;
  // Find out for ourselves: the caller may ask before any drive was opened.
  std::optional<std::pair<std::filesystem::path, int>> firstFailure;
  for (const ScsiDevice& drive : drives_) {
    const std::filesystem::path path = DevicePath(drive);
    // A probe open, closed again at once when it succeeds.
    const int fd = OpenDevice(path);
    if (fd >= 0) {
      ::close(fd);
      // One drive that opens is enough to show access is not the problem, even if others fail.
      return std::nullopt;
    }
    // errno is read right after the failed open, before another call can change it, and only the
    // first failure is kept.
    if (!firstFailure) firstFailure.emplace(path, errno);
  }
  return firstFailure;
}

std::string LinuxPlatform::AccessProblem() {
  const auto failure = FirstOpenFailure();
  return failure ? DescribeOpenFailure(failure->first, failure->second) : std::string();
}

bool LinuxPlatform::AccessRefused() {
  const auto failure = FirstOpenFailure();
  // Only permission errors count as refusal; a missing node or any other error does not.
  return failure && (failure->second == EACCES || failure->second == EPERM);
}

bool LinuxPlatform::WatchDriveEvents(DriveEventNotify notify) {
  // The source is created once and reused, and Start is called on every watch request.
  if (!events_) events_ = std::make_unique<DriveEventSource>(devRoot_);
  return events_->Start(std::move(notify));
}

std::vector<DriveEvent> LinuxPlatform::TakeDriveEvents() {
  if (!events_) return {};
  std::vector<DriveEvent> events = events_->Take();
  for (const DriveEvent& event : events) {
    // Medium changes and resumes leave the lists alone; only arrivals and removals force a new
    // sysfs scan.
    if (event.kind == DriveEventKind::DriveAdded || event.kind == DriveEventKind::DriveRemoved) {
      scanned_ = false;  // the next discovery reads sysfs again
    }
  }
  return events;
}

std::string LinuxPlatform::DriveEventsProblem() {
  // Begins with what the event source lacks, if one was started, and appends one line for each
  // drive the kernel does not poll.
  std::string problem = events_ ? events_->Problem() : std::string();
  // The kernel reports a medium change only for drives it polls (or that
  // signal changes themselves); desktops switch polling on through udev.
  EnsureScanned();
  const auto readNumber = [](const std::filesystem::path& path) -> std::optional<long> {
    std::ifstream in(path);
    long value = 0;
    // A missing or non-numeric file gives nothing.
    if (in >> value) return value;
    return std::nullopt;
  };
  const auto defaultPoll =
      readNumber(sysfsRoot_ / "module" / "block" / "parameters" / "events_dfl_poll_msecs");
  for (const ScsiDevice& drive : drives_) {
    const std::filesystem::path block = sysfsRoot_ / "block" / drive.opticalName;
    std::ifstream asyncEvents(block / "events_async");
    std::string async;
    std::getline(asyncEvents, async);
    auto poll = readNumber(block / "events_poll_msecs");
    // -1 in the drive's file means the module's default interval applies; for example, -1 with a
    // default of 0 means no polling.
    if (poll && *poll == -1) poll = defaultPoll;
    // Skips drives whose interval cannot be read, drives that are polled, and drives whose
    // events_async lists events they signal themselves. Only a drive with an interval of 0 and no
    // async events is reported.
    if (!poll || *poll > 0 || !async.empty()) continue;
    const std::string line = DevicePath(drive).string() +
                             ": the kernel does not poll it for medium changes "
                             "(events_poll_msecs is 0); set it, for example: echo 2000 | sudo "
                             "tee " +
                             (block / "events_poll_msecs").string();
    // Several drives give one line each, joined by newlines.
    problem = problem.empty() ? line : problem + "\n" + line;
  }
  return problem;
}

}  // namespace tachyra::platform::linux_backend
