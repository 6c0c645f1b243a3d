#include "platform/posix/registry_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

namespace tachyra::platform {

namespace {

// ---- Text helpers ----------------------------------------------------------

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view TrimLeft(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  return text;
}

std::string_view TrimRight(std::string_view text) {
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         FoldRegistryName(text.substr(0, prefix.size())) == FoldRegistryName(prefix);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 1 to `maxDigits` hexadecimal digits and nothing else.
std::optional<std::uint32_t> ParseHexNumber(std::string_view text, std::size_t maxDigits) {
  if (text.empty() || text.size() > maxDigits) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    const int digit = HexDigit(c);
    if (digit < 0) return std::nullopt;
    value = (value << 4) | static_cast<std::uint32_t>(digit);
  }
  return value;
}

void AppendCodePoint(std::string& out, std::uint32_t cp) {
  if (cp < 0x100) {
    out += static_cast<char>(cp);  // the 8-bit character set of the key and value names
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// UTF-16LE to 8-bit text; a trailing odd byte is dropped, an unpaired
// surrogate becomes U+FFFD.
std::string DecodeUtf16(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() / 2);
  const auto unit = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i])) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i + 1])) << 8);
  };
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    std::uint32_t cp = unit(i);
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 3 < bytes.size()) {
      const std::uint32_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
    AppendCodePoint(out, cp);
  }
  return out;
}

bool IsRootKeyName(std::string_view name) {
  const std::string folded = FoldRegistryName(name);
  return folded == "hkey_local_machine" || folded == "hkey_current_user" ||
         folded == "hkey_classes_root" || folded == "hkey_users" ||
         folded == "hkey_current_config";
}

// A quoted text starting at text[0] == '"'. \\ and \" are escapes; any other
// backslash is kept as it is. `rest` receives what follows the closing quote.
bool ParseQuoted(std::string_view text, std::string& out, std::string_view& rest) {
  out.clear();
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      rest = text.substr(i + 1);
      return true;
    }
    if (c == '\\' && i + 1 < text.size() && (text[i + 1] == '\\' || text[i + 1] == '"')) {
      out += text[++i];
    } else {
      out += c;
    }
  }
  return false;
}

// The physical lines of a text, numbered from 1, without their line ends.
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {}
  bool Next(std::string_view& line) {
    if (pos_ >= text_.size()) return false;
    const std::size_t end = text_.find('\n', pos_);
    line = text_.substr(pos_, end == std::string_view::npos ? std::string_view::npos : end - pos_);
    pos_ = end == std::string_view::npos ? text_.size() : end + 1;
    ++number_;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return true;
  }
  std::size_t number() const { return number_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t number_ = 0;
};

class Parser {
 public:
  Parser(std::string_view text, bool utf16, RegistryDocument& document, ParseError& error)
      : lines_(text), utf16_(utf16), document_(document), error_(error) {}

  bool Run() {
    std::string_view line;
    bool header = false;
    while (lines_.Next(line)) {
      const std::string_view trimmed = TrimRight(TrimLeft(line));
      if (trimmed.empty()) continue;
      if (trimmed == kRegistryFileHeader || trimmed == "REGEDIT4") {
        header = true;
        break;
      }
      return Fail(lines_.number(), std::string("not a registry export: the first line must be \"") +
                                       std::string(kRegistryFileHeader) + "\"");
    }
    if (!header) return true;  // nothing but blank lines: an empty store
    while (lines_.Next(line)) {
      const std::size_t number = lines_.number();
      const std::string_view entry = TrimLeft(line);
      if (TrimRight(entry).empty()) continue;
      bool ok = false;
      switch (entry.front()) {
        case ';':
          document_.AddComment(current_ ? &*current_ : nullptr, std::string(TrimRight(entry)));
          ok = true;
          break;
        case '[':
          ok = KeyLine(number, TrimRight(entry));
          break;
        case '"':
        case '@':
          ok = ValueLine(number, entry);
          break;
        default:
          ok = Fail(number, "unexpected text: expected a [key], a \"value\"= line or a ; comment");
      }
      if (!ok) return false;
    }
    return true;
  }

