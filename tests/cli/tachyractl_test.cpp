/*
 * Tests the tachyractl command line by calling RunTachyractl in-process, with string streams for
 * its output and an environment lookup that finds nothing unless a test supplies its own. Each
 * test gets a fresh folder named after the process and the test. The folder holds the settings
 * file, in registry export format, and a JSON-lines trace with one line per request to the
 * emulated drives. Helpers read the trace back and pick out the speed-changing commands by opcode,
 * so the tests check what reached the drives as well as what was printed. Most tests run on the
 * built-in demo bay; the others write scenario JSON of their own.
 */
#include "cli/tachyractl.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <chrono>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "cli/drive_argument.h"

namespace tachyra::cli {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// The demo bay's drives, as the walk lists them.
const std::vector<std::string> kDemoLines{
    " [0:0]  VELOXA DVD-RW VX-2080",
    " [0:1]  ORBITEK CD-ROM OK-5240",
    " [1:3]  PLEXTOR CD-ROM PX-40TS",
    " [1:4]  VELOXA DVD-ROM VX-1600",
};

// SET STREAMING, as the trace shows the CDB.
const std::string kSetStreamingCdb = "b6 00 00 00 00 00 00 00 00 00 1c 00";

// Runs tachyractl on the demo bay with a settings file and a trace of its
// own; the process environment is not consulted.
class TachyractlTest : public ::testing::Test {
 protected:
  // The pid and the test name keep concurrent runs and separate tests apart; remove_all first
  // clears a folder left behind by an earlier run.
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tachyractl-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Registry() const { return (dir_ / "settings.reg").string(); }
  std::string Trace() const { return (dir_ / "trace.jsonl").string(); }

  // The program name goes first, as in argv. The environment lambda answers every name with
  // nullptr, so TACHYRA_ variables of the test process never reach the command. The stop token
  // lets watch be ended from another thread.
  Outcome RunRaw(std::vector<std::string> args, std::stop_token stop = {}) {
    args.insert(args.begin(), "tachyractl");
    std::ostringstream out;
    std::ostringstream err;
    Outcome outcome;
    outcome.status = RunTachyractl(
        args, out, err, [](const char*) -> const char* { return nullptr; }, std::move(stop));
    outcome.out = out.str();
    outcome.err = err.str();
    return outcome;
  }
  Outcome Run(std::vector<std::string> args) {
    // The options come before the subcommand and point the run at the demo bay and this test's
    // files.
    std::vector<std::string> all{"--emulate", "demo", "--registry", Registry(), "--trace", Trace()};
    all.insert(all.end(), args.begin(), args.end());
    return RunRaw(all);
  }

  // The CDBs of the requests sent, in order (commands not sent are skipped).
  std::vector<std::string> TracedCdbs() const {
    std::vector<std::string> cdbs;
    std::ifstream in(Trace());
    std::string line;
    while (std::getline(in, line)) {
      const auto entry = nlohmann::json::parse(line);
      // A line with no sent field defaults to true and counts as sent.
      if (entry.value("sent", true)) cdbs.push_back(entry.at("cdb").get<std::string>());
    }
    return cdbs;
  }
  // The CDBs that change a speed (SET CD SPEED, MODE SELECT, SET STREAMING).
  std::vector<std::string> SpeedChanges() const {
    std::vector<std::string> changes;
    for (const std::string& cdb : TracedCdbs()) {
      // rfind from position 0 can only match at the start, so this tests the opcode byte as a
      // prefix: bb, 15 or b6.
      if (cdb.rfind("bb", 0) == 0 || cdb.rfind("15", 0) == 0 || cdb.rfind("b6", 0) == 0) {
        changes.push_back(cdb);
      }
    }
    return changes;
  }
  // The trace lines of the requests with this CDB.
  std::vector<nlohmann::json> TracedRequests(const std::string& cdb) const {
    std::vector<nlohmann::json> found;
    std::ifstream in(Trace());
    std::string line;
    while (std::getline(in, line)) {
      auto entry = nlohmann::json::parse(line);
      // value with a default keeps lines that have no cdb field from throwing.
      if (entry.value("cdb", "") == cdb) found.push_back(std::move(entry));
    }
    return found;
  }
  std::string SettingsText() const {
    std::ifstream in(Registry());
    std::stringstream text;
    // A missing file yields an empty string.
    text << in.rdbuf();
    return text.str();
  }

  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
  }

  fs::path dir_;
};

