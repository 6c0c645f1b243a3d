// The real program, started more than once on Qt's virtual screen: only the
// first start runs; later ones end at once, touching neither the drives nor
// the settings, and an instance killed with SIGTERM does not block the next.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

constexpr int kStartMs = 30000;

class TachyraProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    ASSERT_TRUE(QDir(dir_.path()).mkdir("run"));
    QFile::setPermissions(Path("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile settings(Path("settings.reg"));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    // A list for every demo drive, so that no prompt waits for an answer.
    settings.write(
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Tachyra\\VELOXA  DVD-RW VX-2080  ]\r\n"
        "\"Speed List\"=\"65535,\"\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Tachyra\\ORBITEK CD-ROM OK-5240  ]\r\n"
        "\"Speed List\"=\"65535,\"\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Tachyra\\PLEXTOR CD-ROM PX-40TS  ]\r\n"
        "\"Speed List\"=\"65535,\"\r\n");
  }

  QString Path(const QString& name) const { return QDir(dir_.path()).filePath(name); }

  // Starts tachyra with its own trace file.
  void Start(QProcess& process, const QString& trace) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_RUNTIME_DIR", Path("run"));
    env.insert("TACHYRA_EMULATE", "demo");
    env.insert("TACHYRA_REGISTRY", Path("settings.reg"));
    env.insert("TACHYRA_TRACE", Path(trace));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(TACHYRA_EXE, QStringList());
    ASSERT_TRUE(process.waitForStarted(kStartMs));
  }

  // Waits until the instance has walked the drives (its trace has lines).
  void WaitUntilRunning(QProcess& process, const QString& trace) {
    QTRY_VERIFY_WITH_TIMEOUT(QFile(Path(trace)).size() > 0, kStartMs);
    ASSERT_EQ(process.state(), QProcess::Running);
  }

  QByteArray Settings() const {
    QFile file(Path("settings.reg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  QTemporaryDir dir_;
};

TEST_F(TachyraProcess, ALaterStartEndsWithoutTouchingDrivesOrSettings) {
  QProcess first;
  Start(first, "first.jsonl");
  WaitUntilRunning(first, "first.jsonl");
  const QByteArray settingsBefore = Settings();

  QProcess second;
  Start(second, "second.jsonl");
  ASSERT_TRUE(second.waitForFinished(kStartMs));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_FALSE(QFile::exists(Path("second.jsonl")));  // not one drive command
  EXPECT_EQ(Settings(), settingsBefore);
  EXPECT_EQ(first.state(), QProcess::Running);

  first.terminate();
  ASSERT_TRUE(first.waitForFinished(kStartMs));
}

TEST_F(TachyraProcess, AnInstanceKilledWithSigtermDoesNotBlockTheNext) {
  QProcess first;
  Start(first, "first.jsonl");
  WaitUntilRunning(first, "first.jsonl");
  first.terminate();
  ASSERT_TRUE(first.waitForFinished(kStartMs));
  // What the killed instance leaves behind.
  const QString socket = QDir(Path("run")).filePath(QString("tachyra-%1.socket").arg(getuid()));
  EXPECT_TRUE(QFile::exists(socket));

  QProcess next;
  Start(next, "next.jsonl");
  WaitUntilRunning(next, "next.jsonl");

  // It owns the name now: a later start ends at once.
  QProcess later;
  Start(later, "later.jsonl");
  ASSERT_TRUE(later.waitForFinished(kStartMs));
  EXPECT_EQ(later.exitCode(), 0);
  EXPECT_FALSE(QFile::exists(Path("later.jsonl")));
  EXPECT_EQ(next.state(), QProcess::Running);

  next.terminate();
  ASSERT_TRUE(next.waitForFinished(kStartMs));
}

}  // namespace
