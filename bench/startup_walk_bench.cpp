// The start-up drive walk: every address 0:0 to 7:15 asked with InquiryDrive,
// as the main window does before it shows anything, over ASPI and over
// pass-through, on the emulated bay with four drives.
#include <benchmark/benchmark.h>

#include <string>

#include "commands/drive_commands.h"
#include "platform/emulated/emulated_platform.h"

namespace {

using tachyra::commands::DriveCommands;
using tachyra::commands::InquiryStrings;
using tachyra::drive::ScsiTransport;
using tachyra::platform::emulated::EmulatedPlatform;
using tachyra::platform::emulated::LoadScenario;

namespace p = tachyra::platform;

// The walk covers 8 host adapters by 16 targets, so each iteration makes 128 InquiryDrive calls
// whatever number of drives the scenario holds.
constexpr int kHostAdapters = 8;
constexpr int kTargets = 16;

// Passes every call on to the emulated bay and counts the port inquiry-data
// queries, which are not drive commands and so not in its request record.
class CountingPlatform : public p::Platform {
 public:
  explicit CountingPlatform(p::Platform& inner) : inner_(inner) {}
  // Zeroed by the benchmark before each walk, so after a walk it holds that walk's queries alone.
  std::size_t portQueries = 0;

  bool GetVersionExA(p::OSVERSIONINFOA& info) override { return inner_.GetVersionExA(info); }
  std::uint32_t GetDriveTypeA(std::string_view root) override { return inner_.GetDriveTypeA(root); }
  p::Handle CreateFileA(std::string_view name, std::uint32_t access, std::uint32_t share,
                        std::uint32_t disposition, std::uint32_t flags) override {
    return inner_.CreateFileA(name, access, share, disposition, flags);
  }
  bool DeviceIoControl(p::Handle device, std::uint32_t code, std::span<std::uint8_t> out,
                       std::uint32_t& returned) override {
    // Only the buffer overload with IOCTL_SCSI_GET_INQUIRY_DATA is counted, and the call is still
    // forwarded, so the bay answers as it would without the wrapper.
    if (code == p::IOCTL_SCSI_GET_INQUIRY_DATA) ++portQueries;
    return inner_.DeviceIoControl(device, code, out, returned);
  }
  // Pass-through requests go straight on; the bay records them itself, and that record gives
  // requests_per_walk.
  bool DeviceIoControl(p::Handle device, std::uint32_t code, p::PassThroughRequest& request,
                       std::uint32_t& returned) override {
    return inner_.DeviceIoControl(device, code, request, returned);
  }
  std::uint32_t GetLastError() override { return inner_.GetLastError(); }
  p::Handle CreateEventA(bool manualReset, bool initialState) override {
    return inner_.CreateEventA(manualReset, initialState);
  }
  bool ResetEvent(p::Handle event) override { return inner_.ResetEvent(event); }
  std::uint32_t WaitForSingleObject(p::Handle event, std::uint32_t ms) override {
    return inner_.WaitForSingleObject(event, ms);
  }
  bool CloseHandle(p::Handle object) override { return inner_.CloseHandle(object); }
  p::LibraryHandle LoadLibraryA(std::string_view name) override { return inner_.LoadLibraryA(name); }
  bool GetProcAddress(p::LibraryHandle library, std::string_view name,
                      p::GetASPI32SupportInfoProc& proc) override {
    return inner_.GetProcAddress(library, name, proc);
  }
  bool GetProcAddress(p::LibraryHandle library, std::string_view name,
                      p::SendASPI32CommandProc& proc) override {
    return inner_.GetProcAddress(library, name, proc);
  }

 private:
  p::Platform& inner_;
};

// Scenario loading and InitScsi happen once, before the timed loop, so only the walk is measured;
// the two captures differ only in the scenario file.
void StartupWalk(benchmark::State& state, const std::string& scenarioFile) {
  EmulatedPlatform platform(LoadScenario(std::string(TACHYRA_TEST_DATA) + "/scenarios/" + scenarioFile));
  CountingPlatform counting(platform);
  // The transport sits on the wrapper, not on the bay, so each of its calls passes the counter
  // first.
  ScsiTransport transport(counting);
  // When InitScsi returns 0 the run is marked as an error instead of timing a walk that could
  // reach no drive.
  if (transport.InitScsi() == 0) {
    state.SkipWithError("no transport in the scenario");
    return;
  }
  DriveCommands commands(transport);
  // One InquiryStrings is reused by every call; the walk keeps only the count of drives found.
  InquiryStrings strings;

  int found = 0;
  std::size_t requests = 0;
  std::size_t portQueries = 0;
  // Both records are reset at the top of each iteration and read at its end, so the reported
  // figures describe one walk, not a sum.
  for (auto _ : state) {
    platform.ClearRequests();
    counting.portQueries = 0;
    found = 0;
    for (int ha = 0; ha < kHostAdapters; ++ha) {
      for (int target = 0; target < kTargets; ++target) {
        // Each InquiryDrive result is added to found, which becomes drives_found.
        found += commands.InquiryDrive(static_cast<std::uint8_t>(ha),
                                       static_cast<std::uint8_t>(target), strings);
      }
    }
    requests = platform.Requests().size();
    portQueries = counting.portQueries;
    // Keeps the compiler from dropping the walk, whose result is otherwise only read after the
    // loop.
    benchmark::DoNotOptimize(found);
  }
  // The counters are the last iteration's plain values, not averages or rates.
  state.counters["drives_found"] = found;
  state.counters["requests_per_walk"] = static_cast<double>(requests);
  state.counters["port_queries_per_walk"] = static_cast<double>(portQueries);
}

// Both runs use the same walk and differ only in the scenario file loaded.
BENCHMARK_CAPTURE(StartupWalk, aspi, std::string("walk_aspi_four_drives.json"));
BENCHMARK_CAPTURE(StartupWalk, passthrough, std::string("walk_passthrough_four_drives.json"));

}  // namespace

BENCHMARK_MAIN();
