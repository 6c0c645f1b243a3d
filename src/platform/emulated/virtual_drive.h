// One emulated optical drive: answers the CDBs a real MMC drive answers and
// runs at the speeds its scenario lists.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>

#include "platform/emulated/scenario.h"

namespace tachyra::platform::emulated {

inline constexpr std::uint8_t kScsiStatusGood = 0x00;
inline constexpr std::uint8_t kScsiStatusCheckCondition = 0x02;

inline constexpr std::size_t kInquiryDataLength = 36;
inline constexpr std::size_t kFixedSenseLength = 18;

// Sense key, additional sense code and qualifier.
using SenseCode = std::array<std::uint8_t, 3>;
inline constexpr SenseCode kSenseInvalidOpcode{0x05, 0x20, 0x00};
inline constexpr SenseCode kSenseInvalidFieldInCdb{0x05, 0x24, 0x00};
inline constexpr SenseCode kSenseInvalidFieldInParameters{0x05, 0x26, 0x00};
inline constexpr SenseCode kSenseParameterListLength{0x05, 0x1A, 0x00};
inline constexpr SenseCode kSenseMediumNotPresent{0x02, 0x3A, 0x00};

// What one command did.
struct CommandOutcome {
  std::uint8_t status = kScsiStatusGood;  // SCSI status
  SenseCode sense{};                      // meaningful with CHECK CONDITION
  std::uint32_t bytesIn = 0;              // answer bytes written to the buffer
};

// Fixed-format sense data (response code 0x70) for a sense code.
std::array<std::uint8_t, kFixedSenseLength> FixedSense(const SenseCode& sense);

// X factor to KB/s: 176.4 x factor, rounded.
std::uint16_t FactorToKbps(std::uint32_t factor);

class VirtualDrive {
 public:
  explicit VirtualDrive(DriveSetup setup);

  const DriveSetup& setup() const { return setup_; }

  // Runs one CDB. `data` is the transfer buffer of the request: a data-out
  // command reads its parameters from it, a data-in command writes its answer
  // to its start (never more than the allocation length or the buffer).
  CommandOutcome Execute(std::span<const std::uint8_t> cdb, std::span<std::uint8_t> data);

  // The 36-byte standard INQUIRY data.
  std::array<std::uint8_t, kInquiryDataLength> InquiryData() const;

  // True for the commands whose parameter data this drive takes from the
  // host (MODE SELECT(6), SET STREAMING); a drive knows its own commands.
  static bool TakesDataOut(std::uint8_t opcode);

  // The read speed in KB/s the drive runs at now, and the highest it offers.
  std::uint16_t CurrentSpeed() const;
  std::uint16_t MaximumSpeed() const;

  bool IsVendorPageDrive() const { return setup_.speedCodes.has_value(); }
  // The speed code in use (vendor-page drives only).
  std::optional<std::uint8_t> SpeedCode() const;

  // The medium in the drive now.
  Medium CurrentMedium() const { return medium_; }

  // A medium was inserted, ejected or swapped (Medium::None: ejected): like
  // a real MMC drive, it returns to its default (maximum) speed.
  void ChangeMedium(Medium medium);

  // A bus reset or power cycle (resume from suspend): back to the maximum
  // speed, the medium stays.
  void Reset();

  // How many commands with this opcode the drive has received.
  std::uint32_t CommandCount(std::uint8_t opcode) const;

 private:
  CommandOutcome Inquiry(std::span<const std::uint8_t> cdb, std::span<std::uint8_t> data) const;
  CommandOutcome ModeSense(std::span<const std::uint8_t> cdb, std::span<std::uint8_t> data,
                           bool tenByte) const;
  CommandOutcome ModeSelect6(std::span<const std::uint8_t> cdb, std::span<const std::uint8_t> data);
  CommandOutcome SetCdSpeed(std::span<const std::uint8_t> cdb);
  CommandOutcome GetConfiguration(std::span<const std::uint8_t> cdb,
                                  std::span<std::uint8_t> data) const;
  CommandOutcome GetPerformance(std::span<const std::uint8_t> cdb,
                                std::span<std::uint8_t> data) const;
  CommandOutcome SetStreaming(std::span<const std::uint8_t> cdb, std::span<const std::uint8_t> data);

  // The listed speed a request of `kbps` runs at: the highest not above it,
  // the lowest when none is.
  std::uint16_t ListedSpeedFor(std::uint32_t kbps) const;

  void ChangeSpeed(std::uint16_t kbps, std::optional<std::uint8_t> code);

  DriveSetup setup_;
  std::uint16_t currentSpeed_ = 0;
  std::uint8_t speedCode_ = 6;
  Medium medium_ = Medium::Cd;
  std::map<std::uint8_t, std::uint32_t> commandCounts_;
};

}  // namespace tachyra::platform::emulated
