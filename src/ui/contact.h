// Where users reach the makers: shown in the about box and opened from its
// link labels. Each is one constant, so that what the label shows and what a
// click opens cannot drift apart.
#pragma once

namespace tachyra::ui {

inline constexpr char kContactEmail[] = "help@tachyra.example";
inline constexpr char kWebAddress[] = "www.tachyra.example";

}  // namespace tachyra::ui
