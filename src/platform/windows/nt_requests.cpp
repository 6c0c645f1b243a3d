/*
 * Converts requests between our portable layouts and the Windows structures handed to
 * DeviceIoControl and to the ASPI library. The To functions check every length and offset against
 * our layout before writing anything, then copy field by field. The From functions, used after the
 * system has answered, copy back only status, lengths and sense bytes. No data copy is needed
 * because the buffer pointer handed over is the caller's own span. The static_asserts pin the
 * system's layouts to the offsets our code reads.
 */
#include "platform/windows/nt_requests.h"

#include <algorithm>
#include <cstring>

namespace tachyra::platform::windows_backend {

namespace {

// Our layout: the sense area follows the 44-byte block and a 4-byte filler.
constexpr std::size_t kOurSenseOffset = SCSI_PASS_THROUGH_DIRECT_SIZE + 4;
// 32 bytes; with kOurSenseOffset at 44 + 4 = 48, the whole request comes to 80.
constexpr std::size_t kSenseAreaSize = sizeof(NtPassThroughRequest::SenseBuf);
constexpr std::size_t kCdbSize = sizeof(::SCSI_PASS_THROUGH_DIRECT::Cdb);

static_assert(kOurSenseOffset + kSenseAreaSize == PASS_THROUGH_REQUEST_SIZE);
static_assert(sizeof(AspiExecScsiCmd::SenseArea) == sizeof(SRB_ExecSCSICmd::SenseArea));

#if defined(__i386__)
// The release build: the system's blocks are the ones our layouts describe.
static_assert(sizeof(::SCSI_PASS_THROUGH_DIRECT) == SCSI_PASS_THROUGH_DIRECT_SIZE);
static_assert(sizeof(NtPassThroughRequest) == PASS_THROUGH_REQUEST_SIZE);
static_assert(offsetof(NtPassThroughRequest, SenseBuf) == kOurSenseOffset);
static_assert(offsetof(::SCSI_PASS_THROUGH_DIRECT, DataBuffer) == 20);
static_assert(offsetof(::SCSI_PASS_THROUGH_DIRECT, Cdb) == 28);
static_assert(sizeof(AspiExecScsiCmd) == SRB_EXEC_SCSI_CMD_SIZE);
static_assert(offsetof(AspiExecScsiCmd, SRB_BufPointer) == 16);
static_assert(offsetof(AspiExecScsiCmd, SRB_SenseLen) == 20);
static_assert(offsetof(AspiExecScsiCmd, SRB_PostProc) == 24);
static_assert(offsetof(AspiExecScsiCmd, CDBByte) == 48);
static_assert(offsetof(AspiExecScsiCmd, SenseArea) == 64);
#endif

// The answers of the address and port queries are read at our offsets.
static_assert(offsetof(SCSI_ADDRESS, PortNumber) == scsi_address::PortNumber);
static_assert(offsetof(SCSI_ADDRESS, TargetId) == scsi_address::TargetId);
static_assert(sizeof(SCSI_ADDRESS) == scsi_address::Size);
static_assert(offsetof(SCSI_ADAPTER_BUS_INFO, BusData) == adapter_bus_info::BusData);
static_assert(sizeof(SCSI_BUS_DATA) == adapter_bus_info::BusDataSize);
static_assert(offsetof(SCSI_BUS_DATA, InquiryDataOffset) == adapter_bus_info::InquiryDataOffset);
static_assert(offsetof(SCSI_INQUIRY_DATA, TargetId) == inquiry_data_entry::TargetId);
static_assert(offsetof(SCSI_INQUIRY_DATA, NextInquiryDataOffset) ==
              inquiry_data_entry::NextInquiryDataOffset);
static_assert(offsetof(SCSI_INQUIRY_DATA, InquiryData) == inquiry_data_entry::InquiryData);

}  // namespace

bool ToNtPassThrough(const PassThroughRequest& request, NtPassThroughRequest& out) {
  const auto& s = request.sptd;
  // DataBuffer below points into this span, so a longer transfer length would let the device write
  // past the caller's buffer.
  if (s.DataTransferLength > s.DataBuffer.size()) return false;
  if (s.CdbLength > kCdbSize) return false;
  // The sense area named in our layout, moved to where the system's is.
  if (s.SenseInfoLength > 0 &&
      (s.SenseInfoOffset < kOurSenseOffset ||
       s.SenseInfoOffset - kOurSenseOffset + s.SenseInfoLength > kSenseAreaSize)) {
    // With offset 48 and length 32, the area ends exactly at 32 and passes; offset 50 with length
    // 32 ends at 34 and fails. The offset is compared with 48 before the subtraction, so the
    // unsigned arithmetic cannot wrap.
    return false;
  }
  // Zeroed first, so fields and padding with no counterpart in our request reach the system as
  // zero; the early returns above leave out untouched.
  std::memset(&out, 0, sizeof out);
  // Our length of 44 becomes the system block's own size (56 on x86_64); any other length passes
  // through unchanged.
  out.sptd.Length = s.Length == SCSI_PASS_THROUGH_DIRECT_SIZE
                        ? static_cast<USHORT>(sizeof(::SCSI_PASS_THROUGH_DIRECT))
                        : s.Length;
  out.sptd.ScsiStatus = s.ScsiStatus;
  out.sptd.PathId = s.PathId;
  out.sptd.TargetId = s.TargetId;
  out.sptd.Lun = s.Lun;
  out.sptd.CdbLength = s.CdbLength;
  out.sptd.SenseInfoLength = s.SenseInfoLength;
  out.sptd.DataIn = s.DataIn;
  out.sptd.DataTransferLength = s.DataTransferLength;
  out.sptd.TimeOutValue = s.TimeOutValue;
  // A zero-length transfer hands the system a null buffer rather than a pointer into an empty
  // span.
  out.sptd.DataBuffer = s.DataTransferLength == 0 ? nullptr : s.DataBuffer.data();
  // Rebased from our offset to the system's: 48 + n in our request becomes offsetof(SenseBuf) + n,
  // so on i686 48 stays 48.
  out.sptd.SenseInfoOffset =
      s.SenseInfoLength == 0
          ? 0
          : static_cast<ULONG>(offsetof(NtPassThroughRequest, SenseBuf) +
                               (s.SenseInfoOffset - kOurSenseOffset));
  std::copy(s.Cdb.begin(), s.Cdb.end(), out.sptd.Cdb);
  std::memcpy(&out.Filler, request.Filler.data(), sizeof out.Filler);
  std::copy(request.SenseBuf.begin(), request.SenseBuf.end(), out.SenseBuf);
  return true;
}

void FromNtPassThrough(const NtPassThroughRequest& done, PassThroughRequest& request) {
  auto& s = request.sptd;
  s.ScsiStatus = done.sptd.ScsiStatus;
  // The system may report fewer bytes than were asked for; the min keeps the length from ever
  // growing beyond the caller's request.
  s.DataTransferLength = std::min<std::uint32_t>(done.sptd.DataTransferLength, s.DataTransferLength);
  s.SenseInfoLength = std::min<std::uint8_t>(done.sptd.SenseInfoLength, s.SenseInfoLength);
  // The whole sense area is copied; SenseInfoLength tells the caller how many of its bytes are
  // valid.
  std::copy(std::begin(done.SenseBuf), std::end(done.SenseBuf), request.SenseBuf.begin());
}

bool ToAspi(const SRB_ExecSCSICmd& srb, AspiExecScsiCmd& out) {
  if (srb.SRB_BufLen > srb.SRB_BufPointer.size()) return false;
  // Both are checked against the system block's 16-byte arrays, so the copies below stay in
  // bounds.
  if (srb.SRB_SenseLen > sizeof(out.SenseArea) || srb.SRB_CDBLen > sizeof(out.CDBByte)) {
    return false;
  }
  std::memset(&out, 0, sizeof out);
  out.SRB_Cmd = srb.SRB_Cmd;
  out.SRB_Status = srb.SRB_Status;
  out.SRB_HaId = srb.SRB_HaId;
  out.SRB_Flags = srb.SRB_Flags;
  out.SRB_Hdr_Rsvd = srb.SRB_Hdr_Rsvd;
  out.SRB_Target = srb.SRB_Target;
  out.SRB_Lun = srb.SRB_Lun;
  out.SRB_Rsvd1 = srb.SRB_Rsvd1;
  out.SRB_BufLen = srb.SRB_BufLen;
  // Otherwise the pointer goes into the caller's buffer, so the data moves in place and FromAspi
  // copies none.
  out.SRB_BufPointer = srb.SRB_BufLen == 0 ? nullptr : srb.SRB_BufPointer.data();
  out.SRB_SenseLen = srb.SRB_SenseLen;
  out.SRB_CDBLen = srb.SRB_CDBLen;
  out.SRB_HaStat = srb.SRB_HaStat;
  out.SRB_TargStat = srb.SRB_TargStat;
  // Our integer event handle becomes the pointer ASPI expects; the ASPI wrapper in WindowsPlatform
  // waits on this same value when a command is pending.
  out.SRB_PostProc = reinterpret_cast<void*>(srb.SRB_PostProc);
  std::copy(srb.SRB_Rsvd2.begin(), srb.SRB_Rsvd2.end(), out.SRB_Rsvd2);
  std::copy(srb.CDBByte.begin(), srb.CDBByte.end(), out.CDBByte);
  std::copy(srb.SenseArea.begin(), srb.SenseArea.end(), out.SenseArea);
  return true;
}

void FromAspi(const AspiExecScsiCmd& done, SRB_ExecSCSICmd& srb) {
  // Only the three status bytes and the sense area are copied back; the CDB and lengths stay as
  // the caller set them.
  srb.SRB_Status = done.SRB_Status;
  srb.SRB_HaStat = done.SRB_HaStat;
  srb.SRB_TargStat = done.SRB_TargStat;
  std::copy(std::begin(done.SenseArea), std::end(done.SenseArea), srb.SenseArea.begin());
}

}  // namespace tachyra::platform::windows_backend
