/*
 * Emulates one optical drive's answers to SCSI and MMC commands, built from a DriveSetup. Execute
 * zero-pads the CDB, counts the opcode, applies the scenario's fail rules and only then dispatches
 * to a handler. Each handler builds its answer in a byte array or vector and hands it to Answer,
 * which trims it to the allocation length and the caller's buffer. The handlers share the medium
 * and the speed state: currentSpeed_ for listed speeds and speedCode_ for drives with a speed-code
 * table. ChangeSpeed is where SET CD SPEED, SET STREAMING and MODE SELECT all set a speed, and
 * ChangeMedium puts the speed back at its maximum.
 */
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
constexpr std::uint8_t kOpGetPerformance = 0xAC;
constexpr std::uint8_t kOpSetStreaming = 0xB6;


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
constexpr std::size_t kCdbRequestType = 1;     // GET CONFIGURATION byte 1 bits 1-0
constexpr std::size_t kCdbStartFeature = 2;    // GET CONFIGURATION, 2 bytes
constexpr std::size_t kCdbConfigAlloc = 7;     // GET CONFIGURATION, 2 bytes
constexpr std::size_t kCdbMaxDescriptors = 8;  // GET PERFORMANCE, 2 bytes
constexpr std::size_t kCdbPerformanceType = 10;
constexpr std::size_t kCdbStreamingType = 8;   // SET STREAMING
constexpr std::size_t kCdbStreamingLength = 9; // SET STREAMING, 2 bytes

// GET CONFIGURATION: profiles and the Real Time Streaming feature.
constexpr std::size_t kFeatureHeaderLength = 8;
constexpr std::size_t kFeatureCurrentProfile = 6;
constexpr std::uint16_t kFeatureRealTimeStreaming = 0x0107;
constexpr std::uint8_t kFeatureCurrentBit = 0x01;
constexpr std::uint8_t kRealTimeStreamingFlags = 0x1F;  // RBCB, SCS, MP2A, WSPD, SW
constexpr std::uint8_t kRequestAll = 0;
constexpr std::uint8_t kRequestCurrent = 1;
constexpr std::uint8_t kRequestOne = 2;

// GET PERFORMANCE, type 0x03: write speed descriptors.
constexpr std::uint8_t kPerformanceWriteSpeed = 0x03;
constexpr std::size_t kPerformanceHeaderLength = 8;
constexpr std::size_t kWriteSpeedDescriptorLength = 16;
constexpr std::size_t kWriteSpeedEndLba = 4;
constexpr std::size_t kWriteSpeedRead = 8;
constexpr std::size_t kWriteSpeedWrite = 12;

// SET STREAMING performance descriptor.
constexpr std::size_t kStreamingDescriptorLength = 28;
constexpr std::uint8_t kStreamingRdd = 0x04;
constexpr std::size_t kStreamingReadSize = 12;
constexpr std::size_t kStreamingReadTime = 16;

// Mode parameter headers and the block descriptor.
constexpr std::size_t kHeader6Length = 4;
constexpr std::size_t kHeader10Length = 8;
constexpr std::size_t kShortHeader10Length = 4;
constexpr std::size_t kBlockDescriptorLength = 8;
constexpr std::size_t kBlockDescriptorBlockLength = 5;  // 3 bytes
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

// Reports CHECK CONDITION with the given key, ASC and ASCQ, and no data transferred.
CommandOutcome Check(const SenseCode& sense) { return {kScsiStatusCheckCondition, sense, 0}; }

// Gives the current profile for the GET CONFIGURATION header; no medium gives 0, so no profile is
// current.
std::uint16_t ProfileOf(Medium medium) {
  switch (medium) {
    case Medium::None: return 0x0000;
    case Medium::Cd: return 0x0008;   // CD-ROM
    case Medium::Dvd: return 0x0010;  // DVD-ROM
    case Medium::Bd: return 0x0040;   // BD-ROM
  }
  // Reached only for a value outside the listed enumerators.
  return 0x0000;
}

// The last LBA reported for a medium: a full single-layer disc.
std::uint32_t LastLbaOf(Medium medium) {
  // Each GET PERFORMANCE descriptor reports this as its end LBA.
  switch (medium) {
    case Medium::None: return 0;
    case Medium::Cd: return 359'999;      // 80 minutes
    case Medium::Dvd: return 2'295'103;   // 4.7 GB
    case Medium::Bd: return 12'219'391;   // 25 GB
  }
  return 0;
}

