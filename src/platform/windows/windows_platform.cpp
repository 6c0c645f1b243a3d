/*
 * Implements the platform on the Win32 API. Each method forwards to the system call of the same
 * name and keeps the resulting error in lastError_, which GetLastError returns. Fail() sets that
 * error on failure, and most successes reset it to ERROR_SUCCESS. devices_ maps each handle opened
 * here to its name and to the port and target the drive reported to IOCTL_SCSI_GET_ADDRESS;
 * addresses_ keeps those by name across a close and reopen, so trace lines can name the drive.
 * Pass-through and ASPI requests go through the nt_requests.h conversions before reaching the
 * system.
 */
#include "platform/windows/windows_platform.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include "platform/letter_access.h"
#include "platform/windows/nt_requests.h"  // after our headers: it brings <windows.h>

namespace tachyra::platform::windows_backend {

namespace {

// Our "no handle" value; <windows.h> has taken the name for a pointer.
constexpr Handle kNoHandle = -1;

// Plain casts in both directions, so a handle given out here comes back to the system unchanged.
HANDLE SystemHandle(Handle handle) { return reinterpret_cast<HANDLE>(handle); }
Handle OurHandle(HANDLE handle) { return reinterpret_cast<Handle>(handle); }

// "\\.\X:" names a drive letter's device.
bool IsDriveLetterDevice(std::string_view name) {
  // "\\.\D:" is exactly six characters; only this form marks a drive letter as opened, so "D:" or
  // "\\.\D:\" do not.
  return name.size() == 6 && name.substr(0, 4) == "\\\\.\\" && std::isalpha(static_cast<unsigned char>(name[4])) &&
         name[5] == ':';
}

using SupportInfoFunction = DWORD(__cdecl*)();
using SendCommandFunction = DWORD(__cdecl*)(void*);

}  // namespace

// FormatMessageA allocates the text itself, so it is freed with LocalFree whether or not it was
// used. The trailing line break the system appends is trimmed. A code the system has no text for
// gives "system error " followed by the number.
std::string SystemErrorText(std::uint32_t error) {
  char* text = nullptr;
  const DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string result;
  if (length != 0 && text != nullptr) result.assign(text, length);
  if (text != nullptr) ::LocalFree(text);
  while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == ' ')) {
    result.pop_back();
  }
  if (result.empty()) result = "system error " + std::to_string(error);
  return result;
}

// Closes only handles still recorded in devices_, that is, devices opened by CreateFileA and not
// yet closed; events are never recorded there.
WindowsPlatform::~WindowsPlatform() {
  for (const auto& [handle, device] : devices_) ::CloseHandle(SystemHandle(handle));
}

// Must run right after the failing call, before another system call replaces the thread's last
// error; it returns false so callers can write return Fail().
bool WindowsPlatform::Fail() {
  lastError_ = ::GetLastError();
  return false;
}

bool WindowsPlatform::GetVersionExA(OSVERSIONINFOA& info) {
  if (info.dwOSVersionInfoSize != OSVERSIONINFOA_SIZE) {
    lastError_ = ERROR_INVALID_PARAMETER;
    return false;
  }
  ::OSVERSIONINFOA system{};
  // The system requires its own size to be set first; the static_assert makes the check above
  // match the system's struct.
  system.dwOSVersionInfoSize = sizeof system;
  static_assert(sizeof(::OSVERSIONINFOA) == OSVERSIONINFOA_SIZE);
  if (!::GetVersionExA(&system)) return Fail();
  info.dwMajorVersion = system.dwMajorVersion;
  info.dwMinorVersion = system.dwMinorVersion;
  info.dwBuildNumber = system.dwBuildNumber;
  info.dwPlatformId = system.dwPlatformId;
  std::copy(std::begin(system.szCSDVersion), std::end(system.szCSDVersion), info.szCSDVersion.begin());
  // The last byte is forced to zero so the copy stays terminated even when the system's text fills
  // the whole array.
  info.szCSDVersion.back() = '\0';
  return true;
}

std::uint32_t WindowsPlatform::GetDriveTypeA(std::string_view rootPathName) {
  const std::string root(rootPathName);
  // An embedded NUL would cut c_str() short and query a different root, so such a name is reported
  // as having no root instead.
  if (root.find('\0') != std::string::npos) return DRIVE_NO_ROOT_DIR;
  return ::GetDriveTypeA(root.c_str());
}

Handle WindowsPlatform::CreateFileA(std::string_view fileName, std::uint32_t desiredAccess,
                                    std::uint32_t shareMode, std::uint32_t creationDisposition,
                                    std::uint32_t flagsAndAttributes) {
  const std::string name(fileName);
  // For the same reason, a name with an embedded NUL is refused before it reaches the system.
  if (name.find('\0') != std::string::npos) {
    lastError_ = ERROR_INVALID_PARAMETER;
    return kNoHandle;
  }
  const HANDLE handle = ::CreateFileA(name.c_str(), desiredAccess, shareMode, nullptr,
                                      creationDisposition, flagsAndAttributes, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    Fail();
    return kNoHandle;
  }
  lastError_ = ERROR_SUCCESS;
  // Once any drive letter has been opened here, FirstUnopenedLetter stops probing.
  if (IsDriveLetterDevice(name)) anyDriveOpened_ = true;
  Device opened{name};
  // A device opened again (read-write after a refusal) keeps the address it
  // answered before, so the trace still names the drive.
  if (const auto known = addresses_.find(name); known != addresses_.end()) {
    opened.hasAddress = true;
    opened.port = known->second.first;
    opened.target = known->second.second;
  }
  // The entry lives until CloseHandle succeeds on this handle or the platform is destroyed.
  devices_[OurHandle(handle)] = std::move(opened);
  return OurHandle(handle);
}

