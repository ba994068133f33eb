#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Views/Shared/Controls/WinUI/Buttons.h"
#include "Views/Shared/Controls/WinUI/KitTestSupport.h"
#include "Views/Shared/Controls/WinUI/Lists.h"
#include "platform/winui/HresultError.h"
#include "platform/winui/Input.h"
#include "platform/winui/Layout.h"
#include "platform/winui/TextElements.h"

namespace murmurquill::winUI {
namespace {

using testing::KitFixture;
using winui::testing::argbOf;

// A row of text and one action button, in a fixed-width window column.
struct Row {
  std::shared_ptr<winui::Grid> grid;
  std::shared_ptr<winui::TextBlock> text;
  std::shared_ptr<winui::StackPanel> actions;
  std::shared_ptr<winui::Button> action;
  std::shared_ptr<winui::TextBlock> trailing;
  std::shared_ptr<winui::Border> highlight;
};

class ListsTest : public KitFixture {
 protected:
  Row makeRow(std::u16string_view label, bool withTrailing = true) {
    Row r;
    r.text = std::make_shared<winui::TextBlock>(std::u16string(label));
    r.actions = std::make_shared<winui::StackPanel>();
    r.action = button(u"Delete", {.kind = ButtonKind::text});
    r.actions->children().append(r.action);
    if (withTrailing) r.trailing = std::make_shared<winui::TextBlock>(u"12:30");
    r.grid = hoverActionRow(r.text, r.actions, {20, 16, 20, 16}, nullptr, nullptr, r.trailing);
    r.highlight = std::dynamic_pointer_cast<winui::Border>(r.grid->children().at(0));
    return r;
  }
  winui::Point centreOf(const winui::FrameworkElement& e) {
    window->xamlRoot()->updateLayout();
    return winui::transformPoint(e, nullptr, {e.actualWidth() / 2, e.actualHeight() / 2});
  }
  bool revealed(const Row& r) {
    return r.actions->opacity() == 1 && r.highlight->opacity() == 1 && (!r.trailing || r.trailing->opacity() == 0);
  }
  bool hidden(const Row& r) {
    return r.actions->opacity() == 0 && r.highlight->opacity() == 0 && (!r.trailing || r.trailing->opacity() == 1);
  }
};

TEST_F(ListsTest, ARowPlacesItsPartsAndItsHighlightCoversThePadding) {
  struct Case {
    bool leading, detail;
    std::size_t columns;
    std::int32_t contentColumn, span, rows;
  };
  for (const auto& c : {Case{false, false, 2, 0, 2, 0}, Case{true, false, 3, 1, 3, 0}, Case{true, true, 3, 1, 3, 2}}) {
    auto content = std::make_shared<winui::TextBlock>(u"text");
    auto actions = std::make_shared<winui::StackPanel>();
    auto leading = c.leading ? std::make_shared<winui::TextBlock>(u"L") : nullptr;
    auto detail = c.detail ? std::make_shared<winui::TextBlock>(u"detail") : nullptr;
    auto row = hoverActionRow(content, actions, {16, 8, 16, 8}, leading, detail, nullptr);
    EXPECT_EQ(row->columnDefinitions().size(), c.columns);
    EXPECT_EQ(row->rowDefinitions().size(), static_cast<std::size_t>(c.rows));
    EXPECT_EQ(row->padding(), (winui::Thickness{16, 8, 16, 8}));
    auto highlight = std::dynamic_pointer_cast<winui::Border>(row->children().at(0));
    ASSERT_TRUE(highlight);
    EXPECT_EQ(highlight->margin(), (winui::Thickness{-16, -8, -16, -8}));
    EXPECT_EQ(winui::Grid::getColumnSpan(*highlight), c.span);
    EXPECT_EQ(winui::Grid::getRowSpan(*highlight), c.detail ? 2 : 1);
    EXPECT_EQ(winui::Grid::getColumn(*content), c.contentColumn);
    EXPECT_EQ(winui::Grid::getColumn(*actions), c.contentColumn + 1);
    EXPECT_EQ(actions->orientation(), winui::Orientation::Horizontal);
    if (detail) {
      EXPECT_EQ(winui::Grid::getRow(*detail), 1);
      EXPECT_EQ(winui::Grid::getColumnSpan(*detail), 2);
    }
  }
  // Laid out, the highlight spans the row's whole box, padding included.
  auto r = makeRow(u"First");
  r.grid->setWidth(400);
  show(r.grid);
  window->xamlRoot()->updateLayout();
  EXPECT_EQ(r.highlight->actualWidth(), 400);
  EXPECT_EQ(r.highlight->actualHeight(), r.grid->actualHeight());
}

TEST_F(ListsTest, ActionsShowOnHoverOrKeyboardFocusOnly) {
  auto r = makeRow(u"First");
  auto other = button(u"Elsewhere", {});
  show(r.grid);
  show(other);
  auto& xr = *window->xamlRoot();
  EXPECT_TRUE(hidden(r));

  winui::pointerMoved(xr, centreOf(*r.text));
  EXPECT_TRUE(revealed(r));
  winui::pointerMoved(xr, centreOf(*r.action));
  EXPECT_TRUE(revealed(r)) << "moving onto the row's own button stays inside it";
  winui::pointerMoved(xr, centreOf(*other));
  EXPECT_TRUE(hidden(r));

  // Pointer focus (a click on the button) does not keep the actions after the pointer leaves.
  winui::pointerMoved(xr, centreOf(*r.action));
  r.action->focus(winui::FocusState::Pointer);
  winui::pointerMoved(xr, centreOf(*other));
  EXPECT_TRUE(hidden(r));

  // Tabbing onto the invisible button reveals the actions; tabbing away hides them.
  other->focus(winui::FocusState::Keyboard);
  auto stops = winui::tabStops(xr);
  ASSERT_NE(std::find(stops.begin(), stops.end(), r.action), stops.end()) << "hidden actions keep their tab stops";
  r.action->focus(winui::FocusState::Keyboard);
  EXPECT_TRUE(revealed(r));
  other->focus(winui::FocusState::Keyboard);
  EXPECT_TRUE(hidden(r));
}

TEST_F(ListsTest, ARowOutsideAWindowIgnoresItsEvents) {
  auto r = makeRow(u"Loose");
  winui::PointerRoutedEventArgs args;
  r.grid->raiseEvent(winui::UIElement::PointerEnteredEvent(), args);
  EXPECT_TRUE(hidden(r));
}

TEST_F(ListsTest, ATapOnTheRowOpensItButNotOneOnItsButtons) {
  auto r = makeRow(u"Note", false);  // a trailing element would lie over the button
  bool allowed = true;
  int asked = 0, opened = 0;
  bindRowActivation(
      r.grid,
      [&] {
        ++asked;
        return allowed;
      },
      [&] { ++opened; });
  show(r.grid);
  auto overlay = std::dynamic_pointer_cast<winui::Border>(r.grid->children().at(1));
  ASSERT_TRUE(overlay);
  EXPECT_EQ(overlay->visibility(), winui::Visibility::Collapsed);
  EXPECT_EQ(winui::Grid::getColumnSpan(*overlay), 2);
  EXPECT_EQ(overlay->margin(), (winui::Thickness{-20, -16, -20, -16}));
  auto& xr = *window->xamlRoot();

  const auto onText = centreOf(*r.text);
  winui::pointerMoved(xr, onText);
  winui::pointerPressed(xr, onText);
  EXPECT_EQ(overlay->visibility(), winui::Visibility::Visible) << "the pressed shade";
  winui::pointerReleased(xr, onText);
  EXPECT_EQ(overlay->visibility(), winui::Visibility::Collapsed);
  EXPECT_EQ(opened, 1);

  int clicks = 0;
  r.action->click.add([&](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) { ++clicks; });
  const auto onButton = centreOf(*r.action);
  winui::pointerMoved(xr, onButton);
  winui::pointerPressed(xr, onButton);
  EXPECT_EQ(overlay->visibility(), winui::Visibility::Collapsed) << "no shade for a press on a control";
  winui::pointerReleased(xr, onButton);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(opened, 1) << "the button's tap is not the row's";

  winui::pointerMoved(xr, onText);
  winui::pointerPressed(xr, onText, winui::PointerButton::Right);
  EXPECT_EQ(overlay->visibility(), winui::Visibility::Collapsed) << "no shade for a right press";
  winui::pointerReleased(xr, onText);
  EXPECT_EQ(opened, 1);

  allowed = false;
  const int before = asked;
  winui::tap(xr, onText);
  EXPECT_EQ(overlay->visibility(), winui::Visibility::Collapsed);
  EXPECT_EQ(opened, 1);
  EXPECT_GT(asked, before) << "asked again at the next press";
  allowed = true;

  // Pressed on the row, released outside it: the shade goes when the pointer leaves, no tap.
  auto other = button(u"Elsewhere", {});
  show(other);
  winui::pointerMoved(xr, onText);
  winui::pointerPressed(xr, onText);
  EXPECT_EQ(overlay->visibility(), winui::Visibility::Visible);
  winui::pointerMoved(xr, centreOf(*other));
  EXPECT_EQ(overlay->visibility(), winui::Visibility::Collapsed);
  winui::pointerReleased(xr, centreOf(*other));
  EXPECT_EQ(opened, 1);
}

TEST_F(ListsTest, ActivationNeedsAColumnAndAChildBeforeItSubscribes) {
  auto bare = std::make_shared<winui::Grid>();
  EXPECT_THROW(bindRowActivation(
                   bare, [] { return true; }, [] {}),
               winui::hresult_invalid_argument);
  addGridColumn(*bare, winui::GridUnitType::Star);
  EXPECT_THROW(bindRowActivation(
                   bare, [] { return true; }, [] {}),
               winui::hresult_invalid_argument);
  EXPECT_EQ(bare->children().size(), 0u);
}

TEST_F(ListsTest, ListContainersAreAsTallAsTheirRowsTakeNoTabStopAndShowNoBackground) {
  auto list = listView(u"History");
  EXPECT_EQ(list->selectionMode(), winui::ListViewSelectionMode::None);
  EXPECT_FALSE(list->isItemClickEnabled());
  std::vector<Row> rows;
  list->containerContentChanging.add(
      [&](const std::shared_ptr<winui::Object>&, winui::ContainerContentChangingEventArgs& args) {
        auto host = listItemHost(args);
        ASSERT_TRUE(host);
        if (args.inRecycleQueue) {
          host->setContent(winui::Value{});
          return;
        }
        rows.push_back(makeRow(args.item.get<std::u16string>(), false));
        host->setContent(rows.back().grid);
      });
  list->setHeight(400);
  show(list);
  list->setItemsSource({winui::Value(std::u16string(u"one")), winui::Value(std::u16string(u"two"))});
  window->xamlRoot()->updateLayout();
  ASSERT_EQ(rows.size(), 2u);
  for (std::int32_t i = 0; i < 2; ++i) {
    auto container = list->containerFromIndex(i);
    EXPECT_EQ(container->actualHeight(), rows[static_cast<std::size_t>(i)].grid->actualHeight());
    EXPECT_EQ(container->actualWidth(), list->actualWidth());
    EXPECT_EQ(rows[static_cast<std::size_t>(i)].grid->actualWidth(), list->actualWidth());
  }
  const auto stops = winui::tabStops(*window->xamlRoot());
  ASSERT_EQ(stops.size(), 2u) << "only the rows' buttons";
  EXPECT_EQ(stops[0], rows[0].action);

  // Hovering and pressing a container change nothing of its own look, in every theme.
  auto container = list->containerFromIndex(0);
  auto presenter = std::dynamic_pointer_cast<winui::ContentPresenter>(container->getTemplateChild(u"ContentPresenter"));
  ASSERT_TRUE(presenter);
  for (bool contrast : {false, true}) {
    ui.app().setHighContrast(contrast);
    const auto at = centreOf(*rows[0].text);
    winui::pointerMoved(*window->xamlRoot(), at);
    EXPECT_EQ(argbOf(presenter->getValue(winui::ContentPresenter::BackgroundProperty())) >> 24, 0u);
    winui::pointerPressed(*window->xamlRoot(), at);
    EXPECT_EQ(argbOf(presenter->getValue(winui::ContentPresenter::BackgroundProperty())) >> 24, 0u);
    winui::pointerReleased(*window->xamlRoot(), at);
  }
  winui::ContainerContentChangingEventArgs empty;
  EXPECT_EQ(listItemHost(empty), nullptr);
  EXPECT_EQ(paddedStackPanel()->margin(), (winui::Thickness{8, 8, 8, 8}));
}

TEST_F(ListsTest, ArrowKeysMoveTheSelectionOverEnabledRowsOnly) {
  auto list = listView(u"Languages");
  list->setSelectionMode(winui::ListViewSelectionMode::Single);
  selectWithArrowKeys(list);
  // Rows 0 and 3 are disabled: the keys pass over them.
  for (bool enabled : {false, true, true, false, true}) {
    auto row = std::make_shared<winui::ListViewItem>();
    row->setContent(winui::Value(std::make_shared<winui::TextBlock>(u"row")));
    row->setValue(winui::Control::IsTabStopProperty(), false);
    row->setIsEnabled(enabled);
    list->appendItem(winui::Value(row));
  }
  show(list);
  const auto stops = winui::tabStops(*window->xamlRoot());
  ASSERT_EQ(stops.size(), 1u) << "the list is the one tab stop";
  EXPECT_EQ(stops[0], list);
  ASSERT_TRUE(list->focus(winui::FocusState::Keyboard));
  int changes = 0;
  list->selectionChanged.add([&](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) { ++changes; });
  struct Step {
    winui::VirtualKey key;
    bool handled;
    std::int32_t selected;
  };
  const Step steps[] = {
      {winui::VirtualKey::Down, true, 1},   // nothing selected: the first enabled row
      {winui::VirtualKey::Up, false, 1},    // only a disabled row above
      {winui::VirtualKey::Down, true, 2},   //
      {winui::VirtualKey::Down, true, 4},   // over the disabled row
      {winui::VirtualKey::Down, false, 4},  // the end
      {winui::VirtualKey::Up, true, 2},     //
      {winui::VirtualKey::Home, true, 1},   //
      {winui::VirtualKey::End, true, 4},    //
      {winui::VirtualKey::Left, false, 4},  // not a list key
  };
  int expectedChanges = 0;
  std::int32_t before = -1;
  for (const auto& s : steps) {
    EXPECT_EQ(winui::keyDown(*window->xamlRoot(), s.key), s.handled) << static_cast<int>(s.key);
    EXPECT_EQ(list->selectedIndex(), s.selected) << static_cast<int>(s.key);
    EXPECT_TRUE(list->containerFromIndex(s.selected)->isSelected());
    if (s.selected != before) ++expectedChanges;
    before = s.selected;
  }
  EXPECT_EQ(changes, expectedChanges) << "one selection change per move, none when the key goes nowhere";

  // With nothing selected, Up starts from the last enabled row.
  list->setSelectedIndex(-1);
  EXPECT_TRUE(winui::keyDown(*window->xamlRoot(), winui::VirtualKey::Up));
  EXPECT_EQ(list->selectedIndex(), 4);
}

}  // namespace
}  // namespace murmurquill::winUI
