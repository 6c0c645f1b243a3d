#include "cli/drive_argument.h"

#include <algorithm>
#include <cctype>

#include "commands/drive_commands.h"

namespace tachyra::cli {

namespace {

// Decimal digits of at most `maxDigits` characters; nullopt otherwise.
std::optional<int> ParseSmallNumber(std::string_view digits, std::size_t maxDigits) {
  if (digits.empty() || digits.size() > maxDigits) {
    return std::nullopt;
  }
  int value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + (c - '0');
  }
  return value;
}

bool AllDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return lower;
}

constexpr int kMaxFactor = 371;  // SpeedToKbps(371) = 65444, the last below 0xFFFF
constexpr int kMaxKbps = 0xFFFF;

}  // namespace

bool LooksLikeAddress(std::string_view text) {
  const auto colon = text.find(':');
  return colon != std::string_view::npos && AllDigits(text.substr(0, colon)) &&
         AllDigits(text.substr(colon + 1));
}

std::optional<drive::DriveAddress> ParseDriveAddress(std::string_view text, std::string& error) {
  if (!LooksLikeAddress(text)) {
    error = "'" + std::string(text) + "' is not an address ha:target";
    return std::nullopt;
  }
  const auto colon = text.find(':');
  const auto ha = ParseSmallNumber(text.substr(0, colon), 3);
  const auto target = ParseSmallNumber(text.substr(colon + 1), 3);
  if (!ha || !target || *ha > 7 || *target > 15) {
    error = "bad drive '" + std::string(text) +
            "': the host adapter is 0 to 7 and the target 0 to 15";
    return std::nullopt;
  }
  return drive::DriveAddress{static_cast<std::uint8_t>(*ha), static_cast<std::uint8_t>(*target)};
}

std::optional<int> ParseSpeedArgument(std::string_view text, std::string& error) {
  const std::string lower = Lower(text);
  const std::string usage = "bad speed '" + std::string(text) +
                            "': give an X factor (8 or 8x), KB/s (1411k) or max";
  if (lower == "max" || lower == "maximum") {
    return commands::kMaximumSpeed;
  }
  if (lower.empty()) {
    error = usage;
    return std::nullopt;
  }
  const char unit = lower.back();
  if (unit == 'k') {
    const auto kbps = ParseSmallNumber(std::string_view(lower).substr(0, lower.size() - 1), 6);
    if (!kbps) {
      error = usage;
      return std::nullopt;
    }
    if (*kbps < 1 || *kbps > kMaxKbps) {
      error = "bad speed '" + std::string(text) + "': KB/s must be 1 to 65535";
      return std::nullopt;
    }
    return *kbps;
  }
  const std::string_view digits =
      unit == 'x' ? std::string_view(lower).substr(0, lower.size() - 1) : std::string_view(lower);
  const auto factor = ParseSmallNumber(digits, 4);
  if (!factor) {
    error = usage;
    return std::nullopt;
  }
  if (*factor < 1 || *factor > kMaxFactor) {
    error = "bad speed '" + std::string(text) + "': an X factor must be 1 to 371";
    return std::nullopt;
  }
  return commands::SpeedToKbps(*factor);
}

}  // namespace tachyra::cli
