// Our request layouts and the system's: the pass-through request of
// <ntddscsi.h> and the ASPI request block of wnaspi32.dll, converted field by
// field in both directions, with every length and offset checked first.
//
// Our headers come first: <windows.h> defines macros with the names of our
// constants (GENERIC_READ, INVALID_HANDLE_VALUE, ...), and the system's own
// types are named with "::" below.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

#include <windows.h>
#include <winioctl.h>
#include <ntddscsi.h>

namespace tachyra::platform::windows_backend {

// The pass-through request as the system takes it: the block, a filler and
// the sense area. On i686 it is laid out exactly as our 80-byte request
// (44 + 4 + 32, sense at 48); on x86_64 the block is 56 bytes.
struct NtPassThroughRequest {
  ::SCSI_PASS_THROUGH_DIRECT sptd;
  ULONG Filler;
  UCHAR SenseBuf[32];
};

// Fills `out` from `request`. The block's length and the sense offset are
// turned into the system's own (sizeof the block, offset of SenseBuf); the
// data buffer is the request's span. False (nothing filled) when the request
// does not fit: a transfer length beyond its buffer, a CDB length beyond 16,
// or a sense area outside the request's own.
bool ToNtPassThrough(const PassThroughRequest& request, NtPassThroughRequest& out);

// Copies back what the system set: ScsiStatus, the transferred length, the
// sense length and the sense bytes.
void FromNtPassThrough(const NtPassThroughRequest& done, PassThroughRequest& request);

// SRB_ExecSCSICmd as ASPI for Win32 defines it: packed, 80 bytes on i686,
// with the buffer pointer at 16 and the event handle at 24. A 64-bit build
// keeps the packing with its 8-byte pointers (no 32-bit library can be
// loaded there anyway).
#pragma pack(push, 1)
struct AspiExecScsiCmd {
  BYTE SRB_Cmd;
  BYTE SRB_Status;
  BYTE SRB_HaId;
  BYTE SRB_Flags;
  DWORD SRB_Hdr_Rsvd;
  BYTE SRB_Target;
  BYTE SRB_Lun;
  WORD SRB_Rsvd1;
  DWORD SRB_BufLen;
  BYTE* SRB_BufPointer;
  BYTE SRB_SenseLen;
  BYTE SRB_CDBLen;
  BYTE SRB_HaStat;
  BYTE SRB_TargStat;
  void* SRB_PostProc;
  BYTE SRB_Rsvd2[20];
  BYTE CDBByte[16];
  BYTE SenseArea[16];
};
#pragma pack(pop)

// False when the block's length is beyond its buffer or its sense length
// beyond the sense area.
bool ToAspi(const SRB_ExecSCSICmd& srb, AspiExecScsiCmd& out);
// Copies back what ASPI set: the three status bytes and the sense area.
void FromAspi(const AspiExecScsiCmd& done, SRB_ExecSCSICmd& srb);

}  // namespace tachyra::platform::windows_backend
