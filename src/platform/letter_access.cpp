#include "platform/letter_access.h"

#include "platform/platform.h"

namespace tachyra::platform {

std::string LetterOpenProblem(std::string_view device, std::string_view reason,
                              std::uint32_t error) {
  std::string fix = "check that the drive is connected and working";
  if (error == ERROR_ACCESS_DENIED) {
    // Under Wine the device is a Linux node: its owner and group decide.
    fix = "run as an administrator; under Wine, as root or as a member of the group that owns "
          "the drive's device (usually cdrom)";
  }
  return std::string(device) + ": " + std::string(reason) + " - " + fix;
}

}  // namespace tachyra::platform
