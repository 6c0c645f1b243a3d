// The registry kept in a settings file: a registry export
// ("Windows Registry Editor Version 5.00") that people can read and edit.
//
// Several processes share one store. A read looks at the file's identity
// (inode, size, times) and parses it again only when it changed, so a
// command reads it once. A change is a read-modify-write under an exclusive
// lock (the file's name plus ".lock"), written to a temporary file beside it,
// flushed and renamed over the old one: a crash leaves the old or the new
// file whole, and nothing another process wrote in between is lost. Between
// BeginUpdate and EndUpdate the lock is held and every change is kept in
// memory, to be written once at the end. Content the program does not know
// (other keys, values, comments) is kept.
//
// A file that does not parse is never written: reads then find nothing and
// writes fail with ERROR_BADDB, and loadError() says what is wrong where.
// Nor is a file written that the user may not write (no write permission
// for them; for root, none for anyone), whose owner or group the new file
// could not keep, or that would break a limit below: FailureText() says
// which file and why. A symbolic link is followed, dangling or not, and
// stays a link; new files, folders and lock files made by root take the
// owner of the folder they are made in.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/registry_memory.h"

namespace tachyra::platform {

// Bounds on what is read from a settings file; keys, values and comment
// lines are also bounded (kMaxRegistryDepth and the others in
// registry_memory.h). Nothing beyond them is read or written.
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
  ~FileRegistry() override;
  FileRegistry(const FileRegistry&) = delete;
  FileRegistry& operator=(const FileRegistry&) = delete;

  const std::string& path() const { return path_; }

  // The problem found by the most recent read of the file; nullopt when that
  // read succeeded or found no file.
  const std::optional<ParseError>& loadError() const { return loadError_; }

  // The file's content as it is now (a missing file is an empty store). False
  // when it cannot be used; loadError() then says why.
  bool Load(RegistryDocument& document);

  LSTATUS BeginUpdate() override;
  LSTATUS EndUpdate() override;

  // How often the file was read and parsed, and written, by this object.
  std::size_t fileReads() const { return fileReads_; }
  std::size_t fileWrites() const { return fileWrites_; }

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
  struct Snapshot;

  // The document as the file holds it now: the one in memory while it is
  // still the file's (or, in an update, the one being changed), else read.
  LSTATUS Current(const RegistryDocument*& document);
  LSTATUS Refresh();
  // Applies `change` (which returns false when it changed nothing) in the
  // update under way, or in an update of its own.
  LSTATUS Change(const std::function<bool(RegistryDocument&)>& change);
  LSTATUS Lock();
  LSTATUS Store();
  LSTATUS WriteFile(const std::string& text);
  std::string UnreadableText() const;

  std::string path_;
  std::optional<ParseError> loadError_;
  std::function<void(std::string_view)> writeHook_;
  std::unique_ptr<Snapshot> snapshot_;
  std::string target_;  // the file written: path_ with its links followed
  int lock_ = -1;
  int updateDepth_ = 0;
  LSTATUS updateStatus_ = ERROR_SUCCESS;
  bool dirty_ = false;
  std::size_t fileReads_ = 0;
  std::size_t fileWrites_ = 0;
};

}  // namespace tachyra::platform
