/*
 * Builds the GET CONFIGURATION, GET PERFORMANCE and SET STREAMING requests, reads their answers,
 * and converts speeds between KB/s and a medium's X factor. A configuration answer goes through
 * ParseConfiguration, and its current profile goes to MediumOfProfile. A performance answer
 * becomes an ascending, distinct list through ParseReadSpeeds. StreamingSpeedFor picks from that
 * list the speed that BuildPerformanceDescriptor writes, as the 28 data bytes SetStreamingRequest
 * sends. Both parsers first cut the answer to its header's length field with Delivered; nothing
 * here keeps state between calls.
 */
#include "commands/media.h"

#include <algorithm>

#include "platform/bytes.h"

namespace tachyra::commands {

namespace {

using drive::DataDirection;

// Commands beyond the program's original ones finish in seconds on any
// drive; a stuck one should not hold the program for hours.
constexpr std::uint32_t kMmcTimeoutSeconds = 60;

// GET CONFIGURATION.
constexpr std::size_t kConfigHeaderLength = 8;
constexpr std::size_t kConfigDataLength = 0;      // 4 bytes: bytes after byte 3
constexpr std::size_t kConfigCurrentProfile = 6;  // 2 bytes
constexpr std::size_t kFeatureHeaderLength = 4;
// Byte 3 of each feature descriptor counts the bytes after its 4-byte header.
constexpr std::size_t kFeatureAdditionalLength = 3;
// Header and the Real Time Streaming descriptor (4 + 4 bytes), with room.
constexpr std::uint16_t kConfigAllocation = 32;

// GET PERFORMANCE.
constexpr std::size_t kPerformanceHeaderLength = 8;
constexpr std::size_t kPerformanceDataLength = 0;  // 4 bytes: bytes after byte 3
constexpr std::size_t kDescriptorLength = 16;
constexpr std::size_t kWriteSpeedReadSpeed = 8;    // 4 bytes, kB/s
// 8 + 32 * 16 = 520 bytes, room for the most descriptors the CDB asks for.
constexpr std::uint32_t kPerformanceAllocation =
    kPerformanceHeaderLength + kMaxPerformanceDescriptors * kDescriptorLength;

// SET STREAMING and its descriptor.
constexpr std::size_t kStreamingListLength = 9;  // CDB, 2 bytes
constexpr std::uint8_t kRestoreDefaults = 0x04;  // RDD
// Byte offsets in the 28-byte descriptor; each field is written as 4 bytes big-endian.
constexpr std::size_t kStartLba = 4;
constexpr std::size_t kEndLba = 8;
constexpr std::size_t kReadSize = 12;
constexpr std::size_t kReadTime = 16;
constexpr std::size_t kWriteSize = 20;
constexpr std::size_t kWriteTime = 24;
constexpr std::uint32_t kWholeMedium = 0xFFFFFFFF;  // end LBA
constexpr std::uint32_t kOneSecondMs = 1000;

constexpr int kMaximumSpeedValue = 0xFFFF;

// The bytes an answer really holds: its header's length field counts the
// bytes after byte 3, never more than the buffer.
std::span<const std::uint8_t> Delivered(std::span<const std::uint8_t> answer, std::size_t lengthField) {
  // Callers check for at least 8 bytes first, so these four bytes exist; a length field of 12
  // keeps 16 bytes, and a larger claim than the buffer keeps the whole buffer.
  const std::size_t claimed = std::size_t{platform::getBe32(answer, lengthField)} + 4;
  return answer.first(std::min(claimed, answer.size()));
}

}  // namespace

std::string_view MediumName(Medium medium) {
  switch (medium) {
    case Medium::Unknown: return "unknown";
    case Medium::None: return "none";
    case Medium::Cd: return "cd";
    case Medium::Dvd: return "dvd";
    case Medium::Bd: return "bd";
  }
  return "unknown";
}

Medium MediumOfProfile(std::uint16_t profile) {
  if (profile == 0x0000) return Medium::None;
  if (profile >= 0x0008 && profile <= 0x000A) return Medium::Cd;
  if ((profile >= 0x0010 && profile <= 0x0016) || profile == 0x001A || profile == 0x001B ||
      profile == 0x002A || profile == 0x002B) {
    return Medium::Dvd;
  }
  if (profile >= 0x0040 && profile <= 0x0043) return Medium::Bd;
  return Medium::Unknown;
}

int TenthsKbpsPerFactor(Medium unit) {
  switch (unit) {
    case Medium::Cd: return 1764;
    case Medium::Dvd: return 13850;
    case Medium::Bd: return 44955;
    case Medium::None:
    case Medium::Unknown: return 0;
  }
  return 0;
}

std::optional<std::int64_t> FactorToKbps(std::int64_t factor, Medium unit) {
  const std::int64_t tenths = TenthsKbpsPerFactor(unit);
  // Bounded first, so that the product cannot overflow.
  if (tenths == 0 || factor < 0 || factor > 0xFFFFFFFF / tenths) return std::nullopt;
  // Adding 5 rounds half up: CD factor 52 gives (91728 + 5) / 10 = 9173 KB/s.
  return (factor * tenths + 5) / 10;
}

std::optional<std::int64_t> KbpsToFactorTenths(std::int64_t kbps, Medium unit) {
  const std::int64_t tenths = TenthsKbpsPerFactor(unit);
  if (tenths == 0 || kbps < 0 || kbps > 0xFFFFFFFF) return std::nullopt;
  // Adding half the divisor rounds: 9173 KB/s on CD gives (917300 + 882) / 1764 = 520, that is
  // 52.0X.
  return (kbps * 100 + tenths / 2) / tenths;
}

std::array<std::uint8_t, 10> BuildGetConfigurationCdb(std::uint8_t requestType,
                                                       std::uint16_t startingFeature,
                                                       std::uint16_t allocationLength) {
  // Opcode in byte 0, RT in the low two bits of byte 1; every byte not written stays zero.
  std::array<std::uint8_t, 10> cdb{0x46, static_cast<std::uint8_t>(requestType & 0x03)};
  platform::putBe16(cdb, 2, startingFeature);
  platform::putBe16(cdb, 7, allocationLength);
  return cdb;
}

drive::ScsiRequest GetConfigurationRequest() {
  // Only the Real Time Streaming feature is named, and the 60-second limit replaces the 30-hour
  // default.
  return drive::MakeRequest(
      BuildGetConfigurationCdb(kRequestOneFeature, kFeatureRealTimeStreaming, kConfigAllocation),
      DataDirection::In, kConfigAllocation, kMmcTimeoutSeconds);
}

std::optional<Configuration> ParseConfiguration(std::span<const std::uint8_t> answer) {
  // The first check lets Delivered read bytes 0-3; the second catches a length field below 4, such
  // as 0, which leaves only 4 bytes.
  if (answer.size() < kConfigHeaderLength) return std::nullopt;
  const auto data = Delivered(answer, kConfigDataLength);
  if (data.size() < kConfigHeaderLength) return std::nullopt;
  Configuration config;
  config.currentProfile = platform::getBe16(data, kConfigCurrentProfile);
  // Each step moves at least one descriptor header forward, so the walk ends.
  std::size_t at = kConfigHeaderLength;
  // at never passes data.size(), because a step is taken only when its whole descriptor fits, so
  // this subtraction cannot wrap.
  while (data.size() - at >= kFeatureHeaderLength) {
    const std::size_t length = kFeatureHeaderLength + data[at + kFeatureAdditionalLength];
    if (length > data.size() - at) break;  // a descriptor cut short
    if (platform::getBe16(data, at) == kFeatureRealTimeStreaming) config.realTimeStreaming = true;
    at += length;
  }
  return config;
}

std::array<std::uint8_t, 12> BuildGetPerformanceCdb(std::uint8_t type, std::uint16_t maxDescriptors) {
  // Maximum descriptor count in bytes 8-9 and type in byte 10; the other bytes stay zero.
  std::array<std::uint8_t, 12> cdb{0xAC};
  platform::putBe16(cdb, 8, maxDescriptors);
  cdb[10] = type;
  return cdb;
}

drive::ScsiRequest GetPerformanceRequest() {
  return drive::MakeRequest(BuildGetPerformanceCdb(kPerformanceWriteSpeed, kMaxPerformanceDescriptors),
                            DataDirection::In, kPerformanceAllocation, kMmcTimeoutSeconds);
}

std::vector<std::uint32_t> ParseReadSpeeds(std::span<const std::uint8_t> answer) {
  std::vector<std::uint32_t> speeds;
  if (answer.size() < kPerformanceHeaderLength) return speeds;
  const auto data = Delivered(answer, kPerformanceDataLength);
  if (data.size() < kPerformanceHeaderLength) return speeds;
  // Whole descriptors only; the count is bounded by the bytes there are.
  for (std::size_t at = kPerformanceHeaderLength; data.size() - at >= kDescriptorLength;
       at += kDescriptorLength) {
    // The read speed sits in bytes 8-11 of each 16-byte descriptor; zero speeds are dropped.
    const std::uint32_t speed = platform::getBe32(data, at + kWriteSpeedReadSpeed);
    if (speed != 0) speeds.push_back(speed);
  }
  // StreamingSpeedFor relies on this ascending, duplicate-free order when it takes back() as the
  // highest speed.
  std::sort(speeds.begin(), speeds.end());
  speeds.erase(std::unique(speeds.begin(), speeds.end()), speeds.end());
  return speeds;
}

std::array<std::uint8_t, 12> BuildSetStreamingCdb() {
  std::array<std::uint8_t, 12> cdb{0xB6};
  cdb[8] = 0x00;  // type: performance descriptor
  // Bytes 9-10 carry the 28-byte parameter list length, matching the data-out length of
  // SetStreamingRequest.
  platform::putBe16(cdb, kStreamingListLength, kPerformanceDescriptorLength);
  return cdb;
}

drive::ScsiRequest SetStreamingRequest() {
  return drive::MakeRequest(BuildSetStreamingCdb(), DataDirection::Out, kPerformanceDescriptorLength,
                            kMmcTimeoutSeconds);
}

std::array<std::uint8_t, kPerformanceDescriptorLength> BuildPerformanceDescriptor(
    std::uint32_t readKbps, bool restoreDefaults) {
  std::array<std::uint8_t, kPerformanceDescriptorLength> d{};
  d[0] = restoreDefaults ? kRestoreDefaults : 0x00;
  platform::putBe32(d, kStartLba, 0);
  // LBA 0 through 0xFFFFFFFF covers the whole medium; readKbps kB per 1000 ms sets a rate of
  // readKbps KB/s.
  platform::putBe32(d, kEndLba, kWholeMedium);
  platform::putBe32(d, kReadSize, readKbps);
  platform::putBe32(d, kReadTime, kOneSecondMs);
  platform::putBe32(d, kWriteSize, readKbps);
  platform::putBe32(d, kWriteTime, kOneSecondMs);
  return d;
}

std::uint32_t StreamingSpeedFor(std::int64_t kbps, std::span<const std::uint32_t> offered) {
  // A request of exactly 0xFFFF is always taken as the maximum.
  if (kbps == kMaximumSpeedValue) return offered.empty() ? kMaximumSpeedValue : offered.back();
  // Negative requests clamp to 0, so they end up at the lowest offered speed.
  const auto requested = static_cast<std::uint32_t>(std::clamp<std::int64_t>(kbps, 0, 0xFFFFFFFF));
  if (offered.empty()) return requested;
  std::uint32_t chosen = offered.front();
  // With offered {4155, 8310, 11080}, a request of 10000 picks 8310; 3000 matches none and keeps
  // the front, 4155.
  for (const std::uint32_t s : offered) {
    if (s <= requested) chosen = s;
  }
  return chosen;
}

}  // namespace tachyra::commands
