// The settings file against files and folders set up to break it: bounds on
// what a file may hold, permissions and owners (also as a second, unprivileged
// user), symbolic links, foreign lock files, a full disk; and that a command
// reads the file once and writes it once.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <malloc.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/posix/registry_file.h"
#include "temp_folder.h"

namespace tachyra::platform {
namespace {

using testing::ReadBytes;
using testing::TempFolder;
using testing::WriteBytes;

// The unprivileged user and group the access tests switch to with RunAs; the home folder made in
// SetUp belongs to them.
constexpr uid_t kOtherUser = 65534;  // nobody
constexpr gid_t kOtherGroup = 65534;
const std::string kHeader = "Windows Registry Editor Version 5.00\n";

// Creates the key below HKEY_LOCAL_MACHINE and sets a text value there;
// the status of whichever call failed first.
LSTATUS SetText(Registry& registry, std::string_view keyPath, std::string_view name,
                std::string_view text) {
  HKEY key = NULL_HKEY;
  if (const LSTATUS s = registry.RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_ALL_ACCESS, key);
      s != ERROR_SUCCESS) {
    return s;
  }
  // The text goes in as its bytes alone, with no zero appended.
  const std::vector<std::uint8_t> data(text.begin(), text.end());
  const LSTATUS set = registry.RegSetValueExA(key, name, REG_SZ, data);
  // The key is closed whether or not the set worked, so a failed write leaves no handle open.
  registry.RegCloseKey(key);
  return set;
}

// One write to `path`: "ok", or the store's reason for refusing it.
std::string TryWrite(const std::string& path, std::string_view text = "new") {
  // A new store for each attempt, so nothing held by an earlier attempt carries over.
  FileRegistry registry(path);
  if (SetText(registry, "Software\\Tachyra", "Selected", text) == ERROR_SUCCESS) return "ok";
  const std::string why = registry.FailureText();
  // An empty reason gets a text of its own, so a refusal that gives none still shows in the
  // failing test's output.
  return why.empty() ? "failed without a reason" : why;
}

// Runs `body` in a child process as `uid`/`gid` (no other groups) and
// returns what it returned; the child's own failures come back as text.
std::string RunAs(uid_t uid, gid_t gid, const std::function<std::string()>& body) {
  // The pipe carries the child's result string back; the child's exit code is never used.
  int channel[2];
  if (::pipe(channel) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(channel[0]);
    std::string result;
    // Groups go first, then the gid, then the uid, because once the uid is no longer root the
    // process may change neither its groups nor its gid.
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
      result = "cannot become uid " + std::to_string(uid);
    } else {
      result = body();
    }
    (void)!::write(channel[1], result.data(), result.size());
    ::_exit(0);
  }
  ::close(channel[1]);
  // The parent has closed its own write end, so read returns 0 once the child exits; longer
  // results arrive in 512-byte pieces and are appended.
  std::string result;
  char buffer[512];
  ssize_t got = 0;
  while ((got = ::read(channel[0], buffer, sizeof buffer)) > 0) result.append(buffer, got);
  ::close(channel[0]);
  // The child is reaped but its status is not looked at; a child that dies before writing gives an
  // empty result, which no expected message matches.
  int status = 0;
  ::waitpid(child, &status, 0);
  return result;
}

// Owner, group and permission bits, compared as a whole so one check covers all three.
struct Owner {
  uid_t uid;
  gid_t gid;
  mode_t mode;
  friend bool operator==(const Owner&, const Owner&) = default;
};

Owner OwnerOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {0, 0, 0};
  // The file type bits are masked off, so a regular file made with 0640 compares equal to mode
  // 0640.
  return {st.st_uid, st.st_gid, static_cast<mode_t>(st.st_mode & 07777)};
}

// gtest prints Owner values in failure messages through this overload; the mode comes out in
// octal, 0640 as 640.
void PrintTo(const Owner& o, std::ostream* os) {
  *os << "uid " << o.uid << " gid " << o.gid << " mode " << std::oct << o.mode;
}

