// Pass-through requests carried by the kernel's SG_IO, and the mapping of
// its outcome to the request's result: a completed command reports the
// drive's SCSI status, anything else fails with a system error code.
#pragma once

#include <scsi/sg.h>

#include <cstdint>
#include <functional>

#include "platform/platform.h"

namespace tachyra::platform::linux_backend {

// Sends one SG_IO on `fd`; returns 0 or the errno of the failed call.
// Injectable so the outcome mapping can be tested without a drive.
using SgIoFunction = std::function<int(int fd, sg_io_hdr_t& header)>;

// The real call.
int SystemSgIo(int fd, sg_io_hdr_t& header);

// Requests ask for up to 30 hours; a drive that has not answered within ten
// minutes will not answer, so the wait is capped there.
inline constexpr std::uint32_t kMaxTimeoutSeconds = 600;

// System error code for an errno: access, not found, device error, ... It is
// never 0 or ERROR_INVALID_FUNCTION (1), so a failure cannot read as success.
std::uint32_t ErrorFromErrno(int err);

// The outcome of one SG_IO.
struct SgOutcome {
  bool completed = false;       // the command reached the drive and it answered
  std::uint8_t scsiStatus = 0;  // the drive's status when completed
  std::uint32_t error = 0;      // the system error code when not completed
};

// `ioctlErrno` is what SgIoFunction returned; `header` its answer fields
// (status, host_status, driver_status). The command completed only when the
// call worked and neither the host adapter nor the driver reported an error
// (the driver's "sense data present" flag is not an error).
SgOutcome MapSgOutcome(int ioctlErrno, const sg_io_hdr_t& header);

// Fills an SG_IO header from a pass-through request. False (and `error`) for
// a request that cannot be sent as it stands.
bool BuildSgIoHeader(PassThroughRequest& request, sg_io_hdr_t& header,
                     std::span<std::uint8_t> sense, std::uint32_t& error);

// Sends `request` on `fd`: true when the command completed, with its status
// in ScsiStatus and the sense data in SenseBuf; false with `error` otherwise.
// Data-in bytes of a command that did not end with GOOD are cleared, so stale
// or partial data is never taken for an answer.
bool RunPassThrough(const SgIoFunction& sgIo, int fd, PassThroughRequest& request,
                    std::uint32_t& error);

}  // namespace tachyra::platform::linux_backend
