// What a window's snapshot for the accessibility bus holds: which elements, their roles and names
// as a reader is told them, the states and boxes, a text box's text and never a password.

#include "platform/xdisplay/AccessibleSnapshot.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/winui/ContentControls.h"
#include "platform/winui/InputControls.h"
#include "platform/winui/Layout.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/ToggleControls.h"
#include "platform/winui/Window.h"
#include "platform/winui/WinuiTestSupport.h"
#include "platform/winui/XamlReader.h"
#include "platform/xdisplay/AccessibleListTestSupport.h"

namespace murmurquill::platform::xdisplay {
namespace {

namespace winui = platform::winui;

constexpr char16_t snapshotMarkup[] =
    uR"(
<StackPanel xmlns="http://schemas.microsoft.com/winfx/2006/xaml/presentation"
            xmlns:x="http://schemas.microsoft.com/winfx/2006/xaml" Margin="10" Spacing="4">
  <TextBlock Text="Sign in"/>
  <TextBlock Text="decoration" AutomationProperties.AccessibilityView="Raw"/>
  <TextBox x:Name="Email" AutomationProperties.Name="Email address" Text="me@example.com" Width="200"/>
  <TextBox x:Name="Unnamed" PlaceholderText="Search" Width="200"/>
  <PasswordBox x:Name="Secret" AutomationProperties.Name="Password" Password="hunter2" Width="200"/>
  <Button x:Name="Go" Content="Continue"/>
  <Button x:Name="Shown"><StackPanel><TextBlock Text="Yes,"/><TextBlock Text="that works"/></StackPanel></Button>
  <Button x:Name="Named" AutomationProperties.Name="Close" Content="X" IsEnabled="False"/>
  <CheckBox x:Name="Keep" Content="Keep me signed in" IsChecked="True"/>
  <Border AutomationProperties.Name="Greeting"><TextBlock Text="Hello"/></Border>
  <Border><Rectangle Width="4" Height="4"/></Border>
  <Button Content="Hidden" Visibility="Collapsed"/>
  <Border Opacity="0" IsHitTestVisible="False"><TextBlock Text="Faded out"/></Border>
  <Button Content="Waiting for a hover" Opacity="0"/>
</StackPanel>)";

class AccessibleSnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window = winui::Window::create();
    window->appWindow().resize({400, 600});
    page = winui::XamlReader::load<winui::StackPanel>(snapshotMarkup);
    window->setContent(page);
    window->activate();
    layout();
  }
  void layout() {
    window->xamlRoot()->setSize({400, 600});
    winui::updateLayout(*window->xamlRoot());
  }
  AccessibleSnapshot take() { return takeAccessibleSnapshot(*window->xamlRoot(), identities); }
  static const AccessibleNode* find(const AccessibleSnapshot& s, const std::string& name) {
    for (const auto& n : s.nodes)
      if (n.name == name) return &n;
    return nullptr;
  }

  winui::testing::UiThread ui;
  std::shared_ptr<winui::Window> window;
  std::shared_ptr<winui::StackPanel> page;
  AccessibleIdentities identities;
};

TEST_F(AccessibleSnapshotTest, ControlsAreToldByRoleAndNameAsAReaderKnowsThem) {
  const auto s = take();
  struct Case {
    const char* name;
    AccessibleRole role;
  };
  // Named by AutomationProperties.Name, else the placeholder, the content, the text its
  // content shows, a text block's own text.
  const Case cases[] = {
      {"Sign in", AccessibleRole::label},       {"Email address", AccessibleRole::entry},
      {"Search", AccessibleRole::entry},        {"Password", AccessibleRole::passwordText},
      {"Continue", AccessibleRole::pushButton}, {"Yes, that works", AccessibleRole::pushButton},
      {"Close", AccessibleRole::pushButton},    {"Keep me signed in", AccessibleRole::checkBox},
      {"Greeting", AccessibleRole::panel},      {"Hello", AccessibleRole::label},
      {"Waiting for a hover", AccessibleRole::pushButton},
  };
  for (const auto& c : cases) {
    const auto* n = find(s, c.name);
    ASSERT_NE(n, nullptr) << c.name;
    EXPECT_EQ(n->role, c.role) << c.name;
  }
  // The parts of a control's template and what is hidden from readers are not elements of
  // their own; neither is a collapsed button, nor what is neither drawn nor within the pointer's
  // reach (a transparent button still is: it shows on a hover).
  for (const char* absent : {"decoration", "Yes,", "that works", "X", "Hidden", "Faded out"})
    EXPECT_EQ(find(s, absent), nullptr) << absent;
  EXPECT_EQ(s.nodes.size(), std::size(cases));
  // A named panel holds what it shows.
  const auto* greeting = find(s, "Greeting");
  const auto* hello = find(s, "Hello");
  ASSERT_TRUE(greeting && hello);
  EXPECT_EQ(&s.nodes[static_cast<std::size_t>(hello->parent)], greeting);
  EXPECT_EQ(greeting->parent, -1);
}

