/*
 * Builds the about box from the generated form, scales it to dialog units, fills the two link
 * labels from the contact constants, wires OK to accept, and then styles the labels.
 */
#include "ui/about_dlg.h"

#include <QPushButton>

#include "app/contact.h"

#include "ui/dialog_units.h"
#include "ui/link_label.h"
#include "ui/resources.h"
#include "ui_100.h"

namespace tachyra::ui {

namespace {
// The links' colour: a deep blue, darker than the usual link blue.
const QColor kLinkColor(0, 0, 176);
}  // namespace

// With CustomizeWindowHint only the title, system menu and close button are shown.
CAboutDlg::CAboutDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      ui_(std::make_unique<Ui::Dialog100>()) {
  InitResources();
  ui_->setupUi(this);
  ApplyDialogUnits(*this);
  // Both texts come from the constants a click compares against.
  ui_->m_webLabel->setText(QString::fromLatin1(app::kWebAddress));
  ui_->m_mailLabel->setText(QString::fromLatin1(app::kContactEmail));
  connect(ui_->okButton, &QPushButton::clicked, this, &QDialog::accept);
  // This must follow setupUi, because DoDataExchange copies the label pointers from ui_.
  OnInitDialog();
}

CAboutDlg::~CAboutDlg() = default;

void CAboutDlg::DoDataExchange() {
  m_webLabel = ui_->m_webLabel;
  m_versionLabel = ui_->m_versionLabel;
  m_mailLabel = ui_->m_mailLabel;
}

void CAboutDlg::OnInitDialog() {
  // The public label pointers stay null until this call fills them.
  DoDataExchange();
  const QCursor hand = LoadHandCursor();
  m_versionLabel->SetBold(true);
  m_mailLabel->SetLink(true).SetLinkCursor(hand).SetLabelColor(kLinkColor).SetUnderline(true);
  m_webLabel->SetLink(true).SetLinkCursor(hand).SetLabelColor(kLinkColor).SetUnderline(true);
}

}  // namespace tachyra::ui
