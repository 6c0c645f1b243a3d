// Where help is found, and which keys ask for it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QWidget>

#include "ui/help_document.h"
#include "ui_fixture.h"

namespace tachyra::ui::test {
namespace {

// Creates an empty file named kHelpDocumentName in the folder and closes it when the QFile goes
// out of scope; the tests below show that an empty file is enough for the lookup to find it.
void Touch(const QString& folder) {
  QFile file(QDir(folder).filePath(kHelpDocumentName));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

// Folder a holds no document while b and c both do, so the answer depends only on the order of the
// list: {a, b, c} gives b's file and {c, b} gives c's.
TEST(HelpDocument, TheFirstFolderThatHoldsItWins) {
  QTemporaryDir a, b, c;
  Touch(b.path());
  Touch(c.path());
  EXPECT_EQ(FindHelpDocument({a.path(), b.path(), c.path()}),
            QDir(b.path()).filePath(kHelpDocumentName));
  EXPECT_EQ(FindHelpDocument({c.path(), b.path()}), QDir(c.path()).filePath(kHelpDocumentName));
  // Neither a folder without the document nor an empty path entry yields a match, so the result is
  // nullopt rather than a path.
  EXPECT_EQ(FindHelpDocument({a.path(), QString()}), std::nullopt);
  // A folder of that name is no document.
  QDir(a.path()).mkdir(kHelpDocumentName);
  EXPECT_EQ(FindHelpDocument({a.path()}), std::nullopt);
}

// Expects exactly four folders in a fixed order: the current folder, the executable's folder, a
// folder ending in /doc/tachyra, then share/doc beside the executable's parent.
TEST(HelpDocument, SearchesTheCurrentFolderFirst) {
  const QStringList folders = HelpSearchFolders();
  ASSERT_EQ(folders.size(), 4);
  EXPECT_EQ(folders[0], QDir::currentPath());
  EXPECT_EQ(folders[1], QCoreApplication::applicationDirPath());
  // Only the suffix is checked, because the leading part of this folder is not fixed by the test.
  EXPECT_TRUE(folders[2].endsWith("/doc/tachyra")) << folders[2].toStdString();
  // A package installed under another prefix: beside bin/, in share/doc.
  EXPECT_EQ(folders[3], QDir::cleanPath(QCoreApplication::applicationDirPath() +
                                        "/../share/doc/tachyra"));
}

// Moves the process into a folder holding the document and expects exactly one URL, that file, to
// be opened; catcher.opened collects what OpenHelpDocument asks to open.
TEST(HelpDocument, OpensTheDocumentOfTheCurrentFolder) {
  UrlCatcher catcher;
  QTemporaryDir folder;
  Touch(folder.path());
  const QString previous = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(folder.path()));
  OpenHelpDocument();
  // The previous folder is restored before the assertions, so a failing ASSERT cannot leave later
  // tests running in the temporary folder.
  QDir::setCurrent(previous);
  ASSERT_EQ(catcher.opened.size(), 1);
  EXPECT_EQ(catcher.opened[0], QUrl::fromLocalFile(QDir(folder.path()).filePath(kHelpDocumentName)));
}

// F1 with the keypad modifier still asks for help, while Shift, Ctrl or Alt each stop it, and F2
// never asks.
TEST(HelpDocument, F1WithoutShiftCtrlOrAltAsksForHelp) {
  int asked = 0;
  HelpKeyFilter filter([&asked] { ++asked; });
  QWidget widget;
  widget.installEventFilter(&filter);
  const struct {
    int key;
    Qt::KeyboardModifiers modifiers;
    int expected;
  } cases[] = {
      {Qt::Key_F1, Qt::NoModifier, 1},     {Qt::Key_F1, Qt::KeypadModifier, 1},
      {Qt::Key_F1, Qt::ShiftModifier, 0},  {Qt::Key_F1, Qt::ControlModifier, 0},
      {Qt::Key_F1, Qt::AltModifier, 0},    {Qt::Key_F2, Qt::NoModifier, 0},
  };
  for (const auto& c : cases) {
    // The counter is reset for each case so a call left over from the previous press cannot be
    // counted.
    asked = 0;
    QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers);
    QCoreApplication::sendEvent(&widget, &press);
    // Prints the key and the raw modifier bits so a failure names its case.
    EXPECT_EQ(asked, c.expected) << c.key << " " << c.modifiers.toInt();
  }
}

}  // namespace
}  // namespace tachyra::ui::test
