// The DRIVE and SPEED arguments of tachyractl.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "drive/scsi_transport.h"

namespace tachyra::cli {

// "ha:target" with ha 0-7 and target 0-15. nullopt when the text is not of
// that form; `error` then says why when it looked like an address.
std::optional<drive::DriveAddress> ParseDriveAddress(std::string_view text, std::string& error);

// True when the text has the form of an address (digits, a colon, digits),
// whatever the numbers.
bool LooksLikeAddress(std::string_view text);

// A read speed in KB/s: "8" or "8x" (an X factor, sent as SpeedToKbps of
// it), "1411k" (KB/s) or "max" (0xFFFF). nullopt with `error` set otherwise.
std::optional<int> ParseSpeedArgument(std::string_view text, std::string& error);

}  // namespace tachyra::cli
