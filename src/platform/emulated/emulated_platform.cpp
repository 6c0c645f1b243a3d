/*
 * Emulates the Windows version, drive, device-control, event and ASPI calls over a scripted
 * Scenario of virtual drives, each backed by a VirtualDrive that runs the commands. The
 * constructor builds one VirtualDrive per setup. Scenario events (medium changes, resume, drives
 * added or removed) are played by PlayEventsUntil or by the thread WatchDriveEvents starts, and
 * queued for TakeDriveEvents. Opened letters, SCSIn: ports and events live in one handle map.
 * Every open and every pass-through or ASPI request is recorded and traced. All state sits under a
 * recursive mutex, so SetEvent and ChangeMedium can run inside callers that already hold it.
 */
#include "platform/emulated/emulated_platform.h"

#include <algorithm>
#include <cstring>

#include "platform/bytes.h"
#include "platform/letter_access.h"

namespace tachyra::platform::emulated {
namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// The one library handle LoadLibraryA hands out; HasEntryPoint accepts no other value.
constexpr LibraryHandle kAspiLibraryHandle = 0x10000000;
constexpr std::uint32_t kErrorNotEnoughMemory = 8;
constexpr std::uint32_t kErrorModNotFound = 126;
constexpr std::uint32_t kErrorProcNotFound = 127;
// What a wait that could never end reports: nothing else runs to signal it.
constexpr std::uint32_t kErrorPossibleDeadlock = 1131;
// What a request to a drive that was unplugged reports.
constexpr std::uint32_t kErrorDeviceNotConnected = 1167;
// Reported by CreateFileA when SharingRefuses turns an open down.
constexpr std::uint32_t kErrorSharingViolation = 32;

// The "\\.\" start of every device name; CreateFileA strips it before trying LetterOf and then
// PortOf.
constexpr std::string_view kDevicePrefix = "\\\\.\\";
// Written as the InitiatorBusId of the single bus in the inquiry data answer.
constexpr std::uint8_t kInitiatorBusId = 7;
// One inquiry entry: its header fields up to InquiryData, then kInquiryDataLength bytes of INQUIRY
// data.
constexpr std::size_t kInquiryEntrySize = inquiry_data_entry::InquiryData + kInquiryDataLength;
// Entries follow straight after the first bus-data record, since the answer always reports exactly
// one bus.
constexpr std::size_t kFirstInquiryEntry = adapter_bus_info::BusData + adapter_bus_info::BusDataSize;
// Longer CDB lengths are refused by both transports, and records copy at most this many CDB bytes.
constexpr std::size_t kMaxCdbLength = 16;

// "X:" (a drive letter) in a device or root path, as an upper-case letter.
std::optional<char> LetterOf(std::string_view text) {
  // Only the bare two-byte form passes: "e:" gives 'E', while "E:\" or "E" give nullopt.
  if (text.size() != 2 || text[1] != ':') return std::nullopt;
  const char letter = toUpperAscii(text[0]);
  if (letter < 'A' || letter > 'Z') return std::nullopt;
  return letter;
}

// "SCSIn:" with n a decimal port number 0-255.
std::optional<std::uint8_t> PortOf(std::string_view text) {
  constexpr std::string_view kScsi = "SCSI";
  // "SCSI" plus one to three digits plus the colon: "SCSI0:" has 6 bytes, "SCSI255:" has 8.
  if (text.size() < kScsi.size() + 2 || text.size() > kScsi.size() + 4 || text.back() != ':') {
    return std::nullopt;
  }
  if (!equalsIgnoreCaseAscii(text.substr(0, kScsi.size()), kScsi)) return std::nullopt;
  const std::string_view digits = text.substr(kScsi.size(), text.size() - kScsi.size() - 1);
  const auto value = parseDecimalDigits<unsigned>(digits);
  // A leading zero is refused, so "SCSI01:" fails while "SCSI0:" passes; parseDecimalDigits
  // already turned away signs and blanks.
  if (!value || *value > 255 || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
  return static_cast<std::uint8_t>(*value);
}

// Commands a read-only handle may be refused (as Linux refuses them on a
// read-only descriptor): SET CD SPEED, MODE SELECT(6) and (10), SET STREAMING.
bool ChangesTheDrive(std::uint8_t opcode) {
  return opcode == 0xBB || opcode == 0x15 || opcode == 0x55 || opcode == 0xB6;
}

}  // namespace

// present_ runs parallel to drives_, one flag per drive index, and every drive starts present;
// aspiAtOnce_ is taken from the scenario only when it has an ASPI setup.
EmulatedPlatform::EmulatedPlatform(Scenario scenario) : scenario_(std::move(scenario)) {
  drives_.reserve(scenario_.drives.size());
  for (const DriveSetup& setup : scenario_.drives) drives_.emplace_back(setup);
  present_.assign(drives_.size(), true);
  if (scenario_.aspi) aspiAtOnce_ = scenario_.aspi->immediate;
}

// stopping_ is set under stopMutex_ before the notify so the event thread's wait predicate cannot
// miss it; the join comes before any member goes, since the thread uses this.
EmulatedPlatform::~EmulatedPlatform() {
  {
    std::lock_guard<std::mutex> lock(stopMutex_);
    stopping_ = true;
  }
  stopSignal_.notify_all();
  if (eventThread_.joinable()) eventThread_.join();
}

// An index past the drive list reads as absent.
bool EmulatedPlatform::DrivePresent(std::size_t index) const {
  Lock lock(mutex_);
  return index < present_.size() && present_[index];
}

// Takes no lock; every caller here already holds mutex_. Removed drives never match, so a drive
// added later may reuse their letter.
std::optional<std::size_t> EmulatedPlatform::DriveWithLetter(char letter) const {
  for (std::size_t i = 0; i < drives_.size(); ++i) {
    if (present_[i] && drives_[i].setup().letter == letter) return i;
  }
  return std::nullopt;
}

// The event names a device only for a drive with a letter; the address is the drive's real port
// and target, not any address it reports.
DriveEvent EmulatedPlatform::ReportFor(DriveEventKind kind, std::size_t drive) const {
  const DriveSetup& d = drives_[drive].setup();
  DriveEvent event;
  event.kind = kind;
  // The name a handle of this drive carries, as CreateFileA was given it.
  if (d.letter) event.device = std::string(kDevicePrefix) + *d.letter + ":";
  event.address = std::make_pair(d.port, d.target);
  return event;
}

// Runs with mutex_ held. Add only appends, so indices held by open handles never shift; Remove
// just clears the present flag, so old handles then fail with device-not-connected. A Medium or
// Remove event naming an unknown letter changes nothing and queues no event; Medium queues its own
// event through ChangeMedium, which relocks the recursive mutex.
void EmulatedPlatform::PlayEvent(std::size_t index) {
  const ScenarioEvent& e = scenario_.events[index];
  switch (e.kind) {
    case ScenarioEvent::Kind::Medium:
      ChangeMedium(*e.letter, e.medium);
      break;
    case ScenarioEvent::Kind::Resume:
      for (std::size_t i = 0; i < drives_.size(); ++i) {
        if (present_[i]) drives_[i].Reset();
      }
      pendingEvents_.push_back({DriveEventKind::Resumed, {}, std::nullopt});
      break;
    case ScenarioEvent::Kind::Add:
      drives_.emplace_back(*e.drive);
      present_.push_back(true);
      pendingEvents_.push_back(ReportFor(DriveEventKind::DriveAdded, drives_.size() - 1));
      break;
    case ScenarioEvent::Kind::Remove:
      if (const auto drive = DriveWithLetter(*e.letter)) {
        present_[*drive] = false;
        pendingEvents_.push_back(ReportFor(DriveEventKind::DriveRemoved, *drive));
      }
      break;
  }
}

// Plays events in list order and stops at the first not yet due: with events at 0, 50 and 200 ms
// and elapsed 100 ms, the first two play and nextEvent_ becomes 2.
void EmulatedPlatform::PlayEventsUntil(std::chrono::milliseconds elapsed) {
  Lock lock(mutex_);
  while (nextEvent_ < scenario_.events.size() &&
         std::chrono::milliseconds(scenario_.events[nextEvent_].atMs) <= elapsed) {
    PlayEvent(nextEvent_++);
  }
}

// Only the first call starts a thread; later calls keep it and the first notify, dropping their
// own callback. Always returns true.
bool EmulatedPlatform::WatchDriveEvents(DriveEventNotify notify) {
  if (eventThread_.joinable()) return true;
  eventThread_ = std::thread([this, notify = std::move(notify)] { PlayEventsOnThread(notify); });
  return true;
}

// Due times count from start_. The wait holds stopMutex_ but not mutex_, so other calls run while
// it sleeps, and notify is called with no lock held. The thread ends once every event is played or
// on shutdown.
void EmulatedPlatform::PlayEventsOnThread(DriveEventNotify notify) {
  for (;;) {
    std::chrono::steady_clock::time_point due;
    {
      Lock lock(mutex_);
      if (nextEvent_ >= scenario_.events.size()) break;
      due = start_ + std::chrono::milliseconds(scenario_.events[nextEvent_].atMs);
    }
    {
      // Sleeps until the event is due; only the destructor wakes it early.
      std::unique_lock<std::mutex> lock(stopMutex_);
      if (stopSignal_.wait_until(lock, due, [this] { return stopping_; })) return;
    }
    {
      Lock lock(mutex_);
      PlayEvent(nextEvent_++);
    }
    if (notify) notify();
  }
}

// The swap leaves the queue empty, so each event is handed out once.
std::vector<DriveEvent> EmulatedPlatform::TakeDriveEvents() {
  Lock lock(mutex_);
  std::vector<DriveEvent> taken;
  taken.swap(pendingEvents_);
  return taken;
}

// Values only grow, in steps of 4, so a closed handle's value is never handed out again.
Handle EmulatedPlatform::NewHandle(HandleEntry entry) {
  const Handle handle = nextHandle_;
  nextHandle_ += 4;
  handles_.emplace(handle, std::move(entry));
  return handle;
}

// Null when the handle is unknown or of another kind, so an event handle never passes as a drive.
EmulatedPlatform::HandleEntry* EmulatedPlatform::Find(Handle handle, HandleKind kind) {
  const auto it = handles_.find(handle);
  if (it == handles_.end() || it->second.kind != kind) return nullptr;
  return &it->second;
}

// Lets a failing call set the error code and return false in one statement.
bool EmulatedPlatform::Fail(std::uint32_t error) {
  lastError_ = error;
  return false;
}

// No port exists at all unless the scenario opens ports.
bool EmulatedPlatform::PortExists(std::uint8_t port) const {
  if (!scenario_.portsOpen) return false;
  const auto ports = scenario_.ExistingPorts();
  return std::find(ports.begin(), ports.end(), port) != ports.end();
}

// Absent drives are skipped, so a removed drive's address answers no ASPI request.
std::optional<std::size_t> EmulatedPlatform::DriveAt(std::uint8_t port, std::uint8_t target,
                                                     std::uint8_t lun) const {
  for (std::size_t i = 0; i < drives_.size(); ++i) {
    const DriveSetup& d = drives_[i].setup();
    if (present_[i] && d.port == port && d.target == target && d.lun == lun) return i;
  }
  return std::nullopt;
}

// ---- Version, drive types, devices ------------------------------------------

bool EmulatedPlatform::GetVersionExA(OSVERSIONINFOA& info) {
  Lock lock(mutex_);
  // Like the system call, a wrong size field is refused before anything is filled in.
  if (info.dwOSVersionInfoSize != OSVERSIONINFOA_SIZE) return Fail(ERROR_INVALID_PARAMETER);
  struct Version {
    std::uint32_t platform, major, minor, build;
  };
  Version v{};
  switch (scenario_.system) {
    // A Linux scenario reports neither NT nor the 9x platform id.
    case SystemKind::Linux: v = {VER_PLATFORM_OTHER, 6, 1, 0}; break;
    case SystemKind::Nt6: v = {VER_PLATFORM_WIN32_NT, 6, 1, 7601}; break;
    case SystemKind::Nt5: v = {VER_PLATFORM_WIN32_NT, 5, 1, 2600}; break;
    case SystemKind::Nt4: v = {VER_PLATFORM_WIN32_NT, 4, 0, 1381}; break;
    case SystemKind::Win9x: v = {VER_PLATFORM_WIN32_WINDOWS, 4, 10, 2222}; break;
  }
  info.dwPlatformId = v.platform;
  info.dwMajorVersion = v.major;
  info.dwMinorVersion = v.minor;
  info.dwBuildNumber = v.build;
  // The service-pack string comes back empty in every scenario.
  info.szCSDVersion.fill('\0');
  return true;
}

std::uint32_t EmulatedPlatform::GetDriveTypeA(std::string_view rootPathName) {
  Lock lock(mutex_);
  // Only the "X:\" form is read: "E:\" gives a CD-ROM when a present drive has letter E, "C:\"
  // otherwise gives a fixed disk, and anything else gives no root directory.
  if (rootPathName.size() != 3 || rootPathName[2] != '\\') return DRIVE_NO_ROOT_DIR;
  const auto letter = LetterOf(rootPathName.substr(0, 2));
  if (!letter) return DRIVE_NO_ROOT_DIR;
  if (DriveWithLetter(*letter)) return DRIVE_CDROM;
  return *letter == 'C' ? DRIVE_FIXED : DRIVE_NO_ROOT_DIR;
}

Handle EmulatedPlatform::CreateFileA(std::string_view fileName, std::uint32_t desiredAccess,
                                     std::uint32_t shareMode, std::uint32_t creationDisposition,
                                     std::uint32_t flagsAndAttributes) {
  Lock lock(mutex_);
  // Every call appends exactly one OpenRecord, its result filled in on each return path.
  OpenRecord record{std::string(fileName), desiredAccess, shareMode, creationDisposition,
                    flagsAndAttributes, INVALID_HANDLE_VALUE};
  Handle result = INVALID_HANDLE_VALUE;
  if (fileName.substr(0, kDevicePrefix.size()) == kDevicePrefix) {
    const std::string_view device = fileName.substr(kDevicePrefix.size());
    if (const auto letter = LetterOf(device)) {
      if (const auto drive = DriveWithLetter(*letter)) {
        // A Denied drive refuses every open with access denied, before sharing is looked at.
        if (drives_[*drive].setup().access == DriveAccess::Denied) {
          record.result = INVALID_HANDLE_VALUE;
          opens_.push_back(std::move(record));
          lastError_ = ERROR_ACCESS_DENIED;
          return INVALID_HANDLE_VALUE;
        }
        // A drive handle keeps the drive's index, so it follows that drive even after the drive is
        // removed.
        HandleEntry entry{HandleKind::Drive, *drive, 0, false, std::string(fileName)};
        entry.writable = (desiredAccess & GENERIC_WRITE) != 0;
        entry.sharesWriting = (shareMode & FILE_SHARE_WRITE) != 0;
        if (SharingRefuses(*drive, entry)) {
          record.result = INVALID_HANDLE_VALUE;
          opens_.push_back(std::move(record));
          lastError_ = kErrorSharingViolation;
          return INVALID_HANDLE_VALUE;
        }
        result = NewHandle(std::move(entry));
        // Once any letter opens, AccessProblem and AccessRefused stop reporting.
        anyDriveOpened_ = true;
      }
    } else if (const auto port = PortOf(device); port && PortExists(*port)) {
      result = NewHandle({HandleKind::Port, 0, *port, false, std::string(fileName)});
    }
  }
  // Any other name, a letter with no present drive or a port that does not exist fails with
  // file-not-found.
  if (result == INVALID_HANDLE_VALUE) lastError_ = ERROR_FILE_NOT_FOUND;
  record.result = result;
  opens_.push_back(std::move(record));
  return result;
}

// Checked against every open handle of the same drive: a writer sharing reading and writing beside
// a reader that shares only reading is refused (wanted writable, other not sharing writes), and so
// is a reader sharing only reading beside a writer.
bool EmulatedPlatform::SharingRefuses(std::size_t drive, const HandleEntry& wanted) const {
  // As Windows does: a writer cannot open beside a handle that shares only
  // reading, nor a handle that shares only reading beside a writer.
  return std::any_of(handles_.begin(), handles_.end(), [&](const auto& open) {
    const HandleEntry& other = open.second;
    return other.kind == HandleKind::Drive && other.drive == drive &&
           ((wanted.writable && !other.sharesWriting) || (other.writable && !wanted.sharesWriting));
  });
}

// The first present drive with a letter from C to Z, and only while no letter has ever opened.
std::optional<std::size_t> EmulatedPlatform::FirstLetterWhenNoneOpened() const {
  if (anyDriveOpened_) return std::nullopt;
  for (char letter = 'C'; letter <= 'Z'; ++letter) {
    if (const auto drive = DriveWithLetter(letter)) return drive;
  }
  return std::nullopt;
}

// The message for that first letter when its drive is Denied; empty in every other case.
std::string EmulatedPlatform::AccessProblem() {
  Lock lock(mutex_);
  const auto drive = FirstLetterWhenNoneOpened();
  if (!drive || drives_[*drive].setup().access != DriveAccess::Denied) return {};
  const std::string device = std::string(kDevicePrefix) + *drives_[*drive].setup().letter + ":";
  return LetterOpenProblem(device, "Access is denied.", ERROR_ACCESS_DENIED);
}

// The same condition as AccessProblem, as a flag.
bool EmulatedPlatform::AccessRefused() {
  Lock lock(mutex_);
  const auto drive = FirstLetterWhenNoneOpened();
  return drive && drives_[*drive].setup().access == DriveAccess::Denied;
}

// The name the handle was opened with; empty for an unknown handle and for events.
std::string EmulatedPlatform::DeviceName(Handle device) {
  Lock lock(mutex_);
  const auto it = handles_.find(device);
  return it == handles_.end() ? std::string() : it->second.name;
}

// ---- Device I/O control -------------------------------------------------------

bool EmulatedPlatform::DeviceIoControl(Handle device, std::uint32_t ioControlCode,
                                       std::span<std::uint8_t> outBuffer,
                                       std::uint32_t& bytesReturned) {
  Lock lock(mutex_);
  // Zeroed first so every failing path reports no bytes.
  bytesReturned = 0;
  const auto it = handles_.find(device);
  // Event handles are refused for every code.
  if (it == handles_.end() || it->second.kind == HandleKind::Event) return Fail(ERROR_INVALID_HANDLE);
  const HandleEntry& entry = it->second;
  switch (ioControlCode) {
    case IOCTL_SCSI_GET_ADDRESS:
      if (entry.kind != HandleKind::Drive) return Fail(ERROR_INVALID_FUNCTION);
      // The address is answered only on drive handles, inquiry data only on port handles.
      return AnswerAddress(entry.drive, outBuffer, bytesReturned);
    case IOCTL_SCSI_GET_INQUIRY_DATA:
      if (entry.kind != HandleKind::Port) return Fail(ERROR_INVALID_FUNCTION);
      return AnswerInquiryData(entry.port, outBuffer, bytesReturned);
    case IOCTL_SCSI_PASS_THROUGH_DIRECT:
      // This overload has no request block; pass-through goes through the overload taking a
      // PassThroughRequest.
      return Fail(ERROR_INVALID_PARAMETER);  // needs its request block
    default:
      return Fail(ERROR_INVALID_FUNCTION);
  }
}

bool EmulatedPlatform::AnswerAddress(std::size_t drive, std::span<std::uint8_t> out,
                                     std::uint32_t& bytesReturned) {
  // A removed drive still has a handle but answers nothing.
  if (!present_[drive]) return Fail(kErrorDeviceNotConnected);
  if (out.size() < scsi_address::Size) return Fail(kErrorInsufficientBuffer);
  const DriveSetup& d = drives_[drive].setup();
  putLe32(out, scsi_address::Length, scsi_address::Size);
  // reportsAddress lets a drive answer with an address other than its real port and target, so two
  // letters can claim one address; PathId is always 0.
  out[scsi_address::PortNumber] = d.reportsAddress ? (*d.reportsAddress)[0] : d.port;
  out[scsi_address::PathId] = 0;
  out[scsi_address::TargetId] = d.reportsAddress ? (*d.reportsAddress)[1] : d.target;
  out[scsi_address::Lun] = d.lun;
  bytesReturned = scsi_address::Size;
  return true;
}

bool EmulatedPlatform::AnswerInquiryData(std::uint8_t port, std::span<std::uint8_t> out,
                                         std::uint32_t& bytesReturned) {
  // Present drives on the port, in drive-index order, become the entries in that order.
  std::vector<std::size_t> onPort;
  for (std::size_t i = 0; i < drives_.size(); ++i) {
    if (present_[i] && drives_[i].setup().port == port) onPort.push_back(i);
  }
  // For two drives the answer takes kFirstInquiryEntry plus two entry sizes; if the buffer is
  // smaller nothing is written.
  const std::size_t size = kFirstInquiryEntry + onPort.size() * kInquiryEntrySize;
  if (out.size() < size) return Fail(kErrorInsufficientBuffer);

  // Zero-filled first so every field not set below reads 0.
  std::fill_n(out.begin(), size, std::uint8_t{0});
  namespace bus = adapter_bus_info;
  namespace entry = inquiry_data_entry;
  out[bus::NumberOfBuses] = 1;
  out[bus::BusData + bus::NumberOfLogicalUnits] = static_cast<std::uint8_t>(onPort.size());
  out[bus::BusData + bus::InitiatorBusId] = kInitiatorBusId;
  // Offsets count from the start of the buffer; 0 means the bus lists no device.
  putLe32(out, bus::BusData + bus::InquiryDataOffset,
          onPort.empty() ? 0 : static_cast<std::uint32_t>(kFirstInquiryEntry));
  for (std::size_t n = 0; n < onPort.size(); ++n) {
    const VirtualDrive& drive = drives_[onPort[n]];
    const std::size_t at = kFirstInquiryEntry + n * kInquiryEntrySize;
    const bool last = n + 1 == onPort.size();
    out[at + entry::PathId] = 0;
    out[at + entry::TargetId] = drive.setup().target;
    out[at + entry::Lun] = drive.setup().lun;
    // A drive with a letter is claimed by the system's CD-ROM driver.
    out[at + entry::DeviceClaimed] = drive.setup().letter ? 1 : 0;
    putLe32(out, at + entry::InquiryDataLength, kInquiryDataLength);
    // Each entry links to the next, and the last link is 0, ending the chain.
    putLe32(out, at + entry::NextInquiryDataOffset,
            last ? 0 : static_cast<std::uint32_t>(at + kInquiryEntrySize));
    const auto inquiry = drive.InquiryData();
    std::copy(inquiry.begin(), inquiry.end(), out.begin() + static_cast<std::ptrdiff_t>(at + entry::InquiryData));
  }
  bytesReturned = static_cast<std::uint32_t>(size);
  return true;
}

// Checked in order: a known non-event handle, then the pass-through code, then a drive handle.
bool EmulatedPlatform::DeviceIoControl(Handle device, std::uint32_t ioControlCode,
                                       PassThroughRequest& request, std::uint32_t& bytesReturned) {
  Lock lock(mutex_);
  bytesReturned = 0;
  const auto it = handles_.find(device);
  if (it == handles_.end() || it->second.kind == HandleKind::Event) return Fail(ERROR_INVALID_HANDLE);
  if (ioControlCode != IOCTL_SCSI_PASS_THROUGH_DIRECT) return Fail(ERROR_INVALID_PARAMETER);
  if (it->second.kind != HandleKind::Drive) return Fail(ERROR_INVALID_FUNCTION);
  return PassThrough(device, request, bytesReturned);
}

bool EmulatedPlatform::PassThrough(Handle device, PassThroughRequest& request,
                                   std::uint32_t& bytesReturned) {
  // The caller found the handle, so at() finds it too.
  const std::size_t driveIndex = handles_.at(device).drive;
  VirtualDrive& drive = drives_[driveIndex];
  SCSI_PASS_THROUGH_DIRECT& sptd = request.sptd;
  // A copy of the block as sent: checks, record and trace use it, while sptd receives the answer.
  const SCSI_PASS_THROUGH_DIRECT sent = sptd;

  RequestRecord record;
  record.transport = "passthrough";
  record.ha = drive.setup().port;
  record.target = drive.setup().target;
  record.cdb.assign(sent.Cdb.begin(), sent.Cdb.begin() + std::min<std::size_t>(sent.CdbLength, kMaxCdbLength));
  record.length = sent.DataTransferLength;
  record.drive = driveIndex;
  record.device = device;
  record.passThrough = request;

  // Every return path ends here, so each request is traced and recorded exactly once, with the
  // status derived from the outcome and lastError_.
  const auto finish = [&](bool ok) {
    record.status = PassThroughStatus(ok, sptd.ScsiStatus, lastError_);
    if (TraceWriter* t = trace()) t->PassThrough(record.ha, record.target, sent, record.status);
    requests_.push_back(std::move(record));
    return ok;
  };

  // When set, every pass-through fails with that code before any other check.
  if (passThroughError_) {
    lastError_ = *passThroughError_;
    return finish(false);
  }
  if (!present_[driveIndex]) {
    lastError_ = kErrorDeviceNotConnected;
    return finish(false);
  }
  // The system checks the request block before anything reaches the drive.
  const bool senseFits = sent.SenseInfoLength == 0 ||
                         (sent.SenseInfoOffset >= SCSI_PASS_THROUGH_DIRECT_SIZE &&
                          std::size_t{sent.SenseInfoOffset} + sent.SenseInfoLength <= PASS_THROUGH_REQUEST_SIZE);
  // Refused before reaching the drive: a wrong block size, a CDB length outside 1-16, an unknown
  // direction or a transfer longer than the buffer.
  if (sent.Length != SCSI_PASS_THROUGH_DIRECT_SIZE || sent.CdbLength == 0 ||
      sent.CdbLength > kMaxCdbLength || sent.DataIn > SCSI_IOCTL_DATA_UNSPECIFIED ||
      sent.DataTransferLength > sent.DataBuffer.size() || !senseFits) {
    lastError_ = ERROR_INVALID_PARAMETER;
    return finish(false);
  }

  const std::span<std::uint8_t> data = sent.DataBuffer.first(sent.DataTransferLength);
  const std::span<const std::uint8_t> cdb = std::span(sent.Cdb).first(sent.CdbLength);
  // A ChangesNeedWrite drive refuses the drive-changing opcodes only on handles opened without
  // GENERIC_WRITE.
  if (drive.setup().access == DriveAccess::ChangesNeedWrite && !handles_.at(device).writable &&
      ChangesTheDrive(cdb[0])) {
    lastError_ = ERROR_ACCESS_DENIED;
    return finish(false);
  }
  // The drive's own view of the opcode decides whether data goes out; the caller's DataIn must
  // agree for data to cross.
  const bool driveWantsOut = VirtualDrive::TakesDataOut(cdb[0]);
  const bool hostSendsOut = sent.DataIn == SCSI_IOCTL_DATA_OUT;
  CommandOutcome outcome;
  if (driveWantsOut == hostSendsOut) {
    // Data out is recorded before the drive runs the command.
    if (driveWantsOut) record.dataOut.assign(data.begin(), data.end());
    outcome = drive.Execute(cdb, data);
  } else {
    // Directions disagree: no data crosses, the drive sees an empty buffer.
    std::vector<std::uint8_t> scratch(data.size(), 0);
    outcome = drive.Execute(cdb, scratch);
    // The record then shows the zero bytes the drive actually saw.
    if (driveWantsOut) record.dataOut = scratch;
    outcome.bytesIn = 0;
  }

  sptd.ScsiStatus = outcome.status;
  record.scsiStatus = outcome.status;
  // Data in reports what really moved: 252 bytes asked and 36 returned leave 36; data out keeps
  // the length sent.
  if (!driveWantsOut) sptd.DataTransferLength = outcome.bytesIn;  // what really moved
  // Only the block comes back unless sense is written below.
  bytesReturned = static_cast<std::uint32_t>(SCSI_PASS_THROUGH_DIRECT_SIZE);
  if (outcome.status == kScsiStatusCheckCondition && sent.SenseInfoLength != 0) {
    const auto sense = FixedSense(outcome.sense);
    const std::size_t n = std::min<std::size_t>(sense.size(), sent.SenseInfoLength);
    // The sense area lies behind the 44-byte block: 4 filler bytes, then SenseBuf.
    for (std::size_t i = 0; i < n; ++i) {
      // With a 44-byte block and offset 48, byte 0 lands at 4, the first SenseBuf byte past the 4
      // filler bytes; 18 sense bytes then make bytesReturned 66.
      const std::size_t at = sent.SenseInfoOffset + i - SCSI_PASS_THROUGH_DIRECT_SIZE;
      if (at < request.Filler.size()) {
        request.Filler[at] = sense[i];
      } else {
        request.SenseBuf[at - request.Filler.size()] = sense[i];
      }
    }
    bytesReturned = static_cast<std::uint32_t>(sent.SenseInfoOffset + n);
  }
  // A delivered command succeeds at this level even on CHECK CONDITION; the drive's verdict is
  // only in ScsiStatus.
  lastError_ = ERROR_SUCCESS;
  return finish(true);
}

std::uint32_t EmulatedPlatform::GetLastError() {
  Lock lock(mutex_);
  return lastError_;
}

// ---- Events ----------------------------------------------------------------------

Handle EmulatedPlatform::CreateEventA(bool manualReset, bool initialState) {
  Lock lock(mutex_);
  // When failCreateEvent_ is set, creation fails with NULL_HANDLE and not-enough-memory, not
  // INVALID_HANDLE_VALUE.
  if (failCreateEvent_) {
    lastError_ = kErrorNotEnoughMemory;
    return NULL_HANDLE;
  }
  // The event starts signalled when initialState asks for it.
  HandleEntry entry{HandleKind::Event, 0, 0, initialState, {}};
  entry.manualReset = manualReset;
  return NewHandle(std::move(entry));
}

bool EmulatedPlatform::ResetEvent(Handle event) {
  Lock lock(mutex_);
  HandleEntry* e = Find(event, HandleKind::Event);
  if (!e) return Fail(ERROR_INVALID_HANDLE);
  e->signalled = false;
  return true;
}

bool EmulatedPlatform::SetEvent(Handle event) {
  Lock lock(mutex_);
  HandleEntry* e = Find(event, HandleKind::Event);
  if (!e) return Fail(ERROR_INVALID_HANDLE);
  e->signalled = true;
  return true;
}

// The letter is folded to upper case; an unknown letter returns false and queues no event.
bool EmulatedPlatform::ChangeMedium(char letter, Medium medium) {
  Lock lock(mutex_);
  const auto drive = DriveWithLetter(toUpperAscii(letter));
  if (!drive) return false;
  drives_[*drive].ChangeMedium(medium);
  pendingEvents_.push_back(ReportFor(DriveEventKind::MediumChanged, *drive));
  return true;
}

std::uint32_t EmulatedPlatform::WaitForSingleObject(Handle event, std::uint32_t milliseconds) {
  Lock lock(mutex_);
  // waits_ counts every call, failed ones included.
  ++waits_;
  HandleEntry* e = Find(event, HandleKind::Event);
  if (!e) {
    lastError_ = ERROR_INVALID_HANDLE;
    return WAIT_FAILED;
  }
  // An auto-reset event is consumed by the wait that finds it set; a manual-reset one stays set.
  if (e->signalled) {
    if (!e->manualReset) e->signalled = false;
    return WAIT_OBJECT_0;
  }
  // Everything here completes synchronously: an event that is not set now
  // never will be, so an endless wait fails instead of hanging.
  if (milliseconds == INFINITE) {
    lastError_ = kErrorPossibleDeadlock;
    return WAIT_FAILED;
  }
  // A finite wait on an unset event times out at once, without sleeping.
  return WAIT_TIMEOUT;
}

bool EmulatedPlatform::CloseHandle(Handle object) {
  Lock lock(mutex_);
  // An unknown handle, or one closed twice, fails with invalid-handle.
  if (handles_.erase(object) == 0) return Fail(ERROR_INVALID_HANDLE);
  return true;
}

// Counts event handles still open, so a caller can see whether each created event was closed.
std::size_t EmulatedPlatform::OpenEventCount() const {
  Lock lock(mutex_);
  return static_cast<std::size_t>(std::count_if(handles_.begin(), handles_.end(), [](const auto& h) {
    return h.second.kind == HandleKind::Event;
  }));
}

// ---- ASPI -------------------------------------------------------------------------

LibraryHandle EmulatedPlatform::LoadLibraryA(std::string_view fileName) {
  Lock lock(mutex_);
  // The name matches ignoring case, and only when the scenario has an ASPI setup.
  if (scenario_.aspi && equalsIgnoreCaseAscii(fileName, kAspiLibraryName)) {
    libraryLoaded_ = true;
    return kAspiLibraryHandle;
  }
  lastError_ = kErrorModNotFound;
  return 0;
}

bool EmulatedPlatform::HasEntryPoint(LibraryHandle library, std::string_view procName) const {
  // An entry point exists unless the scenario lists it as missing, and only on the loaded
  // library's handle.
  if (!libraryLoaded_ || library != kAspiLibraryHandle || !scenario_.aspi) return false;
  const auto& missing = scenario_.aspi->missing;
  return std::find(missing.begin(), missing.end(), procName) == missing.end();
}

bool EmulatedPlatform::GetProcAddress(LibraryHandle library, std::string_view procName,
                                      GetASPI32SupportInfoProc& proc) {
  Lock lock(mutex_);
  proc = nullptr;
  // Each overload serves one name; asking it for the other fails with proc-not-found.
  if (procName != "GetASPI32SupportInfo" || !HasEntryPoint(library, procName)) {
    lastError_ = kErrorProcNotFound;
    return false;
  }
  // The lambda keeps this, so it works only while the platform exists.
  proc = [this] { return AspiSupportInfo(); };
  return true;
}

bool EmulatedPlatform::GetProcAddress(LibraryHandle library, std::string_view procName,
                                      SendASPI32CommandProc& proc) {
  Lock lock(mutex_);
  proc = nullptr;
  if (procName != "SendASPI32Command" || !HasEntryPoint(library, procName)) {
    lastError_ = kErrorProcNotFound;
    return false;
  }
  proc = [this](SRB_ExecSCSICmd& srb) { return SendAspiCommand(srb); };
  return true;
}

std::uint32_t EmulatedPlatform::AspiSupportInfo() const {
  Lock lock(mutex_);
  // The status goes in bits 8-15 and the adapter count in the low byte: status 1 with 2 adapters
  // gives 0x0102.
  return (std::uint32_t{scenario_.aspi->status} << 8) | scenario_.aspi->adapters;
}

std::uint32_t EmulatedPlatform::SendAspiCommand(SRB_ExecSCSICmd& srb) {
  Lock lock(mutex_);
  RequestRecord record;
  record.transport = "aspi";
  record.ha = srb.SRB_HaId;
  record.target = srb.SRB_Target;
  record.cdb.assign(srb.CDBByte.begin(), srb.CDBByte.begin() + std::min<std::size_t>(srb.SRB_CDBLen, kMaxCdbLength));
  record.length = srb.SRB_BufLen;
  record.srb = srb;

  std::optional<std::span<const std::uint8_t>> traceData;
  // A pending request sets SRB_PostProc before returning SS_PENDING, relocking the recursive
  // mutex, so the caller's next wait finds the event set; any other request returns SRB_Status
  // directly.
  const auto finish = [&](bool pending) -> std::uint32_t {
    record.status = srb.SRB_Status;
    if (TraceWriter* t = trace()) t->Aspi(srb, traceData);
    requests_.push_back(std::move(record));
    if (!pending) return srb.SRB_Status;
    SetEvent(srb.SRB_PostProc);
    return SS_PENDING;
  };

  // Cleared first, so refused requests carry no adapter or target status.
  srb.SRB_HaStat = 0;
  srb.SRB_TargStat = 0;
  // Requests the library refuses come back at once, without the event.
  if (srb.SRB_Cmd != SC_EXEC_SCSI_CMD) {
    srb.SRB_Status = SS_INVALID_CMD;
    return finish(false);
  }
  // An adapter index beyond the scenario's count is an invalid host adapter.
  if (srb.SRB_HaId >= scenario_.aspi->adapters) {
    srb.SRB_Status = SS_INVALID_HA;
    return finish(false);
  }
  // A CDB length outside 1-16 or a buffer length beyond the buffer makes the request block
  // invalid.
  if (srb.SRB_CDBLen == 0 || srb.SRB_CDBLen > kMaxCdbLength ||
      srb.SRB_BufLen > srb.SRB_BufPointer.size()) {
    srb.SRB_Status = kSsInvalidSrb;
    return finish(false);
  }
  // The logical unit is taken from the request; only a present drive at that exact port, target
  // and unit answers.
  const auto driveIndex = DriveAt(srb.SRB_HaId, srb.SRB_Target, srb.SRB_Lun);
  if (!driveIndex) {
    srb.SRB_Status = SS_NO_DEVICE;
    return finish(false);
  }

  // The request block carries direction "in" for every command; here, as
  // with the ASPI managers this mirrors, the target decides the direction,
  // so MODE SELECT data still reaches the drive.
  const std::span<std::uint8_t> data = srb.SRB_BufPointer.first(srb.SRB_BufLen);
  const std::span<const std::uint8_t> cdb = std::span(srb.CDBByte).first(srb.SRB_CDBLen);
  // Only data-out commands record and trace their data, taken before the drive runs.
  if (VirtualDrive::TakesDataOut(cdb[0])) {
    record.dataOut.assign(data.begin(), data.end());
    traceData = data;
  }
  record.drive = driveIndex;
  const CommandOutcome outcome = drives_[*driveIndex].Execute(cdb, data);
  record.scsiStatus = outcome.status;
  srb.SRB_TargStat = outcome.status;
  // GOOD gives SS_COMP, any other status SS_ERR with the target status kept; sense is copied only
  // for CHECK CONDITION, bounded by the sense, the area and SRB_SenseLen, so SRB_SenseLen 14
  // copies at most 14 bytes.
  if (outcome.status == kScsiStatusGood) {
    srb.SRB_Status = SS_COMP;
  } else {
    srb.SRB_Status = SS_ERR;
    if (outcome.status == kScsiStatusCheckCondition) {
      const auto sense = FixedSense(outcome.sense);
      const std::size_t n = std::min({sense.size(), srb.SenseArea.size(), std::size_t{srb.SRB_SenseLen}});
      std::copy_n(sense.begin(), n, srb.SenseArea.begin());
    }
  }
  // The command has already run; pending only means the result is announced through the event,
  // when the scenario is not immediate and the caller asked for notification.
  const bool pending = !aspiAtOnce_ && (srb.SRB_Flags & SRB_EVENT_NOTIFY) != 0;
  return finish(pending);
}

}  // namespace tachyra::platform::emulated
