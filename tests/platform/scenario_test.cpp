/*
 * Checks how scenario files that describe an emulated drive bay become a Scenario. ParseScenario
 * reads JSON text under a given name, LoadScenario reads either a file path or a builtin name such
 * as "demo", and ExistingPorts derives which ports are present. The tests cover full and minimal
 * inputs, platform names, the builtin demo against its fixture copy, every fixture in the
 * TACHYRA_SCENARIOS directory, and timed events. They also cover a table of rejected inputs with
 * their messages and files refused before parsing. Each rejection is a ScenarioError whose message
 * starts with the file name, then a key path such as drives[0].fail[0].why, then the problem.
 */
#include "platform/emulated/scenario.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace tachyra::platform::emulated {
namespace {

// Builds the path of a fixture inside the directory named by the TACHYRA_SCENARIOS macro;
// Fixture("demo.json") gives that directory followed by "/demo.json".
std::string Fixture(const std::string& name) { return std::string(TACHYRA_SCENARIOS) + "/" + name; }

// Every parsed field is compared with the values every_key.json is expected to hold, so that
// fixture and this test must change together.
TEST(ScenarioTest, FileWithEveryKeyIsReadAsWritten) {
  const Scenario s = LoadScenario(Fixture("every_key.json"));
  EXPECT_EQ(s.system, SystemKind::Nt5);
  // ASSERT rather than EXPECT because the lines below dereference aspi, and an absent aspi section
  // leaves the optional empty.
  ASSERT_TRUE(s.aspi);
  EXPECT_EQ(s.aspi->status, 1);
  EXPECT_EQ(s.aspi->adapters, 2);
  EXPECT_TRUE(s.aspi->immediate);
  EXPECT_EQ(s.aspi->missing, std::vector<std::string>{"SendASPI32Command"});
  // Port 2 is not in the expected list, so here the ports are not derived as every port up to the
  // highest one used.
  EXPECT_EQ(s.ExistingPorts(), (std::vector<std::uint8_t>{0, 1, 3}));
  EXPECT_TRUE(s.portsOpen);
  // ASSERT so that indexing drives[0] and drives[1] below cannot run past the end.
  ASSERT_EQ(s.drives.size(), 2u);

  const DriveSetup& d = s.drives[0];
  EXPECT_EQ(d.letter, 'E');  // written lower-case
  EXPECT_EQ(d.port, 1);
  EXPECT_EQ(d.target, 2);
  EXPECT_EQ(d.vendor, "PLEXTOR ");          // padded with blanks to 8
  EXPECT_EQ(d.product, "CD-ROM PX-40TS  ");  // and to 16
  EXPECT_EQ(d.revision, "1.10");
  EXPECT_EQ(d.capabilities, (std::array<std::uint8_t, 2>{3, 0}));
  EXPECT_EQ(d.speeds, (std::vector<std::uint16_t>{706, 1411, 3528, 7056}));
  EXPECT_EQ(d.currentSpeed, 1411);
  ASSERT_TRUE(d.speedCodes);
  // speedCodes is optional, so the ASSERT above guards this dereference.
  EXPECT_EQ(*d.speedCodes, (std::array<std::uint8_t, 7>{1, 2, 4, 8, 0, 20, 40}));
  EXPECT_FALSE(d.modeSense10);
  EXPECT_EQ(d.medium, Medium::Dvd);
  EXPECT_TRUE(d.streaming);
  EXPECT_TRUE(d.ignoresSetCdSpeed);
  EXPECT_EQ(d.modeSense10Header, 4);
  EXPECT_EQ(d.reportsAddress, (std::array<std::uint8_t, 2>{1, 2}));
  EXPECT_EQ(d.access, DriveAccess::ChangesNeedWrite);
  // ASSERT so that fail[0] and fail[1] below exist.
  ASSERT_EQ(d.fail.size(), 2u);
  EXPECT_EQ(d.fail[0].opcode, 0x15);
  EXPECT_EQ(d.fail[0].after, 1u);
  EXPECT_EQ(d.fail[0].sense, (std::array<std::uint8_t, 3>{5, 0x26, 0}));
  EXPECT_EQ(d.fail[1].opcode, 0x12);
  EXPECT_EQ(d.fail[1].status, 2);  // default: CHECK CONDITION
  EXPECT_EQ(d.fail[1].after, 0u);

  const DriveSetup& second = s.drives[1];
  // letter is optional; this drive has no drive letter at all.
  EXPECT_FALSE(second.letter);
  // lun and deviceType are read for the second drive as well, not only for the first.
  EXPECT_EQ(second.lun, 1);
  EXPECT_EQ(second.deviceType, 1);
}

// A minimal drive that gives only speeds shows each default: Linux, no ASPI section, address 0/0,
// device type 5, blank-padded identity strings, mode sense 10 with an 8-byte header, CD medium and
// full access.
TEST(ScenarioTest, OmittedKeysTakeTheirDefaults) {
  // The second argument is only the name put in front of error messages, so it need not exist on
  // disk.
  const Scenario s = ParseScenario(R"({"drives": [{"speeds": [706, 1411]}]})", "min.json");
  EXPECT_EQ(s.system, SystemKind::Linux);
  EXPECT_FALSE(s.aspi);
  ASSERT_EQ(s.drives.size(), 1u);
  const DriveSetup& d = s.drives[0];
  EXPECT_FALSE(d.letter);
  EXPECT_EQ(d.port, 0);
  EXPECT_EQ(d.target, 0);
  EXPECT_EQ(d.deviceType, 5);
  // An omitted vendor still becomes eight blanks, the same padding an explicit vendor gets.
  EXPECT_EQ(d.vendor, std::string(8, ' '));
  EXPECT_EQ(d.currentSpeed, 0);  // the drive starts at its highest speed
  EXPECT_FALSE(d.speedCodes);
  EXPECT_TRUE(d.modeSense10);
  EXPECT_EQ(d.modeSense10Header, 8);
  EXPECT_FALSE(d.reportsAddress);
  EXPECT_EQ(d.speedChangeMs, 0u);
  EXPECT_EQ(d.medium, Medium::Cd);
  EXPECT_FALSE(d.streaming);
  EXPECT_FALSE(d.ignoresSetCdSpeed);
  EXPECT_EQ(d.access, DriveAccess::Full);
  // One drive on the default port 0 makes port 0 the only existing port.
  EXPECT_EQ(s.ExistingPorts(), std::vector<std::uint8_t>{0});

  // An explicit null for aspi is treated like leaving the key out.
  EXPECT_FALSE(ParseScenario(R"({"aspi": null})", "n.json").aspi);
  // With no drives and no port list there are no ports at all.
  EXPECT_TRUE(ParseScenario("{}", "e.json").ExistingPorts().empty());
  // Without a port list, every port up to the highest one a drive uses exists.
  EXPECT_EQ(ParseScenario(R"({"drives": [{"port": 2, "speeds": [1]}]})", "p.json").ExistingPorts(),
            (std::vector<std::uint8_t>{0, 1, 2}));
}

// Each accepted platform string maps to one SystemKind; the name is streamed into a failure to
// show which case broke.
TEST(ScenarioTest, PlatformNamesSelectTheReportedSystem) {
  const std::pair<const char*, SystemKind> cases[] = {
      {"linux", SystemKind::Linux}, {"nt6", SystemKind::Nt6}, {"nt5", SystemKind::Nt5},
      {"nt4", SystemKind::Nt4},     {"win9x", SystemKind::Win9x}};
  for (const auto& [name, kind] : cases) {
    // Builds text such as {"platform": "nt4"} by concatenation.
    const std::string text = std::string(R"({"platform": ")") + name + "\"}";
    EXPECT_EQ(ParseScenario(text, "x.json").system, kind) << name;
  }
}

// The builtin demo text must match demo.json byte for byte, and both must give the same number of
// drives; the loop then requires at least one drive of each kind the demo offers.
TEST(ScenarioTest, BuiltinDemoMatchesItsFileAndHasThreeKindsOfDrive) {
  // LoadScenario takes "demo" as a builtin name rather than as a path.
  const Scenario builtin = LoadScenario("demo");
  const Scenario file = LoadScenario(Fixture("demo.json"));
  EXPECT_EQ(std::string(BuiltinScenarioText("demo")),
            [&] {
              std::ifstream in(Fixture("demo.json"));
              // Reads the whole file; the braced {} is the end-of-stream iterator.
              return std::string(std::istreambuf_iterator<char>(in), {});
            }());
  ASSERT_GE(builtin.drives.size(), 3u);
  EXPECT_FALSE(builtin.aspi);
  EXPECT_EQ(file.drives.size(), builtin.drives.size());

  // Each flag turns true once some drive matches its kind, and one drive may match more than one
  // kind.
  bool rewriter = false, reader = false, vendor = false, streamingDvd = false;
  for (const DriveSetup& d : builtin.drives) {
    EXPECT_TRUE(d.letter);  // every demo drive is reachable by pass-through
    if (d.medium == Medium::Dvd && d.streaming && d.ignoresSetCdSpeed) streamingDvd = true;
    // A set 0x02 bit in the second capability byte marks a rewriter.
    if (d.capabilities[1] & 0x02) rewriter = true;
    // A reader has a zero second capability byte and no vendor speed codes.
    if (d.capabilities[1] == 0 && !d.speedCodes) reader = true;
    // The drive with speed codes must carry the same identity and codes as the first drive of
    // every_key.json.
    if (d.speedCodes) {
      vendor = true;
      EXPECT_EQ(d.vendor, "PLEXTOR ");
      EXPECT_EQ(d.product, "CD-ROM PX-40TS  ");
      EXPECT_EQ(*d.speedCodes, (std::array<std::uint8_t, 7>{1, 2, 4, 8, 0, 20, 40}));
    }
  }
  // One combined check, so a failure does not say which kind is missing.
  EXPECT_TRUE(rewriter && reader && vendor && streamingDvd);
}

// Loads each .json fixture and skips other files in the directory.
TEST(ScenarioTest, EveryFixtureFileLoads) {
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(TACHYRA_SCENARIOS)) {
    if (entry.path().extension() != ".json") continue;
    ++files;
    EXPECT_NO_THROW(LoadScenario(entry.path().string())) << entry.path();
  }
  // At least two files must be found, so an empty or wrong directory cannot pass by running no
  // checks.
  EXPECT_GE(files, 2u);
}

