// The answer of IOCTL_SCSI_GET_INQUIRY_DATA for one port, built from the
// identities sysfs holds for the devices on that (host, channel).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/linux/sysfs_scan.h"

namespace tachyra::platform::linux_backend {

// Writes a SCSI_ADAPTER_BUS_INFO with one bus listing `devices` (sorted by
// target and logical unit) into `out`; returns the number of bytes written,
// or nothing when not even the header fits. When the whole list does not fit,
// the optical drives are kept first, then as many entries as fit.
std::optional<std::uint32_t> BuildAdapterBusInfo(std::vector<ScsiDevice> devices,
                                                 std::span<std::uint8_t> out);

// Kernel numbers wider than the one-byte fields of the answers are clamped
// to 255: beyond the targets any walk visits, and never mistaken for a low one.
std::uint8_t ClampToByte(std::uint64_t value);

}  // namespace tachyra::platform::linux_backend