// Copies an answer to the buffer, cut to the allocation length and buffer.
CommandOutcome Answer(std::span<const std::uint8_t> answer, std::size_t allocation,
                      std::span<std::uint8_t> data) {
  // The smallest of the three wins: for example a 38-byte answer, an allocation of 255 and a
  // 16-byte buffer copy 16 bytes. The result is GOOD even when the answer is cut, and the count is
  // the bytes actually copied.
  const std::size_t n = std::min({answer.size(), allocation, data.size()});
  std::copy_n(answer.begin(), n, data.begin());
  return {kScsiStatusGood, {}, static_cast<std::uint32_t>(n)};
}

}  // namespace

// Builds fixed-format sense from the three-byte key, ASC and ASCQ; every other byte stays zero and
// only the low four bits of the key are kept.
std::array<std::uint8_t, kFixedSenseLength> FixedSense(const SenseCode& sense) {
  std::array<std::uint8_t, kFixedSenseLength> out{};
  out[0] = 0x70;                        // current error, fixed format
  out[2] = sense[0] & 0x0F;             // sense key
  out[7] = kFixedSenseLength - 8;       // additional sense length
  out[12] = sense[1];                   // ASC
  out[13] = sense[2];                   // ASCQ
  return out;
}

// Only these two opcodes send their data buffer to the drive; every other handled opcode fills the
// buffer.
bool VirtualDrive::TakesDataOut(std::uint8_t opcode) {
  return opcode == kOpModeSelect6 || opcode == kOpSetStreaming;
}

// Turns a speed factor into KB/s at 176.4 KB/s per unit, rounded to the nearest and capped at
// 0xFFFF; factor 8 gives (14112 + 5) / 10 = 1411.
std::uint16_t FactorToKbps(std::uint32_t factor) {
  return static_cast<std::uint16_t>(std::min<std::uint32_t>((factor * 1764 + 5) / 10, 0xFFFF));
}

