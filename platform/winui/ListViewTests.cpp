#include "platform/winui/ListView.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/winui/Input.h"
#include "platform/winui/Layout.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/ToggleControls.h"
#include "platform/winui/Window.h"
#include "platform/winui/WinuiTestSupport.h"
#include "platform/winui/XamlReader.h"

namespace murmurquill::platform::winui {
namespace {

constexpr std::u16string_view kHostTemplate =
    u"<DataTemplate xmlns=\"http://schemas.microsoft.com/winfx/2006/xaml/presentation\">"
    u"<ContentControl HorizontalContentAlignment=\"Stretch\" IsTabStop=\"False\"/></DataTemplate>";

struct Change {
  std::u16string item;
  std::int32_t index;
  bool recycled;
  ListViewItem* container;
};

class ListViewFixture : public ::testing::Test {
 protected:
  ListViewFixture() {
    window = Window::create();
    window->appWindow().resize({400, 300});
    list = std::make_shared<ListView>();
    list->setItemTemplate(XamlReader::load<DataTemplate>(kHostTemplate));
    list->containerContentChanging.add([this](const std::shared_ptr<Object>&, ContainerContentChangingEventArgs& a) {
      changes.push_back({a.item.get<std::u16string>(), a.itemIndex, a.inRecycleQueue, a.itemContainer.get()});
      // The page fills the host the template built, as a virtualising list expects.
      auto host = std::dynamic_pointer_cast<ContentControl>(a.itemContainer->contentTemplateRoot());
      if (!host) return;
      if (a.inRecycleQueue) {
        host->setContent(Value{});
      } else {
        auto row = std::make_shared<TextBlock>(a.item.get<std::u16string>());
        row->setHeight(24);
        host->setContent(row);
      }
      a.handled = true;
    });
    window->setContent(list);
    window->activate();
  }
  ~ListViewFixture() override { window->close(); }

  testing::UiThread ui;
  std::shared_ptr<Window> window;
  std::shared_ptr<ListView> list;
  std::vector<Change> changes;
};

TEST_F(ListViewFixture, ContainersArePreparedForItemsAndRecycledForTheNextOnes) {
  list->setItemsSource({Value(std::u16string(u"a")), Value(std::u16string(u"b"))});
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].item, u"a");
  EXPECT_FALSE(changes[0].recycled);
  auto first = list->containerFromIndex(0);
  ASSERT_TRUE(first);
  EXPECT_EQ(list->itemsPanelRoot()->children().at(0), first);
  auto host = std::dynamic_pointer_cast<ContentControl>(first->contentTemplateRoot());
  ASSERT_TRUE(host) << "the template root is the item template's content control";
  EXPECT_EQ(host->dataContext().get<std::u16string>(), u"a");

  changes.clear();
  list->removeItemAt(0);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_TRUE(changes[0].recycled);
  EXPECT_EQ(changes[0].item, u"a");
  EXPECT_EQ(list->recycleQueueSize(), 1u);
  EXPECT_EQ(list->containerFromIndex(0)->content().get<std::u16string>(), u"b");

  changes.clear();
  list->appendItem(Value(std::u16string(u"c")));
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].container, first.get()) << "the waiting container is reused";
  EXPECT_EQ(changes[0].index, 1);
  EXPECT_EQ(first->contentTemplateRoot(), host) << "a recycled container keeps its template root";
  EXPECT_EQ(host->dataContext().get<std::u16string>(), u"c");
  EXPECT_EQ(list->recycleQueueSize(), 0u);

  changes.clear();
  list->clearItems();
  EXPECT_EQ(changes.size(), 2u);
  for (const auto& c : changes) EXPECT_TRUE(c.recycled);
  EXPECT_EQ(list->itemsPanelRoot()->children().size(), 0u);
}

TEST_F(ListViewFixture, TheContainerStyleAndTheListsResourcesShapeTheItems) {
  list->setItemsSource({Value(std::u16string(u"a")), Value(std::u16string(u"b"))});
  window->xamlRoot()->updateLayout();
  auto item = list->containerFromIndex(0);
  EXPECT_EQ(item->actualHeight(), 40) << "the platform's minimum item height";

  list->setItemContainerStyle(XamlReader::load<Style>(
      u"<Style xmlns=\"http://schemas.microsoft.com/winfx/2006/xaml/presentation\" TargetType=\"ListViewItem\">"
      u"<Setter Property=\"MinHeight\" Value=\"0\"/><Setter Property=\"Padding\" Value=\"0\"/>"
      u"<Setter Property=\"HorizontalContentAlignment\" Value=\"Stretch\"/></Style>"));
  window->xamlRoot()->updateLayout();
  item = list->containerFromIndex(0);  // a new style prepares the items again
  EXPECT_EQ(item->actualHeight(), 24) << "as tall as its row";
  EXPECT_EQ(item->actualWidth(), 400) << "stretched to the list";

  auto overBrush = std::make_shared<SolidColorBrush>(Color{0x11, 0x22, 0x33, 0x44});
  list->resources()->insert(u"ListViewItemBackgroundPointerOver", Value(overBrush));
  const auto at = transformPoint(*item, nullptr, {5, 5});
  pointerMoved(*window->xamlRoot(), at);
  auto presenter = std::dynamic_pointer_cast<ContentPresenter>(item->getTemplateChild(u"ContentPresenter"));
  ASSERT_TRUE(presenter);
  EXPECT_EQ(testing::argbOf(presenter->getValue(ContentPresenter::BackgroundProperty())), 0x11223344u);
}

