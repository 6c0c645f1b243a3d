// GoogleTest over one QApplication on a virtual screen.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

int main(int argc, char** argv) {
  // Listing the tests at build time runs this too: never ask for a display,
  // and give Qt a runtime folder of this process's own rather than a shared
  // default.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  std::string ownRuntime;
  if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
    std::error_code error;
    std::string pattern =
        (std::filesystem::temp_directory_path(error) / "tachyra-ui-XXXXXX").string();
    if (!error && ::mkdtemp(pattern.data()) != nullptr) {
      ownRuntime = pattern;
      qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(ownRuntime));
    }
  }
  ::testing::InitGoogleTest(&argc, argv);
  int result = 0;
  {
    QApplication app(argc, argv);
    result = RUN_ALL_TESTS();
  }
  if (!ownRuntime.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(ownRuntime, ignored);
  }
  return result;
}
