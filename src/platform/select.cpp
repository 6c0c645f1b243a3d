/*
 * Builds the platform and the settings store a program uses. The backend is chosen at build time:
 * Linux, else Windows, else NoDrivesPlatform. Every NoDrivesPlatform call finds nothing or fails,
 * and each failure is recorded in lastError_ for GetLastError to return. CreatePlatform reads only
 * the options it is given, so the environment counts only once WithEnvironment has been applied to
 * them. A named scenario always replaces the real backend, and the trace is attached to either
 * kind through the TracingPlatform hook.
 */
#include "platform/select.h"

#include <cstdlib>
#include <stdexcept>

#include "platform/emulated/emulated_platform.h"
#include "platform/emulated/scenario.h"
#ifdef TACHYRA_HAVE_LINUX_BACKEND
#include "platform/linux/linux_platform.h"
#endif
#ifdef TACHYRA_HAVE_WINDOWS_BACKEND
#include "platform/windows/windows_platform.h"
#include "platform/windows/windows_registry.h"
#else
#include "platform/posix/registry_file.h"
#endif

namespace tachyra::platform {
namespace {

// A variable that is unset and one set to an empty value both give nullopt, so an empty
// TACHYRA_TRACE writes no trace.
std::optional<std::string> Environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// When both backend macros are defined, the Linux backend is the one built.
std::unique_ptr<TracingPlatform> CreateRealPlatform() {
#if defined(TACHYRA_HAVE_LINUX_BACKEND)
  return std::make_unique<linux_backend::LinuxPlatform>();
#elif defined(TACHYRA_HAVE_WINDOWS_BACKEND)
  return std::make_unique<windows_backend::WindowsPlatform>();
#else
  return std::make_unique<NoDrivesPlatform>();
#endif
}

}  // namespace

PlatformOptions WithEnvironment(PlatformOptions options) {
  // A field is filled only while it is still unset, so an option the caller gave is never replaced
  // by the environment.
  if (!options.emulate) options.emulate = Environment("TACHYRA_EMULATE");
  if (!options.trace) options.trace = Environment("TACHYRA_TRACE");
  return options;
}

std::unique_ptr<Platform> CreatePlatform(const PlatformOptions& options) {
  std::unique_ptr<TracingPlatform> platform;
  if (options.emulate) {
    platform = std::make_unique<emulated::EmulatedPlatform>(emulated::LoadScenario(*options.emulate));
  } else {
    platform = CreateRealPlatform();
  }
  // The trace is set after the backend exists, so it is attached the same way to the emulated and
  // the real platform; a TraceWriter that cannot open its file throws here, and no platform is
  // returned.
  if (options.trace) platform->SetTrace(std::make_unique<TraceWriter>(*options.trace));
  return platform;
}

#ifdef TACHYRA_HAVE_WINDOWS_BACKEND
SettingsStore CreateSettingsStore(const std::optional<std::string>& file) {
  // An empty name counts as none, so only a non-empty name is refused.
  if (file && !file->empty()) {
    throw std::invalid_argument(
        "settings are kept in the registry (HKEY_LOCAL_MACHINE\\Software\\Tachyra) on "
        "Windows: --registry and TACHYRA_REGISTRY name a settings file, which only the Linux "
        "build uses");
  }
  SettingsStore store;
  store.registry = std::make_unique<windows_backend::WindowsRegistry>();
  store.location = "HKEY_LOCAL_MACHINE\\Software\\Tachyra";
  return store;
}
#else
SettingsStore CreateSettingsStore(const std::optional<std::string>& file) {
  SettingsStore store;
  // Both nullopt and an empty string fall back to DefaultRegistryPath().
  store.location = file.value_or(std::string()).empty() ? DefaultRegistryPath() : *file;
  auto registry = std::make_unique<FileRegistry>(store.location);
  RegistryDocument document;
  // The document is loaded only to learn whether the file can be read, and is then dropped. A
  // failed Load that leaves no loadError() keeps problem empty, and the registry is returned
  // either way, so the caller decides what a problem means.
  if (!registry->Load(document) && registry->loadError()) {
    store.problem = registry->loadError()->describe();
  }
  store.registry = std::move(registry);
  return store;
}
#endif

// ---- NoDrivesPlatform --------------------------------------------------------

bool NoDrivesPlatform::GetVersionExA(OSVERSIONINFOA& info) {
  // The caller must set dwOSVersionInfoSize to OSVERSIONINFOA_SIZE first; any other value fails
  // with ERROR_INVALID_PARAMETER, as on the Windows backend.
  if (info.dwOSVersionInfoSize != OSVERSIONINFOA_SIZE) {
    lastError_ = ERROR_INVALID_PARAMETER;
    return false;
  }
  info.dwPlatformId = VER_PLATFORM_OTHER;
  info.dwMajorVersion = 0;
  info.dwMinorVersion = 0;
  info.dwBuildNumber = 0;
  info.szCSDVersion.fill('\0');
  return true;
}

// Every root path, valid or not, is reported as having no drive, so no letter is taken for an
// optical drive.
std::uint32_t NoDrivesPlatform::GetDriveTypeA(std::string_view) { return DRIVE_NO_ROOT_DIR; }

Handle NoDrivesPlatform::CreateFileA(std::string_view, std::uint32_t, std::uint32_t, std::uint32_t,
                                     std::uint32_t) {
  lastError_ = ERROR_FILE_NOT_FOUND;
  return INVALID_HANDLE_VALUE;
}

bool NoDrivesPlatform::DeviceIoControl(Handle, std::uint32_t, std::span<std::uint8_t>,
                                       std::uint32_t& bytesReturned) {
  bytesReturned = 0;
  lastError_ = ERROR_INVALID_HANDLE;
  return false;
}

bool NoDrivesPlatform::DeviceIoControl(Handle, std::uint32_t, PassThroughRequest&,
                                       std::uint32_t& bytesReturned) {
  bytesReturned = 0;
  lastError_ = ERROR_INVALID_HANDLE;
  return false;
}

// No command is ever sent here, so no event is needed.
Handle NoDrivesPlatform::CreateEventA(bool, bool) {
  lastError_ = ERROR_INVALID_FUNCTION;
  return NULL_HANDLE;
}

bool NoDrivesPlatform::ResetEvent(Handle) {
  lastError_ = ERROR_INVALID_HANDLE;
  return false;
}

std::uint32_t NoDrivesPlatform::WaitForSingleObject(Handle, std::uint32_t) {
  lastError_ = ERROR_INVALID_HANDLE;
  return WAIT_FAILED;
}

bool NoDrivesPlatform::CloseHandle(Handle) {
  lastError_ = ERROR_INVALID_HANDLE;
  return false;
}

LibraryHandle NoDrivesPlatform::LoadLibraryA(std::string_view) {
  lastError_ = ERROR_FILE_NOT_FOUND;
  return 0;
}

bool NoDrivesPlatform::GetProcAddress(LibraryHandle, std::string_view, GetASPI32SupportInfoProc& proc) {
  proc = nullptr;
  lastError_ = ERROR_INVALID_HANDLE;
  return false;
}

bool NoDrivesPlatform::GetProcAddress(LibraryHandle, std::string_view, SendASPI32CommandProc& proc) {
  proc = nullptr;
  lastError_ = ERROR_INVALID_HANDLE;
  return false;
}

}  // namespace tachyra::platform
