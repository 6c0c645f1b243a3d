// Where users reach the makers: shown in the about box and opened from its
// link labels. Each is one constant, so that what the label shows and what a
// click opens cannot drift apart.
#pragma once

#include <string>
#include <string_view>

namespace tachyra::app {

inline constexpr char kContactEmail[] = "help@tachyra.example";
inline constexpr char kWebAddress[] = "www.tachyra.example";

// What a click on a link label hands to the desktop: "mailto:" and the
// address when the text is exactly the contact address (case counts), else
// the text unchanged.
std::string LinkTarget(std::string_view labelText);

}  // namespace tachyra::app
