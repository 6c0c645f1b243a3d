/*
 * Builds and holds the stack one process uses: unset options are filled from the environment, then
 * the platform and settings store are created, and transport, drive commands and settings
 * operations are chained over them. A WatchedRegistry sits between the settings operations and the
 * store, passing every call on while keeping the first failed write and the last 4-byte value
 * stored under each name. AppContext combines that record with the settings operations' own
 * refusal to say whether and why writes failed, and clears both together.
 */
#include "app/app_context.h"

#include <cstdlib>
#include <exception>
#include <map>
#include <utility>

#include "commands/drive_commands.h"
#include "drive/scsi_transport.h"
#include "platform/bytes.h"
#include "platform/platform.h"
#include "platform/registry.h"
#include "platform/select.h"
#include "platform/trace.h"
#include "settings/settings_registry.h"

namespace tachyra::app {

// Passes every call to the store and remembers what the writes did, which
// the settings operations themselves ignore: the first failure, and the
// last 4-byte value stored under each name.
class WatchedRegistry : public platform::Registry {
 public:
  // The store is held by reference; in AppContext it is declared before the watcher, so it is
  // destroyed after it.
  explicit WatchedRegistry(platform::Registry& store) : store_(store) {}

  platform::LSTATUS RegCreateKeyExA(platform::HKEY key, std::string_view subKey,
                                    std::uint32_t options, platform::REGSAM samDesired,
                                    platform::HKEY& result, std::uint32_t* disposition) override {
    // Only key creation, value writes and the update brackets go through Watch, so a failed open,
    // query or close never sets failure().
    return Watch(store_.RegCreateKeyExA(key, subKey, options, samDesired, result, disposition),
                 subKey);
  }
  platform::LSTATUS RegOpenKeyExA(platform::HKEY key, std::string_view subKey,
                                  std::uint32_t options, platform::REGSAM samDesired,
                                  platform::HKEY& result) override {
    return store_.RegOpenKeyExA(key, subKey, options, samDesired, result);
  }
  platform::LSTATUS RegQueryValueExA(platform::HKEY key, std::string_view valueName,
                                     std::uint32_t* type, std::span<std::uint8_t> data,
                                     std::uint32_t& dataSize) override {
    return store_.RegQueryValueExA(key, valueName, type, data, dataSize);
  }
  platform::LSTATUS RegSetValueExA(platform::HKEY key, std::string_view valueName,
                                   std::uint32_t type,
                                   std::span<const std::uint8_t> data) override {
    const platform::LSTATUS status = Watch(store_.RegSetValueExA(key, valueName, type, data),
                                           valueName);
    // Recorded only after the store accepted it and only for exactly 4 bytes, read little-endian:
    // bytes {0x83, 0x05, 0, 0} record 0x583, which is 1411.
    if (status == platform::ERROR_SUCCESS && data.size() == 4) {
      storedDwords_[std::string(valueName)] = platform::getLe32(data, 0);
    }
    return status;
  }
  platform::LSTATUS RegCloseKey(platform::HKEY key) override { return store_.RegCloseKey(key); }
  // Update bracket failures have no key or value to name, so they are recorded under "update".
  platform::LSTATUS BeginUpdate() override { return Watch(store_.BeginUpdate(), "update"); }
  platform::LSTATUS EndUpdate() override { return Watch(store_.EndUpdate(), "update"); }
  std::string FailureText() const override { return store_.FailureText(); }

  // The first write that failed since the last clear: its key or value
  // name and the store's status.
  struct Failure {
    std::string name;
    platform::LSTATUS status = platform::ERROR_SUCCESS;
  };
  const std::optional<Failure>& failure() const { return failure_; }
  std::optional<std::uint32_t> storedDword(std::string_view name) const {
    const auto found = storedDwords_.find(std::string(name));
    if (found == storedDwords_.end()) return std::nullopt;
    return found->second;
  }
  // Also wipes the stored values, so storedDword gives nullopt until the next successful 4-byte
  // write.
  void clear() {
    failure_.reset();
    storedDwords_.clear();
  }

 private:
  platform::LSTATUS Watch(platform::LSTATUS status, std::string_view name) {
    // Only the first failure is kept; later ones are dropped, so the reported name is the earliest
    // write that failed.
    if (status != platform::ERROR_SUCCESS && !failure_) {
      failure_ = Failure{std::string(name), status};
    }
    return status;
  }

