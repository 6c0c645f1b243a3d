// The settings store at the OS boundary: a hierarchical key/value registry
// offering the calls a Windows program makes to keep its settings (create or
// open a key, query and set a value, close the key), with our own constants.
//
// Backends: MemoryRegistry (registry_memory.h) keeps everything in the
// process; FileRegistry (posix/registry_file.h) keeps it in a registry export file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/platform.h"  // ERROR_SUCCESS, ERROR_FILE_NOT_FOUND, ...

namespace tachyra::platform {

// An open key. Predefined root keys have fixed values; handles handed out by
// a backend are other non-zero numbers. 0 is never a valid key.
using HKEY = std::intptr_t;
inline constexpr HKEY NULL_HKEY = 0;
inline constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002;

// Results of every registry call: ERROR_SUCCESS or a system error code.
using LSTATUS = std::uint32_t;
// ERROR_SUCCESS (0), ERROR_FILE_NOT_FOUND (2), ERROR_ACCESS_DENIED (5),
// ERROR_INVALID_HANDLE (6) and ERROR_INVALID_PARAMETER (87) come from
// platform.h.
inline constexpr LSTATUS ERROR_MORE_DATA = 234;
// The store's backing data cannot be used (a settings file that does not
// parse): nothing is written to it.
inline constexpr LSTATUS ERROR_BADDB = 1009;
// The store's backing data could not be written.
inline constexpr LSTATUS ERROR_CANTWRITE = 1013;

// Value types.
inline constexpr std::uint32_t REG_NONE = 0;
inline constexpr std::uint32_t REG_SZ = 1;
inline constexpr std::uint32_t REG_EXPAND_SZ = 2;
inline constexpr std::uint32_t REG_BINARY = 3;
inline constexpr std::uint32_t REG_DWORD = 4;
inline constexpr std::uint32_t REG_MULTI_SZ = 7;
inline constexpr std::uint32_t REG_QWORD = 11;

// Access rights asked for when a key is opened or created.
using REGSAM = std::uint32_t;
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

// Options of RegCreateKeyExA.
inline constexpr std::uint32_t REG_OPTION_NON_VOLATILE = 0;

// What RegCreateKeyExA did.
inline constexpr std::uint32_t REG_CREATED_NEW_KEY = 1;
inline constexpr std::uint32_t REG_OPENED_EXISTING_KEY = 2;

// Largest value a backend stores or returns, in bytes.
inline constexpr std::uint32_t kMaxRegistryValueSize = 64 * 1024;

class Registry {
 public:
  virtual ~Registry() = default;

  // Creates the key `subKey` below `key`, or opens it when it exists.
  // `subKey` may name several levels separated by '\'; key names compare
  // without regard to the case of A-Z and keep every other byte, blanks
  // included. On success `result` is the new handle; on failure it is
  // NULL_HKEY. `disposition`, when given, receives REG_CREATED_NEW_KEY or
  // REG_OPENED_EXISTING_KEY.
  virtual LSTATUS RegCreateKeyExA(HKEY key, std::string_view subKey, std::uint32_t options,
                                  REGSAM samDesired, HKEY& result,
                                  std::uint32_t* disposition = nullptr) = 0;

  // Opens an existing key; ERROR_FILE_NOT_FOUND when there is none. On
  // failure `result` is NULL_HKEY.
  virtual LSTATUS RegOpenKeyExA(HKEY key, std::string_view subKey, std::uint32_t options,
                                REGSAM samDesired, HKEY& result) = 0;

  // Reads the value `valueName` of an open key (needs KEY_QUERY_VALUE).
  // With a null `data` span (data.data() == nullptr) only the size is asked
  // for: `dataSize` receives it. Otherwise `data.size()` is the buffer's
  // capacity: the value is copied when it fits, else ERROR_MORE_DATA.
  // `dataSize` always receives the value's size when it exists; `type`, when
  // given, its type. ERROR_FILE_NOT_FOUND when the value does not exist.
  virtual LSTATUS RegQueryValueExA(HKEY key, std::string_view valueName, std::uint32_t* type,
                                   std::span<std::uint8_t> data, std::uint32_t& dataSize) = 0;

  // Creates or replaces the value `valueName` (needs KEY_SET_VALUE). Texts are
  // stored exactly as given: no terminating zero is added.
  virtual LSTATUS RegSetValueExA(HKEY key, std::string_view valueName, std::uint32_t type,
                                 std::span<const std::uint8_t> data) = 0;

  // Closes a handle from RegCreateKeyExA or RegOpenKeyExA. Closing a
  // predefined root key succeeds and does nothing.
  virtual LSTATUS RegCloseKey(HKEY key) = 0;

  // Groups the calls up to the matching EndUpdate into one update of the
  // store's backing data: it is read once, no other writer changes it in
  // between, and it is written at most once, by EndUpdate, whose result says
  // whether the changes were stored (a change made in between returns
  // ERROR_SUCCESS and is stored or lost with the rest). Pairs nest; only the
  // outermost one reads and writes. A store without backing data, or one
  // that writes every change at once, does nothing here.
  virtual LSTATUS BeginUpdate() { return ERROR_SUCCESS; }
  virtual LSTATUS EndUpdate() { return ERROR_SUCCESS; }

  // Why the most recent call that failed did, in words a user can act on:
  // what is wrong with the store's own file (the caller names it), or which
  // other file or folder stands in the way and why. Empty when the store has
  // nothing to add to the status code.
  virtual std::string FailureText() const { return {}; }
};

}  // namespace tachyra::platform
