// The emulated drive bay: a machine with the drives, SCSI ports, drive
// letters and ASPI library a scenario describes, answering every platform
// call as Windows would. The demo runs on it, and so do most tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "platform/emulated/scenario.h"
#include "platform/emulated/virtual_drive.h"
#include "platform/trace.h"

namespace tachyra::platform::emulated {

// The name under which the ASPI library loads.
inline constexpr std::string_view kAspiLibraryName = "wnaspi32.dll";

// SS_INVALID_SRB: a request block the library cannot use.
inline constexpr std::uint8_t kSsInvalidSrb = 0xE0;
// What a device I/O control answers when the output buffer is too small.
inline constexpr std::uint32_t kErrorInsufficientBuffer = 122;

// One request as a device received it, for tests to read.
struct RequestRecord {
  std::string transport;                 // "aspi" or "passthrough"
  std::uint8_t ha = 0;                   // port or host adapter
  std::uint8_t target = 0;
  std::vector<std::uint8_t> cdb;         // the CDB bytes sent
  std::uint32_t length = 0;              // data length of the request
  std::vector<std::uint8_t> dataOut;     // data that reached the drive (data-out)
  int status = 0;                        // in the drive layer's convention
  std::optional<std::size_t> drive;      // index into the scenario's drives
  std::uint8_t scsiStatus = 0;           // the drive's status, when it ran
  Handle device = NULL_HANDLE;           // pass-through: the handle used
  // The request as received, before the platform filled in any result.
  std::optional<SRB_ExecSCSICmd> srb;
  std::optional<PassThroughRequest> passThrough;
};

// One CreateFileA call.
struct OpenRecord {
  std::string fileName;
  std::uint32_t desiredAccess = 0;
  std::uint32_t shareMode = 0;
  std::uint32_t creationDisposition = 0;
  std::uint32_t flagsAndAttributes = 0;
  Handle result = INVALID_HANDLE_VALUE;
};

class EmulatedPlatform : public TracingPlatform {
 public:
  explicit EmulatedPlatform(Scenario scenario);
  ~EmulatedPlatform() override;
  EmulatedPlatform(const EmulatedPlatform&) = delete;
  EmulatedPlatform& operator=(const EmulatedPlatform&) = delete;

  // ---- Platform ----
  bool GetVersionExA(OSVERSIONINFOA& info) override;
  std::uint32_t GetDriveTypeA(std::string_view rootPathName) override;
  Handle CreateFileA(std::string_view fileName, std::uint32_t desiredAccess, std::uint32_t shareMode,
                     std::uint32_t creationDisposition, std::uint32_t flagsAndAttributes) override;
  bool DeviceIoControl(Handle device, std::uint32_t ioControlCode, std::span<std::uint8_t> outBuffer,
                       std::uint32_t& bytesReturned) override;
  bool DeviceIoControl(Handle device, std::uint32_t ioControlCode, PassThroughRequest& request,
                       std::uint32_t& bytesReturned) override;
  std::uint32_t GetLastError() override;
  Handle CreateEventA(bool manualReset, bool initialState) override;
  bool ResetEvent(Handle event) override;
  std::uint32_t WaitForSingleObject(Handle event, std::uint32_t milliseconds) override;
  bool CloseHandle(Handle object) override;
  LibraryHandle LoadLibraryA(std::string_view fileName) override;
  bool GetProcAddress(LibraryHandle library, std::string_view procName,
                      GetASPI32SupportInfoProc& proc) override;
  bool GetProcAddress(LibraryHandle library, std::string_view procName,
                      SendASPI32CommandProc& proc) override;
  std::string DeviceName(Handle device) override;
  // Drives whose `access` is "denied": what Windows says when none opened.
  std::string AccessProblem() override;
  bool AccessRefused() override;
  // Plays the scenario's events on a thread of its own, each at its time
  // counted from the bay's construction (events already due play at once).
  bool WatchDriveEvents(DriveEventNotify notify) override;
  std::vector<DriveEvent> TakeDriveEvents() override;

  // Sets an event (a completion the library signals); false for a handle
  // that is not an event.
  bool SetEvent(Handle event);

  // Puts `medium` into the present drive with this letter (Medium::None:
  // ejects), which returns that drive to its maximum speed, and reports the
  // change to a watch. Scenario events and tests change media through this.
  // False when no present drive has the letter.
  bool ChangeMedium(char letter, Medium medium);