// Events come back sorted by atMs, ties keep their file order, and event letters are upper-cased
// like drive letters.
TEST(ScenarioTest, EventsAreReadAndPlayedInTimeOrder) {
  const Scenario s = ParseScenario(R"({
    "drives": [{"letter": "E", "speeds": [706], "medium": "none"}],
    "events": [
      {"atMs": 900, "event": "add", "drive": {"letter": "F", "port": 2, "speeds": [706]}},
      {"atMs": 300, "letter": "e", "event": "medium", "medium": "bd"},
      {"atMs": 300, "event": "resume"},
      {"atMs": 1200, "letter": "E", "event": "remove"}
    ]})", "events.json");
  // The starting medium comes from the drives section; the later medium event does not change it.
  EXPECT_EQ(s.drives[0].medium, Medium::None);
  ASSERT_EQ(s.events.size(), 4u);
  using Kind = ScenarioEvent::Kind;
  EXPECT_EQ(s.events[0].kind, Kind::Medium);  // equal times keep the file's order
  // The event wrote "e", which is stored as 'E'.
  EXPECT_EQ(s.events[0].letter, 'E');
  EXPECT_EQ(s.events[0].medium, Medium::Bd);
  EXPECT_EQ(s.events[1].kind, Kind::Resume);
  // The add event at 900 ms comes third after sorting, although it is first in the file.
  EXPECT_EQ(s.events[2].kind, Kind::Add);
  // An add event carries a whole DriveSetup, checked by the same key rules as a drive (see the
  // events[0].drive.colour case).
  EXPECT_EQ(s.events[2].drive->letter, 'F');
  EXPECT_EQ(s.events[3].atMs, 1200u);
  // A drive that arrives later sits on a port that exists from the start.
  EXPECT_EQ(s.ExistingPorts(), (std::vector<std::uint8_t>{0, 1, 2}));
}

