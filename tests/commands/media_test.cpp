// Answers of GET CONFIGURATION and GET PERFORMANCE read with every length
// checked, the medium of each profile, the medium units, and the speed that
// SET STREAMING is given.
#include "commands/media.h"

#include <gtest/gtest.h>

#include <vector>

#include "commands/drive_commands.h"
#include "platform/bytes.h"

namespace tachyra::commands {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A GET CONFIGURATION answer: header with `profile`, then `features`; the
// data length says `claimed` bytes follow byte 3 (default: the true count).
Bytes ConfigAnswer(std::uint16_t profile, const Bytes& features, std::optional<std::uint32_t> claimed = {}) {
  Bytes a(8, 0);
  a.insert(a.end(), features.begin(), features.end());
  const std::uint32_t n = claimed.value_or(static_cast<std::uint32_t>(a.size() - 4));
  platform::putBe32(a, 0, n);
  platform::putBe16(a, 6, profile);
  return a;
}

const Bytes kCore = {0x00, 0x01, 0x0B, 0x08, 0, 0, 0, 1, 0, 0, 0, 0};
const Bytes kStreaming = {0x01, 0x07, 0x05, 0x04, 0x1F, 0, 0, 0};

TEST(ParseConfiguration, ReadsProfileAndStreamingWithinTheAnswer) {
  struct Case {
    const char* name;
    Bytes answer;
    std::optional<std::uint16_t> profile;  // none: no configuration
    bool streaming;
  };
  Bytes cutStreaming = ConfigAnswer(0x0010, kStreaming);
  cutStreaming.resize(cutStreaming.size() - 1);
  const Case cases[] = {
      {"DVD-ROM with streaming", ConfigAnswer(0x0010, kStreaming), 0x0010, true},
      {"streaming after another feature", ConfigAnswer(0x0040, [] {
         Bytes f = kCore;
         f.insert(f.end(), kStreaming.begin(), kStreaming.end());
         return f;
       }()), 0x0040, true},
      {"CD-ROM without features", ConfigAnswer(0x0008, {}), 0x0008, false},
      {"feature beyond the data length is not read",
       ConfigAnswer(0x0010, kStreaming, 4), 0x0010, false},
      {"descriptor cut by the buffer", cutStreaming, 0x0010, false},
      {"data length far beyond the buffer", ConfigAnswer(0x0010, kStreaming, 0xFFFFFFFF), 0x0010, true},
      {"additional length beyond the answer", ConfigAnswer(0x0010, {0x01, 0x07, 0x05, 0xFF, 0, 0, 0, 0}),
       0x0010, false},
      {"header cut short", Bytes{0, 0, 0, 4, 0, 0, 0}, std::nullopt, false},
      {"data length too short for the header", ConfigAnswer(0x0010, kStreaming, 2), std::nullopt, false},
  };
  for (const auto& c : cases) {
    const auto config = ParseConfiguration(c.answer);
    ASSERT_EQ(config.has_value(), c.profile.has_value()) << c.name;
    if (!config) continue;
    EXPECT_EQ(config->currentProfile, *c.profile) << c.name;
    EXPECT_EQ(config->realTimeStreaming, c.streaming) << c.name;
  }
}

TEST(ParseConfiguration, WalkOfZeroLengthDescriptorsEnds) {
  // 4-byte descriptors without content fill a large answer: the walk still
  // moves forward and ends at the buffer.
  const Bytes answer = ConfigAnswer(0x0008, Bytes(4000, 0));
  const auto config = ParseConfiguration(answer);
  ASSERT_TRUE(config);
  EXPECT_FALSE(config->realTimeStreaming);
}

// A GET PERFORMANCE answer of write speed descriptors with these read speeds.
Bytes PerformanceAnswer(const std::vector<std::uint32_t>& reads, std::optional<std::uint32_t> claimed = {}) {
  Bytes a(8, 0);
  for (std::uint32_t r : reads) {
    Bytes d(16, 0);
    platform::putBe32(d, 8, r);
    a.insert(a.end(), d.begin(), d.end());
  }
  const std::uint32_t n = claimed.value_or(static_cast<std::uint32_t>(a.size() - 4));
  platform::putBe32(a, 0, n);
  return a;
}

TEST(ParseReadSpeeds, DistinctSpeedsOfWholeDescriptorsAscending) {
  struct Case {
    const char* name;
    Bytes answer;
    std::vector<std::uint32_t> speeds;
  };
  Bytes cut = PerformanceAnswer({22160, 11080});
  cut.resize(cut.size() - 1);
  const Case cases[] = {
      {"fastest first, repeated", PerformanceAnswer({22160, 11080, 11080, 5540}), {5540, 11080, 22160}},
      {"zero read speeds left out", PerformanceAnswer({0, 2770}), {2770}},
      {"only what the data length covers", PerformanceAnswer({22160, 11080}, 4 + 16), {22160}},
      {"a descriptor cut by the buffer", cut, {22160}},
      {"length beyond the buffer", PerformanceAnswer({8467}, 0xFFFFFFFF), {8467}},
      {"data length below the header", PerformanceAnswer({8467}, 1), {}},
      {"header only", PerformanceAnswer({}), {}},
      {"shorter than a header", Bytes{0, 0, 0}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseReadSpeeds(c.answer), c.speeds) << c.name;
}

TEST(MediumOfProfile, GroupsTheMmcProfiles) {
  const std::pair<std::uint16_t, Medium> cases[] = {
      {0x0000, Medium::None}, {0x0008, Medium::Cd},  {0x000A, Medium::Cd},  {0x0010, Medium::Dvd},
      {0x0016, Medium::Dvd},  {0x001B, Medium::Dvd}, {0x002B, Medium::Dvd}, {0x0040, Medium::Bd},
      {0x0043, Medium::Bd},   {0x0002, Medium::Unknown}, {0x0017, Medium::Unknown},
      {0x0050, Medium::Unknown}, {0xFFFF, Medium::Unknown}};
  for (auto [profile, medium] : cases) {
    EXPECT_EQ(MediumOfProfile(profile), medium) << std::hex << profile;
  }
}

TEST(MediumUnits, FactorsOfEachMedium) {
  // DVD 1X = 1,385 KB/s, BD 1X = 4,495.5 KB/s; the CD factor is SpeedToKbps.
  EXPECT_EQ(FactorToKbps(16, Medium::Dvd), 22160);
  EXPECT_EQ(FactorToKbps(8, Medium::Dvd), 11080);
  EXPECT_EQ(FactorToKbps(2, Medium::Bd), 8991);
  EXPECT_EQ(FactorToKbps(1, Medium::Bd), 4496);
  for (int x : {0, 1, 12, 40, 52}) EXPECT_EQ(FactorToKbps(x, Medium::Cd), SpeedToKbps(x)) << x;
  EXPECT_EQ(FactorToKbps(1, Medium::None), std::nullopt);
  EXPECT_EQ(FactorToKbps(-1, Medium::Dvd), std::nullopt);
  EXPECT_EQ(FactorToKbps(4'000'000, Medium::Bd), std::nullopt);  // beyond 32 bits

  EXPECT_EQ(KbpsToFactorTenths(22160, Medium::Dvd), 160);
  EXPECT_EQ(KbpsToFactorTenths(22160, Medium::Cd), 1256);  // "125 X" on the CD scale
  EXPECT_EQ(KbpsToFactorTenths(8467, Medium::Dvd), 61);
  EXPECT_EQ(KbpsToFactorTenths(4495, Medium::Bd), 10);
  EXPECT_EQ(KbpsToFactorTenths(706, Medium::Unknown), std::nullopt);
}

TEST(StreamingSpeedFor, PicksAnOfferedSpeed) {
  const std::vector<std::uint32_t> offered = {5540, 11080, 22160};
  EXPECT_EQ(StreamingSpeedFor(11080, offered), 11080u);
  EXPECT_EQ(StreamingSpeedFor(15000, offered), 11080u);    // the highest not above
  EXPECT_EQ(StreamingSpeedFor(1000, offered), 5540u);      // none is: the lowest
  EXPECT_EQ(StreamingSpeedFor(0xFFFF, offered), 22160u);   // maximum: the highest
  EXPECT_EQ(StreamingSpeedFor(70000, offered), 22160u);
  EXPECT_EQ(StreamingSpeedFor(8467, {}), 8467u);           // nothing offered: as asked
  EXPECT_EQ(StreamingSpeedFor(0xFFFF, {}), 0xFFFFu);
  EXPECT_EQ(StreamingSpeedFor(-5, {}), 0u);
}

}  // namespace
}  // namespace tachyra::commands
