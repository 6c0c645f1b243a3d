/*
 * Tests the JSON-lines trace. Each pass-through or ASPI request the emulated platform handles
 * becomes one JSON object per line, written by TraceWriter. A line holds the address, the CDB in
 * hex, the length, a status mapped by PassThroughStatus, any outgoing data and the transport's own
 * request fields. TraceTest gives each test a fresh directory and reads the file back line by
 * line, and further tests cover appending, refusing special files and keeping the first write
 * error.
 */
#include "platform/trace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <vector>

#include "platform/emulated/emulated_platform.h"

namespace tachyra::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;
using nlohmann::json;

// The directory name joins the process id and the test name, so tests and parallel runs do not
// share a trace file.
class TraceTest : public testing::Test {
 protected:
  TraceTest() {
    dir = std::filesystem::temp_directory_path() /
          ("tachyra-trace-" + std::to_string(::getpid()) + "-" +
           testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
    path = (dir / "trace.jsonl").string();
  }
  ~TraceTest() override { std::filesystem::remove_all(dir); }

  // Parses each line as its own JSON value; a malformed line makes json::parse throw.
  std::vector<json> Lines() const {
    std::vector<json> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
    return lines;
  }

  std::filesystem::path dir;
  std::string path;
};

// The table fixes the mapping. On success, SCSI status 0 gives 1, 2 and 8 pass through, and 1
// gives 31. On failure the error code is used, except 0 and 1, which give 31, and the SCSI status
// is then ignored, as the case of 2 with error 87 shows.
TEST(PassThroughStatusTest, FollowsTheDriveLayerConvention) {
  struct Case {
    bool ok;
    std::uint8_t scsi;
    std::uint32_t error;
    int status;
  };
  const Case cases[] = {{true, 0, 0, 1},   {true, 2, 0, 2},    {true, 8, 0, 8},   {true, 1, 0, 31},
                        {false, 0, 5, 5},  {false, 0, 1, 31},  {false, 0, 0, 31}, {false, 2, 87, 87}};
  for (const Case c : cases) {
    EXPECT_EQ(PassThroughStatus(c.ok, c.scsi, c.error), c.status)
        << c.ok << " " << int{c.scsi} << " " << c.error;
  }
}

TEST(HexBytesTest, LowerCasePairsSeparatedByBlanks) {
  EXPECT_EQ(HexBytes(Bytes{0x12, 0x00, 0xAB, 0x0F}), "12 00 ab 0f");
  // An empty buffer gives an empty string with no blank.
  EXPECT_EQ(HexBytes(Bytes{}), "");
}

// Four lines in call order: a completed data-out command, a command the drive ends with status 2,
// a request the platform fails, and one that is never sent.
TEST_F(TraceTest, PassThroughLinesCarryTheRequestAsSent) {
  emulated::EmulatedPlatform bay(emulated::LoadScenario("demo"));
  bay.SetTrace(std::make_unique<TraceWriter>(path));
  // The demo's F: drive, which the trace records as ha 1, target 3 whatever TargetId the request
  // holds.
  const Handle f = bay.CreateFileA("\\\\.\\F:", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
  std::uint32_t returned = 0;

  Bytes select{0, 0, 0, 0, 0x31, 2, 3, 0};
  PassThroughRequest r{};
  r.sptd.Length = SCSI_PASS_THROUGH_DIRECT_SIZE;
  r.sptd.TargetId = 1;
  r.sptd.CdbLength = 6;
  r.sptd.SenseInfoLength = 32;
  r.sptd.DataIn = SCSI_IOCTL_DATA_OUT;
  r.sptd.DataTransferLength = 8;
  r.sptd.TimeOutValue = 108000;
  r.sptd.DataBuffer = select;
  r.sptd.SenseInfoOffset = 48;
  r.sptd.Cdb = {0x15, 0, 0, 0, 8, 0};
  // Kept unchanged so the later requests start from the same fields.
  const PassThroughRequest original = r;
  ASSERT_TRUE(bay.DeviceIoControl(f, IOCTL_SCSI_PASS_THROUGH_DIRECT, r, returned));

  PassThroughRequest refused = original;  // SET CD SPEED: the vendor drive refuses it
  refused.sptd.DataIn = SCSI_IOCTL_DATA_IN;
  refused.sptd.DataTransferLength = 0;
  refused.sptd.CdbLength = 12;
  refused.sptd.Cdb = {0xBB, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0};
  ASSERT_TRUE(bay.DeviceIoControl(f, IOCTL_SCSI_PASS_THROUGH_DIRECT, refused, returned));

  // Makes the following pass-through call fail with this error; that call is logged as
  // kTraceStatusRequestFailed.
  bay.FailPassThrough(ERROR_INVALID_FUNCTION);
  PassThroughRequest failed = original;
  EXPECT_FALSE(bay.DeviceIoControl(f, IOCTL_SCSI_PASS_THROUGH_DIRECT, failed, returned));

  const Bytes cdb{0x12, 0, 0, 0, 56, 0};
  bay.TraceNotSent({"passthrough", 7, 15, cdb, 56});

  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 4u);
  const json& first = lines[0];
  EXPECT_EQ(first["transport"], "passthrough");
  // ha and target come from the drive behind the handle, while the fields named like the request
  // structure echo what the caller set, such as TargetId 1.
  EXPECT_EQ(first["ha"], 1);
  EXPECT_EQ(first["target"], 3);
  EXPECT_EQ(first["cdb"], "15 00 00 00 08 00");
  EXPECT_EQ(first["length"], 8);
  EXPECT_EQ(first["status"], 1);
  // The buffer is logged because DataIn is SCSI_IOCTL_DATA_OUT, so the bytes went to the drive.
  EXPECT_EQ(first["data"], "00 00 00 00 31 02 03 00");
  EXPECT_EQ(first["DataIn"], 0);
  EXPECT_EQ(first["TargetId"], 1);
  EXPECT_EQ(first["CdbLength"], 6);
  EXPECT_EQ(first["SenseInfoLength"], 32);
  EXPECT_EQ(first["SenseInfoOffset"], 48);
  EXPECT_EQ(first["TimeOutValue"], 108000);
  // Only unsent requests carry a sent key.
  EXPECT_FALSE(first.contains("sent"));

  EXPECT_EQ(lines[1]["cdb"], "bb 00 ff ff ff ff 00 00 00 00 00 00");
  EXPECT_EQ(lines[1]["status"], 2);
  EXPECT_FALSE(lines[1].contains("data"));  // data-in request
  EXPECT_EQ(lines[2]["status"], kTraceStatusRequestFailed);

  const json& unsent = lines[3];
  EXPECT_EQ(unsent["transport"], "passthrough");
  EXPECT_EQ(unsent["ha"], 7);
  EXPECT_EQ(unsent["target"], 15);
  // The 0x38 in the CDB is the 56 passed as the length, written in hex.
  EXPECT_EQ(unsent["cdb"], "12 00 00 00 38 00");
  EXPECT_EQ(unsent["length"], 56);
  EXPECT_EQ(unsent["status"], -1);
  EXPECT_EQ(unsent["sent"], false);
}

TEST_F(TraceTest, AspiLinesCarryTheRequestBlockFields) {
  emulated::EmulatedPlatform bay(emulated::LoadScenario(std::string(TACHYRA_SCENARIOS) + "/aspi_vendor_drive.json"));
  bay.SetTrace(std::make_unique<TraceWriter>(path));
  SendASPI32CommandProc send;
  ASSERT_TRUE(bay.GetProcAddress(bay.LoadLibraryA("wnaspi32.dll"), "SendASPI32Command", send));

  Bytes select{0, 0, 0, 0, 0x31, 2, 5, 0};
  SRB_ExecSCSICmd srb{};
  srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
  srb.SRB_HaId = 0;
  srb.SRB_Flags = SRB_DIR_IN | SRB_EVENT_NOTIFY;
  srb.SRB_Target = 4;
  srb.SRB_BufLen = 8;
  srb.SRB_BufPointer = select;
  srb.SRB_SenseLen = 14;
  srb.SRB_CDBLen = 6;
  srb.SRB_PostProc = bay.CreateEventA(true, false);
  srb.CDBByte = {0x15, 0, 0, 0, 8, 0};
  // With SRB_EVENT_NOTIFY and an event, the call returns SS_PENDING, yet the trace line records
  // the completed status SS_COMP.
  EXPECT_EQ(send(srb), SS_PENDING);
  SRB_ExecSCSICmd absent = srb;
  absent.SRB_Target = 5;
  // No drive answers at target 5, and the refusal is traced as well.
  EXPECT_EQ(send(absent), SS_NO_DEVICE);

  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["transport"], "aspi");
  EXPECT_EQ(lines[0]["ha"], 0);
  EXPECT_EQ(lines[0]["target"], 4);
  EXPECT_EQ(lines[0]["cdb"], "15 00 00 00 08 00");
  EXPECT_EQ(lines[0]["length"], 8);
  EXPECT_EQ(lines[0]["status"], SS_COMP);
  EXPECT_EQ(lines[0]["data"], "00 00 00 00 31 02 05 00");
  // The flags are logged exactly as set above, the OR of SRB_DIR_IN and SRB_EVENT_NOTIFY.
  EXPECT_EQ(lines[0]["SRB_Flags"], 0x48);
  EXPECT_EQ(lines[0]["SRB_SenseLen"], 14);
  EXPECT_EQ(lines[0]["SRB_CDBLen"], 6);
  EXPECT_EQ(lines[1]["status"], SS_NO_DEVICE);
  EXPECT_EQ(lines[1]["target"], 5);
}

