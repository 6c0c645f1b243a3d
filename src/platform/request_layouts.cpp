/*
 * Packs a pass-through request and an SRB command into fixed-size byte arrays, writing each field
 * at its fixed offset. Pointer fields are written as zero, since the data buffer is handed over
 * separately as a span.
 */
#include <algorithm>

#include "platform/bytes.h"
#include "platform/platform.h"

namespace tachyra::platform {

std::array<std::uint8_t, PASS_THROUGH_REQUEST_SIZE> EncodePassThroughRequest(
    const PassThroughRequest& request) {
  // Value-initialized, so the bytes no field writes, offsets 9 to 11, stay zero.
  std::array<std::uint8_t, PASS_THROUGH_REQUEST_SIZE> out{};
  const auto& s = request.sptd;
  putLe16(out, 0, s.Length);
  out[2] = s.ScsiStatus;
  out[3] = s.PathId;
  out[4] = s.TargetId;
  out[5] = s.Lun;
  out[6] = s.CdbLength;
  out[7] = s.SenseInfoLength;
  out[8] = s.DataIn;
  putLe32(out, 12, s.DataTransferLength);
  putLe32(out, 16, s.TimeOutValue);
  putLe32(out, 20, 0);  // DataBuffer: handed over as the span
  putLe32(out, 24, s.SenseInfoOffset);
  // The copy lengths come from the source arrays, so each must fit between its offset and the next
  // field.
  std::copy(s.Cdb.begin(), s.Cdb.end(), out.begin() + 28);
  std::copy(request.Filler.begin(), request.Filler.end(), out.begin() + 44);
  std::copy(request.SenseBuf.begin(), request.SenseBuf.end(), out.begin() + 48);
  return out;
}

std::array<std::uint8_t, SRB_EXEC_SCSI_CMD_SIZE> EncodeSrbExecScsiCmd(const SRB_ExecSCSICmd& srb) {
  std::array<std::uint8_t, SRB_EXEC_SCSI_CMD_SIZE> out{};
  out[0] = srb.SRB_Cmd;
  out[1] = srb.SRB_Status;
  out[2] = srb.SRB_HaId;
  out[3] = srb.SRB_Flags;
  putLe32(out, 4, srb.SRB_Hdr_Rsvd);
  out[8] = srb.SRB_Target;
  out[9] = srb.SRB_Lun;
  putLe16(out, 10, srb.SRB_Rsvd1);
  putLe32(out, 12, srb.SRB_BufLen);
  putLe32(out, 16, 0);  // SRB_BufPointer: handed over as the span
  out[20] = srb.SRB_SenseLen;
  out[21] = srb.SRB_CDBLen;
  out[22] = srb.SRB_HaStat;
  out[23] = srb.SRB_TargStat;
  // The post-processing field is stored as a 32-bit number at offset 24.
  putLe32(out, 24, static_cast<std::uint32_t>(srb.SRB_PostProc));
  std::copy(srb.SRB_Rsvd2.begin(), srb.SRB_Rsvd2.end(), out.begin() + 28);
  std::copy(srb.CDBByte.begin(), srb.CDBByte.end(), out.begin() + 48);
  std::copy(srb.SenseArea.begin(), srb.SenseArea.end(), out.begin() + 64);
  return out;
}

}  // namespace tachyra::platform
