/*
 * Turns scenario JSON, either the built-in demo or a file read under a size cap, into a checked
 * Scenario, and throws ScenarioError naming the source and the key path of the first problem.
 * ParseTracked parses with a ParsePosition callback that tracks that path and refuses repeated
 * keys and deep nesting. ParseScenario then walks the tree with a Reader, whose helpers each check
 * a value's type and range or fail with its path. The Read functions fill drives, ASPI setup, fail
 * rules and events. Cross-checks follow on letters, addresses and ports, and CheckEvents replays
 * the events in time order and leaves them sorted.
 */
#include "platform/emulated/scenario.h"

#include <algorithm>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <set>

#include "platform/bytes.h"
#include "platform/file_access.h"

namespace tachyra::platform::emulated {
namespace {

using nlohmann::json;

// The built-in demo bay: four drives on pass-through, as a desktop with an
// IDE DVD writer, a second IDE reader, an old SCSI vendor-page reader and a
// DVD reader with a film in it has.
constexpr std::string_view kDemoScenario = R"json({
  "comment": "Built-in demo bay: four drives on pass-through.",
  "platform": "linux",
  "aspi": null,
  "drives": [
    {
      "comment": "DVD rewriter, CD read speeds 4x to 48x",
      "letter": "D", "port": 0, "target": 0,
      "vendor": "VELOXA", "product": "DVD-RW VX-2080", "revision": "1.04",
      "capabilities": [59, 55],
      "speeds": [706, 1411, 2822, 4234, 5645, 7056, 8467],
      "currentSpeed": 8467
    },
    {
      "comment": "CD-ROM reader, 4x to 52x",
      "letter": "E", "port": 0, "target": 1,
      "vendor": "ORBITEK", "product": "CD-ROM OK-5240", "revision": "2.10",
      "capabilities": [3, 0],
      "speeds": [706, 1411, 2822, 4234, 5645, 7056, 8467, 9173],
      "currentSpeed": 9173
    },
    {
      "comment": "Vendor-page SCSI CD-ROM reader, speed codes 1x to 40x",
      "letter": "F", "port": 1, "target": 3,
      "vendor": "PLEXTOR ", "product": "CD-ROM PX-40TS  ", "revision": "1.04",
      "capabilities": [3, 0],
      "speeds": [176, 353, 706, 1411, 3528, 7056],
      "currentSpeed": 7056,
      "speedCodes": [1, 2, 4, 8, 0, 20, 40]
    },
    {
      "comment": "DVD-ROM reader with a DVD loaded, 2x to 16x DVD; takes SET CD SPEED but follows only SET STREAMING",
      "letter": "G", "port": 1, "target": 4,
      "vendor": "VELOXA", "product": "DVD-ROM VX-1600", "revision": "3.02",
      "capabilities": [11, 0],
      "speeds": [2770, 5540, 8310, 11080, 16620, 22160],
      "currentSpeed": 22160,
      "medium": "dvd", "streaming": true, "ignoresSetCdSpeed": true
    }
  ]
}
)json";

// Bounds handed to Reader::Array and Reader::Integer, so a list or value past one fails with its
// key path rather than being accepted.
constexpr std::size_t kMaxDrives = 64;
constexpr std::size_t kMaxSpeeds = 64;
constexpr std::size_t kMaxFailRules = 64;
constexpr std::size_t kMaxPorts = 256;
constexpr std::uint32_t kMaxSpeedChangeMs = 60000;
// The largest scenario file LoadScenario reads: 1 << 20 = 1,048,576 bytes.
constexpr std::size_t kMaxScenarioBytes = 1 << 20;
// A scenario nests five levels deep (drives[].fail[].sense); anything much
// deeper is no scenario.
constexpr int kMaxNesting = 32;
constexpr std::size_t kMaxEvents = 256;
// 24 × 60 × 60 × 1000 = 86,400,000 ms, which also fits the uint32_t that ReadEvent casts atMs to.
constexpr std::int64_t kMaxEventMs = 24LL * 60 * 60 * 1000;  // a day

// Every checker either returns a value of the expected type and range or throws through Fail, so
// callers never handle an invalid value themselves.
class Reader {
 public:
  explicit Reader(std::string_view source) : source_(source) {}

