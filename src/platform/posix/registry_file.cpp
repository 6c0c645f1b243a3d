/*
 * Reads and writes a settings store in the text format of registry exports. ParseRegistryText
 * picks the encoding from the byte-order mark and runs the line Parser, which fills a
 * RegistryDocument with keys, values and comments while enforcing the size limits.
 * FormatRegistryText turns a document back into that text. FileRegistry caches the parsed document
 * in a Snapshot tied to the file's identity, so the file is parsed again only when stat shows
 * another file. A change runs BeginUpdate, which takes the lock and rereads the file, then Change,
 * which edits the snapshot and marks it dirty, then EndUpdate. EndUpdate stores a dirty document
 * through a temporary file and a rename, then drops the lock.
 */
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
#include <new>
#include <utility>

#include "platform/bytes.h"

namespace tachyra::platform {

namespace {

// ---- Text helpers ----------------------------------------------------------

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Blanks are space, tab and carriage return; newlines never reach these helpers because Lines has
// already split on them.
std::string_view TrimLeft(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  return text;
}

std::string_view TrimRight(std::string_view text) {
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Lets "DWORD:" and "Hex:" match as exported files may write them.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalsIgnoreCaseAscii(text.substr(0, prefix.size()), prefix);
}

// Code points below 0x100 become one byte each, so U+00E9 is the single byte 0xE9. Only larger
// ones are UTF-8-encoded: U+0100 becomes C4 80.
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
  // Reads the little-endian unit at byte `i`; the loop guarantees `i + 1` is in range.
  const auto unit = [&](std::size_t i) {
    const std::array<std::uint8_t, 2> pair{static_cast<std::uint8_t>(bytes[i]),
                                           static_cast<std::uint8_t>(bytes[i + 1])};
    return std::uint32_t{getLe16(pair, 0)};
  };
  // `i + 1 < size` stops before a lone final byte.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    std::uint32_t cp = unit(i);
    // A high surrogate followed by a low one combines: D83D DE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = 0x1F600. A high surrogate without a low one is left alone here and decoded next.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 3 < bytes.size()) {
      const std::uint32_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    // Catches lone surrogates of either kind, including a high one whose partner was missing or
    // invalid; the unit after it is still decoded on its own.
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
    AppendCodePoint(out, cp);
  }
  return out;
}

// Case-insensitive, and only the five full names count; an abbreviation such as HKLM is rejected.
bool IsRootKeyName(std::string_view name) {
  const std::string folded = foldAscii(name);
  return folded == "hkey_local_machine" || folded == "hkey_current_user" ||
         folded == "hkey_classes_root" || folded == "hkey_users" ||
         folded == "hkey_current_config";
}

