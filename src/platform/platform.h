// The operating-system boundary of the drive layer.
//
// The drive layer is written against the calls a Windows program makes to
// find and talk to optical drives: version query, drive types, device open,
// device I/O control (SCSI address, port inquiry data, pass-through), events
// and the ASPI library. This interface offers exactly those calls, with our
// own constants and request layouts, so that the drive layer is written once
// and each backend (emulated, Linux, later Windows) answers them its own way.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tachyra::platform {

// Handles are opaque numbers handed out by a backend. Device handles use
// INVALID_HANDLE_VALUE for failure; events and libraries use 0.
using Handle = std::intptr_t;
using LibraryHandle = std::intptr_t;
inline constexpr Handle INVALID_HANDLE_VALUE = -1;
inline constexpr Handle NULL_HANDLE = 0;

// ---- Version query -------------------------------------------------------

inline constexpr std::uint32_t VER_PLATFORM_WIN32s = 0;
inline constexpr std::uint32_t VER_PLATFORM_WIN32_WINDOWS = 1;
inline constexpr std::uint32_t VER_PLATFORM_WIN32_NT = 2;
// Reported by systems outside the Windows families (Linux, the default
// emulated bay). It is not of the NT family.
inline constexpr std::uint32_t VER_PLATFORM_OTHER = 0x100;

// The version record; its size field is 148 on the wire, as callers set it.
struct OSVERSIONINFOA {
  std::uint32_t dwOSVersionInfoSize = 0;
  std::uint32_t dwMajorVersion = 0;
  std::uint32_t dwMinorVersion = 0;
  std::uint32_t dwBuildNumber = 0;
  std::uint32_t dwPlatformId = 0;
  std::array<char, 128> szCSDVersion{};
};
inline constexpr std::uint32_t OSVERSIONINFOA_SIZE = 148;

// ---- Drive types and device open ----------------------------------------

inline constexpr std::uint32_t DRIVE_UNKNOWN = 0;
inline constexpr std::uint32_t DRIVE_NO_ROOT_DIR = 1;
inline constexpr std::uint32_t DRIVE_REMOVABLE = 2;
inline constexpr std::uint32_t DRIVE_FIXED = 3;
inline constexpr std::uint32_t DRIVE_REMOTE = 4;
inline constexpr std::uint32_t DRIVE_CDROM = 5;
inline constexpr std::uint32_t DRIVE_RAMDISK = 6;

inline constexpr std::uint32_t GENERIC_READ = 0x80000000u;
inline constexpr std::uint32_t GENERIC_WRITE = 0x40000000u;
inline constexpr std::uint32_t FILE_SHARE_READ = 0x1;
inline constexpr std::uint32_t FILE_SHARE_WRITE = 0x2;
inline constexpr std::uint32_t OPEN_EXISTING = 3;

// ---- System error codes (GetLastError) ----------------------------------

inline constexpr std::uint32_t ERROR_SUCCESS = 0;
inline constexpr std::uint32_t ERROR_INVALID_FUNCTION = 1;
inline constexpr std::uint32_t ERROR_FILE_NOT_FOUND = 2;
inline constexpr std::uint32_t ERROR_ACCESS_DENIED = 5;
inline constexpr std::uint32_t ERROR_INVALID_HANDLE = 6;
inline constexpr std::uint32_t ERROR_NOT_READY = 21;
inline constexpr std::uint32_t ERROR_GEN_FAILURE = 31;
inline constexpr std::uint32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr std::uint32_t ERROR_SEM_TIMEOUT = 121;
inline constexpr std::uint32_t ERROR_IO_DEVICE = 1117;

// ---- Device I/O control codes -------------------------------------------

inline constexpr std::uint32_t IOCTL_SCSI_GET_INQUIRY_DATA = 0x4100C;
inline constexpr std::uint32_t IOCTL_SCSI_GET_ADDRESS = 0x41018;
inline constexpr std::uint32_t IOCTL_SCSI_PASS_THROUGH_DIRECT = 0x4D014;

inline constexpr std::uint8_t SCSI_IOCTL_DATA_OUT = 0;
inline constexpr std::uint8_t SCSI_IOCTL_DATA_IN = 1;
inline constexpr std::uint8_t SCSI_IOCTL_DATA_UNSPECIFIED = 2;

