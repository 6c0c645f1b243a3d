/*
 * Looks for the help document in the given folders, in order.
 */
#include "app/help_document.h"

#include <system_error>

namespace tachyra::app {

std::optional<std::filesystem::path> FindHelpDocument(
    const std::vector<std::filesystem::path>& folders) {
  for (const std::filesystem::path& folder : folders) {
    if (folder.empty()) {
      continue;
    }
    const std::filesystem::path candidate = folder / kHelpDocumentName;
    std::error_code error;
    if (std::filesystem::is_regular_file(candidate, error)) {
      const std::filesystem::path absolute = std::filesystem::absolute(candidate, error);
      // The file was found, so the relative candidate is still returned if making it absolute
      // fails. If is_regular_file fails, that folder is skipped.
      return error ? candidate : absolute;
    }
  }
  return std::nullopt;
}

}  // namespace tachyra::app