  // Messages read "<source>: <path>: <what>", with an empty path shown as "top level", e.g. "demo:
  // drives[2].speeds[0]: must be from 1 to 65535, got 0".
  [[noreturn]] void Fail(const std::string& path, const std::string& what) const {
    throw ScenarioError(source_ + ": " + (path.empty() ? std::string("top level") : path) + ": " +
                        what);
  }

  // Key("", "aspi") gives "aspi", Key("aspi", "status") gives "aspi.status", and Index("drives",
  // 1) gives "drives[1]"; ParsePosition builds its paths the same way, so both report alike.
  static std::string Key(const std::string& path, std::string_view key) {
    return path.empty() ? std::string(key) : path + "." + std::string(key);
  }
  static std::string Index(const std::string& path, std::size_t i) {
    return path + "[" + std::to_string(i) + "]";
  }

  // Rejects any key outside `known`, so a misspelt key fails instead of being ignored. Callers
  // must list "comment" themselves; this only checks that a given comment is a string.
  void Object(const json& value, const std::string& path,
              std::initializer_list<std::string_view> known) const {
    if (!value.is_object()) Fail(path, std::string("expected an object, got ") + value.type_name());
    for (const auto& item : value.items()) {
      if (std::find(known.begin(), known.end(), item.key()) == known.end()) {
        Fail(Key(path, item.key()), "unknown key");
      }
    }
    if (const auto it = value.find("comment"); it != value.end() && !it->is_string()) {
      Fail(Key(path, "comment"), std::string("expected a string, got ") + it->type_name());
    }
  }

  // Returns the array itself so callers can index it directly. Both bounds are inclusive, and when
  // they are equal the message gives the exact count, e.g. a two-entry sense list gets "expected
  // exactly 3 entries, got 2".
  const json& Array(const json& value, const std::string& path, std::size_t minSize,
                    std::size_t maxSize) const {
    if (!value.is_array()) Fail(path, std::string("expected an array, got ") + value.type_name());
    if (value.size() < minSize || value.size() > maxSize) {
      if (minSize == maxSize) {
        Fail(path, "expected exactly " + std::to_string(minSize) + " entries, got " +
                       std::to_string(value.size()));
      }
      Fail(path, "expected " + std::to_string(minSize) + " to " + std::to_string(maxSize) +
                     " entries, got " + std::to_string(value.size()));
    }
    return value;
  }

  std::int64_t Integer(const json& value, const std::string& path, std::int64_t min,
                       std::int64_t max) const {
    // A float such as 2.0 is refused even when whole, with the range in the message.
    if (value.is_number_float()) {
      Fail(path, "expected a whole number from " + std::to_string(min) + " to " +
                     std::to_string(max) + ", got " + value.dump());
    }
    if (!value.is_number_integer()) {
      Fail(path, std::string("expected an integer, got ") + value.type_name());
    }
    bool inRange = false;
    // An unsigned value is compared as uint64_t before any signed cast, so one above INT64_MAX
    // fails the range check instead of wrapping negative. This relies on max being nonnegative,
    // which holds for every call here.
    if (value.is_number_unsigned()) {
      const auto u = value.get<std::uint64_t>();
      inRange = u <= static_cast<std::uint64_t>(max) && static_cast<std::int64_t>(u) >= min;
    } else {
      const auto s = value.get<std::int64_t>();
      inRange = s >= min && s <= max;
    }
    if (!inRange) {
      Fail(path, "must be from " + std::to_string(min) + " to " + std::to_string(max) + ", got " +
                     value.dump());
    }
    // Reached only in range, so the value fits int64_t.
    return value.get<std::int64_t>();
  }

  std::uint8_t Byte(const json& value, const std::string& path, std::int64_t min = 0,
                    std::int64_t max = 255) const {
    // The narrowing keeps the value because no caller passes a max above 255; a min of 1, as for a
    // fail rule's status, rejects 0.
    return static_cast<std::uint8_t>(Integer(value, path, min, max));
  }

  std::string String(const json& value, const std::string& path) const {
    if (!value.is_string()) Fail(path, std::string("expected a string, got ") + value.type_name());
    return value.get<std::string>();
  }

