#include "platform/linux/drive_events.h"

#include <fcntl.h>
#include <libudev.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string_view>

#include "platform/bytes.h"

namespace tachyra::platform::linux_backend {

namespace {

bool IsOpticalName(std::string_view name) {
  return name.starts_with("sr") && isDecimalDigits(name.substr(2));
}

bool PropertyIsOne(udev_device* device, const char* name) {
  const char* value = udev_device_get_property_value(device, name);
  return value != nullptr && std::strcmp(value, "1") == 0;
}

std::string Text(const char* text) { return text == nullptr ? std::string() : std::string(text); }

// The kernel reports a drive's medium change once and then holds it as
// pending until the block device is opened again; a descriptor kept open
// across the change (ours, during a watch) does not count, and while the
// change is pending the next one goes unreported. On a desktop udev's
// cdrom_id opens the drive after every event; where nothing does (no udevd:
// a minimal system, a container, a rescue shell) the second disc would pass
// unseen. So each event is acknowledged the same way: a change in the short
// time between the kernel's report and this open is all that can still be
// missed (one that the open itself finds is reported).
void AcknowledgeMediumChange(const std::string& device) {
  const int fd = ::open(device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) ::close(fd);
}

// logind's PrepareForSleep(false): the system has just resumed and every
// drive was reset.
int OnPrepareForSleep(sd_bus_message* message, void* source, sd_bus_error*) {
  int goingToSleep = 0;
  if (sd_bus_message_read(message, "b", &goingToSleep) < 0) return 0;
  if (!goingToSleep) {
    static_cast<DriveEventSource*>(source)->Push({DriveEventKind::Resumed, {}, std::nullopt});
  }
  return 0;
}

}  // namespace

std::optional<DriveEvent> DriveEventOf(const BlockUevent& uevent,
                                       const std::filesystem::path& devRoot) {
  if (!IsOpticalName(uevent.sysname)) return std::nullopt;
  DriveEvent event;
  event.device = (devRoot / uevent.sysname).string();
  if (uevent.action == "add") {
    event.kind = DriveEventKind::DriveAdded;
  } else if (uevent.action == "remove") {
    event.kind = DriveEventKind::DriveRemoved;
  } else if (uevent.action == "change" && (uevent.mediaChange || uevent.ejectRequest)) {
    event.kind = DriveEventKind::MediumChanged;
  } else {
    return std::nullopt;
  }
  return event;
}

DriveEventSource::DriveEventSource(std::filesystem::path devRoot) : devRoot_(std::move(devRoot)) {}

DriveEventSource::~DriveEventSource() {
  if (thread_.joinable()) {
    const char stop = 's';
    while (::write(stopPipe_[1], &stop, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
  }
  for (int fd : stopPipe_) {
    if (fd >= 0) ::close(fd);
  }
  if (slot_ != nullptr) sd_bus_slot_unref(slot_);
  if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
  if (monitor_ != nullptr) udev_monitor_unref(monitor_);
  if (udev_ != nullptr) udev_unref(udev_);
}

bool DriveEventSource::Start(DriveEventNotify notify) {
  if (thread_.joinable()) return true;
  notify_ = std::move(notify);
  std::string missing;

  // With udevd running its monitor gives events after udev's rules ran;
  // without it (a bare system, a container) the kernel's own uevents.
  const bool udevd = ::access("/run/udev/control", F_OK) == 0;
  udev_ = udev_new();
  if (udev_ != nullptr) monitor_ = udev_monitor_new_from_netlink(udev_, udevd ? "udev" : "kernel");
  if (monitor_ == nullptr ||
      udev_monitor_filter_add_match_subsystem_devtype(monitor_, "block", "disk") < 0 ||
      udev_monitor_enable_receiving(monitor_) < 0) {
    if (monitor_ != nullptr) udev_monitor_unref(monitor_);
    monitor_ = nullptr;
    missing = "no device events (the kernel's uevent socket cannot be opened: " +
              std::string(std::strerror(errno)) + "): medium changes and new drives are not seen";
  }

  int r = sd_bus_open_system(&bus_);
  if (r >= 0) {
    r = sd_bus_match_signal(bus_, &slot_, "org.freedesktop.login1", "/org/freedesktop/login1",
                            "org.freedesktop.login1.Manager", "PrepareForSleep",
                            &OnPrepareForSleep, this);
  }
  if (r < 0) {
    if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
    bus_ = nullptr;
    const std::string why = "no resume events (the system bus cannot be reached: " +
                            std::string(std::strerror(-r)) + ")";
    missing = missing.empty() ? why : missing + "; " + why;
  }
  problem_ = missing;
  if (monitor_ == nullptr && bus_ == nullptr) return false;
  if (::pipe2(stopPipe_, O_CLOEXEC) != 0) {
    problem_ = std::string("cannot start watching: ") + std::strerror(errno);
    return false;
  }
  thread_ = std::thread([this] { Run(); });
  return true;
}

void DriveEventSource::Push(DriveEvent event) {
  std::lock_guard<std::mutex> lock(mutex_);
  pending_.push_back(std::move(event));
  notifyPending_ = true;
}

void DriveEventSource::NotifyPending() {
  bool notify = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    notify = notifyPending_;
    notifyPending_ = false;
  }
  if (notify && notify_) notify_();
}

void DriveEventSource::ReceiveDevice() {
  udev_device* device = udev_monitor_receive_device(monitor_);
  if (device == nullptr) return;
  BlockUevent uevent;
  uevent.action = Text(udev_device_get_action(device));
  uevent.sysname = Text(udev_device_get_sysname(device));
  uevent.mediaChange = PropertyIsOne(device, "DISK_MEDIA_CHANGE");
  uevent.ejectRequest = PropertyIsOne(device, "DISK_EJECT_REQUEST");
  udev_device_unref(device);
  if (auto event = DriveEventOf(uevent, devRoot_)) {
    const bool acknowledge = event->kind == DriveEventKind::MediumChanged;
    const std::string device = event->device;
    // Handed on first: the open below makes the kernel look at the drive
    // again (a tenth of a second or more), and the speed need not wait.
    Push(std::move(*event));
    NotifyPending();
    if (acknowledge) AcknowledgeMediumChange(device);
  }
}

void DriveEventSource::Run() {
  for (;;) {
    pollfd fds[3] = {{stopPipe_[0], POLLIN, 0}, {-1, 0, 0}, {-1, 0, 0}};
    if (monitor_ != nullptr) fds[1] = {udev_monitor_get_fd(monitor_), POLLIN, 0};
    int timeout = -1;
    if (bus_ != nullptr) {
      const int events = sd_bus_get_events(bus_);
      fds[2] = {sd_bus_get_fd(bus_), static_cast<short>(events < 0 ? POLLIN : events), 0};
      // The bus asks for a time-out only while a call of ours is pending
      // (none after the match is set): idle, poll sleeps without one.
      std::uint64_t until = 0;
      if (sd_bus_get_timeout(bus_, &until) >= 0 && until != UINT64_MAX) {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const std::uint64_t nowUs = static_cast<std::uint64_t>(now.tv_sec) * 1000000u +
                                    static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
        timeout = until <= nowUs ? 0 : static_cast<int>((until - nowUs + 999) / 1000);
      }
    }
    if (::poll(fds, 3, timeout) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) return;
    if (fds[1].revents & POLLIN) ReceiveDevice();
    // A connection that broke would wake poll for ever: drop it.
    if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) {
      udev_monitor_unref(monitor_);
      monitor_ = nullptr;
    }
    if (bus_ != nullptr && (fds[2].revents & (POLLERR | POLLHUP | POLLNVAL))) {
      sd_bus_slot_unref(slot_);
      slot_ = nullptr;
      sd_bus_flush_close_unref(bus_);
      bus_ = nullptr;
    }
    if (monitor_ == nullptr && bus_ == nullptr) return;
    if (bus_ != nullptr) {
      while (sd_bus_process(bus_, nullptr) > 0) {
      }
    }
    NotifyPending();
  }
}

std::vector<DriveEvent> DriveEventSource::Take() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<DriveEvent> taken;
  taken.swap(pending_);
  return taken;
}

}  // namespace tachyra::platform::linux_backend
