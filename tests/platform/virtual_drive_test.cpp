/*
 * Exercises VirtualDrive, an emulated optical drive that takes SCSI command blocks through Execute
 * and answers with a CommandOutcome (status, sense, bytesIn) plus the bytes written into the
 * caller's buffer. Each test builds a DriveSetup from one of the helper profiles and sends CDBs
 * through Exec. It then checks the outcome and the exact bytes, and the 0xEE filler exposes any
 * byte written past bytesIn. Speed can be changed by SET CD SPEED, MODE SELECT of page 0x31, SET
 * STREAMING or a medium change; it is read back through CurrentSpeed or SpeedCode and through
 * capabilities page 0x2A, so each path is checked against the page. Fail rules in the setup end
 * chosen commands with a given status after a number of successes.
 */
#include "platform/emulated/virtual_drive.h"

#include <gtest/gtest.h>

#include <vector>

namespace tachyra::platform::emulated {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Baseline drive for most tests. Vendor, product and revision are padded to 8, 16 and 4
// characters, because INQUIRY copies them back to back into bytes 8 to 35 of its answer. It sets
// no speedCodes, and a drive built from it refuses page 0x31.
DriveSetup ReaderSetup() {
  DriveSetup d;
  d.vendor = "ORBITEK ";
  d.product = "CD-ROM OK-5240  ";
  d.revision = "2.10";
  d.capabilities = {0x3B, 0x37};
  d.speeds = {2822, 706, 5645, 1411};  // listed out of order on purpose
  // kReaderPage reports 2822 as the current speed (0x0B06 at page bytes 14-15) and 5645, the
  // highest listed speed, as the maximum (0x160D at bytes 8-9).
  d.currentSpeed = 2822;
  return d;
}

// Builds a drive whose speed can also be set through vendor page 0x31. Only the names, the speeds
// and the speed-code table differ from ReaderSetup, and currentSpeed chooses the starting code, as
// the start-code test traces.
DriveSetup VendorSetup(std::uint16_t currentSpeed = 7056) {
  DriveSetup d = ReaderSetup();
  d.vendor = "PLEXTOR ";
  d.product = "CD-ROM PX-40TS  ";
  d.speeds = {176, 353, 706, 1411, 3528, 7056};
  d.currentSpeed = currentSpeed;
  // Indexed by speed code, each entry is a factor of 176.4 KB/s. Code 5 is 20 x 176.4 = 3528, and
  // code 3 is 8 x 176.4 = 1411.2, rounded to 1411. Code 4 has factor 0, and MODE SELECT refuses
  // it.
  d.speedCodes = std::array<std::uint8_t, 7>{1, 2, 4, 8, 0, 20, 40};
  return d;
}

// Runs a CDB with a transfer buffer of `length` bytes pre-filled with 0xEE,
// so bytes the drive did not write stay visible.
struct Answered {
  CommandOutcome outcome;
  // The whole buffer after the command, filler included, so tests can check that bytes beyond
  // bytesIn still hold 0xEE.
  Bytes data;
};
// dataOut is laid over the front of the same buffer, which is how MODE SELECT and SET STREAMING
// parameter lists reach the drive. A length of 0 gives an empty buffer for commands that move no
// data. The buffer size caps the answer in addition to the CDB's allocation length.
Answered Exec(VirtualDrive& drive, Bytes cdb, std::size_t length, Bytes dataOut = {}) {
  Bytes data(length, 0xEE);
  std::copy(dataOut.begin(), dataOut.end(), data.begin());
  const CommandOutcome outcome = drive.Execute(cdb, data);
  return {outcome, data};
}

// A refused command must return CHECK CONDITION with exactly this sense and report no transferred
// bytes, whatever the allocation length was.
void ExpectCheck(const CommandOutcome& o, SenseCode sense) {
  EXPECT_EQ(o.status, kScsiStatusCheckCondition);
  EXPECT_EQ(o.sense, sense);
  EXPECT_EQ(o.bytesIn, 0u);
}

TEST(VirtualDriveTest, InquiryAnswersStandardDataCutToAllocationAndBuffer) {
  VirtualDrive drive(ReaderSetup());
  // Standard INQUIRY data is 36 bytes, so an allocation of 56 still yields 36. Byte 4 holds the
  // additional length 31, which is 36 minus the first 5 bytes.
  const Answered full = Exec(drive, {0x12, 0, 0, 0, 56, 0}, 56);
  EXPECT_EQ(full.outcome.status, kScsiStatusGood);
  EXPECT_EQ(full.outcome.bytesIn, 36u);
  const Bytes head{0x05, 0x80, 0x00, 0x02, 31, 0, 0, 0};
  EXPECT_EQ(Bytes(full.data.begin(), full.data.begin() + 8), head);
  EXPECT_EQ(std::string(full.data.begin() + 8, full.data.begin() + 36), "ORBITEK CD-ROM OK-5240  2.10");
  EXPECT_EQ(full.data[36], 0xEE);  // nothing past the 36 bytes

  // The answer length is the smallest of 36, the allocation length in byte 4 and the buffer size.
  // That gives 5 here, and 10 below when the buffer is only 10 bytes.
  const Answered byAllocation = Exec(drive, {0x12, 0, 0, 0, 5, 0}, 56);
  EXPECT_EQ(byAllocation.outcome.bytesIn, 5u);
  EXPECT_EQ(byAllocation.data[5], 0xEE);
  const Answered byBuffer = Exec(drive, {0x12, 0, 0, 0, 56, 0}, 10);
  EXPECT_EQ(byBuffer.outcome.bytesIn, 10u);

  DriveSetup tape = ReaderSetup();
  // deviceType goes straight into byte 0 of the answer, in place of the reader's 0x05.
  tape.deviceType = 0x01;
  VirtualDrive tapeDrive(tape);
  EXPECT_EQ(Exec(tapeDrive, {0x12, 0, 0, 0, 56, 0}, 56).data[0], 0x01);

  // Setting EVPD in byte 1 to ask for vital product page 0x80 is refused as an invalid CDB field.
  ExpectCheck(Exec(drive, {0x12, 0x01, 0x80, 0, 56, 0}, 56).outcome, kSenseInvalidFieldInCdb);
}

// The capabilities page of ReaderSetup at 2822 KB/s, as the drive reports it.
const Bytes kReaderPage{0x2A, 20,   0x3B, 0x37, 0x00, 0x00, 0x29, 0x00, 0x16, 0x0D, 0x01,
                        0x00, 0x02, 0x00, 0x0B, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

TEST(VirtualDriveTest, ModeSense10OfCapabilitiesPage) {
  VirtualDrive drive(ReaderSetup());
  // DBD set: 8-byte header without block descriptor, then the page.
  const Answered dbd = Exec(drive, {0x5A, 0x08, 0x2A, 0, 0, 0, 0, 0, 60, 0}, 60);
  // The 8-byte header plus the 22-byte page gives 30.
  EXPECT_EQ(dbd.outcome.bytesIn, 30u);
  // Mode data length 28 counts every byte after the 2-byte length field itself (30 - 2). With DBD
  // set, bytes 6-7, the block descriptor length, are zero.
  Bytes expected{0x00, 28, 0, 0, 0, 0, 0x00, 0x00};
  expected.insert(expected.end(), kReaderPage.begin(), kReaderPage.end());
  EXPECT_EQ(Bytes(dbd.data.begin(), dbd.data.begin() + 30), expected);

  // DBD clear: an 8-byte block descriptor (2048-byte blocks) sits between.
  const Answered withBd = Exec(drive, {0x5A, 0x00, 0x2A, 0, 0, 0, 0, 0, 60, 0}, 60);
  // 38 = 8 header + 8 descriptor + 22 page, so the mode data length becomes 36 and bytes 6-7 hold
  // 8. The descriptor's last three bytes, 0x000800, give the 2048-byte block length.
  EXPECT_EQ(withBd.outcome.bytesIn, 38u);
  EXPECT_EQ(Bytes(withBd.data.begin(), withBd.data.begin() + 16),
            (Bytes{0x00, 36, 0, 0, 0, 0, 0x00, 0x08, 0, 0, 0, 0, 0, 0x00, 0x08, 0x00}));
  EXPECT_EQ(Bytes(withBd.data.begin() + 16, withBd.data.begin() + 38), kReaderPage);

  // The allocation length in bytes 7-8 cuts the answer; the buffer does too.
  const Answered cut = Exec(drive, {0x5A, 0x08, 0x2A, 0, 0, 0, 0, 0, 20, 0}, 60);
  // Allocation 20 stops the answer in the middle of the page, and byte 20 keeps its filler.
  EXPECT_EQ(cut.outcome.bytesIn, 20u);
  EXPECT_EQ(cut.data[20], 0xEE);
  // Here the allocation is 60 but the buffer is only 12 bytes, so the buffer is the limit.
  EXPECT_EQ(Exec(drive, {0x5A, 0x08, 0x2A, 0, 0, 0, 0, 0, 60, 0}, 12).outcome.bytesIn, 12u);
}

TEST(VirtualDriveTest, ModeSense6OfCapabilitiesPage) {
  VirtualDrive drive(ReaderSetup());
  const Answered withBd = Exec(drive, {0x1A, 0x00, 0x2A, 0, 255, 0}, 255);
  // MODE SENSE(6) has a 4-byte header, so 4 + 8 descriptor + 22 page = 34. Its one-byte mode data
  // length is 33, counting all bytes after itself, and byte 3 holds the descriptor length 8.
  EXPECT_EQ(withBd.outcome.bytesIn, 34u);
  EXPECT_EQ(Bytes(withBd.data.begin(), withBd.data.begin() + 12),
            (Bytes{33, 0, 0, 8, 0, 0, 0, 0, 0, 0x00, 0x08, 0x00}));
  EXPECT_EQ(Bytes(withBd.data.begin() + 12, withBd.data.begin() + 34), kReaderPage);

  const Answered dbd = Exec(drive, {0x1A, 0x08, 0x2A, 0, 255, 0}, 255);
  // Without the descriptor: 4 + 22 = 26 bytes, length byte 25, descriptor length 0.
  EXPECT_EQ(dbd.outcome.bytesIn, 26u);
  EXPECT_EQ(Bytes(dbd.data.begin(), dbd.data.begin() + 4), (Bytes{25, 0, 0, 0}));
  EXPECT_EQ(Bytes(dbd.data.begin() + 4, dbd.data.begin() + 26), kReaderPage);

  // The allocation length of MODE SENSE(6) is byte 4.
  EXPECT_EQ(Exec(drive, {0x1A, 0x00, 0x2A, 0, 30, 0}, 42).outcome.bytesIn, 30u);
}

TEST(VirtualDriveTest, RefusesWhatItDoesNotKnow) {
  VirtualDrive drive(ReaderSetup());
  // READ(10) is not emulated at all, so it fails as an unknown opcode rather than with a field
  // error.
  ExpectCheck(Exec(drive, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 2048).outcome, kSenseInvalidOpcode);
  // Page 0x05 is not offered. Page 0x31 is refused on this profile because it has no speed codes.
  ExpectCheck(Exec(drive, {0x1A, 0x00, 0x05, 0, 255, 0}, 255).outcome, kSenseInvalidFieldInCdb);
  ExpectCheck(Exec(drive, {0x1A, 0x00, 0x31, 0, 16, 0}, 16).outcome, kSenseInvalidFieldInCdb);
  // 0x6A is page 0x2A with the page-control bits set to 01.
  ExpectCheck(Exec(drive, {0x5A, 0x08, 0x6A, 0, 0, 0, 0, 0, 60, 0}, 60).outcome,
              kSenseInvalidFieldInCdb);  // changeable values
  // MODE SELECT(6) carrying page 0x31 is refused here with a parameter-list sense, because the
  // rejected field lies in the data, not in the CDB.
  ExpectCheck(Exec(drive, {0x15, 0, 0, 0, 8, 0}, 8, {0, 0, 0, 0, 0x31, 2, 3, 0}).outcome,
              kSenseInvalidFieldInParameters);

  DriveSetup noTen = ReaderSetup();
  // With modeSense10 false, opcode 0x5A becomes unknown while MODE SENSE(6) keeps working.
  noTen.modeSense10 = false;
  VirtualDrive old(noTen);
  ExpectCheck(Exec(old, {0x5A, 0x08, 0x2A, 0, 0, 0, 0, 0, 60, 0}, 60).outcome, kSenseInvalidOpcode);
  EXPECT_EQ(Exec(old, {0x1A, 0x00, 0x2A, 0, 255, 0}, 255).outcome.status, kScsiStatusGood);
}

TEST(VirtualDriveTest, SetCdSpeedRunsAtHighestListedSpeedNotAboveTheRequest) {
  struct Case {
    std::uint16_t request;
    std::uint16_t runsAt;
  };
  // Each request runs at the highest listed speed not above it. Requests below the slowest speed,
  // 705 and 0, still run at 706, and 0xFFFF gives the fastest, 5645. The unsorted speed list shows
  // the choice goes by value, not by list order.
  const Case cases[] = {{0xFFFF, 5645}, {9000, 5645}, {5645, 5645}, {5644, 2822}, {1500, 1411},
                        {1411, 1411},   {706, 706},   {705, 706},   {0, 706}};
  for (const Case c : cases) {
    // A fresh drive per case, so every case starts from 2822 and no earlier case affects it.
    VirtualDrive drive(ReaderSetup());
    // The read speed goes big-endian into bytes 2-3, and bytes 4-5 carry 0xFFFF as the write
    // speed.
    const Bytes cdb{0xBB, 0, static_cast<std::uint8_t>(c.request >> 8),
                    static_cast<std::uint8_t>(c.request), 0xFF, 0xFF, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(Exec(drive, cdb, 0).outcome.status, kScsiStatusGood) << c.request;
    EXPECT_EQ(drive.CurrentSpeed(), c.runsAt) << c.request;
    // The page reports the new current speed and the highest as maximum.
    const Answered page = Exec(drive, {0x5A, 0x08, 0x2A, 0, 0, 0, 0, 0, 60, 0}, 60);
    // With DBD the page starts at byte 8. Page bytes 8-9 hold the maximum read speed and 14-15 the
    // current one, both big-endian.
    EXPECT_EQ(page.data[8 + 8] * 256 + page.data[8 + 9], 5645) << c.request;
    EXPECT_EQ(page.data[8 + 14] * 256 + page.data[8 + 15], c.runsAt) << c.request;
  }
}

TEST(VirtualDriveTest, VendorDriveStartsAtLowestCodeOfItsCurrentFactor) {
  struct Case {
    std::uint16_t currentSpeed;
    std::uint8_t code;
  };
  // 706/176 = 4 (code 2); 7056/176 = 40 (code 6); 1000/176 = 5 is no code's factor.
  for (const Case c : {Case{706, 2}, Case{7056, 6}, Case{1411, 3}, Case{1000, 6}, Case{0, 6}}) {
    VirtualDrive drive(VendorSetup(c.currentSpeed));
    // 1411/176 = 8 gives code 3. A current speed of 0 also starts at code 6, not at code 4, whose
    // factor is 0.
    EXPECT_EQ(drive.SpeedCode(), c.code) << c.currentSpeed;
  }
}

TEST(VirtualDriveTest, VendorPage31ReportsAndTakesTheSpeedCode) {
  VirtualDrive drive(VendorSetup());
  // Page 0x31 follows the 4-byte header and an 8-byte block descriptor: 4 + 8 + 4 = 16 bytes, so
  // the header length byte is 15. The page bytes are the code, length 2, the speed code (6 here)
  // and a zero.
  const Answered sense = Exec(drive, {0x1A, 0x00, 0x31, 0, 16, 0}, 16);
  EXPECT_EQ(sense.outcome.bytesIn, 16u);
  EXPECT_EQ(sense.data, (Bytes{15, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0x08, 0, 0x31, 2, 6, 0}));

  struct Case {
    std::uint8_t code;
    bool accepted;
    std::uint16_t speed;  // afterwards
  };
  // Starting at code 6 (7056) each time; codes 4 (factor 0), 7 and 0xFF are refused.
  const Case cases[] = {{5, true, 3528}, {0, true, 176}, {3, true, 1411}, {4, false, 7056},
                        {7, false, 7056}, {0xFF, false, 7056}};
  for (const Case c : cases) {
    // Each case starts from a fresh drive at code 6, so a refused code can be checked against that
    // starting state.
    VirtualDrive d(VendorSetup());
    // The 8-byte parameter list starts with a 4-byte header whose block descriptor length is 0.
    // The page therefore follows at byte 4, with the speed code at byte 6.
    const Answered select = Exec(d, {0x15, 0, 0, 0, 8, 0}, 8, {0, 0, 0, 0, 0x31, 2, c.code, 0});
    if (c.accepted) {
      EXPECT_EQ(select.outcome.status, kScsiStatusGood) << int{c.code};
      EXPECT_EQ(d.SpeedCode(), c.code);
    } else {
      ExpectCheck(select.outcome, kSenseInvalidFieldInParameters);
      // A refused code leaves both the code and the speed as they were.
      EXPECT_EQ(d.SpeedCode(), 6);
    }
    EXPECT_EQ(d.CurrentSpeed(), c.speed) << int{c.code};
    // Page 0x2A tells the code's speed (factor x 176.4, rounded) as current.
    const Answered page = Exec(d, {0x5A, 0x08, 0x2A, 0, 0, 0, 0, 0, 60, 0}, 60);
    EXPECT_EQ(page.data[8 + 14] * 256 + page.data[8 + 15], c.speed);
    // Byte 14 is the speed-code byte of page 0x31 in the 16-byte answer shown above, so page 0x31
    // and SpeedCode must agree after every case.
    EXPECT_EQ(Exec(d, {0x1A, 0x00, 0x31, 0, 16, 0}, 16).data[14], d.SpeedCode());
  }
}

TEST(VirtualDriveTest, VendorModeSelectChecksItsParameterList) {
  VirtualDrive drive(VendorSetup());
  // Transfer shorter than the parameter list length, and a page past the list.
  ExpectCheck(Exec(drive, {0x15, 0, 0, 0, 8, 0}, 4, {0, 0, 0, 0}).outcome, kSenseParameterListLength);
  // The header's descriptor length of 8 would put the page at byte 12, past the 8-byte list.
  ExpectCheck(Exec(drive, {0x15, 0, 0, 0, 8, 0}, 8, {0, 0, 0, 8, 0x31, 2, 3, 0}).outcome,
              kSenseParameterListLength);
  // A page length of 9 runs past the end of the list.
  ExpectCheck(Exec(drive, {0x15, 0, 0, 0, 8, 0}, 8, {0, 0, 0, 0, 0x31, 9, 3, 0}).outcome,
              kSenseParameterListLength);
  // Another page than 0x31.
  ExpectCheck(Exec(drive, {0x15, 0, 0, 0, 8, 0}, 8, {0, 0, 0, 0, 0x2A, 2, 3, 0}).outcome,
              kSenseInvalidFieldInParameters);
  // A block descriptor before the page is skipped by its length.
  const Bytes withBd{0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 8, 0, 0x31, 2, 5, 0};
  // The descriptor length 8 in byte 3 puts the page at byte 12 of the 16-byte list, and code 5 is
  // taken from there.
  EXPECT_EQ(Exec(drive, {0x15, 0, 0, 0, 16, 0}, 16, withBd).outcome.status, kScsiStatusGood);
  EXPECT_EQ(drive.SpeedCode(), 5);
  // The pre-MMC vendor models know no SET CD SPEED.
  ExpectCheck(Exec(drive, {0xBB, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}, 0).outcome,
              kSenseInvalidOpcode);
  // The refused SET CD SPEED leaves code 5 in place.
  EXPECT_EQ(drive.SpeedCode(), 5);
}

TEST(VirtualDriveTest, FailRulesEndCommandsAfterTheirSuccessfulOnes) {
  DriveSetup setup = ReaderSetup();
  // As the checks below show, the 0xBB rule lets two commands through and then ends the next ones
  // with CHECK CONDITION and the given sense. The 0x1A rule ends MODE SENSE(6) with status 8 from
  // the first call.
  setup.fail = {FailRule{0xBB, 2, 2, {0x02, 0x3A, 0x00}}, FailRule{0x1A, 8, 0, {}}};
  VirtualDrive drive(setup);
  // Sends SET CD SPEED with the read speed big-endian in bytes 2-3 and returns only the outcome.
  const auto setSpeed = [&](std::uint16_t kbps) {
    return Exec(drive, {0xBB, 0, static_cast<std::uint8_t>(kbps >> 8), static_cast<std::uint8_t>(kbps),
                        0xFF, 0xFF, 0, 0, 0, 0, 0, 0},
                0)
        .outcome;
  };
  EXPECT_EQ(setSpeed(706).status, kScsiStatusGood);
  EXPECT_EQ(setSpeed(1411).status, kScsiStatusGood);
  EXPECT_EQ(drive.CurrentSpeed(), 1411);
  ExpectCheck(setSpeed(5645), {0x02, 0x3A, 0x00});
  ExpectCheck(setSpeed(5645), {0x02, 0x3A, 0x00});
  EXPECT_EQ(drive.CurrentSpeed(), 1411);  // a failed command changes nothing
  // CommandCount includes failed commands: two successes plus two failures make 4.
  EXPECT_EQ(drive.CommandCount(0xBB), 4u);

  const Answered busy = Exec(drive, {0x1A, 0x00, 0x2A, 0, 255, 0}, 255);
  // 8 is the status named in the 0x1A rule, reported as is.
  EXPECT_EQ(busy.outcome.status, 8);
  EXPECT_EQ(busy.data[0], 0xEE);  // no data with a failed command
  // Commands without a rule are unaffected.
  EXPECT_EQ(Exec(drive, {0x12, 0, 0, 0, 56, 0}, 56).outcome.status, kScsiStatusGood);
}

TEST(VirtualDriveTest, FixedSenseCarriesKeyAndCodes) {
  // FixedSense builds fixed-format sense data: response code 0x70 in byte 0, the sense key in byte
  // 2, additional length 10 in byte 7, and the two code bytes in bytes 12 and 13.
  const auto sense = FixedSense({0x05, 0x24, 0x01});
  EXPECT_EQ(sense[0], 0x70);
  EXPECT_EQ(sense[2], 0x05);
  EXPECT_EQ(sense[7], 10);
  EXPECT_EQ(sense[12], 0x24);
  EXPECT_EQ(sense[13], 0x01);
}

// ---- Media and streaming ---------------------------------------------------

DriveSetup DvdSetup() {
  // A DVD drive that has the streaming commands and ignores SET CD SPEED while a DVD is loaded. It
  // starts at its fastest speed, 22160.
  DriveSetup d = ReaderSetup();
  d.speeds = {5540, 11080, 22160};
  d.currentSpeed = 22160;
  d.medium = Medium::Dvd;
  d.streaming = true;
  d.ignoresSetCdSpeed = true;
  return d;
}

TEST(VirtualDriveTest, GetConfigurationAnswersProfileAndStreamingFeature) {
  // The expected answer for one feature. The header data length 0x0C counts the bytes after its
  // own 4 (16 - 4), and bytes 6-7 hold the current profile 0x0010. The descriptor for feature
  // 0x0107 has byte 10 = 0x05 (version 1, current bit set) and additional length 4.
  const Bytes streaming = {0x00, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x10,
                           0x01, 0x07, 0x05, 0x04, 0x1F, 0x00, 0x00, 0x00};
  VirtualDrive dvd(DvdSetup());
  EXPECT_EQ(Exec(dvd, {0x46, 0x02, 0x01, 0x07, 0, 0, 0, 0, 32, 0}, 32).data.size(), 32u);
  // RT=2 in byte 1 asks only for the feature named in bytes 2-3; the allocation length is in bytes
  // 7-8.
  const Answered one = Exec(dvd, {0x46, 0x02, 0x01, 0x07, 0, 0, 0, 0, 32, 0}, 32);
  EXPECT_EQ(one.outcome.bytesIn, 16u);
  EXPECT_EQ(Bytes(one.data.begin(), one.data.begin() + 16), streaming);
  // All features from 0, cut to an allocation length of 8: the header only.
  const Answered cut = Exec(dvd, {0x46, 0x00, 0x00, 0x00, 0, 0, 0, 0, 8, 0}, 32);
  // With RT=0 from feature 0 and allocation 8, only the 8 header bytes come back, and byte 8 keeps
  // its filler.
  EXPECT_EQ(Bytes(cut.data.begin(), cut.data.begin() + 8), Bytes(streaming.begin(), streaming.begin() + 8));
  EXPECT_EQ(cut.data[8], 0xEE);

  struct Case {
    Medium medium;
    bool streams;
    Bytes header;  // the 8 header bytes of an RT=2 request for 0x0107
  };
  // The current profile follows the medium: 0 with none, 0x0008 for a CD, 0x0040 for a BD. Without
  // streaming the data length is 4, so no descriptor follows the header.
  const Case cases[] = {
      {Medium::None, true, {0, 0, 0, 0x0C, 0, 0, 0x00, 0x00}},  // the feature, not current
      {Medium::Cd, false, {0, 0, 0, 0x04, 0, 0, 0x00, 0x08}},
      {Medium::Bd, true, {0, 0, 0, 0x0C, 0, 0, 0x00, 0x40}},
  };
  for (const Case& c : cases) {
    DriveSetup setup = DvdSetup();
    setup.medium = c.medium;
    setup.streaming = c.streams;
    VirtualDrive drive(setup);
    const Answered a = Exec(drive, {0x46, 0x02, 0x01, 0x07, 0, 0, 0, 0, 32, 0}, 32);
    EXPECT_EQ(Bytes(a.data.begin(), a.data.begin() + 8), c.header) << int(c.medium);
    if (c.streams) {
      // With no medium loaded, byte 10 loses the current bit, going from 0x05 to 0x04.
      EXPECT_EQ(a.data[10], c.medium == Medium::None ? 0x04 : 0x05);
    }
  }
  // RT=3 in byte 1 is refused as an invalid CDB field.
  ExpectCheck(Exec(dvd, {0x46, 0x03, 0, 0, 0, 0, 0, 0, 32, 0}, 32).outcome, kSenseInvalidFieldInCdb);
}

TEST(VirtualDriveTest, GetPerformanceListsTheSpeedsFastestFirst) {
  VirtualDrive dvd(DvdSetup());
  // Type 0x03 in byte 10, with up to 32 descriptors requested in bytes 8-9. The buffer has room
  // for all 32, so only the three listed speeds limit the answer to 8 + 3 x 16 bytes.
  const Answered all = Exec(dvd, {0xAC, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0x03, 0}, 8 + 32 * 16);
  ASSERT_EQ(all.outcome.bytesIn, 8u + 3 * 16);
  // The header data length 52 counts the bytes after its own 4: 56 - 4.
  EXPECT_EQ(Bytes(all.data.begin(), all.data.begin() + 8), (Bytes{0, 0, 0, 52, 0, 0, 0, 0}));
  // In the first descriptor, bytes 8-11 and 12-15 both hold 0x5690 = 22160, the fastest speed.
  const Bytes first = {0x00, 0, 0, 0, 0x00, 0x23, 0x05, 0x3F, 0, 0, 0x56, 0x90, 0, 0, 0x56, 0x90};
  EXPECT_EQ(Bytes(all.data.begin() + 8, all.data.begin() + 24), first);
  EXPECT_EQ(all.data[8 + 2 * 16 + 10], 0x15);  // 5540 = 0x15A4, the slowest last
  // At most the descriptors asked for; other types are not emulated.
  EXPECT_EQ(Exec(dvd, {0xAC, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x03, 0}, 64).outcome.bytesIn, 24u);
  ExpectCheck(Exec(dvd, {0xAC, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x00, 0}, 64).outcome, kSenseInvalidFieldInCdb);
  VirtualDrive plain(ReaderSetup());
  // A drive without streaming does not know GET PERFORMANCE at all.
  ExpectCheck(Exec(plain, {0xAC, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x03, 0}, 64).outcome, kSenseInvalidOpcode);
}

TEST(VirtualDriveTest, SetStreamingSetsTheReadSpeedAndSetCdSpeedIsIgnoredOnDvd) {
  const Bytes setStreaming = {0xB6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 28, 0};
  // Read size kB per read time ms.
  const auto descriptor = [](std::uint8_t flags, std::uint32_t size, std::uint32_t time) {
    // 28-byte descriptor with the flags in byte 0, and the read size and read time as big-endian
    // 32-bit values in bytes 12-15 and 16-19.
    Bytes d(28, 0);
    d[0] = flags;
    for (int i = 0; i < 4; ++i) {
      d[12 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
      d[16 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(time >> (24 - 8 * i));
    }
    return d;
  };
  VirtualDrive dvd(DvdSetup());
  // 0x0583 = 1411, requested through SET CD SPEED.
  EXPECT_EQ(Exec(dvd, {0xBB, 0, 0x05, 0x83, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}, 0).outcome.status, kScsiStatusGood);
  EXPECT_EQ(dvd.CurrentSpeed(), 22160);  // accepted and ignored
  // 11080 kB in 1000 ms is 11080 KB/s, a listed speed, so it is taken as is.
  EXPECT_EQ(Exec(dvd, setStreaming, 28, descriptor(0, 11080, 1000)).outcome.status, kScsiStatusGood);
  EXPECT_EQ(dvd.CurrentSpeed(), 11080);
  EXPECT_EQ(Exec(dvd, setStreaming, 28, descriptor(0, 12000, 1000)).outcome.status, kScsiStatusGood);
  EXPECT_EQ(dvd.CurrentSpeed(), 11080);  // the listed speed not above
  // 11080 kB per 2000 ms is 5540 KB/s.
  EXPECT_EQ(Exec(dvd, setStreaming, 28, descriptor(0, 5540 * 2, 2000)).outcome.status, kScsiStatusGood);
  EXPECT_EQ(dvd.CurrentSpeed(), 5540);
  // Flag 0x04 sets RDD, so the zero size and time do not cause a refusal here.
  EXPECT_EQ(Exec(dvd, setStreaming, 28, descriptor(0x04, 0, 0)).outcome.status, kScsiStatusGood);
  EXPECT_EQ(dvd.CurrentSpeed(), 22160);  // RDD: the default, the maximum

  // A read time of 0 gives no rate and is refused as a bad parameter.
  ExpectCheck(Exec(dvd, setStreaming, 28, descriptor(0, 5540, 0)).outcome, kSenseInvalidFieldInParameters);
  // The CDB announces 28 bytes, but only 20 are transferred.
  ExpectCheck(Exec(dvd, setStreaming, 20, Bytes(20, 0)).outcome, kSenseParameterListLength);
  ExpectCheck(Exec(dvd, {0xB6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 20, 0}, 28, descriptor(0, 5540, 1000)).outcome,
              kSenseParameterListLength);
  // A nonzero value in byte 8 of the CDB is refused as an invalid CDB field.
  ExpectCheck(Exec(dvd, {0xB6, 0, 0, 0, 0, 0, 0, 0, 5, 0, 28, 0}, 28, descriptor(0, 5540, 1000)).outcome,
              kSenseInvalidFieldInCdb);

  // With a CD loaded the same drive follows SET CD SPEED; without a medium
  // it refuses both.
  dvd.ChangeMedium(Medium::Cd);
  // 0x2B48 = 11080 is honoured, because ignoresSetCdSpeed does not apply with a CD loaded.
  EXPECT_EQ(Exec(dvd, {0xBB, 0, 0x2B, 0x48, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}, 0).outcome.status, kScsiStatusGood);
  EXPECT_EQ(dvd.CurrentSpeed(), 11080);
  dvd.ChangeMedium(Medium::None);
  EXPECT_EQ(dvd.CurrentSpeed(), 22160);  // a medium change: back to the maximum
  ExpectCheck(Exec(dvd, {0xBB, 0, 0x2B, 0x48, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}, 0).outcome, kSenseMediumNotPresent);
  ExpectCheck(Exec(dvd, setStreaming, 28, descriptor(0, 5540, 1000)).outcome, kSenseMediumNotPresent);

  VirtualDrive plain(ReaderSetup());
  // Without streaming, SET STREAMING is an unknown opcode.
  ExpectCheck(Exec(plain, setStreaming, 28, descriptor(0, 706, 1000)).outcome, kSenseInvalidOpcode);
}

TEST(VirtualDriveTest, VendorDriveReturnsToCodeSixOnAMediumChange) {
  VirtualDrive drive(VendorSetup(1411));
  ASSERT_EQ(drive.SpeedCode(), 3);
  drive.ChangeMedium(Medium::Cd);
  EXPECT_EQ(drive.SpeedCode(), 6);
  // Code 6 has factor 40, and 40 x 176.4 rounds to 7056, so the speed follows the reset code
  // whatever code was in use before.
  EXPECT_EQ(drive.CurrentSpeed(), 7056);
}

}  // namespace
}  // namespace tachyra::platform::emulated
