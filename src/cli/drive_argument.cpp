/*
 * Parses tachyractl's drive and speed arguments into a DriveAddress or a KB/s value; each failure
 * sets an error text for the caller to print. An address must be digits, a colon and digits, with
 * ha and target inside their ranges. A speed is tried in this order: "max", a KB/s value ending in
 * k, a DVD or BD factor, and last a plain or x-suffixed X factor.
 */
#include "cli/drive_argument.h"

#include "commands/drive_commands.h"
#include "platform/bytes.h"

namespace tachyra::cli {

namespace {

// Decimal digits of at most `maxDigits` characters; nullopt otherwise.
std::optional<int> ParseSmallNumber(std::string_view digits, std::size_t maxDigits) {
  // A rejected input, including one longer than maxDigits, comes back as nullopt.
  const auto value = platform::parseDecimalDigits<unsigned>(digits, maxDigits);
  if (!value) return std::nullopt;
  return static_cast<int>(*value);
}

constexpr int kMaxFactor = 371;  // SpeedToKbps(371) = 65444, the last below 0xFFFF
constexpr int kMaxKbps = 0xFFFF;

}  // namespace

bool LooksLikeAddress(std::string_view text) {
  const auto colon = text.find(':');
  return colon != std::string_view::npos && platform::isDecimalDigits(text.substr(0, colon)) &&
         platform::isDecimalDigits(text.substr(colon + 1));
}

std::optional<drive::DriveAddress> ParseDriveAddress(std::string_view text, std::string& error) {
  if (!LooksLikeAddress(text)) {
    error = "'" + std::string(text) + "' is not an address ha:target";
    return std::nullopt;
  }
  const auto colon = text.find(':');
  const auto ha = ParseSmallNumber(text.substr(0, colon), 3);
  const auto target = ParseSmallNumber(text.substr(colon + 1), 3);
  // Up to three digits pass the parse, so "8:0" and "0:16" reach this range check and get the
  // range message rather than the form message.
  if (!ha || !target || *ha > 7 || *target > 15) {
    error = "bad drive '" + std::string(text) +
            "': the host adapter is 0 to 7 and the target 0 to 15";
    return std::nullopt;
  }
  return drive::DriveAddress{static_cast<std::uint8_t>(*ha), static_cast<std::uint8_t>(*target)};
}

std::optional<int> ParseSpeedArgument(std::string_view text, std::string& error) {
  const std::string lower = platform::foldAscii(text);
  const std::string usage = "bad speed '" + std::string(text) +
                            "': give an X factor (8 or 8x), a DVD or BD factor (8dvd, 2bd), "
                            "KB/s (1411k) or max";
  // The text is compared after folding, so "MAX" and "Maximum" are accepted too.
  if (lower == "max" || lower == "maximum") {
    return commands::kMaximumSpeed;
  }
  // Checked before lower.back(), which needs at least one character.
  if (lower.empty()) {
    error = usage;
    return std::nullopt;
  }
  const char unit = lower.back();
  if (unit == 'k') {
    // Up to six digits may come before the k; "1411k" gives 1411.
    const auto kbps = ParseSmallNumber(std::string_view(lower).substr(0, lower.size() - 1), 6);
    if (!kbps) {
      error = usage;
      return std::nullopt;
    }
    // Below 176 KB/s the factor is 0, which no speed list shows and the
    // vendor path cannot send.
    if (*kbps < commands::kKbpsPerFactor || *kbps > kMaxKbps) {
      error = "bad speed '" + std::string(text) + "': KB/s must be 176 (1 X) to 65535";
      return std::nullopt;
    }
    return *kbps;
  }
  // A factor of the DVD or BD 1X; the result must stay below 0xFFFF, which
  // means "maximum", and within the 16 bits SET CD SPEED carries.
  for (const commands::Medium medium : {commands::Medium::Dvd, commands::Medium::Bd}) {
    const std::string_view suffix = commands::MediumName(medium);
    // A bare suffix such as "dvd" has no digits before it, so it is skipped here and falls through
    // to the X-factor parse below.
    if (lower.size() <= suffix.size() || !lower.ends_with(suffix)) {
      continue;
    }
    const auto factor = ParseSmallNumber(std::string_view(lower).substr(0, lower.size() - suffix.size()), 4);
    if (!factor) {
      error = usage;
      return std::nullopt;
    }
    // This is the largest factor whose KB/s stays at 65534 or below, rounded down. For a 1X of
    // 13850 tenths of a KB/s, 655340 / 13850 gives 47.
    const int largest = (kMaxKbps - 1) * 10 / commands::TenthsKbpsPerFactor(medium);
    const auto kbps = commands::FactorToKbps(*factor, medium);
    // A nullopt from FactorToKbps is refused with the same range message.
    if (*factor < 1 || *factor > largest || !kbps) {
      error = "bad speed '" + std::string(text) + "': a " +
              (medium == commands::Medium::Dvd ? std::string("DVD") : std::string("BD")) +
              " factor must be 1 to " + std::to_string(largest);
      return std::nullopt;
    }
    return static_cast<int>(*kbps);
  }
  // A trailing x is dropped; without one the whole text must be digits, so "8" and "8x" both give
  // factor 8.
  const std::string_view digits =
      unit == 'x' ? std::string_view(lower).substr(0, lower.size() - 1) : std::string_view(lower);
  const auto factor = ParseSmallNumber(digits, 4);
  if (!factor) {
    error = usage;
    return std::nullopt;
  }
  // kMaxFactor keeps SpeedToKbps below 0xFFFF, so a factor never becomes the maximum request.
  if (*factor < 1 || *factor > kMaxFactor) {
    error = "bad speed '" + std::string(text) + "': an X factor must be 1 to 371";
    return std::nullopt;
  }
  return commands::SpeedToKbps(*factor);
}

}  // namespace tachyra::cli
