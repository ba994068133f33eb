/*
 * Exercises a ListView inside a Window on a test UI thread, and checks what the list told its
 * containerContentChanging handlers, which items hold containers and where those sit on screen.
 * The handlers both log each call and fill the container's host with a row, so preparation and
 * recycling are seen from the page's side. Plain lists come first, then virtualising ones, where
 * layout and the dispatcher queue are pumped in turn until the list has settled. A switch and a
 * progress bar are checked at the end, in windows of their own.
 */
#include "platform/winui/ListView.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/winui/ContentControls.h"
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

// The root of each container is an empty ContentControl that the handlers put a row into. It is no
// tab stop, so that Tab goes from one ListViewItem to the next; a second stop inside an item would
// break the one-press-per-item count in the Tab test.
constexpr std::u16string_view kHostTemplate =
    u"<DataTemplate xmlns=\"http://schemas.microsoft.com/winfx/2006/xaml/presentation\">"
    u"<ContentControl HorizontalContentAlignment=\"Stretch\" IsTabStop=\"False\"/></DataTemplate>";

// One containerContentChanging call as it was seen. The container is a bare pointer kept for
// comparing identity and does not own anything, so a test that compares it must hold the container
// itself.
struct Change {
  std::u16string item;
  std::int32_t index;
  bool recycled;
  ListViewItem* container;
};