TEST_F(ListViewFixture, SelectionFollowsTheModeAndIgnoresRightPresses) {
  list->setItemsSource({Value(std::u16string(u"a")), Value(std::u16string(u"b"))});
  window->xamlRoot()->updateLayout();
  int selections = 0;
  list->selectionChanged.add([&](const std::shared_ptr<Object>&, RoutedEventArgs&) { ++selections; });
  const auto second = transformPoint(*list->containerFromIndex(1), nullptr, {5, 5});

  tap(*window->xamlRoot(), second, PointerButton::Right);
  EXPECT_EQ(list->selectedIndex(), -1);
  tap(*window->xamlRoot(), second);
  EXPECT_EQ(list->selectedIndex(), 1);
  EXPECT_TRUE(list->containerFromIndex(1)->isSelected());
  EXPECT_EQ(selections, 1);

  list->setSelectionMode(ListViewSelectionMode::None);
  list->setSelectedIndex(-1);
  tap(*window->xamlRoot(), transformPoint(*list->containerFromIndex(0), nullptr, {5, 5}));
  list->setSelectedIndex(0);
  EXPECT_EQ(list->selectedIndex(), -1) << "a list without selection selects nothing";

  list->setIsItemClickEnabled(true);
  std::u16string clicked;
  list->itemClick.add(
      [&](const std::shared_ptr<Object>&, ItemClickEventArgs& a) { clicked = a.clickedItem.get<std::u16string>(); });
  tap(*window->xamlRoot(), second);
  EXPECT_EQ(clicked, u"b");
}

TEST_F(ListViewFixture, ScrollIntoViewBringsTheItemsContainerIntoTheViewport) {
  window->appWindow().resize({400, 100});
  std::vector<Value> items;
  for (int i = 0; i < 20; ++i) items.emplace_back(std::u16string(1, static_cast<char16_t>(u'a' + i)));
  list->setItemsSource(items);
  list->setItemContainerStyle(XamlReader::load<Style>(
      u"<Style xmlns=\"http://schemas.microsoft.com/winfx/2006/xaml/presentation\" TargetType=\"ListViewItem\">"
      u"<Setter Property=\"MinHeight\" Value=\"0\"/></Style>"));
  window->xamlRoot()->updateLayout();
  EXPECT_TRUE(list->scrollIntoView(Value(std::u16string(u"p"))));
  window->xamlRoot()->updateLayout();
  const auto top = transformPoint(*list->containerFromIndex(15), nullptr, {0, 0});
  EXPECT_GE(top.y, 0);
  EXPECT_LE(top.y + 24, 100);
  EXPECT_FALSE(list->scrollIntoView(Value(std::u16string(u"none"))));
}

TEST(SelectionControls, ASwitchFlipsOnATapButNotOnARightPressAndShowsItsState) {
  testing::UiThread ui;
  auto window = Window::create();
  auto toggle = std::make_shared<ToggleSwitch>();
  toggle->setValue(ToggleSwitch::OnContentProperty(), std::u16string(u"On"));
  toggle->setValue(ToggleSwitch::OffContentProperty(), std::u16string(u"Off"));
  window->setContent(toggle);
  window->activate();
  window->xamlRoot()->updateLayout();
  int toggled = 0;
  toggle->toggled.add([&](const std::shared_ptr<Object>&, RoutedEventArgs&) { ++toggled; });
  const auto at = transformPoint(*toggle, nullptr, {10, 10});
  tap(*window->xamlRoot(), at, PointerButton::Right);
  EXPECT_FALSE(toggle->isOn());
  tap(*window->xamlRoot(), at);
  EXPECT_TRUE(toggle->isOn());
  EXPECT_EQ(toggled, 1);
  auto on = std::dynamic_pointer_cast<UIElement>(toggle->getTemplateChild(u"OnContentPresenter"));
  auto off = std::dynamic_pointer_cast<UIElement>(toggle->getTemplateChild(u"OffContentPresenter"));
  ASSERT_TRUE(on && off);
  EXPECT_EQ(on->visibility(), Visibility::Visible);
  EXPECT_EQ(off->visibility(), Visibility::Collapsed);
  window->close();
}

TEST(SelectionControls, AProgressBarFillsItsShareOfTheRange) {
  testing::UiThread ui;
  auto window = Window::create();
  auto bar = std::make_shared<ProgressBar>();
  bar->setWidth(200);
  window->setContent(bar);
  window->activate();
  struct Case {
    double minimum, maximum, value;
    double width;
  };
  for (const auto& c : {Case{0, 100, 60, 120}, Case{0, 100, 150, 200}, Case{10, 20, 5, 0}, Case{5, 5, 5, 0}}) {
    bar->DependencyObject::setValue(ProgressBar::MinimumProperty(), c.minimum);
    bar->DependencyObject::setValue(ProgressBar::MaximumProperty(), c.maximum);
    bar->setValue(c.value);
    window->xamlRoot()->updateLayout();
    auto fill = std::dynamic_pointer_cast<FrameworkElement>(bar->getTemplateChild(u"DeterminateProgressBarIndicator"));
    ASSERT_TRUE(fill);
    EXPECT_NEAR(fill->actualWidth(), c.width, 0.5) << c.value;
  }
  window->close();
}

}  // namespace
}  // namespace murmurquill::platform::winui
