/*
 * Exercises the two-state controls through invoke, toggle and the property setters, and checks
 * both the resulting state and how often the change events fire. The check box and the switch are
 * made directly, while the radio buttons are loaded from markup because their exclusivity depends
 * on the tree they sit in.
 */
#include <gtest/gtest.h>

#include "platform/winui/Panels.h"
#include "platform/winui/ToggleControls.h"
#include "platform/winui/WinuiTestSupport.h"
#include "platform/winui/XamlReader.h"

namespace murmurquill::platform::winui {
namespace {

using testing::UiThread;
using testing::xaml;

// The click handler records isChecked itself, so the test also pins the order inside a click: the
// flip comes first, then the click event. The last invoke runs on a disabled box and has to leave
// it unchecked.
TEST(ToggleControlsTest, CheckBoxFlipsOnEveryClickAndReportsBothWays) {
  auto box = std::make_shared<CheckBox>();
  int checkedCount = 0, uncheckedCount = 0;
  bool stateSeenByClick = false;
  box->checked.add([&](const auto&, auto&) { ++checkedCount; });
  box->unchecked.add([&](const auto&, auto&) { ++uncheckedCount; });
  box->click.add([&](const auto&, auto&) { stateSeenByClick = box->isChecked(); });
  box->invoke();
  EXPECT_TRUE(box->isChecked());
  EXPECT_TRUE(stateSeenByClick);  // handlers see the new state
  box->invoke();
  EXPECT_FALSE(box->isChecked());
  EXPECT_EQ(checkedCount, 1);
  EXPECT_EQ(uncheckedCount, 1);
  box->setIsEnabled(false);
  box->invoke();
  EXPECT_FALSE(box->isChecked());
}

TEST(ToggleControlsTest, RadioButtonsOfAGroupAreExclusiveAcrossPanelsAndOthersAreNot) {
  UiThread ui;
  auto root = XamlReader::load<StackPanel>(xaml(u"StackPanel", u"",
                                                uR"(
    <StackPanel><RadioButton x:Name="A" GroupName="Tone"/><RadioButton x:Name="B" GroupName="Tone"/></StackPanel>
    <StackPanel><RadioButton x:Name="C" GroupName="Tone"/><RadioButton x:Name="Other" GroupName="Size" IsChecked="True"/></StackPanel>
    <StackPanel><RadioButton x:Name="Plain1"/><RadioButton x:Name="Plain2"/></StackPanel>)"));
  auto a = root->findName<RadioButton>(u"A");
  auto b = root->findName<RadioButton>(u"B");
  auto c = root->findName<RadioButton>(u"C");
  auto other = root->findName<RadioButton>(u"Other");
  a->invoke();
  c->invoke();
  EXPECT_FALSE(a->isChecked());
  EXPECT_FALSE(b->isChecked());
  EXPECT_TRUE(c->isChecked());
  EXPECT_TRUE(other->isChecked());
  // A plain toggle would uncheck C here; a radio button's click only sets true.
  c->invoke();  // clicking a checked radio button keeps it checked
  EXPECT_TRUE(c->isChecked());

  auto p1 = root->findName<RadioButton>(u"Plain1");
  auto p2 = root->findName<RadioButton>(u"Plain2");
  // Set by code instead of by a click, so the exclusion has to hang on the property change.
  p1->setIsChecked(true);
  p2->setIsChecked(true);
  EXPECT_FALSE(p1->isChecked());
  EXPECT_TRUE(c->isChecked());  // unnamed groups are per parent
}

TEST(ToggleControlsTest, ToggleSwitchRaisesToggledForUserAndCode) {
  auto s = std::make_shared<ToggleSwitch>();
  int toggled = 0;
  s->toggled.add([&](const auto&, auto&) { ++toggled; });
  // Counts one change from off to on. The first setIsOn(false) makes it two, and the second
  // changes nothing, so it raises nothing.
  EXPECT_TRUE(s->toggle());
  s->setIsOn(false);
  s->setIsOn(false);
  EXPECT_EQ(toggled, 2);
  s->setIsEnabled(false);
  EXPECT_FALSE(s->toggle());
  EXPECT_FALSE(s->isOn());
}

}  // namespace
}  // namespace murmurquill::platform::winui