// SET CD SPEED with a read speed, as the trace shows the CDB.
std::string SetCdSpeedCdb(int kbps) {
  char text[64];
  // The read speed goes big-endian into bytes 2 and 3, and the write speed is always ffff; 1411
  // gives 05 83.
  std::snprintf(text, sizeof text, "bb 00 %02x %02x ff ff 00 00 00 00 00 00", kbps >> 8, kbps & 0xFF);
  return text;
}

TEST_F(TachyractlTest, ListPrintsDriveLinesAndChangesNothing) {
  const Outcome result = Run({"list"});
  EXPECT_EQ(result.status, kExitOk) << result.err;
  EXPECT_EQ(Lines(result.out), kDemoLines);
  EXPECT_TRUE(SpeedChanges().empty());
  // list only reads, so no settings file is created.
  EXPECT_FALSE(fs::exists(Registry()));
}

TEST_F(TachyractlTest, ListAndInfoPrintJson) {
  const Outcome list = Run({"--json", "list"});
  ASSERT_EQ(list.status, kExitOk) << list.err;
  const auto drives = nlohmann::json::parse(list.out);
  ASSERT_EQ(drives.size(), 4u);
  EXPECT_EQ(drives[2].at("drive"), "1:3");
  EXPECT_EQ(drives[2].at("vendor"), "PLEXTOR");
  EXPECT_EQ(drives[2].at("line"), kDemoLines[2]);
  // The device a DRIVE argument may name instead of the address.
  EXPECT_EQ(drives[2].at("device"), "\\\\.\\F:");

  const Outcome info = Run({"info", "0:1", "--json"});
  ASSERT_EQ(info.status, kExitOk) << info.err;
  const auto details = nlohmann::json::parse(info.out);
  ASSERT_EQ(details.size(), 1u);
  EXPECT_EQ(details[0].at("firmware"), "2.10");
  EXPECT_EQ(details[0].at("device"), "\\\\.\\E:");
  EXPECT_EQ(details[0].at("current").at("kbps"), 9173);
  EXPECT_EQ(details[0].at("current").at("factor"), 52);
  EXPECT_EQ(details[0].at("maximum").at("kbps"), 9173);
  EXPECT_EQ(details[0].at("medium"), "cd");
  EXPECT_EQ(details[0].at("current").at("mediumFactor"), 52.0);  // 9173 / 176.4
}

TEST_F(TachyractlTest, InfoShowsKindFirmwareAndSpeeds) {
  const Outcome one = Run({"info", "1:3"});
  ASSERT_EQ(one.status, kExitOk) << one.err;
  EXPECT_EQ(Lines(one.out), (std::vector<std::string>{
                                kDemoLines[2],
                                "    Device:    \\\\.\\F:",
                                "    Type:      CD-ROM Reader",
                                "    Firmware:  1.04",
                                "    Medium:    CD",
                                "    Current:   40 X (7056 KB/s)",
                                "    Maximum:   40 X (7056 KB/s)",
                            }));
  const Outcome all = Run({"info"});
  ASSERT_EQ(all.status, kExitOk) << all.err;
  // Four drives of seven lines each, plus the three blank lines between them.
  EXPECT_EQ(Lines(all.out).size(), 4u * 7u + 3u);
  EXPECT_TRUE(SpeedChanges().empty());
}

// A factor, a factor with x, KB/s with k and max all become one SET CD SPEED. A drive may be named
// by port:target, by device path or by its letter; 24X gives 4234 KB/s.
TEST_F(TachyractlTest, SetSendsTheSpeedInEachForm) {
  struct Case {
    const char* drive;
    const char* speed;
    std::string change;
  } cases[] = {
      {"0:1", "8", SetCdSpeedCdb(1411)},
      {"0:1", "8x", SetCdSpeedCdb(1411)},
      {"0:0", "1411k", SetCdSpeedCdb(1411)},
      {"0:0", "max", SetCdSpeedCdb(0xFFFF)},
      {"\\\\.\\E:", "24X", SetCdSpeedCdb(4234)},
      // The letter alone, in either case, with or without its colon.
      {"E:", "8", SetCdSpeedCdb(1411)},
      {"e:", "8", SetCdSpeedCdb(1411)},
      {"e", "8", SetCdSpeedCdb(1411)},
      // The vendor-page drive takes code 3 (8X) by MODE SELECT.
      {"1:3", "8x", "15 00 00 00 08 00"},
      // Factors of the DVD and BD 1X, sent as KB/s.
      {"0:1", "4dvd", SetCdSpeedCdb(5540)},
      {"0:1", "2BD", SetCdSpeedCdb(8991)},
  };
  for (const Case& c : cases) {
    // Clearing the trace before each case means SpeedChanges sees that case's run only.
    fs::remove(Trace());
    const Outcome result = Run({"set", c.drive, c.speed});
    EXPECT_EQ(result.status, kExitOk) << c.drive << " " << c.speed << ": " << result.err;
    EXPECT_EQ(SpeedChanges(), std::vector<std::string>{c.change}) << c.drive << " " << c.speed;
  }
}

