// One SCSI command as the drive layer executes it. Where a command is built
// it states everything about itself here, once: its CDB, which way its data
// moves, how many bytes, and how long the system may take. Nothing below
// works any of that out from the opcode.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

namespace tachyra::drive {

enum class DataDirection : std::uint8_t {
  None,  // no data phase
  In,    // from the drive to the buffer
  Out,   // from the buffer to the drive
};

inline constexpr std::size_t kMaxCdbLength = 16;

// The time-out of the program's original commands: 108000 seconds (30 hours).
inline constexpr std::uint32_t kPassThroughTimeoutSeconds = 108000;

struct ScsiRequest {
  std::array<std::uint8_t, kMaxCdbLength> cdb{};  // the first cdbLength bytes are sent
  std::uint8_t cdbLength = 0;
  DataDirection direction = DataDirection::None;
  std::uint32_t length = 0;  // data bytes moved; 0 with DataDirection::None
  std::uint32_t timeoutSeconds = kPassThroughTimeoutSeconds;

  std::span<const std::uint8_t> Cdb() const { return std::span(cdb).first(cdbLength); }
  friend bool operator==(const ScsiRequest&, const ScsiRequest&) = default;
};

// A request from a CDB built by its own function, whose length is its type.
template <std::size_t N>
constexpr ScsiRequest MakeRequest(const std::array<std::uint8_t, N>& cdb, DataDirection direction,
                                  std::uint32_t length,
                                  std::uint32_t timeoutSeconds = kPassThroughTimeoutSeconds) {
  static_assert(N == 6 || N == 10 || N == 12 || N == 16, "a CDB is 6, 10, 12 or 16 bytes");
  ScsiRequest request;
  std::copy(cdb.begin(), cdb.end(), request.cdb.begin());
  request.cdbLength = static_cast<std::uint8_t>(N);
  request.direction = direction;
  request.length = length;
  request.timeoutSeconds = timeoutSeconds;
  return request;
}

}  // namespace tachyra::drive
