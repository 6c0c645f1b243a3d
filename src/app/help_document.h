// The help document, tachyradoc.htm, and where a front end looks for it.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace tachyra::app {

inline constexpr char kHelpDocumentName[] = "tachyradoc.htm";

// The first of `folders` that holds the document as a regular file, as an
// absolute path. Empty folders are skipped. Front ends search the current
// directory, then the executable's directory, then (on Linux) the installed
// documentation folder.
std::optional<std::filesystem::path> FindHelpDocument(
    const std::vector<std::filesystem::path>& folders);

}  // namespace tachyra::app