// A quoted text starting at text[0] == '"'. \\ and \" are escapes; any other
// backslash is kept as it is. `rest` receives what follows the closing quote.
bool ParseQuoted(std::string_view text, std::string& out, std::string_view& rest) {
  // Returns false when no closing quote follows, leaving `out` with what was read. `"C:\dir"`
  // gives C:\dir, because a backslash before an ordinary character stays.
  out.clear();
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      rest = text.substr(i + 1);
      return true;
    }
    // A backslash directly before the closing quote escapes it, so a value ending in one backslash
    // must be written with `\\`, as AppendQuoted does.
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
  // Hands out one physical line per call. A last line without a newline is still returned, and a
  // text ending in a newline yields no extra empty line. One trailing CR is removed, so CRLF files
  // read the same.
  bool Next(std::string_view& line) {
    if (pos_ >= text_.size()) return false;
    const std::size_t end = text_.find('\n', pos_);
    line = text_.substr(pos_, end == std::string_view::npos ? std::string_view::npos : end - pos_);
    pos_ = end == std::string_view::npos ? text_.size() : end + 1;
    // The count includes continuation lines that HexValue consumes, so later error line numbers
    // stay true to the file.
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

// Fills `document_` line by line and sets `error_` on the first failure. `current_` is the key of
// the last [key] line, and later values and comments belong to it.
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
      // Only the first non-blank line is tested; both header spellings are accepted.
      if (trimmed == kRegistryFileHeader || trimmed == "REGEDIT4") {
        header = true;
        break;
      }
      return Fail(lines_.number(), std::string("not a registry export: the first line must be \"") +
                                       std::string(kRegistryFileHeader) + "\"");
    }
    // An empty text, or one holding only blank lines, is an empty store rather than an error.
    if (!header) return true;  // nothing but blank lines: an empty store
    while (lines_.Next(line)) {
      const std::size_t number = lines_.number();
      const std::string_view entry = TrimLeft(line);
      if (TrimRight(entry).empty()) continue;
      bool ok = false;
      switch (entry.front()) {
        case ';':
          // Comments before the first key go to the preamble (null key); later ones stay with the
          // current key, with leading blanks removed.
          document_.AddComment(current_ ? &*current_ : nullptr, std::string(TrimRight(entry)));
          // The count is checked after adding, so exactly kMaxRegistryComments comment lines pass
          // and one more fails.
          ok = document_.commentCount() <= kMaxRegistryComments ||
               Fail(number, "more than " + std::to_string(kMaxRegistryComments) + " comment lines");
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
  // Always returns false, so callers can write `return Fail(...)` or `ok = ... || Fail(...)`.
  bool Fail(std::size_t line, std::string message) {
    error_.line = line;
    error_.message = std::move(message);
    return false;
  }

  // `entry` is trimmed on both sides. "[HKEY_CURRENT_USER\Software\X]" gives the path
  // {HKEY_CURRENT_USER, Software, X}.
  bool KeyLine(std::size_t number, std::string_view entry) {
    if (entry.size() < 2 || entry.back() != ']') return Fail(number, "a key line must end with ']'");
    std::string_view inner = entry.substr(1, entry.size() - 2);
    if (!inner.empty() && inner.front() == '-') {
      return Fail(number, "removing keys ([-...]) is not supported in a settings file");
    }
    KeyPath path;
    while (true) {
      // A doubled or trailing backslash, or "[]", produces an empty level and fails.
      const std::size_t cut = inner.find('\\');
      const std::string_view level = inner.substr(0, cut);
      if (level.empty()) return Fail(number, "empty key name in the key path");
      if (!IsValidRegistryName(level, kMaxRegistryKeyName)) {
        return Fail(number, "key name longer than 255 characters or with a control character");
      }
      // Tested before each level is added, so a path may reach kMaxRegistryDepth levels and one
      // more fails.
      if (path.size() >= kMaxRegistryDepth) {
        return Fail(number, "key path deeper than " + std::to_string(kMaxRegistryDepth) + " levels");
      }
      path.emplace_back(level);
      if (cut == std::string_view::npos) break;
      inner.remove_prefix(cut + 1);
    }
    // The root name is checked only after the whole path has been split and validated.
    if (!IsRootKeyName(path.front())) {
      return Fail(number, "unknown root key \"" + path.front() + "\"");
    }
    document_.CreateKey(path);
    if (document_.keyCount() > kMaxRegistryKeys) {
      return Fail(number, "more than " + std::to_string(kMaxRegistryKeys) + " keys");
    }
    // Set only on success, so a bad key line never becomes the target of later values.
    current_ = std::move(path);
    return true;
  }

  bool ValueLine(std::size_t number, std::string_view entry) {
    if (!current_) return Fail(number, "a value before the first [key] line");
    std::string name;
    std::string_view rest;
    // '@' names the default value with an empty name; a quoted "" name ends up with the same empty
    // name.
    if (entry.front() == '@') {
      rest = entry.substr(1);
    } else if (!ParseQuoted(entry, name, rest)) {
      return Fail(number, "value name without its closing quote");
    }
    if (!IsValidRegistryName(name, kMaxRegistryValueName)) {
      return Fail(number, "value name too long or with a control character");
    }
    rest = TrimLeft(rest);
    // Blanks are allowed on both sides of '='.
    if (rest.empty() || rest.front() != '=') return Fail(number, "expected '=' after the value name");
    rest = TrimLeft(rest.substr(1));

    std::uint32_t type = REG_SZ;
    std::vector<std::uint8_t> data;
    // Quoted text is stored as its bytes without a terminating NUL, after ParseQuoted has resolved
    // the escapes.
    if (!rest.empty() && rest.front() == '"') {
      std::string text;
      std::string_view after;
      if (!ParseQuoted(rest, text, after)) return Fail(number, "text without its closing quote");
      if (!TrimRight(after).empty()) return Fail(number, "unexpected text after the closing quote");
      // The limit applies to the unescaped text.
      if (text.size() > kMaxRegistryValueSize) return Fail(number, "value larger than 64 KiB");
      data.assign(text.begin(), text.end());
    } else if (StartsWithNoCase(rest, "dword:")) {
      // "dword:0000002a" gives 42, stored little-endian as 2a 00 00 00.
      const auto value = parseDigits<std::uint32_t>(TrimRight(rest.substr(6)), 16, 8);
      if (!value) return Fail(number, "dword: needs 1 to 8 hexadecimal digits");
      type = REG_DWORD;
      data.resize(4);
      putLe32(data, 0, *value);
    } else if (StartsWithNoCase(rest, "hex")) {
      if (!HexValue(number, rest.substr(3), type, data)) return false;
    } else if (!rest.empty() && rest.front() == '-') {
      return Fail(number, "removing values (=-) is not supported in a settings file");
    } else {
      return Fail(number, "unknown value: expected \"text\", dword: or hex:");
    }
    document_.SetValue(*current_, name, type, std::move(data));
    if (document_.valueCount() > kMaxRegistryValues) {
      return Fail(number, "more than " + std::to_string(kMaxRegistryValues) + " values");
    }
    return true;
  }

  // `rest` follows "hex": ":" or "(N):", then bytes, possibly continued on
  // the following lines with a trailing '\'.
  bool HexValue(std::size_t number, std::string_view rest, std::uint32_t& type,
                std::vector<std::uint8_t>& data) {
    // Plain "hex:" is REG_BINARY; "hex(2):" sets type 2, since N is read as hexadecimal.
    type = REG_BINARY;
    if (!rest.empty() && rest.front() == '(') {
      const std::size_t close = rest.find(')');
      const auto value = close == std::string_view::npos
                             ? std::nullopt
                             : parseDigits<std::uint32_t>(rest.substr(1, close - 1), 16, 8);
      if (!value) return Fail(number, "hex(N): needs a hexadecimal type number");
      type = *value;
      rest.remove_prefix(close + 1);
    }
    if (rest.empty() || rest.front() != ':') return Fail(number, "expected ':' after hex");
    // A trailing '\' pulls in the next physical line, trimmed. Errors still report the value's
    // first line, though Lines has moved on.
    std::string joined(TrimRight(rest.substr(1)));
    while (!joined.empty() && joined.back() == '\\') {
      joined.pop_back();
      std::string_view next;
      if (!lines_.Next(next)) return Fail(number, "continuation '\\' at the end of the file");
      joined += TrimRight(TrimLeft(next));
      // The joined length is checked after each addition, so an endless continuation fails before
      // any byte is parsed.
      if (joined.size() > kMaxRegistryEntryLength) return Fail(number, "value larger than 64 KiB");
    }
    std::string_view list = TrimRight(TrimLeft(joined));
    // "01, 2,ff" gives 01 02 ff. After a trailing comma the list is empty and the loop ends, so
    // "01,02," gives two bytes.
    while (!list.empty()) {
      const std::size_t comma = list.find(',');
      const std::string_view token = TrimRight(TrimLeft(list.substr(0, comma)));
      const auto byte = parseDigits<std::uint32_t>(token, 16, 2);
      if (!byte) return Fail(number, "hex data must be bytes of 1 or 2 hexadecimal digits separated by commas");
      if (data.size() >= kMaxRegistryValueSize) return Fail(number, "value larger than 64 KiB");
      data.push_back(static_cast<std::uint8_t>(*byte));
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
      list = TrimLeft(list);  // a trailing comma ends the list
    }
    // In a UTF-16 export, string types written as hex hold UTF-16LE bytes; they are decoded so the
    // document holds the same 8-bit text as a quoted value. A terminating 00 00 becomes one 0
    // byte.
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
  // Empty until the first successful [key] line; ValueLine refuses values while it is empty.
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

// True for empty data, so an empty REG_SZ is written as "".
bool IsPrintableAscii(const std::vector<std::uint8_t>& data) {
  for (std::uint8_t b : data) {
    if (b < 0x20 || b > 0x7E) return false;
  }
  return true;
}

// `lineStart` lets the column count include the value name written first.
void AppendValue(std::string& out, const RegistryValue& value) {
  const std::size_t lineStart = out.size();
  if (value.name.empty()) {
    out += '@';
  } else {
    AppendQuoted(out, value.name);
  }
  out += '=';
  // A REG_SZ holding a NUL, tab or any byte outside 0x20 to 0x7E falls through and is written as
  // hex(N) with its own type number.
  if (value.type == REG_SZ && IsPrintableAscii(value.data)) {
    AppendQuoted(out, std::string(value.data.begin(), value.data.end()));
    out += '\n';
    return;
  }
  std::array<char, 32> buffer{};
  // Only a 4-byte REG_DWORD uses the dword: form; any other length is written as hex(N).
  if (value.type == REG_DWORD && value.data.size() == 4) {
    const std::uint32_t number = getLe32(value.data, 0);
    // Eight lowercase digits: 42 becomes dword:0000002a.
    std::snprintf(buffer.data(), buffer.size(), "dword:%08x\n", number);
    out += buffer.data();
    return;
  }
  if (value.type == REG_BINARY) {
    out += "hex:";
  } else {
    // The type goes out in hexadecimal, as HexValue reads it back.
    std::snprintf(buffer.data(), buffer.size(), "hex(%x):", value.type);
    out += buffer.data();
  }
  // Lines of at most 80 characters, continued with '\' as exports are.
  std::size_t column = out.size() - lineStart;
  for (std::size_t i = 0; i < value.data.size(); ++i) {
    // The line wraps before a byte would carry it past 77 columns. With the name "x", the prefix
    // "x"=hex: is 8 columns, so the first line holds 23 bytes (8 + 23 × 3 = 77) before the '\'.
    if (i > 0 && column + 3 > 77) {
      out += "\\\n  ";
      column = 2;
    }
    // The last byte has no comma, so the list ends without an empty entry.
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
  // Owns one descriptor, closing it on reset or destruction; release() hands it on without
  // closing. Copying is deleted so no descriptor is closed twice.
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// "settings.reg" gives ".", "/x" gives "/", and "/a/b/c" gives "/a/b".
std::string ParentFolder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string ErrnoText(int error) { return std::strerror(error); }

std::string ModeText(mode_t mode) {
  std::array<char, 8> buffer{};
  // Keeps the permission and set-id bits as four octal digits: a regular file of mode 0644 gives
  // "0644".
  std::snprintf(buffer.data(), buffer.size(), "%04o", static_cast<unsigned>(mode & 07777));
  return buffer.data();
}

bool IsRoot() { return ::geteuid() == 0; }

// mkdir -p; new folders are private to the user, as configuration folders
// are, and those root makes belong to the owner of the folder above them.
bool MakeFolders(const std::string& folder, std::string& why) {
  // Works from the top down: a missing folder first makes its parent, then itself. A path that
  // exists but is not a folder fails.
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    why = folder + " is not a folder";
    return false;
  }
  if (errno != ENOENT) {
    why = "cannot reach the folder " + folder + " (" + ErrnoText(errno) + ")";
    return false;
  }
  const std::string parent = ParentFolder(folder);
  // ParentFolder returns "/" and "." unchanged, which ends the recursion.
  if (parent != folder && !MakeFolders(parent, why)) return false;
  // EEXIST is accepted because another process may create the folder in between.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    why = "cannot create the folder " + folder + " (" + ErrnoText(errno) + ")";
    return false;
  }
  struct stat above {};
  // Only root changes ownership, giving each new folder the owner and group of the folder above
  // it.
  if (IsRoot() && ::stat(parent.c_str(), &above) == 0) {
    if (::chown(folder.c_str(), above.st_uid, above.st_gid) != 0) {
      why = "cannot give the new folder " + folder + " its owner (" + ErrnoText(errno) + ")";
      return false;
    }
  }
  return true;
}

// `path` with symbolic links in its last component followed, whether what
// they name exists or not, so that a write replaces the file a link names
// and keeps the link.
bool FollowLinks(const std::string& path, std::string& target, std::string& why) {
  // Follows at most 40 links. When lstat fails, as for a link to a missing file, the path reached
  // so far is the answer.
  target = path;
  for (int hop = 0; hop < 40; ++hop) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    std::array<char, 4096> buffer{};
    const ssize_t length = ::readlink(target.c_str(), buffer.data(), buffer.size());
    // readlink writes no terminator, and a result filling the whole buffer may be cut short, so it
    // counts as a failure.
    if (length < 0 || static_cast<std::size_t>(length) >= buffer.size()) {
      why = "cannot follow the symbolic link " + target +
            (length < 0 ? " (" + ErrnoText(errno) + ")" : std::string(" (too long)"));
      return false;
    }
    std::string next(buffer.data(), static_cast<std::size_t>(length));
    // A relative link is resolved against the link's own folder: "../shared/s.reg" at
    // "/h/t/settings.reg" gives "/h/t/../shared/s.reg".
    target = next.front() == '/' ? next : ParentFolder(target) + "/" + next;
  }
  why = "too many symbolic links from " + path;
  return false;
}

// Whether the user may write the file: its permission bits for them (and
// ACLs) decide; root, whom those do not stop, writes no file that has no
// write permission for anyone, as such a file is meant to stay as it is.
bool MayWrite(const std::string& path, const struct stat& st) {
  // For root, mode 0444 is refused and 0644 allowed. Others are checked against their effective
  // ids.
  if (IsRoot()) return (st.st_mode & 0222) != 0;
  return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

// Loops over partial writes and retries EINTR; on failure errno is left for the caller's message.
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

// What a failed write of the file means to its user.
std::string WriteErrorText(int error) {
  switch (error) {
    case ENOSPC:
      return "the disk is full (" + ErrnoText(error) + ")";
    case EDQUOT:
      return "the disk quota is used up (" + ErrnoText(error) + ")";
    case EROFS:
      return "the file system is read-only (" + ErrnoText(error) + ")";
    case EACCES:
    case EPERM:
      return "the folder is not writable for you (" + ErrnoText(error) + ")";
    default:
      return ErrnoText(error);
  }
}

}  // namespace

bool ParseRegistryText(std::string_view bytes, RegistryDocument& document, ParseError& error) {
  // Both outputs are reset first, so a failure never leaves an earlier document or message behind.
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
    // The size includes the two BOM bytes, so it has the same parity as the UTF-16 text after
    // them.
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
    // Without a BOM the bytes are taken as they are.
    decoded = bytes.substr(3);
  } else {
    decoded = bytes;
  }
  Parser parser(decoded, utf16, document, error);
  if (!parser.Run()) {
    // A failed parse leaves an empty document, never a partial one.
    document = RegistryDocument{};
    return false;
  }
  return true;
}

std::string FormatRegistryText(const RegistryDocument& document) {
  // The header is always written, so an empty document becomes one line that parses back as an
  // empty store.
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

// Tried in order: TACHYRA_REGISTRY, an absolute XDG_CONFIG_HOME, HOME, then the password entry.
// With none of them the result is empty, which Refresh and Lock report as having no place for the
// file.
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
    // Looks up the real uid; a failure or a too-small buffer just leaves `home` empty.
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

// The document read from the file, and which file that was. The file stays
// open so that its inode cannot be reused: another file at the path with the
// same inode, size and times is then the same file, unchanged.
struct FileRegistry::Snapshot {
  // Empty when the file does not exist, or when the file that exists failed to parse.
  RegistryDocument document;
  // False stands for a missing file; such a snapshot never matches a stat.
  bool exists = false;
  FileDescriptor pin;
  struct stat identity {};

  // Compares device, inode, size and modification and change times to the nanosecond. A write,
  // chmod or rename over the path alters at least one of them.
  bool Matches(const struct stat& st) const {
    return exists && st.st_dev == identity.st_dev && st.st_ino == identity.st_ino &&
           st.st_size == identity.st_size && st.st_mtim.tv_sec == identity.st_mtim.tv_sec &&
           st.st_mtim.tv_nsec == identity.st_mtim.tv_nsec &&
           st.st_ctim.tv_sec == identity.st_ctim.tv_sec &&
           st.st_ctim.tv_nsec == identity.st_ctim.tv_nsec;
  }
};

FileRegistry::FileRegistry(std::string path) : path_(std::move(path)) {}

// `lock_` is open only between Lock and EndUpdate; closing it also releases the flock.
FileRegistry::~FileRegistry() {
  if (lock_ >= 0) ::close(lock_);
}

// On any error the caller gets an empty document and false.
bool FileRegistry::Load(RegistryDocument& document) {
  const RegistryDocument* current = nullptr;
  if (Current(current) != ERROR_SUCCESS) {
    document = RegistryDocument{};
    return false;
  }
  document = *current;
  return true;
}

LSTATUS FileRegistry::Refresh() {
  // Every failure drops the snapshot and records a message with the settings path, so the next
  // call tries again from scratch.
  const auto fail = [&](std::size_t line, std::string message) {
    snapshot_.reset();
    loadError_ = ParseError{path_, line, std::move(message)};
    return ERROR_BADDB;
  };
  if (path_.empty()) return fail(0, "no place for the settings file: set TACHYRA_REGISTRY or HOME");
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0) {
    if (errno != ENOENT) return fail(0, "cannot open: " + ErrnoText(errno));
    // A missing file reads as an empty store. A snapshot already standing for a missing file is
    // kept as it is rather than replaced.
    if (!snapshot_ || snapshot_->exists) {
      snapshot_ = std::make_unique<Snapshot>();
    }
    loadError_.reset();
    return ERROR_SUCCESS;
  }
  // An unchanged file reuses both the document and any remembered parse error, so a broken file is
  // not parsed again.
  if (snapshot_ && snapshot_->Matches(st)) return loadError_ ? ERROR_BADDB : ERROR_SUCCESS;

  // Non-blocking, so that a FIFO in its place cannot stall the program.
  FileDescriptor fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    // The file vanished between stat and open; the retry takes the missing-file path.
    if (errno == ENOENT) return Refresh();  // removed in between
    return fail(0, "cannot open: " + ErrnoText(errno));
  }
  auto snapshot = std::make_unique<Snapshot>();
  snapshot->exists = true;
  // The identity comes from the opened descriptor, so it describes exactly the file being read.
  if (::fstat(fd.get(), &snapshot->identity) != 0) return fail(0, "cannot read: " + ErrnoText(errno));
  // Directories, FIFOs and devices are refused before anything is read.
  if (!S_ISREG(snapshot->identity.st_mode)) return fail(0, "not a regular file");
  if (static_cast<std::uintmax_t>(snapshot->identity.st_size) > kMaxRegistryFileSize) {
    return fail(0, "larger than 1 MiB");
  }
  // Counts actual reads; it does not change while Matches holds.
  ++fileReads_;
  std::string bytes;
  std::array<char, 65536> chunk{};
  while (true) {
    const ssize_t got = ::read(fd.get(), chunk.data(), chunk.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(0, "cannot read: " + ErrnoText(errno));
    }
    if (got == 0) break;
    bytes.append(chunk.data(), static_cast<std::size_t>(got));
    // Checked again while reading, since the file may have grown after fstat.
    if (bytes.size() > kMaxRegistryFileSize) return fail(0, "larger than 1 MiB");
  }
  ParseError error;
  bool parsed = false;
  try {
    parsed = ParseRegistryText(bytes, snapshot->document, error);
  } catch (const std::bad_alloc&) {
    return fail(0, "not enough memory to read it");
  }
  // The descriptor moves into the snapshot, so `fd` no longer closes it.
  snapshot->pin.reset(fd.release());
  snapshot_ = std::move(snapshot);
  if (!parsed) {
    // Kept with the file's identity, so an unchanged broken file is not
    // parsed again; its document is empty.
    error.path = path_;
    loadError_ = std::move(error);
    return ERROR_BADDB;
  }
  loadError_.reset();
  return ERROR_SUCCESS;
}