bool WindowsPlatform::DeviceIoControl(Handle device, std::uint32_t ioControlCode,
                                      std::span<std::uint8_t> outBuffer,
                                      std::uint32_t& bytesReturned) {
  bytesReturned = 0;
  DWORD returned = 0;
  // The system takes a DWORD size, so a span above 0x7FFFFFFF bytes is offered as 0x7FFFFFFF.
  const DWORD size = static_cast<DWORD>(std::min<std::size_t>(outBuffer.size(), 0x7FFFFFFF));
  if (!::DeviceIoControl(SystemHandle(device), ioControlCode, nullptr, 0, outBuffer.data(), size,
                         &returned, nullptr)) {
    return Fail();
  }
  lastError_ = ERROR_SUCCESS;
  bytesReturned = std::min<DWORD>(returned, size);
  // Remember the address a drive reports, for the trace.
  const auto it = devices_.find(device);
  // Only an address query answered with at least scsi_address::Size bytes updates the record; the
  // bytes are read at the offsets checked in nt_requests.cpp.
  if (ioControlCode == IOCTL_SCSI_GET_ADDRESS && it != devices_.end() &&
      bytesReturned >= scsi_address::Size) {
    it->second.hasAddress = true;
    it->second.port = outBuffer[scsi_address::PortNumber];
    it->second.target = outBuffer[scsi_address::TargetId];
    addresses_[it->second.name] = {it->second.port, it->second.target};
  }
  return true;
}

bool WindowsPlatform::DeviceIoControl(Handle device, std::uint32_t ioControlCode,
                                      PassThroughRequest& request, std::uint32_t& bytesReturned) {
  bytesReturned = 0;
  // Copied before conversion so the trace shows the fields as sent, not the ScsiStatus and lengths
  // the system writes back.
  const SCSI_PASS_THROUGH_DIRECT sent = request.sptd;
  // Failures of this request never use ERROR_INVALID_FUNCTION (1): it would
  // read as success to the drive layer's callers.
  bool completed = false;
  NtPassThroughRequest system{};
  // Any other control code, or a request ToNtPassThrough rejects, never reaches the system, yet it
  // is still traced below.
  if (ioControlCode != IOCTL_SCSI_PASS_THROUGH_DIRECT || !ToNtPassThrough(request, system)) {
    lastError_ = ERROR_INVALID_PARAMETER;
  } else {
    DWORD returned = 0;
    // The same block serves as input and output, so the system's results land in system for
    // FromNtPassThrough to read.
    completed = ::DeviceIoControl(SystemHandle(device), ioControlCode, &system, sizeof system,
                                  &system, sizeof system, &returned, nullptr) != FALSE;
    lastError_ = completed ? ERROR_SUCCESS : ::GetLastError();
    if (completed) {
      FromNtPassThrough(system, request);
      // Reports our request's size rather than the system block's, so callers see the length of
      // the layout they sent.
      bytesReturned = static_cast<std::uint32_t>(PASS_THROUGH_REQUEST_SIZE);
    }
  }
  if (TraceWriter* writer = trace()) {
    const auto it = devices_.find(device);
    const bool known = it != devices_.end() && it->second.hasAddress;
    // 0xFF stands for an unknown port or target. The status is computed after FromNtPassThrough,
    // so on success it reflects the device's ScsiStatus.
    writer->PassThrough(known ? it->second.port : 0xFF, known ? it->second.target : 0xFF, sent,
                        PassThroughStatus(completed, request.sptd.ScsiStatus, lastError_));
  }
  return completed;
}

Handle WindowsPlatform::CreateEventA(bool manualReset, bool initialState) {
  const HANDLE event = ::CreateEventA(nullptr, manualReset, initialState, nullptr);
  if (event == nullptr) {
    Fail();
    return NULL_HANDLE;
  }
  lastError_ = ERROR_SUCCESS;
  return OurHandle(event);
}

bool WindowsPlatform::ResetEvent(Handle event) {
  if (!::ResetEvent(SystemHandle(event))) return Fail();
  return true;
}

std::uint32_t WindowsPlatform::WaitForSingleObject(Handle event, std::uint32_t milliseconds) {
  const DWORD result = ::WaitForSingleObject(SystemHandle(event), milliseconds);
  // WAIT_FAILED is still returned to the caller; any other result leaves lastError_ as it was.
  if (result == WAIT_FAILED) Fail();
  return result;
}

