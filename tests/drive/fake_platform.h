// A recording platform for the drive layer's tests: it answers the calls
// from tables the test fills in and records every request handed to it, so a
// test can check the request blocks byte by byte and provoke failures that a
// real or emulated system rarely shows.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "platform/platform.h"

namespace tachyra::testing {

namespace p = tachyra::platform;

struct PortEntry {
  std::uint8_t target = 0;
  std::vector<std::uint8_t> inquiry;  // InquiryData bytes
};

// Standard INQUIRY data of `type` with the three identification fields.
inline std::vector<std::uint8_t> InquiryBytes(std::uint8_t type, std::string_view vendor,
                                              std::string_view product, std::string_view revision) {
  std::vector<std::uint8_t> data(36, ' ');
  data[0] = type;
  for (std::size_t i = 1; i < 8; ++i) data[i] = 0;
  for (std::size_t i = 0; i < vendor.size() && i < 8; ++i) data[8 + i] = static_cast<std::uint8_t>(vendor[i]);
  for (std::size_t i = 0; i < product.size() && i < 16; ++i) data[16 + i] = static_cast<std::uint8_t>(product[i]);
  for (std::size_t i = 0; i < revision.size() && i < 4; ++i) data[32 + i] = static_cast<std::uint8_t>(revision[i]);
  return data;
}

// An IOCTL_SCSI_GET_INQUIRY_DATA answer with one bus listing `entries` in order.
inline std::vector<std::uint8_t> PortAnswer(const std::vector<PortEntry>& entries) {
  namespace bus = p::adapter_bus_info;
  namespace entry = p::inquiry_data_entry;
  std::vector<std::uint8_t> out(bus::BusData + bus::BusDataSize, 0);
  out[bus::NumberOfBuses] = 1;
  out[bus::BusData + bus::NumberOfLogicalUnits] = static_cast<std::uint8_t>(entries.size());
  std::size_t link = bus::BusData + bus::InquiryDataOffset;
  for (const auto& e : entries) {
    const std::size_t at = out.size();
    p::putLe32(out, link, static_cast<std::uint32_t>(at));
    out.resize(at + entry::InquiryData + e.inquiry.size(), 0);
    out[at + entry::TargetId] = e.target;
    p::putLe32(out, at + entry::InquiryDataLength, static_cast<std::uint32_t>(e.inquiry.size()));
    std::copy(e.inquiry.begin(), e.inquiry.end(), out.begin() + static_cast<std::ptrdiff_t>(at + entry::InquiryData));
    link = at + entry::NextInquiryDataOffset;
  }
  return out;
}

inline std::vector<std::uint8_t> AddressAnswer(std::uint8_t port, std::uint8_t target) {
  std::vector<std::uint8_t> out(p::scsi_address::Size, 0);
  out[p::scsi_address::Length] = p::scsi_address::Size;
  out[p::scsi_address::PortNumber] = port;
  out[p::scsi_address::TargetId] = target;
  return out;
}

class FakePlatform : public p::Platform {
 public:
  // ---- What the system reports (filled in by the test) ----
  p::OSVERSIONINFOA version{0, 5, 1, 2600, p::VER_PLATFORM_WIN32_NT, {}};
  std::map<char, std::uint32_t> driveTypes;              // letter -> type (else DRIVE_NO_ROOT_DIR)
  std::map<std::string, p::Handle> devices;              // device name -> handle (else cannot open)
  std::map<p::Handle, std::vector<std::uint8_t>> ioctlAnswers;  // address or port answers
  bool aspiLoads = false;
  bool aspiHasSupportInfo = true;
  bool aspiHasSend = true;
  std::uint32_t aspiSupportInfo = 0;
  // The ASPI manager: sets SRB_Status and returns what SendASPI32Command returns.
  std::function<std::uint32_t(p::SRB_ExecSCSICmd&)> aspiSend = [](p::SRB_ExecSCSICmd& srb) {
    srb.SRB_Status = p::SS_COMP;
    return std::uint32_t{p::SS_COMP};
  };
  // The pass-through driver: returns whether the call succeeded.
  std::function<bool(p::PassThroughRequest&)> passThrough = [](p::PassThroughRequest&) {
    return true;
  };
  std::uint32_t lastError = 0;
  bool eventCreationFails = false;

  // ---- What was asked (recorded) ----
  std::vector<std::string> calls;  // call names in order
  std::vector<std::string> driveTypeQueries;
  std::vector<std::pair<std::string, std::uint32_t>> opens;  // name, access mask
  std::vector<p::Handle> closed;
  std::vector<p::SRB_ExecSCSICmd> srbs;               // as handed to SendASPI32Command
  std::vector<p::PassThroughRequest> passThroughs;    // as handed to DeviceIoControl
  std::vector<p::Handle> passThroughDevices;
  std::vector<std::uint32_t> waits;                   // time-outs
  std::vector<std::vector<std::uint8_t>> notSent;     // CDBs reported as not sent