TEST_F(TraceTest, AppendsToWhatTheFileHolds) {
  // A line already in the file must survive, because the writer appends rather than truncates.
  std::ofstream(path) << "{\"earlier\":true}\n";
  {
    TraceWriter writer(path);
    const Bytes cdb{0x00, 0, 0, 0, 0, 0};
    writer.NotSent({"aspi", 0, 1, cdb, 0});
    // Flushed at once: a reader sees the line while the writer is open.
    EXPECT_EQ(Lines().size(), 2u);
  }
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0]["earlier"]);
  EXPECT_EQ(lines[1]["transport"], "aspi");
  // A path inside a missing directory cannot be created, so the constructor throws.
  EXPECT_THROW(TraceWriter((dir / "missing-dir" / "t.jsonl").string()), std::runtime_error);
}

// What cannot take a trace is refused at once, naming the path and why: a
// FIFO that nobody reads would otherwise stall the program.
TEST_F(TraceTest, SpecialFilesAreRefusedWithoutWaiting) {
  // A FIFO that nobody reads; going by the expected reason, the writer refuses it instead of
  // blocking.
  const std::string fifo = (dir / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    const char* why;
  } cases[] = {
      {fifo, "nothing reading from it"},
      {dir.string(), "Is a directory"},
      {(dir / "missing-dir" / "t.jsonl").string(), "No such file or directory"},
  };
  for (const Case& c : cases) {
    try {
      TraceWriter writer(c.path);
      ADD_FAILURE() << c.path << ": accepted";
    } catch (const std::runtime_error& e) {
      const std::string message = e.what();
      // The message starts with the path and the fixed phrase and contains the reason somewhere
      // after it.
      EXPECT_EQ(message.rfind(c.path + ": cannot open the trace file", 0), 0u) << message;
      EXPECT_NE(message.find(c.why), std::string::npos) << message;
    }
  }
}

TEST_F(TraceTest, AFailedWriteIsKeptAndNothingMoreIsTried) {
  TraceWriter fine(path);
  const Bytes cdb{0x00, 0, 0, 0, 0, 0};
  fine.NotSent({"aspi", 0, 1, cdb, 0});
  EXPECT_EQ(fine.writeError(), std::nullopt);

  // Opening /dev/full succeeds but each write to it fails with ENOSPC, so the error appears only
  // after the first NotSent.
  TraceWriter full("/dev/full");
  EXPECT_EQ(full.writeError(), std::nullopt);
  full.NotSent({"aspi", 0, 1, cdb, 0});
  ASSERT_TRUE(full.writeError().has_value());
  EXPECT_NE(full.writeError()->find("No space left on device"), std::string::npos)
      << *full.writeError();
  // A second write leaves the recorded error as it was.
  full.NotSent({"aspi", 0, 2, cdb, 0});
  EXPECT_NE(full.writeError()->find("No space left on device"), std::string::npos);
}

}  // namespace
}  // namespace tachyra::platform
