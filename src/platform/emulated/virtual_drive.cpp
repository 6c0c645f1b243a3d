#include "platform/emulated/virtual_drive.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/bytes.h"

namespace tachyra::platform::emulated {
namespace {

constexpr std::uint8_t kOpTestUnitReady = 0x00;
constexpr std::uint8_t kOpInquiry = 0x12;
constexpr std::uint8_t kOpModeSelect6 = 0x15;
constexpr std::uint8_t kOpModeSense6 = 0x1A;
constexpr std::uint8_t kOpModeSense10 = 0x5A;
constexpr std::uint8_t kOpSetCdSpeed = 0xBB;
constexpr std::uint8_t kOpGetConfiguration = 0x46;

// GET CONFIGURATION: allocation length (CDB bytes 7-8); the feature header's
// data length (bytes 0-3) and current profile (bytes 6-7).
constexpr std::size_t kCdbConfigAlloc = 7;
constexpr std::size_t kFeatureHeaderLength = 8;
constexpr std::size_t kHeaderDataLength = 0;
constexpr std::size_t kHeaderCurrentProfile = 6;

constexpr std::uint8_t kPageCapabilities = 0x2A;
constexpr std::uint8_t kPageVendorSpeed = 0x31;
constexpr std::uint8_t kPageAll = 0x3F;

// CDB fields.
constexpr std::size_t kCdbEvpd = 1;            // INQUIRY byte 1 bit 0
constexpr std::size_t kCdbInquiryAlloc = 3;    // INQUIRY, 2 bytes
constexpr std::size_t kCdbDbd = 1;             // MODE SENSE byte 1 bit 3
constexpr std::uint8_t kDbdBit = 0x08;
constexpr std::size_t kCdbPage = 2;            // page control (bits 7-6) and page code
constexpr std::size_t kCdbAlloc6 = 4;          // MODE SENSE(6), 1 byte
constexpr std::size_t kCdbAlloc10 = 7;         // MODE SENSE(10), 2 bytes
constexpr std::size_t kCdbParamLength6 = 4;    // MODE SELECT(6), 1 byte
constexpr std::size_t kCdbReadSpeed = 2;       // SET CD SPEED, 2 bytes

// Mode parameter headers and the block descriptor.
constexpr std::size_t kHeader6Length = 4;
constexpr std::size_t kHeader10Length = 8;
constexpr std::size_t kShortHeader10Length = 4;
constexpr std::size_t kBlockDescriptorLength = 8;
constexpr std::uint32_t kBlockLength = 2048;
constexpr std::size_t kHeader6BlockDescLength = 3;
constexpr std::size_t kHeader10BlockDescLength = 6;

// MMC capabilities page fields (page byte offsets).
constexpr std::size_t kCapPageLength = 22;
constexpr std::size_t kCapReadCaps = 2;
constexpr std::size_t kCapWriteCaps = 3;
constexpr std::size_t kCapMechanism = 6;
constexpr std::size_t kCapMaxReadSpeed = 8;
constexpr std::size_t kCapVolumeLevels = 10;
constexpr std::size_t kCapBufferSize = 12;
constexpr std::size_t kCapCurrentReadSpeed = 14;

// Vendor speed page: code, length, speed code, reserved.
constexpr std::size_t kVendorPageLength = 4;
constexpr std::size_t kVendorPageSpeedCode = 2;
constexpr std::uint8_t kMaxSpeedCode = 6;

constexpr std::uint16_t kMaximumSpeedRequest = 0xFFFF;

CommandOutcome Check(const SenseCode& sense) { return {kScsiStatusCheckCondition, sense, 0}; }

// Copies an answer to the buffer, cut to the allocation length and buffer.
CommandOutcome Answer(std::span<const std::uint8_t> answer, std::size_t allocation,
                      std::span<std::uint8_t> data) {
  const std::size_t n = std::min({answer.size(), allocation, data.size()});
  std::copy_n(answer.begin(), n, data.begin());
  return {kScsiStatusGood, {}, static_cast<std::uint32_t>(n)};
}

}  // namespace

std::array<std::uint8_t, kFixedSenseLength> FixedSense(const SenseCode& sense) {
  std::array<std::uint8_t, kFixedSenseLength> out{};
  out[0] = 0x70;                        // current error, fixed format
  out[2] = sense[0] & 0x0F;             // sense key
  out[7] = kFixedSenseLength - 8;       // additional sense length
  out[12] = sense[1];                   // ASC
  out[13] = sense[2];                   // ASCQ
  return out;
}

bool IsDataOutCommand(std::uint8_t opcode) {
  switch (opcode) {
    case 0x04: case 0x0A: case 0x15: case 0x1D: case 0x2A: case 0x3B: case 0x54:
    case 0x55: case 0x5D: case 0xAA:
      return true;
    default:
      return false;
  }
}

std::uint16_t FactorToKbps(std::uint32_t factor) {
  return static_cast<std::uint16_t>(std::min<std::uint32_t>((factor * 1764 + 5) / 10, 0xFFFF));
}

VirtualDrive::VirtualDrive(DriveSetup setup) : setup_(std::move(setup)), medium_(setup_.medium) {
  currentSpeed_ = setup_.currentSpeed != 0 ? setup_.currentSpeed : MaximumSpeed();
  if (setup_.speedCodes) {
    // Starts at the lowest code whose factor is the scenario's current speed.
    const std::uint32_t factor = setup_.currentSpeed / 176;
    speedCode_ = kMaxSpeedCode;
    for (std::uint8_t code = 0; code <= kMaxSpeedCode; ++code) {
      if (setup_.currentSpeed != 0 && (*setup_.speedCodes)[code] == factor) {
        speedCode_ = code;
        break;
      }
    }
  }
}

std::uint16_t VirtualDrive::MaximumSpeed() const {
  return setup_.speeds.empty() ? 0 : *std::max_element(setup_.speeds.begin(), setup_.speeds.end());
}

std::uint16_t VirtualDrive::CurrentSpeed() const {
  if (setup_.speedCodes) return FactorToKbps((*setup_.speedCodes)[speedCode_]);
  return currentSpeed_;
}

std::optional<std::uint8_t> VirtualDrive::SpeedCode() const {
  if (!setup_.speedCodes) return std::nullopt;
  return speedCode_;
}

std::uint32_t VirtualDrive::CommandCount(std::uint8_t opcode) const {
  const auto it = commandCounts_.find(opcode);
  return it == commandCounts_.end() ? 0 : it->second;
}

std::array<std::uint8_t, kInquiryDataLength> VirtualDrive::InquiryData() const {
  std::array<std::uint8_t, kInquiryDataLength> d{};
  d[0] = setup_.deviceType;
  d[1] = 0x80;                          // removable medium
  d[2] = 0x00;                          // no claimed standard, as ATAPI drives report
  d[3] = 0x02;                          // response data format 2
  d[4] = kInquiryDataLength - 5;        // additional length
  std::copy_n(setup_.vendor.begin(), kVendorFieldLength, d.begin() + 8);
  std::copy_n(setup_.product.begin(), kProductFieldLength, d.begin() + 16);
  std::copy_n(setup_.revision.begin(), kRevisionFieldLength, d.begin() + 32);
  return d;
}

CommandOutcome VirtualDrive::Execute(std::span<const std::uint8_t> cdbIn,
                                     std::span<std::uint8_t> data) {
  // A short CDB reads as zero-padded, as an ATAPI packet does.
  std::array<std::uint8_t, 16> cdb{};
  std::copy_n(cdbIn.begin(), std::min(cdbIn.size(), cdb.size()), cdb.begin());
  const std::uint8_t opcode = cdb[0];

  const std::uint32_t seen = commandCounts_[opcode]++;
  for (const FailRule& rule : setup_.fail) {
    if (rule.opcode == opcode && seen >= rule.after) return {rule.status, rule.sense, 0};
  }

  switch (opcode) {
    case kOpTestUnitReady:
      if (medium_ == Medium::None) return Check(kSenseMediumNotPresent);
      return {};
    case kOpGetConfiguration:
      return GetConfiguration(cdb, data);
    case kOpInquiry:
      return Inquiry(cdb, data);
    case kOpModeSense6:
      return ModeSense(cdb, data, false);
    case kOpModeSense10:
      if (!setup_.modeSense10) return Check(kSenseInvalidOpcode);
      return ModeSense(cdb, data, true);
    case kOpModeSelect6:
      return ModeSelect6(cdb, data);
    case kOpSetCdSpeed:
      // The vendor-page models predate MMC and know no SET CD SPEED.
      if (IsVendorPageDrive()) return Check(kSenseInvalidOpcode);
      if (medium_ == Medium::None) return Check(kSenseMediumNotPresent);
      return SetCdSpeed(cdb);
    default:
      return Check(kSenseInvalidOpcode);
  }
}

CommandOutcome VirtualDrive::Inquiry(std::span<const std::uint8_t> cdb,
                                     std::span<std::uint8_t> data) const {
  if (cdb[kCdbEvpd] & 0x01) return Check(kSenseInvalidFieldInCdb);  // no VPD pages
  const auto answer = InquiryData();
  return Answer(answer, getBe16(cdb, kCdbInquiryAlloc), data);
}

CommandOutcome VirtualDrive::ModeSense(std::span<const std::uint8_t> cdb,
                                       std::span<std::uint8_t> data, bool tenByte) const {
  const bool dbd = (cdb[kCdbDbd] & kDbdBit) != 0;
  const std::uint8_t pageControl = cdb[kCdbPage] >> 6;
  const std::uint8_t page = cdb[kCdbPage] & 0x3F;
  if (pageControl != 0) return Check(kSenseInvalidFieldInCdb);  // current values only

  std::vector<std::uint8_t> pages;
  const bool wantCapabilities = page == kPageCapabilities || page == kPageAll;
  const bool wantVendor = IsVendorPageDrive() && (page == kPageVendorSpeed || page == kPageAll);
  if (!wantCapabilities && !wantVendor) return Check(kSenseInvalidFieldInCdb);
  if (wantCapabilities) {
    std::array<std::uint8_t, kCapPageLength> p{};
    p[0] = kPageCapabilities;
    p[1] = kCapPageLength - 2;
    p[kCapReadCaps] = setup_.capabilities[0];
    p[kCapWriteCaps] = setup_.capabilities[1];
    p[kCapMechanism] = 0x29;  // tray, eject, lock
    putBe16(p, kCapMaxReadSpeed, MaximumSpeed());
    putBe16(p, kCapVolumeLevels, 256);
    putBe16(p, kCapBufferSize, 512);
    putBe16(p, kCapCurrentReadSpeed, CurrentSpeed());
    pages.insert(pages.end(), p.begin(), p.end());
  }
  if (wantVendor) {
    const std::array<std::uint8_t, kVendorPageLength> p{kPageVendorSpeed, kVendorPageLength - 2,
                                                        speedCode_, 0x00};
    pages.insert(pages.end(), p.begin(), p.end());
  }

  // The short shape has no room for block descriptors: the page follows
  // the mode data length and two more header bytes.
  const bool shortHeader = tenByte && setup_.modeSense10Header == kShortHeader10Length;
  const std::size_t headerLength =
      shortHeader ? kShortHeader10Length : tenByte ? kHeader10Length : kHeader6Length;
  const std::size_t descriptorLength = dbd || shortHeader ? 0 : kBlockDescriptorLength;
  std::vector<std::uint8_t> answer(headerLength + descriptorLength, 0);
  if (!tenByte) {
    answer[kHeader6BlockDescLength] = static_cast<std::uint8_t>(descriptorLength);
  } else if (!shortHeader) {
    putBe16(answer, kHeader10BlockDescLength, static_cast<std::uint16_t>(descriptorLength));
  }
  if (descriptorLength != 0) {
    // Density 0, all blocks, 2048-byte blocks.
    const std::size_t bd = headerLength;
    answer[bd + 5] = static_cast<std::uint8_t>(kBlockLength >> 16);
    answer[bd + 6] = static_cast<std::uint8_t>(kBlockLength >> 8);
    answer[bd + 7] = static_cast<std::uint8_t>(kBlockLength);
  }
  answer.insert(answer.end(), pages.begin(), pages.end());
  // The mode data length counts the bytes after itself.
  if (tenByte) {
    putBe16(answer, 0, static_cast<std::uint16_t>(answer.size() - 2));
  } else {
    answer[0] = static_cast<std::uint8_t>(answer.size() - 1);
  }
  const std::size_t allocation = tenByte ? getBe16(cdb, kCdbAlloc10) : cdb[kCdbAlloc6];
  return Answer(answer, allocation, data);
}

CommandOutcome VirtualDrive::ModeSelect6(std::span<const std::uint8_t> cdb,
                                         std::span<const std::uint8_t> data) {
  const std::size_t listLength = cdb[kCdbParamLength6];
  if (listLength == 0) return {};  // nothing to change
  if (data.size() < listLength || listLength < kHeader6Length) {
    return Check(kSenseParameterListLength);
  }
  const auto list = data.first(listLength);
  const std::size_t pageStart = kHeader6Length + list[kHeader6BlockDescLength];
  if (pageStart + 2 > list.size()) return Check(kSenseParameterListLength);
  const std::uint8_t page = list[pageStart] & 0x3F;
  const std::size_t pageLength = std::size_t{list[pageStart + 1]} + 2;
  if (pageStart + pageLength > list.size()) return Check(kSenseParameterListLength);

  if (!IsVendorPageDrive() || page != kPageVendorSpeed || pageLength != kVendorPageLength) {
    return Check(kSenseInvalidFieldInParameters);
  }
  const std::uint8_t code = list[pageStart + kVendorPageSpeedCode];
  // A code the model lacks is refused and the drive keeps its speed.
  if (code > kMaxSpeedCode || (*setup_.speedCodes)[code] == 0) {
    return Check(kSenseInvalidFieldInParameters);
  }
  ChangeSpeed(FactorToKbps((*setup_.speedCodes)[code]), code);
  return {};
}

CommandOutcome VirtualDrive::SetCdSpeed(std::span<const std::uint8_t> cdb) {
  const std::uint16_t requested = getBe16(cdb, kCdbReadSpeed);
  std::vector<std::uint16_t> speeds = setup_.speeds;
  std::sort(speeds.begin(), speeds.end());
  std::uint16_t chosen = speeds.front();
  if (requested == kMaximumSpeedRequest) {
    chosen = speeds.back();
  } else {
    // The highest listed speed not above the request; the lowest when none is.
    for (const std::uint16_t s : speeds) {
      if (s <= requested) chosen = s;
    }
  }
  ChangeSpeed(chosen, std::nullopt);
  return {};
}

void VirtualDrive::ChangeMedium(Medium medium) {
  medium_ = medium;
  Reset();
}

void VirtualDrive::Reset() {
  currentSpeed_ = MaximumSpeed();
  speedCode_ = kMaxSpeedCode;
}

// The feature header alone: its current profile names the medium (0: none).
CommandOutcome VirtualDrive::GetConfiguration(std::span<const std::uint8_t> cdb,
                                              std::span<std::uint8_t> data) const {
  std::array<std::uint8_t, kFeatureHeaderLength> header{};
  // Data length (4 bytes): what follows the field itself, the header's rest.
  putBe16(header, kHeaderDataLength + 2, kFeatureHeaderLength - 4);
  std::uint16_t profile = 0;
  switch (medium_) {
    case Medium::None: profile = 0x0000; break;
    case Medium::Cd: profile = 0x0008; break;   // CD-ROM
    case Medium::Dvd: profile = 0x0010; break;  // DVD-ROM
    case Medium::Bd: profile = 0x0040; break;   // BD-ROM
  }
  putBe16(header, kHeaderCurrentProfile, profile);
  return Answer(header, getBe16(cdb, kCdbConfigAlloc), data);
}

void VirtualDrive::ChangeSpeed(std::uint16_t kbps, std::optional<std::uint8_t> code) {
  const bool changes = kbps != CurrentSpeed();
  if (code) speedCode_ = *code;
  currentSpeed_ = kbps;
  // A real drive spins up or down; benchmarks rely on the wait being real.
  if (changes && setup_.speedChangeMs != 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(setup_.speedChangeMs));
  }
}

}  // namespace tachyra::platform::emulated
