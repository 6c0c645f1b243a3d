/*
 * Maps a link label's text to the target a click opens.
 */
#include "app/contact.h"

namespace tachyra::app {

std::string LinkTarget(std::string_view labelText) {
  if (labelText == kContactEmail) {
    return std::string("mailto:") + kContactEmail;
  }
  return std::string(labelText);
}

}  // namespace tachyra::app
