// Transport discovery and command execution on the emulated drive bay.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bay.h"
#include "platform/trace.h"

namespace tachyra::drive {
namespace {

namespace p = tachyra::platform;
using testing::Bay;
using testing::ScenarioText;

// One CD-ROM drive with letter E at port 0, target 0, reporting two speeds; tests that need just
// one reachable drive reuse it.
constexpr std::string_view kDriveE =
    R"({"letter": "E", "port": 0, "target": 0, "product": "CD-ROM X", "speeds": [706, 1411]})";

// True once any device whose name starts with \\.\SCSI has been opened, which shows that the
// pass-through port scan ran.
bool OpenedAPort(const p::emulated::EmulatedPlatform& platform) {
  return std::any_of(platform.Opens().begin(), platform.Opens().end(),
                     [](const auto& open) { return open.fileName.starts_with("\\\\.\\SCSI"); });
}

// Each case gives the ASPI manager's answer and the expected count and transport; a missing entry
// point or a status other than 1 counts as no ASPI at all.
TEST(ScenarioDiscovery, AspiIsUsedOnlyWhenItReportsAdapters) {
  struct Case {
    const char* aspi;
    int found;
    bool passThrough;
  };
  const Case cases[] = {
      {R"({"status": 1, "adapters": 2})", 2, false},
      {R"({"status": 1, "adapters": 0})", 1, true},
      {R"({"status": 4, "adapters": 2})", 1, true},
      {R"({"status": 1, "adapters": 2, "missing": ["SendASPI32Command"]})", 1, true},
      {R"({"status": 1, "adapters": 2, "missing": ["GetASPI32SupportInfo"]})", 1, true},
      {"null", 1, true},
  };
  // Each case builds a fresh bay, so the platform's record of opened devices holds only what this
  // case's discovery did.
  for (const auto& c : cases) {
    Bay bay(ScenarioText("linux", c.aspi, kDriveE));
    EXPECT_EQ(bay.found, c.found) << c.aspi;
    EXPECT_EQ(bay.transport.state().UsePassThrough, c.passThrough) << c.aspi;
    // When ASPI is the transport, discovery opens no device at all, neither a drive letter nor a
    // port.
    if (!c.passThrough) {
      EXPECT_TRUE(bay.platform.Opens().empty()) << c.aspi;
    }
  }
}

TEST(ScenarioDiscovery, LettersMapToTheirPortAndTarget) {
  Bay bay(ScenarioText("linux", "null",
                       R"({"letter": "E", "port": 1, "target": 0, "speeds": [706]},
                          {"letter": "F", "port": 1, "target": 1, "speeds": [706]})"));
  // Two ports are found because the drives sit on port 1, and the scan reaches it through port 0.
  EXPECT_EQ(bay.found, 2);  // ports 0 and 1
  for (std::size_t slot = 0; slot < kAddressMapSlots; ++slot) {
    // The map slot is port times 16 plus target: 1:0 gives slot 16, which holds drive handle index
    // 0 (E), and 1:1 gives slot 17, which holds index 1 (F). Every other slot must stay -1.
    const int expected = slot == 16 ? 0 : slot == 17 ? 1 : -1;
    EXPECT_EQ(bay.transport.state().AddressMap[slot], expected) << slot;
  }
  EXPECT_NE(bay.transport.state().DriveHandles[0], p::INVALID_HANDLE_VALUE);
  EXPECT_NE(bay.transport.state().DriveHandles[1], p::INVALID_HANDLE_VALUE);
}

// The scenario lists ports 0, 1 and 3; the scan stops at the missing port 2, so it finds 2 ports
// and leaves slot 3 without a handle.
TEST(ScenarioDiscovery, PortsAfterAGapAreNotSeen) {
  Bay bay(ScenarioText("linux", "null", kDriveE, R"("ports": [0, 1, 3])"));
  EXPECT_EQ(bay.found, 2);
  EXPECT_NE(bay.transport.state().PortHandles[1], p::INVALID_HANDLE_VALUE);
  EXPECT_EQ(bay.transport.state().PortHandles[3], p::INVALID_HANDLE_VALUE);
}

// A drive without a letter can't be reached by letter, so discovery finds nothing and never goes
// on to scan ports.
TEST(ScenarioDiscovery, NoCdLetterMeansNoTransport) {
  Bay bay(ScenarioText("linux", "null", R"({"port": 0, "target": 0, "speeds": [706]})"));
  EXPECT_EQ(bay.found, 0);
  EXPECT_FALSE(bay.transport.state().UsePassThrough);
  EXPECT_FALSE(OpenedAPort(bay.platform));
}

// Only the nt5 system version gets read-write access; every other version opens read-only. Share
// mode and disposition are the same for all.
TEST(ScenarioDiscovery, DevicesOpenReadWriteOnNt5Only) {
  const std::pair<const char*, std::uint32_t> cases[] = {
      {"nt5", p::GENERIC_READ | p::GENERIC_WRITE}, {"nt4", p::GENERIC_READ}, {"nt6", p::GENERIC_READ},
      {"win9x", p::GENERIC_READ},                  {"linux", p::GENERIC_READ},
  };
  for (auto [system, access] : cases) {
    Bay bay(ScenarioText(system, "null", kDriveE));
    ASSERT_FALSE(bay.platform.Opens().empty());
    for (const auto& open : bay.platform.Opens()) {
      EXPECT_EQ(open.desiredAccess, access) << system << " " << open.fileName;
      EXPECT_EQ(open.shareMode, p::FILE_SHARE_READ);
      EXPECT_EQ(open.creationDisposition, p::OPEN_EXISTING);
    }
  }
}

// ---- Execution ----------------------------------------------------------

constexpr ScsiRequest kInquiry =
    MakeRequest(std::array<std::uint8_t, 6>{0x12, 0, 0, 0, 56, 0}, DataDirection::In, 56);

// With atOnce the emulated ASPI finishes inside the send, so nothing is waited on. Otherwise there
// is exactly one wait. The event is closed in both cases, so no event is left open.
TEST(ScenarioExec, AspiClosesItsEventWhetherItWaitedOrNot) {
  for (bool atOnce : {false, true}) {
    Bay bay(ScenarioText("linux", R"({"status": 1, "adapters": 1})", kDriveE));
    bay.platform.SetAspiCompletesAtOnce(atOnce);
    std::array<std::uint8_t, 56> answer{};
    EXPECT_EQ(bay.transport.ExecScsiCmd(0, 0, kInquiry, answer), 1) << atOnce;
    // Byte 0 of INQUIRY data is the peripheral device type; 5 is the CD/DVD type the emulated
    // drive reports.
    EXPECT_EQ(answer[0], 5) << atOnce;
    EXPECT_EQ(bay.platform.WaitCount(), atOnce ? 0u : 1u);
    EXPECT_EQ(bay.platform.OpenEventCount(), 0u) << atOnce;
  }
}

// The result codes must stay distinct: a SCSI status from pass-through, an ASPI status from ASPI,
// a system error passed through as it is, and -1 for a command that was never sent.
TEST(ScenarioExec, FailuresKeepTheirOwnCodes) {
  struct Case {
    const char* name;
    const char* aspi;
    const char* fail;
    std::optional<std::uint32_t> systemError;
    bool noEvent;
    int expected;
  };
  const Case cases[] = {
      {"check condition, pass-through", "null", R"([{"opcode": 18}])", {}, false, 2},
      {"check condition, ASPI", R"({"status": 1, "adapters": 1})", R"([{"opcode": 18}])", {}, false,
       p::SS_ERR},
      {"access denied", "null", "[]", 5u, false, 5},
      {"invalid function is no success", "null", "[]", 1u, false, kStatusRequestFailed},
      {"no event", R"({"status": 1, "adapters": 1})", "[]", {}, true, -1},
  };
  for (const auto& c : cases) {
    const std::string drive = R"({"letter": "E", "port": 0, "target": 0, "speeds": [706], "fail": )" +
                              std::string(c.fail) + "}";
    Bay bay(ScenarioText("linux", c.aspi, drive));
    bay.platform.FailPassThrough(c.systemError);
    bay.platform.FailCreateEvent(c.noEvent);
    std::array<std::uint8_t, 56> answer{};
    EXPECT_EQ(bay.transport.ExecScsiCmd(0, 0, kInquiry, answer), c.expected) << c.name;
  }
}

// The drive at 0:4 is listed on its port but has no letter, and 0:9 doesn't exist. Neither may
// reach any device, yet both must be traced.
TEST(ScenarioExec, UnmappedAddressReachesNoDrive) {
  Bay bay(ScenarioText("linux", "null",
                       std::string(kDriveE) + R"(, {"port": 0, "target": 4, "speeds": [706]})"));
  const std::string tracePath = ::testing::TempDir() + "unmapped_address_trace.jsonl";
  std::remove(tracePath.c_str());
  // Every command from here on is written to the trace file, including commands that were refused.
  bay.platform.SetTrace(std::make_unique<p::TraceWriter>(tracePath));
  const ScsiRequest setSpeed = MakeRequest(
      std::array<std::uint8_t, 12>{0xBB, 0, 0xFF, 0xFF, 0xFF, 0xFF}, DataDirection::None, 0);
  EXPECT_EQ(bay.transport.ExecScsiCmd(0, 4, setSpeed, {}), -1);  // listed, but no letter
  EXPECT_EQ(bay.transport.ExecScsiCmd(0, 9, setSpeed, {}), -1);
  EXPECT_TRUE(bay.platform.Requests().empty());  // no device received anything
  // Drive(1) is the second drive in the scenario, the one at 0:4; it must have seen no SET CD
  // SPEED.
  EXPECT_EQ(bay.platform.Drive(1).CommandCount(0xBB), 0u);
  // Both are still accounted for, as commands that were not sent.
  bay.platform.SetTrace(nullptr);
  std::ifstream trace(tracePath);
  std::vector<std::string> lines;
  for (std::string line; std::getline(trace, line);) lines.push_back(line);
  // One line for each refused command, and each line records that it was not sent, along with the
  // leading CDB bytes.
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines) {
    EXPECT_NE(line.find(R"("sent":false)"), std::string::npos) << line;
    EXPECT_NE(line.find(R"("cdb":"bb 00 ff ff ff ff)"), std::string::npos) << line;
  }
  std::remove(tracePath.c_str());
}

// ---- What the drive layer answers for the layers above ---------------------

TEST(ScenarioQueries, DeviceAndAddressAnswerEachOther) {
  // Two drives have letters and a third is known only through its port, so that both lookup
  // directions can be checked against every kind of address.
  Bay bay(ScenarioText("linux", "null",
                       R"({"letter": "E", "port": 0, "target": 0, "speeds": [706]},
                          {"letter": "F", "port": 1, "target": 3, "speeds": [706]},
                          {"port": 1, "target": 5, "speeds": [706]})"));
  EXPECT_EQ(bay.transport.DeviceOf({1, 3}), "\\\\.\\F:");
  EXPECT_EQ(bay.transport.DriveAtDevice("\\\\.\\F:"), (DriveAddress{1, 3}));
  EXPECT_EQ(bay.transport.DriveAtDevice("\\\\.\\E:"), (DriveAddress{0, 0}));
  // Being listed on a port isn't enough: without a letter there is no device name to return.
  EXPECT_EQ(bay.transport.DeviceOf({1, 5}), "");  // listed by its port, but no letter
  EXPECT_EQ(bay.transport.DeviceOf({9, 0}), "");
  EXPECT_EQ(bay.transport.DriveAtDevice("\\\\.\\G:"), std::nullopt);

  // With ASPI as the transport no letters are opened, so neither lookup direction finds a match.
  Bay aspi(ScenarioText("linux", R"({"status": 1, "adapters": 1})", kDriveE));
  EXPECT_EQ(aspi.transport.DeviceOf({0, 0}), "");  // ASPI addresses have no device
  EXPECT_EQ(aspi.transport.DriveAtDevice("\\\\.\\E:"), std::nullopt);
}

// The port answer lists both devices on port 1, in target order, each with its own INQUIRY bytes,
// including the one without a letter.
TEST(ScenarioQueries, PortInquiryDataListsEachDeviceOfThePort) {
  Bay bay(ScenarioText("linux", "null",
                       R"({"letter": "E", "port": 1, "target": 0, "product": "CD-ROM X", "speeds": [706]},
                          {"port": 1, "target": 2, "deviceType": 0, "speeds": [706]})"));
  const auto devices = bay.transport.PortInquiryData(1);
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].TargetId, 0);
  ASSERT_GE(devices[0].InquiryData.size(), 32u);
  EXPECT_EQ(devices[0].InquiryData[0], 5);
  // Bytes 16 to 23 of INQUIRY data are the product field, which starts with the scenario's product
  // name.
  EXPECT_EQ(std::string(devices[0].InquiryData.begin() + 16, devices[0].InquiryData.begin() + 24),
            "CD-ROM X");
  EXPECT_EQ(devices[1].TargetId, 2);
  EXPECT_EQ(devices[1].InquiryData[0], 0);
  // Only ports 0 and 1 exist, so asking for port 2 gives an empty list and no error.
  EXPECT_TRUE(bay.transport.PortInquiryData(2).empty());  // no such port
}

// The transport is built and destroyed inside the inner block, while the platform outlives it.
// Afterwards the platform can check whether each handle the transport kept has been closed.
TEST(ScenarioLifetime, TheTransportClosesEveryHandleItKept) {
  p::emulated::EmulatedPlatform platform(p::emulated::ParseScenario(
      ScenarioText("linux", "null",
                   std::string(kDriveE) + R"(, {"letter": "F", "port": 1, "target": 0, "speeds": [706]})"),
      "test scenario"));
  std::vector<p::Handle> kept;
  {
    ScsiTransport transport(platform);
    EXPECT_EQ(transport.InitScsi(), 2);
    const std::size_t opened = platform.Opens().size();
    // A second InitScsi returns the first count and opens nothing new.
    EXPECT_EQ(transport.InitScsi(), 2);  // discovery runs once
    EXPECT_EQ(platform.Opens().size(), opened);
    const auto& state = transport.state();
    kept.assign(state.DriveHandles.begin(), state.DriveHandles.begin() + state.DriveHandleCount);
    kept.insert(kept.end(), state.PortHandles.begin(), state.PortHandles.begin() + state.PortHandleCount);
  }
  // Two drive handles (E and F) plus two port handles (ports 0 and 1).
  ASSERT_EQ(kept.size(), 4u);
  for (const p::Handle handle : kept) {
    // The emulated CloseHandle fails on a handle that is already closed, so failing here shows
    // that the transport's destructor closed it.
    EXPECT_FALSE(platform.CloseHandle(handle)) << handle;  // already closed
  }
}

}  // namespace
}  // namespace tachyra::drive