// SCSI_ADDRESS answer of IOCTL_SCSI_GET_ADDRESS (8 bytes).
namespace scsi_address {
inline constexpr std::size_t Length = 0;      // 4 bytes
inline constexpr std::size_t PortNumber = 4;  // 1 byte
inline constexpr std::size_t PathId = 5;      // 1 byte
inline constexpr std::size_t TargetId = 6;    // 1 byte
inline constexpr std::size_t Lun = 7;         // 1 byte
inline constexpr std::size_t Size = 8;
}  // namespace scsi_address

// SCSI_ADAPTER_BUS_INFO answer of IOCTL_SCSI_GET_INQUIRY_DATA: a bus count,
// then one 8-byte SCSI_BUS_DATA per bus, then SCSI_INQUIRY_DATA entries that
// are chained by offsets counted from the start of the answer.
namespace adapter_bus_info {
inline constexpr std::size_t NumberOfBuses = 0;  // 1 byte
inline constexpr std::size_t BusData = 4;        // first SCSI_BUS_DATA
inline constexpr std::size_t BusDataSize = 8;
// Within one SCSI_BUS_DATA.
inline constexpr std::size_t NumberOfLogicalUnits = 0;  // 1 byte
inline constexpr std::size_t InitiatorBusId = 1;        // 1 byte
inline constexpr std::size_t InquiryDataOffset = 4;     // 4 bytes, little-endian
}  // namespace adapter_bus_info

namespace inquiry_data_entry {
inline constexpr std::size_t PathId = 0;                  // 1 byte
inline constexpr std::size_t TargetId = 1;                // 1 byte
inline constexpr std::size_t Lun = 2;                     // 1 byte
inline constexpr std::size_t DeviceClaimed = 3;           // 1 byte
inline constexpr std::size_t InquiryDataLength = 4;       // 4 bytes, little-endian
inline constexpr std::size_t NextInquiryDataOffset = 8;   // 4 bytes, little-endian
inline constexpr std::size_t InquiryData = 12;            // InquiryDataLength bytes
}  // namespace inquiry_data_entry

// Size of the answer buffers the drive layer hands to these two requests.
inline constexpr std::size_t IOCTL_ANSWER_BUFFER_SIZE = 4096;

// ---- Pass-through request ------------------------------------------------

// SCSI_PASS_THROUGH_DIRECT. The data buffer travels as a span beside the
// 32-bit wire slot (see EncodePassThroughRequest).
struct SCSI_PASS_THROUGH_DIRECT {
  std::uint16_t Length = 0;
  std::uint8_t ScsiStatus = 0;
  std::uint8_t PathId = 0;
  std::uint8_t TargetId = 0;
  std::uint8_t Lun = 0;
  std::uint8_t CdbLength = 0;
  std::uint8_t SenseInfoLength = 0;
  std::uint8_t DataIn = 0;
  std::uint32_t DataTransferLength = 0;
  std::uint32_t TimeOutValue = 0;
  std::span<std::uint8_t> DataBuffer;
  std::uint32_t SenseInfoOffset = 0;
  std::array<std::uint8_t, 16> Cdb{};
};
inline constexpr std::size_t SCSI_PASS_THROUGH_DIRECT_SIZE = 44;

// The request handed to IOCTL_SCSI_PASS_THROUGH_DIRECT: the 44-byte block, a
// 4-byte filler and a 32-byte sense area (80 bytes).
struct PassThroughRequest {
  SCSI_PASS_THROUGH_DIRECT sptd;
  std::array<std::uint8_t, 4> Filler{};
  std::array<std::uint8_t, 32> SenseBuf{};
};
inline constexpr std::size_t PASS_THROUGH_REQUEST_SIZE = 80;

// The 80 bytes of the request in its 32-bit little-endian layout. The
// DataBuffer slot (offset 20) holds 0: a 64-bit address does not fit it, and
// the buffer is handed over as the span instead.
std::array<std::uint8_t, PASS_THROUGH_REQUEST_SIZE> EncodePassThroughRequest(
    const PassThroughRequest& request);

// ---- ASPI ----------------------------------------------------------------

