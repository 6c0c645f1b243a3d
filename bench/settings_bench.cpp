// `tachyractl save` with 64 drives on a settings file of about 680 KB,
// against the floor of reading and writing that file once (one value
// changed through a fresh store: parse, format, write, flush, rename). Each
// round starts from the same file, with every stored speed out of date, so
// the command really writes. Reported: each as wall time per round, and
// the ratio save / floor.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/tachyractl.h"
#include "platform/posix/registry_file.h"

namespace {

constexpr int kDrives = 64;

std::string Model(int i) {
  char product[17];
  std::snprintf(product, sizeof product, "CD-ROM MODEL %03d", i);
  return product;
}

struct Files {
  std::string folder;
  std::string scenario;
  std::string settings;
  std::string original;  // the settings file each round starts from
};

Files Prepare() {
  Files files;
  files.folder = (std::filesystem::temp_directory_path() / "tachyra-settings-bench").string();
  std::filesystem::remove_all(files.folder);
  std::filesystem::create_directories(files.folder);
  files.scenario = files.folder + "/bay.json";
  files.settings = files.folder + "/settings.reg";

  std::ostringstream scenario;
  scenario << R"({"platform": "linux", "aspi": {"status": 1, "adapters": 4}, "drives": [)";
  std::ostringstream text;
  text << "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\Tachyra]\n"
       << "\"Restore Speed\"=dword:00000001\n";
  for (int i = 0; i < kDrives; ++i) {
    scenario << (i ? "," : "") << R"({"port": )" << i / 16 << R"(, "target": )" << i % 16
             << R"(, "vendor": "VENDOR", "product": ")" << Model(i)
             << R"(", "speeds": [706, 1411, 2822, 7056], "currentSpeed": 7056})";
    text << "\n[HKEY_LOCAL_MACHINE\\Software\\Tachyra\\VENDOR  " << Model(i) << "]\n\"Speed List\"=\"";
    for (int s = 127; s >= 1; --s) text << s * 176 + 1 << ",";
    text << "\"\n\"Speed\"=dword:00000583\n";
  }
  scenario << "]}";
  // Keys the program does not know, as a full export would hold, up to ~680 KB.
  for (int k = 0; text.tellp() < 680 * 1024; ++k) {
    text << "\n[HKEY_LOCAL_MACHINE\\Software\\Other\\Key " << k << "]\n\"Data\"=hex:";
    for (int b = 0; b < 200; ++b) text << (b ? "," : "") << "5a";
    text << "\n";
  }
  std::ofstream(files.scenario) << scenario.str();
  files.original = text.str();
  return files;
}

void Reset(const Files& files) {
  std::ofstream(files.settings, std::ios::binary | std::ios::trunc) << files.original;
}

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Both measured in each round, one after the other, so that the machine's
// load weighs on both alike.
void SaveOf64DrivesAgainstOneReadAndWrite(benchmark::State& state) {
  const Files files = Prepare();
  const std::vector<std::string> save = {"tachyractl", "--emulate", files.scenario,
                                         "--registry", files.settings, "save", "--select", "0:0"};
  double floorSeconds = 0;
  double saveSeconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Reset(files);
    state.ResumeTiming();
    const auto floorStart = std::chrono::steady_clock::now();
    {
      tachyra::platform::FileRegistry registry(files.settings);
      tachyra::platform::HKEY key = tachyra::platform::NULL_HKEY;
      registry.RegCreateKeyExA(tachyra::platform::HKEY_LOCAL_MACHINE, "Software\\Tachyra", 0,
                               tachyra::platform::KEY_ALL_ACCESS, key);
      const std::uint8_t zero[4] = {0, 0, 0, 0};
      if (registry.RegSetValueExA(key, "Restore Speed", tachyra::platform::REG_DWORD, zero) != 0) {
        state.SkipWithError("the floor's write failed");
        return;
      }
      registry.RegCloseKey(key);
    }
    floorSeconds += Seconds(std::chrono::steady_clock::now() - floorStart);

    state.PauseTiming();
    Reset(files);
    state.ResumeTiming();
    const auto saveStart = std::chrono::steady_clock::now();
    std::ostringstream out;
    std::ostringstream err;
    const int status = tachyra::cli::RunTachyractl(
        save, out, err, [](const char*) -> const char* { return nullptr; }, {});
    saveSeconds += Seconds(std::chrono::steady_clock::now() - saveStart);
    if (status != 0) {
      state.SkipWithError(("save failed: " + err.str()).c_str());
      return;
    }
  }
  const double rounds = static_cast<double>(state.iterations());
  state.counters["floor_ms"] = floorSeconds / rounds * 1000;
  state.counters["save_ms"] = saveSeconds / rounds * 1000;
  state.counters["save_per_floor"] = saveSeconds / floorSeconds;
  state.counters["file_kb"] = static_cast<double>(files.original.size()) / 1024;
  std::filesystem::remove_all(files.folder);
}
BENCHMARK(SaveOf64DrivesAgainstOneReadAndWrite)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
