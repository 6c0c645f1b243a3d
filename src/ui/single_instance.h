// One running Tachyra per user. The first start holds an exclusive lock on a
// file in the user's runtime folder for its whole life and listens on a
// local socket beside it; a later start finds the lock taken, tells the
// running one through the socket to show its window, and ends.
//
// The lock, not the socket, decides who runs: two starts at the same moment
// cannot both get it, and the kernel drops it when its holder dies, however
// it dies. Only the lock's holder removes a socket left by a killed process,
// so that recovery cannot take the name from a live instance.
#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace tachyra::ui {

class SingleInstance : public QObject {
  Q_OBJECT

 public:
  enum class Role {
    Primary,    // this process runs; requests to show arrive as showRequested
    Secondary,  // another one runs and has been asked to show its window
    Unguarded,  // the lock file cannot be used: run without the guard
  };

  // `folder`: where the lock and the socket live; empty for the user's
  // runtime folder.
  explicit SingleInstance(QString folder = {}, QObject* parent = nullptr);
  ~SingleInstance() override;

  Role Claim();

  // Per-user names: "tachyra-<uid>.lock" and "tachyra-<uid>.socket".
  QString LockPath() const;
  QString SocketPath() const;

  // How long a later start keeps trying to reach the running one, which
  // listens a moment after it took the lock.
  static constexpr int kConnectAttempts = 50;
  static constexpr int kConnectPauseMs = 100;

 signals:
  void showRequested();

 private:
  bool TellRunningInstance();
  void OnNewConnection();

  QString folder_;
  int lockFd_ = -1;
  QLocalServer* server_ = nullptr;
};

}  // namespace tachyra::ui
