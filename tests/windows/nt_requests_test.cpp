// Our request layouts turned into the system's and back, field by field.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "platform/windows/nt_requests.h"

namespace tachyra::platform::windows_backend {
namespace {

// Request builds a request the converter accepts: a 6-byte CDB, 32 sense bytes at offset 48, and
// the caller's span as the data buffer. The refusal cases each spoil one field of it.
PassThroughRequest Request(std::span<std::uint8_t> buffer, std::uint32_t length,
                           std::uint8_t dataIn) {
  PassThroughRequest r{};
  // The system block's Length is expected to be sizeof(::SCSI_PASS_THROUGH_DIRECT), which is 44 on
  // i386.
  r.sptd.Length = SCSI_PASS_THROUGH_DIRECT_SIZE;
  r.sptd.TargetId = 1;
  r.sptd.CdbLength = 6;
  r.sptd.SenseInfoLength = 32;
  r.sptd.DataIn = dataIn;
  r.sptd.DataTransferLength = length;
  r.sptd.TimeOutValue = 108000;
  r.sptd.DataBuffer = buffer;
  // Offset 48 is where SenseBuf sits in the system request on i386. The refusal cases show that
  // 44, or 50 with 32 bytes, is turned down.
  r.sptd.SenseInfoOffset = 48;
  r.sptd.Cdb = {0x15, 0, 0, 0, 8, 0};
  return r;
}

TEST(NtPassThrough, EveryFieldReachesTheSystemsBlockAndTheSenseAreaIsItsOwn) {
  std::array<std::uint8_t, 8> data{0, 0, 0, 0, 0x31, 2, 0, 5};
  const PassThroughRequest ours = Request(data, 8, 0);
  NtPassThroughRequest system{};
  ASSERT_TRUE(ToNtPassThrough(ours, system));

  EXPECT_EQ(system.sptd.Length, sizeof(::SCSI_PASS_THROUGH_DIRECT));
  EXPECT_EQ(system.sptd.PathId, 0);
  EXPECT_EQ(system.sptd.TargetId, 1);
  EXPECT_EQ(system.sptd.Lun, 0);
  EXPECT_EQ(system.sptd.CdbLength, 6);
  EXPECT_EQ(system.sptd.SenseInfoLength, 32);
  EXPECT_EQ(system.sptd.DataIn, 0);
  EXPECT_EQ(system.sptd.DataTransferLength, 8u);
  EXPECT_EQ(system.sptd.TimeOutValue, 108000u);
  EXPECT_EQ(system.sptd.DataBuffer, data.data());  // no copy: the caller's buffer
  // The offset handed to the system comes from its own struct layout, not from the number in ours.
  EXPECT_EQ(system.sptd.SenseInfoOffset, offsetof(NtPassThroughRequest, SenseBuf));
  // All 16 CDB bytes are compared, not just CdbLength of them, so the bytes past the sixth must
  // arrive as zeros too.
  EXPECT_EQ(0, std::memcmp(system.sptd.Cdb, ours.sptd.Cdb.data(), 16));
#if defined(__i386__)
  // The release build's request is the 80-byte one, sense at 48.
  EXPECT_EQ(sizeof system, 80u);
  // Worked layout: a 44-byte block, 4 bytes up to offset 48, then 32 sense bytes make the 80.
  EXPECT_EQ(system.sptd.Length, 44);
  EXPECT_EQ(system.sptd.SenseInfoOffset, 48u);
#endif
}

TEST(NtPassThrough, CommandWithoutDataHandsNoBuffer) {
  // An empty span has a null data(), so no buffer reaches the system even though DataIn is 1.
  const PassThroughRequest ours = Request({}, 0, 1);
  NtPassThroughRequest system{};
  ASSERT_TRUE(ToNtPassThrough(ours, system));
  EXPECT_EQ(system.sptd.DataBuffer, nullptr);
  EXPECT_EQ(system.sptd.DataTransferLength, 0u);
  EXPECT_EQ(system.sptd.DataIn, 1);
}

// Each case starts again from a valid request and spoils exactly one field, so a false result can
// only come from that field.
TEST(NtPassThrough, RequestsThatDoNotFitAreRefused) {
  std::array<std::uint8_t, 8> data{};
  struct Case {
    const char* what;
    void (*spoil)(PassThroughRequest&);
  };
  // In numbers: 9 bytes against an 8-byte span; 17 against the 16-byte Cdb; sense at 44 overlaps
  // the block; 48+33=81 and 50+32=82 both pass the 80-byte end.
  const Case cases[] = {
      {"length beyond the buffer", [](PassThroughRequest& r) { r.sptd.DataTransferLength = 9; }},
      {"CDB beyond 16 bytes", [](PassThroughRequest& r) { r.sptd.CdbLength = 17; }},
      {"sense area before ours", [](PassThroughRequest& r) { r.sptd.SenseInfoOffset = 44; }},
      {"sense area beyond ours", [](PassThroughRequest& r) { r.sptd.SenseInfoLength = 33; }},
      {"sense area shifted out", [](PassThroughRequest& r) { r.sptd.SenseInfoOffset = 50; }},
  };
  for (const Case& c : cases) {
    PassThroughRequest ours = Request(data, 8, 1);
    c.spoil(ours);
    NtPassThroughRequest system{};
    EXPECT_FALSE(ToNtPassThrough(ours, system)) << c.what;
  }
}

TEST(NtPassThrough, StatusLengthAndSenseComeBack) {
  std::array<std::uint8_t, 56> data{};
  PassThroughRequest ours = Request(data, 56, 1);
  NtPassThroughRequest system{};
  ASSERT_TRUE(ToNtPassThrough(ours, system));
  // These lines stand in for what the system writes into its block once the command has run.
  system.sptd.ScsiStatus = 2;
  system.sptd.DataTransferLength = 36;
  system.sptd.SenseInfoLength = 18;
  system.SenseBuf[0] = 0x70;
  system.SenseBuf[2] = 0x05;
  system.SenseBuf[12] = 0x20;
  FromNtPassThrough(system, ours);
  EXPECT_EQ(ours.sptd.ScsiStatus, 2);
  EXPECT_EQ(ours.sptd.DataTransferLength, 36u);
  EXPECT_EQ(ours.sptd.SenseInfoLength, 18);
  EXPECT_EQ(ours.SenseBuf[0], 0x70);
  EXPECT_EQ(ours.SenseBuf[2], 0x05);
  EXPECT_EQ(ours.SenseBuf[12], 0x20);

  // A system that claims more than was asked for is held to the request.
  system.sptd.DataTransferLength = 4096;
  // The first copy-back already set ours to 36, so the claim of 4096 leaves it at 36, not at the
  // span's 56.
  FromNtPassThrough(system, ours);
  EXPECT_EQ(ours.sptd.DataTransferLength, 36u);
}

TEST(AspiBlock, EveryFieldReachesTheLibrarysBlockAndResultsComeBack) {
  std::array<std::uint8_t, 56> data{};
  SRB_ExecSCSICmd ours{};
  ours.SRB_Cmd = SC_EXEC_SCSI_CMD;
  ours.SRB_HaId = 1;
  ours.SRB_Flags = SRB_DIR_IN | SRB_EVENT_NOTIFY;
  ours.SRB_Target = 3;
  ours.SRB_BufLen = 56;
  ours.SRB_BufPointer = data;
  ours.SRB_SenseLen = 14;
  ours.SRB_CDBLen = 6;
  // PostProc is held as an integer here and reaches the library's block as a pointer with the same
  // value.
  ours.SRB_PostProc = 0x1234;
  ours.CDBByte = {0x12, 0, 0, 0, 56, 0};
  AspiExecScsiCmd block{};
  ASSERT_TRUE(ToAspi(ours, block));
  EXPECT_EQ(block.SRB_Cmd, 2);
  EXPECT_EQ(block.SRB_HaId, 1);
  // 0x48 is the two flags ORed, as the library expects them.
  EXPECT_EQ(block.SRB_Flags, 0x48);
  EXPECT_EQ(block.SRB_Target, 3);
  EXPECT_EQ(block.SRB_Lun, 0);
  EXPECT_EQ(block.SRB_BufLen, 56u);
  EXPECT_EQ(block.SRB_BufPointer, data.data());
  EXPECT_EQ(block.SRB_SenseLen, 14);
  EXPECT_EQ(block.SRB_CDBLen, 6);
  EXPECT_EQ(block.SRB_PostProc, reinterpret_cast<void*>(0x1234));
  EXPECT_EQ(block.CDBByte[0], 0x12);
  EXPECT_EQ(block.CDBByte[4], 56);
#if defined(__i386__)
  std::array<std::uint8_t, sizeof block> bytes{};
  std::memcpy(bytes.data(), &block, sizeof block);
  // Bytes 16 to 19 hold the buffer's real address, so they are zeroed before the block is compared
  // with the encoding.
  std::fill_n(bytes.begin() + 16, 4, 0);  // the buffer's address; our encoding holds 0 there
  EXPECT_EQ(bytes, EncodeSrbExecScsiCmd(ours));
#endif

  // These lines stand in for the results the library writes back into its block.
  block.SRB_Status = SS_ERR;
  block.SRB_HaStat = 0x11;
  block.SRB_TargStat = 2;
  block.SenseArea[2] = 5;
  FromAspi(block, ours);
  EXPECT_EQ(ours.SRB_Status, SS_ERR);
  EXPECT_EQ(ours.SRB_HaStat, 0x11);
  EXPECT_EQ(ours.SRB_TargStat, 2);
  EXPECT_EQ(ours.SenseArea[2], 5);

  // The block is reused: 57 is one byte beyond the 56-byte span, so the conversion must refuse.
  ours.SRB_BufLen = 57;
  EXPECT_FALSE(ToAspi(ours, block)) << "length beyond the buffer";
}

}  // namespace
}  // namespace tachyra::platform::windows_backend