  // A raw INQUIRY field: at most `length` bytes, padded with blanks.
  std::string Field(const json& value, const std::string& path, std::size_t length) const {
    // A longer text fails rather than being cut, and a shorter one is padded to exactly `length`,
    // e.g. "1.04" for a four-byte field stays as is.
    std::string text = String(value, path);
    if (text.size() > length) {
      Fail(path, "must be at most " + std::to_string(length) + " bytes long, got " +
                     std::to_string(text.size()));
    }
    text.resize(length, ' ');
    return text;
  }

  bool Boolean(const json& value, const std::string& path) const {
    if (!value.is_boolean()) Fail(path, std::string("expected true or false, got ") + value.type_name());
    return value.get<bool>();
  }

 private:
  std::string source_;
};

// Returns null for an absent key, so an optional key can be tested and read in one if.
const json* Find(const json& object, std::string_view key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

SystemKind ReadSystem(const Reader& r, const json& value) {
  // Names match exactly and case-sensitively; Fail never returns, so no value follows the last
  // test.
  const std::string name = r.String(value, "platform");
  if (name == "linux") return SystemKind::Linux;
  if (name == "nt6") return SystemKind::Nt6;
  if (name == "nt5") return SystemKind::Nt5;
  if (name == "nt4") return SystemKind::Nt4;
  if (name == "win9x") return SystemKind::Win9x;
  r.Fail("platform", "must be one of linux, nt6, nt5, nt4, win9x, got \"" + name + "\"");
}

AspiSetup ReadAspi(const Reader& r, const json& value) {
  const std::string path = "aspi";
  r.Object(value, path, {"status", "adapters", "immediate", "missing", "comment"});
  AspiSetup aspi;
  // Both keys are proven present here, so the operator[] reads below find them.
  for (std::string_view required : {"status", "adapters"}) {
    if (!Find(value, required)) r.Fail(Reader::Key(path, required), "missing");
  }
  aspi.status = r.Byte(value["status"], Reader::Key(path, "status"));
  aspi.adapters = r.Byte(value["adapters"], Reader::Key(path, "adapters"));
  if (const json* v = Find(value, "immediate")) aspi.immediate = r.Boolean(*v, Reader::Key(path, "immediate"));
  if (const json* v = Find(value, "missing")) {
    const std::string listPath = Reader::Key(path, "missing");
    // Up to two names, each one of the two entry points the emulated library can be made to lack.
    const json& list = r.Array(*v, listPath, 0, 2);
    for (std::size_t i = 0; i < list.size(); ++i) {
      std::string name = r.String(list[i], Reader::Index(listPath, i));
      if (name != "GetASPI32SupportInfo" && name != "SendASPI32Command") {
        r.Fail(Reader::Index(listPath, i),
               "must be GetASPI32SupportInfo or SendASPI32Command, got \"" + name + "\"");
      }
      aspi.missing.push_back(std::move(name));
    }
  }
  return aspi;
}

FailRule ReadFailRule(const Reader& r, const json& value, const std::string& path) {
  // Only opcode is required; absent keys keep FailRule's defaults.
  r.Object(value, path, {"opcode", "status", "after", "sense", "comment"});
  FailRule rule;
  const json* opcode = Find(value, "opcode");
  if (!opcode) r.Fail(Reader::Key(path, "opcode"), "missing");
  rule.opcode = r.Byte(*opcode, Reader::Key(path, "opcode"));
  // A minimum of 1 means a given status is never 0.
  if (const json* v = Find(value, "status")) rule.status = r.Byte(*v, Reader::Key(path, "status"), 1);
  if (const json* v = Find(value, "after")) {
    rule.after = static_cast<std::uint32_t>(r.Integer(*v, Reader::Key(path, "after"), 0, 0xFFFFFFFF));
  }
  if (const json* v = Find(value, "sense")) {
    const std::string sensePath = Reader::Key(path, "sense");
    // Exactly three bytes, with the first limited to 0 to 15 and the other two to a full byte.
    const json& sense = r.Array(*v, sensePath, 3, 3);
    rule.sense[0] = r.Byte(sense[0], Reader::Index(sensePath, 0), 0, 15);
    rule.sense[1] = r.Byte(sense[1], Reader::Index(sensePath, 1));
    rule.sense[2] = r.Byte(sense[2], Reader::Index(sensePath, 2));
  }
  return rule;
}

Medium ReadMedium(const Reader& r, const json& value, const std::string& path) {
  const std::string name = r.String(value, path);
  const std::optional<Medium> medium = MediumFromName(name);
  if (!medium) r.Fail(path, "must be one of none, cd, dvd, bd, got \"" + name + "\"");
  return *medium;
}

char ReadLetter(const Reader& r, const json& value, const std::string& path) {
  const std::string text = r.String(value, path);
  // An empty or longer text becomes '\0' and fails below; a single character goes through
  // toUpperAscii and must then lie in C to Z.
  const char letter = text.size() == 1 ? toUpperAscii(text[0]) : '\0';
  if (letter < 'C' || letter > 'Z') {
    r.Fail(path, "must be one drive letter from C to Z, got \"" + text + "\"");
  }
  return letter;
}

// Only speeds is required; every other key, when absent, leaves DriveSetup's default. Added drives
// in events are read here too, so they obey the same rules.
DriveSetup ReadDrive(const Reader& r, const json& value, const std::string& path) {
  r.Object(value, path,
           {"letter", "port", "target", "lun", "vendor", "product", "revision", "deviceType",
            "capabilities", "speeds", "currentSpeed", "speedCodes", "modeSense10",
            "modeSense10Header", "reportsAddress", "speedChangeMs", "fail", "medium", "streaming",
            "ignoresSetCdSpeed", "access", "comment"});
  DriveSetup d;
  const auto key = [&](std::string_view k) { return Reader::Key(path, k); };
  if (const json* v = Find(value, "letter")) d.letter = ReadLetter(r, *v, key("letter"));
  if (const json* v = Find(value, "port")) d.port = r.Byte(*v, key("port"));
  if (const json* v = Find(value, "target")) d.target = r.Byte(*v, key("target"));
  if (const json* v = Find(value, "lun")) d.lun = r.Byte(*v, key("lun"), 0, 7);
  if (const json* v = Find(value, "vendor")) d.vendor = r.Field(*v, key("vendor"), kVendorFieldLength);
  if (const json* v = Find(value, "product")) d.product = r.Field(*v, key("product"), kProductFieldLength);
  if (const json* v = Find(value, "revision")) d.revision = r.Field(*v, key("revision"), kRevisionFieldLength);
  if (const json* v = Find(value, "deviceType")) d.deviceType = r.Byte(*v, key("deviceType"));
  if (const json* v = Find(value, "capabilities")) {
    const json& caps = r.Array(*v, key("capabilities"), 2, 2);
    for (std::size_t i = 0; i < 2; ++i) d.capabilities[i] = r.Byte(caps[i], Reader::Index(key("capabilities"), i));
  }
  const json* speeds = Find(value, "speeds");
  if (!speeds) r.Fail(key("speeds"), "missing");
  // From 1 to kMaxSpeeds entries, each from 1 to 65535.
  const json& list = r.Array(*speeds, key("speeds"), 1, kMaxSpeeds);
  for (std::size_t i = 0; i < list.size(); ++i) {
    d.speeds.push_back(static_cast<std::uint16_t>(r.Integer(list[i], Reader::Index(key("speeds"), i), 1, 65535)));
  }
  if (const json* v = Find(value, "currentSpeed")) {
    d.currentSpeed = static_cast<std::uint16_t>(r.Integer(*v, key("currentSpeed"), 1, 65535));
  }
  if (const json* v = Find(value, "speedCodes")) {
    // Exactly kSpeedCodeCount entries, gathered into an array that is then stored in the optional
    // as a whole.
    const json& codes = r.Array(*v, key("speedCodes"), kSpeedCodeCount, kSpeedCodeCount);
    std::array<std::uint8_t, kSpeedCodeCount> factors{};
    for (std::size_t i = 0; i < kSpeedCodeCount; ++i) {
      factors[i] = r.Byte(codes[i], Reader::Index(key("speedCodes"), i));
    }
    d.speedCodes = factors;
  }
  if (const json* v = Find(value, "modeSense10")) d.modeSense10 = r.Boolean(*v, key("modeSense10"));
  if (const json* v = Find(value, "modeSense10Header")) {
    // The byte range 4 to 8 checks type and bounds; the test below narrows it to the two allowed
    // values, so 6 passes here and fails there.
    d.modeSense10Header = r.Byte(*v, key("modeSense10Header"), 4, 8);
    if (d.modeSense10Header != 4 && d.modeSense10Header != 8) {
      r.Fail(key("modeSense10Header"), "must be 4 or 8");
    }
  }
  if (const json* v = Find(value, "reportsAddress")) {
    const json& address = r.Array(*v, key("reportsAddress"), 2, 2);
    d.reportsAddress = std::array<std::uint8_t, 2>{
        r.Byte(address[0], Reader::Index(key("reportsAddress"), 0)),
        r.Byte(address[1], Reader::Index(key("reportsAddress"), 1))};
  }
  if (const json* v = Find(value, "speedChangeMs")) {
    d.speedChangeMs = static_cast<std::uint32_t>(r.Integer(*v, key("speedChangeMs"), 0, kMaxSpeedChangeMs));
  }
  if (const json* v = Find(value, "medium")) d.medium = ReadMedium(r, *v, key("medium"));
  if (const json* v = Find(value, "streaming")) d.streaming = r.Boolean(*v, key("streaming"));
  if (const json* v = Find(value, "ignoresSetCdSpeed")) {
    d.ignoresSetCdSpeed = r.Boolean(*v, key("ignoresSetCdSpeed"));
  }
  if (const json* v = Find(value, "access")) {
    const std::string access = r.String(*v, key("access"));
    if (access == "full") {
      d.access = DriveAccess::Full;
    } else if (access == "changesNeedWrite") {
      d.access = DriveAccess::ChangesNeedWrite;
    } else if (access == "denied") {
      d.access = DriveAccess::Denied;
    } else {
      r.Fail(key("access"), "must be one of full, changesNeedWrite, denied, got \"" + access + "\"");
    }
  }
  // Rules are kept in the order given.
  if (const json* v = Find(value, "fail")) {
    const json& rules = r.Array(*v, key("fail"), 0, kMaxFailRules);
    for (std::size_t i = 0; i < rules.size(); ++i) {
      d.fail.push_back(ReadFailRule(r, rules[i], Reader::Index(key("fail"), i)));
    }
  }
  return d;
}

ScenarioEvent ReadEvent(const Reader& r, const json& value, const std::string& path) {
  // atMs and event are required; which of letter, medium and drive may appear depends on the kind.
  r.Object(value, path, {"atMs", "event", "letter", "medium", "drive", "comment"});
  const auto key = [&](std::string_view k) { return Reader::Key(path, k); };
  ScenarioEvent event;
  const json* at = Find(value, "atMs");
  if (!at) r.Fail(key("atMs"), "missing");
  event.atMs = static_cast<std::uint32_t>(r.Integer(*at, key("atMs"), 0, kMaxEventMs));
  const json* kind = Find(value, "event");
  if (!kind) r.Fail(key("event"), "missing");
  const std::string name = r.String(*kind, key("event"));
  // Which other keys each kind takes, and which it needs.
  std::vector<std::string_view> takes;
  if (name == "medium") {
    event.kind = ScenarioEvent::Kind::Medium;
    takes = {"letter", "medium"};
  } else if (name == "resume") {
    event.kind = ScenarioEvent::Kind::Resume;
  } else if (name == "add") {
    event.kind = ScenarioEvent::Kind::Add;
    takes = {"drive"};
  } else if (name == "remove") {
    event.kind = ScenarioEvent::Kind::Remove;
    takes = {"letter"};
  } else {
    // Fail never returns, so event.kind is always set by the time the loop below runs.
    r.Fail(key("event"), "must be one of medium, resume, add, remove, got \"" + name + "\"");
  }
  // A key given to the wrong kind fails, e.g. a "resume" with a letter gets "not used by a
  // \"resume\" event", and a needed key that is absent fails as missing. CheckEvents dereferences
  // letter and drive relying on this.
  for (std::string_view k : {"letter", "medium", "drive"}) {
    const bool given = Find(value, k) != nullptr;
    const bool taken = std::find(takes.begin(), takes.end(), k) != takes.end();
    if (given && !taken) r.Fail(key(k), "not used by a \"" + name + "\" event");
    if (!given && taken) r.Fail(key(k), "missing");
  }
  if (const json* v = Find(value, "letter")) event.letter = ReadLetter(r, *v, key("letter"));
  if (const json* v = Find(value, "medium")) event.medium = ReadMedium(r, *v, key("medium"));
  if (const json* v = Find(value, "drive")) event.drive = ReadDrive(r, *v, key("drive"));
  return event;
}

// Plays the events in time order against the letters in use: a medium
// change or removal names a drive that is there, an added drive takes a
// free letter on a port that exists. Sorts the events by time.
void CheckEvents(const Reader& r, Scenario& scenario) {
  // Sorted indices rather than events, so messages below can still use each event's index as
  // written. stable_sort keeps file order among equal times: atMs [500, 100, 100] gives order [1,
  // 2, 0].
  std::vector<std::size_t> order(scenario.events.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return scenario.events[a].atMs < scenario.events[b].atMs;
  });
  // Letters in use start as those of the initial drives; a drive without a letter takes no part.
  std::vector<char> letters;
  for (const DriveSetup& d : scenario.drives) {
    if (d.letter) letters.push_back(*d.letter);
  }
  for (const std::size_t i : order) {
    const ScenarioEvent& e = scenario.events[i];
    const std::string path = Reader::Index("events", i);
    const auto used = [&](char letter) {
      return std::find(letters.begin(), letters.end(), letter) != letters.end();
    };
    // A medium change or removal must name a letter in use at that moment.
    if (e.kind == ScenarioEvent::Kind::Medium || e.kind == ScenarioEvent::Kind::Remove) {
      if (!used(*e.letter)) {
        r.Fail(Reader::Key(path, "letter"),
               std::string("no drive has letter ") + *e.letter + " at " + std::to_string(e.atMs) +
                   " ms");
      }
      // Removal frees the letter, so a later add may take it, while a later medium change for it
      // fails.
      if (e.kind == ScenarioEvent::Kind::Remove) std::erase(letters, *e.letter);
    } else if (e.kind == ScenarioEvent::Kind::Add) {
      const DriveSetup& d = *e.drive;
      if (d.letter && used(*d.letter)) {
        r.Fail(Reader::Key(path, "drive.letter"),
               std::string("letter ") + *d.letter + " is in use at " + std::to_string(e.atMs) +
                   " ms");
      }
      // Ports are checked only when a ports list was given; without one, ExistingPorts widens to
      // cover the added drive.
      if (scenario.ports &&
          std::find(scenario.ports->begin(), scenario.ports->end(), d.port) ==
              scenario.ports->end()) {
        r.Fail(Reader::Key(path, "drive.port"),
               "port " + std::to_string(d.port) + " is not listed in ports");
      }
      if (d.letter) letters.push_back(*d.letter);
    }
  }
  // Moves the events into time order; the Scenario returned holds them sorted by atMs.
  std::vector<ScenarioEvent> sorted;
  for (const std::size_t i : order) sorted.push_back(std::move(scenario.events[i]));
  scenario.events = std::move(sorted);
}