VirtualDrive::VirtualDrive(DriveSetup setup) : setup_(std::move(setup)), medium_(setup_.medium) {
  // A scenario speed of 0 means the highest listed speed.
  currentSpeed_ = setup_.currentSpeed != 0 ? setup_.currentSpeed : MaximumSpeed();
  if (setup_.speedCodes) {
    // Starts at the lowest code whose factor is the scenario's current speed.
    const std::uint32_t factor = setup_.currentSpeed / 176;
    // The integer division makes 1411 KB/s factor 8. If the speed is 0 or no code carries that
    // factor, the drive starts at code 6.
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
  // Gives 0 for an empty list.
  return setup_.speeds.empty() ? 0 : *std::max_element(setup_.speeds.begin(), setup_.speeds.end());
}

std::uint16_t VirtualDrive::CurrentSpeed() const {
  // A drive with a code table reports its code's factor and ignores currentSpeed_; table entry 8
  // reads as 1411.
  if (setup_.speedCodes) return FactorToKbps((*setup_.speedCodes)[speedCode_]);
  return currentSpeed_;
}

std::optional<std::uint8_t> VirtualDrive::SpeedCode() const {
  if (!setup_.speedCodes) return std::nullopt;
  return speedCode_;
}

std::uint32_t VirtualDrive::CommandCount(std::uint8_t opcode) const {
  // An opcode never sent counts 0. Commands refused by a fail rule or as unknown are counted too,
  // since counting comes before dispatch.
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
  // The copies take exactly each field's length from the setup strings, so these must be at least
  // 8, 16 and 4 bytes long.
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

  // `seen` is the count before this command. With after = 2 the first two commands (seen 0 and 1)
  // pass and the third fails. The first matching rule wins, and rules apply even to opcodes the
  // drive does not know.
  const std::uint32_t seen = commandCounts_[opcode]++;
  for (const FailRule& rule : setup_.fail) {
    if (rule.opcode == opcode && seen >= rule.after) return {rule.status, rule.sense, 0};
  }

  switch (opcode) {
    case kOpTestUnitReady:
      if (medium_ == Medium::None) return Check(kSenseMediumNotPresent);
      return {};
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
      return SetCdSpeed(cdb);
    case kOpGetConfiguration:
      return GetConfiguration(cdb, data);
    case kOpGetPerformance:
      if (!setup_.streaming) return Check(kSenseInvalidOpcode);
      return GetPerformance(cdb, data);
    case kOpSetStreaming:
      if (!setup_.streaming) return Check(kSenseInvalidOpcode);
      return SetStreaming(cdb, data);
    default:
      return Check(kSenseInvalidOpcode);
  }
}

CommandOutcome VirtualDrive::Inquiry(std::span<const std::uint8_t> cdb,
                                     std::span<std::uint8_t> data) const {
  // EVPD set asks for a VPD page, which this drive has none of.
  if (cdb[kCdbEvpd] & 0x01) return Check(kSenseInvalidFieldInCdb);  // no VPD pages
  const auto answer = InquiryData();
  // The allocation length is CDB bytes 3-4.
  return Answer(answer, getBe16(cdb, kCdbInquiryAlloc), data);
}

CommandOutcome VirtualDrive::ModeSense(std::span<const std::uint8_t> cdb,
                                       std::span<std::uint8_t> data, bool tenByte) const {
  const bool dbd = (cdb[kCdbDbd] & kDbdBit) != 0;
  // A page control other than 0 (changeable, default or saved values) is refused below.
  const std::uint8_t pageControl = cdb[kCdbPage] >> 6;
  const std::uint8_t page = cdb[kCdbPage] & 0x3F;
  if (pageControl != 0) return Check(kSenseInvalidFieldInCdb);  // current values only

  std::vector<std::uint8_t> pages;
  const bool wantCapabilities = page == kPageCapabilities || page == kPageAll;
  // Only vendor-page drives have page 0x31; page 0x3F gives the capabilities page followed by it.
  const bool wantVendor = IsVendorPageDrive() && (page == kPageVendorSpeed || page == kPageAll);
  // Any other page, or page 0x31 on a drive without it, is an invalid field.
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
    // Reports the drive's present speed code in byte 2.
    const std::array<std::uint8_t, kVendorPageLength> p{kPageVendorSpeed, kVendorPageLength - 2,
                                                        speedCode_, 0x00};
    pages.insert(pages.end(), p.begin(), p.end());
  }

  // The short shape has no room for block descriptors: the page follows
  // the mode data length and two more header bytes.
  const bool shortHeader = tenByte && setup_.modeSense10Header == kShortHeader10Length;
  const std::size_t headerLength =
      shortHeader ? kShortHeader10Length : tenByte ? kHeader10Length : kHeader6Length;
  // For example MODE SENSE(10) for page 0x2A with DBD clear and an 8-byte header gives 8 + 8 + 22
  // = 38 bytes. MODE SENSE(6) with DBD set gives 4 + 22 = 26 bytes, and the short header gives 4 +
  // 22 = 26 bytes.
  const std::size_t descriptorLength = dbd || shortHeader ? 0 : kBlockDescriptorLength;
  std::vector<std::uint8_t> answer(headerLength + descriptorLength, 0);
  if (!tenByte) {
    // The 6-byte header keeps the block descriptor length in byte 3 and the 10-byte header in
    // bytes 6-7. The short header has no such field: bytes 6-7 of its answer already belong to the
    // page.
    answer[kHeader6BlockDescLength] = static_cast<std::uint8_t>(descriptorLength);
  } else if (!shortHeader) {
    putBe16(answer, kHeader10BlockDescLength, static_cast<std::uint16_t>(descriptorLength));
  }
  if (descriptorLength != 0) {
    // Density 0, all blocks, 2048-byte blocks.
    putBe24(answer, headerLength + kBlockDescriptorBlockLength, kBlockLength);
  }
  answer.insert(answer.end(), pages.begin(), pages.end());
  // The mode data length counts the bytes after itself.
  if (tenByte) {
    // For the 38-byte example this is 36; the 26-byte MODE SENSE(6) answer gets 25 in byte 0.
    putBe16(answer, 0, static_cast<std::uint16_t>(answer.size() - 2));
  } else {
    answer[0] = static_cast<std::uint8_t>(answer.size() - 1);
  }
  // MODE SENSE(6) has a one-byte allocation in byte 4, MODE SENSE(10) a two-byte one in bytes 7-8.
  const std::size_t allocation = tenByte ? getBe16(cdb, kCdbAlloc10) : cdb[kCdbAlloc6];
  return Answer(answer, allocation, data);
}

