// What the emulated drive bay emulates: the system it claims to be, the ASPI
// library (or its absence) and the drives, read from a JSON scenario file or
// taken from a built-in scenario.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tachyra::platform::emulated {

// A scenario that cannot be used. The message names the file, the key with
// its path (for example drives[1].speeds[2]) and what is wrong.
class ScenarioError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the version query reports.
enum class SystemKind { Linux, Nt6, Nt5, Nt4, Win9x };

struct AspiSetup {
  std::uint8_t status = 1;    // SS_COMP
  std::uint8_t adapters = 0;  // host adapter count
  // Complete every request before SendASPI32Command returns (SS_COMP, no
  // event), as some ASPI managers do.
  bool immediate = false;
  // Entry points the library lacks ("GetASPI32SupportInfo",
  // "SendASPI32Command").
  std::vector<std::string> missing;
};

// A command that ends with a SCSI status other than GOOD: commands with this
// opcode succeed `after` times, then every later one fails.
struct FailRule {
  std::uint8_t opcode = 0;
  std::uint8_t status = 2;  // CHECK CONDITION
  std::uint32_t after = 0;
  // Sense reported with CHECK CONDITION: key, ASC, ASCQ.
  std::array<std::uint8_t, 3> sense{0x04, 0x44, 0x00};  // internal target failure
};

// The medium in a drive.
enum class Medium { None, Cd, Dvd, Bd };

// Who may do what with a drive letter's device.
enum class DriveAccess {
  Full,              // any handle carries every command
  ChangesNeedWrite,  // a read-only handle is refused commands that change the drive (5)
  Denied,            // the device does not open: access denied (5)
};

// "none", "cd", "dvd" or "bd".
std::string_view MediumName(Medium medium);
std::optional<Medium> MediumFromName(std::string_view name);

inline constexpr std::size_t kVendorFieldLength = 8;
inline constexpr std::size_t kProductFieldLength = 16;
inline constexpr std::size_t kRevisionFieldLength = 4;
inline constexpr std::size_t kSpeedCodeCount = 7;

struct DriveSetup {
  std::optional<char> letter;  // 'C'-'Z'; none: listed by its port only
  std::uint8_t port = 0;
  std::uint8_t target = 0;
  std::uint8_t lun = 0;
  std::string vendor = std::string(kVendorFieldLength, ' ');      // exactly 8 bytes
  std::string product = std::string(kProductFieldLength, ' ');    // exactly 16 bytes
  std::string revision = std::string(kRevisionFieldLength, ' ');  // exactly 4 bytes
  std::uint8_t deviceType = 5;
  std::array<std::uint8_t, 2> capabilities{};  // page 0x2A bytes 2 and 3
  std::vector<std::uint16_t> speeds;           // KB/s, as listed (never empty)
  std::uint16_t currentSpeed = 0;              // 0: the highest listed speed
  std::optional<std::array<std::uint8_t, kSpeedCodeCount>> speedCodes;
  bool modeSense10 = true;
  // Header length of its MODE SENSE(10) answers: 8 (the standard) or 4 (the
  // page at byte 4, as some pass-through stacks hand answers back).
  std::uint8_t modeSense10Header = 8;
  // What the letter's address query answers instead of port and target
  // (Wine answers the Linux channel + 2 and target 0 for drives on
  // different hosts, so two letters may answer the same address).
  std::optional<std::array<std::uint8_t, 2>> reportsAddress;
  std::uint32_t speedChangeMs = 0;
  std::vector<FailRule> fail;
  Medium medium = Medium::Cd;
  // Has the Real Time Streaming feature: answers GET PERFORMANCE and takes
  // SET STREAMING.
  bool streaming = false;
  // Takes SET CD SPEED with a DVD or BD medium loaded, yet keeps its speed,
  // as many DVD and BD drives do.
  bool ignoresSetCdSpeed = false;
  // As under Wine: a user outside the device's group cannot open it, and a
  // member may change the speed only through a read-write handle.
  DriveAccess access = DriveAccess::Full;
};

// Something that happens to the bay while the program runs, `atMs`
// milliseconds after the bay was built.
struct ScenarioEvent {
  enum class Kind { Medium, Resume, Add, Remove };
  std::uint32_t atMs = 0;
  Kind kind = Kind::Resume;
  std::optional<char> letter;   // Medium, Remove: the drive's letter
  Medium medium = Medium::Cd;   // Medium: what is in the drive afterwards
  std::optional<DriveSetup> drive;  // Add: the drive that appears
};


struct Scenario {
  std::string source;  // file path or built-in name, for messages
  SystemKind system = SystemKind::Linux;
  std::optional<AspiSetup> aspi;  // none: the ASPI library is missing
  std::vector<DriveSetup> drives;
  // The SCSI ports that exist. None: 0 up to the highest port a drive uses.
  std::optional<std::vector<std::uint8_t>> ports;
  // False: no port device (\\.\SCSIn:) opens, as under Wine, although the
  // ports exist for the drives' addresses.
  bool portsOpen = true;
  // Played in real time, in the order of `atMs` (a stable sort: equal times
  // keep the file's order).
  std::vector<ScenarioEvent> events;

  // The ports that exist, ascending.
  std::vector<std::uint8_t> ExistingPorts() const;
};

// Parses scenario text; `source` names it in messages. Throws ScenarioError.
Scenario ParseScenario(std::string_view jsonText, std::string_view source);

// Loads a built-in scenario by name ("demo") or else a scenario file.
// Throws ScenarioError.
Scenario LoadScenario(std::string_view pathOrName);

// The text of a built-in scenario; empty when there is none of that name.
std::string_view BuiltinScenarioText(std::string_view name);

}  // namespace tachyra::platform::emulated
