#include "drive/scsi_transport.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/bytes.h"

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

// The canonical form of a path when it exists, else the path as given.
std::string CanonicalOrSame(std::string_view path) {
  std::error_code error;
  const auto canonical = std::filesystem::canonical(std::filesystem::path(path), error);
  return error ? std::string(path) : canonical.string();
}

// A drive letter as people write it (E, e:, \\.\e:) as its device name
// \\.\E:; empty for anything else.
std::string LetterDevice(std::string_view text) {
  constexpr std::string_view kDevicePrefix = "\\\\.\\";
  if (text.substr(0, kDevicePrefix.size()) == kDevicePrefix) {
    text.remove_prefix(kDevicePrefix.size());
    if (text.size() != 2) return {};
  }
  if (text.size() == 2 && text[1] == ':') text.remove_suffix(1);
  if (text.size() != 1) return {};
  const char letter = toUpperAscii(text[0]);
  if (letter < 'A' || letter > 'Z') return {};
  return std::string(kDevicePrefix) + letter + ":";
}

}  // namespace

ScsiTransport::ScsiTransport(Platform& platform) : platform_(platform) {
  state_.DriveHandles.fill(INVALID_HANDLE_VALUE);
  state_.PortHandles.fill(INVALID_HANDLE_VALUE);
  state_.AddressMap.fill(-1);
}

ScsiTransport::~ScsiTransport() {
  CloseHandles();
}

void ScsiTransport::CloseHandles() {
  for (int k = 0; k < state_.DriveHandleCount; ++k) {
    const Handle drive = state_.DriveHandles[static_cast<std::size_t>(k)];
    if (drive != INVALID_HANDLE_VALUE) platform_.CloseHandle(drive);
  }
  for (const Handle port : state_.PortHandles) {
    if (port != INVALID_HANDLE_VALUE) platform_.CloseHandle(port);
  }
}

int ScsiTransport::InitScsi() {
  if (!discovered_) discovered_ = Discover();
  return *discovered_;
}

int ScsiTransport::Discover() {
  state_.AspiLibrary = platform_.LoadLibraryA(kAspiLibraryName);
  if (state_.AspiLibrary != 0) {
    GetASPI32SupportInfoProc supportInfo;
    SendASPI32CommandProc sendCommand;
    const bool haveSupportInfo =
        platform_.GetProcAddress(state_.AspiLibrary, "GetASPI32SupportInfo", supportInfo) &&
        supportInfo;
    const bool haveSendCommand =
        platform_.GetProcAddress(state_.AspiLibrary, "SendASPI32Command", sendCommand) && sendCommand;
    // A library without both entry points can neither report adapters nor
    // carry commands: it counts as missing.
    if (haveSupportInfo && haveSendCommand) {
      state_.GetASPI32SupportInfo = std::move(supportInfo);
      state_.SendASPI32Command = std::move(sendCommand);
      const std::uint32_t info = state_.GetASPI32SupportInfo();
      const std::uint32_t adapters = SupportAdapterCount(info);
      if (SupportStatus(info) == SS_COMP && adapters != 0) return static_cast<int>(adapters);
    }
  }
  return InitPassThrough();
}