// The demo's DVD reader takes SET CD SPEED and keeps its speed: set follows
// with SET STREAMING, and the speed is shown in CD and DVD units.
TEST_F(TachyractlTest, DvdDriveIsSetThroughSetStreaming) {
  const Outcome info = Run({"info", "1:4"});
  ASSERT_EQ(info.status, kExitOk) << info.err;
  const auto lines = Lines(info.out);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[2], "    Type:      DVD-ROM Reader");
  EXPECT_EQ(lines[4], "    Medium:    DVD");
  // 22160 / 176 is 125.9, truncated to 125 X, while in DVD units it is exactly 16 X.
  EXPECT_EQ(lines[5], "    Current:   125 X (22160 KB/s), 16 X DVD");

  fs::remove(Trace());
  const Outcome set = Run({"set", "1:4", "8dvd"});
  ASSERT_EQ(set.status, kExitOk) << set.err;
  // 8 DVD X is 11080 KB/s, half of 16 X DVD's 22160. As a CD factor it is 11080 / 176 = 62.95,
  // truncated to 62.
  EXPECT_EQ(set.out, "1:4: requested 62 X (11080 KB/s), 8 X DVD; now reading at 62 X (11080 KB/s), "
                     "8 X DVD\n");
  EXPECT_EQ(SpeedChanges(), (std::vector<std::string>{SetCdSpeedCdb(11080), kSetStreamingCdb}));
  const auto streaming = TracedRequests(kSetStreamingCdb);
  ASSERT_EQ(streaming.size(), 1u);
  // A DataIn of 0 marks data going to the drive. The 28 bytes match the length field 1c in the
  // CDB.
  EXPECT_EQ(streaming[0].at("DataIn"), 0);  // data out
  EXPECT_EQ(streaming[0].at("length"), 28);
  EXPECT_EQ(streaming[0].at("data"),
            "00 00 00 00 00 00 00 00 ff ff ff ff 00 00 2b 48 00 00 03 e8 00 00 2b 48 00 00 03 e8");

  const Outcome json = Run({"info", "1:4", "--json"});
  ASSERT_EQ(json.status, kExitOk) << json.err;
  const auto details = nlohmann::json::parse(json.out);
  EXPECT_EQ(details[0].at("medium"), "dvd");
  EXPECT_EQ(details[0].at("current").at("factor"), 125);
  EXPECT_EQ(details[0].at("current").at("mediumFactor"), 16.0);
}

// E and F are readers of one model, D a writer; E gets a new disc, the
// system resumes, F is unplugged and G (E's model) plugged in.
constexpr std::string_view kEventBay = R"({
  "drives": [
    {"letter": "D", "port": 0, "target": 0, "vendor": "VELOXA", "product": "DVD-RW VX-2080",
     "speeds": [706, 8467]},
    {"letter": "E", "port": 0, "target": 1, "vendor": "ORBITEK", "product": "CD-ROM OK-5240",
     "speeds": [706, 1411, 4234, 9173]},
    {"letter": "F", "port": 1, "target": 0, "vendor": "NORDISC", "product": "CD-ROM ND-32",
     "speeds": [706, 5645]}
  ],
  "events": [
    {"atMs": 100, "letter": "E", "event": "medium", "medium": "cd"},
    {"atMs": 200, "event": "resume"},
    {"atMs": 300, "letter": "F", "event": "remove"},
    {"atMs": 400, "event": "add", "drive": {"letter": "G", "port": 1, "target": 2,
     "vendor": "ORBITEK", "product": "CD-ROM OK-5240", "speeds": [706, 1411, 9173]}}
  ]
})";

