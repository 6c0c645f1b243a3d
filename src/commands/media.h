// The MMC commands DVD and BD drives need beside the CD ones: which medium is
// loaded and whether the drive streams (GET CONFIGURATION), the speeds the
// drive offers (GET PERFORMANCE), and a speed they follow (SET STREAMING);
// and the medium's own speed unit.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "drive/scsi_request.h"

namespace tachyra::commands {

// What GET CONFIGURATION says is loaded. Unknown: the drive did not answer.
enum class Medium { Unknown, None, Cd, Dvd, Bd };

// "unknown", "none", "cd", "dvd" or "bd".
std::string_view MediumName(Medium medium);
// The medium of an MMC current profile (0 is no medium; an unlisted one is
// Unknown).
Medium MediumOfProfile(std::uint16_t profile);

// ---- Speed units --------------------------------------------------------

// 1X of a medium in tenths of KB/s: CD 176.4, DVD 1,385, BD 4,495.5; 0 for
// None and Unknown, which have no unit.
int TenthsKbpsPerFactor(Medium unit);
// A factor in a medium's unit to KB/s, rounded (for CD this is SpeedToKbps);
// nullopt for a medium without a unit or a result beyond 32 bits.
std::optional<std::int64_t> FactorToKbps(std::int64_t factor, Medium unit);
// KB/s in a medium's unit, in tenths of a factor, rounded; nullopt without
// a unit.
std::optional<std::int64_t> KbpsToFactorTenths(std::int64_t kbps, Medium unit);

// ---- GET CONFIGURATION (0x46) ---------------------------------------------

inline constexpr std::uint16_t kFeatureRealTimeStreaming = 0x0107;
// RT: 0 every feature, 1 current features, 2 only the named one.
inline constexpr std::uint8_t kRequestOneFeature = 2;

std::array<std::uint8_t, 10> BuildGetConfigurationCdb(std::uint8_t requestType,
                                                       std::uint16_t startingFeature,
                                                       std::uint16_t allocationLength);
// Asks for the current profile and the Real Time Streaming feature.
drive::ScsiRequest GetConfigurationRequest();

struct Configuration {
  std::uint16_t currentProfile = 0;
  bool realTimeStreaming = false;  // feature 0x0107 is listed
};
// Reads an answer; `answer` holds what the buffer holds (zeros where the
// drive wrote nothing). nullopt when the header does not fit.
std::optional<Configuration> ParseConfiguration(std::span<const std::uint8_t> answer);

// ---- GET PERFORMANCE (0xAC) -----------------------------------------------

inline constexpr std::uint8_t kPerformanceWriteSpeed = 0x03;
inline constexpr std::uint16_t kMaxPerformanceDescriptors = 32;

std::array<std::uint8_t, 12> BuildGetPerformanceCdb(std::uint8_t type, std::uint16_t maxDescriptors);
// Write speed descriptors (type 0x03), which carry the read speeds offered
// for the loaded medium.
drive::ScsiRequest GetPerformanceRequest();
// The distinct read speeds (KB/s) of the write speed descriptors, ascending.
std::vector<std::uint32_t> ParseReadSpeeds(std::span<const std::uint8_t> answer);

// ---- SET STREAMING (0xB6) -------------------------------------------------

inline constexpr std::size_t kPerformanceDescriptorLength = 28;

std::array<std::uint8_t, 12> BuildSetStreamingCdb();
drive::ScsiRequest SetStreamingRequest();
// A performance descriptor for the whole medium that reads `readKbps` kB in
// 1000 ms (and writes alike). `restoreDefaults` sets RDD, which asks the
// drive for its own default speeds back.
std::array<std::uint8_t, kPerformanceDescriptorLength> BuildPerformanceDescriptor(
    std::uint32_t readKbps, bool restoreDefaults);

// The speed to stream at for a request of `kbps` (0xFFFF: the maximum) when
// the drive offers `offered` (ascending, possibly empty): the highest offered
// speed not above it, else the lowest offered; the request itself when
// nothing is offered. For the maximum: the highest offered, else 0xFFFF.
std::uint32_t StreamingSpeedFor(std::int64_t kbps, std::span<const std::uint32_t> offered);

}  // namespace tachyra::commands