int ScsiTransport::RescanScsi() {
  CloseHandles();
  state_ = TransportState{};
  state_.DriveHandles.fill(INVALID_HANDLE_VALUE);
  state_.PortHandles.fill(INVALID_HANDLE_VALUE);
  state_.AddressMap.fill(-1);
  discovered_.reset();
  return InitScsi();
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

  state_.DeviceAccess = access;
  state_.AddressMap.fill(-1);
  int k = 0;
  std::array<std::uint8_t, IOCTL_ANSWER_BUFFER_SIZE> answer{};
  // The address each letter's drive answered, by DriveHandles slot.
  std::vector<std::size_t> answered;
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

    state_.DriveHandles[static_cast<std::size_t>(k)] = handle;
    state_.DriveLetters[static_cast<std::size_t>(k)] = letter;
    const std::size_t port = answer[scsi_address::PortNumber];
    const std::size_t target = answer[scsi_address::TargetId];
    // Addresses beyond the map keep their handle but get no slot, so they
    // cannot land in another port's slots.
    if (port < kMappedPorts && target < kMappedTargets) {
      state_.AddressMap[port * kMappedTargets + target] = k;  // a later letter wins
      answered.push_back(port * kMappedTargets + target);
    } else {
      answered.push_back(kAddressMapSlots);
    }
    ++k;
  }
  MapLettersThatLostTheirAddress(answered);
  state_.DriveHandleCount = k;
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
    state_.PortHandles[n] = handle;
    ++ports;
  }
  state_.PortHandleCount = ports;
  state_.UsePassThrough = true;
  if (ports == 0) {
    // The letters answered, but no port can tell who they are (Wine opens
    // no port device): each drive is asked through its own letter instead.
    for (std::size_t slot = 0; slot < kAddressMapSlots; ++slot) {
      if (state_.AddressMap[slot] >= 0) state_.IdentifyThroughLetter[slot] = true;
    }
    return k;
  }
  return ports;
}

void ScsiTransport::MapLettersThatLostTheirAddress(const std::vector<std::size_t>& answered) {
  // Two letters may answer the same address (under Wine, drives on
  // different hosts). The last one keeps it; each earlier one gets the next
  // free target on its port, else the first free address, so every letter
  // stays reachable and every distinct address stays what it was.
  for (std::size_t k = 0; k < answered.size(); ++k) {
    const std::size_t slot = answered[k];
    if (slot >= kAddressMapSlots || state_.AddressMap[slot] == static_cast<std::int32_t>(k)) {
      continue;
    }
    const std::size_t portStart = slot - slot % kMappedTargets;
    std::optional<std::size_t> free;
    for (std::size_t t = slot + 1; t < portStart + kMappedTargets && !free; ++t) {
      if (state_.AddressMap[t] < 0) free = t;
    }
    for (std::size_t t = 0; t < kAddressMapSlots && !free; ++t) {
      if (state_.AddressMap[t] < 0) free = t;
    }
    if (!free) continue;  // a full map: this letter stays unmapped
    state_.AddressMap[*free] = static_cast<std::int32_t>(k);
    state_.IdentifyThroughLetter[*free] = true;
  }
}

int ScsiTransport::ExecScsiCmd(std::uint8_t ha, std::uint8_t target, const ScsiRequest& request,
                               std::span<std::uint8_t> buffer) {
  const bool stated = request.cdbLength != 0 && request.cdbLength <= kMaxCdbLength &&
                      request.length <= buffer.size() &&
                      (request.length == 0 || request.direction != DataDirection::None);
  if (!stated) return kStatusNotSent;
  const std::span<std::uint8_t> data = buffer.first(request.length);

  if (state_.UsePassThrough) return ExecPassThrough(ha, target, request, data);
  if (state_.SendASPI32Command) return ExecAspi(ha, target, request, data);
  // No transport was found: nothing can carry the command.
  platform_.TraceNotSent({"aspi", ha, target, request.Cdb(), request.length});
  return kStatusNotSent;
}

