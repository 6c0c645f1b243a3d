// Detect on a virtual 52X drive whose speed changes take 50 ms each. The
// floor is the time the drive itself spends changing speed during the run;
// wall time over that floor shows what the probe adds. Also reports the
// drive commands sent per factor tried.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

#include "app/detect.h"
#include "commands/drive_commands.h"
#include "drive/scsi_transport.h"
#include "platform/emulated/emulated_platform.h"

namespace {

using tachyra::platform::Handle;
using tachyra::platform::PassThroughRequest;
using tachyra::platform::emulated::EmulatedPlatform;
using tachyra::platform::emulated::ParseScenario;

constexpr std::uint32_t kSpeedChangeMs = 50;

// Counts the requests that really changed the drive's speed: only those
// make the virtual drive wait.
class CountingBay : public EmulatedPlatform {
 public:
  using EmulatedPlatform::EmulatedPlatform;
  using EmulatedPlatform::DeviceIoControl;
  bool DeviceIoControl(Handle device, std::uint32_t ioControlCode, PassThroughRequest& request,
                       std::uint32_t& bytesReturned) override {
    const auto before = CurrentSpeed(0);
    const bool result = EmulatedPlatform::DeviceIoControl(device, ioControlCode, request, bytesReturned);
    if (CurrentSpeed(0) != before) ++speedChanges;
    return result;
  }
  int speedChanges = 0;
};

constexpr const char* kFiftyTwoX = R"({"drives": [{"letter": "E", "port": 0, "target": 0,
  "vendor": "ORBITEK", "product": "CD-ROM OK-5240", "revision": "2.10",
  "speeds": [706, 1411, 2822, 4234, 5645, 7056, 8467, 9173], "currentSpeed": 9173,
  "speedChangeMs": 50}]})";

void DetectFiftyTwoX(benchmark::State& state) {
  CountingBay bay(ParseScenario(kFiftyTwoX, "52X bench drive"));
  tachyra::drive::ScsiTransport transport(bay);
  if (transport.InitScsi() == 0) {
    state.SkipWithError("no transport in the scenario");
    return;
  }
  tachyra::commands::DriveCommands commands(transport);

  double wallSeconds = 0;
  double floorSeconds = 0;
  double requests = 0;
  double factors = 0;
  for (auto _ : state) {
    bay.ClearRequests();
    bay.speedChanges = 0;
    // Requests sent when each factor begins: their differences are what a
    // factor costs, without the first query and the final set back.
    std::size_t firstFactorStart = 0;
    std::size_t lastFactorStart = 0;
    const auto progress = [&](const tachyra::app::DetectProgress& p) {
      lastFactorStart = bay.Requests().size();
      if (p.factor == p.factorsTotal) firstFactorStart = lastFactorStart;
    };
    const auto start = std::chrono::steady_clock::now();
    const auto result = tachyra::app::Detect(commands, {0, 0}, progress);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(elapsed.count());
    benchmark::DoNotOptimize(result.list);

    wallSeconds += elapsed.count();
    floorSeconds += bay.speedChanges * (kSpeedChangeMs / 1000.0);
    requests += static_cast<double>(lastFactorStart - firstFactorStart);
    factors += result.factorsTried - 1;
  }
  state.counters["floor_ms"] = 1000 * floorSeconds / static_cast<double>(state.iterations());
  state.counters["wall_ms"] = 1000 * wallSeconds / static_cast<double>(state.iterations());
  state.counters["wall_over_floor"] = floorSeconds > 0 ? wallSeconds / floorSeconds : 0;
  state.counters["commands_per_factor"] = factors > 0 ? requests / factors : 0;
  state.counters["factors_tried"] = 1 + factors / static_cast<double>(state.iterations());
}

BENCHMARK(DetectFiftyTwoX)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
