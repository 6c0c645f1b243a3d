// The help document, tachyradoc.htm: where it is looked for and how it is
// opened.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include "app/help_document.h"

namespace tachyra::ui {

using app::kHelpDocumentName;

// The folders searched, in order: the current directory, the executable's
// directory, then the installed documentation folder.
QStringList HelpSearchFolders();

// The first of `folders` that holds the document, as an absolute path.
std::optional<QString> FindHelpDocument(const QStringList& folders);

// Opens the document with the desktop's handler for it. A missing document,
// or one the desktop cannot open, gives no message.
void OpenHelpDocument();

// Routes F1, pressed without Shift, Ctrl or Alt in any of the program's
// windows, to one help handler. Installed on the application.
class HelpKeyFilter : public QObject {
  Q_OBJECT

 public:
  explicit HelpKeyFilter(std::function<void()> onHelp, QObject* parent = nullptr);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<void()> onHelp_;
};

}  // namespace tachyra::ui
