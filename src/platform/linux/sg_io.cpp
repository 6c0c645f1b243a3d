/*
 * Carries a SCSI_PASS_THROUGH_DIRECT request through SG_IO and back. BuildSgIoHeader checks the
 * request and fills the header, and the SgIoFunction runs it. MapSgOutcome ranks errno, host
 * status and driver status into a completed flag and a Windows error. RunPassThrough then writes
 * status and sense into the request and zeroes data the command did not deliver.
 */
#include "platform/linux/sg_io.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace tachyra::platform::linux_backend {

namespace {

// host_status values of the SCSI midlayer that name a time-out.
constexpr std::uint16_t kHostOk = 0x00;
constexpr std::uint16_t kHostTimeOut = 0x03;
// driver_status: the low four bits are the driver's verdict; "sense data
// present" (8) only says that the status carried sense, 6 is a time-out.
constexpr std::uint16_t kDriverVerdictMask = 0x0F;
constexpr std::uint16_t kDriverOk = 0x00;
constexpr std::uint16_t kDriverTimeout = 0x06;
// Sense-present is accepted like OK: a command that ended with CHECK CONDITION still completed,
// and its sense is in the buffer.
constexpr std::uint16_t kDriverSense = 0x08;

constexpr std::uint8_t kScsiStatusGood = 0x00;

}  // namespace

int SystemSgIo(int fd, sg_io_hdr_t& header) {
  if (::ioctl(fd, SG_IO, &header) == 0) return 0;
  // An ioctl that fails with errno 0 is still reported, as EIO, so 0 always means the call ran.
  return errno != 0 ? errno : EIO;
}

std::uint32_t ErrorFromErrno(int err) {
  switch (err) {
    case EACCES:
    case EPERM:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case ENOENT:
    case ENXIO:
    case ENODEV:
      return ERROR_FILE_NOT_FOUND;
    case EIO:
      return ERROR_IO_DEVICE;
    case ENOMEDIUM:
    case EBUSY:
    case EAGAIN:
      return ERROR_NOT_READY;
    case ETIMEDOUT:
      return ERROR_SEM_TIMEOUT;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case EINVAL:
    case ENOTTY:
    case EFAULT:
    case EOPNOTSUPP:
      return ERROR_INVALID_PARAMETER;
    default:
      // Any errno not listed above becomes a general failure.
      return ERROR_GEN_FAILURE;
  }
}

SgOutcome MapSgOutcome(int ioctlErrno, const sg_io_hdr_t& header) {
  // Checked in order: a failed ioctl, then a transport failure, then a driver failure. The SCSI
  // status counts only when all three are clean.
  if (ioctlErrno != 0) return {false, 0, ErrorFromErrno(ioctlErrno)};
  if (header.host_status != kHostOk) {
    return {false, 0, header.host_status == kHostTimeOut ? ERROR_SEM_TIMEOUT : ERROR_IO_DEVICE};
  }
  // For example, driver_status 0x08 gives verdict 8 and passes, while 0x06 is reported as a
  // time-out.
  const std::uint16_t verdict = header.driver_status & kDriverVerdictMask;
  if (verdict != kDriverOk && verdict != kDriverSense) {
    return {false, 0, verdict == kDriverTimeout ? ERROR_SEM_TIMEOUT : ERROR_IO_DEVICE};
  }
  // Completed does not mean good: a non-zero SCSI status such as CHECK CONDITION is returned with
  // completed set.
  return {true, header.status, ERROR_SUCCESS};
}

bool BuildSgIoHeader(PassThroughRequest& request, sg_io_hdr_t& header,
                     std::span<std::uint8_t> sense, std::uint32_t& error) {
  auto& sptd = request.sptd;
  // Rejects a wrong structure size, an empty CDB, and lengths larger than the request's own CDB or
  // data buffers.
  if (sptd.Length != SCSI_PASS_THROUGH_DIRECT_SIZE || sptd.CdbLength == 0 ||
      sptd.CdbLength > sptd.Cdb.size() || sptd.DataTransferLength > sptd.DataBuffer.size()) {
    error = ERROR_INVALID_PARAMETER;
    return false;
  }
  int direction = SG_DXFER_NONE;
  if (sptd.DataIn == SCSI_IOCTL_DATA_OUT) {
    // A declared direction with a zero length is sent as no transfer.
    direction = sptd.DataTransferLength == 0 ? SG_DXFER_NONE : SG_DXFER_TO_DEV;
  } else if (sptd.DataIn == SCSI_IOCTL_DATA_IN) {
    direction = sptd.DataTransferLength == 0 ? SG_DXFER_NONE : SG_DXFER_FROM_DEV;
  } else if (sptd.DataTransferLength != 0) {
    error = ERROR_INVALID_PARAMETER;  // a transfer of unknown direction
    return false;
  }

  header = sg_io_hdr_t{};
  header.interface_id = 'S';
  header.dxfer_direction = direction;
  header.cmd_len = sptd.CdbLength;
  // The sense length is the smallest of the request's claim, the request's sense buffer and the
  // local buffer, so the kernel never writes sense past any of them.
  header.mx_sb_len = static_cast<unsigned char>(
      std::min<std::size_t>({sptd.SenseInfoLength, request.SenseBuf.size(), sense.size()}));
  header.dxfer_len = sptd.DataTransferLength;
  header.dxferp = sptd.DataTransferLength == 0 ? nullptr : sptd.DataBuffer.data();
  header.cmdp = sptd.Cdb.data();
  header.sbp = sense.data();
  const std::uint32_t seconds =
      sptd.TimeOutValue == 0 ? kMaxTimeoutSeconds : std::min(sptd.TimeOutValue, kMaxTimeoutSeconds);
  header.timeout = seconds * 1000;
  return true;
}

bool RunPassThrough(const SgIoFunction& sgIo, int fd, PassThroughRequest& request,
                    std::uint32_t& error) {
  // The kernel writes sense here first; it is copied into the request once the outcome is known.
  std::array<std::uint8_t, 32> sense{};
  sg_io_hdr_t header{};
  if (!BuildSgIoHeader(request, header, sense, error)) return false;

  const int err = sgIo(fd, header);
  const SgOutcome outcome = MapSgOutcome(err, header);

  auto& sptd = request.sptd;
  const bool good = outcome.completed && outcome.scsiStatus == kScsiStatusGood;
  // Data read by a command that failed or ended with a non-good status is zeroed, so callers never
  // take partial or left-over bytes as a result.
  if (!good && header.dxfer_direction == SG_DXFER_FROM_DEV) {
    std::fill_n(sptd.DataBuffer.begin(), sptd.DataTransferLength, std::uint8_t{0});
  }
  request.SenseBuf.fill(0);
  // Sense is copied only when the ioctl itself ran, and never more than the length the kernel was
  // allowed to write.
  if (err == 0) {
    const std::size_t senseBytes = std::min<std::size_t>(header.sb_len_wr, header.mx_sb_len);
    std::copy_n(sense.begin(), senseBytes, request.SenseBuf.begin());
  }
  if (!outcome.completed) {
    error = outcome.error;
    return false;
  }
  // ScsiStatus is written only when the command completed; on failure it keeps the value sent.
  sptd.ScsiStatus = outcome.scsiStatus;
  error = ERROR_SUCCESS;
  return true;
}

}  // namespace tachyra::platform::linux_backend
