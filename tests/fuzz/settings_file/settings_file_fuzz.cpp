// Feeds arbitrary bytes to the settings-file parser. Whatever parses must
// come back unchanged from what the store would write for it and stay within
// the bounds a settings file may hold; every refusal must say what is wrong.
//
// An input starting with byte 0x01 is a pattern, so that short inputs reach
// the bounds on depth and counts: two bytes of count (big-endian, times 2),
// then a head, a body and a tail separated by zero bytes. The body is
// repeated `count` times, each '#' in it replaced by the repetition's number
// (up to a little over the 1 MiB a file may have).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/posix/registry_file.h"

namespace {

using namespace tachyra::platform;

std::string Expand(std::string_view input) {
  if (input.size() < 3 || input[0] != '\x01') return std::string(input);
  const std::size_t count =
      2 * ((static_cast<std::uint8_t>(input[1]) << 8) | static_cast<std::uint8_t>(input[2]));
  input.remove_prefix(3);
  const std::size_t headEnd = input.find('\0');
  const std::string_view head = input.substr(0, headEnd);
  std::string_view rest = headEnd == std::string_view::npos ? std::string_view() : input.substr(headEnd + 1);
  const std::size_t bodyEnd = rest.find('\0');
  const std::string_view body = rest.substr(0, bodyEnd);
  const std::string_view tail = bodyEnd == std::string_view::npos ? std::string_view() : rest.substr(bodyEnd + 1);
  std::string out(head);
  for (std::size_t i = 0; i < count && !body.empty() && out.size() <= kMaxRegistryFileSize + 4096; ++i) {
    for (const char c : body) {
      if (c == '#') {
        out += std::to_string(i);
      } else {
        out += c;
      }
    }
  }
  out += tail;
  return out;
}

bool WithinBounds(const RegistryDocument& document) {
  if (document.keyCount() > kMaxRegistryKeys || document.valueCount() > kMaxRegistryValues ||
      document.commentCount() > kMaxRegistryComments) {
    return false;
  }
  for (const RegistryKey& key : document.keys()) {
    if (key.path.size() > kMaxRegistryDepth) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes = Expand(std::string_view(reinterpret_cast<const char*>(data), size));
  RegistryDocument document;
  ParseError error;
  if (!ParseRegistryText(bytes, document, error)) {
    if (error.message.empty() || !document.keys().empty()) std::abort();
    return 0;
  }
  if (!WithinBounds(document)) std::abort();
  // What the store writes, it reads back as the same keys, values and comments.
  const std::string written = FormatRegistryText(document);
  RegistryDocument reread;
  if (!ParseRegistryText(written, reread, error)) {
    // Only a document at the size limit may format larger than it was read.
    if (written.size() <= kMaxRegistryFileSize) std::abort();
    return 0;
  }
  if (!(reread == document)) std::abort();
  if (FormatRegistryText(reread) != written) std::abort();
  return 0;
}
