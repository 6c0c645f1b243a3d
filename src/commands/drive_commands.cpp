#include "commands/drive_commands.h"

#include <algorithm>

#include "platform/bytes.h"

namespace tachyra::commands {

namespace {

using drive::DataDirection;
using drive::kStatusNotSent;
using drive::kStatusSuccess;

// INQUIRY: standard data, the bytes we read.
constexpr std::uint8_t kInquiryLength = 56;
constexpr std::size_t kDeviceTypeByte = 0;
constexpr std::uint8_t kCdDvdDevice = 5;  // qualifier 0, device type 5
struct Field {
  std::size_t offset;
  std::size_t width;
};
constexpr Field kVendorField{8, 8};
constexpr Field kProductField{16, 16};
constexpr Field kRevisionField{32, 4};

// Mode sense: bytes skipped in front of the page.
constexpr std::size_t kModeSense6Skip = 12;  // header and one block descriptor
constexpr std::size_t kModeSense10Skip = 8;             // the standard header
constexpr std::size_t kModeSense10BlockDescLength = 6;  // 2 bytes in that header
constexpr std::size_t kModeSense10ShortHeader = 4;
constexpr std::size_t kModeSense10ShortPage = 4;  // where a short answer has its page code
constexpr std::uint8_t kPageCodeMask = 0x3F;
constexpr std::size_t kModeSenseSpare = 12;  // the buffer holds n + this

// Capabilities page 0x2A.
constexpr std::uint8_t kCapabilitiesPage = 0x2A;
constexpr std::uint8_t kCapabilitiesLength = 30;
constexpr std::size_t kCapabilitiesBuffer = kCapabilitiesLength + kModeSenseSpare;
constexpr std::size_t kReadCapsByte = 2;
constexpr std::size_t kWriteCapsByte = 3;
constexpr std::size_t kMaxReadSpeedOffset = 8;
constexpr std::size_t kCurrentReadSpeedOffset = 14;

// Vendor page 0x31.
constexpr std::uint8_t kVendorPage = 0x31;
constexpr std::uint8_t kVendorSenseLength = 16;
constexpr std::size_t kVendorSpeedCodeByte = 14;  // page byte 2 behind header and descriptor
constexpr std::uint8_t kVendorSelectLength = 8;
constexpr std::size_t kMaxSpeedCode = 6;
constexpr std::uint8_t kNoSpeedCode = 0xFF;
constexpr int kNotVendorModel = -1;
constexpr int kPx40ts = 10;
constexpr int kPx40tsLateFirmware = 12;

// SET CD SPEED.
constexpr std::size_t kSetSpeedReadOffset = 2;
constexpr std::size_t kSetSpeedWriteOffset = 4;

// Copies one field of INQUIRY data as a string: bytes beyond `data` are
// absent, and a zero byte ends the string early.
std::string FieldText(std::span<const std::uint8_t> data, Field field) {
  std::string text;
  for (std::size_t i = field.offset; i < field.offset + field.width && i < data.size(); ++i) {
    if (data[i] == 0) break;
    text.push_back(static_cast<char>(data[i]));
  }
  return text;
}

void CopyInquiryStrings(std::span<const std::uint8_t> data, InquiryStrings& strings) {
  strings.vendor = FieldText(data, kVendorField);
  strings.product = FieldText(data, kProductField);
  strings.revision = FieldText(data, kRevisionField);
}

// Moves `count` bytes from `from` to the start of the buffer.
void MoveToFront(std::span<std::uint8_t> buffer, std::size_t from, std::size_t count) {
  std::copy_n(buffer.begin() + static_cast<std::ptrdiff_t>(from), count, buffer.begin());
}

}  // namespace

const std::array<std::string_view, kVendorModels> VendorModelTable = {
    "CD-ROM PX-4XCH  ", "CD-ROM PX-4XCS  ", "CD-ROM PX-4XCE  ", "CD-ROM PX-6XCS  ",
    "CD-ROM PX-8XCS  ", "CD-ROM PX-12CS  ", "CD-ROM PX-12TS  ", "CD-ROM PX-20TS  ",
    "CD-ROM PX-32TS  ", "CD-ROM PX-32CS  ", "CD-ROM PX-40TS  ", "CD-ROM PX-40TW  ",
    "CD-ROM PX-xxTS  ",
};

const std::array<std::array<std::int32_t, 7>, kVendorModels> VendorSpeedCodes = {{
    {1, 2, 4, 0, 0, 0, 4},     // PX-4XCH
    {1, 2, 4, 0, 0, 0, 4},     // PX-4XCS
    {1, 2, 4, 0, 0, 0, 4},     // PX-4XCE
    {1, 0, 4, 6, 0, 0, 6},     // PX-6XCS
    {1, 2, 4, 8, 0, 0, 8},     // PX-8XCS
    {1, 2, 4, 8, 0, 12, 12},   // PX-12CS
    {1, 2, 4, 8, 0, 12, 12},   // PX-12TS
    {1, 2, 4, 8, 0, 0, 20},    // PX-20TS
    {1, 2, 4, 8, 0, 20, 32},   // PX-32TS
    {1, 2, 4, 8, 0, 20, 32},   // PX-32CS
    {1, 2, 4, 8, 0, 20, 40},   // PX-40TS
    {1, 2, 4, 8, 0, 20, 40},   // PX-40TW
    {0, 0, 4, 8, 0, 32, 40},   // PX-40TS with later firmware
}};

int SpeedToKbps(int factor) { return (factor * 1764 + 5) / 10; }

std::string& TrimRight(std::string& text) {
  const auto last = text.find_last_not_of(' ');
  text.erase(last == std::string::npos ? 0 : last + 1);
  return text;
}

std::array<std::uint8_t, 6> BuildInquiryCdb() { return {0x12, 0x00, 0x00, 0x00, kInquiryLength, 0x00}; }

std::array<std::uint8_t, 6> BuildModeSense6Cdb(std::uint8_t page, std::uint8_t allocationLength) {
  return {0x1A, 0x00, page, 0x00, allocationLength, 0x00};
}

std::array<std::uint8_t, 10> BuildModeSense10Cdb(std::uint8_t page, std::uint8_t allocationLength) {
  // DBD set: no block descriptors; the allocation length fits byte 8 alone.
  return {0x5A, 0x08, page, 0x00, 0x00, 0x00, 0x00, 0x00, allocationLength, 0x00};
}

std::array<std::uint8_t, 6> BuildVendorModeSenseCdb() {
  return {0x1A, 0x00, kVendorPage, 0x00, kVendorSenseLength, 0x00};
}

std::array<std::uint8_t, 6> BuildVendorModeSelectCdb() {
  return {0x15, 0x00, 0x00, 0x00, kVendorSelectLength, 0x00};
}

std::array<std::uint8_t, 8> BuildVendorModeSelectData(std::uint8_t speedCode) {
  // Mode parameter header without block descriptor, then page 0x31 of length 2.
  return {0x00, 0x00, 0x00, 0x00, kVendorPage, 0x02, speedCode, 0x00};
}

std::array<std::uint8_t, 12> BuildSetCdSpeedCdb(int readSpeedKbps) {
  std::array<std::uint8_t, 12> cdb{0xBB};
  platform::putBe16(cdb, kSetSpeedReadOffset, static_cast<std::uint16_t>(readSpeedKbps));
  platform::putBe16(cdb, kSetSpeedWriteOffset, 0xFFFF);  // write speed: maximum
  return cdb;
}

drive::ScsiRequest InquiryRequest() {
  return drive::MakeRequest(BuildInquiryCdb(), DataDirection::In, kInquiryLength);
}

drive::ScsiRequest ModeSense6Request(std::uint8_t page, std::uint8_t n) {
  return drive::MakeRequest(BuildModeSense6Cdb(page, n), DataDirection::In,
                            static_cast<std::uint32_t>(n + kModeSense6Skip));
}

drive::ScsiRequest ModeSense10Request(std::uint8_t page, std::uint8_t n) {
  return drive::MakeRequest(BuildModeSense10Cdb(page, n), DataDirection::In,
                            static_cast<std::uint32_t>(n + kModeSense10Skip));
}

drive::ScsiRequest VendorModeSenseRequest() {
  return drive::MakeRequest(BuildVendorModeSenseCdb(), DataDirection::In, kVendorSenseLength);
}

drive::ScsiRequest VendorModeSelectRequest() {
  return drive::MakeRequest(BuildVendorModeSelectCdb(), DataDirection::Out, kVendorSelectLength);
}

drive::ScsiRequest SetCdSpeedRequest(int readSpeedKbps) {
  return drive::MakeRequest(BuildSetCdSpeedCdb(readSpeedKbps), DataDirection::None, 0);
}

DriveCommands::DriveCommands(drive::ScsiTransport& transport) : transport_(transport) {}

int DriveCommands::InquiryDrive(std::uint8_t ha, std::uint8_t target, InquiryStrings& strings) {
  strings = {};
  const auto& state = transport_.state();
  const bool throughLetter = state.UsePassThrough && ha < drive::kMappedPorts &&
                             target < drive::kMappedTargets &&
                             state.IdentifyThroughLetter[std::size_t{ha} * drive::kMappedTargets + target];
  // ASPI, and pass-through drives no port can name: the drive answers itself.
  if (!state.UsePassThrough || throughLetter) {
    std::array<std::uint8_t, kInquiryLength> answer{};
    const int status = transport_.ExecScsiCmd(ha, target, InquiryRequest(), answer);
    if (status != kStatusSuccess) return 0;
    CopyInquiryStrings(answer, strings);
    return answer[kDeviceTypeByte] == kCdDvdDevice ? 1 : 0;
  }

  // Pass-through: the port's own inquiry data, no command to the drive.
  for (const auto& device : transport_.PortInquiryData(ha)) {
    if (device.TargetId != target) continue;
    CopyInquiryStrings(device.InquiryData, strings);
    if (!device.InquiryData.empty() && device.InquiryData[kDeviceTypeByte] == kCdDvdDevice) {
      return 1;
    }
  }
  return 0;
}

int DriveCommands::ModeSense6(std::uint8_t ha, std::uint8_t target, std::uint8_t page,
                              std::uint8_t n, std::span<std::uint8_t> buffer) {
  if (buffer.size() < std::size_t{n} + kModeSenseSpare) return kStatusNotSent;
  const drive::ScsiRequest request = ModeSense6Request(page, n);
  // Result bytes the drive does not deliver read as zero.
  std::fill_n(buffer.begin(), request.length, std::uint8_t{0});
  const int status = transport_.ExecScsiCmd(ha, target, request, buffer);
  MoveToFront(buffer, kModeSense6Skip, n);
  return status;
}

int DriveCommands::ModeSense10(std::uint8_t ha, std::uint8_t target, std::uint8_t page,
                               std::uint8_t n, std::span<std::uint8_t> buffer) {
  if (buffer.size() < std::size_t{n} + kModeSenseSpare) return kStatusNotSent;
  std::fill_n(buffer.begin(), std::size_t{n} + kModeSenseSpare, std::uint8_t{0});
  const int status = transport_.ExecScsiCmd(ha, target, ModeSense10Request(page, n), buffer);
  if (status != kStatusSuccess) return ModeSense6(ha, target, page, n, buffer);
  // The page is where the answer puts it, on every system: after the 8-byte
  // header and the block descriptors its bytes 6-7 announce, except in an
  // answer whose byte 4 already holds the page asked for (a 4-byte header,
  // as some pass-through stacks hand back). Skipping 4 bytes of every
  // answer on NT systems read the wrong bytes of standard MMC answers.
  const std::size_t transfer = std::size_t{n} + kModeSense10Skip;
  std::size_t offset = kModeSense10Skip + platform::getBe16(buffer, kModeSense10BlockDescLength);
  if ((buffer[kModeSense10ShortPage] & kPageCodeMask) == (page & kPageCodeMask)) {
    offset = kModeSense10ShortHeader;
  }
  const std::size_t count = offset < transfer ? std::min<std::size_t>(n, transfer - offset) : 0;
  MoveToFront(buffer, offset, count);
  // Result bytes the drive did not deliver read as zero.
  std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(count), buffer.begin() + n, std::uint8_t{0});
  return kStatusSuccess;
}

