/*
 * Implements the options dialog and its up-down control. On first show the dialog binds its
 * controls and builds a SpeedListEditor for m_drive. After that, Add, Remove and Detect change the
 * editor's working list and redraw it from the view each call returns. Detect runs on a
 * std::jthread worker, which posts progress and completion back to this thread as queued calls.
 * Each run is tagged with a number so a late completion notice can be recognised and ignored. Save
 * stores the list, through the context when there is one, and only then validates the factor edit.
 */
#include "ui/options_dlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QToolButton>
#include <algorithm>
#include <string>

#include "app/app_context.h"
#include "app/factor_input.h"
#include "app/speed_list_editor.h"
#include "ui/dialog_units.h"
#include "ui_130.h"

namespace tachyra::ui {

namespace {

std::optional<int> ParseEditInteger(const QString& text) {
  return app::ParseEditInteger(text.toStdString());
}

}  // namespace

// ---- CUpDownCtrl -----------------------------------------------------------

CUpDownCtrl::CUpDownCtrl(QWidget* parent) : QWidget(parent) {
  // The arrows take no focus, so clicking them leaves the caret in the buddy edit.
  setFocusPolicy(Qt::NoFocus);
  up_ = new QToolButton(this);
  down_ = new QToolButton(this);
  for (QToolButton* arrow : {up_, down_}) {
    arrow->setFocusPolicy(Qt::NoFocus);
    // Auto-repeat keeps stepping while an arrow is held down.
    arrow->setAutoRepeat(true);
  }
  up_->setArrowType(Qt::UpArrow);
  down_->setArrowType(Qt::DownArrow);
  up_->setAccessibleName(QStringLiteral("Up"));
  down_->setAccessibleName(QStringLiteral("Down"));
  connect(up_, &QToolButton::clicked, this, [this] { StepBy(1); });
  connect(down_, &QToolButton::clicked, this, [this] { StepBy(-1); });
}

void CUpDownCtrl::SetBuddy(QLineEdit* buddy) {
  // The filter is removed from the old buddy so its arrow keys stop stepping this control.
  if (buddy_ != nullptr) buddy_->removeEventFilter(this);
  buddy_ = buddy;
  if (buddy_ != nullptr) buddy_->installEventFilter(this);
}

void CUpDownCtrl::SetRange(int lower, int upper) {
  lower_ = lower;
  upper_ = upper;
  // Clamping to the min and max keeps pos_ inside the range even when lower is above upper.
  pos_ = std::clamp(pos_, std::min(lower_, upper_), std::max(lower_, upper_));
}

void CUpDownCtrl::StepBy(int steps) {
  if (buddy_ != nullptr) {
    // Text that is no integer leaves pos_ at its last value.
    if (const auto value = ParseEditInteger(buddy_->text())) pos_ = *value;
  }
  const int low = std::min(lower_, upper_);
  const int high = std::max(lower_, upper_);
  // Up moves toward the upper bound, whichever way round the range is.
  const long long direction = lower_ <= upper_ ? steps : -steps;
  // The sum is taken in long long so that stepping from INT_MAX cannot overflow. With a range of 1
  // to 100 and pos_ at 100, one step up stays at 100.
  pos_ =
      static_cast<int>(std::clamp<long long>(static_cast<long long>(pos_) + direction, low, high));
  if (buddy_ != nullptr) buddy_->setText(QString::number(pos_));
}

bool CUpDownCtrl::eventFilter(QObject* watched, QEvent* event) {
  // A disabled control also ignores the arrow keys in its edit.
  if (watched == buddy_ && event->type() == QEvent::KeyPress && isEnabled()) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) {
      StepBy(key->key() == Qt::Key_Up ? 1 : -1);
      // The key is consumed so the edit does not also act on it.
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void CUpDownCtrl::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int half = height() / 2;
  up_->setGeometry(0, 0, width(), half);
  // The down arrow takes any odd pixel. A height of 21 gives 10 pixels up and 11 down.
  down_->setGeometry(0, half, width(), height() - half);
}

// ---- COptionsDlg -----------------------------------------------------------

COptionsDlg::COptionsDlg(commands::DriveCommands& commands, settings::SettingsRegistry& settings,
                         QWidget* parent)
    : QDialog(parent),
      commands_(commands),
      settings_(settings),
      ui_(std::make_unique<Ui::COptionsDlg>()) {
  // The children and their dialogUnits properties must exist before ApplyDialogUnits can place
  // them.
  ui_->setupUi(this);
  // A fixed-size dialog with a system menu and a minimize box, no maximize.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  // The group box only frames the controls; it must not cover them.
  ui_->speedGroup->lower();
  // No default button: Enter clicks the focused button only.
  for (QPushButton* button : findChildren<QPushButton*>()) {
    // Every push button is cleared, including those that setupUi made default.
    button->setDefault(false);
  }
  ApplyDialogUnits(*this);
  // From here on the arrows step the factor edit.
  ui_->factorSpin->SetBuddy(ui_->factorEdit);

  connect(ui_->cancelButton, &QPushButton::clicked, this, &COptionsDlg::reject);
  connect(ui_->saveButton, &QPushButton::clicked, this, &COptionsDlg::accept);
  connect(ui_->detectButton, &QPushButton::clicked, this, &COptionsDlg::OnDetect);
  connect(ui_->addButton, &QPushButton::clicked, this, &COptionsDlg::OnAdd);
  connect(ui_->removeButton, &QPushButton::clicked, this, &COptionsDlg::OnRemove);
  connect(ui_->restoreCheck, &QCheckBox::clicked, this, &COptionsDlg::OnRestoreClicked);
}

COptionsDlg::COptionsDlg(app::AppContext& context, QWidget* parent)
    : COptionsDlg(context.commands(), context.settings(), parent) {
  context_ = &context;
}

// Stopping the worker here means it has ended before any member it writes or posts to is
// destroyed.
COptionsDlg::~COptionsDlg() { StopDetect(); }

void COptionsDlg::setVisible(bool visible) {
  if (visible && !initialised_) {
    initialised_ = true;
    // Setup runs once, before the first show, so m_drive and m_restoreAtStartup must be set by
    // then.
    OnInitDialog();
  }
  QDialog::setVisible(visible);
  if (visible) {
    // The first tab stop gets the focus: "Cancel".
    ui_->cancelButton->setFocus(Qt::OtherFocusReason);
  }
}

void COptionsDlg::OnInitDialog() {
  m_restoreCheck = ui_->restoreCheck;
  m_spin = ui_->factorSpin;
  m_speedListBox = ui_->speedListBox;
  m_spin->SetRange(app::kFactorLower, app::kFactorUpper);
  // The edit starts at 1 each time the dialog is set up, whatever m_factor held before.
  m_factor = 1;
  m_restoreCheck->setChecked(m_restoreAtStartup);
  DoDataExchange(false);
  // The editor works on the drive chosen at first show, and later changes to m_drive do not reach
  // it.
  editor_ = std::make_unique<app::SpeedListEditor>(commands_, settings_, m_drive);
  ShowView(editor_->LoadWorkingList());
}

bool COptionsDlg::DoDataExchange(bool saveAndValidate) {
  if (!saveAndValidate) {
    ui_->factorEdit->setText(QString::number(m_factor));
    return true;
  }
  const app::FactorInput input = app::ReadFactor(ui_->factorEdit->text().toStdString());
  if (!input.factor) {
    FailEdit(QString::fromStdString(input.message));
    return false;
  }
  // m_factor changes only after a successful read.
  m_factor = *input.factor;
  return true;
}

void COptionsDlg::FailEdit(const QString& message) {
  QMessageBox::warning(this, QStringLiteral("Tachyra"), message);
  ui_->factorEdit->setFocus(Qt::OtherFocusReason);
  ui_->factorEdit->selectAll();
}

void COptionsDlg::ShowView(const app::SpeedListView& view) {
  m_speedListBox->clear();
  for (const std::string& line : view.lines) {
    m_speedListBox->addItem(QString::fromStdString(line));
  }
  // An out-of-range selection, such as -1, leaves no current row and nothing selected.
  if (view.selection >= 0 && view.selection < m_speedListBox->count()) {
    m_speedListBox->setCurrentRow(view.selection);
  } else {
    m_speedListBox->setCurrentRow(-1);
    m_speedListBox->clearSelection();
  }
}

const app::SpeedList& COptionsDlg::WorkingSpeedList() const {
  static const app::SpeedList kEmpty{};
  // Before the first show there is no editor, so a shared empty list is returned instead.
  return editor_ ? editor_->WorkingSpeedList : kEmpty;
}

void COptionsDlg::OnAdd() {
  if (!editor_ || IsDetecting()) return;
  // A refused edit has already shown its message and returned focus to the edit.
  if (!DoDataExchange(true)) return;
  app::SpeedListView view;
  switch (editor_->OnAdd(m_factor, view)) {
    case app::AddResult::Added:
      ShowView(view);
      break;
    case app::AddResult::DuplicateFactor:
      // Already listed: nothing changes and nothing is said.
      break;
    case app::AddResult::ListFull:
      QMessageBox::warning(this, QStringLiteral("Tachyra"),
                           QString::fromStdString(app::ListFullMessage()));
      break;
  }
}

void COptionsDlg::OnRemove() {
  if (!editor_ || IsDetecting()) return;
  const QList<QListWidgetItem*> selected = m_speedListBox->selectedItems();
  // With nothing selected, -1 goes to the editor, which decides whether anything changes.
  const int line = selected.isEmpty() ? -1 : m_speedListBox->row(selected.front());
  app::SpeedListView view;
  if (editor_->OnRemove(line, view)) {
    ShowView(view);
  }
}

void COptionsDlg::OnRestoreClicked() {
  // A partially checked box counts as checked.
  m_restoreAtStartup = m_restoreCheck->checkState() != Qt::Unchecked;
}

// The worker stays joinable after it finishes until OnDetectDone joins it and resets it.
bool COptionsDlg::IsDetecting() const { return detectThread_.joinable(); }

void COptionsDlg::SetEditingEnabled(bool enabled) {
  for (QWidget* control : std::initializer_list<QWidget*>{
           ui_->speedListBox, ui_->detectButton, ui_->addButton, ui_->removeButton, ui_->factorEdit,
           ui_->factorSpin, ui_->saveButton, ui_->restoreCheck}) {
    // Cancel is left enabled so the dialog can still be dismissed during a run.
    control->setEnabled(enabled);
  }
}

void COptionsDlg::OnDetect() {
  if (!editor_ || IsDetecting()) return;
  // The list starts over with "maximum" alone while the drive is probed.
  m_speedListBox->clear();
  m_speedListBox->addItem(QString::fromStdString(app::SpeedLineText(commands::kMaximumSpeed)));
  m_speedListBox->setCurrentRow(-1);
  SetEditingEnabled(false);

  progress_ = new QProgressDialog(this);
  progress_->setWindowTitle(QStringLiteral("Detect"));
  progress_->setLabelText(QString::fromLatin1(app::kDetectStartLabel));
  progress_->setCancelButtonText(QStringLiteral("Cancel"));
  // A range of 0 to 0 shows a busy indicator until the first progress report sets a real range.
  progress_->setRange(0, 0);
  // A minimum duration of 0 shows the window at once rather than after Qt's default delay.
  progress_->setMinimumDuration(0);
  progress_->setAutoClose(false);
  progress_->setAutoReset(false);
  // The progress window is parented to the dialog, so it also goes when the dialog is destroyed.
  progress_->setWindowModality(Qt::WindowModal);
  // Its Cancel button, Escape and its close box all stop the probe before
  // the next factor; the worker still selects and sets the drive back.
  const auto stop = [this] { detectThread_.request_stop(); };
  connect(progress_, &QProgressDialog::canceled, this, stop);
  connect(progress_, &QDialog::rejected, this, stop);

  // The worker gets its own copy of the drive address, and m_drive is not read again during the
  // run.
  const drive::DriveAddress drive = m_drive;
  // Each run gets a new number so that OnDetectDone can tell its own notice apart from an older
  // one.
  const unsigned run = ++detectRun_;
  commands::DriveCommands& commands = commands_;
  // The worker owns the drive until it ends: the dialog's controls are
  // disabled and the main window is blocked by this modal dialog meanwhile.
  detectThread_ = std::jthread([this, drive, run, &commands](std::stop_token stop) {
    // Progress and completion run on the dialog's thread as queued calls, because the worker never
    // touches widgets itself.
    auto report = [this](const app::DetectProgress& p) {
      QMetaObject::invokeMethod(
          this, [this, p] { OnDetectProgress(p); }, Qt::QueuedConnection);
    };
    // detectResult_ is written only here and read only after the join in OnDetectDone.
    detectResult_ = app::Detect(commands, drive, report, stop);
    QMetaObject::invokeMethod(
        this, [this, run] { OnDetectDone(run); }, Qt::QueuedConnection);
  });
  emit detectStarted();
  progress_->show();
}

void COptionsDlg::OnDetectProgress(const app::DetectProgress& p) {
  // Once a stop has been requested, further reports are dropped so the window does not move on
  // after Cancel.
  if (progress_ == nullptr || detectThread_.get_stop_token().stop_requested()) return;
  // A modal progress window handles pending events inside setValue, so the
  // end of the run may come in meanwhile: the value is set last.
  const QPointer<QProgressDialog> dialog = progress_;
  dialog->setLabelText(QString::fromStdString(app::DetectProgressLabel(p)));
  dialog->setRange(0, p.factorsTotal);
  // With 8 factors in all and 5 left, the bar shows 2 of 8.
  dialog->setValue(p.factorsTotal - p.factorsLeft - 1);
}

void COptionsDlg::OnDetectDone(unsigned run) {
  // A run stopped and collected early still posts its own notice: skip it.
  if (run != detectRun_ || !detectThread_.joinable()) return;
  // Joining waits for the worker to end, and resetting the thread makes IsDetecting false and
  // marks the run as collected.
  detectThread_.join();
  detectThread_ = std::jthread();
  if (progress_ != nullptr) {
    progress_->hide();
    progress_->deleteLater();
    progress_ = nullptr;
  }
  // The editor adopts whatever the run found, even when it was stopped early.
  editor_->AdoptDetectResult(detectResult_);
  lastDetect_ = detectResult_;
  ShowView(detectResult_.view);
  SetEditingEnabled(true);
  emit detectFinished();
}

void COptionsDlg::StopDetect() {
  if (!detectThread_.joinable()) return;
  detectThread_.request_stop();
  // The worker is collected synchronously, so this call blocks until it returns. Its queued notice
  // then finds nothing joinable and is skipped.
  OnDetectDone(detectRun_);
}

void COptionsDlg::accept() {
  // Save does nothing during a Detect or before the first show.
  if (!editor_ || IsDetecting()) return;
  // The list is stored before the edit is validated, so a refused edit
  // still leaves the list written.
  const auto save = [this] { editor_->SaveWorkingList(); };
  // Without a context the list is saved directly, and no failure can be reported.
  if (context_ == nullptr) {
    save();
  } else if (const std::string problem = context_->WriteSettings(save); !problem.empty()) {
    // Nothing is lost: the list stays here to be saved again or cancelled.
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Tachyra"),
                    QStringLiteral("The speed list could not be stored."), QMessageBox::Ok, this);
    box.setInformativeText(QString::fromStdString(problem));
    box.exec();
    return;
  }
  // A refused edit keeps the dialog open even though the list is already stored.
  if (!DoDataExchange(true)) return;
  QDialog::accept();
}

void COptionsDlg::reject() {
  // A running Detect is collected before the dialog closes.
  StopDetect();
  QDialog::reject();
}

}  // namespace tachyra::ui
