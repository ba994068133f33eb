#include "platform/winui/InputControls.h"

#include <gtest/gtest.h>

#include "platform/winui/WinuiTestSupport.h"

namespace murmurquill::platform::winui {
namespace {

TEST(ComboBox, TheSelectionFollowsTheItemsAndIsReported) {
  testing::UiThread ui;
  auto box = std::make_shared<ComboBox>();
  int changes = 0;
  box->selectionChanged.add([&](const std::shared_ptr<Object>&, RoutedEventArgs&) { ++changes; });
  EXPECT_EQ(box->selectedIndex(), -1);
  box->setSelectedIndex(1);
  EXPECT_EQ(box->selectedIndex(), -1) << "no such item";
  box->appendItem(std::u16string(u"a"));
  box->appendItem(std::u16string(u"b"));
  EXPECT_EQ(box->selectedIndex(), 1);
  EXPECT_EQ(box->items()[1].get<std::u16string>(), u"b");
  box->clearItems();
  EXPECT_EQ(box->selectedIndex(), -1);
  EXPECT_EQ(changes, 2);
}

TEST(PasswordBox, KeepsItsPasswordAndRevealsByPeekUnlessToldOtherwise) {
  testing::UiThread ui;
  auto box = std::make_shared<PasswordBox>();
  EXPECT_EQ(box->passwordRevealMode(), PasswordRevealMode::Peek);
  box->setPassword(u"secret");
  box->setPasswordRevealMode(PasswordRevealMode::Hidden);
  EXPECT_EQ(box->password(), u"secret");
  EXPECT_EQ(box->passwordRevealMode(), PasswordRevealMode::Hidden);
  auto text = std::make_shared<TextBox>();
  text->setHeader(std::u16string(u"E-mail"));
  text->setText(u"a@b.c");
  EXPECT_EQ(text->header().get<std::u16string>(), u"E-mail");
  EXPECT_EQ(text->text(), u"a@b.c");
}

}  // namespace
}  // namespace murmurquill::platform::winui