LSTATUS FileRegistry::Current(const RegistryDocument*& document) {
  // Outside an update every read checks the file again. Inside a successful update the locked
  // snapshot is used as it stands, so reads see that update's own changes.
  if (updateDepth_ == 0 || updateStatus_ != ERROR_SUCCESS) {
    if (const LSTATUS status = Refresh(); status != ERROR_SUCCESS) return status;
  }
  // A successful Refresh always leaves a snapshot, even for a missing file.
  document = &snapshot_->document;
  return ERROR_SUCCESS;
}

std::string FileRegistry::UnreadableText() const {
  return "the settings file cannot be read (" +
         (loadError_ ? loadError_->describe() : path_ + ": unknown problem") +
         "); nothing is written to it until it is fixed or removed";
}

LSTATUS FileRegistry::Lock() {
  if (path_.empty()) {
    return Fail(ERROR_CANTWRITE, "no place for the settings file: set TACHYRA_REGISTRY or HOME");
  }
  std::string why;
  // Links are followed first, so the lock, temporary and settings files all sit in the real file's
  // folder.
  if (!FollowLinks(path_, target_, why)) return Fail(ERROR_CANTWRITE, why);
  const std::string folder = ParentFolder(target_);
  if (!MakeFolders(folder, why)) return Fail(ERROR_CANTWRITE, why);

  // Every writer holds this lock from reading the file to renaming the new
  // one, so no change made in between is lost. Taking it needs only read
  // access, so a lock file someone else made does not stop a writer.
  const std::string lockPath = target_ + ".lock";
  constexpr int kLockFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  // O_EXCL shows whether this call made the lock file, which decides the ownership steps below.
  // O_NOFOLLOW refuses a link at the lock path.
  FileDescriptor lock(::open(lockPath.c_str(), kLockFlags | O_CREAT | O_EXCL, 0600));
  const bool created = lock.get() >= 0;
  // The retry opens the existing lock file without O_CREAT.
  if (!created && errno == EEXIST) lock.reset(::open(lockPath.c_str(), kLockFlags));
  if (lock.get() < 0) {
    // Saved before lstat can overwrite errno.
    const int error = errno;
    std::string owner;
    struct stat st {};
    if (::lstat(lockPath.c_str(), &st) == 0) {
      owner = S_ISLNK(st.st_mode) ? "; it is a symbolic link"
                                  : "; it belongs to uid " + std::to_string(st.st_uid) +
                                        ", mode " + ModeText(st.st_mode);
    }
    return Fail(ERROR_CANTWRITE, "cannot open the lock file " + lockPath + " (" +
                                     (error == ENOENT || error == EACCES ? ErrnoText(error)
                                                                         : WriteErrorText(error)) +
                                     owner + ")");
  }
  struct stat lockStat {};
  // Opening succeeded but the path holds something other than a regular file.
  if (::fstat(lock.get(), &lockStat) != 0 || !S_ISREG(lockStat.st_mode)) {
    return Fail(ERROR_CANTWRITE, "the lock file " + lockPath + " is not a regular file");
  }
  // The lock file belongs with the settings file (or, before there is one,
  // its folder): same owner and group, readable by whoever may read it.
  struct stat owner {};
  const bool fileExists = ::stat(target_.c_str(), &owner) == 0 && S_ISREG(owner.st_mode);
  if (fileExists || ::stat(folder.c_str(), &owner) == 0) {
    // Root gives the lock file the settings file's owner and group, or the folder's while there is
    // no settings file, so files root locks stay usable by their owner.
    if (IsRoot() && (lockStat.st_uid != owner.st_uid || lockStat.st_gid != owner.st_gid)) {
      if (::fchown(lock.get(), owner.st_uid, owner.st_gid) != 0) {
        return Fail(ERROR_CANTWRITE, "cannot give the lock file " + lockPath +
                                         " the settings file's owner (" + ErrnoText(errno) + ")");
      }
    } else if (created && lockStat.st_gid != owner.st_gid) {
      (void)::fchown(lock.get(), static_cast<uid_t>(-1), owner.st_gid);  // where we may
    }
    // A new lock file gets the settings file's read bits plus write for its owner: 0640 stays
    // 0640, and 0444 becomes 0644.
    if (created && fileExists) (void)::fchmod(lock.get(), (owner.st_mode & 0444) | S_IWUSR);
  }
  // Waits until any other writer has finished; EINTR is retried.
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) {
      return Fail(ERROR_CANTWRITE,
                  "cannot lock the lock file " + lockPath + " (" + ErrnoText(errno) + ")");
    }
  }
  lock_ = lock.release();
  return ERROR_SUCCESS;
}

