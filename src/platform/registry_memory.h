// The registry kept in memory, and the pieces every registry backend shares:
// the key/value document and the handle table behind the Registry calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "platform/registry.h"

namespace tachyra::platform {

// Longest key name (one level) and value name a backend accepts.
inline constexpr std::size_t kMaxRegistryKeyName = 255;
inline constexpr std::size_t kMaxRegistryValueName = 16383;

// A key's full path: the root's name ("HKEY_LOCAL_MACHINE") first.
using KeyPath = std::vector<std::string>;

// Names compare without regard to the case of A-Z; every other byte counts.
std::string FoldRegistryName(std::string_view name);

// A name the stores can keep: no zero byte, no line break (the file store is
// line-based), and not longer than `maxLength`.
bool IsValidRegistryName(std::string_view name, std::size_t maxLength);

// Splits "A\B\C" into its levels; empty levels (doubled or trailing '\') are
// skipped. False when a level is not a valid key name.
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
// its subkeys was.
class RegistryDocument {
 public:
  const std::vector<RegistryComment>& preamble() const { return preamble_; }
  const std::vector<RegistryKey>& keys() const { return keys_; }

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
  std::size_t KeyIndex(const KeyPath& path);
  static std::string FoldedPath(const KeyPath& path);

  std::vector<RegistryComment> preamble_;
  std::vector<RegistryKey> keys_;
  std::unordered_map<std::string, std::size_t> keyIndex_;  // folded path -> keys_ index
  std::unordered_set<std::string> existing_;               // folded paths of keys and parents
  std::unordered_map<std::string, std::string> spelling_;  // folded path -> its last level as first written
  // Per key: folded value name -> items index.
  std::vector<std::unordered_map<std::string, std::size_t>> valueIndex_;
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

 protected:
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
};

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