inline constexpr std::uint8_t SC_EXEC_SCSI_CMD = 0x02;
inline constexpr std::uint8_t SS_PENDING = 0x00;
inline constexpr std::uint8_t SS_COMP = 0x01;
inline constexpr std::uint8_t SS_ABORTED = 0x02;
inline constexpr std::uint8_t SS_ERR = 0x04;
inline constexpr std::uint8_t SS_INVALID_CMD = 0x80;
inline constexpr std::uint8_t SS_INVALID_HA = 0x81;
inline constexpr std::uint8_t SS_NO_DEVICE = 0x82;
inline constexpr std::uint8_t SS_NO_ASPI = 0xE8;
inline constexpr std::uint8_t SRB_DIR_IN = 0x08;
inline constexpr std::uint8_t SRB_DIR_OUT = 0x10;
inline constexpr std::uint8_t SRB_EVENT_NOTIFY = 0x40;

// SRB_ExecSCSICmd. The buffer pointer and the event handle travel beside
// their 32-bit wire slots (see EncodeSrbExecScsiCmd).
struct SRB_ExecSCSICmd {
  std::uint8_t SRB_Cmd = 0;
  std::uint8_t SRB_Status = 0;
  std::uint8_t SRB_HaId = 0;
  std::uint8_t SRB_Flags = 0;
  std::uint32_t SRB_Hdr_Rsvd = 0;
  std::uint8_t SRB_Target = 0;
  std::uint8_t SRB_Lun = 0;
  std::uint16_t SRB_Rsvd1 = 0;
  std::uint32_t SRB_BufLen = 0;
  std::span<std::uint8_t> SRB_BufPointer;
  std::uint8_t SRB_SenseLen = 0;
  std::uint8_t SRB_CDBLen = 0;
  std::uint8_t SRB_HaStat = 0;
  std::uint8_t SRB_TargStat = 0;
  Handle SRB_PostProc = NULL_HANDLE;
  std::array<std::uint8_t, 20> SRB_Rsvd2{};
  std::array<std::uint8_t, 16> CDBByte{};
  std::array<std::uint8_t, 16> SenseArea{};
};
inline constexpr std::size_t SRB_EXEC_SCSI_CMD_SIZE = 80;

// The 80 bytes of the block in its 32-bit little-endian layout. The
// SRB_BufPointer slot (offset 16) holds 0 and SRB_PostProc (offset 24) the
// low 32 bits of the event handle.
std::array<std::uint8_t, SRB_EXEC_SCSI_CMD_SIZE> EncodeSrbExecScsiCmd(const SRB_ExecSCSICmd& srb);

// The library's two entry points, as GetProcAddress finds them.
using GetASPI32SupportInfoProc = std::function<std::uint32_t()>;
using SendASPI32CommandProc = std::function<std::uint32_t(SRB_ExecSCSICmd&)>;

// ---- Events --------------------------------------------------------------

inline constexpr std::uint32_t INFINITE = 0xFFFFFFFFu;
inline constexpr std::uint32_t WAIT_OBJECT_0 = 0;
inline constexpr std::uint32_t WAIT_TIMEOUT = 258;
inline constexpr std::uint32_t WAIT_FAILED = 0xFFFFFFFFu;

// ---- Trace ---------------------------------------------------------------

// What the drive layer reports about a command it did not send (no drive
// mapped at the address), so the trace shows it too.
struct UnsentCommand {
  std::string_view transport;  // "aspi" or "passthrough"
  std::uint8_t ha = 0;
  std::uint8_t target = 0;
  std::span<const std::uint8_t> cdb;
  std::uint32_t length = 0;
};

// ---- Drive events -------------------------------------------------------

// What happened to the drives while the program runs.
enum class DriveEventKind {
  MediumChanged,  // a medium was inserted, ejected or swapped
  DriveAdded,     // a drive appeared
  DriveRemoved,   // a drive disappeared
  Resumed,        // the system came back from suspend: every drive was reset
};

struct DriveEvent {
  DriveEventKind kind = DriveEventKind::MediumChanged;
  // The drive's device as DeviceName() names it ("/dev/sr0", "\\.\E:");
  // empty for Resumed, and for a drive the system names no device for.
  std::string device;
  // The drive's SCSI address (port or ASPI host adapter, target) where the
  // system knows it without a device: drives without a drive letter.
  std::optional<std::pair<std::uint8_t, std::uint8_t>> address;
};

