#include "ui/speed_dlg.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QEventLoop>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

#include <mutex>

#include "app/app_context.h"
#include "app/exit_store.h"
#include "platform/platform.h"
#include "ui/about_dlg.h"
#include "ui/dialog_units.h"
#include "ui/help_document.h"
#include "ui/link_label.h"
#include "ui/options_dlg.h"
#include "ui/resources.h"
#include "ui/tray_icon.h"
#include "ui_102.h"

namespace tachyra::ui {

namespace {

constexpr char kWindowTitle[] = "Tachyra";

// The three value labels are dark blue, apart from their captions.
QColor ValueColor() { return QColor(0, 0, 128); }

// A warning captioned with the program's name; `detail` says what and why.
void ShowWarning(const QString& text, const std::string& detail) {
  QMessageBox box(QMessageBox::Warning, ApplicationName(), text, QMessageBox::Ok);
  if (!detail.empty()) {
    box.setInformativeText(QString::fromStdString(detail));
  }
  box.exec();
}

// Message texts keep the classic CR LF line breaks; a label wants LF.
QString DisplayText(const std::string& text) {
  return QString::fromLatin1(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

}  // namespace

CSpeedDlg::CSpeedDlg(app::AppContext& context, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      m_hIcon(LoadProgramIcon()),
      context_(context),
      state_(context.commands(), context.settings()),
      ui_(std::make_unique<Ui::Dialog102>()) {
  ui_->setupUi(this);
  ApplyDialogUnits(*this);
  setWindowTitle(QString::fromLatin1(kWindowTitle));
  connect(ui_->closeButton, &QPushButton::clicked, this, &CSpeedDlg::OnCancel);
  connect(ui_->optionsButton, &QPushButton::clicked, this, &CSpeedDlg::OnOptions);
  connect(ui_->m_driveCombo, &QComboBox::activated, this, &CSpeedDlg::OnSelchangeDrive);
  connect(ui_->m_speedCombo, &QComboBox::activated, this, &CSpeedDlg::OnSelchangeSpeed);
}

struct CSpeedDlg::EventRelay {
  std::mutex mutex;
  CSpeedDlg* window = nullptr;
};

CSpeedDlg::~CSpeedDlg() {
  if (relay_) {
    std::lock_guard<std::mutex> lock(relay_->mutex);
    relay_->window = nullptr;
  }
}

void CSpeedDlg::SetTrayAvailabilityProbe(std::function<bool()> probe) {
  trayProbe_ = std::move(probe);
  if (tray_ && trayProbe_) {
    tray_->SetAvailabilityProbe(trayProbe_);
  }
}

void CSpeedDlg::SetOptionsRunner(OptionsRunner runner) { optionsRunner_ = std::move(runner); }

int CSpeedDlg::DoModal() {
  if (!OnInitDialog()) {
    return kStartupFailed;
  }
  if (ended_) {  // Exit was chosen while the start-up still asked something
    return result_;
  }
  show();
  // The first control in tab order takes the focus.
  ui_->closeButton->setFocus(Qt::OtherFocusReason);
  QEventLoop loop;
  modalLoop_ = &loop;
  loop.exec(QEventLoop::DialogExec);
  modalLoop_ = nullptr;
  return result_;
}

void CSpeedDlg::EndDialog(int result) {
  result_ = result;
  ended_ = true;
  hide();
  if (modalLoop_ != nullptr) {
    modalLoop_->exit(result);
  }
}

void CSpeedDlg::DoDataExchange() {
  m_speedLabel = ui_->m_speedLabel;
  m_mediumSpeedLabel = ui_->m_mediumSpeedLabel;
  m_typeLabel = ui_->m_typeLabel;
  m_firmwareLabel = ui_->m_firmwareLabel;
  m_driveCombo = ui_->m_driveCombo;
  m_speedCombo = ui_->m_speedCombo;
  UpdateData();
}

void CSpeedDlg::UpdateData() {
  m_speedLabel->setText(m_speedText);
  m_mediumSpeedLabel->setText(m_mediumSpeedText);
  m_firmwareLabel->setText(m_firmwareText);
  m_typeLabel->setText(m_typeText);
}

bool CSpeedDlg::OnInitDialog() {
  if (initStarted_) {
    return initialised_;
  }
  initStarted_ = true;
  DoDataExchange();

  // The window manager owns the title-bar menu here: the about item goes to
  // the window's context menu instead.
  const QString about = LoadResourceString(kStringAbout);
  if (!about.isEmpty()) {
    aboutAction_ = new QAction(about, this);
    connect(aboutAction_, &QAction::triggered, this, &CSpeedDlg::OnAbout);
  }
  setWindowIcon(m_hIcon);
  m_typeLabel->SetLabelColor(ValueColor());
  m_firmwareLabel->SetLabelColor(ValueColor());
  m_speedLabel->SetLabelColor(ValueColor());
  m_mediumSpeedLabel->SetLabelColor(ValueColor());

  const app::StartResult start = state_.Start();
  for (const app::StartupMessage& message :
       app::StartupMessages(start, context_.platform().AccessProblem())) {
    ShowWarning(QString::fromLatin1(message.text), message.detail);
  }
  if (start != app::StartResult::Ready) {
    return false;
  }
  for (const app::FoundDrive& found : state_.Drives) {
    m_driveCombo->addItem(QString::fromLatin1(found.line));
  }
  AddTrayIcon();
  if (!context_.settingsProblem().empty()) {
    // Otherwise every Save and Exit would fail without a word.
    ShowWarning(QStringLiteral("The settings file cannot be read. Default settings are used, and "
                               "nothing can be stored until the file is fixed or removed."),
                context_.settingsProblem());
  }
  ReportTraceProblem();
  m_driveCombo->setCurrentIndex(static_cast<int>(state_.DriveTable.startIndex));
  state_.PromptPending = true;
  initialised_ = true;
  WatchDriveEvents();
  RefreshDetails();
  FillSpeedList();
  return true;
}

void CSpeedDlg::WatchDriveEvents() {
  keeper_ = std::make_unique<app::SpeedKeeper>(state_, context_.commands(), context_.settings(),
                                               app::SpeedSource::InForce);
  relay_ = std::make_shared<EventRelay>();
  relay_->window = this;
  context_.platform().WatchDriveEvents([relay = relay_] {
    std::lock_guard<std::mutex> lock(relay->mutex);
    // Posting is safe from any thread; a post still queued when the window
    // goes is dropped with it.
    if (relay->window != nullptr) {
      QMetaObject::invokeMethod(relay->window, &CSpeedDlg::OnDriveEvents, Qt::QueuedConnection);
    }
  });
}

void CSpeedDlg::RefillDriveList() {
  m_driveCombo->clear();
  int shown = -1;
  for (std::size_t i = 0; i < state_.Drives.size(); ++i) {
    m_driveCombo->addItem(QString::fromLatin1(state_.Drives[i].line));
    if (state_.Drives[i].address == state_.CurrentDrive) shown = static_cast<int>(i);
  }
  m_driveCombo->setCurrentIndex(shown);
}

void CSpeedDlg::OnDriveEvents() {
  if (ended_ || !keeper_ || editorOpen_) {
    return;  // while the editor is open, events stay queued
  }
  const app::KeeperOutcome outcome = keeper_->Handle(context_.platform().TakeDriveEvents());
  if (outcome.listChanged) {
    RefillDriveList();
  }
  if (state_.Drives.empty()) {
    // The last drive left: nothing to show until one comes back.
    m_speedCombo->clear();
    m_speedCombo->setEnabled(false);
    m_firmwareText.clear();
    m_typeText.clear();
    m_speedText.clear();
    UpdateData();
    return;
  }
  if (outcome.currentChanged) {
    // As if the user had chosen the drive now shown.
    FillSpeedList();
    RefreshDetails();
  } else if (!outcome.actions.empty()) {
    RefreshDetails();  // "Current:" shows the speed sent
  }
}

void CSpeedDlg::RefreshDetails() {
  if (ended_) {
    return;
  }
  const app::DriveDetails details = state_.RefreshDetails();
  m_firmwareText = QString::fromLatin1(details.firmware);
  m_typeText = QString::fromLatin1(details.type);
  m_speedText = QString::fromLatin1(details.speed);
  m_mediumSpeedText = QString::fromLatin1(details.mediumSpeed);
  UpdateData();
}

void CSpeedDlg::FillSpeedList() {
  if (ended_) {
    return;
  }
  const app::MainSpeedListOutcome outcome = state_.FillSpeedList();
  m_speedCombo->clear();
  switch (outcome.kind) {
    case app::MainSpeedListOutcome::Kind::Filled:
      m_speedCombo->setEnabled(true);
      for (const std::string& line : outcome.view.lines) {
        m_speedCombo->addItem(QString::fromLatin1(line));
      }
      m_speedCombo->setCurrentIndex(outcome.view.selection);
      break;
    case app::MainSpeedListOutcome::Kind::Prompt: {
      m_speedCombo->setEnabled(false);
      QMessageBox prompt(QMessageBox::Warning, QString::fromLatin1(kWindowTitle),
                         DisplayText(outcome.promptText), QMessageBox::Ok | QMessageBox::Cancel,
                         this);
      prompt.setDefaultButton(QMessageBox::Ok);
      if (prompt.exec() == QMessageBox::Ok) {
        OnOptions();
      }
      break;
    }
    case app::MainSpeedListOutcome::Kind::Empty:
      break;
  }
}

void CSpeedDlg::OnSelchangeDrive(int index) {
  if (index < 0 || !state_.SelectDrive(static_cast<std::size_t>(index))) {
    return;
  }
  FillSpeedList();
  RefreshDetails();
}

void CSpeedDlg::OnSelchangeSpeed(int index) {
  state_.ChooseSpeed(index);
  RefreshDetails();
}

CSpeedDlg::OptionsResult CSpeedDlg::RunOptionsDialog(drive::DriveAddress drive,
                                                     bool restoreAtStartup) {
  COptionsDlg options(context_);
  options.m_drive = drive;
  options.m_restoreAtStartup = restoreAtStartup;
  const bool accepted = options.exec() == QDialog::Accepted;
  return OptionsResult{accepted, options.m_restoreAtStartup};
}

void CSpeedDlg::OnOptions() {
  // The editor works on the drive it was opened for, and Detect drives it
  // from a thread of its own: drive events wait until the editor is closed,
  // so that no relisting closes the handles Detect is using and no speed is
  // sent in the middle of its measurements.
  editorOpen_ = true;
  const OptionsResult result =
      optionsRunner_ ? optionsRunner_(state_.CurrentDrive, state_.RestoreAtStartup)
                     : RunOptionsDialog(state_.CurrentDrive, state_.RestoreAtStartup);
  editorOpen_ = false;
  state_.ApplyEditorResult(result.accepted, result.restoreAtStartup);
  // The editor may have stored a new list, whatever it returned.
  FillSpeedList();
  OnDriveEvents();  // what came while the editor was open
}

bool CSpeedDlg::CanHide() {
  // A hidden window comes back only through the notification-area icon.
  return tray_ == nullptr || tray_->IsTrayAvailable();
}

void CSpeedDlg::OnClose() {
  if (app::CloseBoxAction(CanHide()) == app::CloseAction::Exit) {
    OnTrayExit();
    return;
  }
  state_.SaveOnClose();
  OnCancel();
}

void CSpeedDlg::OnCancel() {
  if (app::CloseButtonAction(CanHide()) == app::CloseAction::Minimize) {
    showMinimized();
    return;
  }
  hide();
}

void CSpeedDlg::closeEvent(QCloseEvent* event) {
  // The window is hidden (or the program ends) by OnClose, not by Qt.
  event->ignore();
  OnClose();
}

void CSpeedDlg::reject() { OnCancel(); }

void CSpeedDlg::contextMenuEvent(QContextMenuEvent* event) {
  if (aboutAction_ == nullptr) {
    return;
  }
  QMenu menu(this);
  menu.addAction(aboutAction_);
  menu.exec(event->globalPos());
}

void CSpeedDlg::OnAbout() {
  CAboutDlg about;
  about.exec();
}

void CSpeedDlg::WinHelp() { OpenHelpDocument(); }

void CSpeedDlg::AddTrayIcon() {
  tray_ = std::make_unique<CTrayIcon>(*this, m_hIcon);
  if (trayProbe_) {
    tray_->SetAvailabilityProbe(trayProbe_);
  }
  connect(tray_.get(), &CTrayIcon::exitRequested, this, &CSpeedDlg::OnTrayExit);
  tray_->AddTrayIcon();
}

void CSpeedDlg::OnTrayExit() {
  if (ended_) {
    return;
  }
  const std::vector<std::string> notStored =
      app::DescribeNotStored(app::StoreOnExit(context_, state_));
  if (!notStored.empty()) {
    std::string detail;
    for (const std::string& line : notStored) {
      detail += (detail.empty() ? "" : "\n") + line;
    }
    ShowWarning(QStringLiteral("Some settings could not be stored."), detail);
  }
  ReportTraceProblem();
  if (tray_) {
    tray_->RemoveTrayIcon();
  }
  EndDialog(QDialog::Rejected);
}

void CSpeedDlg::ReportTraceProblem() {
  const std::string problem = context_.traceProblem();
  if (problem.empty() || traceReported_) {
    return;
  }
  traceReported_ = true;
  ShowWarning(QStringLiteral("The trace could not be written; it is incomplete."), problem);
}

void CSpeedDlg::OnTrayLaunch() {
  showNormal();
  raise();
  activateWindow();
}

}  // namespace tachyra::ui
