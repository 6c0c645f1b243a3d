// Drive events on Linux: medium changes, arrivals and removals of optical
// drives from the kernel's uevents (through libudev's monitor), and resume
// from suspend from logind's PrepareForSleep signal on the system bus.
//
// One thread sleeps in poll() on the two connections and a stop pipe: the
// idle program is never woken by a timer of its own.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

struct udev;
struct udev_monitor;
struct sd_bus;
struct sd_bus_slot;

namespace tachyra::platform::linux_backend {

class DriveEventSource {
 public:
  // Device names are `devRoot`/srN, as the platform names its drives.
  explicit DriveEventSource(std::filesystem::path devRoot);
  ~DriveEventSource();
  DriveEventSource(const DriveEventSource&) = delete;
  DriveEventSource& operator=(const DriveEventSource&) = delete;

  // Connects and starts the thread. False when neither device events nor
  // the system bus can be had (Problem() says why).
  bool Start(DriveEventNotify notify);
  std::vector<DriveEvent> Take();
  // What is missing: no device events, or no resume events.
  std::string Problem() const { return problem_; }

  // Queues an event for Take (from the thread).
  void Push(DriveEvent event);

 private:
  void Run();
  void ReceiveDevice();
  // Calls the consumer's notify when events were queued since the last call.
  void NotifyPending();

  std::filesystem::path devRoot_;
  DriveEventNotify notify_;
  udev* udev_ = nullptr;
  udev_monitor* monitor_ = nullptr;
  sd_bus* bus_ = nullptr;
  sd_bus_slot* slot_ = nullptr;
  int stopPipe_[2] = {-1, -1};
  std::thread thread_;
  std::string problem_;
  std::mutex mutex_;
  std::vector<DriveEvent> pending_;
  bool notifyPending_ = false;
};

// A uevent of the block subsystem, as far as drive events care: what
// happened to which sr device. Nothing for other devices and other changes.
struct BlockUevent {
  std::string action;   // "add", "remove", "change"
  std::string sysname;  // "sr0"
  bool mediaChange = false;   // DISK_MEDIA_CHANGE=1
  bool ejectRequest = false;  // DISK_EJECT_REQUEST=1
};
std::optional<DriveEvent> DriveEventOf(const BlockUevent& uevent,
                                       const std::filesystem::path& devRoot);

}  // namespace tachyra::platform::linux_backend