CommandOutcome VirtualDrive::ModeSelect6(std::span<const std::uint8_t> cdb,
                                         std::span<const std::uint8_t> data) {
  const std::size_t listLength = cdb[kCdbParamLength6];
  // A parameter list length of zero sends no data and succeeds without change.
  if (listLength == 0) return {};  // nothing to change
  // The buffer must hold the whole stated list, and the list must hold at least the 4-byte header.
  if (data.size() < listLength || listLength < kHeader6Length) {
    return Check(kSenseParameterListLength);
  }
  const auto list = data.first(listLength);
  // The page follows the 4-byte header and as many block descriptor bytes as header byte 3 states.
  const std::size_t pageStart = kHeader6Length + list[kHeader6BlockDescLength];
  // The page code and page length bytes must both lie inside the list.
  if (pageStart + 2 > list.size()) return Check(kSenseParameterListLength);
  const std::uint8_t page = list[pageStart] & 0x3F;
  // The page length byte counts the bytes after itself, so the page spans two more.
  const std::size_t pageLength = std::size_t{list[pageStart + 1]} + 2;
  if (pageStart + pageLength > list.size()) return Check(kSenseParameterListLength);

  // Only vendor-page drives take a MODE SELECT, and only for page 0x31 with its exact 4-byte
  // length; any other page is refused.
  if (!IsVendorPageDrive() || page != kPageVendorSpeed || pageLength != kVendorPageLength) {
    return Check(kSenseInvalidFieldInParameters);
  }
  const std::uint8_t code = list[pageStart + kVendorPageSpeedCode];
  // A code the model lacks is refused and the drive keeps its speed.
  if (code > kMaxSpeedCode || (*setup_.speedCodes)[code] == 0) {
    return Check(kSenseInvalidFieldInParameters);
  }
  // The speed comes from the code's factor: a factor of 16 gives (28224 + 5) / 10 = 2822 KB/s.
  ChangeSpeed(FactorToKbps((*setup_.speedCodes)[code]), code);
  return {};
}

// Picks the highest listed speed at or below the request, and otherwise the lowest listed speed.
// For the list 706, 1411 and 2822, a request of 2000 gets 1411 and a request of 500 gets 706. It
// sorts a copy, so the scenario's order does not matter.
std::uint16_t VirtualDrive::ListedSpeedFor(std::uint32_t kbps) const {
  std::vector<std::uint16_t> speeds = setup_.speeds;
  std::sort(speeds.begin(), speeds.end());
  std::uint16_t chosen = speeds.front();
  for (const std::uint16_t s : speeds) {
    if (s <= kbps) chosen = s;
  }
  return chosen;
}

CommandOutcome VirtualDrive::SetCdSpeed(std::span<const std::uint8_t> cdb) {
  // With no medium the request is refused before anything else is checked.
  if (medium_ == Medium::None) return Check(kSenseMediumNotPresent);
  // Accepted, and ignored: the drive follows SET STREAMING for these media.
  if (setup_.ignoresSetCdSpeed && (medium_ == Medium::Dvd || medium_ == Medium::Bd)) return {};
  // The request is in KB/s, and 0xFFFF asks for the maximum.
  const std::uint16_t requested = getBe16(cdb, kCdbReadSpeed);
  ChangeSpeed(requested == kMaximumSpeedRequest ? MaximumSpeed() : ListedSpeedFor(requested),
              std::nullopt);
  return {};
}

CommandOutcome VirtualDrive::GetConfiguration(std::span<const std::uint8_t> cdb,
                                              std::span<std::uint8_t> data) const {
  // Request type 0 asks for all features from `start`, 1 for the current ones from `start`, and 2
  // for exactly the feature `start`; type 3 is refused.
  const std::uint8_t requestType = cdb[kCdbRequestType] & 0x03;
  const std::uint16_t start = getBe16(cdb, kCdbStartFeature);
  if (requestType > kRequestOne) return Check(kSenseInvalidFieldInCdb);

  std::vector<std::uint8_t> answer(kFeatureHeaderLength, 0);
  putBe16(answer, kFeatureCurrentProfile, ProfileOf(medium_));
  // The one feature emulated beyond the profile: Real Time Streaming, current
  // while a medium is loaded.
  const bool current = medium_ != Medium::None;
  // Request type 1 with no medium gets no feature. Request type 0 with start 0 gets it even
  // without a medium, with the current bit clear. Request type 2 with start 0x0107 always gets it.
  const bool wanted = requestType == kRequestOne ? start == kFeatureRealTimeStreaming
                                                 : start <= kFeatureRealTimeStreaming &&
                                                       (requestType == kRequestAll || current);
  if (setup_.streaming && wanted) {
    // The feature code is 0x0107. In byte 2, 0x04 puts version 1 in bits 5-2 and ORs in the
    // current bit. Byte 3 gives an additional length of 4.
    const std::array<std::uint8_t, 8> feature{
        0x01, 0x07, static_cast<std::uint8_t>(0x04 | (current ? kFeatureCurrentBit : 0)), 0x04,
        kRealTimeStreamingFlags, 0x00, 0x00, 0x00};
    answer.insert(answer.end(), feature.begin(), feature.end());
  }
  // The data length excludes its own four bytes: 16 bytes with the feature give 12, and the bare
  // header gives 4.
  putBe32(answer, 0, static_cast<std::uint32_t>(answer.size() - 4));
  return Answer(answer, getBe16(cdb, kCdbConfigAlloc), data);
}