std::string DriveCommands::GetDriveTypeText(std::uint8_t ha, std::uint8_t target) {
  std::array<std::uint8_t, kCapabilitiesBuffer> page{};
  if (ModeSense10(ha, target, kCapabilitiesPage, kCapabilitiesLength, page) != kStatusSuccess) {
    return "CD-ROM Reader";
  }
  const std::uint8_t writes = page[kWriteCapsByte];
  if (writes & 0x02) return "CD-R(W) Rewriter";
  if (writes & 0x01) return "CD-R Recorder";
  if (writes & 0x10) return "DVD-R Recorder";
  if (writes & 0x20) return "DVD-RAM Rewriter";
  if (page[kReadCapsByte] & 0x08) return "DVD-ROM Reader";
  return "CD-ROM Reader";
}

int DriveCommands::FindVendorModel(std::uint8_t ha, std::uint8_t target) {
  InquiryStrings strings;
  if (InquiryDrive(ha, target, strings) != 1) return kNotVendorModel;
  if (!platform::equalsIgnoreCaseAscii(strings.vendor, "PLEXTOR ")) return kNotVendorModel;
  if (std::string_view(strings.product).substr(0, 6) != "CD-ROM") return kNotVendorModel;

  int candidate = kNotVendorModel;
  for (std::size_t i = 0; i < VendorModelTable.size(); ++i) {
    if (platform::equalsIgnoreCaseAscii(strings.product, VendorModelTable[i])) candidate = static_cast<int>(i);
  }
  // A PX-40TS whose firmware revision reads x.1x has the later speed codes.
  if (candidate == kPx40ts && strings.revision.size() > 2 && strings.revision[2] == '1') {
    candidate = kPx40tsLateFirmware;
  }
  return candidate;
}