bool WindowsPlatform::CloseHandle(Handle object) {
  if (!::CloseHandle(SystemHandle(object))) return Fail();
  // The record is dropped only after a successful close; for an event handle the erase does
  // nothing.
  devices_.erase(object);
  return true;
}

LibraryHandle WindowsPlatform::LoadLibraryA(std::string_view fileName) {
  const std::string name(fileName);
  if (name.find('\0') != std::string::npos) {
    lastError_ = ERROR_INVALID_PARAMETER;
    return 0;
  }
  const HMODULE module = ::LoadLibraryA(name.c_str());
  if (module == nullptr) {
    Fail();
    return 0;
  }
  return reinterpret_cast<LibraryHandle>(module);
}

bool WindowsPlatform::GetProcAddress(LibraryHandle library, std::string_view procName,
                                     GetASPI32SupportInfoProc& proc) {
  proc = nullptr;
  const std::string name(procName);
  const FARPROC address = ::GetProcAddress(reinterpret_cast<HMODULE>(library), name.c_str());
  if (address == nullptr) return Fail();
  const auto function = reinterpret_cast<SupportInfoFunction>(reinterpret_cast<void*>(address));
  // Wraps the raw __cdecl function so callers hold a GetASPI32SupportInfoProc.
  proc = [function]() -> std::uint32_t { return function(); };
  return true;
}

bool WindowsPlatform::GetProcAddress(LibraryHandle library, std::string_view procName,
                                     SendASPI32CommandProc& proc) {
  proc = nullptr;
  const std::string name(procName);
  const FARPROC address = ::GetProcAddress(reinterpret_cast<HMODULE>(library), name.c_str());
  if (address == nullptr) return Fail();
  const auto function = reinterpret_cast<SendCommandFunction>(reinterpret_cast<void*>(address));
  // The lambda captures this in order to reach trace(), so the platform must outlive the proc it
  // hands out.
  proc = [this, function](SRB_ExecSCSICmd& srb) -> std::uint32_t {
    // The library writes its results into the system's block, also after
    // it returned SS_PENDING: the block lives here until the command has
    // finished (the event is manual-reset, so the caller's own wait on it
    // returns at once), then the results are copied back.
    auto block = std::make_unique<AspiExecScsiCmd>();
    // A block that does not fit reports SS_INVALID_CMD in both the block and the result; the
    // library is not called and no trace line is written.
    if (!ToAspi(srb, *block)) {
      srb.SRB_Status = SS_INVALID_CMD;
      return SS_INVALID_CMD;
    }
    const std::uint32_t result = function(block.get());
    if (result == SS_PENDING && block->SRB_PostProc != nullptr) {
      ::WaitForSingleObject(block->SRB_PostProc, INFINITE);
    }
    FromAspi(*block, srb);
    if (TraceWriter* writer = trace()) {
      std::optional<std::span<const std::uint8_t>> dataOut;
      // Only data-out commands record their data; first(SRB_BufLen) stays in range because ToAspi
      // has already checked SRB_BufLen against the buffer.
      if ((srb.SRB_Flags & SRB_DIR_OUT) != 0) dataOut = srb.SRB_BufPointer.first(srb.SRB_BufLen);
      writer->Aspi(srb, dataOut);
    }
    return result;
  };
  return true;
}

std::string WindowsPlatform::DeviceName(Handle device) {
  // An unknown handle, such as an event or one already closed, gives an empty name.
  const auto it = devices_.find(device);
  return it == devices_.end() ? std::string() : it->second.name;
}

// Probes only while no drive letter has been opened through CreateFileA. Letters C to Z are
// scanned, and the first one the system calls a CD-ROM decides the result. If it opens for
// reading, it is closed at once and nullopt means no problem; otherwise its device name and error
// are returned. Later CD-ROM letters are not tried, and the probe's handle never enters devices_.
std::optional<WindowsPlatform::Unopened> WindowsPlatform::FirstUnopenedLetter() {
  if (anyDriveOpened_) return std::nullopt;
  for (char letter = 'C'; letter <= 'Z'; ++letter) {
    const std::string root = std::string(1, letter) + ":\\";
    if (::GetDriveTypeA(root.c_str()) != DRIVE_CDROM) continue;
    const std::string name = std::string("\\\\.\\") + letter + ":";
    const HANDLE handle = ::CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, 0, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      ::CloseHandle(handle);
      return std::nullopt;
    }
    // GetLastError is read right after the failed CreateFileA, before anything else can change it.
    return Unopened{name, ::GetLastError()};
  }
  return std::nullopt;
}

std::string WindowsPlatform::AccessProblem() {
  const auto unopened = FirstUnopenedLetter();
  if (!unopened) return {};
  return LetterOpenProblem(unopened->name, SystemErrorText(unopened->error), unopened->error);
}

bool WindowsPlatform::AccessRefused() {
  const auto unopened = FirstUnopenedLetter();
  // Only ERROR_ACCESS_DENIED counts as refused; other open errors give false here, though
  // AccessProblem still describes them.
  return unopened && unopened->error == ERROR_ACCESS_DENIED;
}

}  // namespace tachyra::platform::windows_backend
