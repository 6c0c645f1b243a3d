// The registry kept in memory, and the pieces every registry backend shares:
// the key/value document and the handle table behind the Registry calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/registry.h"

namespace tachyra::platform {

// Longest key name (one level) and value name a backend accepts.
inline constexpr std::size_t kMaxRegistryKeyName = 255;
inline constexpr std::size_t kMaxRegistryValueName = 16383;
// Most levels of a key path, the root key's name included.
inline constexpr std::size_t kMaxRegistryDepth = 512;
// Most keys (parents that exist only as such included), values and comment
// lines one document holds: far beyond any settings file, and small enough
// that what a file can make the program hold stays a few megabytes.
inline constexpr std::size_t kMaxRegistryKeys = 16384;
inline constexpr std::size_t kMaxRegistryValues = 65536;
inline constexpr std::size_t kMaxRegistryComments = 65536;

// A key's full path: the root's name ("HKEY_LOCAL_MACHINE") first.
using KeyPath = std::vector<std::string>;

// Names compare without regard to the case of A-Z; every other byte counts.
std::string FoldRegistryName(std::string_view name);

// A name the stores can keep: no zero byte, no line break (the file store is
// line-based), and not longer than `maxLength`.
bool IsValidRegistryName(std::string_view name, std::size_t maxLength);

// Splits "A\B\C" into its levels, appending them to `levels`; empty levels
// (doubled or trailing '\') are skipped. False when a level is not a valid
// key name or the path would have more than kMaxRegistryDepth levels.
bool SplitKeyPath(std::string_view subKey, KeyPath& levels);

struct RegistryValue {
  std::string name;
  std::uint32_t type = REG_NONE;
  std::vector<std::uint8_t> data;
  friend bool operator==(const RegistryValue&, const RegistryValue&) = default;
};

// A comment line of a settings file, kept in its place.
struct RegistryComment {
  std::string text;
  friend bool operator==(const RegistryComment&, const RegistryComment&) = default;
};

using RegistryItem = std::variant<RegistryValue, RegistryComment>;

struct RegistryKey {
  KeyPath path;
  std::vector<RegistryItem> items;  // values and comments in file order
};

// Keys in the order they were first created, each with its values in the
// order they were first set. A key exists when it was created or when one of
// its subkeys was. Memory grows with the total length of the names and
// values held, not with the depth of the keys.
class RegistryDocument {
 public:
  RegistryDocument();

  const std::vector<RegistryComment>& preamble() const { return preamble_; }
  const std::vector<RegistryKey>& keys() const { return keys_; }

  // Keys that exist (created ones and their parents), values, comment lines.
  std::size_t keyCount() const { return nodes_.size() - 1; }
  std::size_t valueCount() const { return valueCount_; }
  std::size_t commentCount() const { return commentCount_; }

  bool KeyExists(const KeyPath& path) const;
  // Returns true when the key was new (neither created nor a parent before).
  bool CreateKey(const KeyPath& path);
  const RegistryValue* FindValue(const KeyPath& path, std::string_view name) const;
  // Creates the key when needed; a value that exists keeps its place.
  void SetValue(const KeyPath& path, std::string_view name, std::uint32_t type,
                std::vector<std::uint8_t> data);
  // A comment line at the end of `key`'s items, or before every key when
  // `key` is null.
  void AddComment(const KeyPath* key, std::string text);

  // Same keys, values and comments in the same order (names compared as stored).
  friend bool operator==(const RegistryDocument& a, const RegistryDocument& b);

 private:
  // One level of the key tree; nodes_[0] stands above the root keys.
  struct Node {
    std::string spelling;  // the level's name as first written (SOFTWARE stays SOFTWARE)
    std::unordered_map<std::string, std::size_t> children;  // folded name -> nodes_ index
    std::size_t key = kNoKey;                               // keys_ index once created
  };
  static constexpr std::size_t kNoKey = static_cast<std::size_t>(-1);

  // The node of `path`, or kNoKey when it does not exist.
  std::size_t FindNode(const KeyPath& path) const;
  std::size_t KeyIndex(const KeyPath& path);

  std::vector<RegistryComment> preamble_;
  std::vector<RegistryKey> keys_;
  std::vector<Node> nodes_;
  // Per key: folded value name -> items index.
  std::vector<std::unordered_map<std::string, std::size_t>> valueIndex_;
  std::size_t valueCount_ = 0;
  std::size_t commentCount_ = 0;
};

// The Registry calls over a handle table; a backend supplies the storage of
// whole key paths. Keys opened for reading may not be written and vice versa.
class KeyedRegistry : public Registry {
 public:
  LSTATUS RegCreateKeyExA(HKEY key, std::string_view subKey, std::uint32_t options,
                          REGSAM samDesired, HKEY& result,
                          std::uint32_t* disposition = nullptr) override;
  LSTATUS RegOpenKeyExA(HKEY key, std::string_view subKey, std::uint32_t options,
                        REGSAM samDesired, HKEY& result) override;
  LSTATUS RegQueryValueExA(HKEY key, std::string_view valueName, std::uint32_t* type,
                           std::span<std::uint8_t> data, std::uint32_t& dataSize) override;
  LSTATUS RegSetValueExA(HKEY key, std::string_view valueName, std::uint32_t type,
                         std::span<const std::uint8_t> data) override;
  LSTATUS RegCloseKey(HKEY key) override;

  // Handles handed out and not yet closed.
  std::size_t OpenKeyCount() const { return open_.size(); }

  std::string FailureText() const override { return failure_; }

 protected:
  // Returns `status` after noting why it failed, for FailureText.
  LSTATUS Fail(LSTATUS status, std::string why);

  // ERROR_SUCCESS with `exists` set, or the reason the store cannot tell.
  virtual LSTATUS KeyExists(const KeyPath& path, bool& exists) = 0;
  virtual LSTATUS CreateKey(const KeyPath& path, bool& created) = 0;
  // ERROR_FILE_NOT_FOUND when the key or the value does not exist.
  virtual LSTATUS ReadValue(const KeyPath& path, std::string_view name, RegistryValue& value) = 0;
  virtual LSTATUS WriteValue(const KeyPath& path, std::string_view name, std::uint32_t type,
                             std::span<const std::uint8_t> data) = 0;

 private:
  struct OpenKey {
    KeyPath path;
    REGSAM access = 0;
  };
  const OpenKey* Find(HKEY key) const;
  HKEY Add(KeyPath path, REGSAM access);

  std::map<HKEY, OpenKey> open_;
  HKEY nextHandle_ = 0x100;
  std::string failure_;
};

// `text` with every byte that is not printable ASCII (and '"' and '\\') as a
// C escape, between double quotes: for names in messages.
std::string QuotedForMessage(std::string_view text);

// Everything in the process; gone when it ends. Used by tests and by the
// emulated bay when no settings file is wanted.
class MemoryRegistry : public KeyedRegistry {
 public:
  const RegistryDocument& document() const { return document_; }

 protected:
  LSTATUS KeyExists(const KeyPath& path, bool& exists) override;
  LSTATUS CreateKey(const KeyPath& path, bool& created) override;
  LSTATUS ReadValue(const KeyPath& path, std::string_view name, RegistryValue& value) override;
  LSTATUS WriteValue(const KeyPath& path, std::string_view name, std::uint32_t type,
                     std::span<const std::uint8_t> data) override;

 private:
  RegistryDocument document_;
};

}  // namespace tachyra::platform
