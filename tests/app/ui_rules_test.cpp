// Rules both desktop front ends take from app/: the factor field, the link
// target of a label, the start-up messages and the Detect progress texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/contact.h"
#include "app/detect.h"
#include "app/factor_input.h"
#include "app/help_document.h"
#include "app/main_window_state.h"
#include "../settings/temp_folder.h"

namespace tachyra::app {
namespace {

// Whitespace around the number and a leading plus sign are accepted; other text, an inner space or
// a bare sign are not integers. Integers outside 1 to 100 get the range message, even ones too
// long for an int.
TEST(ReadFactor, AcceptsIntegersInRangeAndNamesWhatIsWrong) {
  struct Case {
    const char* text;
    std::optional<int> factor;
    const char* message;
  } cases[] = {
      {"8", 8, ""},
      {" +12\t", 12, ""},
      {"1", 1, ""},
      {"100", 100, ""},
      {"", std::nullopt, "Please enter an integer."},
      {"abc", std::nullopt, "Please enter an integer."},
      {"8x", std::nullopt, "Please enter an integer."},
      {"-", std::nullopt, "Please enter an integer."},
      {"1 2", std::nullopt, "Please enter an integer."},
      {"0", std::nullopt, "Please enter an integer between 1 and 100."},
      {"101", std::nullopt, "Please enter an integer between 1 and 100."},
      {"-5", std::nullopt, "Please enter an integer between 1 and 100."},
      {"99999999999", std::nullopt, "Please enter an integer between 1 and 100."},
      {"-99999999999", std::nullopt, "Please enter an integer between 1 and 100."},
  };
  for (const Case& c : cases) {
    const FactorInput input = ReadFactor(c.text);
    EXPECT_EQ(input.factor, c.factor) << '"' << c.text << '"';
    EXPECT_EQ(input.message, c.message) << '"' << c.text << '"';
  }
}

// The capacity named is 127, the number of speeds a list holds before its terminator.
TEST(ListFullMessage, NamesTheCapacity) {
  EXPECT_EQ(ListFullMessage(),
            "The speed list is full (127 speeds). Remove a speed before adding another.");
}

// Only an exact, case-sensitive match becomes a mailto link: upper case or a trailing space leaves
// the text as it is, and the web address is never turned into a mail link.
TEST(LinkTarget, OnlyTheExactContactAddressBecomesAMailLink) {
  EXPECT_EQ(LinkTarget(kContactEmail), std::string("mailto:") + kContactEmail);
  EXPECT_EQ(LinkTarget("HELP@TACHYRA.EXAMPLE"), "HELP@TACHYRA.EXAMPLE");
  EXPECT_EQ(LinkTarget(std::string(kContactEmail) + " "), std::string(kContactEmail) + " ");
  EXPECT_EQ(LinkTarget(kWebAddress), kWebAddress);
}

// With no transport, the detail goes with the first of the two messages and the drive message has
// none. With no drives, the detail goes with that single message.
TEST(StartupMessages, NoTransportSaysBothNoDrivesSaysOneReadySaysNothing) {
  const auto none = StartupMessages(StartResult::NoTransport, "why");
  ASSERT_EQ(none.size(), 2u);
  EXPECT_EQ(none[0].text, "Unable to initialize WNASPI32.DLL");
  EXPECT_EQ(none[0].detail, "why");
  EXPECT_EQ(none[1].text, "No CD-ROM drives found");
  EXPECT_EQ(none[1].detail, "");
  const auto empty = StartupMessages(StartResult::NoDrives, "why");
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty[0].text, "No CD-ROM drives found");
  EXPECT_EQ(empty[0].detail, "why");
  EXPECT_TRUE(StartupMessages(StartResult::Ready, "why").empty());
}

TEST(DetectProgressLabel, NamesTheFactorTried) {
  EXPECT_EQ(DetectProgressLabel(DetectProgress{48, 47, 48}), "Trying 48 X...");
}

// Folders are searched in the given order and the first that holds a regular file of that name
// wins. An empty path yields nothing, a directory with the document's name is passed over, and no
// match gives nullopt.
TEST(FindHelpDocument, TheFirstFolderThatHoldsTheFileWins) {
  namespace fs = std::filesystem;
  const tachyra::testing::TempFolder folder;
  const fs::path root = folder.path();
  const fs::path a = root / "a", b = root / "b", c = root / "c";
  for (const fs::path& folder : {a, b, c}) fs::create_directories(folder);
  // put('x') makes each file exist with some content.
  std::ofstream(b / kHelpDocumentName).put('x');
  std::ofstream(c / kHelpDocumentName).put('x');
  // A folder of that name is no document.
  fs::create_directories(a / kHelpDocumentName);
  EXPECT_EQ(FindHelpDocument({fs::path(), a, b, c}), b / kHelpDocumentName);
  EXPECT_EQ(FindHelpDocument({c, b}), c / kHelpDocumentName);
  EXPECT_EQ(FindHelpDocument({a, root / "missing"}), std::nullopt);
}

}  // namespace
}  // namespace tachyra::app
