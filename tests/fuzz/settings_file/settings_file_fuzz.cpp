// Feeds arbitrary bytes to the settings-file parser. Whatever parses must
// come back unchanged from what the store would write for it, and every
// refusal must say what is wrong.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/posix/registry_file.h"

using tachyra::platform::FormatRegistryText;
using tachyra::platform::ParseError;
using tachyra::platform::ParseRegistryText;
using tachyra::platform::RegistryDocument;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(data, data + size);
  RegistryDocument document;
  ParseError error;
  if (!ParseRegistryText(bytes, document, error)) {
    if (error.message.empty() || !document.keys().empty()) std::abort();
    return 0;
  }
  // What the store writes, it reads back as the same keys, values and comments.
  const std::string written = FormatRegistryText(document);
  RegistryDocument reread;
  if (!ParseRegistryText(written, reread, error)) std::abort();
  if (!(reread == document)) std::abort();
  if (FormatRegistryText(reread) != written) std::abort();
  return 0;
}
