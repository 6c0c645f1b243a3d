// The two registry backends: the calls' contract (run on both), the settings
// file's format, and the file store's safety under crashes, concurrent
// writers and broken files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/registry_file.h"
#include "platform/registry_memory.h"
#include "temp_folder.h"

namespace tachyra::platform {
namespace {

using testing::ReadBytes;
using testing::TempFolder;
using testing::WriteBytes;

// Copies the characters without a terminating zero, so REG_SZ values set through it have no
// trailing NUL, and their size equals the text length.
std::vector<std::uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Creates the key path below HKEY_LOCAL_MACHINE and sets one value there.
LSTATUS Set(Registry& registry, std::string_view keyPath, std::string_view name,
            std::uint32_t type, const std::vector<std::uint8_t>& data) {
  // KEY_ALL_ACCESS makes sure the set is never refused for rights.
  HKEY key = NULL_HKEY;
  const LSTATUS created = registry.RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyPath,
                                                   REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, key);
  // A failed create is returned as is; nothing is set and there is no key to close.
  if (created != ERROR_SUCCESS) return created;
  const LSTATUS set = registry.RegSetValueExA(key, name, type, data);
  // The key is closed whether or not the set succeeded, so OpenKeyCount returns to its earlier
  // value.
  registry.RegCloseKey(key);
  return set;
}

// The defaulted equality compares type and data together, so EXPECT_EQ can check both at once,
// through the optional as well.
struct ReadResult {
  std::uint32_t type = REG_NONE;
  std::vector<std::uint8_t> data;
  friend bool operator==(const ReadResult&, const ReadResult&) = default;
};

// Opens the key for reading and reads the value: size first, then data.
std::optional<ReadResult> Get(Registry& registry, std::string_view keyPath, std::string_view name) {
  HKEY key = NULL_HKEY;
  if (registry.RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_QUERY_VALUE, key) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  // Stays empty unless both queries succeed, so a missing key, a missing value and a failed read
  // all come out as std::nullopt.
  std::optional<ReadResult> result;
  std::uint32_t size = 0;
  // An empty buffer asks only for the size.
  if (registry.RegQueryValueExA(key, name, nullptr, {}, size) == ERROR_SUCCESS) {
    ReadResult read;
    read.data.resize(size + 1);  // one spare byte keeps the buffer non-null
    if (registry.RegQueryValueExA(key, name, &read.type, read.data, size) == ERROR_SUCCESS) {
      // The second query writes the actual length back into size, which drops the spare byte.
      read.data.resize(size);
      result = read;
    }
  }
  registry.RegCloseKey(key);
  return result;
}

// ---- The contract, on both backends --------------------------------------

struct Backend {
  // Label used as the suffix of the parameterized test names.
  const char* name;
  // Receives the fixture's folder so the file backend can put its file there; the memory backend
  // ignores it.
  std::function<std::unique_ptr<KeyedRegistry>(const TempFolder&)> make;
};

class RegistryContract : public ::testing::TestWithParam<Backend> {
 protected:
  TempFolder folder_;
  // folder_ is declared before registry_ and so is constructed first, which the initializer needs
  // when it builds the file backend inside it.
  std::unique_ptr<KeyedRegistry> registry_ = GetParam().make(folder_);
};

TEST_P(RegistryContract, SizeQueryThenDataThenTooSmallBuffer) {
  KeyedRegistry& r = *registry_;
  ASSERT_EQ(Set(r, "Software\\Tachyra", "Speed List", REG_SZ, Bytes("65535,7056,5645,")),
            ERROR_SUCCESS);
  HKEY key = NULL_HKEY;
  ASSERT_EQ(r.RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Tachyra", 0, KEY_QUERY_VALUE, key),
            ERROR_SUCCESS);
  std::uint32_t size = 0;
  std::uint32_t type = REG_NONE;
  // 16 is the length of "65535,7056,5645,".
  EXPECT_EQ(r.RegQueryValueExA(key, "Speed List", &type, {}, size), ERROR_SUCCESS);
  EXPECT_EQ(size, 16u);  // no terminating zero added
  EXPECT_EQ(type, REG_SZ);
  // One byte short: the query fails with ERROR_MORE_DATA and still reports the 16 bytes needed.
  std::vector<std::uint8_t> small(15);
  EXPECT_EQ(r.RegQueryValueExA(key, "Speed List", nullptr, small, size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 16u);
  std::vector<std::uint8_t> exact(16);
  EXPECT_EQ(r.RegQueryValueExA(key, "Speed List", nullptr, exact, size), ERROR_SUCCESS);
  EXPECT_EQ(exact, Bytes("65535,7056,5645,"));
  // "Speed" is only a prefix of "Speed List" and does not match it.
  EXPECT_EQ(r.RegQueryValueExA(key, "Speed", nullptr, {}, size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(r.RegCloseKey(key), ERROR_SUCCESS);
  // A handle is invalid once it has been closed, so the second close fails.
  EXPECT_EQ(r.RegCloseKey(key), ERROR_INVALID_HANDLE);
  EXPECT_EQ(r.OpenKeyCount(), 0u);
}

TEST_P(RegistryContract, KeysOpenOnlyWhenTheyExistAndNamesIgnoreLetterCase) {
  KeyedRegistry& r = *registry_;
  HKEY key = NULL_HKEY;
  // Nothing has been created yet, and the failed open leaves key at NULL_HKEY.
  EXPECT_EQ(r.RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key, NULL_HKEY);
  // The key name keeps the two blanks after VELOXA and its two trailing blanks, both of which
  // matter below.
  ASSERT_EQ(Set(r, "Software\\Tachyra\\VELOXA  DVD-RW VX-2080  ", "Speed", REG_DWORD,
                {0x90, 0x1b, 0, 0}),
            ERROR_SUCCESS);
  // Parents exist through their subkey; names compare without letter case,
  // but a name with fewer trailing blanks is another key.
  ASSERT_EQ(r.RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\tachyra", 0, KEY_READ, key), ERROR_SUCCESS);
  r.RegCloseKey(key);
  EXPECT_EQ(Get(r, "software\\TACHYRA\\veloxa  dvd-rw vx-2080  ", "SPEED"),
            (ReadResult{REG_DWORD, {0x90, 0x1b, 0, 0}}));
  // Without the two trailing blanks the name is different, so the open fails.
  EXPECT_EQ(r.RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Tachyra\\VELOXA  DVD-RW VX-2080", 0,
                            KEY_READ, key),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(r.OpenKeyCount(), 0u);
}

TEST_P(RegistryContract, AccessRightsAreThoseAskedFor) {
  KeyedRegistry& r = *registry_;
  ASSERT_EQ(Set(r, "Software\\Tachyra", "Restore Speed", REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);
  HKEY readOnly = NULL_HKEY;
  ASSERT_EQ(r.RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Tachyra", 0, KEY_QUERY_VALUE, readOnly),
            ERROR_SUCCESS);
  const std::vector<std::uint8_t> zero{0, 0, 0, 0};
  // A key opened with only KEY_QUERY_VALUE cannot be written through.
  EXPECT_EQ(r.RegSetValueExA(readOnly, "Restore Speed", REG_DWORD, zero), ERROR_ACCESS_DENIED);
  HKEY noQuery = NULL_HKEY;
  // An existing key reached through create gets only the KEY_SET_VALUE asked for, so queries
  // through it fail.
  ASSERT_EQ(r.RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Tachyra", REG_OPTION_NON_VOLATILE,
                              KEY_SET_VALUE, noQuery),
            ERROR_SUCCESS);
  std::uint32_t size = 0;
  EXPECT_EQ(r.RegQueryValueExA(noQuery, "Restore Speed", nullptr, {}, size), ERROR_ACCESS_DENIED);
  // 12345 was never handed out as a handle.
  EXPECT_EQ(r.RegSetValueExA(12345, "Restore Speed", REG_DWORD, zero), ERROR_INVALID_HANDLE);
  r.RegCloseKey(readOnly);
  r.RegCloseKey(noQuery);
  // The refused write left the stored 1 unchanged.
  EXPECT_EQ(Get(r, "Software\\Tachyra", "Restore Speed"), (ReadResult{REG_DWORD, {1, 0, 0, 0}}));
}

TEST_P(RegistryContract, RefusesNamesTheFileCannotHoldAndOversizedValues) {
  KeyedRegistry& r = *registry_;
  // Both backends refuse a newline in a key name.
  EXPECT_EQ(Set(r, "Software\\Bad\nName", "v", REG_SZ, Bytes("x")), ERROR_INVALID_PARAMETER);
  // Built with an explicit length so that the embedded NUL stays in the value name.
  EXPECT_EQ(Set(r, "Software\\Tachyra", std::string("a\0b", 3), REG_SZ, Bytes("x")),
            ERROR_INVALID_PARAMETER);
  // One byte over kMaxRegistryValueSize is refused.
  EXPECT_EQ(Set(r, "Software\\Tachyra", "big", REG_BINARY,
                std::vector<std::uint8_t>(kMaxRegistryValueSize + 1)),
            ERROR_INVALID_PARAMETER);
  // The refused value was not stored, although Set had already created the key.
  EXPECT_EQ(Get(r, "Software\\Tachyra", "big"), std::nullopt);
}

// Runs each RegistryContract test once per backend, naming each run by Backend::name.
INSTANTIATE_TEST_SUITE_P(
    Backends, RegistryContract,
    ::testing::Values(
        Backend{"Memory", [](const TempFolder&) { return std::make_unique<MemoryRegistry>(); }},
        Backend{"File",
                [](const TempFolder& folder) {
                  // Each test gets a new file in its own temporary folder.
                  return std::make_unique<FileRegistry>(folder.file("settings.reg"));
                }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The settings file's format ------------------------------------------

TEST(SettingsFile, EveryValueTypeAndOddKeyNamesSurviveARoundTrip) {
  TempFolder folder;
  const std::string path = folder.file("nested/folder/settings.reg");  // folders are created
  const std::string driveKey = "PLEXTOR CD-ROM PX-40TS  ";
  // A key name with bytes that are not valid UTF-8 and a control byte, to show that names survive
  // the file unchanged.
  const std::string latinKey = std::string("Soci\xE9t\xE9 CD-ROM \x01\xFF ");
  struct Case {
    std::string key, name;
    std::uint32_t type;
    std::vector<std::uint8_t> data;
  };
  // The cases cover every value type, an empty string, quotes and backslashes in names and data,
  // and a string with control bytes and an embedded NUL. They also cover the unnamed default
  // value, a 200-byte binary that needs continued lines, and a DWORD of only two bytes.
  const std::vector<Case> cases = {
      {"Software\\Tachyra", "Restore Speed", REG_DWORD, {1, 0, 0, 0}},
      {"Software\\Tachyra", "Selected", REG_SZ, Bytes(driveKey)},
      {"Software\\Tachyra\\" + driveKey, "Speed List", REG_SZ, Bytes("65535,7056,5645,")},
      {"Software\\Tachyra\\" + driveKey, "Speed", REG_DWORD, {0x90, 0x1b, 0, 0}},
      {"Software\\Tachyra\\" + driveKey, "Empty", REG_SZ, {}},
      {"Software\\Tachyra\\" + driveKey, "Quotes \"and\" \\", REG_SZ, Bytes("a \"b\" \\c\\")},
      {"Software\\Tachyra\\" + latinKey, "Speed List", REG_SZ, Bytes(std::string("caf\xE9\n\t\0x", 8))},
      {"Software\\Tachyra\\" + latinKey, "", REG_BINARY, std::vector<std::uint8_t>(200, 0xA5)},
      {"Software\\Tachyra\\" + latinKey, "short dword", REG_DWORD, {7, 0}},
      {"Software\\Tachyra\\" + latinKey, "multi", REG_MULTI_SZ, Bytes(std::string("a\0b\0\0", 5))},
      {"Software\\Tachyra\\" + latinKey, "qword", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
  };
  {
    // The writer is destroyed before the reader is built, so the reader sees only what reached the
    // file.
    FileRegistry writer(path);
    for (const Case& c : cases) {
      ASSERT_EQ(Set(writer, c.key, c.name, c.type, c.data), ERROR_SUCCESS) << c.name;
    }
  }
  FileRegistry reader(path);
  for (const Case& c : cases) {
    EXPECT_EQ(Get(reader, c.key, c.name), (ReadResult{c.type, c.data})) << c.name;
  }
  // A file this code wrote must load without error.
  EXPECT_EQ(reader.loadError(), std::nullopt);

  const std::string text = ReadBytes(path);
  EXPECT_TRUE(text.starts_with("Windows Registry Editor Version 5.00\n"));
  // A printable REG_SZ is written as quoted text with quotes and backslashes escaped. A four-byte
  // DWORD is written as dword: with its little-endian value, so {0x90, 0x1b, 0, 0} gives 00001b90.
  // A string with control bytes or a NUL falls back to hex(1), and a two-byte DWORD falls back to
  // hex(4).
  for (const std::string line : {
           "[HKEY_LOCAL_MACHINE\\Software\\Tachyra\\PLEXTOR CD-ROM PX-40TS  ]\n",
           "\"Speed List\"=\"65535,7056,5645,\"\n",
           "\"Speed\"=dword:00001b90\n",
           "\"Selected\"=\"PLEXTOR CD-ROM PX-40TS  \"\n",
           "\"Quotes \\\"and\\\" \\\\\"=\"a \\\"b\\\" \\\\c\\\\\"\n",
           "\"Empty\"=\"\"\n",
           "\"Speed List\"=hex(1):63,61,66,e9,0a,09,00,78\n",
           "\"short dword\"=hex(4):07,00\n",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  // Long values are continued on lines of at most 80 characters.
  std::size_t longest = 0;
  // Measures each line up to its newline.
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    longest = std::max(longest, end - start);
    start = end + 1;
  }
  EXPECT_LE(longest, 80u);
}

TEST(SettingsFile, WindowsExportInUtf16LoadsAndUnknownContentIsKept) {
  TempFolder folder;
  const std::string path = folder.file("settings.reg");
  // The export is copied into the temporary folder so the test can change it without touching the
  // data file.
  WriteBytes(path, ReadBytes(std::string(TACHYRA_REGISTRY_DATA) + "/windows_export_utf16.reg"));
  FileRegistry registry(path);
  const std::string plextor = "Software\\Tachyra\\PLEXTOR CD-ROM PX-40TS  ";
  const std::string veloxa = "Software\\Tachyra\\VELOXA  DVD-RW VX-2080  ";
  EXPECT_EQ(Get(registry, "Software\\Tachyra", "Restore Speed"), (ReadResult{REG_DWORD, {0, 0, 0, 0}}));
  EXPECT_EQ(Get(registry, "Software\\Tachyra", "Selected"),
            (ReadResult{REG_SZ, Bytes("PLEXTOR CD-ROM PX-40TS  ")}));
  // hex(1) in a UTF-16 file is UTF-16 text.
  EXPECT_EQ(Get(registry, plextor, "Speed List"), (ReadResult{REG_SZ, Bytes("176,353,7056,")}));
  EXPECT_EQ(Get(registry, plextor, "Speed"), (ReadResult{REG_DWORD, {0x90, 0x1b, 0, 0}}));
  // REG_MULTI_SZ data keeps its embedded NULs.
  EXPECT_EQ(Get(registry, veloxa, "Note"),
            (ReadResult{REG_MULTI_SZ, Bytes(std::string("ab\0c\0\0", 6))}));
  const ReadResult owner{REG_SZ, Bytes("Zo\xEB \xE2\x82\xAC")};
  EXPECT_EQ(Get(registry, veloxa, "Owner"), owner);

  // A change rewrites the file as UTF-8 and keeps everything else.
  ASSERT_EQ(Set(registry, plextor, "Speed", REG_DWORD, {0x11, 0x0b, 0, 0}), ERROR_SUCCESS);
  // A second instance reads the rewritten file from disk, so the checks below see what was
  // actually saved.
  FileRegistry again(path);
  EXPECT_EQ(Get(again, plextor, "Speed"), (ReadResult{REG_DWORD, {0x11, 0x0b, 0, 0}}));
  EXPECT_EQ(Get(again, plextor, "Speed List"), (ReadResult{REG_SZ, Bytes("176,353,7056,")}));
  EXPECT_EQ(Get(again, veloxa, "Blob"), (ReadResult{REG_BINARY, {0xde, 0xad, 0xbe, 0xef}}));
  EXPECT_EQ(Get(again, veloxa, "Owner"), owner);
  EXPECT_EQ(Get(again, veloxa, "Speed List"), (ReadResult{REG_SZ, Bytes("706,1411,2822,")}));
  EXPECT_TRUE(ReadBytes(path).starts_with("Windows Registry Editor Version 5.00\n"));

  // A new key below existing ones keeps their spelling.
  ASSERT_EQ(Set(again, "Software\\Tachyra\\NEW", "Speed", REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);
  // The file names the parent key SOFTWARE, and the new key is written under that spelling rather
  // than the "Software" passed in.
  EXPECT_NE(ReadBytes(path).find("\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tachyra\\NEW]\n"),
            std::string::npos);
}

TEST(SettingsFile, HandWrittenFileLoadsAndKeepsItsComments) {
  TempFolder folder;
  const std::string path = folder.file("settings.reg");
  WriteBytes(path, ReadBytes(std::string(TACHYRA_REGISTRY_DATA) + "/hand_written.reg"));
  FileRegistry registry(path);
  const std::string orbitek = "Software\\Tachyra\\ORBITEK CD-ROM OK-5240  ";
  // The string keeps the spaces and the '+' exactly as written by hand.
  EXPECT_EQ(Get(registry, orbitek, "Speed List"), (ReadResult{REG_SZ, Bytes("706, 1411,+2822,5645,")}));
  EXPECT_EQ(Get(registry, orbitek, "Speed"), (ReadResult{REG_DWORD, {0x90, 0x1b, 0, 0}}));
  EXPECT_EQ(Get(registry, "Software\\Tachyra", "Restore Speed"), (ReadResult{REG_DWORD, {0, 0, 0, 0}}));
  EXPECT_EQ(Get(registry, "Software\\Tachyra", "Install Path"),
            (ReadResult{REG_SZ, Bytes("C:\\Program Files\\Tachyra \"2\"")}));

  // This write rewrites the file, and the hand-written comment line and the other values must
  // survive it.
  ASSERT_EQ(Set(registry, "Software\\Tachyra", "Restore Speed", REG_DWORD, {1, 0, 0, 0}),
            ERROR_SUCCESS);
  const std::string text = ReadBytes(path);
  EXPECT_NE(text.find("; Settings of the office PC, edited by hand.\n"), std::string::npos);
  EXPECT_NE(text.find("\"Restore Speed\"=dword:00000001\n"), std::string::npos);
  EXPECT_EQ(Get(registry, "Software\\Tachyra", "Selected"),
            (ReadResult{REG_SZ, Bytes("ORBITEK CD-ROM OK-5240  ")}));
}

TEST(SettingsFile, ParsingFormsAsExportsWriteThem) {
  struct Case {
    const char* what;
    std::string text;
    ReadResult expected;
    // Most cases read value "v"; the default value is found under the empty name.
    const char* name = "v";
  };
  const std::string head = "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\K]\r\n";
  // Cases: a UTF-8 BOM with CRLF line ends; hex data continued by a trailing backslash and
  // indented lines; upper-case HEX(B), which is REG_QWORD, here holding only two bytes; an empty
  // hex list; @ for the default value; the older REGEDIT4 header; and two names that differ only
  // in case, where the later one replaces the earlier.
  const std::vector<Case> cases = {
      {"CRLF and BOM", head + "\"v\"=\"x\"\r\n", {REG_SZ, Bytes("x")}},
      {"continued hex", head + "\"v\"=hex(3):01,02,\\\r\n  03,\\\r\n  04\r\n", {REG_BINARY, {1, 2, 3, 4}}},
      {"upper-case hex", head + "\"v\"=HEX(B):0A,0b\r\n", {REG_QWORD, {10, 11}}},
      {"empty hex", head + "\"v\"=hex:\r\n", {REG_BINARY, {}}},
      {"default value", head + "@=\"d\"\r\n", {REG_SZ, Bytes("d")}, ""},
      {"REGEDIT4", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\K]\n\"v\"=dword:FFFFFFFF\n",
       {REG_DWORD, {0xff, 0xff, 0xff, 0xff}}},
      {"last one wins", head + "\"v\"=\"a\"\r\n\"V\"=\"b\"\r\n", {REG_SZ, Bytes("b")}},
  };
  for (const Case& c : cases) {
    RegistryDocument document;
    ParseError error;
    ASSERT_TRUE(ParseRegistryText(c.text, document, error)) << c.what << ": " << error.message;
    // The key path is given as the root name followed by the remaining components.
    const RegistryValue* value = document.FindValue({"HKEY_LOCAL_MACHINE", "K"}, c.name);
    ASSERT_NE(value, nullptr) << c.what;
    EXPECT_EQ((ReadResult{value->type, value->data}), c.expected) << c.what;
  }
}

// ---- Broken files ---------------------------------------------------------

TEST(SettingsFile, BrokenFileIsReportedWithItsLineAndNeverWritten) {
  const std::string head = "Windows Registry Editor Version 5.00\n\n";
  struct Case {
    std::string text;
    std::size_t line;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"[settings]\nspeed=1\n", 1, "not a registry export"},
      {head + "\"Speed\"=dword:1\n", 3, "before the first [key]"},
      {head + "[HKEY_LOCAL_MACHINE\\Software\n", 3, "must end with ']'"},
      {head + "[HKEY_LOCAL_MACHINE\\\\Tachyra]\n", 3, "empty key name"},
      {head + "[HKLM\\Software]\n", 3, "unknown root key"},
      {head + "[HKEY_LOCAL_MACHINE\\S]\n\"Speed\"=dword:123456789\n", 4, "1 to 8 hexadecimal digits"},
      {head + "[HKEY_LOCAL_MACHINE\\S]\n\"Speed List\"=\"1,2,\n", 4, "closing quote"},
      {head + "[HKEY_LOCAL_MACHINE\\S]\n\"Speed\"=dword:10 extra\n", 4, "1 to 8 hexadecimal digits"},
      {head + "[HKEY_LOCAL_MACHINE\\S]\n\"a\"=\"x\" y\n", 4, "after the closing quote"},
      {head + "[HKEY_LOCAL_MACHINE\\S]\n\"b\"=hex:01,xyz\n", 4, "hex data"},
      {head + "[HKEY_LOCAL_MACHINE\\S]\n\"b\"=hex:01,\\\n", 4, "end of the file"},
      {head + "[HKEY_LOCAL_MACHINE\\S]\n\"b\"=hex(zz):01\n", 4, "type number"},
      {head + "[HKEY_LOCAL_MACHINE\\S]\n\"b\"=-\n", 4, "not supported"},
      {head + "[-HKEY_LOCAL_MACHINE\\S]\n", 3, "not supported"},
      {head + "[HKEY_LOCAL_MACHINE\\S]\n\"b\" 1\n", 4, "expected '='"},
      {head + "[HKEY_LOCAL_MACHINE\\S]\n\"b\"=yes\n", 4, "unknown value"},
      {head + "[HKEY_LOCAL_MACHINE\\S]\nSpeed=1\n", 4, "unexpected text"},
      {"\xFE\xFF", 1, "big-endian"},
      {"\xFF\xFE" "A", 0, "odd number of bytes"},
  };
  TempFolder folder;
  const std::string path = folder.file("settings.reg");
  // Each case overwrites the same file and builds a new FileRegistry over it.
  for (const Case& c : cases) {
    WriteBytes(path, c.text);
    FileRegistry registry(path);
    // Reads find nothing, writes are refused, the file stays as it was.
    EXPECT_EQ(Get(registry, "Software", "Speed"), std::nullopt) << c.text;
    // loadError holds the path, the line and a message that names the problem.
    ASSERT_TRUE(registry.loadError().has_value()) << c.text;
    EXPECT_EQ(registry.loadError()->line, c.line) << c.text;
    EXPECT_NE(registry.loadError()->message.find(c.message), std::string::npos)
        << c.text << " gave: " << registry.loadError()->message;
    EXPECT_EQ(registry.loadError()->path, path);
    HKEY key = NULL_HKEY;
    // With a broken file, even creating a key is refused with ERROR_BADDB.
    EXPECT_EQ(registry.RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Tachyra",
                                       REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, key),
              ERROR_BADDB);
    // The file is left byte for byte as it was.
    EXPECT_EQ(ReadBytes(path), c.text);
  }
}

TEST(SettingsFile, BrokenAfterOpeningRefusesTheWriteAndRecoversWhenFixed) {
  TempFolder folder;
  const std::string path = folder.file("settings.reg");
  FileRegistry registry(path);
  HKEY key = NULL_HKEY;
  // The first create writes a new file, whose content serves as the good version.
  ASSERT_EQ(registry.RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Tachyra",
                                     REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, key),
            ERROR_SUCCESS);
  const std::string good = ReadBytes(path);
  const std::string broken = good + "\"Speed\"=dword:zz\n";
  WriteBytes(path, broken);  // another program breaks it meanwhile
  const std::vector<std::uint8_t> one{1, 0, 0, 0};
  // The file is read again before the write, so the damage is noticed and nothing is written.
  EXPECT_EQ(registry.RegSetValueExA(key, "Restore Speed", REG_DWORD, one), ERROR_BADDB);
  EXPECT_EQ(ReadBytes(path), broken);
  ASSERT_TRUE(registry.loadError().has_value());
  // describe joins the path, line and message as path:line: message.
  EXPECT_EQ(registry.loadError()->describe(), path + ":4: dword: needs 1 to 8 hexadecimal digits");

  WriteBytes(path, good);
  // Once the file is valid again, the next write succeeds and clears loadError.
  EXPECT_EQ(registry.RegSetValueExA(key, "Restore Speed", REG_DWORD, one), ERROR_SUCCESS);
  EXPECT_EQ(registry.loadError(), std::nullopt);
  registry.RegCloseKey(key);
  EXPECT_EQ(Get(registry, "Software\\Tachyra", "Restore Speed"), (ReadResult{REG_DWORD, one}));
}

TEST(SettingsFile, OversizedFileIsNotReadAndNotReplaced) {
  TempFolder folder;
  const std::string path = folder.file("settings.reg");
  std::string big = "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\S]\n";
  while (big.size() <= kMaxRegistryFileSize) big += "; padding padding padding padding padding\n";
  WriteBytes(path, big);
  FileRegistry registry(path);
  // A file over kMaxRegistryFileSize is not parsed, so the write is refused instead of replacing
  // it.
  EXPECT_EQ(Set(registry, "Software\\Tachyra", "Restore Speed", REG_DWORD, {1, 0, 0, 0}), ERROR_BADDB);
  ASSERT_TRUE(registry.loadError().has_value());
  EXPECT_EQ(registry.loadError()->line, 0u);
  EXPECT_EQ(ReadBytes(path).size(), big.size());
}

// ---- Crashes and concurrent writers --------------------------------------

// Runs `body` in a child process and returns its wait status.
int InChild(const std::function<void()>& body) {
  // The child runs body and leaves with _exit, which skips exit handlers and the test framework's
  // teardown in the copied process. The parent returns the raw wait status for WIFSIGNALED or
  // WIFEXITED.
  const pid_t child = ::fork();
  if (child == 0) {
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

TEST(SettingsFile, CrashDuringAWriteLeavesTheOldOrTheNewFileWhole) {
  struct Case {
    const char* stage;
    std::vector<std::uint8_t> expected;
  };
  // The write hook reports the stages of a write. Killing the child at "temp-written" must leave
  // the old value 1, and killing it at "renamed" must leave the new value 2.
  for (const Case& c : {Case{"temp-written", {1, 0, 0, 0}}, Case{"renamed", {2, 0, 0, 0}}}) {
    TempFolder folder;
    const std::string path = folder.file("settings.reg");
    FileRegistry registry(path);
    ASSERT_EQ(Set(registry, "Software\\Tachyra", "Restore Speed", REG_DWORD, {1, 0, 0, 0}),
              ERROR_SUCCESS);
    const int status = InChild([&] {
      // The child uses its own FileRegistry; the parent's instance plays no part in the
      // interrupted write.
      FileRegistry dying(path);
      dying.setWriteHook([&](std::string_view stage) {
        // SIGKILL cannot be caught, so the process ends at once without any cleanup.
        if (stage == c.stage) ::raise(SIGKILL);
      });
      Set(dying, "Software\\Tachyra", "Restore Speed", REG_DWORD, {2, 0, 0, 0});
    });
    // Death by signal proves the hook reached the stage.
    ASSERT_TRUE(WIFSIGNALED(status)) << c.stage;
    // The parent's registry reads the file as the killed child left it.
    EXPECT_EQ(Get(registry, "Software\\Tachyra", "Restore Speed"), (ReadResult{REG_DWORD, c.expected}))
        << c.stage;
    EXPECT_EQ(registry.loadError(), std::nullopt);
    // The dead writer's lock is gone and its leftovers do not stand in the way.
    EXPECT_EQ(Set(registry, "Software\\Tachyra", "Restore Speed", REG_DWORD, {3, 0, 0, 0}),
              ERROR_SUCCESS);
    EXPECT_EQ(Get(registry, "Software\\Tachyra", "Restore Speed"),
              (ReadResult{REG_DWORD, {3, 0, 0, 0}}));
  }
}

TEST(SettingsFile, ConcurrentWritersLoseNothingAndReadersNeverSeeAHalfFile) {
  TempFolder folder;
  const std::string path = folder.file("settings.reg");
  // Each writer sets kWrites distinct values under its own key while a reader loads the file again
  // and again. A lost update would show up as a missing value at the end.
  constexpr int kWriters = 2;
  constexpr int kWrites = 100;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t child = ::fork();
    if (child == 0) {
      FileRegistry registry(path);
      int failures = 0;
      for (int i = 0; i < kWrites; ++i) {
        // Keys differ per writer and value names per i, so no write overwrites another.
        const std::string key = "Software\\Tachyra\\Writer " + std::to_string(w);
        failures += Set(registry, key, "v" + std::to_string(i), REG_DWORD,
                        {static_cast<std::uint8_t>(i), 0, 0, 0}) != ERROR_SUCCESS;
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    children.push_back(child);
  }
  const pid_t reader = ::fork();
  if (reader == 0) {
    FileRegistry registry(path);
    int errors = 0;
    for (int i = 0; i < 300; ++i) {
      RegistryDocument document;
      // Any failed Load, such as one of a partly written file, counts as an error.
      errors += registry.Load(document) ? 0 : 1;
    }
    ::_exit(errors == 0 ? 0 : 1);
  }
  children.push_back(reader);
  for (const pid_t child : children) {
    int status = 0;
    ::waitpid(child, &status, 0);
    // Every child, both writers and the reader, must exit normally with status 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // A fresh instance reads the final file, and all 200 values must be there.
  FileRegistry registry(path);
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kWrites; ++i) {
      EXPECT_EQ(Get(registry, "Software\\Tachyra\\Writer " + std::to_string(w), "v" + std::to_string(i)),
                (ReadResult{REG_DWORD, {static_cast<std::uint8_t>(i), 0, 0, 0}}))
          << w << " " << i;
    }
  }
}

// ---- Where the file lives --------------------------------------------------

TEST(SettingsFile, DefaultPathFollowsTheEnvironment) {
  struct Case {
    const char* registry;
    const char* config;
    const char* home;
    const char* expected;
  };
  // TACHYRA_REGISTRY wins when it is set and non-empty. An empty one falls through to
  // XDG_CONFIG_HOME plus tachyra/settings.reg. A relative XDG_CONFIG_HOME is ignored like an unset
  // one, and HOME/.config is used instead.
  const std::vector<Case> cases = {
      {"/x/mine.reg", "/cfg", "/home/u", "/x/mine.reg"},
      {"", "/cfg", "/home/u", "/cfg/tachyra/settings.reg"},
      {nullptr, "relative", "/home/u", "/home/u/.config/tachyra/settings.reg"},
      {nullptr, nullptr, "/home/u", "/home/u/.config/tachyra/settings.reg"},
  };
  // Copies the value, because the pointer returned by getenv may not stay valid once setenv or
  // unsetenv change the environment.
  const auto keep = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    return value == nullptr ? std::nullopt : std::optional<std::string>(value);
  };
  const auto put = [](const char* name, const char* value) {
    // nullptr removes the variable rather than setting it empty, which matters because the empty
    // TACHYRA_REGISTRY case behaves differently from the unset one.
    if (value == nullptr) {
      ::unsetenv(name);
    } else {
      ::setenv(name, value, 1);
    }
  };
  // Saved before the loop. EXPECT_EQ does not end the test, so the restore after the loop always
  // runs and later tests see the original environment.
  const auto saved = std::vector{keep("TACHYRA_REGISTRY"), keep("XDG_CONFIG_HOME"), keep("HOME")};
  for (const Case& c : cases) {
    put("TACHYRA_REGISTRY", c.registry);
    put("XDG_CONFIG_HOME", c.config);
    put("HOME", c.home);
    EXPECT_EQ(DefaultRegistryPath(), c.expected);
  }
  put("TACHYRA_REGISTRY", saved[0] ? saved[0]->c_str() : nullptr);
  put("XDG_CONFIG_HOME", saved[1] ? saved[1]->c_str() : nullptr);
  put("HOME", saved[2] ? saved[2]->c_str() : nullptr);
}

}  // namespace
}  // namespace tachyra::platform
