#include "app/factor_input.h"

#include <limits>

#include "commands/drive_commands.h"

namespace tachyra::app {

std::optional<int> ParseEditInteger(std::string_view s) {
  std::size_t begin = 0;
  std::size_t end = s.size();
  while (begin < end && (s[begin] == ' ' || s[begin] == '\t')) ++begin;
  while (end > begin && (s[end - 1] == ' ' || s[end - 1] == '\t')) --end;
  if (begin == end) return std::nullopt;
  bool negative = false;
  if (s[begin] == '+' || s[begin] == '-') {
    negative = s[begin] == '-';
    ++begin;
  }
  if (begin == end) return std::nullopt;
  long long value = 0;
  for (std::size_t i = begin; i < end; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    if (value <= std::numeric_limits<int>::max()) value = value * 10 + (s[i] - '0');
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (value < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(value);
}

FactorInput ReadFactor(std::string_view text) {
  FactorInput input;
  const auto value = ParseEditInteger(text);
  if (!value) {
    input.message = "Please enter an integer.";
  } else if (*value < kFactorLower || *value > kFactorUpper) {
    input.message = "Please enter an integer between " + std::to_string(kFactorLower) + " and " +
                    std::to_string(kFactorUpper) + ".";
  } else {
    input.factor = value;
  }
  return input;
}

std::string ListFullMessage() {
  return "The speed list is full (" + std::to_string(commands::kMaxSpeeds) +
         " speeds). Remove a speed before adding another.";
}

}  // namespace tachyra::app