// Member order matters here: `ui` is declared first, so the UI thread is set up before the
// constructor body creates the window and is torn down after the window pointer is released. The
// destructor body closes the window while the list and the log its handler writes to still exist.
class ListViewFixture : public ::testing::Test {
 protected:
  ListViewFixture() {
    window = Window::create();
    window->appWindow().resize({400, 300});
    list = std::make_shared<ListView>();
    list->setItemTemplate(XamlReader::load<DataTemplate>(kHostTemplate));
    // Each call is logged before the host is looked up, so a container without a template root
    // still shows in `changes`. The handler is added before the list enters the window, which
    // means that no preparation can slip past the log.
    list->containerContentChanging.add([this](const std::shared_ptr<Object>&, ContainerContentChangingEventArgs& a) {
      changes.push_back({a.item.get<std::u16string>(), a.itemIndex, a.inRecycleQueue, a.itemContainer.get()});
      // The page fills the host the template built, as a virtualising list expects.
      auto host = std::dynamic_pointer_cast<ContentControl>(a.itemContainer->contentTemplateRoot());
      if (!host) return;
      if (a.inRecycleQueue) {
        // A recycled container gives up its row here, so a later handler call finds an empty host
        // until a new row is set.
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

// Follows one container through its whole life: prepared for "a", recycled when "a" is removed,
// then handed to "c". No layout is forced between the steps, so a plain list has to prepare and
// recycle within the call that edits it.
TEST_F(ListViewFixture, ContainersArePreparedForItemsAndRecycledForTheNextOnes) {
  list->setItemsSource({Value(std::u16string(u"a")), Value(std::u16string(u"b"))});
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].item, u"a");
  EXPECT_FALSE(changes[0].recycled);
  auto first = list->containerFromIndex(0);
  ASSERT_TRUE(first);
  // A list that does not virtualise has no spacer in its panel, so item 0 is child 0. The
  // virtualising checks further down have to add one to the child index.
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
  // Comparing addresses is sound because `first` still owns the container: a newly made one could
  // not have been given the same address.
  EXPECT_EQ(changes[0].container, first.get()) << "the waiting container is reused";
  // "b" moved to index 0 when "a" went, so the appended "c" is reported at index 1 although its
  // container used to stand at 0.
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

// The same 24-high row is measured under two styles. The default style holds the item at 40; with
// MinHeight and Padding set to 0 the item shrinks to the row's own 24. The second half checks that
// a brush in the list's own resources is picked up by the hover state.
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

  // The brush is added after the item has been laid out, so the check passes only if the resource
  // is found when the pointer enters. The colour's parts are given alpha first, hence the expected
  // word 0x11223344.
  auto overBrush = std::make_shared<SolidColorBrush>(Color{0x11, 0x22, 0x33, 0x44});
  list->resources()->insert(u"ListViewItemBackgroundPointerOver", Value(overBrush));
  // The point is taken in window coordinates, 5 units inside the item, and needs the layout pass
  // above; before it the item would have neither its new place nor its new size.
  const auto at = transformPoint(*item, nullptr, {5, 5});
  pointerMoved(*window->xamlRoot(), at);
  auto presenter = std::dynamic_pointer_cast<ContentPresenter>(item->getTemplateChild(u"ContentPresenter"));
  ASSERT_TRUE(presenter);
  EXPECT_EQ(testing::argbOf(presenter->getValue(ContentPresenter::BackgroundProperty())), 0x11223344u);
}

// Goes through the selection rules on one list: a right press changes nothing, a left tap selects,
// mode None refuses both taps and setSelectedIndex, and item clicks are still raised in that mode.
TEST_F(ListViewFixture, SelectionFollowsTheModeAndIgnoresRightPresses) {
  list->setItemsSource({Value(std::u16string(u"a")), Value(std::u16string(u"b"))});
  window->xamlRoot()->updateLayout();
  int selections = 0;
  list->selectionChanged.add([&](const std::shared_ptr<Object>&, RoutedEventArgs&) { ++selections; });
  // Worked out once and used again for the click at the end, which holds because nothing in
  // between changes the items or their heights.
  const auto second = transformPoint(*list->containerFromIndex(1), nullptr, {5, 5});

  tap(*window->xamlRoot(), second, PointerButton::Right);
  EXPECT_EQ(list->selectedIndex(), -1);
  tap(*window->xamlRoot(), second);
  EXPECT_EQ(list->selectedIndex(), 1);
  EXPECT_TRUE(list->containerFromIndex(1)->isSelected());
  // The right press must not have raised the event either, so the count is exactly one for the
  // single left tap.
  EXPECT_EQ(selections, 1);

  list->setSelectionMode(ListViewSelectionMode::None);
  // Clears what the earlier tap selected, so that the -1 checked below can be put down to the mode
  // refusing a selection.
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

// Twenty rows of 24 need at least 480 units in a window 100 high, so the item asked for starts out
// of view. Layout runs before the call, to give the items their places, and again after it, to
// apply the scroll.
TEST_F(ListViewFixture, ScrollIntoViewBringsTheItemsContainerIntoTheViewport) {
  window->appWindow().resize({400, 100});
  std::vector<Value> items;
  for (int i = 0; i < 20; ++i) items.emplace_back(std::u16string(1, static_cast<char16_t>(u'a' + i)));
  list->setItemsSource(items);
  list->setItemContainerStyle(XamlReader::load<Style>(
      u"<Style xmlns=\"http://schemas.microsoft.com/winfx/2006/xaml/presentation\" TargetType=\"ListViewItem\">"
      u"<Setter Property=\"MinHeight\" Value=\"0\"/></Style>"));
  window->xamlRoot()->updateLayout();
  // The items are the letters from "a" on, so "p" is the item at index 15 that is measured below.
  // A value that is not in the list makes the call return false.
  EXPECT_TRUE(list->scrollIntoView(Value(std::u16string(u"p"))));
  window->xamlRoot()->updateLayout();
  const auto top = transformPoint(*list->containerFromIndex(15), nullptr, {0, 0});
  EXPECT_GE(top.y, 0);
  EXPECT_LE(top.y + 24, 100);
  EXPECT_FALSE(list->scrollIntoView(Value(std::u16string(u"none"))));
}

// A virtualising list of many items whose rows are short for the first hundred ("i0" to "i99")
// and three times as tall after them: the estimate the first rows give is far from the rest.
class VirtualisingListFixture : public ListViewFixture {
 protected:
  static constexpr int count = 1000;
  VirtualisingListFixture() {
    // Virtualising has to be on before the items are set. Otherwise the list, which is already in
    // an active window, would prepare all 1000 at once and the bound on prepared containers would
    // fail.
    list->setVirtualizing(true);
    list->setItemContainerStyle(XamlReader::load<Style>(
        u"<Style xmlns=\"http://schemas.microsoft.com/winfx/2006/xaml/presentation\" TargetType=\"ListViewItem\">"
        u"<Setter Property=\"MinHeight\" Value=\"0\"/></Style>"));
    // This handler runs after the one of the base fixture and relies on it: the row whose height
    // it changes was put into the host there. The height follows the text's length, so "i99" with
    // 3 characters gets 24 and "i100" with 4 gets 72. Recycled hosts are empty by now and are
    // skipped before their content is touched.
    list->containerContentChanging.add([](const std::shared_ptr<Object>&, ContainerContentChangingEventArgs& a) {
      auto host = std::dynamic_pointer_cast<ContentControl>(a.itemContainer->contentTemplateRoot());
      if (a.inRecycleQueue || !host) return;
      const auto& text = a.item.get<std::u16string>();
      std::dynamic_pointer_cast<FrameworkElement>(host->content().object())->setHeight(text.size() < 4 ? 24 : 72);
    });
    std::vector<Value> items;
    for (int i = 0; i < count; ++i) items.emplace_back(name(i));
    list->setItemsSource(items);
    settle();
  }
  static std::u16string name(int i) {
    std::u16string n = u"i";
    for (char c : std::to_string(i)) n += static_cast<char16_t>(c);
    return n;
  }
  // Frames until the run stops moving (bounded: a run that never settles fails the checks).
  void settle() {
    // Layout may realise or drop containers and may also queue more work, so both are run before
    // the run is compared with its former state. Two equal readings end the loop; after 20 rounds
    // it gives up and leaves the failure to the caller's checks.
    for (int rounds = 0; rounds < 20; ++rounds) {
      const auto before = runOf();
      window->xamlRoot()->updateLayout();
      ui.queue().runUntilIdle();
      if (runOf() == before) return;
    }
  }
  // The first and one past the last realised index.
  std::pair<int, int> runOf() const {
    // With no containers the result is {-1, -1}. A gap does not show here: containers at 3, 4 and
    // 6 give {3, 7}, and it is expectRunShowsTheWindow that finds index 5 missing.
    int first = -1, last = -1;
    for (int i = 0; i < static_cast<int>(list->items().size()); ++i)
      if (list->containerFromIndex(i)) {
        if (first < 0) first = i;
        last = i + 1;
      }
    return {first, last};
  }
  // The item must be realised, as its container is dereferenced unchecked; callers assert that
  // first.
  double screenTop(int index) const { return transformPoint(*list->containerFromIndex(index), nullptr, {0, 0}).y; }
  // The realised containers are one run, in the panel in the items' order, each showing its own
  // item, and they cover the window.
  void expectRunShowsTheWindow() const {
    // A failed ASSERT leaves just this helper, not the test that called it, so the caller goes on
    // with its next line.
    const auto [first, last] = runOf();
    ASSERT_GE(first, 0);
    const auto& children = list->itemsPanelRoot()->children();
    // The two extra children are the spacers standing in for the items above and below the run.
    // For the run {3, 7} the panel holds 4 containers and 6 children, and item 3 is child 1.
    ASSERT_EQ(children.size(), static_cast<std::size_t>(last - first) + 2) << "one container per realised item";
    for (int i = first; i < last; ++i) {
      const auto container = list->containerFromIndex(i);
      ASSERT_TRUE(container) << "the run has a gap at " << i;
      EXPECT_EQ(children.at(static_cast<std::size_t>(i - first + 1)), container);
      EXPECT_EQ(container->content().get<std::u16string>(), list->items()[static_cast<std::size_t>(i)].get<std::u16string>());
      EXPECT_EQ(list->indexFromContainer(*container), i);
    }
    // Coverage means that the first container starts at or above the window's top and the last one
    // reaches its bottom at 300, unless the list has no more items to show.
    EXPECT_LE(screenTop(first), 0.0);
    EXPECT_TRUE(last == static_cast<int>(list->items().size()) ||
                screenTop(last - 1) + list->containerFromIndex(last - 1)->actualHeight() >= 300);
  }
};

TEST_F(VirtualisingListFixture, OnlyTheItemsNearTheViewportHaveContainers) {
  EXPECT_EQ(list->items().size(), std::size_t{count});
  expectRunShowsTheWindow();
  EXPECT_LT(list->realizedCount(), 40u);
  EXPECT_FALSE(list->containerFromIndex(count - 1));
  // The log has been filling since the fixture's constructor, so this counts the first layout and
  // the settling too. The bound is looser than the one on live containers, leaving room for some
  // that were prepared and then dropped.
  std::size_t prepared = 0;
  for (const auto& c : changes) prepared += !c.recycled;
  EXPECT_LT(prepared, 60u) << "containers were prepared for items far from the viewport";
}

// The estimate has to be corrected on the way: at 24 a row, item 999 would start at 23976, but by
// the rows' real heights it starts at 100 * 24 + 899 * 72 = 67128. A jump that trusted the
// estimate would stop far short of the item.
TEST_F(VirtualisingListFixture, ScrollingMovesTheRunAndRecyclesWhatItLeaves) {
  // To the end and to the middle by item, then a plain scroll back to the top.
  for (const int target : {count - 1, count / 2}) {
    SCOPED_TRACE(target);
    // Cleared for each target, so the bound on prepared containers below holds for one jump and
    // not for both together.
    changes.clear();
    ASSERT_TRUE(list->scrollIntoView(Value(name(target))));
    settle();
    ASSERT_TRUE(list->containerFromIndex(target)) << "the item scrolled to lost its container";
    EXPECT_GE(screenTop(target), 0.0);
    EXPECT_LE(screenTop(target) + list->containerFromIndex(target)->actualHeight(), 300.0);
    expectRunShowsTheWindow();
    EXPECT_LT(list->realizedCount(), 40u);
    EXPECT_FALSE(list->containerFromIndex(0));
    EXPECT_GT(list->recycleQueueSize() + list->realizedCount(), 0u);
    std::size_t prepared = 0;
    for (const auto& c : changes) prepared += !c.recycled;
    EXPECT_LT(prepared, 60u) << "the items passed on the way were prepared";
  }
  std::shared_ptr<ScrollViewer> scroller;
  // The scroller belongs to the list's template, so it is found by walking up from the panel to
  // the nearest ScrollViewer.
  for (auto e = std::static_pointer_cast<UIElement>(list->itemsPanelRoot()); e && !scroller; e = e->visualParent())
    scroller = std::dynamic_pointer_cast<ScrollViewer>(e);
  ASSERT_TRUE(scroller);
  // An empty first argument leaves the horizontal offset alone. Nothing names an item this time,
  // so the list has to find the run from the offset by itself.
  scroller->changeView(std::nullopt, 0.0);
  settle();
  expectRunShowsTheWindow();
  ASSERT_TRUE(list->containerFromIndex(0));
  // Any error left over in the space kept for the items above would push item 0 off the top, so
  // this asks for exactly zero and not for a range.
  EXPECT_DOUBLE_EQ(screenTop(0), 0.0) << "the first item is not at the top of the list";
}

// Edits at places relative to the run, each followed by a full check of the run. After three
// insertions and four removals 999 items are left, so index 900 at the end is still valid.
TEST_F(VirtualisingListFixture, EditsBeforeInsideAndAfterTheRunKeepItConsistent) {
  ASSERT_TRUE(list->scrollIntoView(Value(name(500))));
  settle();
  struct Case {
    const char* what;
    bool insert;
    int offset;  // from the run's first index
  };
  const Case cases[] = {
      {"insert before", true, -100}, {"insert inside", true, 3},  {"insert after", true, 200},
      {"remove before", false, -50}, {"remove inside", false, 2}, {"remove after", false, 300},
      {"remove first", false, 0},
  };
  int added = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Read afresh for each case, because the edits before it and the settling after them may have
    // moved the run.
    const int at = runOf().first + c.offset;
    const auto size = list->items().size();
    if (c.insert) {
      list->insertItem(static_cast<std::size_t>(at), Value(u"new" + name(added++)));
      EXPECT_EQ(list->items().size(), size + 1);
    } else {
      list->removeItemAt(static_cast<std::size_t>(at));
      EXPECT_EQ(list->items().size(), size - 1);
    }
    settle();
    expectRunShowsTheWindow();
  }
  // Item 900 lies far from the run near 500 and has no container yet. The selection therefore has
  // to be kept by the list and applied when the container is prepared.
  list->setSelectedIndex(900);
  ASSERT_TRUE(list->scrollIntoView(list->items()[900]));
  settle();
  ASSERT_TRUE(list->containerFromIndex(900));
  EXPECT_TRUE(list->containerFromIndex(900)->isSelected()) << "a container prepared later shows the selection";
}

// A virtualising list in a window of its own, logging what its containers were told.
struct VirtualisingStage {
  // The UI thread is not a member, unlike in the fixtures: two stages live side by side in one
  // test, so the caller must have created a single UiThread before either of them.
  VirtualisingStage() {
    window = Window::create();
    window->appWindow().resize({400, 300});
    list = std::make_shared<ListView>();
    list->setItemTemplate(XamlReader::load<DataTemplate>(kHostTemplate));
    list->setVirtualizing(true);
    list->containerContentChanging.add([this](const std::shared_ptr<Object>&, ContainerContentChangingEventArgs& a) {
      // The container is left out on purpose, as two lists can never share one. What can be
      // compared between them is the item, the index and the direction.
      changes.push_back({a.item.get<std::u16string>(), a.itemIndex, a.inRecycleQueue, nullptr});
      auto host = std::dynamic_pointer_cast<ContentControl>(a.itemContainer->contentTemplateRoot());
      if (!host) return;
      if (a.inRecycleQueue) {
        host->setContent(Value{});
        return;
      }
      const auto& text = a.item.get<std::u16string>();
      auto row = std::make_shared<TextBlock>(text);
      // The height depends on nothing but the text, so the same item is equally tall in both
      // stages and their spacers can be compared.
      row->setHeight(text.size() % 2 ? 24 : 40);
      host->setContent(row);
    });
    window->setContent(list);
    window->activate();
  }
  ~VirtualisingStage() { window->close(); }
  // Settled here means that a layout pass left nothing in the queue, a different test from the
  // fixture's, which watches the run.
  void settle(testing::UiThread& ui) {
    for (int rounds = 0; rounds < 20; ++rounds) {
      window->xamlRoot()->updateLayout();
      if (ui.queue().runUntilIdle() == 0) return;
    }
  }
  // What a reader of the list sees: its items, which have containers and what they show, the
  // spacers' heights, the selection and what the containers were told.
  std::string picture() const {
    std::string out;
    // Copies each UTF-16 unit into one char, which is right for ASCII alone; the item texts of
    // this test are all ASCII.
    const auto utf8 = [](const std::u16string& s) { return std::string(s.begin(), s.end()); };
    for (std::size_t i = 0; i < list->items().size(); ++i) {
      out += utf8(list->items()[i].get<std::u16string>());
      if (const auto c = list->containerFromIndex(static_cast<std::int32_t>(i)))
        out += "[" + utf8(c->content().get<std::u16string>()) + (c->isSelected() ? " selected" : "") + "]";
      out += ' ';
    }
    const auto& panel = list->itemsPanelRoot()->children();
    // The panel's first and last children are the spacers. The panel must exist by now, which the
    // test asserts before it takes the first picture.
    out += "| above " + std::to_string(std::dynamic_pointer_cast<FrameworkElement>(panel.at(0))->height());
    out += " below " + std::to_string(std::dynamic_pointer_cast<FrameworkElement>(panel.at(panel.size() - 1))->height());
    out += " panel " + std::to_string(panel.size()) + " selected " + std::to_string(list->selectedIndex()) + " |";
    // An entry reads as item, index and direction: "i3@5r" is item "i3" recycled at index 5, and a
    // final "p" stands for prepared.
    for (const auto& c : changes) out += " " + utf8(c.item) + "@" + std::to_string(c.index) + (c.recycled ? "r" : "p");
    return out;
  }

  std::shared_ptr<Window> window;
  std::shared_ptr<ListView> list;
  std::vector<Change> changes;
};

// Many items inserted in one call leave the list, its containers and what they were told as the
// same items inserted one by one would, wherever they go against the realised run.
TEST(VirtualisingList, ABatchOfItemsLeavesTheListAsSingleInsertionsWould) {
  struct Case {
    const char* what;
    int listed;       // items before the insertion
    int scrolledTo;   // -1: the list is not laid out before the insertion, only templated
    int selected;     // -1: none
    char from;        // where the insertion goes: 's' the list's start, 'f' the run's first item,
                      // 'l' one past its last, 'e' the list's end
    int offset;       // from there
    int inserted;
    std::size_t realisedAtOnce;  // containers right after the insertion, before a layout
  };
  // The last number follows from where the batch lands. Inside the run, its first index included,
  // all new items are realised, as in 12 + 30. Just after the run it grows from 12 to 20, taking 8
  // of the 25. Before the run or well after it the count stays at 12, and a list not yet laid out
  // stops at 20 however many items arrive.
  const Case cases[] = {
      {"into an empty list not laid out yet", 0, -1, -1, 's', 0, 300, 20},
      {"into a list not laid out yet, after its first items", 5, -1, 3, 'e', 0, 40, 20},
      {"at the top of a laid-out list", 100, 0, 50, 's', 0, 30, 12 + 30},
      {"before the run", 300, 150, 200, 'f', -100, 30, 12},
      {"at the run's first item", 300, 150, 140, 'f', 0, 7, 12 + 7},
      {"inside the run", 300, 150, 155, 'f', 3, 10, 12 + 10},
      {"just after the run", 300, 150, -1, 'l', 0, 25, 20},
      {"after the run", 300, 150, 299, 'l', 50, 25, 12},
      {"at the end", 300, 0, -1, 'e', 0, 100, 12},
  };
  testing::UiThread ui;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VirtualisingStage batch, single;
    for (auto* stage : {&batch, &single}) {
      std::vector<Value> items;
      for (int i = 0; i < c.listed; ++i) items.emplace_back(u"i" + std::u16string(1, static_cast<char16_t>(u'0' + i % 10)) + std::u16string(static_cast<std::size_t>(i % 3), u'x'));
      stage->list->setItemsSource(items);
      // Not laid out yet: the list has its containers' panel, but no viewport to follow.
      if (c.scrolledTo < 0) (void)stage->list->applyTemplate();
      ASSERT_TRUE(stage->list->itemsPanelRoot());
      if (c.scrolledTo >= 0) {
        stage->settle(ui);
        ASSERT_TRUE(stage->list->scrollIntoView(stage->list->items()[static_cast<std::size_t>(c.scrolledTo)]));
        stage->settle(ui);
      }
      // The selection is set after the scrolling and the log is cleared last, so the pictures
      // compared below hold just the calls the insertion caused.
      stage->list->setSelectedIndex(c.selected);
      stage->changes.clear();
    }
    // Both stages must start out the same, or a difference found after the insertion would prove
    // nothing.
    ASSERT_EQ(batch.picture(), single.picture());
    std::size_t first = 0, last = 0;
    for (std::size_t i = 0; i < batch.list->items().size(); ++i)
      if (batch.list->containerFromIndex(static_cast<std::int32_t>(i))) {
        // `last` stays 0 until the first container is found, since i + 1 is at least 1, and so it
        // doubles as the "not found yet" mark. With no containers both stay 0.
        if (!last) first = i;
        last = i + 1;
      }
    // The sum below is done in signed arithmetic because the offset may be negative, as in the
    // case that inserts 100 items before the run.
    const std::size_t base = c.from == 's' ? 0 : c.from == 'f' ? first : c.from == 'l' ? last : batch.list->items().size();
    const auto at = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(base) + c.offset);
    std::vector<Value> added;
    for (int i = 0; i < c.inserted; ++i) added.emplace_back(u"n" + std::u16string(static_cast<std::size_t>(i % 4), u'y') + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)));
    // The index moves on with each item. Inserting them all at `at` would leave them in reverse
    // order.
    for (std::size_t i = 0; i < added.size(); ++i) single.list->insertItem(at + i, added[i]);
    batch.list->insertItems(at, added);
    // Compared before any layout, so a later pass cannot hide a difference in how the two ways
    // treat containers and spacers. The second comparison covers what layout makes of them.
    EXPECT_EQ(batch.picture(), single.picture()) << "at once";
    // The run takes what comes inside it, and what comes just after it up to the length a
    // window shows before a layout (the window here shows 12 laid-out items).
    EXPECT_EQ(batch.list->realizedCount(), c.realisedAtOnce);
    batch.settle(ui);
    single.settle(ui);
    EXPECT_EQ(batch.picture(), single.picture()) << "laid out";
    EXPECT_EQ(batch.list->items().size(), static_cast<std::size_t>(c.listed + c.inserted));
    EXPECT_LT(batch.list->realizedCount(), 40u);
  }
}