std::string Repeat(std::string_view piece, std::size_t count) {
  std::string out;
  out.reserve(piece.size() * count);
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// ---- What a file may hold -------------------------------------------------

struct HostileFile {
  const char* name;
  // Called only when its case runs, so the large files are not all built at once.
  std::function<std::string()> content;
  std::size_t line;     // where the problem is reported
  const char* message;  // part of the message
};

class HostileFiles : public ::testing::TestWithParam<HostileFile> {};

// A file the store cannot read must fail to load with its line, a matching message and its path,
// then refuse writes and keep every byte.
TEST_P(HostileFiles, AreRefusedWithTheirLineAndNeverWritten) {
  TempFolder folder;
  const std::string path = folder.file("settings.reg");
  const std::string bytes = GetParam().content();
  WriteBytes(path, bytes);

  FileRegistry registry(path);
  RegistryDocument document;
  EXPECT_FALSE(registry.Load(document));
  ASSERT_TRUE(registry.loadError().has_value());
  EXPECT_EQ(registry.loadError()->line, GetParam().line);
  EXPECT_NE(registry.loadError()->describe().find(GetParam().message), std::string::npos)
      << registry.loadError()->describe();
  EXPECT_NE(registry.loadError()->describe().find(path), std::string::npos);

  // A write after the failed load gets ERROR_BADDB; the check below shows the file still holds
  // exactly the bytes the test wrote.
  EXPECT_EQ(SetText(registry, "Software\\Tachyra", "Selected", "x"), ERROR_BADDB);
  EXPECT_NE(registry.FailureText().find("cannot be read"), std::string::npos);
  EXPECT_EQ(ReadBytes(path), bytes);
}

std::string DeepKey(std::size_t levels) {
  return kHeader + "\n[HKEY_LOCAL_MACHINE" + Repeat("\\k", levels - 1) + "]\n";
}

std::string ManyKeys(std::size_t count) {
  std::string out = kHeader;
  for (std::size_t i = 0; i < count; ++i) out += "[HKEY_LOCAL_MACHINE\\k" + std::to_string(i) + "]\n";
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, HostileFiles,
    ::testing::Values(
        HostileFile{"KeyDeeperThan512Levels", [] { return DeepKey(513); }, 3, "deeper than 512"},
        HostileFile{"KeyOf100000Levels", [] { return DeepKey(100000); }, 3, "deeper than 512"},
        HostileFile{"MoreThan16384Keys", [] { return ManyKeys(16384); }, 16385, "more than 16384 keys"},
        HostileFile{"MoreThan65536Values",
                    [] {
                      std::string out = kHeader + "[HKEY_LOCAL_MACHINE\\k]\n";
                      for (int i = 0; i <= 65536; ++i) out += "\"" + std::to_string(i) + "\"=\"\"\n";
                      return out;
                    },
                    65539, "more than 65536 values"},
        HostileFile{"MoreThan65536Comments", [] { return kHeader + Repeat(";\n", 65537); }, 65538,
                    "more than 65536 comment lines"},
        HostileFile{"KeyLevelOver255Characters",
                    [] { return kHeader + "[HKEY_LOCAL_MACHINE\\" + std::string(256, 'k') + "]\n"; }, 2,
                    "longer than 255"},
        HostileFile{"LargerThan1MiB", [] { return kHeader + Repeat("; padding\n", 110000); }, 0,
                    "larger than 1 MiB"},
        HostileFile{"ValueBeforeAnyKey", [] { return kHeader + "\"a\"=\"b\"\n"; }, 2,
                    "before the first [key]"},
        HostileFile{"BinaryGarbage", [] { return std::string("\x7f" "ELF\x01\x02\x00\x00", 8); }, 1,
                    "not a registry export"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each path is the root, a number and 510 "kk" levels, 512 in all; apart from the shared root each
// adds 511 keys, hence 1 + 30 × 511.
TEST(SettingsFileBounds, DeepKeysUpTo512LevelsLoadInMemoryLinearInTheFileSize) {
  TempFolder folder;
  const std::string path = folder.file("settings.reg");
  // 30 keys, each 512 levels deep on a path of its own.
  std::string text = kHeader;
  for (int i = 0; i < 30; ++i) {
    text += "[HKEY_LOCAL_MACHINE\\" + std::to_string(i) + Repeat("\\kk", 510) + "]\n";
  }
  // Each line is about 1,550 characters, some 46,600 in all, so only the depth is tested, not the
  // size.
  ASSERT_LT(text.size(), kMaxRegistryFileSize);
  WriteBytes(path, text);

  // uordblks is the heap in use; its growth across the parse is what the document holds, bounded
  // here at 150 times the text, about 7 MB.
  const std::size_t before = ::mallinfo2().uordblks;
  RegistryDocument document;
  ParseError error;
  ASSERT_TRUE(ParseRegistryText(text, document, error)) << error.message;
  const std::size_t held = ::mallinfo2().uordblks - before;
  EXPECT_EQ(document.keyCount(), 1u + 30u * 511u);
  // Every prefix of every path kept as a string would take about 24 MB.
  EXPECT_LT(held, 150 * text.size()) << held << " bytes held for a file of " << text.size();
  FileRegistry registry(path);
  EXPECT_TRUE(registry.Load(document));
}

// An update collects its changes, so the key limit is checked before anything reaches the disk and
// the file is never made.
TEST(SettingsFileBounds, WritesThatWouldBreakALimitAreRefusedAndSayWhich) {
  TempFolder folder;
  const std::string path = folder.file("settings.reg");
  FileRegistry registry(path);

  // Keys beyond the limit, in one update: nothing is written.
  ASSERT_EQ(registry.BeginUpdate(), ERROR_SUCCESS);
  // k0 to k16383 plus the root are 16385 keys, as in ManyKeys; create statuses go unchecked
  // because the refusal is expected only at EndUpdate.
  for (std::size_t i = 0; i < kMaxRegistryKeys; ++i) {
    HKEY key = NULL_HKEY;
    registry.RegCreateKeyExA(HKEY_LOCAL_MACHINE, "k" + std::to_string(i), 0, KEY_ALL_ACCESS, key);
    registry.RegCloseKey(key);
  }
  EXPECT_EQ(registry.EndUpdate(), ERROR_CANTWRITE);
  EXPECT_NE(registry.FailureText().find("more than the 16384"), std::string::npos)
      << registry.FailureText();
  EXPECT_FALSE(std::filesystem::exists(path));

  // A file growing past 1 MiB: the writes before stay, the one too many fails.
  const std::string big(60000, '\x01');  // written as hex(1): three characters a byte
  // These writes come after the update ended, so each writes the file itself; written also counts
  // the refused try, so written - 1 values reached the disk.
  LSTATUS status = ERROR_SUCCESS;
  int written = 0;
  for (; written < 20 && status == ERROR_SUCCESS; ++written) {
    status = SetText(registry, "Software\\Tachyra", "v" + std::to_string(written), big);
  }
  EXPECT_EQ(status, ERROR_CANTWRITE);
  EXPECT_NE(registry.FailureText().find("more than the 1 MiB"), std::string::npos)
      << registry.FailureText();
  FileRegistry reader(path);
  RegistryDocument document;
  ASSERT_TRUE(reader.Load(document));
  EXPECT_EQ(document.valueCount(), static_cast<std::size_t>(written - 1));

  // Names a line-based file cannot hold.
  EXPECT_EQ(SetText(registry, "Software\\Tachyra\\CD-ROM\nX", "Speed", "1"), ERROR_INVALID_PARAMETER);
  EXPECT_NE(registry.FailureText().find("line break"), std::string::npos);
  EXPECT_NE(registry.FailureText().find("CD-ROM\\nX\""), std::string::npos) << registry.FailureText();
  EXPECT_EQ(SetText(registry, "Software\\Tachyra", "a\nb", "1"), ERROR_INVALID_PARAMETER);
  EXPECT_NE(registry.FailureText().find("value name"), std::string::npos);
}

// ---- Reading once, writing once --------------------------------------------

TEST(SettingsFileCache, ACommandReadsTheFileOnceAndAnUpdateWritesItOnce) {
  TempFolder folder;
  const std::string path = folder.file("settings.reg");
  FileRegistry registry(path);

  // Inside one update the 64 writes stay in memory; the file appears only at EndUpdate, in a
  // single write.
  ASSERT_EQ(registry.BeginUpdate(), ERROR_SUCCESS);
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(SetText(registry, "Software\\Tachyra\\drive " + std::to_string(i), "Speed List", "706,"),
              ERROR_SUCCESS);
  }
  EXPECT_FALSE(std::filesystem::exists(path)) << "written before the update ended";
  EXPECT_EQ(registry.EndUpdate(), ERROR_SUCCESS);
  EXPECT_EQ(registry.fileWrites(), 1u);

  // Another process's reader parses it once for any number of reads.
  FileRegistry reader(path);
  // Three rounds of 64 opens and queries through a second store must be served from one parse of
  // the file.
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 64; ++i) {
      HKEY key = NULL_HKEY;
      ASSERT_EQ(reader.RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Tachyra\\drive " + std::to_string(i),
                                     0, KEY_QUERY_VALUE, key),
                ERROR_SUCCESS);
      std::uint32_t size = 0;
      EXPECT_EQ(reader.RegQueryValueExA(key, "Speed List", nullptr, {}, size), ERROR_SUCCESS);
      reader.RegCloseKey(key);
    }
  }
  EXPECT_EQ(reader.fileReads(), 1u);

  // A change by another writer is seen at once, even one of the same size.
  EXPECT_EQ(SetText(registry, "Software\\Tachyra\\drive 0", "Speed List", "707,"), ERROR_SUCCESS);
  // "706," and "707," have the same length, so a same-sized change must still make the reader load
  // the file again, its second read.
  HKEY key = NULL_HKEY;
  ASSERT_EQ(reader.RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Tachyra\\drive 0", 0, KEY_QUERY_VALUE,
                                 key),
            ERROR_SUCCESS);
  // 16 bytes hold "707,"; size comes back as the 4 bytes stored, with no terminator.
  std::vector<std::uint8_t> data(16);
  std::uint32_t size = 0;
  EXPECT_EQ(reader.RegQueryValueExA(key, "Speed List", nullptr, data, size), ERROR_SUCCESS);
  reader.RegCloseKey(key);
  EXPECT_EQ(std::string(data.begin(), data.begin() + size), "707,");
  EXPECT_EQ(reader.fileReads(), 2u);

  // A failed update leaves nothing of itself in memory.
  ::chmod(path.c_str(), 0444);
  // With the file read-only the store refuses to write, even when the tests run as root.
  EXPECT_EQ(SetText(registry, "Software\\Tachyra\\drive 1", "Speed List", "1,"), ERROR_CANTWRITE);
  ::chmod(path.c_str(), 0644);
  FileRegistry fresh(path);
  RegistryDocument onDisk;
  RegistryDocument inMemory;
  ASSERT_TRUE(fresh.Load(onDisk));
  // The writer's own document must match a fresh load of the disk, so the refused value for drive
  // 1 was dropped from memory too.
  ASSERT_TRUE(registry.Load(inMemory));
  EXPECT_TRUE(onDisk == inMemory);
}

