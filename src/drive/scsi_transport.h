// Transport discovery and command execution: how the program reaches the
// drives (ASPI or pass-through) and how one command is sent to one drive.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "drive/scsi_request.h"
#include "platform/platform.h"

namespace tachyra::drive {

// A drive's address: host adapter 0-7 (the port number under pass-through)
// and target id 0-15. The logical unit is always 0.
struct DriveAddress {
  std::uint8_t ha = 0;
  std::uint8_t target = 0;
  friend bool operator==(const DriveAddress&, const DriveAddress&) = default;
};

// Status convention of every drive command: 1 success, -1 not sent, anything
// else the transport's own failure code. Callers compare with 1 only.
inline constexpr int kStatusSuccess = 1;
inline constexpr int kStatusNotSent = -1;
// A pass-through request that failed without a usable system error code (0,
// or 1 which would read as success) reports ERROR_GEN_FAILURE instead.
inline constexpr int kStatusRequestFailed = static_cast<int>(platform::ERROR_GEN_FAILURE);

inline constexpr std::size_t kDriveHandleSlots = 26;
inline constexpr std::size_t kAddressMapSlots = 128;
// The address map covers ports 0-7 and target ids 0-15.
inline constexpr std::size_t kMappedPorts = 8;
inline constexpr std::size_t kMappedTargets = 16;
// Ports are named by one digit, so at most \\.\SCSI0: to \\.\SCSI9: exist.
inline constexpr std::size_t kMaxPorts = 10;
inline constexpr std::size_t kPortHandleSlots = 26;

// One device that a pass-through port lists in its inquiry data, with the
// INQUIRY bytes the system cached for it.
struct PortInquiryEntry {
  std::uint8_t PathId = 0;
  std::uint8_t TargetId = 0;
  std::uint8_t Lun = 0;
  std::vector<std::uint8_t> InquiryData;
};

// What discovery found. Written by InitScsi only, everyone else reads it;
// the one exception is a drive handle opened again read-write when its
// read-only one was refused a change (DriveHandles, ReopenedReadWrite).
struct TransportState {
  bool UsePassThrough = false;
  std::array<platform::Handle, kDriveHandleSlots> DriveHandles{};
  std::array<char, kDriveHandleSlots> DriveLetters{};  // the letter of each slot
  // The device access mask of every open of the discovery.
  std::uint32_t DeviceAccess = 0;
  // Slots whose letter was opened again read-write (or tried to be) after
  // their handle was refused a command.
  std::array<bool, kDriveHandleSlots> ReopenedReadWrite{};
  std::array<std::int32_t, kAddressMapSlots> AddressMap{};
  std::array<platform::Handle, kPortHandleSlots> PortHandles{};
  int DriveHandleCount = 0;  // DriveHandles slots in use
  int PortHandleCount = 0;
  // Addresses whose drive is identified by an INQUIRY sent through its
  // letter, not by a port's inquiry data: every mapped address when no port
  // device opened (as under Wine), and addresses given to a letter whose own
  // address another letter answered too.
  std::array<bool, kAddressMapSlots> IdentifyThroughLetter{};
  platform::LibraryHandle AspiLibrary = 0;
  platform::GetASPI32SupportInfoProc GetASPI32SupportInfo;
  platform::SendASPI32CommandProc SendASPI32Command;
};

// The transport of one process: discovered once by InitScsi (again by
// RescanScsi when drives came or went), read-only in between but for a
// drive handle reopened read-write after a refusal; the device and port
// handles it opened are closed when it goes.
class ScsiTransport {
 public:
  explicit ScsiTransport(platform::Platform& platform);
  ~ScsiTransport();
  ScsiTransport(const ScsiTransport&) = delete;
  ScsiTransport& operator=(const ScsiTransport&) = delete;

  // Finds the transport. Returns the number of ASPI host adapters, or the
  // number of pass-through ports kept, or, when CD-ROM letters answered but
  // no port device opens, the number of those letters; 0 when no transport
  // is usable.
  // Runs once: a later call changes nothing and returns the first result.
  int InitScsi();

  // Drives came or went: closes every device, port and library handle and
  // finds the transport again, as InitScsi does at start. Returns what
  // InitScsi returns.
  int RescanScsi();

  // Sends one request with the first `request.length` bytes of `buffer`
  // (absent when the request moves no data). Returns the status convention
  // above. A request that cannot be sent as stated (no CDB, a length beyond
  // `buffer`, data without a direction) is refused unsent (-1).
  int ExecScsiCmd(std::uint8_t ha, std::uint8_t target, const ScsiRequest& request,
                  std::span<std::uint8_t> buffer);

  // True when the version query reports a system of the NT family.
  bool IsNtFamily();

  // The system's device name of the drive at `address` (for example
  // /dev/sr0); empty when it has none (ASPI, or no mapped device).
  std::string DeviceOf(DriveAddress address) const;

  // The address of the drive whose device is `path` (its name, or a link to
  // it; for a drive letter's device \\.\E: also E:, E and any letter case);
  // nullopt when no mapped drive has that device.
  std::optional<DriveAddress> DriveAtDevice(std::string_view path) const;

  // The devices that pass-through port `ha` lists on its first bus, parsed
  // with every offset and length checked; empty when the port has no handle,
  // its request fails or its answer is malformed from the start.
  std::vector<PortInquiryEntry> PortInquiryData(std::uint8_t ha) const;

  const TransportState& state() const { return state_; }
  platform::Platform& platformApi() { return platform_; }

 private:
  int Discover();
  void CloseHandles();
  int InitPassThrough();
  void MapLettersThatLostTheirAddress(const std::vector<std::size_t>& answered);
  int ExecAspi(std::uint8_t ha, std::uint8_t target, const ScsiRequest& request,
               std::span<std::uint8_t> data);
  int ExecPassThrough(std::uint8_t ha, std::uint8_t target, const ScsiRequest& request,
                      std::span<std::uint8_t> data);
  int SendPassThrough(std::int32_t slot, const ScsiRequest& request, std::span<std::uint8_t> data);
  // Opens the slot's letter again read-write, once, when discovery opened it
  // read-only. True when the slot now holds a read-write handle.
  bool ReopenReadWrite(std::int32_t slot);
  // The slot's handle now (a reopen may replace it).
  platform::Handle DriveHandle(std::int32_t slot) const;
  // The DriveHandles slot mapped at an address; -1 when there is none.
  std::int32_t SlotAt(std::uint8_t ha, std::uint8_t target) const;

  platform::Platform& platform_;
  TransportState state_;
  std::optional<int> discovered_;  // InitScsi's result once it ran
  // Guards the drive handles once discovery is done: a reopen replaces one.
  mutable std::mutex reopenMutex_;
};

}  // namespace tachyra::drive