 private:
  bool Fail(std::size_t line, std::string message) {
    error_.line = line;
    error_.message = std::move(message);
    return false;
  }

  bool KeyLine(std::size_t number, std::string_view entry) {
    if (entry.size() < 2 || entry.back() != ']') return Fail(number, "a key line must end with ']'");
    std::string_view inner = entry.substr(1, entry.size() - 2);
    if (!inner.empty() && inner.front() == '-') {
      return Fail(number, "removing keys ([-...]) is not supported in a settings file");
    }
    KeyPath path;
    while (true) {
      const std::size_t cut = inner.find('\\');
      const std::string_view level = inner.substr(0, cut);
      if (level.empty()) return Fail(number, "empty key name in the key path");
      if (!IsValidRegistryName(level, kMaxRegistryKeyName)) {
        return Fail(number, "key name longer than 255 characters or with a control character");
      }
      path.emplace_back(level);
      if (cut == std::string_view::npos) break;
      inner.remove_prefix(cut + 1);
    }
    if (!IsRootKeyName(path.front())) {
      return Fail(number, "unknown root key \"" + path.front() + "\"");
    }
    document_.CreateKey(path);
    current_ = std::move(path);
    return true;
  }

  bool ValueLine(std::size_t number, std::string_view entry) {
    if (!current_) return Fail(number, "a value before the first [key] line");
    std::string name;
    std::string_view rest;
    if (entry.front() == '@') {
      rest = entry.substr(1);
    } else if (!ParseQuoted(entry, name, rest)) {
      return Fail(number, "value name without its closing quote");
    }
    if (!IsValidRegistryName(name, kMaxRegistryValueName)) {
      return Fail(number, "value name too long or with a control character");
    }
    rest = TrimLeft(rest);
    if (rest.empty() || rest.front() != '=') return Fail(number, "expected '=' after the value name");
    rest = TrimLeft(rest.substr(1));

    std::uint32_t type = REG_SZ;
    std::vector<std::uint8_t> data;
    if (!rest.empty() && rest.front() == '"') {
      std::string text;
      std::string_view after;
      if (!ParseQuoted(rest, text, after)) return Fail(number, "text without its closing quote");
      if (!TrimRight(after).empty()) return Fail(number, "unexpected text after the closing quote");
      if (text.size() > kMaxRegistryValueSize) return Fail(number, "value larger than 64 KiB");
      data.assign(text.begin(), text.end());
    } else if (StartsWithNoCase(rest, "dword:")) {
      const auto value = ParseHexNumber(TrimRight(rest.substr(6)), 8);
      if (!value) return Fail(number, "dword: needs 1 to 8 hexadecimal digits");
      type = REG_DWORD;
      data = {static_cast<std::uint8_t>(*value), static_cast<std::uint8_t>(*value >> 8),
              static_cast<std::uint8_t>(*value >> 16), static_cast<std::uint8_t>(*value >> 24)};
    } else if (StartsWithNoCase(rest, "hex")) {
      if (!HexValue(number, rest.substr(3), type, data)) return false;
    } else if (!rest.empty() && rest.front() == '-') {
      return Fail(number, "removing values (=-) is not supported in a settings file");
    } else {
      return Fail(number, "unknown value: expected \"text\", dword: or hex:");
    }
    document_.SetValue(*current_, name, type, std::move(data));
    return true;
  }

