/*
 * Checks the keyed list from the outside: it feeds rows in through `update`, then compares element
 * pointers to tell a kept row from a rebuilt one and counts factory runs to show that nothing was
 * built in vain. Three fixtures share this method, one for rows in containers, one for rows held
 * directly by a panel or plain list, and one for rows built in view. The first two run the same
 * table of before and after rows, so the placements must agree on what is kept. In the third,
 * elements appear when the list prepares containers, so a test has to show the list before it
 * looks for them.
 */
#include "Views/Shared/Controls/WinUI/KeyedList.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "Views/Shared/Controls/WinUI/KitTestSupport.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/Input.h"
#include "platform/winui/TextElements.h"

namespace murmurquill::winUI {
namespace {

using testing::KitFixture;

// The defaulted comparison covers both fields, so a row can change without a visible difference:
// title A at revision 0 and title A at revision 1 are unequal, and an update treats that row as
// changed.
struct Entry {
  std::u16string title;
  int revision = 0;
  friend bool operator==(const Entry&, const Entry&) = default;
};
using EntryList = KeyedList<Entry>;
using EntryRows = std::vector<EntryList::Row>;

// GoogleTest makes a new fixture object for each test, so the counters and the list start fresh.
// Cases looped inside one test do share them, which is why such loops reset what they measure.
class KeyedListTest : public KitFixture {
 protected:
  KeyedListTest() {
    list = std::make_unique<EntryList>(
        u"Entries",
        [this](const Entry& e) -> std::shared_ptr<winui::FrameworkElement> {
          // Counted before the throw below, so a build that fails is counted too.
          ++builds;
          if (e.title == u"boom") throw std::runtime_error("row factory failed");
          return std::make_shared<winui::TextBlock>(e.title);
        },
        KeyedListOptions{.selectable = true});
    // A cleared selection is written down as "-", which keeps it apart from a handler that was not
    // called at all: `heard` stays empty only in the second case.
    list->onSelectionChanged([this](const std::optional<std::string>& id) { heard.push_back(id.value_or("-")); });
    show(list->listView());
  }

  // The element each container shows, in order.
  std::vector<std::shared_ptr<winui::Object>> shownElements() const {
    // Walks down from the control rather than asking the keyed list: item index, then container,
    // then the ContentControl at the root of its template, then that control's content. A missing
    // container or host gives null in its place, so the positions still line up with `ids()`.
    std::vector<std::shared_ptr<winui::Object>> shown;
    for (std::size_t i = 0; i < list->listView()->items().size(); ++i) {
      auto container = list->listView()->containerFromIndex(static_cast<std::int32_t>(i));
      auto host =
          container ? std::dynamic_pointer_cast<winui::ContentControl>(container->contentTemplateRoot()) : nullptr;
      shown.push_back(host ? host->content().object() : nullptr);
    }
    return shown;
  }
  // Ties the two views together: what the containers hold must be the very objects `rowElement`
  // returns, in the order of `ids()`. Equal text in a different element would fail.
  void expectShownInOrder() const {
    std::vector<std::shared_ptr<winui::Object>> expected;
    for (const auto& id : list->ids()) expected.push_back(list->rowElement(id));
    EXPECT_EQ(shownElements(), expected);
  }
  // Holds shared pointers, so the old elements stay alive after an update drops them. A new
  // element therefore cannot reuse an old address and pass for a kept one.
  std::map<std::string, std::shared_ptr<winui::FrameworkElement>> snapshot() const {
    std::map<std::string, std::shared_ptr<winui::FrameworkElement>> elements;
    for (const auto& id : list->ids()) elements[id] = list->rowElement(id);
    return elements;
  }