TEST_F(TachyractlTest, WatchSendsTheStoredSpeedAgainAfterEachEventAndEndsOnStop) {
  const std::string scenario = (dir_ / "events.json").string();
  // The scenario is written to a file because --emulate takes a path.
  std::ofstream(scenario) << kEventBay;
  const std::vector<std::string> base{"--emulate", scenario, "--registry", Registry(),
                                      "--trace", Trace()};
  // with puts the shared options first, so every run uses this scenario and this test's files.
  const auto with = [&](std::vector<std::string> args) {
    args.insert(args.begin(), base.begin(), base.end());
    return args;
  };
  // set --save stores the speed asked for, for E's model.
  const Outcome set = RunRaw(with({"set", "0:1", "24", "--save"}));
  ASSERT_EQ(set.status, kExitOk) << set.err;
  EXPECT_EQ(Lines(set.out).back(), "0:1: stored 24 X (4234 KB/s)");
  const std::string stored = SettingsText();
  // The DWORD holds 4234 in hex, the KB/s of 24 X.
  EXPECT_NE(stored.find("\"Speed\"=dword:0000108a"), std::string::npos) << stored;
  // The trace is cleared so that only watch's requests are counted.
  fs::remove(Trace());

  std::stop_source stop;
  Outcome watch;
  // watch runs until its stop token fires, so it runs on its own thread while this thread polls
  // the trace.
  std::thread running([&] { watch = RunRaw(with({"watch"}), stop.get_token()); });
  // The last event's speed command, G's, ends the story.
  const std::string last = SetCdSpeedCdb(4234);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The whole trace is re-read on each call, looking for G at port 1, target 2 being sent 4234
  // KB/s, the last event's command.
  const auto gotLast = [&] {
    std::ifstream in(Trace());
    std::string line;
    while (std::getline(in, line)) {
      const auto entry = nlohmann::json::parse(line);
      if (entry.at("ha") == 1 && entry.at("target") == 2 && entry.at("cdb") == last) return true;
    }
    return false;
  };
  // The trace is polled every 20 ms, for at most 30 seconds.
  while (!gotLast() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Joining after the stop request means RunRaw has returned and watch's output is complete before
  // it is checked.
  stop.request_stop();
  running.join();
  EXPECT_EQ(watch.status, kExitOk) << watch.err;
  // G is first listed when it is added, then reported again once its speed is sent. F's unplugging
  // prints only the removal.
  EXPECT_EQ(Lines(watch.out), (std::vector<std::string>{
                                  " [0:1]  ORBITEK CD-ROM OK-5240: started; set to 24 X (4234 KB/s)",
                                  " [0:1]  ORBITEK CD-ROM OK-5240: medium changed; set to 24 X (4234 KB/s)",
                                  " [0:1]  ORBITEK CD-ROM OK-5240: resumed; set to 24 X (4234 KB/s)",
                                  " [1:0]  NORDISC CD-ROM ND-32: removed",
                                  " [1:2]  ORBITEK CD-ROM OK-5240: added",
                                  " [1:2]  ORBITEK CD-ROM OK-5240: added; set to 24 X (4234 KB/s)",
                              }));
  // Only E and G were ever set; the untouched drives at maximum got nothing.
  EXPECT_EQ(SpeedChanges(), std::vector<std::string>(4, last));
  // The end of watch is reported on the error stream.
  EXPECT_NE(watch.err.find("watch ended"), std::string::npos);
  // watch itself stores nothing.
  EXPECT_EQ(SettingsText(), stored);
}

// For each drive, the expected output is maximum first, then each speed the drive runs at, as KB/s
// / 176 truncated. A star marks the speed the drive ran at before detect.
TEST_F(TachyractlTest, DetectListsTheFactorsTheDriveRunsAtAndRestoresItsSpeed) {
  struct Case {
    const char* drive;
    std::vector<int> speeds;  // the drive's speeds, highest first
    int previous;
  } cases[] = {
      {"0:1", {9173, 8467, 7056, 5645, 4234, 2822, 1411, 706}, 9173},
      {"1:3", {7056, 3528, 1411, 706, 353, 176}, 7056},
  };
  for (const Case& c : cases) {
    fs::remove(Trace());
    const Outcome result = Run({"detect", c.drive});
    ASSERT_EQ(result.status, kExitOk) << result.err;
    std::vector<std::string> expected{"  maximum"};
    for (const int kbps : c.speeds) {
      char line[48];
      std::snprintf(line, sizeof line, "%s%2d X  (%d KB/s)", kbps == c.previous ? "* " : "  ",
                    kbps / 176, kbps);
      expected.push_back(line);
    }
    EXPECT_EQ(Lines(result.out), expected) << c.drive;
    // The progress on stderr counts down to the last factor tried, 1 X, with none left.
    EXPECT_NE(result.err.find("detect: trying 1 X (0 left)"), std::string::npos) << c.drive;
    // detect without --save writes no settings file.
    EXPECT_FALSE(fs::exists(Registry()));
  }
  // The last change sets the MMC drive back to where it was.
  fs::remove(Trace());
  ASSERT_EQ(Run({"detect", "0:1"}).status, kExitOk);
  // After trying the factors, detect sends 9173 again, E's speed before it began.
  EXPECT_EQ(SpeedChanges().back(), SetCdSpeedCdb(9173));
}

TEST_F(TachyractlTest, DetectSaveThenSpeedsShowsTheStoredList) {
  const Outcome detect = Run({"detect", "0:0", "--save"});
  ASSERT_EQ(detect.status, kExitOk) << detect.err;
  // The list is stored highest first, with maximum as 65535 and a comma after every entry.
  EXPECT_NE(SettingsText().find("\"Speed List\"=\"65535,8467,7056,5645,4234,2822,1411,706,\""),
            std::string::npos)
      << SettingsText();
  const Outcome speeds = Run({"speeds", "0:0"});
  ASSERT_EQ(speeds.status, kExitOk) << speeds.err;
  // speeds prints the stored list in the same form detect printed it.
  EXPECT_EQ(speeds.out, detect.out);

  const Outcome none = Run({"speeds", "0:1"});
  EXPECT_EQ(none.status, kExitOk);
  EXPECT_TRUE(none.out.empty());
  // A drive with no stored list succeeds, with empty output and a note on stderr.
  EXPECT_NE(none.err.find("no speed list stored"), std::string::npos);
}

TEST_F(TachyractlTest, SaveStoresEveryDrivesSpeedAndRestoreSetsIt) {
  const Outcome save = Run({"save"});
  ASSERT_EQ(save.status, kExitOk) << save.err;
  const std::string settings = SettingsText();
  // Each model's key joins vendor and product with their padding.
  EXPECT_NE(settings.find("[HKEY_LOCAL_MACHINE\\Software\\Tachyra\\ORBITEK CD-ROM OK-5240  ]"),
            std::string::npos)
      << settings;
  EXPECT_NE(settings.find("\"Speed\"=dword:000023d5"), std::string::npos);  // 9173
  EXPECT_NE(settings.find("\"Speed\"=dword:00001b90"), std::string::npos);  // 7056
  // A terminal has no selection: neither it nor the flag is written.
  EXPECT_EQ(settings.find("\"Selected\""), std::string::npos);
  EXPECT_EQ(settings.find("\"Restore Speed\""), std::string::npos);
  // save only reads the drives' speeds and changes none.
  EXPECT_TRUE(SpeedChanges().empty());

  fs::remove(Trace());
  const Outcome restore = Run({"restore"});
  ASSERT_EQ(restore.status, kExitOk) << restore.err;
  // restore goes in drive order: D, E, the vendor-page drive by MODE SELECT, then the DVD reader
  // by SET CD SPEED followed by SET STREAMING.
  EXPECT_EQ(SpeedChanges(), (std::vector<std::string>{SetCdSpeedCdb(8467), SetCdSpeedCdb(9173),
                                                      "15 00 00 00 08 00", SetCdSpeedCdb(22160),
                                                      kSetStreamingCdb}));

  // --select stores the named drive as Selected and writes Restore Speed as 1.
  const Outcome select = Run({"save", "--select", "0:1"});
  ASSERT_EQ(select.status, kExitOk) << select.err;
  EXPECT_NE(SettingsText().find("\"Selected\"=\"ORBITEK CD-ROM OK-5240  \""), std::string::npos);
  EXPECT_NE(SettingsText().find("\"Restore Speed\"=dword:00000001"), std::string::npos);
}

TEST_F(TachyractlTest, RestoreWithNothingStoredAsksForMaximum) {
  const Outcome restore = Run({"restore"});
  // The vendor-page drive has no code for "maximum" and refuses it.
  EXPECT_EQ(restore.status, kExitFailed);
  EXPECT_NE(restore.err.find("1:3: the drive refused maximum"), std::string::npos) << restore.err;
  const auto changes = SpeedChanges();
  // D and E each get ffff, the vendor-page drive one command and the DVD reader two, which makes
  // five.
  ASSERT_EQ(changes.size(), 5u);
  EXPECT_EQ(changes[0], SetCdSpeedCdb(0xFFFF));
  EXPECT_EQ(changes[1], SetCdSpeedCdb(0xFFFF));
  // The DVD reader: SET CD SPEED, then SET STREAMING with its defaults.
  EXPECT_EQ(changes[3], SetCdSpeedCdb(0xFFFF));
  EXPECT_EQ(changes[4], kSetStreamingCdb);
}

// A bare factor stops at 371, and DVD factors stop at 47 because 48 × 11080 / 8 = 66480 passes
// 65535. A port outside 0 to 7 is a usage error, while a valid address with no drive is
// kExitNoDrive.
TEST_F(TachyractlTest, ExitStatusSaysWhatWentWrong) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;
  } cases[] = {
      {{}, kExitUsage, "subcommand"},
      {{"frobnicate"}, kExitUsage, "unknown command 'frobnicate'"},
      {{"--json", "bogus", "0:1"}, kExitUsage, "unknown command 'bogus'"},
      {{"set", "0:1", "8", "--json"}, kExitUsage, "--json is not supported by 'set'"},
      {{"--json", "restore"}, kExitUsage, "--json is not supported by 'restore'"},
      {{"set", "0:1", "1k"}, kExitUsage, "bad speed '1k': KB/s must be 176 (1 X) to 65535"},
      {{"set", "0:1", "175k"}, kExitUsage, "176 (1 X) to 65535"},
      {{"set", "0:1"}, kExitUsage, "SPEED"},
      {{"set", "0:1", "fast"}, kExitUsage, "bad speed 'fast'"},
      {{"set", "0:1", "0x"}, kExitUsage, "1 to 371"},
      {{"set", "0:1", "99999k"}, kExitUsage, "176 (1 X) to 65535"},
      {{"set", "1:4", "48dvd"}, kExitUsage, "a DVD factor must be 1 to 47"},
      {{"set", "1:4", "0bd"}, kExitUsage, "a BD factor must be 1 to 14"},
      {{"set", "1:4", "dvd"}, kExitUsage, "bad speed 'dvd'"},
      {{"set", "9:0", "8"}, kExitUsage, "0 to 7"},
      {{"set", "0:5", "8"}, kExitNoDrive, "no such drive"},
      {{"speeds", "/dev/no-such-drive"}, kExitNoDrive, "no such drive"},
      {{"save", "--select", "2:2"}, kExitNoDrive, "no such drive"},
      {{"info", "7:15"}, kExitNoDrive, "no such drive"},
  };
  // Each case checks the status and that the message appears somewhere in stderr.
  for (const Case& c : cases) {
    const Outcome result = Run(c.args);
    // The first argument names the case in failure output.
    const std::string name = c.args.empty() ? "(none)" : c.args.front();
    EXPECT_EQ(result.status, c.status) << name << ": " << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << name << ": " << result.err;
  }
  // An option with an empty value names nothing.
  const Case empty[] = {
      {{"--emulate", "", "--registry", Registry(), "list"}, kExitUsage,
       "--emulate needs a scenario file"},
      {{"--emulate", "demo", "--registry", "", "list"}, kExitUsage, "--registry needs the path"},
      {{"--emulate", "demo", "--registry", Registry(), "--trace", "", "list"}, kExitUsage,
       "--trace needs the path"},
  };
  // RunRaw is used because Run would add its own values for these same options.
  for (const Case& c : empty) {
    const Outcome result = RunRaw(c.args);
    EXPECT_EQ(result.status, c.status) << c.message << ": " << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
  // None of the failing runs created the settings file.
  EXPECT_FALSE(fs::exists(Registry()));
}

