/*
 * Finds the help document by handing a list of folders to app::FindHelpDocument and opens the
 * first match with the desktop. HelpKeyFilter turns a plain F1 key press into a call to the
 * handler it was given.
 */
#include "ui/help_document.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QUrl>

namespace tachyra::ui {

QStringList HelpSearchFolders() {
  // The installed folder as configured, then the same folder relative to the
  // program, for an installation moved to another prefix (a package).
  return {QDir::currentPath(), QCoreApplication::applicationDirPath(),
          QStringLiteral(TACHYRA_INSTALL_DOCDIR),
          QDir::cleanPath(QCoreApplication::applicationDirPath() +
                          QStringLiteral("/" TACHYRA_DOCDIR_FROM_BINDIR))};
}

std::optional<QString> FindHelpDocument(const QStringList& folders) {
  std::vector<std::filesystem::path> paths;
  for (const QString& folder : folders) {
    // Each QString becomes UTF-8 text before it becomes a filesystem path.
    paths.emplace_back(folder.toStdString());
  }
  // The search itself, including the order in which folders are tried, is done by
  // app::FindHelpDocument.
  if (const auto found = app::FindHelpDocument(paths)) {
    return QString::fromStdString(found->string());
  }
  return std::nullopt;
}

void OpenHelpDocument() {
  if (const auto path = FindHelpDocument(HelpSearchFolders())) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(*path));
  }
}

HelpKeyFilter::HelpKeyFilter(std::function<void()> onHelp, QObject* parent)
    : QObject(parent), onHelp_(std::move(onHelp)) {}

bool HelpKeyFilter::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    constexpr Qt::KeyboardModifiers kBlocking =
        Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier;
    // Modifiers outside Shift, Ctrl and Alt, such as Meta or Keypad, do not stop F1 from
    // triggering help.
    if (key->key() == Qt::Key_F1 && (key->modifiers() & kBlocking) == 0) {
      if (onHelp_) {
        onHelp_();
      }
      // The F1 press is consumed even when no handler was given, so it never reaches the focused
      // widget.
      return true;
    }
  }
  // Every other event goes on to its target unchanged.
  return QObject::eventFilter(watched, event);
}

}  // namespace tachyra::ui