// Where the parser is, as a key path (drives[1].speeds[2]), so that a
// problem found while parsing names its key as the checks after it do. It
// also refuses what the parsed tree can no longer show: a key given twice in
// one object (the last would silently win) and nesting beyond reason.
class ParsePosition {
 public:
  explicit ParsePosition(const Reader& reader) : reader_(reader) {}

  // Called by the parser for each parse event; returning true keeps every element in the tree.
  bool operator()(int depth, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start:
        // Checked before the frame is pushed, so the path names the container that went too deep.
        if (depth >= kMaxNesting) {
          reader_.Fail(Path(), "nested more than " + std::to_string(kMaxNesting) + " levels deep");
        }
        frames_.push_back(Frame{event == json::parse_event_t::array_start, {}, 0, {}});
        break;
      case json::parse_event_t::key: {
        Frame& frame = frames_.back();
        frame.key = parsed.get<std::string>();
        // The set holds the keys already read in this object; a repeat fails with the path of the
        // repeated key.
        if (!frame.keys.insert(frame.key).second) reader_.Fail(Path(), "key given twice");
        break;
      }
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        // A finished container counts as one element of an enclosing array, like a plain value.
        frames_.pop_back();
        Completed();
        break;
      case json::parse_event_t::value:
        Completed();
        break;
    }
    return true;
  }

  // Joins the frames from outermost inward: an object at "drives", an array at index 1, an object
  // at "speeds" and an array at index 2 give "drives[1].speeds[2]".
  std::string Path() const {
    std::string path;
    for (const Frame& frame : frames_) {
      path = frame.array ? Reader::Index(path, frame.index) : Reader::Key(path, frame.key);
    }
    return path;
  }

 private:
  struct Frame {
    bool array = false;
    std::string key;          // objects: the key being read
    std::size_t index = 0;    // arrays: the element being read
    std::set<std::string> keys;
  };

  // Only arrays advance on a finished element; in an object the next key event replaces the key.
  void Completed() {
    if (!frames_.empty() && frames_.back().array) ++frames_.back().index;
  }

  const Reader& reader_;
  std::vector<Frame> frames_;
};