  std::unique_ptr<EntryList> list;
  // Factory runs since a test last set it to zero.
  int builds = 0;
  // The ids passed to `onSelectionChanged`, oldest first. Empty means that every selection change
  // so far was quiet.
  std::vector<std::string> heard;
};

EntryList::Row keyedRow(std::string id, std::u16string title, int revision = 0) {
  return {std::move(id), {std::move(title), revision}};
}

// What an update keeps, rebuilds and drops, whatever holds the rows.
struct KeyedCase {
  std::string_view name;
  EntryRows before, after;
  // `kept`, `rebuilt` and `dropped` name ids that are in `before`; `order` lists the ids expected
  // after the update. An id that is new in `after` appears in `order` alone, and its build is
  // found by counting.
  std::vector<std::string> kept, rebuilt, dropped, order;
};

// Both the container test and the placement test run this table, so a case added here must hold
// for containers, a panel and a plain list of items alike. It also must hold without an updater,
// since `rebuilt` expects a new element.
std::vector<KeyedCase> keyedCases() {
  return {
      {"the same rows keep every element",
       {keyedRow("a", u"A"), keyedRow("b", u"B")},
       {keyedRow("a", u"A"), keyedRow("b", u"B")},
       {"a", "b"},
       {},
       {},
       {"a", "b"}},
      {"a changed record rebuilds only its row",
       {keyedRow("a", u"A"), keyedRow("b", u"B"), keyedRow("c", u"C")},
       {keyedRow("a", u"A"), keyedRow("b", u"B", 1), keyedRow("c", u"C")},
       {"a", "c"},
       {"b"},
       {},
       {"a", "b", "c"}},
      {"a reorder keeps every element",
       {keyedRow("a", u"A"), keyedRow("b", u"B"), keyedRow("c", u"C")},
       {keyedRow("c", u"C"), keyedRow("a", u"A"), keyedRow("b", u"B")},
       {"a", "b", "c"},
       {},
       {},
       {"c", "a", "b"}},
      {"a removed id drops its row",
       {keyedRow("a", u"A"), keyedRow("b", u"B"), keyedRow("c", u"C")},
       {keyedRow("a", u"A"), keyedRow("c", u"C")},
       {"a", "c"},
       {},
       {"b"},
       {"a", "c"}},
      {"a new id between kept rows is built",
       {keyedRow("a", u"A"), keyedRow("c", u"C")},
       {keyedRow("a", u"A"), keyedRow("b", u"B"), keyedRow("c", u"C")},
       {"a", "c"},
       {},
       {},
       {"a", "b", "c"}},
      {"move, change and drop at once",
       {keyedRow("a", u"A"), keyedRow("b", u"B"), keyedRow("c", u"C"), keyedRow("d", u"D")},
       {keyedRow("d", u"D"), keyedRow("e", u"E"), keyedRow("b", u"B2"), keyedRow("a", u"A")},
       {"a", "d"},
       {"b"},
       {"c"},
       {"d", "e", "b", "a"}},
      {"an empty input drops everything", {keyedRow("a", u"A"), keyedRow("b", u"B")}, {}, {}, {}, {"a", "b"}, {}},
      {"the same record under a new id is a new row",
       {keyedRow("a", u"A")},
       {keyedRow("z", u"A")},
       {},
       {},
       {"a"},
       {"z"}},
  };
}

TEST_F(KeyedListTest, RowsAreKeptRebuiltOrDroppedByIdAndRecord) {
  for (const auto& c : keyedCases()) {
    SCOPED_TRACE(c.name);
    // Empties the list first, so the rows of `before` are built anew and no element is carried
    // over from the case before it.
    list->update({});
    list->update(c.before);
    const auto before = snapshot();
    // Drops the builds made for `before`, leaving the count to the update under test.
    builds = 0;
    list->update(c.after);
    EXPECT_EQ(list->ids(), c.order);
    // `at` throws for an id that was not in `before`, so a slip in the table shows up as a failure
    // instead of a comparison with null.
    for (const auto& id : c.kept) EXPECT_EQ(list->rowElement(id), before.at(id)) << id << " kept";
    for (const auto& id : c.rebuilt) {
      EXPECT_NE(list->rowElement(id), before.at(id)) << id << " rebuilt";
      EXPECT_TRUE(list->rowElement(id)) << id;
    }
    for (const auto& id : c.dropped) EXPECT_FALSE(list->rowElement(id)) << id << " dropped";
    // Whatever is shown but not kept must have been built once. For "move, change and drop at
    // once", four rows are shown and two kept, so two builds are expected: "e" is new and "b" has
    // a new title. The subtraction is unsigned, so `kept` must be a subset of `order`.
    const auto fresh = c.order.size() - c.kept.size();
    EXPECT_EQ(builds, static_cast<int>(fresh)) << "only new and changed rows are built";
    EXPECT_EQ(list->listView()->items().size(), c.order.size());
    expectShownInOrder();
  }
}

TEST_F(KeyedListTest, SelectionFollowsTheIdAcrossAReorder) {
  list->update(EntryRows{keyedRow("a", u"A"), keyedRow("b", u"B"), keyedRow("c", u"C")});
  list->select("b");
  // Moves "b" from index 1 to 2 and changes its revision as well, so its element is replaced. The
  // selection has to be carried by the id, since neither the index nor the element survives.
  list->update(EntryRows{keyedRow("c", u"C"), keyedRow("a", u"A"), keyedRow("b", u"B", 1)});
  EXPECT_EQ(list->selectedId(), "b");
  EXPECT_EQ(list->listView()->selectedIndex(), 2);
  EXPECT_TRUE(list->listView()->containerFromIndex(2)->isSelected());
  EXPECT_FALSE(list->listView()->containerFromIndex(0)->isSelected());

  // "b" goes from index 2 to 0 with an equal record, so this time the element is kept and just the
  // index has to follow.
  list->update(EntryRows{keyedRow("b", u"B", 1), keyedRow("c", u"C")});
  EXPECT_EQ(list->listView()->selectedIndex(), 0) << "a row removed before it";
  EXPECT_TRUE(heard.empty()) << "selection kept by the list is no user choice";

  list->update(EntryRows{keyedRow("c", u"C")});
  EXPECT_EQ(list->selectedId(), std::nullopt) << "the selected row left";
  EXPECT_EQ(list->listView()->selectedIndex(), -1);
  // Guards against a remembered id: once the selected row has left, the selection is forgotten,
  // and listing "b" again starts it unselected.
  list->update(EntryRows{keyedRow("c", u"C"), keyedRow("b", u"B")});
  EXPECT_EQ(list->listView()->selectedIndex(), -1) << "an id that comes back is not selected again";
  EXPECT_TRUE(heard.empty());
}

TEST_F(KeyedListTest, TheUsersChoiceIsHeardAsAnId) {
  list->update(EntryRows{keyedRow("a", u"A"), keyedRow("b", u"B")});
  // Goes through the control and not through `KeyedList::select`, so the list takes it as the
  // user's choice and calls the handler.
  list->listView()->setSelectedIndex(1);
  EXPECT_EQ(heard, std::vector<std::string>{"b"});
  EXPECT_EQ(list->selectedId(), "b");
  // The reorder moves the selected row from index 1 to 0. The index changes but the chosen id does
  // not, so `heard` must still have its single entry.
  list->update(EntryRows{keyedRow("b", u"B"), keyedRow("a", u"A")});
  EXPECT_EQ(list->listView()->selectedIndex(), 0);
  EXPECT_EQ(heard, std::vector<std::string>{"b"});
}

TEST_F(KeyedListTest, AFailedUpdateLeavesThePreviousRowsIntact) {
  struct Case {
    std::string_view name;
    EntryRows next;
    bool invalidArgument;
  };
  // In the first case "a" has a new revision and is built before "c" throws, so a finished element
  // has to be discarded. The other two are refused by the id check, which comes before any factory
  // call.
  const Case cases[] = {
      {"the row factory throws", {keyedRow("a", u"A", 1), keyedRow("b", u"B"), keyedRow("c", u"boom")}, false},
      {"an id is repeated", {keyedRow("a", u"A"), keyedRow("a", u"A2")}, true},
      {"an id is empty", {keyedRow("", u"A")}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    list->update(EntryRows{keyedRow("a", u"A"), keyedRow("b", u"B")});
    list->select("b");
    const auto before = snapshot();
    const auto shown = shownElements();
    // The two exception types are unrelated, as std::invalid_argument derives from
    // std::logic_error, so the branch tells a refused input from an error passed through from the
    // factory.
    if (c.invalidArgument)
      EXPECT_THROW(list->update(c.next), std::invalid_argument);
    else
      EXPECT_THROW(list->update(c.next), std::runtime_error);
    EXPECT_EQ(list->ids(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(shownElements(), shown);
    EXPECT_EQ(list->selectedId(), "b");
    EXPECT_EQ(list->listView()->selectedIndex(), 1);

    // The record that failed is still the one to compare against: the next good update rebuilds.
    const auto keptA = list->rowElement("a");
    // Offers "a" at revision 0 again, the record it had before the failed update. The element
    // stays because the comparison still finds that record; had revision 1 been stored by the
    // failure, the two would differ and the factory would run.
    list->update(EntryRows{keyedRow("a", u"A"), keyedRow("b", u"B")});
    EXPECT_EQ(list->rowElement("a"), keptA);
  }
  EXPECT_TRUE(heard.empty());
}

TEST_F(KeyedListTest, RowsReachTheirContainersWhenTheListIsShownLater) {
  // Neither update below has a container to fill, as the list is not yet shown. The elements must
  // be held by the keyed list itself until `show` brings containers into being.
  EntryList later(u"Later", [](const Entry& e) { return std::make_shared<winui::TextBlock>(e.title); });
  later.update(EntryRows{keyedRow("a", u"A"), keyedRow("b", u"B")});
  auto first = later.rowElement("a");
  later.update(EntryRows{keyedRow("b", u"B"), keyedRow("a", u"A")});
  EXPECT_EQ(later.rowElement("a"), first);
  show(later.listView());
  // "a" was first at index 0 and ended at 1, so finding its first element here proves that both
  // the order and the element outlasted the time before showing.
  auto container = later.listView()->containerFromIndex(1);
  ASSERT_TRUE(container);
  auto host = std::dynamic_pointer_cast<winui::ContentControl>(container->contentTemplateRoot());
  ASSERT_TRUE(host);
  EXPECT_EQ(host->content().object(), first);
}

// The placements other than containers hold the row elements themselves: a panel's children,
// or a plain list's items (where a ListViewItem row is its own container).
class KeyedPlacementTest : public KitFixture {
 protected:
  // With `listItems` the factory returns ListViewItems, which the items placement requires;
  // otherwise it returns TextBlocks, which suit a panel and are refused by a plain list when it is
  // updated.
  std::unique_ptr<EntryList> make(KeyedListPlacement placement, bool listItems = false) {
    auto made = std::make_unique<EntryList>(
        u"",
        [this, listItems](const Entry& e) -> std::shared_ptr<winui::FrameworkElement> {
          ++builds;
          if (!listItems) return std::make_shared<winui::TextBlock>(e.title);
          auto item = std::make_shared<winui::ListViewItem>();
          item->setContent(e.title);
          return item;
        },
        KeyedListOptions{.placement = placement});
    // Exactly one of `panel()` and `listView()` is set, so the test for null also picks the
    // control to show.
    if (made->panel())
      show(made->panel());
    else
      show(made->listView());
    return made;
  }
  // Reads the control's own children or items, with no container or template host in between,
  // since these placements hold the row elements directly.
  static std::vector<std::shared_ptr<winui::Object>> shown(const EntryList& list) {
    std::vector<std::shared_ptr<winui::Object>> objects;
    if (list.panel()) {
      for (std::size_t i = 0; i < list.panel()->children().size(); ++i) objects.push_back(list.panel()->children().at(i));
    } else {
      for (const auto& item : list.listView()->items()) objects.push_back(item.object());
    }
    return objects;
  }
  int builds = 0;
};

TEST_F(KeyedPlacementTest, APanelOrAPlainListShowsTheRowElementsInOrder) {
  struct Placement {
    std::string_view name;
    KeyedListPlacement placement;
    bool listItems;
  };
  const Placement placements[] = {
      {"panel", KeyedListPlacement::panel, false},
      {"list items, each its own container", KeyedListPlacement::items, true},
  };
  for (const auto& p : placements) {
    SCOPED_TRACE(p.name);
    // Clears the root so that the control of the previous placement is not left in the tree beside
    // the next one.
    root->children().clear();
    auto list = make(p.placement, p.listItems);
    EXPECT_EQ(!list->panel(), p.placement != KeyedListPlacement::panel);
    EXPECT_EQ(!list->listView(), p.placement == KeyedListPlacement::panel);
    for (const auto& c : keyedCases()) {
      SCOPED_TRACE(c.name);
      list->update({});
      list->update(c.before);
      std::map<std::string, std::shared_ptr<winui::FrameworkElement>> before;
      for (const auto& id : list->ids()) before[id] = list->rowElement(id);
      builds = 0;
      list->update(c.after);
      EXPECT_EQ(list->ids(), c.order);
      for (const auto& id : c.kept) EXPECT_EQ(list->rowElement(id), before.at(id)) << id << " kept";
      for (const auto& id : c.rebuilt) EXPECT_NE(list->rowElement(id), before.at(id)) << id << " rebuilt";
      for (const auto& id : c.dropped) EXPECT_FALSE(list->rowElement(id)) << id << " dropped";
      EXPECT_EQ(builds, static_cast<int>(c.order.size() - c.kept.size()));
      std::vector<std::shared_ptr<winui::Object>> expected;
      for (const auto& id : list->ids()) expected.push_back(list->rowElement(id));
      EXPECT_EQ(shown(*list), expected);
      // A ListViewItem needs no wrapping container, so looking up the container by index must give
      // back the row element itself.
      if (p.listItems) {
        for (std::size_t i = 0; i < expected.size(); ++i)
          EXPECT_EQ(list->listView()->containerFromIndex(static_cast<std::int32_t>(i)), expected[i])
              << "a ListViewItem row is its own container";
      }
    }
  }
}

TEST_F(KeyedPlacementTest, APanelRowKeepsTheFocusWhileRowsComeAndGoAroundIt) {
  EntryList list(u"", [](const Entry& e) -> std::shared_ptr<winui::FrameworkElement> {
    auto button = std::make_shared<winui::Button>();
    button->setContent(e.title);
    return button;
  }, KeyedListOptions{.placement = KeyedListPlacement::panel});
  show(list.panel());
  list.update(EntryRows{keyedRow("a", u"A"), keyedRow("b", u"B"), keyedRow("c", u"C")});
  auto focused = std::dynamic_pointer_cast<winui::Button>(list.rowElement("b"));
  ASSERT_TRUE(focused);
  focused->focus(winui::FocusState::Keyboard);
  // "b" keeps its record and its place at index 1 while both neighbours are replaced. Emptying and
  // refilling the panel would give the same order, but it would take the focused button out of the
  // tree, and the focus would be lost.
  list.update(EntryRows{keyedRow("n", u"N"), keyedRow("b", u"B"), keyedRow("d", u"D")});
  EXPECT_EQ(list.rowElement("b"), focused);
  EXPECT_EQ(winui::FocusManager::getFocusedElement(*window->xamlRoot()), focused);
}

TEST_F(KeyedPlacementTest, APanelCannotSelectAndAListOfItemsTakesOnlyListViewItems) {
  // Refused by the constructor, before there are any rows. The mismatch tested next can be found
  // only once the factory has returned an element, so there it is `update` that throws.
  EXPECT_THROW(EntryList(u"", [](const Entry&) { return std::make_shared<winui::TextBlock>(u""); },
                         KeyedListOptions{.selectable = true, .placement = KeyedListPlacement::panel}),
               std::invalid_argument);
  auto list = make(KeyedListPlacement::items);  // its rows are TextBlocks
  EXPECT_THROW(list->update(EntryRows{keyedRow("a", u"A")}), std::invalid_argument);
  EXPECT_TRUE(list->ids().empty());
  EXPECT_TRUE(list->listView()->items().empty());
}

// A long list built in view: a virtualising list of many rows builds only the rows its
// containers near the viewport show; an update touches the built rows whose record changed, and
// a row scrolled to is built from its newest record.
class KeyedInViewTest : public KitFixture {
 protected:
  // At 40 high each, 500 rows come to 20,000 against a list height of 400, so the last row lies
  // far outside the view.
  static constexpr int count = 500;
  KeyedInViewTest() {
    list = std::make_unique<EntryList>(
        u"Long",
        [this](const Entry& e) -> std::shared_ptr<winui::FrameworkElement> {
          ++builds;
          auto text = std::make_shared<winui::TextBlock>(e.title);
          text->setHeight(40);
          return text;
        },
        KeyedListOptions{.buildInView = true});
    // Returning true keeps the element and avoids the factory, so in this fixture `builds` grows
    // when a container is prepared and `updates` when a built row changes. The cast holds because
    // the factory returns nothing but TextBlocks.
    list->setUpdater([this](winui::FrameworkElement& element, const Entry& next) {
      ++updates;
      static_cast<winui::TextBlock&>(element).setText(next.title);
      return true;
    });
    list->setItemNamer([](const Entry& e) { return u"Named " + e.title; });
    // Set, with a fixed height, before the list is shown, so the first layout already has a
    // bounded viewport to limit the containers it makes.
    list->listView()->setVirtualizing(true);
    list->listView()->setHeight(400);
    for (int i = 0; i < count; ++i) rows.push_back(keyedRow("r" + std::to_string(i), u"Row " + number(i)));
  }
  // Widens character by character, which is enough because the digits and sign from
  // `std::to_string` are ASCII.
  static std::u16string number(int i) {
    const auto text = std::to_string(i);
    return {text.begin(), text.end()};
  }
  // Layout can queue work, and that work can call for another layout, so the two alternate until
  // the queue had nothing to run. The limit of ten rounds ends the loop even if they keep
  // triggering each other.
  void settle() {
    for (int round = 0; round < 10; ++round) {
      list->listView()->updateLayout();
      if (ui.queue().runUntilIdle() == 0) break;
    }
  }
  std::size_t built() const {
    std::size_t n = 0;
    for (const auto& id : list->ids()) n += list->rowElement(id) != nullptr;
    return n;
  }
  std::unique_ptr<EntryList> list;
  EntryRows rows;
  int builds = 0, updates = 0;
};

TEST_F(KeyedInViewTest, OnlyTheRowsInViewAreBuiltAndAnUpdateTouchesTheChangedBuiltRowsAlone) {
  list->update(rows);
  show(list->listView());
  settle();
  ASSERT_EQ(list->ids().size(), std::size_t{count});
  // Equal counts mean that no row was built twice and no built element was lost.
  EXPECT_EQ(builds, static_cast<int>(built()));
  EXPECT_GT(builds, 0);
  // Ten rows fill the viewport (400 / 40). The bound of 40 leaves room for rows prepared beyond
  // its edges without tying the test to an exact number.
  EXPECT_LT(builds, 40) << "rows far out of view were built";
  EXPECT_FALSE(list->rowElement("r" + std::to_string(count - 1)));
  const int builtAtFirst = builds;

  // One built row and one far row change; another update with the same records changes nothing.
  rows[1].record.title = u"Changed near";
  rows[count - 1].record.title = u"Changed far";
  // The first call offers "r1" to the updater and merely stores the record of the far row, which
  // has no element. The second finds equal records throughout, so `updates` stays at 1.
  list->update(rows);
  list->update(rows);
  EXPECT_EQ(updates, 1) << "only the built row whose record changed is updated";
  EXPECT_EQ(builds, builtAtFirst) << "an update built rows";
  EXPECT_EQ(std::static_pointer_cast<winui::TextBlock>(list->rowElement("r1"))->text(), u"Changed near");

  // Every item has its reader's name, realised or not, from its newest record.
  const auto names = list->listView()->itemAutomationNames();
  ASSERT_EQ(names->size(), std::size_t{count});
  EXPECT_EQ((*names)[count - 1], u"Named Changed far");
  EXPECT_EQ((*names)[300], u"Named Row 300");

  // Scrolled to, the far row is built from its newest record.
  ASSERT_TRUE(list->scrollIntoView("r" + std::to_string(count - 1)));
  settle();
  const auto far = std::dynamic_pointer_cast<winui::TextBlock>(list->rowElement("r" + std::to_string(count - 1)));
  ASSERT_TRUE(far);
  EXPECT_EQ(far->text(), u"Changed far");
  // Counts from the first build, so it covers the jump from top to bottom: rows between the two
  // places must not be built on the way.
  EXPECT_LT(builds, builtAtFirst + 40) << "the rows passed on the way were built";
  EXPECT_TRUE(list->rowElement("r1")) << "a built row keeps its element while listed";

  // A row that leaves takes its element and its name with it.
  rows.erase(rows.begin() + 1);
  list->update(rows);
  EXPECT_FALSE(list->rowElement("r1"));
  // With "r1" gone, "r2" moves to index 1. Its record did not change, so the namer is not asked
  // again, and its name has to move along with its item.
  EXPECT_EQ((*list->listView()->itemAutomationNames())[1], u"Named Row 2");
}

TEST_F(KeyedInViewTest, ARowThatFailsToBuildLeavesItsContainerEmptyAndIsTriedAgainByItsNextContainer) {
  EntryList failing(
      u"Failing",
      [this](const Entry& e) -> std::shared_ptr<winui::FrameworkElement> {
        ++builds;
        if (e.title == u"boom") throw std::runtime_error("row factory failed");
        return std::make_shared<winui::TextBlock>(e.title);
      },
      KeyedListOptions{.buildInView = true});
  // The list is not shown yet, so this builds nothing and the failing factory is first reached
  // when `show` prepares the containers.
  failing.update(EntryRows{keyedRow("a", u"A"), keyedRow("b", u"boom"), keyedRow("c", u"C")});
  (void)winui::takeHandlerFailures();
  show(failing.listView());
  EXPECT_FALSE(winui::takeHandlerFailures().empty()) << "the failure was not told to the list's handler";
  EXPECT_TRUE(failing.rowElement("a"));
  EXPECT_FALSE(failing.rowElement("b"));
  EXPECT_TRUE(failing.rowElement("c")) << "a failed row stopped the rows after it";
  auto container = failing.listView()->containerFromIndex(1);
  ASSERT_TRUE(container);
  auto host = std::dynamic_pointer_cast<winui::ContentControl>(container->contentTemplateRoot());
  ASSERT_TRUE(host);
  EXPECT_FALSE(host->content().object());

  // Mended, the row is built by the container prepared for it next (here: it leaves and comes
  // back).
  failing.update(EntryRows{keyedRow("a", u"A"), keyedRow("b", u"mended"), keyedRow("c", u"C")});
  // "b" has no element, so the update stores the mended record and goes no further. Its container
  // is already prepared, and building waits for the next one.
  EXPECT_FALSE(failing.rowElement("b")) << "an update built a row";
  failing.update(EntryRows{keyedRow("a", u"A"), keyedRow("c", u"C")});
  // Coming back gives "b" a new container, which is prepared while the update changes the list.
  // The builder finds "mended" because the records are stored before that change.
  failing.update(EntryRows{keyedRow("a", u"A"), keyedRow("b", u"mended"), keyedRow("c", u"C")});
  const auto mended = std::dynamic_pointer_cast<winui::TextBlock>(failing.rowElement("b"));
  ASSERT_TRUE(mended);
  EXPECT_EQ(mended->text(), u"mended");
}

TEST_F(KeyedInViewTest, OnlyAListOfContainersBuildsInView) {
  const auto make = [](KeyedListPlacement placement) {
    // A ListViewItem is what the items placement accepts, and no update is made, so the refusal
    // can come only from combining `buildInView` with the placement, at construction.
    EntryList refused(u"", [](const Entry&) { return std::make_shared<winui::ListViewItem>(); },
                      KeyedListOptions{.placement = placement, .buildInView = true});
  };
  EXPECT_THROW(make(KeyedListPlacement::panel), std::invalid_argument);
  EXPECT_THROW(make(KeyedListPlacement::items), std::invalid_argument);
}

}  // namespace
}  // namespace murmurquill::winUI
