// One instance per user: the lock decides, the socket carries the request
// to show the window, and a socket left by a killed process is recovered.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include "app/app_context.h"
#include "ui/single_instance.h"
#include "ui/speed_app.h"
#include "ui/speed_dlg.h"
#include "ui/tray_icon.h"
#include "bay.h"
#include "ui_fixture.h"

namespace tachyra::ui::test {

using testing::Bay;
using testing::Transport;

namespace {

// The first claim takes the lock. A later claim on the same folder finds it held, and asks the
// holder over the socket to show itself.
TEST(SingleInstance, ALaterStartAsksTheRunningOneToShowItself) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  SingleInstance first(folder.path());
  ASSERT_EQ(first.Claim(), SingleInstance::Role::Primary);
  // The spy is attached before the second claim, so the request it sends cannot be missed.
  QSignalSpy shown(&first, &SingleInstance::showRequested);

  SingleInstance second(folder.path());
  EXPECT_EQ(second.Claim(), SingleInstance::Role::Secondary);
  // The request travels over the socket, so the event loop must run for up to 5 s before the
  // signal can arrive.
  EXPECT_TRUE(shown.wait(5000));
  EXPECT_EQ(shown.count(), 1);

  // The name stays with the first one.
  SingleInstance third(folder.path());
  EXPECT_EQ(third.Claim(), SingleInstance::Role::Secondary);
  // QTRY_COMPARE keeps the event loop running until the third request has been delivered as well.
  QTRY_COMPARE(shown.count(), 2);
}

TEST(SingleInstance, NamesArePerUser) {
  // No claim is made here; the names depend only on the folder and the user's id, and the folder
  // need not exist.
  SingleInstance instance("/some/folder");
  const QString uid = QString::number(getuid());
  EXPECT_EQ(instance.LockPath(), "/some/folder/tachyra-" + uid + ".lock");
  EXPECT_EQ(instance.SocketPath(), "/some/folder/tachyra-" + uid + ".socket");
}

TEST(SingleInstance, TheLockIsFreedWithItsHolder) {
  QTemporaryDir folder;
  {
    // The inner scope destroys the holder before the next claim.
    SingleInstance first(folder.path());
    ASSERT_EQ(first.Claim(), SingleInstance::Role::Primary);
  }
  SingleInstance next(folder.path());
  // Primary again shows that the lock went away with the object that held it.
  EXPECT_EQ(next.Claim(), SingleInstance::Role::Primary);
}

TEST(SingleInstance, RecoversTheSocketOfAKilledProcess) {
  QTemporaryDir folder;
  // The probe is used only for its socket path and never claims.
  SingleInstance probe(folder.path());
  // What a process killed while listening leaves behind: the socket file,
  // with nobody listening on it.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray path = QFile::encodeName(probe.SocketPath());
  // The path must fit with room for the final zero, which the zeroed address already supplies.
  ASSERT_LT(static_cast<std::size_t>(path.size()), sizeof(address.sun_path));
  std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
  // Binding creates the socket file. Closing without listening leaves that file with nobody behind
  // it.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ::close(fd);
  ASSERT_TRUE(QFile::exists(probe.SocketPath()));

  SingleInstance first(folder.path());
  // The left-over file must not turn the new instance into a secondary one.
  ASSERT_EQ(first.Claim(), SingleInstance::Role::Primary);
  QSignalSpy shown(&first, &SingleInstance::showRequested);
  SingleInstance second(folder.path());
  EXPECT_EQ(second.Claim(), SingleInstance::Role::Secondary);
  // The socket recreated by the primary must carry a real request.
  EXPECT_TRUE(shown.wait(5000));
}

TEST(SingleInstance, AnUnusableFolderRunsUnguarded) {
  // No lock can be made in a folder that does not exist, so the program runs without the
  // single-instance guard.
  SingleInstance instance("/nonexistent/folder/for/tachyra");
  EXPECT_EQ(instance.Claim(), SingleInstance::Role::Unguarded);
}

TEST(SpeedApp, ASecondStartTouchesNeitherDrivesNorSettings) {
  QTemporaryDir folder;
  SingleInstance running(folder.path());
  ASSERT_EQ(running.Claim(), SingleInstance::Role::Primary);
  QSignalSpy shown(&running, &SingleInstance::showRequested);
  bool contextMade = false;
  // The factory only records that it was called; a second start must never reach it.
  CSpeedApp second(
      [&contextMade]() -> std::unique_ptr<app::AppContext> {
        contextMade = true;
        return nullptr;
      },
      folder.path());
  // InitInstance ends at once with 0, before any context is made, and only sends the show request.
  EXPECT_EQ(second.InitInstance(), 0);
  EXPECT_FALSE(contextMade);
  EXPECT_TRUE(shown.wait(5000));
}

TEST(SpeedApp, AFailedStartUpEndsTheProgramAfterItsMessages) {
  QTemporaryDir folder;
  // With the transport left down, start-up itself brings it up and fails, which raises the two
  // warnings.
  Bay bay(R"json({ "aspi": null, "drives": [] })json", Transport::Down);
  CSpeedApp program([&bay] { return bay.TakeContext(); }, folder.path());
  ModalAnswerer answerer;
  // A failed start makes InitInstance return 1 once both boxes have been answered.
  EXPECT_EQ(program.InitInstance(), 1);
  ASSERT_EQ(answerer.boxes.size(), 2u);
  EXPECT_EQ(answerer.boxes[1].text, "No CD-ROM drives found");
  // Nothing of the program is left on the screen.
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    EXPECT_FALSE(widget->isVisible()) << widget->metaObject()->className();
  }
}