  // `rest` follows "hex": ":" or "(N):", then bytes, possibly continued on
  // the following lines with a trailing '\'.
  bool HexValue(std::size_t number, std::string_view rest, std::uint32_t& type,
                std::vector<std::uint8_t>& data) {
    type = REG_BINARY;
    if (!rest.empty() && rest.front() == '(') {
      const std::size_t close = rest.find(')');
      const auto value = close == std::string_view::npos
                             ? std::nullopt
                             : ParseHexNumber(rest.substr(1, close - 1), 8);
      if (!value) return Fail(number, "hex(N): needs a hexadecimal type number");
      type = *value;
      rest.remove_prefix(close + 1);
    }
    if (rest.empty() || rest.front() != ':') return Fail(number, "expected ':' after hex");
    std::string joined(TrimRight(rest.substr(1)));
    while (!joined.empty() && joined.back() == '\\') {
      joined.pop_back();
      std::string_view next;
      if (!lines_.Next(next)) return Fail(number, "continuation '\\' at the end of the file");
      joined += TrimRight(TrimLeft(next));
      if (joined.size() > kMaxRegistryEntryLength) return Fail(number, "value larger than 64 KiB");
    }
    std::string_view list = TrimRight(TrimLeft(joined));
    while (!list.empty()) {
      const std::size_t comma = list.find(',');
      const std::string_view token = TrimRight(TrimLeft(list.substr(0, comma)));
      const auto byte = ParseHexNumber(token, 2);
      if (!byte) return Fail(number, "hex data must be bytes of 1 or 2 hexadecimal digits separated by commas");
      if (data.size() >= kMaxRegistryValueSize) return Fail(number, "value larger than 64 KiB");
      data.push_back(static_cast<std::uint8_t>(*byte));
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
      list = TrimLeft(list);  // a trailing comma ends the list
    }
    if (utf16_ && (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ)) {
      const std::string text = DecodeUtf16(std::string(data.begin(), data.end()));
      data.assign(text.begin(), text.end());
    }
    return true;
  }

  Lines lines_;
  bool utf16_;
  RegistryDocument& document_;
  ParseError& error_;
  std::optional<KeyPath> current_;
};

// ---- Writing ---------------------------------------------------------------

void AppendQuoted(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
}

bool IsPrintableAscii(const std::vector<std::uint8_t>& data) {
  for (std::uint8_t b : data) {
    if (b < 0x20 || b > 0x7E) return false;
  }
  return true;
}

void AppendValue(std::string& out, const RegistryValue& value) {
  const std::size_t lineStart = out.size();
  if (value.name.empty()) {
    out += '@';
  } else {
    AppendQuoted(out, value.name);
  }
  out += '=';
  if (value.type == REG_SZ && IsPrintableAscii(value.data)) {
    AppendQuoted(out, std::string(value.data.begin(), value.data.end()));
    out += '\n';
    return;
  }
  std::array<char, 32> buffer{};
  if (value.type == REG_DWORD && value.data.size() == 4) {
    const std::uint32_t number = static_cast<std::uint32_t>(value.data[0]) |
                                 (static_cast<std::uint32_t>(value.data[1]) << 8) |
                                 (static_cast<std::uint32_t>(value.data[2]) << 16) |
                                 (static_cast<std::uint32_t>(value.data[3]) << 24);
    std::snprintf(buffer.data(), buffer.size(), "dword:%08x\n", number);
    out += buffer.data();
    return;
  }
  if (value.type == REG_BINARY) {
    out += "hex:";
  } else {
    std::snprintf(buffer.data(), buffer.size(), "hex(%x):", value.type);
    out += buffer.data();
  }
  // Lines of at most 80 characters, continued with '\' as exports are.
  std::size_t column = out.size() - lineStart;
  for (std::size_t i = 0; i < value.data.size(); ++i) {
    if (i > 0 && column + 3 > 77) {
      out += "\\\n  ";
      column = 2;
    }
    std::snprintf(buffer.data(), buffer.size(), i + 1 < value.data.size() ? "%02x," : "%02x",
                  value.data[i]);
    out += buffer.data();
    column += 3;
  }
  out += '\n';
}

// ---- Files -----------------------------------------------------------------

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

std::string ParentFolder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// mkdir -p; new folders are private to the user, as configuration folders are.
bool MakeFolders(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  if (errno != ENOENT) return false;
  const std::string parent = ParentFolder(folder);
  if (parent != folder && !MakeFolders(parent)) return false;
  return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

std::string ErrnoText(int error) { return std::strerror(error); }

}  // namespace

