// A stand-in ASPI library for the tests: one host adapter with a CD-ROM
// drive at target 2. Every command completes later, on a thread of its own,
// and signals the request's event, as real ASPI managers do; INQUIRY is
// answered, anything else ends with SS_ERR and the target's CHECK
// CONDITION. Put beside the test program as wnaspi32.dll.
#include <cstring>
#include <thread>

#include "platform/windows/nt_requests.h"  // brings <windows.h> after our headers

namespace {

using tachyra::platform::windows_backend::AspiExecScsiCmd;

constexpr BYTE kPending = 0x00;
constexpr BYTE kComplete = 0x01;
constexpr BYTE kError = 0x04;
constexpr BYTE kNoDevice = 0x82;
constexpr BYTE kDriveTarget = 2;

void Complete(AspiExecScsiCmd* srb) {
  Sleep(20);
  if (srb->SRB_HaId != 0 || srb->SRB_Target != kDriveTarget) {
    srb->SRB_Status = kNoDevice;
  } else if (srb->CDBByte[0] == 0x12 && srb->SRB_BufLen >= 36) {
    std::memset(srb->SRB_BufPointer, 0, srb->SRB_BufLen);
    srb->SRB_BufPointer[0] = 5;
    std::memcpy(srb->SRB_BufPointer + 8, "FAKEASPICD-ROM READER   1.00", 28);
    srb->SRB_Status = kComplete;
  } else {
    srb->SRB_TargStat = 2;
    srb->SenseArea[2] = 5;
    srb->SRB_Status = kError;
  }
  SetEvent(static_cast<HANDLE>(srb->SRB_PostProc));
}

}  // namespace

extern "C" __declspec(dllexport) DWORD __cdecl GetASPI32SupportInfo() {
  return (DWORD{kComplete} << 8) | 1;  // SS_COMP, one host adapter
}

extern "C" __declspec(dllexport) DWORD __cdecl SendASPI32Command(void* request) {
  auto* srb = static_cast<AspiExecScsiCmd*>(request);
  srb->SRB_Status = kPending;
  std::thread(Complete, srb).detach();
  return kPending;
}