// A stored speed SET CD SPEED cannot carry is treated as none stored and
// said so; it is never sent cut to 16 bits.
TEST_F(TachyractlTest, StoredSpeedsTheCommandCannotCarryAreSaidAndNotSent) {
  // A hand-written settings file: D's model stores 65536, one past what 16 bits hold, and E's
  // stores ffffffff. D's speed list holds 65536 as well.
  std::ofstream(Registry()) << "Windows Registry Editor Version 5.00\n\n"
                               "[HKEY_LOCAL_MACHINE\\Software\\Tachyra\\VELOXA  DVD-RW VX-2080  ]\n"
                               "\"Speed\"=dword:00010000\n"
                               "\"Speed List\"=\"65536,1411,\"\n\n"
                               "[HKEY_LOCAL_MACHINE\\Software\\Tachyra\\ORBITEK CD-ROM OK-5240  ]\n"
                               "\"Speed\"=dword:ffffffff\n";
  const Outcome restore = Run({"restore"});
  EXPECT_NE(restore.err.find("0:0: the stored speed 65536 KB/s cannot be sent"), std::string::npos)
      << restore.err;
  EXPECT_NE(restore.err.find("0:1: the stored speed 4294967295 KB/s cannot be sent"),
            std::string::npos)
      << restore.err;
  const auto changes = SpeedChanges();
  ASSERT_GE(changes.size(), 2u);
  // Both drives fall back to maximum, sent as ffff.
  EXPECT_EQ(changes[0], SetCdSpeedCdb(0xFFFF));
  EXPECT_EQ(changes[1], SetCdSpeedCdb(0xFFFF));

  const Outcome speeds = Run({"speeds", "0:0"});
  EXPECT_EQ(speeds.status, kExitOk) << speeds.err;
  // The 65536 entry is dropped from the list and reported, leaving 1411 as the only line.
  EXPECT_EQ(Lines(speeds.out), (std::vector<std::string>{"*  8 X  (1411 KB/s)"}));
  EXPECT_NE(speeds.err.find("0:0: the stored speed list holds 65536 KB/s"), std::string::npos)
      << speeds.err;
}