TEST_F(VirtualisingListFixture, TabWalksOnPastTheItemsFirstPrepared) {
  auto& root = *window->xamlRoot();
  const std::size_t firstRun = list->realizedCount();
  // Focus may sit on an element inside an item, so the search climbs to the enclosing
  // ListViewItem. It gives -1 when focus is outside the list.
  const auto focusedIndex = [&] {
    for (auto e = FocusManager::getFocusedElement(root); e; e = e->visualParent())
      if (auto container = std::dynamic_pointer_cast<ListViewItem>(e)) return list->indexFromContainer(*container);
    return -1;
  };
  // Three times the first run is enough to carry focus well past the containers that existed at
  // the start, so new ones have to be made along the way.
  const int steps = static_cast<int>(firstRun) * 3;
  for (int i = 0; i < steps; ++i) {
    ASSERT_TRUE(keyDown(root, VirtualKey::Tab));
    // Settling after each press lets the list realise the items beyond the focused one; the next
    // Tab needs a container to move to. The first press lands on item 0, so press i is expected on
    // item i.
    settle();
    ASSERT_EQ(focusedIndex(), i) << "Tab left the list or skipped an item";
  }
  const auto focused = list->containerFromIndex(steps - 1);
  ASSERT_TRUE(focused);
  EXPECT_GE(screenTop(steps - 1), 0.0);
  EXPECT_LE(screenTop(steps - 1) + focused->actualHeight(), 300.0) << "the focused item is out of view";
  expectRunShowsTheWindow();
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
  // Needs the layout pass above, as an element that was not arranged has no place to tap.
  const auto at = transformPoint(*toggle, nullptr, {10, 10});
  tap(*window->xamlRoot(), at, PointerButton::Right);
  EXPECT_FALSE(toggle->isOn());
  tap(*window->xamlRoot(), at);
  EXPECT_TRUE(toggle->isOn());
  EXPECT_EQ(toggled, 1);
  // Both contents are template parts that exist at the same time, and the state shows in which of
  // them is visible.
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
  // The fill is the value's share of the range times the bar's 200. So 60 of 0 to 100 gives 120,
  // 150 is held at the maximum and fills all 200, and 5 lies below 10 to 20 and gives 0. The range
  // from 5 to 5 is empty and also has to give 0, not a division by zero.
  for (const auto& c : {Case{0, 100, 60, 120}, Case{0, 100, 150, 200}, Case{10, 20, 5, 0}, Case{5, 5, 5, 0}}) {
    // The base class is named because ProgressBar has a setValue of its own, used two lines down
    // for the progress value, which hides the one taking a property.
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
