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

constexpr int kHostAdapters = 8;
constexpr int kTargets = 16;

void StartupWalk(benchmark::State& state, const std::string& scenarioFile) {
  EmulatedPlatform platform(LoadScenario(std::string(TACHYRA_TEST_DATA) + "/scenarios/" + scenarioFile));
  ScsiTransport transport(platform);
  if (transport.InitScsi() == 0) {
    state.SkipWithError("no transport in the scenario");
    return;
  }
  DriveCommands commands(transport);
  InquiryStrings strings;

  int found = 0;
  std::size_t requests = 0;
  for (auto _ : state) {
    platform.ClearRequests();
    found = 0;
    for (int ha = 0; ha < kHostAdapters; ++ha) {
      for (int target = 0; target < kTargets; ++target) {
        found += commands.InquiryDrive(static_cast<std::uint8_t>(ha),
                                       static_cast<std::uint8_t>(target), strings);
      }
    }
    requests = platform.Requests().size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["drives_found"] = found;
  state.counters["requests_per_walk"] = static_cast<double>(requests);
  state.counters["addresses_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kHostAdapters * kTargets, benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(StartupWalk, aspi, std::string("walk_aspi_four_drives.json"));
BENCHMARK_CAPTURE(StartupWalk, passthrough, std::string("walk_passthrough_four_drives.json"));

}  // namespace

BENCHMARK_MAIN();
