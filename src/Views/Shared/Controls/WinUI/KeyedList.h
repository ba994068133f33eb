#pragma once
// A list of rows with stable ids: a page hands it its rows as (id, record) pairs each time its
// record changes, and the list keeps one row element per id. Where the rows go is the
// placement: in the containers of the kit's `listView` (the default), as the items of a plain
// list (rows that are their own ListViewItems and style their containers themselves), or as the
// children of a vertical panel (rows inside a card, in the page's own tab order and spacing).
//
// 1. `update(rows)`: a row whose record equals (==) the one last shown keeps its element; a row
//    whose record differs, or whose id is new, gets a new element from the row factory; ids no
//    longer present lose their rows; the list shows the rows in the input's order. Kept rows stay
//    in their containers where their place allows, so focus and pointer state inside them survive.
// 2. All or nothing: an empty or repeated id (std::invalid_argument), a factory that throws or one
//    that returns no element (std::invalid_argument) leave the rows, their elements, the order and
//    the selection as they were. Every new element is built before the list changes.
// 3. Selection follows the id (with `selectable`): a selected row that moves stays selected; one
//    that leaves the list leaves nothing selected. `onSelectionChanged` hears the user's choices
//    (a tap, or the list's own keyboard handling), never the changes `update` or `select` make.
// 4. With an updater (`setUpdater`), a row whose record changed is first offered to it with its
//    element: an updater that returns true has brought the element up to date in place, so the
//    element, and the focus inside it, stay; one that returns false has its row rebuilt by the
//    factory. It runs after every new element was built and the list changed; one that throws
//    (or a rebuild that fails) leaves that row to be rebuilt by the next `update`, the other rows
//    are updated, and the error then propagates.
// 5. UI thread only. The caller places `listView()` (or `panel()` for the panel placement; the
//    other is null) and may set up the plain list of the items placement (selection mode, item
//    clicks, size); the row elements belong to the list.
// 6. Built in view (`buildInView`, the containers placement only, else std::invalid_argument):
//    `update` keeps the records and the order but builds no element; a row's element is built
//    from its current record when the list prepares a container for it (with a virtualising
//    list: when the row comes near the viewport, or is scrolled to) and then kept, and brought
//    up to date by later updates, while the id stays listed. `rowElement` is null for a row not
//    built yet. A factory that fails there leaves the container empty (the error goes to the
//    list's handler) and the row unbuilt, to be tried again by its next container. Such an
//    update costs what the rows that changed and the rows built cost: records that compare
//    equal are neither copied nor touched. With a namer (`setItemNamer`) every new or changed
//    record also gives its item the name readers are told while the row has no container.

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/winui/ListView.h"
#include "platform/winui/Panels.h"

namespace murmurquill::winUI {

namespace winui = ::murmurquill::platform::winui;

enum class KeyedListPlacement {
  // The kit's virtualising `listView`: each row shows inside a container the list makes.
  containers,
  // A plain ListView whose items are the row elements, each a ListViewItem and so its own
  // container (a factory that returns another element is refused with std::invalid_argument).
  items,
  // A vertical StackPanel holding the rows as its children: no scrolling, containers or
  // selection of its own (`selectable` is refused with std::invalid_argument).
  panel,
};

struct KeyedListOptions {
  bool selectable = false;  // a tap selects one row
  KeyedListPlacement placement = KeyedListPlacement::containers;
  bool buildInView = false;  // rule 6
};

// The part of the keyed list that does not depend on the record type.
class KeyedRows {
 public:
  KeyedRows(std::u16string_view accessibleName, KeyedListOptions options);
  ~KeyedRows();
  KeyedRows(const KeyedRows&) = delete;
  KeyedRows& operator=(const KeyedRows&) = delete;

  // The list that shows the rows (null for the panel placement).
  const std::shared_ptr<winui::ListView>& listView() const noexcept;
  // The panel that holds the rows (null unless the panel placement).
  const std::shared_ptr<winui::StackPanel>& panel() const noexcept;
  // The ids in the order shown.
  const std::vector<std::string>& ids() const noexcept;
  // The row element of the id, or null.
  std::shared_ptr<winui::FrameworkElement> rowElement(std::string_view id) const;

  std::optional<std::string> selectedId() const;
  // Scrolls the row of the id into view; false for an id not shown.
  bool scrollIntoView(std::string_view id);
  // Selects the row of the id (none: nothing), quietly; an id not shown selects nothing.
  void select(const std::optional<std::string>& id);
  void onSelectionChanged(std::function<void(const std::optional<std::string>&)> handler);

 protected:
  // Throws std::invalid_argument for an empty or repeated id.
  static void checkIds(const std::vector<std::string>& ids);
  // Throws std::invalid_argument for no element, or one the placement cannot hold.
  void checkElement(const std::shared_ptr<winui::FrameworkElement>& element) const;
  // Shows `elements[i]` for `ids[i]`, in that order; the lists have one length and ids are checked.
  // With rule 6 a null element is a row not built yet.
  void commit(const std::vector<std::string>& ids,
              const std::vector<std::shared_ptr<winui::FrameworkElement>>& elements);
  bool buildsInView() const noexcept;
  // Rule 6: what builds the element of a row whose container was prepared (null: nothing).
  void setBuilder(std::function<std::shared_ptr<winui::FrameworkElement>(std::string_view id)> builder);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;  // the list's handlers hold it weakly
};

template <class Record>
class KeyedList final : public KeyedRows {
 public:
  struct Row {
    std::string id;
    Record record;
  };
  using RowFactory = std::function<std::shared_ptr<winui::FrameworkElement>(const Record&)>;
  // Brings `element` (built for an earlier record of the same id) up to `next`; false: rebuild.
  using RowUpdater = std::function<bool(winui::FrameworkElement& element, const Record& next)>;

