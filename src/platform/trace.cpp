/*
 * Writes the request trace: each request becomes an ordered JSON object, and WriteLine dumps it as
 * a single line. Aspi, PassThrough and NotSent all begin their lines with the same keys
 * (transport, ha, target, cdb, length, status) and add their transport's own fields after them.
 * PassThroughStatus gives the status a pass-through line carries, and HexBytes renders the CDB and
 * data bytes.
 */
#include "platform/trace.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace tachyra::platform {
namespace {

using Line = nlohmann::ordered_json;

constexpr std::uint8_t kScsiStatusGood = 0;
constexpr std::size_t kMaxCdbLength = 16;

}  // namespace

int PassThroughStatus(bool callSucceeded, std::uint8_t scsiStatus, std::uint32_t lastError) {
  constexpr std::uint32_t kSuccess = 1;
  if (callSucceeded) {
    if (scsiStatus == kScsiStatusGood) return static_cast<int>(kSuccess);
    // A failed call ignores scsiStatus. A succeeded call with status 2 gives 2, while status 1
    // would look like success and becomes kTraceStatusRequestFailed.
    return scsiStatus == kSuccess ? kTraceStatusRequestFailed : scsiStatus;
  }
  if (lastError == ERROR_SUCCESS || lastError == ERROR_INVALID_FUNCTION) {
    return kTraceStatusRequestFailed;
  }
  return static_cast<int>(lastError);
}

std::string HexBytes(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 3);
  for (const std::uint8_t b : bytes) {
    if (!text.empty()) text.push_back(' ');
    // The high nibble picks the first digit and the low nibble the second: 0xAB gives 'a' then
    // 'b'.
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0x0F]);
  }
  return text;
}

TraceWriter::TraceWriter(const std::string& path) : path_(path) {
  std::string error;
  out_ = OpenForAppend(path, error);
  if (!out_) throw std::runtime_error(path + ": cannot open the trace file: " + error);
}

void TraceWriter::WriteLine(const std::string& line) {
  if (writeError_) return;
  // Cleared first, so a failure that sets no errno reports "write failed" rather than a stale
  // error left by an earlier call.
  errno = 0;
  // The && chain stops at the first step that fails. The fflush after every line puts each line
  // into the file at once instead of leaving it buffered.
  const bool written = std::fwrite(line.data(), 1, line.size(), out_.get()) == line.size() &&
                       std::fputc('\n', out_.get()) != EOF && std::fflush(out_.get()) == 0;
  if (!written) {
    // Set only once, because WriteLine returns early after a failure, so the first failure's
    // reason is the one kept.
    writeError_ = errno != 0 ? std::strerror(errno) : "write failed";
  }
}

void TraceWriter::Aspi(const SRB_ExecSCSICmd& srb,
                       std::optional<std::span<const std::uint8_t>> dataOut) {
  // Bounds the dump to 16 bytes, so an SRB_CDBLen of 20 still dumps 16.
  const std::size_t cdbLength = std::min<std::size_t>(srb.SRB_CDBLen, kMaxCdbLength);
  // ordered_json keeps keys in insertion order, so every line lists its fields in the order they
  // are set here.
  Line line;
  line["transport"] = "aspi";
  line["ha"] = srb.SRB_HaId;
  line["target"] = srb.SRB_Target;
  line["cdb"] = HexBytes(std::span(srb.CDBByte).first(cdbLength));
  line["length"] = srb.SRB_BufLen;
  line["status"] = srb.SRB_Status;
  if (dataOut) line["data"] = HexBytes(*dataOut);
  line["SRB_Flags"] = srb.SRB_Flags;
  line["SRB_SenseLen"] = srb.SRB_SenseLen;
  line["SRB_CDBLen"] = srb.SRB_CDBLen;
  WriteLine(line.dump());
}

void TraceWriter::PassThrough(std::uint8_t ha, std::uint8_t target,
                              const SCSI_PASS_THROUGH_DIRECT& sent, int status) {
  const std::size_t cdbLength = std::min<std::size_t>(sent.CdbLength, kMaxCdbLength);
  Line line;
  line["transport"] = "passthrough";
  line["ha"] = ha;
  line["target"] = target;
  line["cdb"] = HexBytes(std::span(sent.Cdb).first(cdbLength));
  line["length"] = sent.DataTransferLength;
  line["status"] = status;
  if (sent.DataIn == SCSI_IOCTL_DATA_OUT) {
    // A DataTransferLength beyond the buffer is cut to the buffer's size: 4096 against a 2048-byte
    // span dumps 2048 bytes.
    const std::size_t n = std::min<std::size_t>(sent.DataTransferLength, sent.DataBuffer.size());
    line["data"] = HexBytes(sent.DataBuffer.first(n));
  }
  line["DataIn"] = sent.DataIn;
  line["TargetId"] = sent.TargetId;
  line["CdbLength"] = sent.CdbLength;
  line["SenseInfoLength"] = sent.SenseInfoLength;
  line["SenseInfoOffset"] = sent.SenseInfoOffset;
  line["TimeOutValue"] = sent.TimeOutValue;
  WriteLine(line.dump());
}

void TraceWriter::NotSent(const UnsentCommand& command) {
  Line line;
  line["transport"] = std::string(command.transport);
  line["ha"] = command.ha;
  line["target"] = command.target;
  line["cdb"] = HexBytes(command.cdb);
  line["length"] = command.length;
  // Status -1 together with sent false marks a line that has no call result.
  line["status"] = -1;
  line["sent"] = false;
  WriteLine(line.dump());
}

}  // namespace tachyra::platform
