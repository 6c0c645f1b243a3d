// What the kernel already knows about the SCSI devices of this machine, read
// from sysfs: each device's address, its identity as cached at probe time,
// and whether the optical-drive driver (sr) claimed it. Reading it sends the
// drives no command.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tachyra::platform::linux_backend {

// A kernel SCSI address: host, channel, target (id), logical unit.
struct KernelAddress {
  std::uint32_t host = 0;
  std::uint32_t channel = 0;
  std::uint32_t target = 0;
  std::uint64_t lun = 0;
  friend auto operator<=>(const KernelAddress&, const KernelAddress&) = default;
};

// One SCSI device as sysfs shows it.
struct ScsiDevice {
  KernelAddress address;
  // Standard INQUIRY data (36 bytes): the kernel's cached copy when it keeps
  // one, otherwise built from its type, vendor, model and rev attributes.
  std::vector<std::uint8_t> inquiry;
  // "sr0", "sr1", ... when the device is an optical drive; empty otherwise.
  std::string opticalName;
  // Index N of srN, for ordering drives as the kernel numbered them.
  std::uint32_t opticalIndex = 0;
  bool claimed = false;  // a driver is bound to it
};

// Parses "H:C:T:L". Rejects anything else (extra text, missing parts,
// numbers out of range).
std::optional<KernelAddress> ParseKernelAddress(const std::string& name);

// Every SCSI device under <sysfsRoot>/class/scsi_device, sorted by address.
// Entries that cannot be read are skipped; the scan is bounded.
std::vector<ScsiDevice> ScanScsiDevices(const std::filesystem::path& sysfsRoot);

// The optical drives among `devices`, in the kernel's order (sr0, sr1, ...).
std::vector<ScsiDevice> OpticalDrives(const std::vector<ScsiDevice>& devices);

// A port: one (host, channel) pair that carries at least one optical drive.
struct PortKey {
  std::uint32_t host = 0;
  std::uint32_t channel = 0;
  friend auto operator<=>(const PortKey&, const PortKey&) = default;
};

// Port numbers: the distinct (host, channel) pairs of the optical drives, in
// ascending order, so port n is element n. Host numbers grow with every
// hot-plug and IDE/SATA drives sit on hosts of their own; numbering only the
// pairs that carry drives keeps every drive within ports 0-7 and without gaps.
std::vector<PortKey> AssignPorts(const std::vector<ScsiDevice>& devices);

// The port number of `address` in `ports`, if its pair is one of them.
std::optional<std::size_t> PortOf(const std::vector<PortKey>& ports, const KernelAddress& address);

// Builds 36 bytes of standard INQUIRY data from sysfs' text attributes:
// peripheral device type, vendor (8), model (16) and revision (4), each
// padded with blanks or cut to its field.
std::vector<std::uint8_t> InquiryFromAttributes(std::uint8_t deviceType, const std::string& vendor,
                                                const std::string& model, const std::string& rev);

inline constexpr std::size_t kStandardInquiryLength = 36;

}  // namespace tachyra::platform::linux_backend