// A trace that cannot be written is said once, and the status says so.
TEST_F(TachyractlTest, TraceWriteFailureIsReportedOnceAndFailsTheCommand) {
  // /dev/full opens, but every write to it fails with no space left, so the trace fails while the
  // command itself runs.
  const Outcome info = RunRaw({"--emulate", "demo", "--registry", Registry(), "--trace",
                               "/dev/full", "info"});
  EXPECT_EQ(info.status, kExitFailed);
  // The command itself ran: four drives of seven lines, a blank line between.
  EXPECT_EQ(Lines(info.out).size(), 4u * 8u - 1u);
  const std::string message = "the trace could not be written: /dev/full: No space left on device";
  const auto first = info.err.find(message);
  ASSERT_NE(first, std::string::npos) << info.err;
  // A second search starting just past the first hit must find nothing, so the failure is reported
  // once.
  EXPECT_EQ(info.err.find(message, first + 1), std::string::npos) << info.err;

  // A command that fails on its own says so too.
  const Outcome refused = RunRaw({"--emulate", "demo", "--registry", Registry(), "--trace",
                                  "/dev/full", "set", "1:3", "max"});
  // Both the command's own failure and the trace failure are reported.
  EXPECT_EQ(refused.status, kExitFailed);
  EXPECT_NE(refused.err.find("the drive refused"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find(message), std::string::npos) << refused.err;
}

TEST_F(TachyractlTest, NoTransportAndBadScenarioAreReported) {
  const std::string empty = (dir_ / "empty.json").string();
  // No drives and no ports means no transport, which ends with kExitNoDrive.
  std::ofstream(empty) << R"({"drives": [], "ports": []})";
  const Outcome none = RunRaw({"--emulate", empty, "--registry", Registry(), "list"});
  EXPECT_EQ(none.status, kExitNoDrive);
  EXPECT_NE(none.err.find("no transport"), std::string::npos) << none.err;

  const std::string bad = (dir_ / "bad.json").string();
  // The misspelt key speedz makes the scenario invalid; the message names both the file and the
  // key.
  std::ofstream(bad) << R"({"drives": [{"letter": "E", "speedz": [1]}]})";
  const Outcome invalid = RunRaw({"--emulate", bad, "--registry", Registry(), "list"});
  EXPECT_EQ(invalid.status, kExitUsage);
  EXPECT_NE(invalid.err.find(bad), std::string::npos) << invalid.err;
  EXPECT_NE(invalid.err.find("speedz"), std::string::npos) << invalid.err;
}

// Drives as Wine shows them to a user outside their group (no letter opens)
// and to a member (a read-only handle may not change the speed).
TEST_F(TachyractlTest, DrivesRefusedOrReadOnlyAsUnderWine) {
  // Writes a scenario with two drives, splicing the given access mode into each drive's JSON.
  const auto bay = [&](const char* name, const char* access) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path) << R"({"platform": "nt6", "portsOpen": false, "drives": [
        {"letter": "D", "port": 2, "target": 0, "speeds": [706, 1411, 2822], "access": ")"
                        << access << R"("},
        {"letter": "E", "port": 3, "target": 0, "speeds": [706, 1411], "access": ")"
                        << access << R"("}]})";
    return path;
  };
  const std::string outsider = bay("outsider.json", "denied");
  // Every command, whether it only reads or also sets speeds, fails with kExitNoDrive and the same
  // message, which names D's device.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"list"}, {"info"}, {"set", "e:", "4"}, {"restore"}}) {
    std::vector<std::string> all{"--emulate", outsider, "--registry", Registry()};
    all.insert(all.end(), args.begin(), args.end());
    const Outcome refused = RunRaw(all);
    EXPECT_EQ(refused.status, kExitNoDrive) << args[0];
    EXPECT_EQ(refused.err,
              "tachyractl: access to the CD/DVD drives was refused: \\\\.\\D:: Access is denied. - "
              "run as an administrator; under Wine, as root or as a member of the group that owns "
              "the drive's device (usually cdrom)\n")
        << args[0];
  }

  const std::string member = bay("member.json", "changesNeedWrite");
  const Outcome set = RunRaw({"--emulate", member, "--registry", Registry(), "--trace", Trace(),
                              "set", "E:", "4"});
  EXPECT_EQ(set.status, kExitOk) << set.err;
  // 4 X is 706 KB/s. It was sent twice: first on the read-only handle, which was refused, then on
  // a read-write one.
  const auto sent = TracedRequests(SetCdSpeedCdb(706));
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].at("status"), 5);  // the read-only handle was refused
  EXPECT_EQ(sent[1].at("status"), 1);  // the read-write one was not
  EXPECT_EQ(sent[1].at("ha"), 3);
}

