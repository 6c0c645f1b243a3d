// The link label and the about box that uses it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include "ui/about_dlg.h"
#include "app/contact.h"
#include "ui/dialog_units.h"
#include "ui/link_label.h"
#include "ui_fixture.h"

namespace tachyra::ui::test {
namespace {

// A window holding one label, shown so that clicks go through hit-testing
// the way the mouse does.
struct LabelWindow {
  // With the window at 200 by 60 and the label at (10, 10) sized 150 by 20, the label's
  // geometry().center() is ((10+159)/2, (10+29)/2) = (84, 19) in window coordinates.
  LabelWindow() {
    window.resize(200, 60);
    label = new CLinkLabel(&window);
    label->setGeometry(10, 10, 150, 20);
  }
  // Clicks are only delivered once the window is exposed; an unexposed window would make the later
  // clicks hit nothing.
  void Show() {
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  }
  // A left click at the label's centre, delivered to the window.
  void ClickLabel() {
    // The click goes to the window handle, not to the label, so Qt picks the widget under the
    // point itself, and a label that ignores mouse events lets the click fall through to the
    // window.
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, label->geometry().center());
  }
  QWidget window;
  CLinkLabel* label = nullptr;
};

// A new label inherits the parent's 11-point font and its WindowText colour, paints no background
// of its own, is not a link and is transparent to the mouse.
TEST(LinkLabel, StartsAsPlainStaticTextInTheSurroundingColours) {
  QWidget parent;
  QFont font = parent.font();
  font.setPointSize(11);
  parent.setFont(font);
  CLinkLabel label(&parent);
  EXPECT_EQ(label.TextColor(), parent.palette().color(QPalette::WindowText));
  EXPECT_FALSE(label.autoFillBackground());
  EXPECT_EQ(label.LabelFont().pointSize(), 11);
  EXPECT_FALSE(label.IsLink());
  EXPECT_TRUE(label.testAttribute(Qt::WA_TransparentForMouseEvents));
}

// The parent font is already bold, so SetBold(false) must set Normal weight explicitly rather than
// inherit Bold; each setter returns the same label, which is what lets the calls chain.
TEST(LinkLabel, SettersChangeTheLookAndChain) {
  QWidget parent;
  QFont bold = parent.font();
  bold.setBold(true);
  parent.setFont(bold);
  CLinkLabel label(&parent);
  CLinkLabel& same = label.SetLabelColor(QColor(1, 2, 3)).SetBold(true).SetUnderline(true);
  EXPECT_EQ(&same, &label);
  EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor(1, 2, 3));
  EXPECT_EQ(label.font().weight(), QFont::Bold);
  EXPECT_TRUE(label.font().underline());

  // Off again: normal weight whatever the inherited font's, and plain text.
  label.SetBold(false).SetUnderline(false);
  EXPECT_EQ(label.font().weight(), QFont::Normal);
  EXPECT_FALSE(label.font().underline());
}