int DriveCommands::ReadCapabilitySpeeds(std::uint8_t ha, std::uint8_t target, int& maximum,
                                        int& current) {
  std::array<std::uint8_t, kCapabilitiesBuffer> page{};
  const int status = ModeSense10(ha, target, kCapabilitiesPage, kCapabilitiesLength, page);
  if (status == kStatusSuccess) {
    maximum = platform::getBe16(page, kMaxReadSpeedOffset);
    current = platform::getBe16(page, kCurrentReadSpeedOffset);
  }
  return status;
}

int DriveCommands::GetReadSpeed(std::uint8_t ha, std::uint8_t target, int& maximum, int& current) {
  maximum = 0;
  current = 0;
  const int model = FindVendorModel(ha, target);
  if (model == kNotVendorModel) {
    const int status = ReadCapabilitySpeeds(ha, target, maximum, current);
    // A drive without a current speed has nothing to show.
    return current == 0 ? 0 : status;
  }

  const auto& codes = VendorSpeedCodes[static_cast<std::size_t>(model)];
  std::array<std::uint8_t, kVendorSenseLength> answer{};
  const int status = transport_.ExecScsiCmd(ha, target, VendorModeSenseRequest(), answer);
  // Codes above 6 mean the drive's maximum.
  const std::size_t code =
      status == kStatusSuccess ? std::min<std::size_t>(answer[kVendorSpeedCodeByte], kMaxSpeedCode)
                               : 0;
  current = SpeedToKbps(codes[code]);
  maximum = SpeedToKbps(codes[kMaxSpeedCode]);
  return status;
}

