#include "modal_answerer.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

namespace tachyra::ui::test {
namespace {

// A dialog object shown again right after it closed has the address of the
// window answered last; it is still a new window and must be answered.
TEST(ModalAnswerer, AnswersTheSameBoxShownTwiceInARow) {
  ModalAnswerer answerer(QMessageBox::Ok);
  QMessageBox box(QMessageBox::Information, "Tachyra", "first",
                  QMessageBox::Ok | QMessageBox::Cancel);
  EXPECT_EQ(box.exec(), QMessageBox::Ok);
  box.setText("second");
  EXPECT_EQ(box.exec(), QMessageBox::Ok);
  ASSERT_EQ(answerer.boxes.size(), 2u);
  EXPECT_EQ(answerer.boxes[0].text, "first");
  EXPECT_EQ(answerer.boxes[1].text, "second");
}

TEST(ModalAnswerer, PressesTheEscapeButtonOfABoxWithoutADefault) {
  ModalAnswerer answerer;
  QMessageBox box(QMessageBox::Warning, "Tachyra", "no default", QMessageBox::NoButton);
  QAbstractButton* yes = box.addButton(QMessageBox::Yes);
  QAbstractButton* no = box.addButton(QMessageBox::No);
  box.setEscapeButton(no);
  box.exec();
  EXPECT_EQ(box.clickedButton(), no);
  EXPECT_NE(box.clickedButton(), yes);
  ASSERT_EQ(answerer.boxes.size(), 1u);
  EXPECT_EQ(answerer.boxes[0].icon, QMessageBox::Warning);
}

}  // namespace
}  // namespace tachyra::ui::test
