/*
 * Builds the IOCTL_SCSI_GET_INQUIRY_DATA answer for one port in a caller's buffer. The answer is a
 * header describing a single bus, followed by fixed-size entries on 8-byte boundaries, chained by
 * offsets from the buffer's start. Each entry holds a device's target, logical unit, claimed flag
 * and at most a standard inquiry's worth of identity bytes.
 */
#include "platform/linux/port_inquiry.h"

#include <algorithm>
#include <iterator>

#include "platform/bytes.h"
#include "platform/platform.h"

namespace tachyra::platform::linux_backend {

namespace {

// The header ends with the single bus's data, so the first entry starts right after it.
constexpr std::size_t kHeaderSize = adapter_bus_info::BusData + adapter_bus_info::BusDataSize;
// Entries start on 8-byte boundaries, as the system's own lists do.
constexpr std::size_t kEntryAlignment = 8;
// Rounds the entry's fields plus a standard inquiry up to the next multiple of 8.
constexpr std::size_t kEntrySize =
    (inquiry_data_entry::InquiryData + kStandardInquiryLength + kEntryAlignment - 1) /
    kEntryAlignment * kEntryAlignment;
// The bus's initiator id is not known on this system.
constexpr std::uint8_t kUnknownInitiatorId = 0xFF;

std::size_t NeededSize(std::size_t entries) { return kHeaderSize + entries * kEntrySize; }

}  // namespace

std::uint8_t ClampToByte(std::uint64_t value) {
  return static_cast<std::uint8_t>(std::min<std::uint64_t>(value, 0xFF));
}

std::optional<std::uint32_t> BuildAdapterBusInfo(std::vector<ScsiDevice> devices,
                                                 std::span<std::uint8_t> out) {
  if (out.size() < kHeaderSize) return std::nullopt;

  std::sort(devices.begin(), devices.end(),
            [](const ScsiDevice& a, const ScsiDevice& b) { return a.address < b.address; });
  // When not every device fits, the non-optical devices are dropped; if the drives alone still do
  // not fit, the list is cut to as many as fit, keeping the lowest addresses.
  if (NeededSize(devices.size()) > out.size()) {
    std::erase_if(devices, [](const ScsiDevice& d) { return d.opticalName.empty(); });
  }
  const std::size_t fits = (out.size() - kHeaderSize) / kEntrySize;
  if (devices.size() > fits) devices.resize(fits);
  // The count field is one byte, so at most 255 entries are written.
  const std::size_t count = std::min<std::size_t>(devices.size(), 0xFF);
  const std::size_t size = NeededSize(count);
  // Only the bytes of the answer are zeroed; the rest of the buffer stays as it was.
  std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(size), 0);

  using namespace adapter_bus_info;
  out[NumberOfBuses] = 1;
  out[BusData + NumberOfLogicalUnits] = static_cast<std::uint8_t>(count);
  out[BusData + InitiatorBusId] = kUnknownInitiatorId;
  putLe32(out, BusData + InquiryDataOffset,
          count == 0 ? 0 : static_cast<std::uint32_t>(kHeaderSize));

  for (std::size_t i = 0; i < count; ++i) {
    using namespace inquiry_data_entry;
    const ScsiDevice& d = devices[i];
    const std::size_t at = kHeaderSize + i * kEntrySize;
    const auto entry = out.subspan(at, kEntrySize);
    entry[PathId] = 0;  // the channel is part of the port already
    entry[TargetId] = ClampToByte(d.address.target);
    entry[Lun] = ClampToByte(d.address.lun);
    entry[DeviceClaimed] = d.claimed ? 1 : 0;
    const std::size_t length = std::min(d.inquiry.size(), kStandardInquiryLength);
    putLe32(entry, InquiryDataLength, static_cast<std::uint32_t>(length));
    const bool last = i + 1 == count;
    // Offsets count from the start of the buffer, and the last entry's next offset of 0 ends the
    // chain.
    putLe32(entry, NextInquiryDataOffset, last ? 0 : static_cast<std::uint32_t>(at + kEntrySize));
    std::copy_n(d.inquiry.begin(), length, entry.begin() + InquiryData);
  }
  return static_cast<std::uint32_t>(size);
}

}  // namespace tachyra::platform::linux_backend