TEST_F(TachyractlTest, UnreadableSettingsFileIsReportedKeptAndNeverWritten) {
  const std::string garbage = "Windows Registry Editor Version 5.00\n\nthis is not a registry line\n";
  std::ofstream(Registry()) << garbage;
  const Outcome list = Run({"list"});
  EXPECT_EQ(list.status, kExitOk);
  EXPECT_NE(list.err.find(Registry() + ":3"), std::string::npos) << list.err;

  const Outcome detect = Run({"detect", "0:1", "--save"});
  EXPECT_EQ(detect.status, kExitFailed);
  // Commands that would write the settings fail, and the file keeps its original text.
  EXPECT_NE(detect.err.find("nothing saved"), std::string::npos) << detect.err;
  EXPECT_EQ(Run({"save"}).status, kExitFailed);
  EXPECT_EQ(SettingsText(), garbage);
}

TEST_F(TachyractlTest, EnvironmentSuppliesDefaultsAndOptionsWin) {
  const std::string registry = Registry();
  // Only the two TACHYRA_ names get a value; every other name is unset.
  const auto environment = [&registry](const char* name) -> const char* {
    const std::string variable(name);
    if (variable == "TACHYRA_EMULATE") return "demo";
    if (variable == "TACHYRA_REGISTRY") return registry.c_str();
    return nullptr;
  };
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(RunTachyractl({"tachyractl", "list"}, out, err, environment), kExitOk) << err.str();
  EXPECT_EQ(Lines(out.str()), kDemoLines);

  const std::string empty = (dir_ / "empty.json").string();
  std::ofstream(empty) << R"({"drives": [], "ports": []})";
  // The --emulate option wins over TACHYRA_EMULATE: the empty scenario has no transport, so the
  // run ends with kExitNoDrive.
  EXPECT_EQ(RunTachyractl({"tachyractl", "--emulate", empty, "list"}, out, err, environment),
            kExitNoDrive);
}

// A bare number is a factor at 176.4 KB/s each: 371 gives 65444.4, kept as 65444, while 372 gives
// 65620.8, past 65535, and is refused. 65536k is one past the 16-bit limit.
TEST(ParseSpeedArgument, AcceptsFactorKbpsAndMax) {
  struct Case {
    const char* text;
    std::optional<int> kbps;
  } cases[] = {
      {"8", 1411},    {"8x", 1411},  {"8X", 1411}, {"1411k", 1411}, {"1411K", 1411},
      {"max", 65535}, {"MAX", 65535}, {"371", 65444}, {"372", std::nullopt},
      {"0", std::nullopt}, {"", std::nullopt}, {"x", std::nullopt}, {"-8", std::nullopt},
      {"8 x", std::nullopt}, {"65536k", std::nullopt}, {"99999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(ParseSpeedArgument(c.text, error), c.kbps) << "'" << c.text << "'";
    // The error text is set exactly when no speed is returned.
    EXPECT_EQ(error.empty(), c.kbps.has_value()) << "'" << c.text << "'";
  }
}

}  // namespace
}  // namespace tachyra::cli