// ---- Permissions, owners, links, locks, full disk --------------------------

class SettingsFileAccess : public ::testing::Test {
 protected:
  // The TempFolder is opened to 0755 so the second user can pass through it to the home folder it
  // owns.
  void SetUp() override {
    ASSERT_EQ(::geteuid(), 0u) << "these tests switch users: run them as root, as CI does";
    // A folder the second user owns, inside one everyone may enter.
    ::chmod(folder_.path().c_str(), 0755);
    home_ = folder_.file("home");
    ASSERT_EQ(::mkdir(home_.c_str(), 0755), 0);
    ASSERT_EQ(::chown(home_.c_str(), kOtherUser, kOtherGroup), 0);
    path_ = home_ + "/settings.reg";
  }

  // A settings file with one value, owned and moded as given.
  void MakeFile(uid_t uid, gid_t gid, mode_t mode) {
    // One value, "old", so a refused write shows as unchanged bytes.
    WriteBytes(path_, kHeader + "\n[HKEY_LOCAL_MACHINE\\Software\\Tachyra]\n\"Selected\"=\"old\"\n");
    ASSERT_EQ(::chown(path_.c_str(), uid, gid), 0);
    ASSERT_EQ(::chmod(path_.c_str(), mode), 0);
  }

  std::string AsOtherUser(std::string_view text = "new") {
    const std::string path = path_;
    const std::string value(text);
    // Path and value are copied into the body, which runs in the child after it has become the
    // second user.
    return RunAs(kOtherUser, kOtherGroup, [path, value] { return TryWrite(path, value); });
  }

