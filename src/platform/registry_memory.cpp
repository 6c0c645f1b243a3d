/*
 * Implements the in-memory key/value document and the handle table that every registry backend
 * shares. Each Registry call on KeyedRegistry resolves its handle to a full key path, checks the
 * access the handle was opened with and the validity of names and sizes, and only then passes the
 * path to the backend's KeyExists, CreateKey, ReadValue or WriteValue. RegistryDocument keeps a
 * tree of nodes indexed by case-folded names for lookup, next to a flat list of created keys in
 * creation order for output. MemoryRegistry answers the backend calls straight from one such
 * document and never fails.
 */
#include "platform/registry_memory.h"

#include <algorithm>
#include <utility>

#include "platform/bytes.h"

namespace tachyra::platform {

namespace {

constexpr std::string_view kLocalMachineName = "HKEY_LOCAL_MACHINE";

}  // namespace

std::string FoldRegistryName(std::string_view name) { return foldAscii(name); }

bool IsValidRegistryName(std::string_view name, std::size_t maxLength) {
  if (name.size() > maxLength) return false;
  return std::none_of(name.begin(), name.end(),
                      [](char c) { return c == '\0' || c == '\n' || c == '\r'; });
}

bool SplitKeyPath(std::string_view subKey, KeyPath& levels) {
  while (!subKey.empty()) {
    // npos when there is no further separator, so substr takes the rest and the loop ends below.
    const std::size_t cut = subKey.find('\\');
    const std::string_view level = subKey.substr(0, cut);
    if (!level.empty()) {
      if (!IsValidRegistryName(level, kMaxRegistryKeyName)) return false;
      // The count includes levels already in `levels`, so a parent path holding only the root name
      // leaves room for 511 more. On false some levels may already be appended; the callers pass a
      // copy of the parent's path.
      if (levels.size() >= kMaxRegistryDepth) return false;
      levels.emplace_back(level);
    }
    if (cut == std::string_view::npos) break;
    subKey.remove_prefix(cut + 1);
  }
  return true;
}

std::string QuotedForMessage(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (byte < 0x20 || byte > 0x7E) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

// ---- RegistryDocument ------------------------------------------------------

RegistryDocument::RegistryDocument() : nodes_(1) {}

// An empty path yields 0, the top node, which is not a key; KeyExists rules that case out.
std::size_t RegistryDocument::FindNode(const KeyPath& path) const {
  std::size_t node = 0;
  for (const std::string& level : path) {
    const auto& children = nodes_[node].children;
    const auto found = children.find(FoldRegistryName(level));
    if (found == children.end()) return kNoKey;
    node = found->second;
  }
  return node;
}

bool RegistryDocument::KeyExists(const KeyPath& path) const {
  return !path.empty() && FindNode(path) != kNoKey;
}

bool RegistryDocument::CreateKey(const KeyPath& path) {
  // A key that exists only as a parent also counts as existing here, so it gets no keys_ entry and
  // the result is false.
  if (KeyExists(path)) return false;
  KeyIndex(path);
  return true;
}

// Example: after SOFTWARE\A is made, the path software\B reuses the node SOFTWARE and is stored as
// SOFTWARE\B.
std::size_t RegistryDocument::KeyIndex(const KeyPath& path) {
  // The key and each of its parents now exist; levels that existed already
  // keep the spelling they were first given.
  std::size_t node = 0;
  KeyPath spelled;
  spelled.reserve(path.size());
  for (const std::string& level : path) {
    std::string folded = FoldRegistryName(level);
    const auto found = nodes_[node].children.find(folded);
    if (found != nodes_[node].children.end()) {
      node = found->second;
    } else {
      nodes_.push_back(Node{level, {}, kNoKey});
      nodes_[node].children.emplace(std::move(folded), nodes_.size() - 1);
      node = nodes_.size() - 1;
    }
    spelled.push_back(nodes_[node].spelling);
  }
  // keys_ and valueIndex_ grow together, so a key's index serves both; a node that was only a
  // parent gets its entry here, on first use as a key.
  if (nodes_[node].key == kNoKey) {
    keys_.push_back(RegistryKey{std::move(spelled), {}});
    valueIndex_.emplace_back();
    nodes_[node].key = keys_.size() - 1;
  }
  return nodes_[node].key;
}

const RegistryValue* RegistryDocument::FindValue(const KeyPath& path, std::string_view name) const {
  const std::size_t node = FindNode(path);
  // A node that exists only as a parent of other keys holds no values.
  if (node == kNoKey || nodes_[node].key == kNoKey) return nullptr;
  const std::size_t key = nodes_[node].key;
  const auto& values = valueIndex_[key];
  const auto value = values.find(FoldRegistryName(name));
  if (value == values.end()) return nullptr;
  return &std::get<RegistryValue>(keys_[key].items[value->second]);
}

void RegistryDocument::SetValue(const KeyPath& path, std::string_view name, std::uint32_t type,
                                std::vector<std::uint8_t> data) {
  const std::size_t index = KeyIndex(path);
  RegistryKey& key = keys_[index];
  auto& values = valueIndex_[index];
  std::string folded = FoldRegistryName(name);
  // Replacing keeps the value's first spelling of its name and its place among the items; only new
  // values raise valueCount_.
  if (auto found = values.find(folded); found != values.end()) {
    auto& value = std::get<RegistryValue>(key.items[found->second]);
    value.type = type;
    value.data = std::move(data);
    return;
  }
  key.items.emplace_back(RegistryValue{std::string(name), type, std::move(data)});
  values.emplace(std::move(folded), key.items.size() - 1);
  ++valueCount_;
}

void RegistryDocument::AddComment(const KeyPath* key, std::string text) {
  if (key == nullptr) {
    preamble_.push_back(RegistryComment{std::move(text)});
  } else {
    // A comment on a key creates that key when it does not exist yet.
    keys_[KeyIndex(*key)].items.emplace_back(RegistryComment{std::move(text)});
  }
  // Counts comments in the preamble and under keys alike.
  ++commentCount_;
}

bool operator==(const RegistryDocument& a, const RegistryDocument& b) {
  // Only the stored order and spellings are compared; nodes_ and valueIndex_ are derived from
  // them.
  if (a.preamble_ != b.preamble_ || a.keys_.size() != b.keys_.size()) return false;
  for (std::size_t i = 0; i < a.keys_.size(); ++i) {
    if (a.keys_[i].path != b.keys_[i].path || a.keys_[i].items != b.keys_[i].items) return false;
  }
  return true;
}

// ---- KeyedRegistry ---------------------------------------------------------

const KeyedRegistry::OpenKey* KeyedRegistry::Find(HKEY key) const {
  // The root key is never in open_, so it needs no opening and cannot be closed; its path holds
  // only the root's name, with full access.
  if (key == HKEY_LOCAL_MACHINE) {
    static const OpenKey localMachine{{std::string(kLocalMachineName)}, KEY_ALL_ACCESS};
    return &localMachine;
  }
  const auto found = open_.find(key);
  return found == open_.end() ? nullptr : &found->second;
}

LSTATUS KeyedRegistry::Fail(LSTATUS status, std::string why) {
  // The text stays until the next call that fails with a reason.
  failure_ = std::move(why);
  return status;
}

namespace {

std::string BadKeyPathText(std::string_view subKey) {
  return "the key name " + QuotedForMessage(subKey) +
         " holds a line break or a zero byte, has a level longer than 255 characters or "
         "more than 512 levels: a settings file cannot hold it";
}

}  // namespace

HKEY KeyedRegistry::Add(KeyPath path, REGSAM access) {
  // Handles count up from 0x100 and are never handed out twice, so a closed handle stays invalid.
  const HKEY handle = nextHandle_++;
  open_.emplace(handle, OpenKey{std::move(path), access});
  return handle;
}

LSTATUS KeyedRegistry::RegCreateKeyExA(HKEY key, std::string_view subKey, std::uint32_t options,
                                       REGSAM samDesired, HKEY& result,
                                       std::uint32_t* disposition) {
  // Set first so every early return leaves NULL_HKEY.
  result = NULL_HKEY;
  (void)options;  // every key is kept; there are no volatile ones
  const OpenKey* parent = Find(key);
  if (parent == nullptr) return ERROR_INVALID_HANDLE;
  KeyPath path = parent->path;
  // The parsed path is built on a copy so the parent's open key is left as it was.
  if (!SplitKeyPath(subKey, path)) return Fail(ERROR_INVALID_PARAMETER, BadKeyPathText(subKey));
  // Only a path that grows needs KEY_CREATE_SUB_KEY: an empty subKey reopens the parent with the
  // access now asked for.
  if (path.size() > parent->path.size() && (parent->access & KEY_CREATE_SUB_KEY) == 0) {
    return ERROR_ACCESS_DENIED;
  }
  bool created = false;
  // A path holding only the root's name is never passed to the backend; `created` stays false, so
  // it is reported as REG_OPENED_EXISTING_KEY.
  if (path.size() > 1) {  // a root key always exists
    if (const LSTATUS status = CreateKey(path, created); status != ERROR_SUCCESS) return status;
  }
  if (disposition != nullptr) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  result = Add(std::move(path), samDesired);
  return ERROR_SUCCESS;
}

LSTATUS KeyedRegistry::RegOpenKeyExA(HKEY key, std::string_view subKey, std::uint32_t options,
                                     REGSAM samDesired, HKEY& result) {
  result = NULL_HKEY;
  (void)options;
  const OpenKey* parent = Find(key);
  if (parent == nullptr) return ERROR_INVALID_HANDLE;
  KeyPath path = parent->path;
  // Unlike RegCreateKeyExA, no FailureText is set here.
  if (!SplitKeyPath(subKey, path)) return ERROR_INVALID_PARAMETER;
  bool exists = false;
  if (const LSTATUS status = KeyExists(path, exists); status != ERROR_SUCCESS) return status;
  // The root alone always opens, whatever the backend says.
  if (!exists && path.size() > 1) return ERROR_FILE_NOT_FOUND;
  result = Add(std::move(path), samDesired);
  return ERROR_SUCCESS;
}

LSTATUS KeyedRegistry::RegQueryValueExA(HKEY key, std::string_view valueName, std::uint32_t* type,
                                        std::span<std::uint8_t> data, std::uint32_t& dataSize) {
  const OpenKey* open = Find(key);
  if (open == nullptr) return ERROR_INVALID_HANDLE;
  if ((open->access & KEY_QUERY_VALUE) == 0) return ERROR_ACCESS_DENIED;
  // A name no store can hold cannot exist, so it is reported as missing rather than invalid.
  if (!IsValidRegistryName(valueName, kMaxRegistryValueName)) return ERROR_FILE_NOT_FOUND;
  RegistryValue value;
  if (const LSTATUS status = ReadValue(open->path, valueName, value); status != ERROR_SUCCESS) {
    return status;
  }
  // Checked before dataSize is written, so an oversize stored value leaves the caller's outputs
  // unchanged.
  if (value.data.size() > kMaxRegistryValueSize) return ERROR_BADDB;
  // Written before the buffer check so ERROR_MORE_DATA still tells the size needed. Example: a
  // 10-byte value with a 4-byte buffer yields dataSize 10, ERROR_MORE_DATA and nothing copied.
  dataSize = static_cast<std::uint32_t>(value.data.size());
  if (type != nullptr) *type = value.type;
  if (data.data() == nullptr) return ERROR_SUCCESS;
  if (data.size() < value.data.size()) return ERROR_MORE_DATA;
  std::copy(value.data.begin(), value.data.end(), data.begin());
  return ERROR_SUCCESS;
}

LSTATUS KeyedRegistry::RegSetValueExA(HKEY key, std::string_view valueName, std::uint32_t type,
                                      std::span<const std::uint8_t> data) {
  const OpenKey* open = Find(key);
  if (open == nullptr) return ERROR_INVALID_HANDLE;
  if ((open->access & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
  // Names and sizes are checked here, so no backend's WriteValue sees a name or value it could not
  // keep.
  if (!IsValidRegistryName(valueName, kMaxRegistryValueName)) {
    return Fail(ERROR_INVALID_PARAMETER,
                "the value name " + QuotedForMessage(valueName) +
                    " holds a line break or a zero byte or is too long: a settings file cannot hold it");
  }
  if (data.size() > kMaxRegistryValueSize) {
    return Fail(ERROR_INVALID_PARAMETER, "the value " + QuotedForMessage(valueName) +
                                             " is larger than 64 KiB");
  }
  return WriteValue(open->path, valueName, type, data);
}

LSTATUS KeyedRegistry::RegCloseKey(HKEY key) {
  if (key == HKEY_LOCAL_MACHINE) return ERROR_SUCCESS;
  // Closing a handle twice yields ERROR_INVALID_HANDLE the second time.
  return open_.erase(key) == 1 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

// ---- MemoryRegistry --------------------------------------------------------

LSTATUS MemoryRegistry::KeyExists(const KeyPath& path, bool& exists) {
  exists = document_.KeyExists(path);
  return ERROR_SUCCESS;
}

LSTATUS MemoryRegistry::CreateKey(const KeyPath& path, bool& created) {
  created = document_.CreateKey(path);
  return ERROR_SUCCESS;
}

LSTATUS MemoryRegistry::ReadValue(const KeyPath& path, std::string_view name,
                                  RegistryValue& value) {
  const RegistryValue* found = document_.FindValue(path, name);
  if (found == nullptr) return ERROR_FILE_NOT_FOUND;
  // A copy, so the caller's value does not point into the document.
  value = *found;
  return ERROR_SUCCESS;
}

LSTATUS MemoryRegistry::WriteValue(const KeyPath& path, std::string_view name,
                                   std::uint32_t type, std::span<const std::uint8_t> data) {
  document_.SetValue(path, name, type, {data.begin(), data.end()});
  return ERROR_SUCCESS;
}

}  // namespace tachyra::platform