int DriveCommands::SetReadSpeed(std::uint8_t ha, std::uint8_t target, int speed) {
  const int model = FindVendorModel(ha, target);
  if (model == kNotVendorModel) {
    const int status = transport_.ExecScsiCmd(ha, target, SetCdSpeedRequest(speed), {});
    // What follows comes after the command above, so that drives which
    // follow SET CD SPEED see exactly what they always saw first.
    const std::optional<Configuration> config = GetConfiguration(ha, target);
    if (!config || !config->realTimeStreaming) return status;
    const Medium medium = MediumOfProfile(config->currentProfile);
    if (medium == Medium::None) return status;  // nothing to read: nothing to set
    const bool streamingNeeded = status != kStatusSuccess || medium == Medium::Dvd ||
                                 medium == Medium::Bd || !SpeedFollows(ha, target, speed);
    return streamingNeeded ? SetStreamingSpeed(ha, target, speed) : status;
  }

  const auto& codes = VendorSpeedCodes[static_cast<std::size_t>(model)];
  const int factor = speed / kKbpsPerFactor;
  std::uint8_t code = kNoSpeedCode;  // sent as is: the drive refuses it
  for (std::size_t n = 0; n <= kMaxSpeedCode; ++n) {
    if (codes[n] == factor) {
      code = static_cast<std::uint8_t>(n);
      break;
    }
  }
  auto data = BuildVendorModeSelectData(code);
  return transport_.ExecScsiCmd(ha, target, VendorModeSelectRequest(), data);
}

bool DriveCommands::SpeedFollows(std::uint8_t ha, std::uint8_t target, int speed) {
  int maximum = 0;
  int current = 0;
  // Without a reading there is nothing to correct.
  if (ReadCapabilitySpeeds(ha, target, maximum, current) != kStatusSuccess) return true;
  if (speed == kMaximumSpeed || speed >= maximum) return current == maximum;
  return current <= speed;
}

std::optional<Configuration> DriveCommands::GetConfiguration(std::uint8_t ha, std::uint8_t target) {
  const drive::ScsiRequest request = GetConfigurationRequest();
  std::vector<std::uint8_t> answer(request.length, 0);
  if (transport_.ExecScsiCmd(ha, target, request, answer) != kStatusSuccess) return std::nullopt;
  return ParseConfiguration(answer);
}

Medium DriveCommands::GetMedium(std::uint8_t ha, std::uint8_t target) {
  const auto config = GetConfiguration(ha, target);
  return config ? MediumOfProfile(config->currentProfile) : Medium::Unknown;
}

std::vector<std::uint32_t> DriveCommands::GetOfferedReadSpeeds(std::uint8_t ha, std::uint8_t target) {
  const drive::ScsiRequest request = GetPerformanceRequest();
  std::vector<std::uint8_t> answer(request.length, 0);
  if (transport_.ExecScsiCmd(ha, target, request, answer) != kStatusSuccess) return {};
  return ParseReadSpeeds(answer);
}

int DriveCommands::SetStreamingSpeed(std::uint8_t ha, std::uint8_t target, int speed) {
  const std::vector<std::uint32_t> offered = GetOfferedReadSpeeds(ha, target);
  auto descriptor =
      BuildPerformanceDescriptor(StreamingSpeedFor(speed, offered), speed == kMaximumSpeed);
  return transport_.ExecScsiCmd(ha, target, SetStreamingRequest(), descriptor);
}

}  // namespace tachyra::commands
