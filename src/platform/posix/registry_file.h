// The registry kept in a settings file: a registry export
// ("Windows Registry Editor Version 5.00") that people can read and edit.
//
// Every call reads the file afresh, so several processes share one store.
// Every change is a read-modify-write of that one change under an exclusive
// lock, written to a temporary file beside it, flushed and renamed over the
// old one: a crash leaves the old or the new file whole, and nothing another
// process wrote in between is lost. Content the program does not know (other
// keys, values, comments) is kept.
//
// A file that does not parse is never written: reads then find nothing and
// writes fail with ERROR_BADDB, and loadError() says what is wrong where.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/registry_memory.h"

namespace tachyra::platform {

// Bounds on what is read from a settings file.
inline constexpr std::size_t kMaxRegistryFileSize = 1024 * 1024;
// One entry, continuation lines included.
inline constexpr std::size_t kMaxRegistryEntryLength = 3 * kMaxRegistryValueSize + 4096;

inline constexpr std::string_view kRegistryFileHeader = "Windows Registry Editor Version 5.00";

// What is wrong with a settings file, and where. `line` counts from 1; 0 when
// the problem is not on a line (the file cannot be read, or is too large).
struct ParseError {
  std::string path;
  std::size_t line = 0;
  std::string message;
  // "path:line: message", or "path: message" without a line.
  std::string describe() const;
};

// Parses the bytes of a registry export: UTF-8 (with or without a byte order
// mark) or UTF-16LE (with its byte order mark, as Windows writes them); LF or
// CRLF; values as "text", dword:, hex: and hex(N): with "\" continuation
// lines. In UTF-16 files text values given as hex(1)/(2)/(7) are UTF-16 and
// read as text. Characters of a UTF-16 file become single bytes up to U+00FF
// and UTF-8 beyond. On failure `error` has the line and message (not the path).
bool ParseRegistryText(std::string_view bytes, RegistryDocument& document, ParseError& error);

// The document as a registry export, LF line ends. Texts of printable ASCII
// are written as "text", other texts as hex(1):, 4-byte REG_DWORD as dword:,
// everything else as hex: or hex(N):.
std::string FormatRegistryText(const RegistryDocument& document);

// TACHYRA_REGISTRY, else $XDG_CONFIG_HOME/tachyra/settings.reg, else
// ~/.config/tachyra/settings.reg. Empty variables count as unset.
std::string DefaultRegistryPath();

class FileRegistry : public KeyedRegistry {
 public:
  explicit FileRegistry(std::string path);

  const std::string& path() const { return path_; }

  // The problem found by the most recent read of the file; nullopt when that
  // read succeeded or found no file.
  const std::optional<ParseError>& loadError() const { return loadError_; }

  // Reads and parses the file now (a missing file is an empty store). False
  // when it cannot be used; loadError() then says why.
  bool Load(RegistryDocument& document);

  // For tests: called at named points of a write: "temp-written" (the
  // temporary file is complete and flushed) and "renamed" (it has replaced
  // the settings file, before the folder is flushed).
  void setWriteHook(std::function<void(std::string_view stage)> hook) {
    writeHook_ = std::move(hook);
  }

 protected:
  LSTATUS KeyExists(const KeyPath& path, bool& exists) override;
  LSTATUS CreateKey(const KeyPath& path, bool& created) override;
  LSTATUS ReadValue(const KeyPath& path, std::string_view name, RegistryValue& value) override;
  LSTATUS WriteValue(const KeyPath& path, std::string_view name, std::uint32_t type,
                     std::span<const std::uint8_t> data) override;

 private:
  // Under the lock: reads the file, applies `change` (which returns false
  // when it changed nothing) and writes the result back.
  LSTATUS Modify(const std::function<bool(RegistryDocument&)>& change);
  LSTATUS WriteFile(const std::string& target, const std::string& text);

  std::string path_;
  std::optional<ParseError> loadError_;
  std::function<void(std::string_view)> writeHook_;
};

}  // namespace tachyra::platform
