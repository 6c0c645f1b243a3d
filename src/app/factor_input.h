// The speed-list editor's factor field: which texts are a factor, and what
// the user is told otherwise. Both desktop front ends read their edit
// through this.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tachyra::app {

inline constexpr int kFactorLower = 1;
inline constexpr int kFactorUpper = 100;

// An edit's text as a decimal integer: blanks (space, tab) around it, one
// optional sign, digits. nullopt when it is no integer; a value beyond int is
// clamped, so that the range check refuses it.
std::optional<int> ParseEditInteger(std::string_view text);

// The factor in the edit, or the message that refuses it: "Please enter an
// integer." for text that is no integer, "Please enter an integer between 1
// and 100." for one outside the range.
struct FactorInput {
  std::optional<int> factor;
  std::string message;  // empty when factor is set
};
FactorInput ReadFactor(std::string_view text);

// What Add says when the list already holds the most speeds it can.
std::string ListFullMessage();

}  // namespace tachyra::app
