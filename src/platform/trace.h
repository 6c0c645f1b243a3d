// The request trace: one JSON line per request as the device received it,
// appended to a file and flushed after each line, so that people and tests
// see what was really sent. Every backend writes it the same way.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/file_access.h"
#include "platform/platform.h"

namespace tachyra::platform {

// The drive layer's status for a pass-through request that failed without a
// usable system error code (0, or 1 that would read as success), and for a
// ScsiStatus of 1. Kept equal to the drive layer's own value.
inline constexpr int kTraceStatusRequestFailed = static_cast<int>(ERROR_GEN_FAILURE);

// A pass-through request's result in the drive layer's convention: 1 when
// the call succeeded with GOOD status, the SCSI status when it is not GOOD,
// the system error code when the call failed; never 1 for a failure.
int PassThroughStatus(bool callSucceeded, std::uint8_t scsiStatus, std::uint32_t lastError);

// Lower-case hex pairs separated by blanks ("12 00 00 00 38 00").
std::string HexBytes(std::span<const std::uint8_t> bytes);

class TraceWriter {
 public:
  // Appends to the file at `path`; throws std::runtime_error, naming the
  // path and why, when it cannot be opened (a FIFO nobody reads is refused,
  // not waited for).
  explicit TraceWriter(const std::string& path);

  const std::string& path() const { return path_; }

  // Why the trace is incomplete: the first write that failed ("No space left
  // on device"); nullopt while every line was written. After a failure no
  // further line is tried.
  const std::optional<std::string>& writeError() const { return writeError_; }

  // An ASPI request after it completed; its status is SRB_Status. `dataOut`
  // is the data the target took from the buffer, for data-out commands.
  void Aspi(const SRB_ExecSCSICmd& srb, std::optional<std::span<const std::uint8_t>> dataOut);

  // A pass-through request as it was sent (`sent` holds the fields before
  // the system changed any), to the drive at port `ha`, target `target`.
  // The data of a data-out request (DataIn 0) is taken from its buffer.
  void PassThrough(std::uint8_t ha, std::uint8_t target, const SCSI_PASS_THROUGH_DIRECT& sent,
                   int status);

  // A command the drive layer did not send.
  void NotSent(const UnsentCommand& command);

 private:
  void WriteLine(const std::string& line);

  std::string path_;
  FilePtr out_;
  std::optional<std::string> writeError_;
};

// A platform that can write a trace. Backends derive from it so that one
// hook sets the trace on whichever backend was created.
class TracingPlatform : public Platform {
 public:
  void SetTrace(std::unique_ptr<TraceWriter> trace) { trace_ = std::move(trace); }
  TraceWriter* trace() const { return trace_.get(); }

  void TraceNotSent(const UnsentCommand& command) override {
    if (trace_) trace_->NotSent(command);
  }

 private:
  std::unique_ptr<TraceWriter> trace_;
};

}  // namespace tachyra::platform
