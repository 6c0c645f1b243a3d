#include "platform/registry_memory.h"

#include <algorithm>
#include <utility>

namespace tachyra::platform {

namespace {

constexpr std::string_view kLocalMachineName = "HKEY_LOCAL_MACHINE";

}  // namespace

std::string FoldRegistryName(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

bool IsValidRegistryName(std::string_view name, std::size_t maxLength) {
  if (name.size() > maxLength) return false;
  return std::none_of(name.begin(), name.end(),
                      [](char c) { return c == '\0' || c == '\n' || c == '\r'; });
}

bool SplitKeyPath(std::string_view subKey, KeyPath& levels) {
  while (!subKey.empty()) {
    const std::size_t cut = subKey.find('\\');
    const std::string_view level = subKey.substr(0, cut);
    if (!level.empty()) {
      if (!IsValidRegistryName(level, kMaxRegistryKeyName)) return false;
      levels.emplace_back(level);
    }
    if (cut == std::string_view::npos) break;
    subKey.remove_prefix(cut + 1);
  }
  return true;
}

// ---- RegistryDocument ------------------------------------------------------

std::string RegistryDocument::FoldedPath(const KeyPath& path) {
  std::string joined;
  for (const std::string& level : path) {
    if (!joined.empty()) joined += '\\';
    joined += FoldRegistryName(level);
  }
  return joined;
}

bool RegistryDocument::KeyExists(const KeyPath& path) const {
  return existing_.contains(FoldedPath(path));
}

bool RegistryDocument::CreateKey(const KeyPath& path) {
  if (existing_.contains(FoldedPath(path))) return false;
  KeyIndex(path);
  return true;
}

std::size_t RegistryDocument::KeyIndex(const KeyPath& path) {
  const std::string folded = FoldedPath(path);
  if (auto found = keyIndex_.find(folded); found != keyIndex_.end()) return found->second;
  // The key and each of its parents now exist; levels that existed already
  // keep the spelling they were first given (SOFTWARE stays SOFTWARE).
  KeyPath spelled;
  std::string prefix;
  for (const std::string& level : path) {
    if (!prefix.empty()) prefix += '\\';
    prefix += FoldRegistryName(level);
    existing_.insert(prefix);
    spelled.push_back(spelling_.try_emplace(prefix, level).first->second);
  }
  keys_.push_back(RegistryKey{std::move(spelled), {}});
  valueIndex_.emplace_back();
  keyIndex_.emplace(folded, keys_.size() - 1);
  return keys_.size() - 1;
}

const RegistryValue* RegistryDocument::FindValue(const KeyPath& path, std::string_view name) const {
  const auto key = keyIndex_.find(FoldedPath(path));
  if (key == keyIndex_.end()) return nullptr;
  const auto& values = valueIndex_[key->second];
  const auto value = values.find(FoldRegistryName(name));
  if (value == values.end()) return nullptr;
  return &std::get<RegistryValue>(keys_[key->second].items[value->second]);
}

void RegistryDocument::SetValue(const KeyPath& path, std::string_view name, std::uint32_t type,
                                std::vector<std::uint8_t> data) {
  const std::size_t index = KeyIndex(path);
  RegistryKey& key = keys_[index];
  auto& values = valueIndex_[index];
  const std::string folded = FoldRegistryName(name);
  if (auto found = values.find(folded); found != values.end()) {
    auto& value = std::get<RegistryValue>(key.items[found->second]);
    value.type = type;
    value.data = std::move(data);
    return;
  }
  key.items.emplace_back(RegistryValue{std::string(name), type, std::move(data)});
  values.emplace(folded, key.items.size() - 1);
}

void RegistryDocument::AddComment(const KeyPath* key, std::string text) {
  if (key == nullptr) {
    preamble_.push_back(RegistryComment{std::move(text)});
  } else {
    keys_[KeyIndex(*key)].items.emplace_back(RegistryComment{std::move(text)});
  }
}

bool operator==(const RegistryDocument& a, const RegistryDocument& b) {
  if (a.preamble_ != b.preamble_ || a.keys_.size() != b.keys_.size()) return false;
  for (std::size_t i = 0; i < a.keys_.size(); ++i) {
    if (a.keys_[i].path != b.keys_[i].path || a.keys_[i].items != b.keys_[i].items) return false;
  }
  return true;
}

// ---- KeyedRegistry ---------------------------------------------------------

const KeyedRegistry::OpenKey* KeyedRegistry::Find(HKEY key) const {
  if (key == HKEY_LOCAL_MACHINE) {
    static const OpenKey localMachine{{std::string(kLocalMachineName)}, KEY_ALL_ACCESS};
    return &localMachine;
  }
  const auto found = open_.find(key);
  return found == open_.end() ? nullptr : &found->second;
}

HKEY KeyedRegistry::Add(KeyPath path, REGSAM access) {
  const HKEY handle = nextHandle_++;
  open_.emplace(handle, OpenKey{std::move(path), access});
  return handle;
}

LSTATUS KeyedRegistry::RegCreateKeyExA(HKEY key, std::string_view subKey, std::uint32_t options,
                                       REGSAM samDesired, HKEY& result,
                                       std::uint32_t* disposition) {
  result = NULL_HKEY;
  (void)options;  // every key is kept; there are no volatile ones
  const OpenKey* parent = Find(key);
  if (parent == nullptr) return ERROR_INVALID_HANDLE;
  KeyPath path = parent->path;
  if (!SplitKeyPath(subKey, path)) return ERROR_INVALID_PARAMETER;
  if (path.size() > parent->path.size() && (parent->access & KEY_CREATE_SUB_KEY) == 0) {
    return ERROR_ACCESS_DENIED;
  }
  bool created = false;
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
  if (!SplitKeyPath(subKey, path)) return ERROR_INVALID_PARAMETER;
  bool exists = false;
  if (const LSTATUS status = KeyExists(path, exists); status != ERROR_SUCCESS) return status;
  if (!exists && path.size() > 1) return ERROR_FILE_NOT_FOUND;
  result = Add(std::move(path), samDesired);
  return ERROR_SUCCESS;
}

LSTATUS KeyedRegistry::RegQueryValueExA(HKEY key, std::string_view valueName, std::uint32_t* type,
                                        std::span<std::uint8_t> data, std::uint32_t& dataSize) {
  const OpenKey* open = Find(key);
  if (open == nullptr) return ERROR_INVALID_HANDLE;
  if ((open->access & KEY_QUERY_VALUE) == 0) return ERROR_ACCESS_DENIED;
  if (!IsValidRegistryName(valueName, kMaxRegistryValueName)) return ERROR_FILE_NOT_FOUND;
  RegistryValue value;
  if (const LSTATUS status = ReadValue(open->path, valueName, value); status != ERROR_SUCCESS) {
    return status;
  }
  if (value.data.size() > kMaxRegistryValueSize) return ERROR_BADDB;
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
  if (!IsValidRegistryName(valueName, kMaxRegistryValueName) ||
      data.size() > kMaxRegistryValueSize) {
    return ERROR_INVALID_PARAMETER;
  }
  return WriteValue(open->path, valueName, type, data);
}

LSTATUS KeyedRegistry::RegCloseKey(HKEY key) {
  if (key == HKEY_LOCAL_MACHINE) return ERROR_SUCCESS;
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
  value = *found;
  return ERROR_SUCCESS;
}

LSTATUS MemoryRegistry::WriteValue(const KeyPath& path, std::string_view name,
                                   std::uint32_t type, std::span<const std::uint8_t> data) {
  document_.SetValue(path, name, type, {data.begin(), data.end()});
  return ERROR_SUCCESS;
}

}  // namespace tachyra::platform
