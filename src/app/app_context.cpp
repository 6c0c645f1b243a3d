#include "app/app_context.h"

#include <cstdlib>
#include <exception>
#include <utility>

#include "commands/drive_commands.h"
#include "drive/scsi_transport.h"
#include "platform/platform.h"
#include "platform/registry.h"
#include "platform/select.h"
#include "settings/settings_registry.h"

namespace tachyra::app {

// Passes every call to the store and remembers a failed write, which the
// settings operations themselves ignore.
class WatchedRegistry : public platform::Registry {
 public:
  explicit WatchedRegistry(platform::Registry& store) : store_(store) {}

  platform::LSTATUS RegCreateKeyExA(platform::HKEY key, std::string_view subKey,
                                    std::uint32_t options, platform::REGSAM samDesired,
                                    platform::HKEY& result, std::uint32_t* disposition) override {
    return Watch(store_.RegCreateKeyExA(key, subKey, options, samDesired, result, disposition));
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
    return Watch(store_.RegSetValueExA(key, valueName, type, data));
  }
  platform::LSTATUS RegCloseKey(platform::HKEY key) override { return store_.RegCloseKey(key); }

  bool failed() const { return failed_; }
  void clear() { failed_ = false; }

 private:
  platform::LSTATUS Watch(platform::LSTATUS status) {
    if (status != platform::ERROR_SUCCESS) {
      failed_ = true;
    }
    return status;
  }

  platform::Registry& store_;
  bool failed_ = false;
};

namespace {

std::optional<std::string> FromEnvironment(const EnvironmentLookup& getenv, const char* name) {
  const char* value = getenv ? getenv(name) : nullptr;
  if (value == nullptr || *value == '\0') {
    return std::nullopt;
  }
  return std::string(value);
}

}  // namespace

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

  auto context = std::make_unique<AppContext>(std::move(platform), std::move(store.registry));
  context->settingsPath_ = std::move(store.location);
  context->settingsProblem_ = std::move(store.problem);
  return context;
}

AppContext::AppContext(std::unique_ptr<platform::Platform> platform,
                       std::unique_ptr<platform::Registry> registry)
    : platform_(std::move(platform)),
      transport_(std::make_unique<drive::ScsiTransport>(*platform_)),
      commands_(std::make_unique<commands::DriveCommands>(*transport_)),
      store_(std::move(registry)),
      registry_(std::make_unique<WatchedRegistry>(*store_)),
      settings_(std::make_unique<settings::SettingsRegistry>(*registry_, *commands_)) {}

AppContext::~AppContext() = default;

platform::Registry& AppContext::registry() { return *registry_; }

bool AppContext::settingsWriteFailed() const { return registry_->failed(); }

void AppContext::clearSettingsWriteFailure() { registry_->clear(); }

}  // namespace tachyra::app
