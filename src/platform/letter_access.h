// Why a CD-ROM letter's device did not open, said the same way by the
// Windows backend and by the emulated bay that plays Windows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tachyra::platform {

// "\\.\D:: Access denied. - run as an administrator, ..." for `device`, the
// system's `reason` text and its error code: the device, why, and the fix.
std::string LetterOpenProblem(std::string_view device, std::string_view reason,
                              std::uint32_t error);

}  // namespace tachyra::platform
