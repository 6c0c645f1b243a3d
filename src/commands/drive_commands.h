// The SCSI/MMC commands the program sends, and how their answers are read:
// identification, mode pages, drive kind, vendor models and read speed.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "drive/scsi_transport.h"

namespace tachyra::commands {

using drive::DriveAddress;

// Vendor, product and revision as INQUIRY reports them, untrimmed; a zero
// byte inside a field ends that string early.
struct InquiryStrings {
  std::string vendor;    // at most 8 characters
  std::string product;   // at most 16
  std::string revision;  // at most 4
};

// A list of speeds in KB/s; the list ends at the first entry <= 0, so it
// carries at most 127 speeds.
inline constexpr std::size_t kSpeedListSlots = 128;
inline constexpr std::size_t kMaxSpeeds = kSpeedListSlots - 1;
using SpeedList = std::array<std::int32_t, kSpeedListSlots>;

inline constexpr int kMaximumSpeed = 0xFFFF;  // "the drive's maximum"
inline constexpr int kKbpsPerFactor = 176;    // KB/s per X, for display

// X factor to KB/s, 176.4 x X rounded: (X * 1764 + 5) / 10.
int SpeedToKbps(int factor);

// Removes trailing blanks (0x20 only) in place and returns the text.
std::string& TrimRight(std::string& text);

// The vendor model tables: 16-character product identifications and, per
// model, the X factor of each speed code 0-6 (0: no speed at that code).
inline constexpr std::size_t kVendorModels = 13;
extern const std::array<std::string_view, kVendorModels> VendorModelTable;
extern const std::array<std::array<std::int32_t, 7>, kVendorModels> VendorSpeedCodes;

// CDB and data builders, one per command; the length of each is its type.
std::array<std::uint8_t, 6> BuildInquiryCdb();
std::array<std::uint8_t, 6> BuildModeSense6Cdb(std::uint8_t page, std::uint8_t allocationLength);
std::array<std::uint8_t, 10> BuildModeSense10Cdb(std::uint8_t page, std::uint8_t allocationLength);
std::array<std::uint8_t, 6> BuildVendorModeSenseCdb();
std::array<std::uint8_t, 6> BuildVendorModeSelectCdb();
std::array<std::uint8_t, 8> BuildVendorModeSelectData(std::uint8_t speedCode);
std::array<std::uint8_t, 12> BuildSetCdSpeedCdb(int readSpeedKbps);
// GET CONFIGURATION of the feature header alone (RT 2, starting feature 0):
// enough for the current profile.
std::array<std::uint8_t, 10> BuildGetConfigurationCdb(std::uint16_t allocationLength);

// The current profile of a GET CONFIGURATION answer: 0 when no medium is
// loaded, else the medium's kind (0x08 CD-ROM, 0x10 DVD-ROM, 0x40 BD-ROM,
// ...). Nothing when the answer is shorter than the feature header.
std::optional<int> CurrentProfileOf(std::span<const std::uint8_t> answer);

// The commands of one process, over its transport.
class DriveCommands {
 public:
  explicit DriveCommands(drive::ScsiTransport& transport);

  // 1 when a CD/DVD device answered at the address, else 0. The strings are
  // cleared first, so a failed INQUIRY leaves them empty.
  int InquiryDrive(std::uint8_t ha, std::uint8_t target, InquiryStrings& strings);

  // Mode sense of `page` with `n` result bytes (1-255); the result lands in
  // the first n bytes of `buffer`, which must hold n + 12 bytes.
  int ModeSense6(std::uint8_t ha, std::uint8_t target, std::uint8_t page, std::uint8_t n,
                 std::span<std::uint8_t> buffer);
  int ModeSense10(std::uint8_t ha, std::uint8_t target, std::uint8_t page, std::uint8_t n,
                  std::span<std::uint8_t> buffer);

  // "CD-R(W) Rewriter", "CD-R Recorder", "DVD-R Recorder", "DVD-RAM Rewriter",
  // "DVD-ROM Reader" or "CD-ROM Reader".
  std::string GetDriveTypeText(std::uint8_t ha, std::uint8_t target);

  // -1, or the vendor model index 0-12.
  int FindVendorModel(std::uint8_t ha, std::uint8_t target);

  // Speeds in KB/s; both are written on every path. Returns 1 on success.
  int GetReadSpeed(std::uint8_t ha, std::uint8_t target, int& maximum, int& current);
  int SetReadSpeed(std::uint8_t ha, std::uint8_t target, int speed);

  // The drive's current profile (GET CONFIGURATION): 0 without a medium.
  // Returns the command status; `profile` is meaningful when it is 1.
  int GetCurrentProfile(std::uint8_t ha, std::uint8_t target, int& profile);

  drive::ScsiTransport& transport() { return transport_; }

 private:
  drive::ScsiTransport& transport_;
};

}  // namespace tachyra::commands