  TempFolder folder_;
  std::string home_;
  std::string path_;
};

struct Refusal {
  const char* name;
  // asRoot picks whether the write runs in this root process or as the second user; uid serves as
  // both owner and group of the file.
  bool asRoot;
  uid_t uid;
  mode_t mode;
  const char* message;
};

class RefusedWrites : public SettingsFileAccess, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusedWrites, LeaveTheFileAsItWasAndSayWhy) {
  const Refusal& c = GetParam();
  MakeFile(c.uid, c.uid, c.mode);
  const std::string before = ReadBytes(path_);
  const std::string result = c.asRoot ? TryWrite(path_) : AsOtherUser();
  EXPECT_NE(result.find(c.message), std::string::npos) << result;
  EXPECT_EQ(ReadBytes(path_), before);
  // A refused write must also leave owner, group and mode as they were.
  EXPECT_EQ(OwnerOf(path_), (Owner{c.uid, c.uid, c.mode}));
}

// Root is refused a read-only file although permissions would not stop it; a root file in the
// user's folder is read-only for the user; a file anyone may write is refused when another user
// owns it.
INSTANTIATE_TEST_SUITE_P(
    Files, RefusedWrites,
    ::testing::Values(Refusal{"ReadOnlyFileOfItsOwnUser", false, kOtherUser, 0444, "read-only for you"},
                      Refusal{"ReadOnlyFileForRoot", true, kOtherUser, 0444, "read-only for you"},
                      Refusal{"RootsFileInTheUsersFolder", false, 0, 0644, "read-only for you"},
                      Refusal{"WritableFileOfAnotherUser", false, 0, 0666, "belongs to another user"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsFileAccess, RootKeepsTheUsersOwnerGroupAndModeAndTheUserCanWriteAgain) {
  MakeFile(kOtherUser, kOtherGroup, 0640);
  // Root's write keeps owner, group and mode, and hands the lock file to the user, so the user's
  // next write works.
  EXPECT_EQ(TryWrite(path_), "ok");
  EXPECT_NE(ReadBytes(path_).find("\"new\""), std::string::npos);
  EXPECT_EQ(OwnerOf(path_), (Owner{kOtherUser, kOtherGroup, 0640}));
  EXPECT_EQ(OwnerOf(path_ + ".lock").uid, kOtherUser);
  EXPECT_EQ(OwnerOf(path_ + ".lock").gid, kOtherGroup);
  EXPECT_EQ(AsOtherUser("again"), "ok");
  EXPECT_NE(ReadBytes(path_).find("\"again\""), std::string::npos);

  // New files and folders root makes in the user's folder are the user's.
  const std::string nested = home_ + "/new/settings.reg";
  // Neither "new" nor the file exists yet; what root makes there must be the user's, which the
  // write as the user at the end confirms.
  FileRegistry registry(nested);
  EXPECT_EQ(SetText(registry, "Software\\Tachyra", "Selected", "x"), ERROR_SUCCESS);
  EXPECT_EQ(OwnerOf(home_ + "/new").uid, kOtherUser);
  EXPECT_EQ(OwnerOf(nested).uid, kOtherUser);
  EXPECT_EQ(OwnerOf(nested + ".lock").uid, kOtherUser);
  const std::string path = nested;
  EXPECT_EQ(RunAs(kOtherUser, kOtherGroup, [path] { return TryWrite(path); }), "ok");
}

TEST_F(SettingsFileAccess, ARootLockFromAnOlderRunIsHandedBackAndAForeignOneIsNamed) {
  MakeFile(kOtherUser, kOtherGroup, 0644);
  // Made by root with mode 0600, so the user cannot open it.
  WriteBytes(path_ + ".lock", "");
  ::chmod((path_ + ".lock").c_str(), 0600);  // root's, unreadable for the user
  // The refusal names the lock file, the system's error text and the lock's owner, uid 0.
  const std::string refused = AsOtherUser();
  EXPECT_NE(refused.find("lock file " + path_ + ".lock"), std::string::npos) << refused;
  EXPECT_NE(refused.find("Permission denied"), std::string::npos) << refused;
  EXPECT_NE(refused.find("uid 0"), std::string::npos) << refused;

  EXPECT_EQ(TryWrite(path_), "ok");  // root gives the lock to the file's owner
  EXPECT_EQ(AsOtherUser(), "ok");

  // A lock file that is a link is not followed.
  ::unlink((path_ + ".lock").c_str());
  // The target exists on any Linux system, so the link needs no setup of its own.
  ASSERT_EQ(::symlink("/etc/passwd", (path_ + ".lock").c_str()), 0);
  EXPECT_NE(TryWrite(path_).find("symbolic link"), std::string::npos);
}

TEST_F(SettingsFileAccess, AReadOnlyFolderIsNamed) {
  // With the folder at 0555 the user can enter it but not create in it, so the message names the
  // folder and no file appears.
  ASSERT_EQ(::chmod(home_.c_str(), 0555), 0);
  const std::string result = AsOtherUser();
  EXPECT_NE(result.find(home_), std::string::npos) << result;
  EXPECT_NE(result.find("Permission denied"), std::string::npos) << result;
  EXPECT_FALSE(std::filesystem::exists(path_));
}

// Writes go through a link to its target and the link stays a link; the target's folder need not
// exist yet.
TEST_F(SettingsFileAccess, LinksAreFollowedDanglingOrNotAndStayLinks) {
  const std::string target = home_ + "/real/settings.reg";
  const std::string link = home_ + "/link.reg";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  EXPECT_EQ(TryWrite(link, "first"), "ok");  // dangling: the target is made
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_NE(ReadBytes(target).find("\"first\""), std::string::npos);

  const std::string relative = home_ + "/relative.reg";
  // "link.reg" is resolved against the link's own folder, not the working directory.
  ASSERT_EQ(::symlink("link.reg", relative.c_str()), 0);  // a link to a link
  EXPECT_EQ(TryWrite(relative, "second"), "ok");
  EXPECT_TRUE(std::filesystem::is_symlink(relative));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_NE(ReadBytes(target).find("\"second\""), std::string::npos);

  const std::string loop = home_ + "/loop.reg";
  // A link to itself cannot be resolved, so the write is refused.
  ASSERT_EQ(::symlink("loop.reg", loop.c_str()), 0);
  EXPECT_NE(TryWrite(loop).find("symbolic links"), std::string::npos);
}

TEST_F(SettingsFileAccess, AFullDiskLeavesTheOldFileAndSaysSo) {
  // A 64 KiB file system of its own, in a mount namespace of the child's own.
  const std::string disk = home_;
  // The child, still root, gets a mount namespace of its own so its tmpfs is seen by no other
  // process.
  const std::string result = RunAs(0, 0, [disk] {
    if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare failed");
    // Mounts become private first, since a shared "/" would pass the new mount on to the parent's
    // namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return std::string("private failed");
    // The 64 KiB tmpfs covers the home folder in the child only.
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0) return std::string("mount failed");
    const std::string path = disk + "/settings.reg";
    if (TryWrite(path, "small") != "ok") return std::string("first write failed");
    const std::string before = ReadBytes(path);
    // About 90,000 characters cannot fit on the 64 KiB disk.
    const std::string result = TryWrite(path, std::string(30000, '\x01'));  // ~90 KB as hex
    // Each check returns its own text, so the parent's expectations show which step went wrong.
    if (ReadBytes(path) != before) return std::string("the old file changed");
    if (std::filesystem::exists(path + ".tmp")) return std::string("a temporary file was left");
    return result;
  });
  EXPECT_NE(result.find("the disk is full"), std::string::npos) << result;
  EXPECT_NE(result.find("the old file is unchanged"), std::string::npos) << result;
}

}  // namespace
}  // namespace tachyra::platform
