/*
 * Turns the text of the factor edit into a factor from 1 to 100, or into the message that refuses
 * it. ReadFactor parses the text with ParseEditInteger and then checks the range, and the
 * list-full message takes its count from commands::kMaxSpeeds.
 */
#include "app/factor_input.h"

#include "commands/drive_commands.h"
#include "platform/bytes.h"

namespace tachyra::app {

std::optional<int> ParseEditInteger(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  const bool hasSign = !s.empty() && (s.front() == '+' || s.front() == '-');
  // Only the part after one leading sign is checked for digits, so "+12" and "-3" reach
  // parseLeadingInt, while "--3" or "1 2" are refused here.
  if (!platform::isDecimalDigits(s.substr(hasSign ? 1 : 0))) return std::nullopt;
  return platform::parseLeadingInt(s);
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
