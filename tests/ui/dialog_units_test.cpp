// Dialog-unit layout of the templates.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialog>

#include "ui/dialog_units.h"
#include "ui_102.h"

namespace tachyra::ui::test {
namespace {

struct MapCase {
  QRect dialogUnits;
  DialogBaseUnits units;
  QRect pixels;
};

class DialogUnitMapping : public ::testing::TestWithParam<MapCase> {};

TEST_P(DialogUnitMapping, ConvertsEachEdgeAndRounds) {
  EXPECT_EQ(MapDialogRect(GetParam().dialogUnits, GetParam().units), GetParam().pixels);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DialogUnitMapping,
    ::testing::Values(
        // The classic 8-point dialog font: 6 x 13 base units.
        MapCase{QRect(0, 0, 180, 126), {6, 13}, QRect(0, 0, 270, 205)},
        MapCase{QRect(123, 105, 50, 14), {6, 13}, QRect(185, 171, 75, 22)},
        // Edges round on their own: 7 * 7 / 4 = 12.25, 14 * 7 / 4 = 24.5.
        MapCase{QRect(7, 7, 7, 8), {7, 13}, QRect(12, 11, 13, 13)},
        MapCase{QRect(0, 0, 0, 0), {9, 17}, QRect(0, 0, 0, 0)}));

TEST(DialogUnits, MainWindowTemplateKeepsItsProportionsAndTabOrder) {
  QDialog dialog;
  Ui::Dialog102 form;
  form.setupUi(&dialog);
  ApplyDialogUnits(dialog);
  const DialogBaseUnits units = BaseUnitsOf(dialog.font());
  EXPECT_EQ(dialog.size(), MapDialogRect(QRect(0, 0, 180, 126), units).size());
  EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
  EXPECT_EQ(form.closeButton->geometry(), MapDialogRect(QRect(123, 105, 50, 14), units));
  EXPECT_EQ(form.m_firmwareLabel->geometry(), MapDialogRect(QRect(78, 48, 88, 8), units));
  // A combo box keeps its own height; its list shows what its rectangle holds.
  EXPECT_EQ(form.m_driveCombo->geometry().topLeft(), MapDialogRect(QRect(7, 7, 1, 1), units).topLeft());
  EXPECT_EQ(form.m_driveCombo->height(), form.m_driveCombo->sizeHint().height());
  EXPECT_GE(form.m_speedCombo->maxVisibleItems(), form.m_driveCombo->maxVisibleItems());

  // Template order is the tab order.
  std::vector<QWidget*> order;
  QWidget* w = form.closeButton;
  do {
    if (w->focusPolicy() & Qt::TabFocus) order.push_back(w);
    w = w->nextInFocusChain();
  } while (w != form.closeButton && order.size() < 10);
  EXPECT_EQ(order, (std::vector<QWidget*>{form.closeButton, form.m_driveCombo, form.m_speedCombo,
                                          form.optionsButton}));
  // Neither button is a default button.
  EXPECT_FALSE(form.closeButton->autoDefault() || form.closeButton->isDefault());
  EXPECT_FALSE(form.optionsButton->autoDefault() || form.optionsButton->isDefault());
}

}  // namespace
}  // namespace tachyra::ui::test
