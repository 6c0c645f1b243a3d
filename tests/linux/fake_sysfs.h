// A throw-away sysfs and /dev tree for the Linux backend's tests: SCSI
// devices with the attributes the kernel shows, optionally claimed by sr.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tachyra::platform::linux_backend::testing {

struct FakeDevice {
  std::string address;  // "H:C:T:L"
  int type = 5;
  std::string vendor = "QEMU    ";  // as sysfs shows it, without the newline
  std::string model = "QEMU CD-ROM     ";
  std::string rev = "2.5+";
  std::optional<std::vector<std::uint8_t>> inquiry;  // the binary attribute
  std::string sr;                                    // "sr0" when sr claimed it
  bool deviceNode = true;                            // /dev/srN exists
};

class FakeSysfs {
 public:
  FakeSysfs() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tachyra-fake-sysfs-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    std::filesystem::create_directories(sys() / "class" / "scsi_device");
    std::filesystem::create_directories(dev());
  }
  ~FakeSysfs() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  FakeSysfs(const FakeSysfs&) = delete;
  FakeSysfs& operator=(const FakeSysfs&) = delete;

  std::filesystem::path sys() const { return root_ / "sys"; }
  std::filesystem::path dev() const { return root_ / "dev"; }

  void Add(const FakeDevice& d) {
    const auto device = sys() / "class" / "scsi_device" / d.address / "device";
    std::filesystem::create_directories(device);
    Write(device / "type", std::to_string(d.type) + "\n");
    Write(device / "vendor", d.vendor + "\n");
    Write(device / "model", d.model + "\n");
    Write(device / "rev", d.rev + "\n");
    if (d.inquiry) Write(device / "inquiry", std::string(d.inquiry->begin(), d.inquiry->end()));
    if (!d.sr.empty()) {
      std::filesystem::create_directories(device / "block" / d.sr);
      std::filesystem::create_directories(device / "driver");
      if (d.deviceNode) Write(dev() / d.sr, "");
    }
  }

  static void Write(const std::filesystem::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
  }

 private:
  std::filesystem::path root_;
};

}  // namespace tachyra::platform::linux_backend::testing