  bool GetVersionExA(p::OSVERSIONINFOA& info) override {
    calls.push_back("GetVersionExA");
    if (info.dwOSVersionInfoSize != p::OSVERSIONINFOA_SIZE) return false;
    info = version;
    info.dwOSVersionInfoSize = p::OSVERSIONINFOA_SIZE;
    return true;
  }
  std::uint32_t GetDriveTypeA(std::string_view root) override {
    driveTypeQueries.emplace_back(root);
    const auto it = driveTypes.find(root.empty() ? '?' : root[0]);
    return it == driveTypes.end() ? p::DRIVE_NO_ROOT_DIR : it->second;
  }
  p::Handle CreateFileA(std::string_view name, std::uint32_t access, std::uint32_t share,
                        std::uint32_t disposition, std::uint32_t flags) override {
    calls.push_back("CreateFileA");
    opens.emplace_back(std::string(name), access);
    if (share != p::FILE_SHARE_READ || disposition != p::OPEN_EXISTING || flags != 0) {
      return p::INVALID_HANDLE_VALUE;
    }
    const auto it = devices.find(std::string(name));
    return it == devices.end() ? p::INVALID_HANDLE_VALUE : it->second;
  }
  bool DeviceIoControl(p::Handle device, std::uint32_t code, std::span<std::uint8_t> out,
                       std::uint32_t& returned) override {
    calls.push_back(code == p::IOCTL_SCSI_GET_ADDRESS ? "GetAddress" : "GetInquiryData");
    returned = 0;
    const auto it = ioctlAnswers.find(device);
    if (it == ioctlAnswers.end() || it->second.size() > out.size()) {
      lastError = p::ERROR_INVALID_FUNCTION;
      return false;
    }
    std::copy(it->second.begin(), it->second.end(), out.begin());
    returned = static_cast<std::uint32_t>(it->second.size());
    return true;
  }
  bool DeviceIoControl(p::Handle device, std::uint32_t code, p::PassThroughRequest& request,
                       std::uint32_t& returned) override {
    calls.push_back("PassThrough");
    returned = 0;
    passThroughs.push_back(request);
    passThroughDevices.push_back(device);
    if (code != p::IOCTL_SCSI_PASS_THROUGH_DIRECT) return false;
    const bool ok = passThrough(request);
    if (ok) returned = p::PASS_THROUGH_REQUEST_SIZE;
    return ok;
  }
  std::uint32_t GetLastError() override { return lastError; }
  p::Handle CreateEventA(bool manualReset, bool initialState) override {
    calls.push_back("CreateEventA");
    if (eventCreationFails || !manualReset || initialState) return p::NULL_HANDLE;
    return 0x77;
  }
  bool ResetEvent(p::Handle) override {
    calls.push_back("ResetEvent");
    return true;
  }
  std::uint32_t WaitForSingleObject(p::Handle, std::uint32_t ms) override {
    calls.push_back("WaitForSingleObject");
    waits.push_back(ms);
    return p::WAIT_OBJECT_0;
  }
  bool CloseHandle(p::Handle h) override {
    calls.push_back("CloseHandle");
    closed.push_back(h);
    return true;
  }
  p::LibraryHandle LoadLibraryA(std::string_view name) override {
    calls.push_back("LoadLibraryA");
    return aspiLoads && name == "wnaspi32.dll" ? 0x1000 : 0;
  }
  bool GetProcAddress(p::LibraryHandle, std::string_view name,
                      p::GetASPI32SupportInfoProc& proc) override {
    if (name != "GetASPI32SupportInfo" || !aspiHasSupportInfo) return false;
    proc = [this] {
      calls.push_back("GetASPI32SupportInfo");
      return aspiSupportInfo;
    };
    return true;
  }
  bool GetProcAddress(p::LibraryHandle, std::string_view name,
                      p::SendASPI32CommandProc& proc) override {
    if (name != "SendASPI32Command" || !aspiHasSend) return false;
    proc = [this](p::SRB_ExecSCSICmd& srb) {
      calls.push_back("SendASPI32Command");
      srbs.push_back(srb);
      return aspiSend(srb);
    };
    return true;
  }
  void TraceNotSent(const p::UnsentCommand& command) override {
    notSent.emplace_back(command.cdb.begin(), command.cdb.end());
  }

  // ---- Set-up helpers ----
  // A CD-ROM drive letter whose device answers the address request.
  void AddCdLetter(char letter, p::Handle handle, std::uint8_t port, std::uint8_t target) {
    driveTypes[letter] = p::DRIVE_CDROM;
    devices[std::string("\\\\.\\") + letter + ":"] = handle;
    ioctlAnswers[handle] = AddressAnswer(port, target);
  }
  // Port n answering with `answer` (an IOCTL_SCSI_GET_INQUIRY_DATA answer).
  void AddPort(int n, p::Handle handle, std::vector<std::uint8_t> answer) {
    devices[std::string("\\\\.\\SCSI") + static_cast<char>('0' + n) + ":"] = handle;
    ioctlAnswers[handle] = std::move(answer);
  }
};

}  // namespace tachyra::testing
