/*
 * Reads the kernel's sysfs view of SCSI devices into ScsiDevice records and derives optical-drive
 * order and port numbers from them. ScanScsiDevices walks class/scsi_device. For each entry it
 * parses the folder name as an address, takes the cached INQUIRY bytes or rebuilds them from text
 * attributes, and looks for an srN block device. OpticalDrives and AssignPorts both work on the
 * scan's result. PortOf binary-searches the vector AssignPorts returns, so it relies on that
 * vector staying sorted and duplicate-free. No state is kept between calls.
 */
#include "platform/linux/sysfs_scan.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>

#include "platform/bytes.h"

namespace tachyra::platform::linux_backend {

namespace {

namespace fs = std::filesystem;

// Bounds for reading outside data: no machine has more SCSI devices than
// this, and no attribute we read is longer.
constexpr std::size_t kMaxDevices = 4096;
// ReadAttribute reads at most this many bytes, so a longer attribute comes back cut short rather
// than rejected; the cached inquiry needs only 36.
constexpr std::size_t kMaxAttributeBytes = 512;

namespace inquiry_field {
// Byte offsets in standard INQUIRY data: the vendor (8 to 16), product (16 to 32) and revision (32
// to 36) fields abut and end exactly at kStandardInquiryLength.
constexpr std::size_t DeviceType = 0;
constexpr std::size_t AdditionalLength = 4;
constexpr std::size_t Vendor = 8;
constexpr std::size_t VendorSize = 8;
constexpr std::size_t Product = 16;
constexpr std::size_t ProductSize = 16;
constexpr std::size_t Revision = 32;
constexpr std::size_t RevisionSize = 4;
}  // namespace inquiry_field

// Binary mode keeps the cached INQUIRY bytes unchanged. Nullopt only when the file cannot be
// opened; an empty file gives an empty string.
std::optional<std::string> ReadAttribute(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(kMaxAttributeBytes, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // Keeps only the bytes actually read, so a 20-byte attribute yields a 20-byte string.
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

// Text attributes end with one newline; blanks before it belong to the value.
std::string TextAttribute(const fs::path& path) {
  // A missing attribute reads as empty text, so callers cannot tell it from an empty one; for
  // "type" the parse then fails and the device is skipped.
  std::string text = ReadAttribute(path).value_or(std::string{});
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// "srN" -> N.
std::optional<std::uint32_t> OpticalIndex(const std::string& name) {
  // "sr" alone fails the size test; "sr0" gives 0 and "sr12" gives 12, while "sda" gives nullopt.
  if (name.size() < 3 || name.compare(0, 2, "sr") != 0) return std::nullopt;
  return parseDecimalDigits<std::uint32_t>(std::string_view(name).substr(2));
}

// Copies `text` into the field, padding with blanks or cutting at `size`; `bytes` must hold offset
// + size bytes.
void PutField(std::vector<std::uint8_t>& bytes, std::size_t offset, std::size_t size,
              const std::string& text) {
  for (std::size_t i = 0; i < size; ++i) {
    bytes[offset + i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : ' ';
  }
}

}  // namespace

std::optional<KernelAddress> ParseKernelAddress(const std::string& name) {
  std::array<std::string_view, 4> parts{};
  std::string_view rest = name;
  // Each of the first three parts must end at a colon and the last must have none: "1:0:2" fails
  // at the third part, "1:0:2:0:5" at the fourth.
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::size_t colon = rest.find(':');
    const bool last = i + 1 == parts.size();
    if (last != (colon == std::string_view::npos)) return std::nullopt;
    parts[i] = rest.substr(0, colon);
    if (!last) rest.remove_prefix(colon + 1);
  }
  const auto host = parseDecimalDigits<std::uint32_t>(parts[0]);
  const auto channel = parseDecimalDigits<std::uint32_t>(parts[1]);
  const auto target = parseDecimalDigits<std::uint32_t>(parts[2]);
  // Only the logical unit is parsed as 64-bit, matching KernelAddress::lun.
  const auto lun = parseDecimalDigits<std::uint64_t>(parts[3]);
  if (!host || !channel || !target || !lun) return std::nullopt;
  KernelAddress address;
  address.host = *host;
  address.channel = *channel;
  address.target = *target;
  address.lun = *lun;
  return address;
}

std::vector<std::uint8_t> InquiryFromAttributes(std::uint8_t deviceType, const std::string& vendor,
                                                const std::string& model, const std::string& rev) {
  using namespace inquiry_field;
  // Zero-filled, so every byte not set below (version, flags) reads as 0.
  std::vector<std::uint8_t> bytes(kStandardInquiryLength, 0);
  bytes[DeviceType] = deviceType & 0x1F;  // qualifier 0: the device is connected
  // The additional length counts the bytes after byte 4: 36 - 5 = 31.
  bytes[AdditionalLength] = static_cast<std::uint8_t>(kStandardInquiryLength - 5);
  PutField(bytes, Vendor, VendorSize, vendor);
  PutField(bytes, Product, ProductSize, model);
  PutField(bytes, Revision, RevisionSize, rev);
  return bytes;
}

std::vector<ScsiDevice> ScanScsiDevices(const fs::path& sysfsRoot) {
  std::vector<ScsiDevice> devices;
  std::error_code ec;
  // Error-code forms throughout, so an unreadable sysfs gives an empty list instead of an
  // exception.
  fs::directory_iterator it(sysfsRoot / "class" / "scsi_device", ec);
  if (ec) return devices;
  std::size_t seen = 0;
  // `seen` counts every folder entry, skipped ones included, so the bound limits work done rather
  // than devices found.
  for (; it != fs::directory_iterator() && seen < kMaxDevices; it.increment(ec), ++seen) {
    if (ec) break;
    const auto address = ParseKernelAddress(it->path().filename().string());
    if (!address) continue;
    const fs::path device = it->path() / "device";

    ScsiDevice entry;
    entry.address = *address;
    const auto cached = ReadAttribute(device / "inquiry");
    // A cached copy shorter than 36 bytes falls back to the text attributes; a longer one is cut
    // to 36.
    if (cached && cached->size() >= kStandardInquiryLength) {
      entry.inquiry.assign(cached->begin(), cached->begin() + kStandardInquiryLength);
    } else {
      const auto type = parseDecimalDigits<std::uint32_t>(TextAttribute(device / "type"));
      // A device whose type is unreadable or above 31 (beyond the 5-bit field) is left out
      // entirely.
      if (!type || *type > 0x1F) continue;
      entry.inquiry =
          InquiryFromAttributes(static_cast<std::uint8_t>(*type), TextAttribute(device / "vendor"),
                                TextAttribute(device / "model"), TextAttribute(device / "rev"));
    }
    // An error while checking counts as unclaimed.
    entry.claimed = fs::exists(device / "driver", ec);

    // The block device the sr driver made for it, if any.
    fs::directory_iterator blocks(device / "block", ec);
    std::size_t blockSeen = 0;
    // A device without a block folder sets `ec` and skips this loop; at most 16 entries are looked
    // at and the first srN found wins.
    for (; !ec && blocks != fs::directory_iterator() && blockSeen < 16;
         blocks.increment(ec), ++blockSeen) {
      const std::string name = blocks->path().filename().string();
      if (const auto index = OpticalIndex(name)) {
        entry.opticalName = name;
        entry.opticalIndex = *index;
        break;
      }
    }
    // The block folder's error, normal for non-optical devices, is dropped here so it does not end
    // the outer loop.
    ec.clear();
    devices.push_back(std::move(entry));
  }
  // The defaulted comparison orders by host, then channel, target and lun.
  std::sort(devices.begin(), devices.end(),
            [](const ScsiDevice& a, const ScsiDevice& b) { return a.address < b.address; });
  return devices;
}

std::vector<ScsiDevice> OpticalDrives(const std::vector<ScsiDevice>& devices) {
  std::vector<ScsiDevice> drives;
  std::copy_if(devices.begin(), devices.end(), std::back_inserter(drives),
               [](const ScsiDevice& d) { return !d.opticalName.empty(); });
  // Sorting by the srN number, not by address, gives the kernel's naming order.
  std::sort(drives.begin(), drives.end(), [](const ScsiDevice& a, const ScsiDevice& b) {
    return a.opticalIndex < b.opticalIndex;
  });
  return drives;
}

// Drives at 2:0:0:0, 5:0:0:0 and 2:0:1:0 give pairs (2,0), (5,0), (2,0). Sorted and deduplicated
// this is [(2,0), (5,0)]: port 0 is host 2 and port 1 is host 5.
std::vector<PortKey> AssignPorts(const std::vector<ScsiDevice>& devices) {
  std::vector<PortKey> ports;
  for (const ScsiDevice& d : devices) {
    if (d.opticalName.empty()) continue;
    ports.push_back({d.address.host, d.address.channel});
  }
  std::sort(ports.begin(), ports.end());
  ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
  return ports;
}

std::optional<std::size_t> PortOf(const std::vector<PortKey>& ports, const KernelAddress& address) {
  const PortKey key{address.host, address.channel};
  // With ports [(2,0), (5,0)], host 5 gives index 1. Host 3 lands on (5,0), which differs, so it
  // gives nullopt.
  const auto it = std::lower_bound(ports.begin(), ports.end(), key);
  if (it == ports.end() || *it != key) return std::nullopt;
  return static_cast<std::size_t>(it - ports.begin());
}

}  // namespace tachyra::platform::linux_backend