// One rejected input: the JSON text, and the message that must follow the file name.
struct BadScenario {
  const char* json;
  const char* message;  // expected after "bad.json: "
};

// Runs NamesFileKeyAndProblem once for each BadScenario in the Messages list.
class ScenarioErrorTest : public testing::TestWithParam<BadScenario> {};

// A parse that succeeds counts as a failure; a ScenarioError must start with "bad.json: " followed
// by the expected message.
TEST_P(ScenarioErrorTest, NamesFileKeyAndProblem) {
  try {
    ParseScenario(GetParam().json, "bad.json");
    FAIL() << "accepted: " << GetParam().json;
  } catch (const ScenarioError& e) {
    // rfind with position 0 can only match at the start, so this is a starts-with test; text after
    // the expected message, such as a got "..." part, is allowed.
    EXPECT_EQ(std::string(e.what()).rfind(std::string("bad.json: ") + GetParam().message, 0), 0u)
        << e.what();
  }
}

// Key paths use dots for objects and [n] for array items, so a fault deep inside reads as
// drives[0].fail[0].why. Range messages give the bounds and the value received, for example a port
// of 256 against 0 to 255. Duplicate keys, nesting past 32 levels, numbers that overflow, and two
// drives sharing port, target and lun are also reported at their key path.
INSTANTIATE_TEST_SUITE_P(
    Messages, ScenarioErrorTest,
    testing::Values(
        BadScenario{R"({"colour": 1})", "colour: unknown key"},
        BadScenario{R"({"drives": [{"speeds": [1]}, {"speed": [1]}]})", "drives[1].speed: unknown key"},
        BadScenario{R"({"aspi": {"status": 1, "adapters": 1, "mode": 2}})", "aspi.mode: unknown key"},
        BadScenario{R"({"drives": [{"speeds": [1], "fail": [{"opcode": 1, "why": 2}]}]})",
                    "drives[0].fail[0].why: unknown key"},
        BadScenario{R"([])", "top level: expected an object, got array"},
        BadScenario{R"({"platform": 5})", "platform: expected a string, got number"},
        BadScenario{R"({"platform": "nt7"})", "platform: must be one of linux, nt6, nt5, nt4, win9x"},
        BadScenario{R"({"drives": {}})", "drives: expected an array, got object"},
        BadScenario{R"({"drives": [7]})", "drives[0]: expected an object, got number"},
        BadScenario{R"({"drives": [{}]})", "drives[0].speeds: missing"},
        BadScenario{R"({"drives": [{"speeds": []}]})", "drives[0].speeds: expected 1 to 64 entries, got 0"},
        BadScenario{R"({"drives": [{"speeds": [706, 1411, 0]}]})",
                    "drives[0].speeds[2]: must be from 1 to 65535, got 0"},
        BadScenario{R"({"drives": [{"speeds": [65536]}]})", "drives[0].speeds[0]: must be from 1 to 65535, got 65536"},
        BadScenario{R"({"drives": [{"speeds": ["fast"]}]})", "drives[0].speeds[0]: expected an integer, got string"},
        BadScenario{R"({"drives": [{"speeds": [1.5]}]})", "drives[0].speeds[0]: expected a whole number from 1 to 65535, got 1.5"},
        BadScenario{R"({"drives": [{"speeds": [1], "currentSpeed": 0}]})",
                    "drives[0].currentSpeed: must be from 1 to 65535, got 0"},
        BadScenario{R"({"drives": [{"speeds": [1], "letter": "B"}]})",
                    "drives[0].letter: must be one drive letter from C to Z"},
        BadScenario{R"({"drives": [{"speeds": [1], "letter": "EF"}]})",
                    "drives[0].letter: must be one drive letter from C to Z"},
        BadScenario{R"({"drives": [{"speeds": [1], "letter": "E"}, {"speeds": [1], "letter": "e"}]})",
                    "drives[1].letter: letter E is already used by drives[0]"},
        BadScenario{R"({"drives": [{"speeds": [1], "port": 256}]})", "drives[0].port: must be from 0 to 255, got 256"},
        BadScenario{R"({"drives": [{"speeds": [1], "target": -1}]})", "drives[0].target: must be from 0 to 255, got -1"},
        BadScenario{R"({"drives": [{"speeds": [1], "lun": 8}]})", "drives[0].lun: must be from 0 to 7, got 8"},
        BadScenario{R"({"drives": [{"speeds": [1], "vendor": "TOOLONGXX"}]})",
                    "drives[0].vendor: must be at most 8 bytes long, got 9"},
        BadScenario{R"({"drives": [{"speeds": [1], "product": "12345678901234567"}]})",
                    "drives[0].product: must be at most 16 bytes long, got 17"},
        BadScenario{R"({"drives": [{"speeds": [1], "revision": "1.001"}]})",
                    "drives[0].revision: must be at most 4 bytes long, got 5"},
        BadScenario{R"({"drives": [{"speeds": [1], "deviceType": "cd"}]})",
                    "drives[0].deviceType: expected an integer, got string"},
        BadScenario{R"({"drives": [{"speeds": [1], "capabilities": [1]}]})",
                    "drives[0].capabilities: expected exactly 2 entries, got 1"},
        BadScenario{R"({"drives": [{"speeds": [1], "speedCodes": [1, 2, 4, 8, 0, 20]}]})",
                    "drives[0].speedCodes: expected exactly 7 entries, got 6"},
        BadScenario{R"({"drives": [{"speeds": [1], "speedCodes": [1, 2, 4, 8, 0, 20, 400]}]})",
                    "drives[0].speedCodes[6]: must be from 0 to 255, got 400"},
        BadScenario{R"({"drives": [{"speeds": [1], "modeSense10": "no"}]})",
                    "drives[0].modeSense10: expected true or false, got string"},
        BadScenario{R"({"drives": [{"speeds": [1], "medium": "hddvd"}]})",
                    "drives[0].medium: must be one of none, cd, dvd, bd, got \"hddvd\""},
        BadScenario{R"({"drives": [{"speeds": [1], "access": "root"}]})",
                    "drives[0].access: must be one of full, changesNeedWrite, denied, got \"root\""},
        BadScenario{R"({"drives": [{"speeds": [1], "streaming": 1}]})",
                    "drives[0].streaming: expected true or false, got number"},
        BadScenario{R"({"drives": [{"speeds": [1], "speedChangeMs": 60001}]})",
                    "drives[0].speedChangeMs: must be from 0 to 60000, got 60001"},
        BadScenario{R"({"drives": [{"speeds": [1], "fail": [{"status": 2}]}]})", "drives[0].fail[0].opcode: missing"},
        BadScenario{R"({"drives": [{"speeds": [1], "fail": [{"opcode": 187, "status": 0}]}]})",
                    "drives[0].fail[0].status: must be from 1 to 255, got 0"},
        BadScenario{R"({"drives": [{"speeds": [1], "fail": [{"opcode": 187, "sense": [5, 36]}]}]})",
                    "drives[0].fail[0].sense: expected exactly 3 entries, got 2"},
        BadScenario{R"({"aspi": 5})", "aspi: expected an object, got number"},
        BadScenario{R"({"aspi": {"status": 1}})", "aspi.adapters: missing"},
        BadScenario{R"({"aspi": {"status": 1, "adapters": 1, "missing": ["Open"]}})",
                    "aspi.missing[0]: must be GetASPI32SupportInfo or SendASPI32Command"},
        BadScenario{R"({"ports": [0, 1, 0]})", "ports[2]: port 0 is listed twice"},
        BadScenario{R"({"ports": [0, 1], "drives": [{"speeds": [1], "port": 2}]})",
                    "drives[0].port: port 2 is not listed in ports"},
        BadScenario{R"({"comment": 1})", "comment: expected a string, got number"},
        BadScenario{R"({"drives": [{"speeds": [1], "medium": "hddvd"}]})",
                    "drives[0].medium: must be one of none, cd, dvd, bd"},
        BadScenario{R"({"events": [{"event": "resume"}]})", "events[0].atMs: missing"},
        BadScenario{R"({"events": [{"atMs": -1, "event": "resume"}]})",
                    "events[0].atMs: must be from 0 to 86400000, got -1"},
        BadScenario{R"({"events": [{"atMs": 1, "event": "eject"}]})",
                    "events[0].event: must be one of medium, resume, add, remove"},
        BadScenario{R"({"events": [{"atMs": 1, "event": "resume", "when": 2}]})",
                    "events[0].when: unknown key"},
        BadScenario{R"({"events": [{"atMs": 1, "event": "resume", "letter": "E"}]})",
                    "events[0].letter: not used by a \"resume\" event"},
        BadScenario{R"({"events": [{"atMs": 1, "event": "medium", "letter": "E"}]})",
                    "events[0].medium: missing"},
        BadScenario{R"({"events": [{"atMs": 1, "event": "medium", "letter": "E", "medium": "cd"}]})",
                    "events[0].letter: no drive has letter E at 1 ms"},
        BadScenario{R"({"drives": [{"letter": "E", "speeds": [1]}],
                        "events": [{"atMs": 5, "event": "remove", "letter": "E"},
                                   {"atMs": 9, "event": "remove", "letter": "E"}]})",
                    "events[1].letter: no drive has letter E at 9 ms"},
        BadScenario{R"({"drives": [{"letter": "E", "speeds": [1]}],
                        "events": [{"atMs": 5, "event": "add", "drive": {"letter": "E", "speeds": [1]}}]})",
                    "events[0].drive.letter: letter E is in use at 5 ms"},
        BadScenario{R"({"events": [{"atMs": 5, "event": "add", "drive": {"speeds": [1], "colour": 1}}]})",
                    "events[0].drive.colour: unknown key"},
        BadScenario{R"({"drives": [}")", "drives[0]: not valid JSON: parse error at line 1"},
        // What the parsed tree could not show any more, named where it stands.
        BadScenario{R"({"drives": [{"speeds": [1], "port": 1e999}]})",
                    "drives[0].port: number overflow parsing '1e999'"},
        BadScenario{R"({"drives": [{"speeds": [1, 2, -1e400]}]})",
                    "drives[0].speeds[2]: number overflow parsing '-1e400'"},
        BadScenario{R"({"drives": [{"speeds": [1], "target": 123456789012345678901234}]})",
                    "drives[0].target: expected a whole number from 0 to 255, got 1.2345678901234569e+23"},
        BadScenario{R"({"drives": [{"speeds": [1], "port": 1, "port": 2}]})",
                    "drives[0].port: key given twice"},
        BadScenario{R"({"platform": "linux", "drives": [], "platform": "nt4"})",
                    "platform: key given twice"},
        BadScenario{R"({"aspi": {"status": 1, "adapters": 1, "adapters": 2}})",
                    "aspi.adapters: key given twice"},
        BadScenario{R"({"comment": [[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]})",
                    "comment[0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0][0]"
                    "[0][0][0][0][0]: nested more than 32 levels deep"},
        // Two drives at one address: the transport could reach only one.
        BadScenario{R"({"drives": [{"letter": "E", "port": 1, "target": 0, "speeds": [1]},
                                   {"letter": "F", "port": 1, "target": 0, "speeds": [1]}]})",
                    "drives[1].target: port 1, target 0, lun 0 is already the address of drives[0]"}));