  KeyedList(std::u16string_view accessibleName, RowFactory factory, KeyedListOptions options = {})
      : KeyedRows(accessibleName, options), factory_(std::move(factory)) {
    if (buildsInView())
      setBuilder([this](std::string_view id) -> std::shared_ptr<winui::FrameworkElement> {
        const Record* shown = record(id);
        return shown ? factory_(*shown) : nullptr;
      });
  }
  ~KeyedList() { setBuilder(nullptr); }
  KeyedList(const KeyedList&) = delete;
  KeyedList& operator=(const KeyedList&) = delete;

  void setUpdater(RowUpdater updater) { updater_ = std::move(updater); }
  // Rule 6: the name readers are told for a row not built or not in a container.
  void setItemNamer(std::function<std::u16string(const Record&)> namer) { namer_ = std::move(namer); }

  // The record last shown for the id, or null.
  const Record* record(std::string_view id) const {
    auto found = records_.find(id);
    return found == records_.end() ? nullptr : &found->second;
  }

  void update(std::span<const Row> rows) {
    if (buildsInView()) {
      updateInView(rows);
      return;
    }
    std::vector<std::string> ids;
    ids.reserve(rows.size());
    for (const Row& row : rows) ids.push_back(row.id);
    checkIds(ids);
    std::vector<std::shared_ptr<winui::FrameworkElement>> elements;
    std::vector<std::size_t> inPlace;  // rows offered to the updater once the list changed
    elements.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const Row& row = rows[i];
      auto shown = records_.find(row.id);
      if (shown != records_.end() && shown->second == row.record) {
        elements.push_back(rowElement(row.id));
        continue;
      }
      if (shown != records_.end() && updater_) {
        elements.push_back(rowElement(row.id));
        inPlace.push_back(i);
        continue;
      }
      auto element = factory_(row.record);
      checkElement(element);
      elements.push_back(std::move(element));
    }
    std::map<std::string, Record, std::less<>> next;
    for (const Row& row : rows) next.emplace(row.id, row.record);
    commit(ids, elements);
    records_ = std::move(next);
    updateInPlace(rows, ids, elements, inPlace);
  }

 private:
  // Rule 6: the records change in place; only the built rows whose record changed are updated.
  void updateInView(std::span<const Row> rows) {
    std::vector<std::string> ids;
    ids.reserve(rows.size());
    for (const Row& row : rows) ids.push_back(row.id);
    checkIds(ids);
    std::vector<std::shared_ptr<winui::FrameworkElement>> elements;
    std::vector<std::size_t> changed;  // built rows whose record changed
    std::vector<std::size_t> renamed;  // rows whose record is new or changed
    elements.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      auto element = rowElement(rows[i].id);
      auto shown = records_.find(rows[i].id);
      if (shown == records_.end() || !(shown->second == rows[i].record)) {
        if (element) changed.push_back(i);
        renamed.push_back(i);
        if (shown == records_.end())
          records_.emplace(rows[i].id, rows[i].record);
        else
          shown->second = rows[i].record;
      }
      elements.push_back(std::move(element));
    }
    if (records_.size() != rows.size()) {
      const std::set<std::string_view> wanted(ids.begin(), ids.end());
      std::erase_if(records_, [&](const auto& entry) { return !wanted.contains(entry.first); });
    }
    // The records are the new ones before the list changes: a container prepared while it does
    // builds its row from them.
    commit(ids, elements);
    if (namer_)
      for (std::size_t i : renamed) listView()->setItemAutomationName(i, namer_(rows[i].record));
    updateInPlace(rows, ids, elements, changed);
  }

  // The shown rows `which` of `rows` have new records: each is offered to the updater, else
  // rebuilt in its place. One that fails keeps its old element and loses its record, so the next
  // update rebuilds it; the first failure propagates once the others are done.
  void updateInPlace(std::span<const Row> rows, const std::vector<std::string>& ids,
                     std::vector<std::shared_ptr<winui::FrameworkElement>>& elements,
                     const std::vector<std::size_t>& which) {
    std::exception_ptr failure;
    for (std::size_t i : which) {
      const Row& row = rows[i];
      try {
        auto element = rowElement(row.id);
        if (!element || (updater_ && updater_(*element, row.record))) continue;
        auto rebuilt = factory_(row.record);
        checkElement(rebuilt);
        elements[i] = std::move(rebuilt);
        commit(ids, elements);
      } catch (...) {
        records_.erase(records_.find(row.id));
        if (!failure) failure = std::current_exception();
      }
    }
    if (failure) std::rethrow_exception(failure);
  }

  RowFactory factory_;
  RowUpdater updater_;
  std::function<std::u16string(const Record&)> namer_;
  std::map<std::string, Record, std::less<>> records_;
};

}  // namespace murmurquill::winUI