// Returns the first top-level main window, or nullptr when none exists yet, as before InitInstance
// has built it.
CSpeedDlg* MainWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* window = qobject_cast<CSpeedDlg*>(widget)) return window;
  }
  return nullptr;
}

TEST(SpeedApp, ASecondStartBringsTheHiddenWindowBack) {
  QTemporaryDir folder;
  Bay bay(R"json({ "drives": [ { "letter": "E", "port": 0, "target": 1, "vendor": "ORBITEK",
    "product": "CD-ROM OK-5240", "revision": "2.1", "speeds": [706, 1411] } ] })json", Transport::Down);
  // A stored list keeps the prompt from blocking start-up.
  bay.registry.StoreText("ORBITEK CD-ROM OK-5240  ", "Speed List", "65535,");
  CSpeedApp program([&bay] { return bay.TakeContext(); }, folder.path());

  bool hidden = false;
  bool shownAgain = false;
  // A zero-delay shot runs once InitInstance has started its event loop. It hides the window, then
  // makes a second claim, which is destroyed again at the end of the lambda.
  QTimer::singleShot(0, [&] {
    CSpeedDlg* window = MainWindow();
    ASSERT_NE(window, nullptr);
    window->hide();
    hidden = !window->isVisible();
    SingleInstance second(folder.path());
    EXPECT_EQ(second.Claim(), SingleInstance::Role::Secondary);
  });
  // The request arrives through this instance's event loop: wait for it.
  QElapsedTimer clock;
  clock.start();
  QTimer poll;
  poll.setInterval(20);
  // Polling runs inside InitInstance's loop, so the show request can be handled between ticks.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    CSpeedDlg* window = MainWindow();
    // Ticks before the window exists do nothing.
    if (window == nullptr) return;
    shownAgain = hidden && window->isVisible();
    // The 10 s limit ends the run through Exit even if the window never comes back, so the test
    // fails instead of hanging.
    if (shownAgain || clock.elapsed() > 10000) {
      poll.stop();
      window->TrayIcon()->ExitAction().trigger();
    }
  });
  poll.start();
  EXPECT_EQ(program.InitInstance(), 0);
  EXPECT_TRUE(hidden);
  EXPECT_TRUE(shownAgain);
}

}  // namespace
}  // namespace tachyra::ui::test