// LoadScenario puts the path it was given in front of the message, both for a parse error and for
// a file that does not exist.
TEST(ScenarioFileTest, ErrorsNameThePathOfTheFile) {
  // A directory named after the process id keeps concurrent runs apart.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("tachyra-scenario-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "broken.json").string();
  // The temporary ofstream is flushed and closed at the end of this statement, before LoadScenario
  // reads the file.
  std::ofstream(path) << R"({"drives": [{"speeds": [706], "colour": "red"}]})";
  try {
    LoadScenario(path);
    FAIL() << "accepted";
  } catch (const ScenarioError& e) {
    EXPECT_EQ(std::string(e.what()), path + ": drives[0].colour: unknown key");
  }
  const std::string missing = (dir / "missing.json").string();
  try {
    LoadScenario(missing);
    FAIL() << "accepted";
  } catch (const ScenarioError& e) {
    // Only the start is compared, so any reason after it is left unchecked.
    EXPECT_EQ(std::string(e.what()).rfind(missing + ": cannot open the scenario file", 0), 0u) << e.what();
  }
  std::filesystem::remove_all(dir);
}

// A scenario must be a regular file of at most 1 MiB: a FIFO is refused
// without waiting for a writer, and a device is never read.
TEST(ScenarioFileTest, SpecialAndOversizedFilesAreRefused) {
  // Four inputs are refused before parsing, each with its reason after "cannot open the scenario
  // file: ".
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("tachyra-scenario-special-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string fifo = (dir / "fifo.json").string();
  // Opening a FIFO that has no writer for reading would block, so this test would hang if the file
  // were opened rather than refused.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string large = (dir / "large.json").string();
  // The 1 << 20 x characters plus the 15 bytes of {"comment": " and "} make 1,048,591 bytes, just
  // over the 1,048,576 of 1 MiB.
  std::ofstream(large) << "{\"comment\": \"" << std::string(1 << 20, 'x') << "\"}";
  struct Case {
    std::string path;
    const char* why;
  } cases[] = {
      {fifo, "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {dir.string(), "is a folder, not a file"},
      {large, "larger than 1 MiB"},
  };
  // ADD_FAILURE rather than FAIL, so the loop goes on to the remaining cases.
  for (const Case& c : cases) {
    try {
      LoadScenario(c.path);
      ADD_FAILURE() << c.path << ": accepted";
    } catch (const ScenarioError& e) {
      EXPECT_EQ(std::string(e.what()), c.path + ": cannot open the scenario file: " + c.why);
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tachyra::platform::emulated