bool ParseRegistryText(std::string_view bytes, RegistryDocument& document, ParseError& error) {
  document = RegistryDocument{};
  error.line = 0;
  error.message.clear();
  if (bytes.size() > kMaxRegistryFileSize) {
    error.message = "larger than 1 MiB";
    return false;
  }
  std::string decoded;
  bool utf16 = false;
  if (bytes.starts_with("\xFF\xFE")) {
    if (bytes.size() % 2 != 0) {
      error.message = "UTF-16 file with an odd number of bytes";
      return false;
    }
    decoded = DecodeUtf16(bytes.substr(2));
    utf16 = true;
  } else if (bytes.starts_with("\xFE\xFF")) {
    error.line = 1;
    error.message = "UTF-16 big-endian files are not supported; save it as UTF-16LE or UTF-8";
    return false;
  } else if (bytes.starts_with("\xEF\xBB\xBF")) {
    decoded = bytes.substr(3);
  } else {
    decoded = bytes;
  }
  Parser parser(decoded, utf16, document, error);
  if (!parser.Run()) {
    document = RegistryDocument{};
    return false;
  }
  return true;
}

std::string FormatRegistryText(const RegistryDocument& document) {
  std::string out(kRegistryFileHeader);
  out += '\n';
  for (const RegistryComment& comment : document.preamble()) {
    out += comment.text;
    out += '\n';
  }
  for (const RegistryKey& key : document.keys()) {
    out += "\n[";
    for (std::size_t i = 0; i < key.path.size(); ++i) {
      if (i > 0) out += '\\';
      out += key.path[i];
    }
    out += "]\n";
    for (const RegistryItem& item : key.items) {
      if (const auto* value = std::get_if<RegistryValue>(&item)) {
        AppendValue(out, *value);
      } else {
        out += std::get<RegistryComment>(item).text;
        out += '\n';
      }
    }
  }
  return out;
}

std::string DefaultRegistryPath() {
  const auto variable = [](const char* name) -> std::string {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
  };
  if (std::string path = variable("TACHYRA_REGISTRY"); !path.empty()) return path;
  // A relative XDG_CONFIG_HOME is invalid and ignored, as the XDG rules say.
  if (std::string config = variable("XDG_CONFIG_HOME"); !config.empty() && config.front() == '/') {
    return config + "/tachyra/settings.reg";
  }
  std::string home = variable("HOME");
  if (home.empty()) {
    std::array<char, 4096> buffer{};
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr) {
      home = found->pw_dir;
    }
  }
  if (home.empty()) return {};
  return home + "/.config/tachyra/settings.reg";
}

std::string ParseError::describe() const {
  if (line == 0) return path + ": " + message;
  return path + ":" + std::to_string(line) + ": " + message;
}

// ---- FileRegistry ----------------------------------------------------------

FileRegistry::FileRegistry(std::string path) : path_(std::move(path)) {}