json ParseTracked(const Reader& r, std::string_view jsonText) {
  ParsePosition position(r);
  try {
    // The callback is passed by reference so `position` still holds where parsing stopped when an
    // exception arrives.
    return json::parse(jsonText.begin(), jsonText.end(), std::ref(position));
  } catch (const json::exception& e) {
    // The library's text without its "[json.exception.…] " tag; a number
    // too large for a double lands here too.
    std::string what = e.what();
    // The tag is removed only when the text starts with "[json.exception" and contains "] ".
    if (const auto tag = what.find("] "); what.rfind("[json.exception", 0) == 0 &&
                                          tag != std::string::npos) {
      what.erase(0, tag + 2);
    }
    const std::string where = position.Path();
    // An error with id 406, the oversized number, is reported without the "not valid JSON" prefix.
    r.Fail(where, (e.id == 406 ? std::string() : std::string("not valid JSON: ")) + what);
  }
}

}  // namespace

std::string_view MediumName(Medium medium) {
  switch (medium) {
    case Medium::None: return "none";
    case Medium::Cd: return "cd";
    case Medium::Dvd: return "dvd";
    case Medium::Bd: return "bd";
  }
  // Reached only for a value outside the four enumerators, which then reads as "cd".
  return "cd";
}

// Built on MediumName, so the two mappings stay in step; matching is exact and case-sensitive.
std::optional<Medium> MediumFromName(std::string_view name) {
  for (Medium m : {Medium::None, Medium::Cd, Medium::Dvd, Medium::Bd}) {
    if (MediumName(m) == name) return m;
  }
  return std::nullopt;
}