CommandOutcome VirtualDrive::GetPerformance(std::span<const std::uint8_t> cdb,
                                            std::span<std::uint8_t> data) const {
  // Only type 0x03 (write speed) is answered, and only with a medium loaded.
  if (cdb[kCdbPerformanceType] != kPerformanceWriteSpeed) return Check(kSenseInvalidFieldInCdb);
  if (medium_ == Medium::None) return Check(kSenseMediumNotPresent);
  // One descriptor per listed speed, fastest first, as drives list them.
  std::vector<std::uint16_t> speeds = setup_.speeds;
  std::sort(speeds.rbegin(), speeds.rend());
  // Bytes 8-9 cap the descriptor count; asking for 0 gives the header alone.
  const std::size_t count = std::min<std::size_t>(speeds.size(), getBe16(cdb, kCdbMaxDescriptors));
  std::vector<std::uint8_t> answer(kPerformanceHeaderLength + count * kWriteSpeedDescriptorLength, 0);
  putBe32(answer, 0, static_cast<std::uint32_t>(answer.size() - 4));
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = kPerformanceHeaderLength + i * kWriteSpeedDescriptorLength;
    putBe32(answer, at + kWriteSpeedEndLba, LastLbaOf(medium_));
    // Both the read and write fields carry the listed KB/s value.
    putBe32(answer, at + kWriteSpeedRead, speeds[i]);
    putBe32(answer, at + kWriteSpeedWrite, speeds[i]);
  }
  // The answer is cut only to the buffer, since the descriptor count already bounds it.
  return Answer(answer, data.size(), data);
}

CommandOutcome VirtualDrive::SetStreaming(std::span<const std::uint8_t> cdb,
                                          std::span<const std::uint8_t> data) {
  // Only type 0, a performance descriptor, is taken.
  if (cdb[kCdbStreamingType] != 0) return Check(kSenseInvalidFieldInCdb);  // performance only
  // The parameter list length is CDB bytes 9-10; zero sends no data and changes nothing.
  const std::size_t listLength = getBe16(cdb, kCdbStreamingLength);
  if (listLength == 0) return {};
  // Both the stated length and the buffer must cover a full 28-byte descriptor.
  if (listLength < kStreamingDescriptorLength || data.size() < kStreamingDescriptorLength) {
    return Check(kSenseParameterListLength);
  }
  if (medium_ == Medium::None) return Check(kSenseMediumNotPresent);
  const auto d = data.first(kStreamingDescriptorLength);
  // With RDD set the drive returns to its defaults, which here means its maximum speed.
  if (d[0] & kStreamingRdd) {
    ChangeSpeed(MaximumSpeed(), std::nullopt);
    return {};
  }
  const std::uint64_t size = getBe32(d, kStreamingReadSize);
  const std::uint64_t time = getBe32(d, kStreamingReadTime);
  if (time == 0) return Check(kSenseInvalidFieldInParameters);
  // Read size is in KB and read time in ms, so 2822 KB over 1000 ms gives 2822 KB/s. The 64-bit
  // product keeps size * 1000 from wrapping, and the result is clamped to 32 bits before being
  // matched to a listed speed.
  const std::uint64_t kbps = size * 1000 / time;
  ChangeSpeed(ListedSpeedFor(static_cast<std::uint32_t>(std::min<std::uint64_t>(kbps, 0xFFFFFFFF))),
              std::nullopt);
  return {};
}

void VirtualDrive::ChangeMedium(Medium medium) {
  // Any change, including to no medium, resets the speed to its maximum and the code to 6.
  medium_ = medium;
  Reset();
}

void VirtualDrive::Reset() {
  currentSpeed_ = MaximumSpeed();
  speedCode_ = kMaxSpeedCode;
}

void VirtualDrive::ChangeSpeed(std::uint16_t kbps, std::optional<std::uint8_t> code) {
  // The speed is compared before anything is updated. On a code-table drive CurrentSpeed reads the
  // present code's factor, so the comparison uses that value.
  const bool changes = kbps != CurrentSpeed();
  if (code) speedCode_ = *code;
  currentSpeed_ = kbps;
  // A real drive spins up or down; benchmarks rely on the wait being real.
  if (changes && setup_.speedChangeMs != 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(setup_.speedChangeMs));
  }
}

}  // namespace tachyra::platform::emulated