// Making the label a link turns off mouse transparency and sets its own cursor; a left click then
// opens the label's text as a URL.
TEST(LinkLabel, ALinkShowsItsCursorAndOpensItsTextWhenClicked) {
  UrlCatcher catcher;
  LabelWindow w;
  w.label->setText("https://tachyra.example/download");
  w.label->SetLink(true).SetLinkCursor(QCursor(Qt::PointingHandCursor));
  w.Show();
  EXPECT_FALSE(w.label->testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_TRUE(w.label->testAttribute(Qt::WA_SetCursor));
  EXPECT_EQ(w.label->cursor().shape(), Qt::PointingHandCursor);
  w.ClickLabel();
  ASSERT_EQ(catcher.opened.size(), 1);
  EXPECT_EQ(catcher.opened[0], QUrl("https://tachyra.example/download"));

  // The right button opens nothing.
  QTest::mouseClick(w.window.windowHandle(), Qt::RightButton, {}, w.label->geometry().center());
  // Still one URL, the left click's: the right click added none.
  EXPECT_EQ(catcher.opened.size(), 1);
}

// When the label's text is exactly the contact address, a click opens mailto: followed by that
// address instead of treating the text as a web address.
TEST(LinkLabel, TheContactAddressOpensAsAMailtoLink) {
  UrlCatcher catcher;
  LabelWindow w;
  w.label->setText(QString::fromLatin1(app::kContactEmail));
  w.label->SetLink(true);
  w.Show();
  w.ClickLabel();
  ASSERT_EQ(catcher.opened.size(), 1);
  EXPECT_EQ(catcher.opened[0].toString(), QString("mailto:") + app::kContactEmail);
}

// UrlForText gives the mailto scheme only for a byte-for-byte match: an upper-cased copy or one
// with a trailing blank gets some other scheme.
TEST(LinkLabel, UrlForTextMatchesTheContactAddressExactly) {
  EXPECT_EQ(CLinkLabel::UrlForText(app::kContactEmail).scheme(), "mailto");
  // Case counts, and so does every other byte.
  EXPECT_NE(CLinkLabel::UrlForText(QString(app::kContactEmail).toUpper()).scheme(), "mailto");
  // Appending a single space is enough to lose the mailto scheme.
  EXPECT_NE(CLinkLabel::UrlForText(QString(app::kContactEmail) + " ").scheme(), "mailto");
  // A bare web address opens as one.
  EXPECT_EQ(CLinkLabel::UrlForText("www.tachyra.example"), QUrl("http://www.tachyra.example"));
}

// The window's cross cursor must survive: a label that is not a link neither sets a cursor nor
// receives the click, even with a link cursor assigned.
TEST(LinkLabel, AStaticTextIsNeverClickedAndKeepsTheWindowsCursor) {
  UrlCatcher catcher;
  LabelWindow w;
  w.window.setCursor(Qt::CrossCursor);
  w.label->setText("https://tachyra.example/");
  // A cursor alone does not make a link.
  w.label->SetLinkCursor(QCursor(Qt::PointingHandCursor));
  w.Show();
  EXPECT_TRUE(w.label->testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_FALSE(w.label->testAttribute(Qt::WA_SetCursor));
  // childAt finds nothing at the label's centre because the label is transparent for mouse events,
  // so the click lands on the window itself.
  EXPECT_EQ(w.window.childAt(w.label->geometry().center()), nullptr);
  w.ClickLabel();
  EXPECT_TRUE(catcher.opened.isEmpty());

  // Made a link and back: static again.
  w.label->SetLink(true).SetLink(false);
  // After turning the link on and off again, a click still opens nothing.
  w.ClickLabel();
  EXPECT_TRUE(catcher.opened.isEmpty());
}

// The version label is bold static text; the web and mail labels are links drawn in RGB (0, 0,
// 176), underlined, with a bitmap cursor whose pixmap is loaded.
TEST(AboutBox, ShowsTheVersionAndTwoDeepBlueUnderlinedLinks) {
  CAboutDlg about;
  EXPECT_EQ(about.windowTitle(), "About Tachyra");
  EXPECT_EQ(about.m_versionLabel->text(), "Tachyra Version 1.00");
  EXPECT_EQ(about.m_versionLabel->font().weight(), QFont::Bold);
  EXPECT_FALSE(about.m_versionLabel->IsLink());
  EXPECT_EQ(about.m_webLabel->text(), app::kWebAddress);
  EXPECT_EQ(about.m_mailLabel->text(), app::kContactEmail);
  for (const CLinkLabel* link : {about.m_webLabel, about.m_mailLabel}) {
    EXPECT_TRUE(link->IsLink());
    EXPECT_EQ(link->TextColor(), QColor(0, 0, 176));
    EXPECT_TRUE(link->font().underline());
    EXPECT_EQ(link->cursor().shape(), Qt::BitmapCursor);  // the hand, cursor 129
    EXPECT_FALSE(link->cursor().pixmap().isNull());
  }
  // The box is 198 by 74 dialog units, converted to pixels with the base units of the box's own
  // font, so its pixel size follows that font.
  EXPECT_EQ(about.size(), MapDialogRect(QRect(0, 0, 198, 74), BaseUnitsOf(about.font())).size());
}

// Clicks web, mail, then version label; the version label is static, so only two URLs open, in
// click order.
TEST(AboutBox, LinksOpenTheWebsiteAndANewMessage) {
  UrlCatcher catcher;
  CAboutDlg about;
  about.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
  for (CLinkLabel* link : {about.m_webLabel, about.m_mailLabel, about.m_versionLabel}) {
    QTest::mouseClick(about.windowHandle(), Qt::LeftButton, {}, link->geometry().center());
  }
  ASSERT_EQ(catcher.opened.size(), 2);
  EXPECT_EQ(catcher.opened[0], QUrl(QString("http://") + app::kWebAddress));
  EXPECT_EQ(catcher.opened[1].toString(), QString("mailto:") + app::kContactEmail);
}

// OK is found by its object name and must be the default button, so Return in the box accepts it.
TEST(AboutBox, OkIsTheDefaultButtonAndEndsTheBox) {
  CAboutDlg about;
  auto* ok = about.findChild<QPushButton*>("okButton");
  ASSERT_NE(ok, nullptr);
  EXPECT_TRUE(ok->isDefault());
  // Return in the box presses its default button.
  ModalAnswerer answerer([](QWidget* modal) {
    // exec() blocks, so Return is pressed from the answerer's timer inside exec's own event loop;
    // returning true stops any further handling of the box.
    QTest::keyClick(modal, Qt::Key_Return);
    return true;
  });
  // Accepted only if Return reached the default OK button; otherwise exec would not return.
  EXPECT_EQ(about.exec(), QDialog::Accepted);
}

}  // namespace
}  // namespace tachyra::ui::test