bool FileRegistry::Load(RegistryDocument& document) {
  document = RegistryDocument{};
  loadError_.reset();
  const auto fail = [&](std::size_t line, std::string message) {
    loadError_ = ParseError{path_, line, std::move(message)};
    return false;
  };
  if (path_.empty()) {
    return fail(0, "no place for the settings file: set TACHYRA_REGISTRY or HOME");
  }
  // Non-blocking, so that a FIFO in its place cannot stall the program.
  FileDescriptor fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    if (errno == ENOENT) return true;
    return fail(0, "cannot open: " + ErrnoText(errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(0, "cannot read: " + ErrnoText(errno));
  if (!S_ISREG(st.st_mode)) return fail(0, "not a regular file");
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxRegistryFileSize) {
    return fail(0, "larger than 1 MiB");
  }
  std::string bytes;
  std::array<char, 16384> chunk{};
  while (true) {
    const ssize_t got = ::read(fd.get(), chunk.data(), chunk.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(0, "cannot read: " + ErrnoText(errno));
    }
    if (got == 0) break;
    bytes.append(chunk.data(), static_cast<std::size_t>(got));
    if (bytes.size() > kMaxRegistryFileSize) return fail(0, "larger than 1 MiB");
  }
  ParseError error;
  if (!ParseRegistryText(bytes, document, error)) {
    error.path = path_;
    loadError_ = std::move(error);
    return false;
  }
  return true;
}

LSTATUS FileRegistry::KeyExists(const KeyPath& path, bool& exists) {
  RegistryDocument document;
  if (!Load(document)) return ERROR_BADDB;
  exists = document.KeyExists(path);
  return ERROR_SUCCESS;
}

LSTATUS FileRegistry::CreateKey(const KeyPath& path, bool& created) {
  created = false;
  bool exists = false;
  if (const LSTATUS status = KeyExists(path, exists); status != ERROR_SUCCESS || exists) {
    return status;
  }
  return Modify([&](RegistryDocument& document) {
    created = document.CreateKey(path);
    return created;
  });
}

LSTATUS FileRegistry::ReadValue(const KeyPath& path, std::string_view name, RegistryValue& value) {
  RegistryDocument document;
  if (!Load(document)) return ERROR_BADDB;
  const RegistryValue* found = document.FindValue(path, name);
  if (found == nullptr) return ERROR_FILE_NOT_FOUND;
  value = *found;
  return ERROR_SUCCESS;
}

LSTATUS FileRegistry::WriteValue(const KeyPath& path, std::string_view name, std::uint32_t type,
                                 std::span<const std::uint8_t> data) {
  return Modify([&](RegistryDocument& document) {
    const RegistryValue* old = document.FindValue(path, name);
    if (old != nullptr && old->type == type &&
        std::equal(old->data.begin(), old->data.end(), data.begin(), data.end())) {
      return false;
    }
    document.SetValue(path, name, type, {data.begin(), data.end()});
    return true;
  });
}

LSTATUS FileRegistry::Modify(const std::function<bool(RegistryDocument&)>& change) {
  if (path_.empty()) {
    RegistryDocument ignored;
    Load(ignored);  // records why
    return ERROR_CANTWRITE;
  }
  // Write through a symbolic link to the file it names, so the link stays.
  std::string target = path_;
  struct stat st {};
  if (::lstat(path_.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* resolved = ::realpath(path_.c_str(), nullptr)) {
      target = resolved;
      std::free(resolved);
    }
  }
  if (!MakeFolders(ParentFolder(target))) return ERROR_CANTWRITE;

  // Every writer holds this lock from reading the file to renaming the new
  // one, so no change made in between is lost.
  const std::string lockPath = target + ".lock";
  FileDescriptor lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0) return ERROR_CANTWRITE;
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return ERROR_CANTWRITE;
  }
  RegistryDocument document;
  if (!Load(document)) return ERROR_BADDB;
  if (!change(document)) return ERROR_SUCCESS;
  const std::string text = FormatRegistryText(document);
  // Never write what could not be read back.
  if (text.size() > kMaxRegistryFileSize) return ERROR_CANTWRITE;
  return WriteFile(target, text);
}

LSTATUS FileRegistry::WriteFile(const std::string& target, const std::string& text) {
  const std::string temporary = target + ".tmp";
  // Under the lock a temporary file can only be left over from a writer
  // that died; start afresh.
  ::unlink(temporary.c_str());
  FileDescriptor fd(
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (fd.get() < 0) return ERROR_CANTWRITE;
  struct stat old {};
  if (::stat(target.c_str(), &old) == 0) ::fchmod(fd.get(), old.st_mode & 07777);
  const bool written = WriteAll(fd.get(), text) && ::fsync(fd.get()) == 0;
  const bool closed = ::close(fd.release()) == 0;
  if (!written || !closed) {
    ::unlink(temporary.c_str());
    return ERROR_CANTWRITE;
  }
  if (writeHook_) writeHook_("temp-written");
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return ERROR_CANTWRITE;
  }
  if (writeHook_) writeHook_("renamed");
  FileDescriptor folder(::open(ParentFolder(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() >= 0) ::fsync(folder.get());
  return ERROR_SUCCESS;
}

}  // namespace tachyra::platform