// Called on a backend thread when new events can be taken. It must not call
// back into the platform: it only wakes the consumer's own thread.
using DriveEventNotify = std::function<void()>;

// ---- The interface -------------------------------------------------------

class Platform {
 public:
  virtual ~Platform() = default;

  virtual bool GetVersionExA(OSVERSIONINFOA& info) = 0;

  // rootPathName is "X:\" for drive letter X.
  virtual std::uint32_t GetDriveTypeA(std::string_view rootPathName) = 0;

  // fileName is "\\.\X:" for a drive letter or "\\.\SCSIn:" for a port.
  // Returns INVALID_HANDLE_VALUE on failure (GetLastError says why).
  virtual Handle CreateFileA(std::string_view fileName, std::uint32_t desiredAccess,
                             std::uint32_t shareMode, std::uint32_t creationDisposition,
                             std::uint32_t flagsAndAttributes) = 0;

  // Requests without input data (IOCTL_SCSI_GET_ADDRESS,
  // IOCTL_SCSI_GET_INQUIRY_DATA): the answer goes to outBuffer.
  virtual bool DeviceIoControl(Handle device, std::uint32_t ioControlCode,
                               std::span<std::uint8_t> outBuffer,
                               std::uint32_t& bytesReturned) = 0;

  // IOCTL_SCSI_PASS_THROUGH_DIRECT: the request is both input and output.
  virtual bool DeviceIoControl(Handle device, std::uint32_t ioControlCode,
                               PassThroughRequest& request, std::uint32_t& bytesReturned) = 0;

  virtual std::uint32_t GetLastError() = 0;

  // Returns NULL_HANDLE on failure.
  virtual Handle CreateEventA(bool manualReset, bool initialState) = 0;
  virtual bool ResetEvent(Handle event) = 0;
  virtual std::uint32_t WaitForSingleObject(Handle event, std::uint32_t milliseconds) = 0;
  virtual bool CloseHandle(Handle object) = 0;

  // Returns 0 when the library cannot be loaded.
  virtual LibraryHandle LoadLibraryA(std::string_view fileName) = 0;
  // Looks up an entry point by name; false (and an empty proc) when the
  // library lacks it.
  virtual bool GetProcAddress(LibraryHandle library, std::string_view procName,
                              GetASPI32SupportInfoProc& proc) = 0;
  virtual bool GetProcAddress(LibraryHandle library, std::string_view procName,
                              SendASPI32CommandProc& proc) = 0;

  // Called by the drive layer for a command it could not send, so the trace
  // shows it. Backends without a trace ignore it.
  virtual void TraceNotSent(const UnsentCommand& command) { (void)command; }

  // The system's own name of the device behind a handle (a device path on
  // Linux, "\\.\E:" on the emulated bay), for messages and `tachyractl`.
  virtual std::string DeviceName(Handle device) {
    (void)device;
    return {};
  }

  // When optical drives exist but none could be opened: one line naming the
  // device, the reason and the fix. Empty otherwise.
  virtual std::string AccessProblem() { return {}; }

  // True when AccessProblem() is about drives the system refused to open
  // for lack of rights, rather than drives missing or broken.
  virtual bool AccessRefused() { return false; }

  // Starts delivering drive events: from now on `notify` is called, on a
  // thread of the backend that otherwise sleeps, each time events arrive;
  // the consumer then takes them with TakeDriveEvents on its own thread.
  // Nothing wakes the program while nothing happens. Returns false, and
  // never calls `notify`, where the system delivers no events (the
  // default). Call it once; the backend stops its thread when destroyed.
  virtual bool WatchDriveEvents(DriveEventNotify notify) {
    (void)notify;
    return false;
  }

  // The events that arrived since the last call, oldest first.
  virtual std::vector<DriveEvent> TakeDriveEvents() { return {}; }

  // Why events are missing or incomplete on this system (for example no
  // system bus, so no resume events); empty when all arrive.
  virtual std::string DriveEventsProblem() { return {}; }
};

}  // namespace tachyra::platform
