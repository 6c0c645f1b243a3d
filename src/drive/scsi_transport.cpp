#include "drive/scsi_transport.h"

#include <algorithm>
#include <string>

namespace tachyra::drive {

namespace {

using namespace platform;

constexpr std::string_view kAspiLibraryName = "wnaspi32.dll";
constexpr std::uint8_t kScsiStatusGood = 0;
constexpr std::uint8_t kAspiSenseLength = 14;
constexpr std::uint8_t kPassThroughSenseLength = 32;
constexpr std::uint32_t kPassThroughSenseOffset = 48;  // the sense area behind block and filler

// Support information: bits 8-15 the status, bits 0-7 the host adapter count.
constexpr std::uint32_t SupportStatus(std::uint32_t info) { return (info >> 8) & 0xFFu; }
constexpr std::uint32_t SupportAdapterCount(std::uint32_t info) { return info & 0xFFu; }

// The opcodes whose data goes to the drive.
constexpr std::array<bool, 256> MakeDataOutOpcodes() {
  std::array<bool, 256> table{};
  for (std::uint8_t opcode : {0x04, 0x0A, 0x15, 0x1D, 0x2A, 0x3B, 0x54, 0x55, 0x5D, 0xAA, 0xE2,
                              0xF0, 0xFD}) {
    table[opcode] = true;
  }
  return table;
}
constexpr std::array<bool, 256> DataOutOpcodes = MakeDataOutOpcodes();

}  // namespace

std::size_t CdbLengthForOpcode(std::uint8_t opcode) {
  if (opcode < 0x20) return 6;
  if (opcode < 0x60) return 10;
  return 12;  // 16-byte commands too: the drives we drive use none
}

bool IsDataOutOpcode(std::uint8_t opcode) { return DataOutOpcodes[opcode]; }

ScsiTransport::ScsiTransport(Platform& platform) : platform_(platform) {
  DriveHandles.fill(INVALID_HANDLE_VALUE);
  PortHandles.fill(INVALID_HANDLE_VALUE);
  AddressMap.fill(-1);
}

int ScsiTransport::InitScsi() {
  AspiLibrary = platform_.LoadLibraryA(kAspiLibraryName);
  if (AspiLibrary != 0) {
    GetASPI32SupportInfoProc supportInfo;
    SendASPI32CommandProc sendCommand;
    const bool haveSupportInfo =
        platform_.GetProcAddress(AspiLibrary, "GetASPI32SupportInfo", supportInfo) &&
        supportInfo;
    const bool haveSendCommand =
        platform_.GetProcAddress(AspiLibrary, "SendASPI32Command", sendCommand) && sendCommand;
    // A library without both entry points can neither report adapters nor
    // carry commands: it counts as missing.
    if (haveSupportInfo && haveSendCommand) {
      GetASPI32SupportInfo = std::move(supportInfo);
      SendASPI32Command = std::move(sendCommand);
      const std::uint32_t info = GetASPI32SupportInfo();
      const std::uint32_t adapters = SupportAdapterCount(info);
      if (SupportStatus(info) == SS_COMP && adapters != 0) return static_cast<int>(adapters);
    }
  }
  return InitPassThrough();
}

int ScsiTransport::RescanScsi() {
  for (int k = 0; k < DriveHandleCount; ++k) {
    platform_.CloseHandle(DriveHandles[static_cast<std::size_t>(k)]);
  }
  for (const Handle port : PortHandles) {
    if (port != INVALID_HANDLE_VALUE) platform_.CloseHandle(port);
  }
  UsePassThrough = false;
  DriveHandles.fill(INVALID_HANDLE_VALUE);
  PortHandles.fill(INVALID_HANDLE_VALUE);
  AddressMap.fill(-1);
  DriveHandleCount = 0;
  PortHandleCount = 0;
  GetASPI32SupportInfo = nullptr;
  SendASPI32Command = nullptr;
  AspiLibrary = 0;
  return InitScsi();
}

std::string ScsiTransport::DeviceNameAt(std::uint8_t ha, std::uint8_t target) {
  if (!UsePassThrough || ha >= kMappedPorts || target >= kMappedTargets) return {};
  const std::int32_t slot = AddressMap[std::size_t{ha} * kMappedTargets + target];
  if (slot < 0 || slot >= DriveHandleCount) return {};
  return platform_.DeviceName(DriveHandles[static_cast<std::size_t>(slot)]);
}

std::optional<DriveAddress> ScsiTransport::AddressOfDevice(std::string_view device) {
  if (!UsePassThrough || device.empty()) return std::nullopt;
  for (std::size_t i = 0; i < kAddressMapSlots; ++i) {
    const std::int32_t slot = AddressMap[i];
    if (slot < 0 || slot >= DriveHandleCount) continue;
    if (platform_.DeviceName(DriveHandles[static_cast<std::size_t>(slot)]) == device) {
      return DriveAddress{static_cast<std::uint8_t>(i / kMappedTargets),
                          static_cast<std::uint8_t>(i % kMappedTargets)};
    }
  }
  return std::nullopt;
}

bool ScsiTransport::IsNtFamily() {
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = OSVERSIONINFOA_SIZE;
  return platform_.GetVersionExA(info) && info.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

int ScsiTransport::InitPassThrough() {
  OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = OSVERSIONINFOA_SIZE;
  const bool haveVersion = platform_.GetVersionExA(version);
  // Pass-through on NT 5 needs write access; every other system is opened
  // read-only.
  const std::uint32_t access = haveVersion && version.dwPlatformId == VER_PLATFORM_WIN32_NT &&
                                       version.dwMajorVersion == 5
                                   ? GENERIC_READ | GENERIC_WRITE
                                   : GENERIC_READ;

  AddressMap.fill(-1);
  int k = 0;
  std::array<std::uint8_t, IOCTL_ANSWER_BUFFER_SIZE> answer{};
  for (char letter = 'C'; letter <= 'Z'; ++letter) {
    const std::string root = std::string(1, letter) + ":\\";
    if (platform_.GetDriveTypeA(root) != DRIVE_CDROM) continue;

    const std::string device = std::string("\\\\.\\") + letter + ":";
    const Handle handle = platform_.CreateFileA(device, access, FILE_SHARE_READ, OPEN_EXISTING, 0);
    if (handle == INVALID_HANDLE_VALUE) continue;  // unreachable letter: takes no slot

    answer.fill(0);
    std::uint32_t returned = 0;
    const bool addressed =
        platform_.DeviceIoControl(handle, IOCTL_SCSI_GET_ADDRESS, answer, returned);
    if (!addressed || returned < scsi_address::Size) {
      // Without its address the drive could only be mapped to 0:0 by mistake.
      platform_.CloseHandle(handle);
      continue;
    }

    DriveHandles[static_cast<std::size_t>(k)] = handle;
    const std::size_t port = answer[scsi_address::PortNumber];
    const std::size_t target = answer[scsi_address::TargetId];
    // Addresses beyond the map keep their handle but get no slot, so they
    // cannot land in another port's slots.
    if (port < kMappedPorts && target < kMappedTargets) {
      AddressMap[port * kMappedTargets + target] = k;  // a later letter wins
    }
    ++k;
  }
  DriveHandleCount = k;
  if (k == 0) return 0;

  int ports = 0;
  for (std::size_t n = 0; n < kMaxPorts; ++n) {
    const std::string device = std::string("\\\\.\\SCSI") + static_cast<char>('0' + n) + ":";
    const Handle handle = platform_.CreateFileA(device, access, FILE_SHARE_READ, OPEN_EXISTING, 0);
    if (handle == INVALID_HANDLE_VALUE) break;

    answer.fill(0);
    std::uint32_t returned = 0;
    const bool answered =
        platform_.DeviceIoControl(handle, IOCTL_SCSI_GET_INQUIRY_DATA, answer, returned);
    if (!answered || answer[adapter_bus_info::NumberOfBuses] == 0) {
      platform_.CloseHandle(handle);
      break;  // ports after a gap are not seen
    }
    PortHandles[n] = handle;
    ++ports;
  }
  PortHandleCount = ports;
  UsePassThrough = true;
  return ports;
}

int ScsiTransport::ExecScsiCmd(std::uint8_t ha, std::uint8_t target,
                               std::span<const std::uint8_t> cdb, std::span<std::uint8_t> buffer,
                               std::uint32_t length) {
  if (cdb.empty()) return kStatusNotSent;
  const std::size_t cdbLength = CdbLengthForOpcode(cdb[0]);
  if (cdb.size() < cdbLength || length > buffer.size()) return kStatusNotSent;
  const std::span<std::uint8_t> data = buffer.first(length);

  if (UsePassThrough) return ExecPassThrough(ha, target, cdb, cdbLength, data, length);
  if (SendASPI32Command) return ExecAspi(ha, target, cdb, cdbLength, data, length);
  // No transport was found: nothing can carry the command.
  platform_.TraceNotSent({"aspi", ha, target, cdb.first(cdbLength), length});
  return kStatusNotSent;
}

int ScsiTransport::ExecAspi(std::uint8_t ha, std::uint8_t target,
                            std::span<const std::uint8_t> cdb, std::size_t cdbLength,
                            std::span<std::uint8_t> buffer, std::uint32_t length) {
  const Handle event = platform_.CreateEventA(/*manualReset=*/true, /*initialState=*/false);
  if (event == NULL_HANDLE) {
    platform_.TraceNotSent({"aspi", ha, target, cdb.first(cdbLength), length});
    return kStatusNotSent;
  }

  SRB_ExecSCSICmd srb{};
  srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
  srb.SRB_HaId = ha;
  // Direction "in" for every command: ASPI managers move data-out commands'
  // data with it too, and the drives answer the same.
  srb.SRB_Flags = SRB_DIR_IN | SRB_EVENT_NOTIFY;
  srb.SRB_Target = target;
  srb.SRB_Lun = 0;
  srb.SRB_BufLen = length;
  srb.SRB_BufPointer = buffer;
  srb.SRB_SenseLen = kAspiSenseLength;
  srb.SRB_CDBLen = static_cast<std::uint8_t>(cdbLength);
  srb.SRB_PostProc = event;
  std::copy_n(cdb.begin(), cdbLength, srb.CDBByte.begin());

  platform_.ResetEvent(event);
  if (SendASPI32Command(srb) == SS_PENDING) platform_.WaitForSingleObject(event, INFINITE);
  platform_.CloseHandle(event);
  return srb.SRB_Status;
}

int ScsiTransport::ExecPassThrough(std::uint8_t ha, std::uint8_t target,
                                   std::span<const std::uint8_t> cdb, std::size_t cdbLength,
                                   std::span<std::uint8_t> buffer, std::uint32_t length) {
  std::int32_t slot = -1;
  if (ha < kMappedPorts && target < kMappedTargets) {
    slot = AddressMap[std::size_t{ha} * kMappedTargets + target];
  }
  if (slot < 0 || slot >= DriveHandleCount) {
    platform_.TraceNotSent({"passthrough", ha, target, cdb.first(cdbLength), length});
    return kStatusNotSent;
  }

  PassThroughRequest request{};
  auto& sptd = request.sptd;
  sptd.Length = SCSI_PASS_THROUGH_DIRECT_SIZE;
  sptd.PathId = 0;
  sptd.TargetId = 1;  // the device handle alone selects the drive
  sptd.Lun = 0;
  sptd.CdbLength = static_cast<std::uint8_t>(cdbLength);
  sptd.SenseInfoLength = kPassThroughSenseLength;
  sptd.DataIn = IsDataOutOpcode(cdb[0]) ? SCSI_IOCTL_DATA_OUT : SCSI_IOCTL_DATA_IN;
  sptd.DataTransferLength = length;
  sptd.TimeOutValue = kPassThroughTimeoutSeconds;
  sptd.DataBuffer = buffer;
  sptd.SenseInfoOffset = kPassThroughSenseOffset;
  std::copy_n(cdb.begin(), cdbLength, sptd.Cdb.begin());

  std::uint32_t returned = 0;
  const Handle device = DriveHandles[static_cast<std::size_t>(slot)];
  if (platform_.DeviceIoControl(device, IOCTL_SCSI_PASS_THROUGH_DIRECT, request, returned)) {
    const std::uint8_t status = sptd.ScsiStatus;
    if (status == kScsiStatusGood) return kStatusSuccess;
    // Status bytes are even; an odd 1 must still not read as success.
    return status == kStatusSuccess ? kStatusRequestFailed : status;
  }
  const std::uint32_t error = platform_.GetLastError();
  if (error == ERROR_SUCCESS || error == ERROR_INVALID_FUNCTION) return kStatusRequestFailed;
  return static_cast<int>(error);
}

}  // namespace tachyra::drive