// A given ports list is returned sorted. Otherwise every port from 0 to the highest used by any
// drive, initial or added by an event, exists: drives on ports 0 and 3 and an added drive on 5
// give 0 to 5.
std::vector<std::uint8_t> Scenario::ExistingPorts() const {
  if (ports) {
    std::vector<std::uint8_t> sorted = *ports;
    std::sort(sorted.begin(), sorted.end());
    return sorted;
  }
  std::vector<std::uint8_t> result;
  // Drives that appear later sit on ports that exist from the start.
  std::optional<std::uint8_t> highestPort;
  for (const auto& d : drives) highestPort = std::max(highestPort.value_or(0), d.port);
  for (const auto& e : events) {
    if (e.drive) highestPort = std::max(highestPort.value_or(0), e.drive->port);
  }
  // No drives at all, initial or added, gives no ports.
  if (!highestPort) return result;
  const std::uint8_t highest = *highestPort;
  // The unsigned counter lets p reach 256 and stop when highest is 255; a uint8_t counter would
  // wrap to 0 and never end.
  for (unsigned p = 0; p <= highest; ++p) result.push_back(static_cast<std::uint8_t>(p));
  return result;
}

// Parsing, the top-level key check, the sections, the cross-checks and CheckEvents run in that
// order, and the first problem found throws.
Scenario ParseScenario(std::string_view jsonText, std::string_view source) {
  const Reader r(source);
  json root = ParseTracked(r, jsonText);
  r.Object(root, "", {"platform", "aspi", "drives", "ports", "portsOpen", "events", "comment"});

  Scenario scenario;
  // Absent keys leave the Scenario's defaults, e.g. the system when platform is absent.
  if (const json* v = Find(root, "portsOpen")) scenario.portsOpen = r.Boolean(*v, "portsOpen");
  scenario.source = source;
  if (const json* v = Find(root, "platform")) scenario.system = ReadSystem(r, *v);
  // "aspi": null, as in the demo, is treated like an absent key and leaves scenario.aspi empty.
  if (const json* v = Find(root, "aspi"); v && !v->is_null()) scenario.aspi = ReadAspi(r, *v);
  if (const json* v = Find(root, "drives")) {
    const json& drives = r.Array(*v, "drives", 0, kMaxDrives);
    for (std::size_t i = 0; i < drives.size(); ++i) {
      scenario.drives.push_back(ReadDrive(r, drives[i], Reader::Index("drives", i)));
    }
  }
  if (const json* v = Find(root, "ports")) {
    const json& ports = r.Array(*v, "ports", 0, kMaxPorts);
    std::vector<std::uint8_t> list;
    for (std::size_t i = 0; i < ports.size(); ++i) {
      const std::uint8_t port = r.Byte(ports[i], Reader::Index("ports", i));
      // A port listed twice fails at its second position.
      if (std::find(list.begin(), list.end(), port) != list.end()) {
        r.Fail(Reader::Index("ports", i), "port " + std::to_string(port) + " is listed twice");
      }
      list.push_back(port);
    }
    scenario.ports = std::move(list);
  }
  if (const json* v = Find(root, "events")) {
    const json& events = r.Array(*v, "events", 0, kMaxEvents);
    for (std::size_t i = 0; i < events.size(); ++i) {
      scenario.events.push_back(ReadEvent(r, events[i], Reader::Index("events", i)));
    }
  }

  // Cross-checks: a letter names one drive, an address holds one drive, and
  // a drive sits on a port that exists.
  for (std::size_t i = 0; i < scenario.drives.size(); ++i) {
    // Each drive is compared with every earlier one, so a clash is reported at the later index:
    // drives[0] and drives[2] both on letter E fail at drives[2].letter. Drives without a letter
    // never clash on letters.
    const DriveSetup& d = scenario.drives[i];
    for (std::size_t j = 0; j < i; ++j) {
      const DriveSetup& other = scenario.drives[j];
      if (d.letter && other.letter == d.letter) {
        r.Fail(Reader::Key(Reader::Index("drives", i), "letter"),
               std::string("letter ") + *d.letter + " is already used by drives[" +
                   std::to_string(j) + "]");
      }
      if (other.port == d.port && other.target == d.target && other.lun == d.lun) {
        r.Fail(Reader::Key(Reader::Index("drives", i), "target"),
               "port " + std::to_string(d.port) + ", target " + std::to_string(d.target) +
                   ", lun " + std::to_string(d.lun) + " is already the address of drives[" +
                   std::to_string(j) + "]");
      }
    }
    if (scenario.ports &&
        std::find(scenario.ports->begin(), scenario.ports->end(), d.port) == scenario.ports->end()) {
      r.Fail(Reader::Key(Reader::Index("drives", i), "port"),
             "port " + std::to_string(d.port) + " is not listed in ports");
    }
  }
  // Runs last because it needs the ports list and the initial drives' letters read above.
  CheckEvents(r, scenario);
  return scenario;
}

std::string_view BuiltinScenarioText(std::string_view name) {
  // Only "demo" is built in; any other name gives an empty view.
  if (name == "demo") return kDemoScenario;
  return {};
}

Scenario LoadScenario(std::string_view pathOrName) {
  // A built-in name is used even if a file of that name exists.
  if (const std::string_view builtin = BuiltinScenarioText(pathOrName); !builtin.empty()) {
    return ParseScenario(builtin, pathOrName);
  }
  const std::string path(pathOrName);
  if (path.empty()) throw ScenarioError("no scenario named: give a scenario file or demo");
  std::string error;
  // The file is read with the byte cap, and its path becomes the source named in every error
  // message.
  const std::optional<std::string> text = ReadRegularFile(path, kMaxScenarioBytes, error);
  if (!text) throw ScenarioError(path + ": cannot open the scenario file: " + error);
  return ParseScenario(*text, path);
}

}  // namespace tachyra::platform::emulated