LSTATUS FileRegistry::BeginUpdate() {
  // Nested calls only deepen the count and return the outermost call's status.
  if (updateDepth_++ > 0) return updateStatus_;
  dirty_ = false;
  updateStatus_ = Lock();
  // The file is read after the lock is held, so the document reflects every earlier writer.
  if (updateStatus_ == ERROR_SUCCESS && Refresh() != ERROR_SUCCESS) {
    updateStatus_ = Fail(ERROR_BADDB, UnreadableText());
  }
  return updateStatus_;
}

LSTATUS FileRegistry::EndUpdate() {
  // An EndUpdate without a matching BeginUpdate changes nothing.
  if (updateDepth_ == 0) return ERROR_INVALID_FUNCTION;
  if (--updateDepth_ > 0) return ERROR_SUCCESS;
  LSTATUS status = updateStatus_;
  // Only the outermost end stores, and only when some change actually modified the document.
  if (status == ERROR_SUCCESS && dirty_) status = Store();
  // Unstored edits are dropped, so the next read shows the file again and not those edits.
  if (status != ERROR_SUCCESS && dirty_) snapshot_.reset();  // changes not stored: read again
  dirty_ = false;
  // The lock is released whether or not storing succeeded.
  if (lock_ >= 0) ::close(std::exchange(lock_, -1));
  return status;
}