  // ---- For tests ----
  // Plays, on the caller's thread, every scenario event not played yet whose
  // time is at most `elapsed`; they are then taken as WatchDriveEvents would
  // deliver them. Do not mix with WatchDriveEvents.
  void PlayEventsUntil(std::chrono::milliseconds elapsed);
  // False once the drive was removed.
  bool DrivePresent(std::size_t index) const;
  const Scenario& scenario() const { return scenario_; }
  std::size_t DriveCount() const { return drives_.size(); }
  const VirtualDrive& Drive(std::size_t index) const { return drives_.at(index); }
  // The read speed drive `index` runs at now, in KB/s.
  std::uint16_t CurrentSpeed(std::size_t index) const { return drives_.at(index).CurrentSpeed(); }

  const std::vector<RequestRecord>& Requests() const { return requests_; }
  void ClearRequests() { requests_.clear(); }
  const std::vector<OpenRecord>& Opens() const { return opens_; }

  // Events that are open now, and how many waits were made.
  std::size_t OpenEventCount() const;
  std::size_t WaitCount() const { return waits_; }

  // Makes CreateEventA fail (return NULL_HANDLE).
  void FailCreateEvent(bool fail) { failCreateEvent_ = fail; }
  // Makes every pass-through DeviceIoControl fail with this system error
  // (for example 5, ERROR_ACCESS_DENIED, or 1, ERROR_INVALID_FUNCTION);
  // none: they run again.
  void FailPassThrough(std::optional<std::uint32_t> systemError) { passThroughError_ = systemError; }
  // ASPI requests complete before SendASPI32Command returns (SS_COMP, no
  // event) instead of returning SS_PENDING and signalling the event.
  void SetAspiCompletesAtOnce(bool atOnce) { aspiAtOnce_ = atOnce; }

 private:
  enum class HandleKind { Drive, Port, Event };
  struct HandleEntry {
    HandleKind kind = HandleKind::Event;
    std::size_t drive = 0;   // Drive
    std::uint8_t port = 0;   // Port
    bool signalled = false;  // Event
    std::string name;        // Drive, Port
    bool manualReset = true;  // Event
    bool writable = false;    // Drive: opened with GENERIC_WRITE
    bool sharesWriting = false;  // Drive: opened with FILE_SHARE_WRITE
  };

  Handle NewHandle(HandleEntry entry);
  HandleEntry* Find(Handle handle, HandleKind kind);
  bool Fail(std::uint32_t error);
  bool PortExists(std::uint8_t port) const;
  std::optional<std::size_t> DriveAt(std::uint8_t port, std::uint8_t target, std::uint8_t lun) const;

  bool AnswerAddress(std::size_t drive, std::span<std::uint8_t> out, std::uint32_t& bytesReturned);
  bool AnswerInquiryData(std::uint8_t port, std::span<std::uint8_t> out,
                         std::uint32_t& bytesReturned);
  bool PassThrough(Handle device, PassThroughRequest& request, std::uint32_t& bytesReturned);
  std::uint32_t SendAspiCommand(SRB_ExecSCSICmd& srb);
  std::uint32_t AspiSupportInfo() const;
  bool HasEntryPoint(LibraryHandle library, std::string_view procName) const;
  // Applies scenario event `index` to the bay and queues what the system
  // would report.
  void PlayEvent(std::size_t index);
  std::optional<std::size_t> DriveWithLetter(char letter) const;
  // The first present drive with a letter, in letter order, when no drive
  // was opened yet.
  std::optional<std::size_t> FirstLetterWhenNoneOpened() const;
  bool SharingRefuses(std::size_t drive, const HandleEntry& wanted) const;
  DriveEvent ReportFor(DriveEventKind kind, std::size_t drive) const;
  void PlayEventsOnThread(DriveEventNotify notify);

  Scenario scenario_;
  std::vector<VirtualDrive> drives_;
  std::vector<bool> present_;  // parallel to drives_: false once removed
  std::map<Handle, HandleEntry> handles_;
  Handle nextHandle_ = 0x100;
  std::uint32_t lastError_ = ERROR_SUCCESS;
  std::vector<RequestRecord> requests_;
  std::vector<OpenRecord> opens_;
  std::size_t waits_ = 0;
  bool libraryLoaded_ = false;
  bool failCreateEvent_ = false;
  bool anyDriveOpened_ = false;
  std::optional<std::uint32_t> passThroughError_;
  bool aspiAtOnce_ = false;
  // Calls may come from a worker thread (a UI that keeps itself responsive).
  mutable std::recursive_mutex mutex_;

  // Drive events: the next scenario event to play, and what was played but
  // not taken yet (both under mutex_).
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::size_t nextEvent_ = 0;
  std::vector<DriveEvent> pendingEvents_;
  // The thread that plays events sleeps until the next one is due or the bay
  // is destroyed.
  std::mutex stopMutex_;
  std::condition_variable stopSignal_;
  bool stopping_ = false;
  std::thread eventThread_;
};

}  // namespace tachyra::platform::emulated
