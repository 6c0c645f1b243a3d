// The about box "About Tachyra": the program's icon, its version, its maker,
// and two links, the web address and the contact e-mail address.
#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class Dialog100;
}

namespace tachyra::ui {

class CLinkLabel;

class CAboutDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
  ~CAboutDlg() override;

  CLinkLabel* m_webLabel = nullptr;
  CLinkLabel* m_versionLabel = nullptr;
  CLinkLabel* m_mailLabel = nullptr;

 private:
  void DoDataExchange();
  void OnInitDialog();

  std::unique_ptr<Ui::Dialog100> ui_;
};

}  // namespace tachyra::ui