LSTATUS FileRegistry::Change(const std::function<bool(RegistryDocument&)>& change) {
  if (updateDepth_ == 0) {
    // Without an open update the change runs in its own. BeginUpdate's status is checked inside
    // through `updateStatus_`, and the first error among change and store is returned.
    BeginUpdate();
    const LSTATUS changed = Change(change);
    const LSTATUS stored = EndUpdate();
    return changed != ERROR_SUCCESS ? changed : stored;
  }
  if (updateStatus_ != ERROR_SUCCESS) return updateStatus_;
  // The callback returns true only when it modified the document; a no-op leaves `dirty_` false
  // and nothing is written.
  if (change(snapshot_->document)) dirty_ = true;
  return ERROR_SUCCESS;
}

LSTATUS FileRegistry::Store() {
  const RegistryDocument& document = snapshot_->document;
  const auto over = [&](std::size_t count, std::size_t limit, const char* what) {
    return Fail(ERROR_CANTWRITE, "it would hold " + std::to_string(count) + " " + what +
                                     ", more than the " + std::to_string(limit) +
                                     " a settings file may; nothing was written");
  };
  // Changes may have pushed the counts past what the parser accepts, so they are checked again
  // before writing.
  if (document.keyCount() > kMaxRegistryKeys) return over(document.keyCount(), kMaxRegistryKeys, "keys");
  if (document.valueCount() > kMaxRegistryValues) {
    return over(document.valueCount(), kMaxRegistryValues, "values");
  }
  const std::string text = FormatRegistryText(document);
  // Never write what could not be read back.
  if (text.size() > kMaxRegistryFileSize) {
    return Fail(ERROR_CANTWRITE, "it would grow to " + std::to_string(text.size()) +
                                     " bytes, more than the 1 MiB a settings file may hold; "
                                     "nothing was written");
  }
  return WriteFile(text);
}