  platform::Registry& store_;
  std::optional<Failure> failure_;
  // A later write of the same name overwrites the earlier value, so only the last one survives.
  std::map<std::string, std::uint32_t> storedDwords_;
};

namespace {

// A missing lookup and an empty variable both give nullopt, so TACHYRA_REGISTRY set to nothing
// behaves like unset.
std::optional<std::string> FromEnvironment(const EnvironmentLookup& getenv, const char* name) {
  const char* value = getenv ? getenv(name) : nullptr;
  if (value == nullptr || *value == '\0') {
    return std::nullopt;
  }
  return std::string(value);
}

}  // namespace

// Each field is filled on its own and only while still nullopt: emulate given as "demo" stays
// "demo" even when TACHYRA_EMULATE names a file.
AppOptions ResolveOptions(AppOptions explicitOptions, const EnvironmentLookup& getenv) {
  if (!explicitOptions.emulate) {
    explicitOptions.emulate = FromEnvironment(getenv, "TACHYRA_EMULATE");
  }
  if (!explicitOptions.registry) {
    explicitOptions.registry = FromEnvironment(getenv, "TACHYRA_REGISTRY");
  }
  if (!explicitOptions.trace) {
    explicitOptions.trace = FromEnvironment(getenv, "TACHYRA_TRACE");
  }
  return explicitOptions;
}

AppOptions ResolveOptions(AppOptions explicitOptions) {
  return ResolveOptions(std::move(explicitOptions),
                        [](const char* name) { return std::getenv(name); });
}

std::unique_ptr<AppContext> AppContext::Create(const AppOptions& options) {
  platform::PlatformOptions platformOptions;
  platformOptions.emulate = options.emulate;
  platformOptions.trace = options.trace;
  std::unique_ptr<platform::Platform> platform;
  // Failures from either factory are rethrown as SetupError with the same message, so callers
  // catch one type.
  try {
    platform = platform::CreatePlatform(platformOptions);
  } catch (const std::exception& e) {
    throw SetupError(e.what());
  }

  platform::SettingsStore store;
  try {
    store = platform::CreateSettingsStore(options.registry);
  } catch (const std::exception& e) {
    throw SetupError(e.what());
  }

  // A settings file that could not be read does not stop construction; its message is kept in
  // settingsProblem_.
  auto context = std::make_unique<AppContext>(std::move(platform), std::move(store.registry));
  context->settingsPath_ = std::move(store.location);
  context->settingsProblem_ = std::move(store.problem);
  return context;
}

// The initializers follow the declaration order, and each member is built over a reference to an
// earlier one (transport over platform, commands over transport, watcher over store, settings over
// watcher and commands); destruction runs in reverse, so nothing outlives what it refers to.
AppContext::AppContext(std::unique_ptr<platform::Platform> platform,
                       std::unique_ptr<platform::Registry> registry)
    : platform_(std::move(platform)),
      transport_(std::make_unique<drive::ScsiTransport>(*platform_)),
      commands_(std::make_unique<commands::DriveCommands>(*transport_)),
      store_(std::move(registry)),
      registry_(std::make_unique<WatchedRegistry>(*store_)),
      settings_(std::make_unique<settings::SettingsRegistry>(*registry_, *commands_)) {}

// Defined here, where WatchedRegistry is complete, since its unique_ptr needs the full type to
// destroy it.
AppContext::~AppContext() = default;

// Hands out the watcher, not the raw store, so writes made through it also count toward
// settingsWriteFailed.
platform::Registry& AppContext::registry() { return *registry_; }

bool AppContext::settingsWriteFailed() const {
  return registry_->failure().has_value() || !settings_->writeRefusal().empty();
}

// Clears before write so an older failure is not blamed on it, and after so the next caller starts
// clean; the second clear also wipes values storedDword would have reported.
std::string AppContext::WriteSettings(const std::function<void()>& write) {
  clearSettingsWriteFailure();
  write();
  std::string problem = settingsWriteProblem();
  clearSettingsWriteFailure();
  return problem;
}

std::optional<std::uint32_t> AppContext::storedDword(std::string_view valueName) const {
  return registry_->storedDword(valueName);
}

std::string AppContext::traceProblem() const {
  // Every backend that can write a trace is a TracingPlatform.
  const auto* tracing = dynamic_cast<const platform::TracingPlatform*>(platform_.get());
  // A platform without tracing, or a trace that wrote every line, gives an empty string.
  const platform::TraceWriter* trace = tracing != nullptr ? tracing->trace() : nullptr;
  if (trace == nullptr || !trace->writeError()) return {};
  return trace->path() + ": " + *trace->writeError();
}

std::string AppContext::settingsWriteProblem() const {
  // A refusal by the settings operations is reported before a store failure; when the store gives
  // no reason, a fixed text stands in.
  if (!settings_->writeRefusal().empty()) return settings_->writeRefusal();
  if (!registry_->failure()) return {};
  std::string why = registry_->FailureText();
  return why.empty() ? std::string("the store refused the write") : why;
}

void AppContext::clearSettingsWriteFailure() {
  registry_->clear();
  settings_->clearWriteRefusal();
}

}  // namespace tachyra::app
