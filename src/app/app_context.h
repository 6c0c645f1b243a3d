// Everything one process needs to reach drives and settings, built once from
// options: the platform (real or emulated, optionally traced), the transport,
// the drive commands, the settings store and the settings operations.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tachyra::platform {
class Platform;
class Registry;
}  // namespace tachyra::platform
namespace tachyra::drive {
class ScsiTransport;
}
namespace tachyra::commands {
class DriveCommands;
}
namespace tachyra::settings {
class SettingsRegistry;
}

namespace tachyra::app {

struct AppOptions {
  std::optional<std::string> emulate;   // scenario file or built-in name ("demo")
  std::optional<std::string> registry;  // settings file
  std::optional<std::string> trace;     // trace file (appended)
};

// What `explicitOptions` leaves unset is taken from TACHYRA_EMULATE,
// TACHYRA_REGISTRY and TACHYRA_TRACE (an empty variable counts as unset).
// `getenv` is the lookup to use; tests pass their own.
using EnvironmentLookup = std::function<const char*(const char*)>;
AppOptions ResolveOptions(AppOptions explicitOptions, const EnvironmentLookup& getenv);
AppOptions ResolveOptions(AppOptions explicitOptions);  // the process environment

// The platform could not be built (for example a bad scenario file); the
// message names the file, the key and what is wrong.
class SetupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class WatchedRegistry;

class AppContext {
 public:
  // Builds the whole stack from resolved options. The settings file is the
  // option's, else the default path. Throws SetupError.
  static std::unique_ptr<AppContext> Create(const AppOptions& options);

  // Over a platform and a registry the caller built (tests: an emulated bay
  // and an in-memory registry).
  AppContext(std::unique_ptr<platform::Platform> platform,
             std::unique_ptr<platform::Registry> registry);
  ~AppContext();
  AppContext(const AppContext&) = delete;
  AppContext& operator=(const AppContext&) = delete;

  platform::Platform& platform() { return *platform_; }
  drive::ScsiTransport& transport() { return *transport_; }
  commands::DriveCommands& commands() { return *commands_; }
  platform::Registry& registry();
  settings::SettingsRegistry& settings() { return *settings_; }

  // The settings file in use; empty for a registry the caller built.
  const std::string& settingsPath() const { return settingsPath_; }
  // Why the settings file could not be read ("file:line: what"); empty when
  // it loaded (or does not exist yet). While set, the store refuses writes
  // and reads give the defaults.
  const std::string& settingsProblem() const { return settingsProblem_; }

  // The settings operations never report a failed write; this does: true
  // when a key or value could not be written since the last clear, and
  // settingsWriteProblem() says why (which file, what is wrong).
  bool settingsWriteFailed() const;
  std::string settingsWriteProblem() const;
  void clearSettingsWriteFailure();
  // Runs `write` (settings operations) and says why one of its writes
  // failed; empty when every write succeeded.
  std::string WriteSettings(const std::function<void()>& write);
  // The 32-bit number last stored successfully as `valueName` since the last
  // clear; nullopt when none was.
  std::optional<std::uint32_t> storedDword(std::string_view valueName) const;

  // Why the trace is incomplete ("PATH: No space left on device"); empty
  // when there is no trace or every line was written.
  std::string traceProblem() const;

 private:
  std::unique_ptr<platform::Platform> platform_;
  std::unique_ptr<drive::ScsiTransport> transport_;
  std::unique_ptr<commands::DriveCommands> commands_;
  std::unique_ptr<platform::Registry> store_;
  std::unique_ptr<WatchedRegistry> registry_;
  std::unique_ptr<settings::SettingsRegistry> settings_;
  std::string settingsPath_;
  std::string settingsProblem_;
};

}  // namespace tachyra::app