TEST_F(AccessibleSnapshotTest, StatesBoxesAndTextFollowTheElements) {
  auto email = page->findName<winui::TextBox>(u"Email");
  auto go = page->findName<winui::Button>(u"Go");
  ASSERT_TRUE(email && go);
  email->focus(winui::FocusState::Programmatic);
  email->select(3, 7);
  auto s = take();
  const auto* box = find(s, "Email address");
  ASSERT_TRUE(box && box->text);
  EXPECT_EQ(*box->text, u"me@example.com");
  EXPECT_TRUE(box->focused && box->focusable && box->editable && box->enabled);
  EXPECT_EQ(box->selectionStart, 3);
  EXPECT_EQ(box->selectionLength, 7);
  EXPECT_FALSE(find(s, "Close")->enabled);
  EXPECT_TRUE(find(s, "Keep me signed in")->checked);
  EXPECT_TRUE(find(s, "Continue")->actionable);

  // The box is where layout put the button, in the window's layout pixels.
  const auto* button = find(s, "Continue");
  const auto corner = winui::transformPoint(*go, nullptr, {0, 0});
  EXPECT_DOUBLE_EQ(button->x, corner.x);
  EXPECT_DOUBLE_EQ(button->y, corner.y);
  EXPECT_DOUBLE_EQ(button->width, go->actualWidth());
  EXPECT_DOUBLE_EQ(button->height, go->actualHeight());

  // The same element keeps its identity across snapshots; a new one at its place gets another.
  const auto id = button->id;
  go->setContent(winui::Value(std::u16string(u"Next")));
  layout();
  s = take();
  ASSERT_NE(find(s, "Next"), nullptr);
  EXPECT_EQ(find(s, "Next")->id, id);
  page->children().removeAt(5);
  auto other = std::make_shared<winui::Button>();
  other->setContent(winui::Value(std::u16string(u"Next")));
  page->children().insertAt(5, other);
  layout();
  s = take();
  ASSERT_NE(find(s, "Next"), nullptr);
  EXPECT_NE(find(s, "Next")->id, id);
}

TEST_F(AccessibleSnapshotTest, APasswordBoxTellsHowManyCharactersItHoldsNeverWhichOnes) {
  const auto s = take();
  const auto* secret = find(s, "Password");
  ASSERT_TRUE(secret && secret->text);
  EXPECT_EQ(*secret->text, std::u16string(7, u'\u25CF'));
  for (const auto& n : s.nodes) {
    EXPECT_EQ(n.name.find("hunter2"), std::string::npos);
    if (n.text) {
      EXPECT_EQ(n.text->find(u"hunter2"), std::u16string::npos);
    }
  }
}

// A list that virtualises realises a few containers of its thousands of items; a reader is
// told every item by its index and the name the list was given for it, realised or not.
TEST_F(AccessibleSnapshotTest, AVirtualisingListIsToldWholeByItsItemsNames) {
  constexpr std::size_t count = 2000;
  const auto list = testing::longNamedList(u"Dictations", count, 300);
  page->children().append(list);
  layout();
  ui.queue().runUntilIdle();
  layout();

  const auto snapshot = take();
  const auto* told = find(snapshot, "Dictations");
  ASSERT_TRUE(told);
  EXPECT_EQ(told->role, AccessibleRole::list);
  ASSERT_TRUE(told->itemNames);
  ASSERT_EQ(told->itemNames->size(), count);
  EXPECT_EQ((*told->itemNames)[1499], u"Dictation 1500");
  EXPECT_FALSE(list->containerFromIndex(1499)) << "the item named was realised";
  // The realised items are told with their places in the list.
  const auto listIndex = static_cast<std::int32_t>(told - snapshot.nodes.data());
  std::vector<std::int32_t> places;
  for (const auto& n : snapshot.nodes)
    if (n.parent == listIndex && n.role == AccessibleRole::listItem) places.push_back(n.itemIndex);
  ASSERT_FALSE(places.empty());
  EXPECT_LT(places.size(), count / 10);
  for (std::size_t i = 0; i < places.size(); ++i) EXPECT_EQ(places[i], static_cast<std::int32_t>(i));

  // The same names are the same value for the bus: a snapshot that follows does not copy them.
  EXPECT_EQ(take().nodes[static_cast<std::size_t>(listIndex)].itemNames, told->itemNames);
  list->setItemAutomationName(1499, u"Renamed");
  const auto renamed = take();
  EXPECT_EQ((*renamed.nodes[static_cast<std::size_t>(listIndex)].itemNames)[1499], u"Renamed");
}

}  // namespace
}  // namespace murmurquill::platform::xdisplay