LSTATUS FileRegistry::WriteFile(const std::string& text) {
  // The link-resolved path that Lock set.
  const std::string& target = target_;
  const std::string folder = ParentFolder(target);
  // Messages name the file when it is not the one the user named.
  const auto refuse = [&](std::string why) {
    return Fail(ERROR_CANTWRITE, (target == path_ ? std::string() : target + ": ") + std::move(why));
  };
  struct stat old {};
  const bool exists = ::stat(target.c_str(), &old) == 0;
  if (exists) {
    if (!S_ISREG(old.st_mode)) return refuse("it is not a regular file");
    // The lock may be held by someone who cannot write the settings file itself, so write access
    // is checked here.
    if (!MayWrite(target, old)) {
      return refuse("it is read-only for you (mode " + ModeText(old.st_mode) + ", owner uid " +
                    std::to_string(old.st_uid) + ")");
    }
    // The new file replaces the old one; only root can give it someone
    // else's ownership, and a file must not change hands by being saved.
    if (!IsRoot() && old.st_uid != ::geteuid()) {
      return refuse("it belongs to another user (uid " + std::to_string(old.st_uid) +
                    "), who would lose it to you");
    }
  }
  const std::string temporary = target + ".tmp";
  // Under the lock a temporary file can only be left over from a writer
  // that died; start afresh.
  ::unlink(temporary.c_str());
  // An existing file's temporary starts at 0600 and later takes the old mode. A new file is
  // created with 0666 minus the umask.
  FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                           exists ? 0600 : 0666));
  if (fd.get() < 0) {
    return refuse("cannot create " + temporary + " in its folder: " + WriteErrorText(errno));
  }
  const auto abandon = [&](std::string why) {
    ::unlink(temporary.c_str());
    return refuse(std::move(why));
  };
  struct stat above {};
  if (exists) {
    // Owner and group first: changing them clears set-id bits, the mode
    // then puts back exactly the old one.
    if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) &&
        ::fchown(fd.get(), old.st_uid, old.st_gid) != 0) {
      return abandon("the new file cannot keep the owner and group (uid " +
                     std::to_string(old.st_uid) + ", gid " + std::to_string(old.st_gid) +
                     ") of the old one (" + ErrnoText(errno) + ")");
    }
    // Copies permission and set-id bits exactly.
    if (::fchmod(fd.get(), old.st_mode & 07777) != 0) {
      return abandon("the new file cannot keep the old one's mode (" + ErrnoText(errno) + ")");
    }
  } else if (IsRoot() && ::stat(folder.c_str(), &above) == 0 &&
             ::fchown(fd.get(), above.st_uid, above.st_gid) != 0) {
    // Root gives a new settings file its folder's owner and group, as MakeFolders does for
    // folders.
    return abandon("cannot give the new file its folder's owner (" + ErrnoText(errno) + ")");
  }
  // fsync before the rename, so the path never names a file whose contents have not reached the
  // disk.
  if (!WriteAll(fd.get(), text) || ::fsync(fd.get()) != 0) {
    return abandon(WriteErrorText(errno) + "; the old file is unchanged");
  }
  // Called after the temporary file is complete and again after the rename.
  if (writeHook_) writeHook_("temp-written");
  // The temporary file is in the same folder, so the rename replaces the file in one step: readers
  // see the old file or the new one.
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    return abandon("cannot replace it: " + WriteErrorText(errno) + "; the old file is unchanged");
  }
  ++fileWrites_;
  if (writeHook_) writeHook_("renamed");
  // Syncing the folder records the rename on disk; a failure here is ignored.
  FileDescriptor folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folderFd.get() >= 0) ::fsync(folderFd.get());
  // What was written is what the file holds now: no need to read it back.
  snapshot_->exists = true;
  // The written descriptor now is the settings file. Its identity and pin let the next Refresh
  // recognise it without reading. If fstat fails, the snapshot is dropped and the next read loads
  // the file.
  if (::fstat(fd.get(), &snapshot_->identity) != 0) {
    snapshot_.reset();
  } else {
    snapshot_->pin.reset(fd.release());
    loadError_.reset();
  }
  return ERROR_SUCCESS;
}