int ScsiTransport::ExecAspi(std::uint8_t ha, std::uint8_t target, const ScsiRequest& request,
                            std::span<std::uint8_t> data) {
  const Handle event = platform_.CreateEventA(/*manualReset=*/true, /*initialState=*/false);
  if (event == NULL_HANDLE) {
    platform_.TraceNotSent({"aspi", ha, target, request.Cdb(), request.length});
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
  srb.SRB_BufLen = request.length;
  srb.SRB_BufPointer = data;
  srb.SRB_SenseLen = kAspiSenseLength;
  srb.SRB_CDBLen = request.cdbLength;
  srb.SRB_PostProc = event;
  std::copy_n(request.cdb.begin(), request.cdbLength, srb.CDBByte.begin());

  platform_.ResetEvent(event);
  if (state_.SendASPI32Command(srb) == SS_PENDING) platform_.WaitForSingleObject(event, INFINITE);
  platform_.CloseHandle(event);
  return srb.SRB_Status;
}

int ScsiTransport::ExecPassThrough(std::uint8_t ha, std::uint8_t target, const ScsiRequest& request,
                                   std::span<std::uint8_t> data) {
  const std::int32_t slot = SlotAt(ha, target);
  if (slot < 0) {
    platform_.TraceNotSent({"passthrough", ha, target, request.Cdb(), request.length});
    return kStatusNotSent;
  }
  const int status = SendPassThrough(slot, request, data);
  // A read-only handle may be refused commands that change the drive (SET
  // CD SPEED, MODE SELECT) although the user may open the drive read-write:
  // Wine and Linux allow them only on a read-write handle. The letter is
  // then opened read-write and the command sent once more.
  if (status == static_cast<int>(ERROR_ACCESS_DENIED) && ReopenReadWrite(slot)) {
    return SendPassThrough(slot, request, data);
  }
  return status;
}

int ScsiTransport::SendPassThrough(std::int32_t slot, const ScsiRequest& request,
                                   std::span<std::uint8_t> data) {
  PassThroughRequest passThrough{};
  auto& sptd = passThrough.sptd;
  sptd.Length = SCSI_PASS_THROUGH_DIRECT_SIZE;
  sptd.PathId = 0;
  sptd.TargetId = 1;  // the device handle alone selects the drive
  sptd.Lun = 0;
  sptd.CdbLength = request.cdbLength;
  sptd.SenseInfoLength = kPassThroughSenseLength;
  // Commands without data go out as "in", as they always have.
  sptd.DataIn = request.direction == DataDirection::Out ? SCSI_IOCTL_DATA_OUT : SCSI_IOCTL_DATA_IN;
  sptd.DataTransferLength = request.length;
  sptd.TimeOutValue = request.timeoutSeconds;
  sptd.DataBuffer = data;
  sptd.SenseInfoOffset = kPassThroughSenseOffset;
  std::copy_n(request.cdb.begin(), request.cdbLength, sptd.Cdb.begin());

  std::uint32_t returned = 0;
  const Handle device = DriveHandle(slot);
  if (platform_.DeviceIoControl(device, IOCTL_SCSI_PASS_THROUGH_DIRECT, passThrough, returned)) {
    const std::uint8_t status = sptd.ScsiStatus;
    if (status == kScsiStatusGood) return kStatusSuccess;
    // Status bytes are even; an odd 1 must still not read as success.
    return status == kStatusSuccess ? kStatusRequestFailed : status;
  }
  const std::uint32_t error = platform_.GetLastError();
  if (error == ERROR_SUCCESS || error == ERROR_INVALID_FUNCTION) return kStatusRequestFailed;
  return static_cast<int>(error);
}

Handle ScsiTransport::DriveHandle(std::int32_t slot) const {
  std::lock_guard<std::mutex> lock(reopenMutex_);
  return state_.DriveHandles[static_cast<std::size_t>(slot)];
}

bool ScsiTransport::ReopenReadWrite(std::int32_t slot) {
  // A worker (Detect) and the window (a drive event) may both be refused.
  std::lock_guard<std::mutex> lock(reopenMutex_);
  const auto k = static_cast<std::size_t>(slot);
  const char letter = state_.DriveLetters[k];
  if ((state_.DeviceAccess & GENERIC_WRITE) != 0 || state_.ReopenedReadWrite[k] || letter == 0) {
    return false;
  }
  state_.ReopenedReadWrite[k] = true;  // tried once per process, whatever comes of it
  const std::string device = std::string("\\\\.\\") + letter + ":";
  // The share mode admits readers only, so the read-only handle must be
  // closed before a read-write one can open.
  platform_.CloseHandle(state_.DriveHandles[k]);
  Handle handle = platform_.CreateFileA(device, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                        OPEN_EXISTING, 0);
  const bool readWrite = handle != INVALID_HANDLE_VALUE;
  if (!readWrite) {
    handle = platform_.CreateFileA(device, state_.DeviceAccess, FILE_SHARE_READ, OPEN_EXISTING, 0);
  }
  state_.DriveHandles[k] = handle;
  return readWrite;
}

std::int32_t ScsiTransport::SlotAt(std::uint8_t ha, std::uint8_t target) const {
  if (ha >= kMappedPorts || target >= kMappedTargets) return -1;
  const std::int32_t slot = state_.AddressMap[std::size_t{ha} * kMappedTargets + target];
  return slot >= 0 && slot < state_.DriveHandleCount ? slot : -1;
}

std::string ScsiTransport::DeviceOf(DriveAddress address) const {
  if (!state_.UsePassThrough) return {};  // ASPI addresses have no device of their own
  const std::int32_t slot = SlotAt(address.ha, address.target);
  if (slot < 0) return {};
  return platform_.DeviceName(DriveHandle(slot));
}

std::optional<DriveAddress> ScsiTransport::DriveAtDevice(std::string_view path) const {
  if (!state_.UsePassThrough) return std::nullopt;
  const auto find = [this](std::string_view device) -> std::optional<DriveAddress> {
    const std::string wanted = CanonicalOrSame(device);
    for (std::size_t ha = 0; ha < kMappedPorts; ++ha) {
      for (std::size_t target = 0; target < kMappedTargets; ++target) {
        const DriveAddress address{static_cast<std::uint8_t>(ha),
                                   static_cast<std::uint8_t>(target)};
        const std::string name = DeviceOf(address);
        if (!name.empty() && (name == device || CanonicalOrSame(name) == wanted)) return address;
      }
    }
    return std::nullopt;
  };
  if (const auto address = find(path)) return address;
  // A file of that name comes first; otherwise E, e: and \\.\e: name the
  // letter's device.
  const std::string letterDevice = LetterDevice(path);
  if (letterDevice.empty() || letterDevice == path) return std::nullopt;
  return find(letterDevice);
}

std::vector<PortInquiryEntry> ScsiTransport::PortInquiryData(std::uint8_t ha) const {
  namespace bus = adapter_bus_info;
  namespace entry = inquiry_data_entry;
  std::vector<PortInquiryEntry> entries;
  if (ha >= state_.PortHandles.size()) return entries;
  const Handle port = state_.PortHandles[ha];
  if (port == INVALID_HANDLE_VALUE) return entries;

  std::array<std::uint8_t, IOCTL_ANSWER_BUFFER_SIZE> answer{};
  std::uint32_t returned = 0;
  if (!platform_.DeviceIoControl(port, IOCTL_SCSI_GET_INQUIRY_DATA, answer, returned)) {
    return entries;
  }
  const std::size_t size = std::min<std::size_t>(returned, answer.size());
  const std::span<const std::uint8_t> data(answer.data(), size);
  if (size < bus::BusData + bus::BusDataSize || data[bus::NumberOfBuses] == 0) return entries;

  // Only the first bus's list is walked. Every offset and length is checked
  // against the answer, and the walk is bounded, so a malformed or cyclic
  // list ends it.
  std::size_t offset = getLe32(data, bus::BusData + bus::InquiryDataOffset);
  constexpr std::size_t kMaxEntries = IOCTL_ANSWER_BUFFER_SIZE / entry::InquiryData;
  for (std::size_t walked = 0; offset != 0 && walked < kMaxEntries; ++walked) {
    if (offset > size || size - offset < entry::InquiryData) break;
    const std::size_t inquiryLength = getLe32(data, offset + entry::InquiryDataLength);
    if (inquiryLength > size - offset - entry::InquiryData) break;
    const auto inquiry = data.subspan(offset + entry::InquiryData, inquiryLength);
    entries.push_back({data[offset + entry::PathId], data[offset + entry::TargetId],
                       data[offset + entry::Lun], {inquiry.begin(), inquiry.end()}});
    offset = getLe32(data, offset + entry::NextInquiryDataOffset);
  }
  return entries;
}

}  // namespace tachyra::drive
