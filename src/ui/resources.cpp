/*
 * Loads the program's icon, hand cursor and strings from the compiled Qt resource file. Each
 * loader first registers that resource file.
 */
#include "ui/resources.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPixmap>

// Q_INIT_RESOURCE must be used outside any namespace.
static void InitTachyraQrc() { Q_INIT_RESOURCE(tachyra); }

namespace tachyra::ui {

namespace {
// Where the tip of the hand's finger lies in cursors/129.xpm.
constexpr int kHandHotSpotX = 6;
constexpr int kHandHotSpotY = 0;
}  // namespace

// Every loader calls this first, so no caller has to register the resources beforehand.
void InitResources() { InitTachyraQrc(); }

QIcon LoadProgramIcon() {
  InitResources();
  QIcon icon;
  // One image is added per size, and Qt picks whichever fits the request best.
  for (const int size : {16, 32, 48}) {
    icon.addFile(QStringLiteral(":/icons/%1-%2.png").arg(kIconProgram).arg(size), QSize(size, size));
  }
  return icon;
}

QCursor LoadHandCursor() {
  InitResources();
  const QPixmap pixmap(QStringLiteral(":/cursors/%1.xpm").arg(kCursorHand));
  // If the image is missing, the system pointing-hand cursor is used instead.
  if (pixmap.isNull()) {
    return QCursor(Qt::PointingHandCursor);
  }
  return QCursor(pixmap, kHandHotSpotX, kHandHotSpotY);
}

QString LoadResourceString(int id) {
  InitResources();
  QFile file(QStringLiteral(":/strings/%1.txt").arg(id));
  // A string that is missing or cannot be read comes back empty.
  if (!file.open(QIODevice::ReadOnly)) {
    return {};
  }
  return QString::fromUtf8(file.readAll());
}

QString ApplicationName() {
  // completeBaseName strips only the last suffix, so "tachyra.exe" gives "tachyra".
  return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

}  // namespace tachyra::ui
