#include "ui/single_instance.h"

#include <QByteArray>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tachyra::ui {

namespace {

constexpr char kShowRequest[] = "show\n";
// A request is one short line; nothing longer is read.
constexpr qint64 kMaxRequestBytes = 64;
constexpr int kWriteTimeoutMs = 2000;

QString UserName(const QString& suffix) {
  return QStringLiteral("tachyra-%1.%2").arg(static_cast<qulonglong>(getuid())).arg(suffix);
}

}  // namespace

SingleInstance::SingleInstance(QString folder, QObject* parent)
    : QObject(parent), folder_(std::move(folder)) {
  if (folder_.isEmpty()) {
    folder_ = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  }
  if (folder_.isEmpty()) {
    folder_ = QDir::tempPath();
  }
}

SingleInstance::~SingleInstance() {
  if (server_ != nullptr) {
    server_->close();
  }
  if (lockFd_ >= 0) {
    ::close(lockFd_);
  }
}

QString SingleInstance::LockPath() const { return QDir(folder_).filePath(UserName("lock")); }

QString SingleInstance::SocketPath() const { return QDir(folder_).filePath(UserName("socket")); }

SingleInstance::Role SingleInstance::Claim() {
  const QByteArray lockPath = QFile::encodeName(LockPath());
  lockFd_ = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lockFd_ < 0) {
    return Role::Unguarded;
  }
  if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
    ::close(lockFd_);
    lockFd_ = -1;
    // Whether or not the message gets through, the running instance keeps
    // the name: this one ends.
    TellRunningInstance();
    return Role::Secondary;
  }
  // We hold the lock, so a socket file that is there belongs to a process
  // that has died.
  QLocalServer::removeServer(SocketPath());
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  connect(server_, &QLocalServer::newConnection, this, &SingleInstance::OnNewConnection);
  // Without the socket this instance still runs; later starts then end
  // without reaching it.
  server_->listen(SocketPath());
  return Role::Primary;
}

bool SingleInstance::TellRunningInstance() {
  for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
    QLocalSocket socket;
    socket.connectToServer(SocketPath());
    if (socket.waitForConnected(kWriteTimeoutMs)) {
      socket.write(kShowRequest);
      const bool written = socket.waitForBytesWritten(kWriteTimeoutMs);
      socket.disconnectFromServer();
      return written;
    }
    QThread::msleep(kConnectPauseMs);
  }
  return false;
}

void SingleInstance::OnNewConnection() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    auto received = std::make_shared<QByteArray>();
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, received] {
      received->append(socket->read(kMaxRequestBytes - received->size()));
      if (!received->contains('\n') && received->size() < kMaxRequestBytes) {
        return;  // the rest of the line is still on its way
      }
      if (received->startsWith(kShowRequest)) {
        emit showRequested();
      }
      socket->disconnectFromServer();
    });
  }
}

}  // namespace tachyra::ui