LSTATUS FileRegistry::KeyExists(const KeyPath& path, bool& exists) {
  const RegistryDocument* document = nullptr;
  if (const LSTATUS status = Current(document); status != ERROR_SUCCESS) return status;
  exists = document->KeyExists(path);
  return ERROR_SUCCESS;
}

LSTATUS FileRegistry::CreateKey(const KeyPath& path, bool& created) {
  created = false;
  bool exists = false;
  // The existence check comes first, so an existing key needs neither the lock nor a write.
  if (const LSTATUS status = KeyExists(path, exists); status != ERROR_SUCCESS) {
    return Fail(status, UnreadableText());
  }
  if (exists) return ERROR_SUCCESS;
  return Change([&](RegistryDocument& document) {
    created = document.CreateKey(path);
    return created;
  });
}

LSTATUS FileRegistry::ReadValue(const KeyPath& path, std::string_view name, RegistryValue& value) {
  const RegistryDocument* document = nullptr;
  if (const LSTATUS status = Current(document); status != ERROR_SUCCESS) return status;
  const RegistryValue* found = document->FindValue(path, name);
  // A missing key and a missing value both give ERROR_FILE_NOT_FOUND.
  if (found == nullptr) return ERROR_FILE_NOT_FOUND;
  value = *found;
  return ERROR_SUCCESS;
}

LSTATUS FileRegistry::WriteValue(const KeyPath& path, std::string_view name, std::uint32_t type,
                                 std::span<const std::uint8_t> data) {
  return Change([&](RegistryDocument& document) {
    const RegistryValue* old = document.FindValue(path, name);
    // A value already holding the same type and bytes is left alone, so the file is not rewritten.
    if (old != nullptr && old->type == type &&
        std::equal(old->data.begin(), old->data.end(), data.begin(), data.end())) {
      return false;
    }
    document.SetValue(path, name, type, {data.begin(), data.end()});
    return true;
  });
}

}  // namespace tachyra::platform
