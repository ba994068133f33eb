#include "Views/Shared/Controls/WinUI/KeyedList.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <vector>

#include "Views/Shared/Controls/WinUI/Lists.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/Event.h"

namespace murmurquill::winUI {

namespace {

// The list's items are the ids themselves; each byte widens to one UTF-16 unit, so any id maps
// to one distinct key and back.
std::u16string itemKey(std::string_view id) {
  std::u16string key;
  key.reserve(id.size());
  for (char c : id) key.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  return key;
}

std::shared_ptr<winui::ContentControl> hostAt(const winui::ListView& list, std::size_t index) {
  auto container = list.containerFromIndex(static_cast<std::int32_t>(index));
  if (!container) return nullptr;
  return std::dynamic_pointer_cast<winui::ContentControl>(container->contentTemplateRoot());
}

}  // namespace

struct KeyedRows::Impl {
  KeyedListPlacement placement = KeyedListPlacement::containers;
  std::shared_ptr<winui::ListView> list;    // the list placements
  std::shared_ptr<winui::StackPanel> panel;  // the panel placement
  std::vector<std::string> ids;  // the rows shown, in order
  std::map<std::u16string, std::shared_ptr<winui::FrameworkElement>, std::less<>> elements;
  std::optional<std::string> selected;
  bool selectable = false;
  bool buildInView = false;
  std::function<std::shared_ptr<winui::FrameworkElement>(std::string_view id)> builder;
  winui::RenderingGuard updating;
  std::function<void(const std::optional<std::string>&)> selectionChanged;
  winui::EventRevoker containerChanging, selectionRevoker;

  std::shared_ptr<winui::FrameworkElement> elementOf(std::string_view id) const {
    auto found = elements.find(itemKey(id));
    return found == elements.end() ? nullptr : found->second;
  }

  // What stands for the id's row at its place: its key in a list of containers, else the element.
  winui::Value entryOf(std::string_view id) const {
    if (placement == KeyedListPlacement::containers) return winui::Value(itemKey(id));
    return winui::Value(std::static_pointer_cast<winui::Object>(elementOf(id)));
  }
  void removeAt(std::size_t index) {
    if (panel)
      panel->children().removeAt(index);
    else
      list->removeItemAt(index);
  }
  void insertAt(std::size_t index, std::string_view id) {
    if (panel)
      panel->children().insertAt(index, elementOf(id));
    else
      list->insertItem(index, entryOf(id));
  }
  // The rows of `ids[from, to)` go in at `index`, in one change of the list.
  void insertRun(std::size_t index, const std::vector<std::string>& ids, std::size_t from, std::size_t to) {
    if (panel) {
      for (std::size_t i = from; i < to; ++i) panel->children().insertAt(index + i - from, elementOf(ids[i]));
      return;
    }
    std::vector<winui::Value> entries;
    entries.reserve(to - from);
    for (std::size_t i = from; i < to; ++i) entries.push_back(entryOf(ids[i]));
    list->insertItems(index, std::move(entries));
  }
  // The shown row at `index` has a new element.
  void replaceAt(std::size_t index) {
    if (placement == KeyedListPlacement::containers) {
      if (auto host = hostAt(*list, index)) {
        host->setContent(winui::Value{});
        host->setContent(std::static_pointer_cast<winui::Object>(elementOf(ids[index])));
      }
      return;
    }
    removeAt(index);
    insertAt(index, ids[index]);
  }

  // A container was prepared for an id, or recycled: its host shows the id's row, or nothing.
  void containerChanged(winui::ContainerContentChangingEventArgs& args) {
    auto host = listItemHost(args);
    if (!host) return;
    host->setContent(winui::Value{});
    if (args.inRecycleQueue || !args.item.holds<std::u16string>()) return;
    const auto& key = args.item.get<std::u16string>();
    auto found = elements.find(key);
    if (found == elements.end()) return;
    if (!found->second && builder) {
      // Built once, here, from the row's current record; the list keeps it while it is listed.
      std::string id;
      id.reserve(key.size());
      for (char16_t c : key) id.push_back(static_cast<char>(c));
      auto element = builder(id);
      if (!element) throw std::invalid_argument("The row factory returned no element");
      // The builder may have changed the list (a row that updates its page): look again.
      found = elements.find(key);
      if (found == elements.end()) return;
      found->second = std::move(element);
    }
    if (found->second) host->setContent(std::static_pointer_cast<winui::Object>(found->second));
  }

  void showSelection() {
    if (!selectable || !list) return;
    std::int32_t index = -1;
    if (selected) {
      auto at = std::find(ids.begin(), ids.end(), *selected);
      if (at == ids.end())
        selected.reset();
      else
        index = static_cast<std::int32_t>(at - ids.begin());
    }
    if (list->selectedIndex() != index) list->setSelectedIndex(index);
  }

  void userSelected() {
    const auto index = list->selectedIndex();
    std::optional<std::string> now;
    if (index >= 0 && static_cast<std::size_t>(index) < ids.size()) now = ids[static_cast<std::size_t>(index)];
    if (now == selected) return;
    selected = now;
    if (selectionChanged) selectionChanged(selected);
  }
};

KeyedRows::KeyedRows(std::u16string_view accessibleName, KeyedListOptions options) : impl_(std::make_shared<Impl>()) {
  impl_->placement = options.placement;
  impl_->selectable = options.selectable;
  impl_->buildInView = options.buildInView;
  if (options.buildInView && options.placement != KeyedListPlacement::containers)
    throw std::invalid_argument("Only a keyed list of containers builds its rows in view");
  switch (options.placement) {
    case KeyedListPlacement::panel:
      if (options.selectable) throw std::invalid_argument("A keyed panel of rows cannot select");
      impl_->panel = std::make_shared<winui::StackPanel>();
      // A panel is no control of its own: it carries a name only when it is given one.
      if (!accessibleName.empty()) setAccessibleName(*impl_->panel, accessibleName);
      return;
    case KeyedListPlacement::items:
      impl_->list = std::make_shared<winui::ListView>();
      setAccessibleName(*impl_->list, accessibleName);
      break;
    case KeyedListPlacement::containers:
      impl_->list = winUI::listView(accessibleName);
      break;
  }
  if (options.selectable) impl_->list->setSelectionMode(winui::ListViewSelectionMode::Single);
  std::weak_ptr<Impl> weak = impl_;
  if (options.placement == KeyedListPlacement::containers) {
    impl_->containerChanging = impl_->list->containerContentChanging.addRevocable(
        [weak](const std::shared_ptr<winui::Object>&, winui::ContainerContentChangingEventArgs& args) {
          winui::invokeAsHandler([&] {
            if (auto impl = weak.lock()) impl->containerChanged(args);
          });
        });
  }
  impl_->selectionRevoker = impl_->list->selectionChanged.addRevocable(
      impl_->updating.unlessRendering([weak](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
        winui::invokeAsHandler([&] {
          if (auto impl = weak.lock()) impl->userSelected();
        });
      }));
}

KeyedRows::~KeyedRows() = default;

const std::shared_ptr<winui::ListView>& KeyedRows::listView() const noexcept { return impl_->list; }

const std::shared_ptr<winui::StackPanel>& KeyedRows::panel() const noexcept { return impl_->panel; }

const std::vector<std::string>& KeyedRows::ids() const noexcept { return impl_->ids; }

std::shared_ptr<winui::FrameworkElement> KeyedRows::rowElement(std::string_view id) const {
  return impl_->elementOf(id);
}

bool KeyedRows::buildsInView() const noexcept { return impl_->buildInView; }

void KeyedRows::setBuilder(std::function<std::shared_ptr<winui::FrameworkElement>(std::string_view id)> builder) {
  impl_->builder = std::move(builder);
}

std::optional<std::string> KeyedRows::selectedId() const { return impl_->selected; }

bool KeyedRows::scrollIntoView(std::string_view id) {
  if (std::find(impl_->ids.begin(), impl_->ids.end(), id) == impl_->ids.end()) return false;
  if (impl_->panel) {
    winui::startBringIntoView(*impl_->elementOf(id));
    return true;
  }
  impl_->list->scrollIntoView(impl_->entryOf(id));
  return true;
}

void KeyedRows::select(const std::optional<std::string>& id) {
  auto scope = impl_->updating.rendering();
  impl_->selected = id;
  impl_->showSelection();
}

void KeyedRows::onSelectionChanged(std::function<void(const std::optional<std::string>&)> handler) {
  impl_->selectionChanged = std::move(handler);
}

void KeyedRows::checkIds(const std::vector<std::string>& ids) {
  std::set<std::string_view> seen;
  for (const std::string& id : ids) {
    if (id.empty()) throw std::invalid_argument("A keyed list row has an empty id");
    if (!seen.insert(id).second) throw std::invalid_argument("A keyed list row id is repeated");
  }
}

void KeyedRows::checkElement(const std::shared_ptr<winui::FrameworkElement>& element) const {
  if (!element) throw std::invalid_argument("The row factory returned no element");
  // A list shows an element item inside a container of its own making, which it keeps holding
  // the element once the item goes: a row that moves could not be shown again.
  if (impl_->placement == KeyedListPlacement::items && !std::dynamic_pointer_cast<winui::ListViewItem>(element))
    throw std::invalid_argument("A keyed list of items takes ListViewItem rows");
}

void KeyedRows::commit(const std::vector<std::string>& ids,
                       const std::vector<std::shared_ptr<winui::FrameworkElement>>& elements) {
  Impl& impl = *impl_;
  auto scope = impl.updating.rendering();
  const std::set<std::string_view> wanted(ids.begin(), ids.end());

  // Rows that go.
  for (std::size_t i = impl.ids.size(); i-- > 0;) {
    if (wanted.contains(impl.ids[i])) continue;
    impl.removeAt(i);
    impl.elements.erase(itemKey(impl.ids[i]));
    impl.ids.erase(impl.ids.begin() + static_cast<std::ptrdiff_t>(i));
  }

  // New and rebuilt rows: a shown row whose element changed is swapped in its place.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    auto& slot = impl.elements[itemKey(ids[i])];
    // Built in view: no element is a row left as it is (built or not), not one taken away.
    if (slot == elements[i] || (!elements[i] && impl.buildInView)) continue;
    slot = elements[i];
    auto at = std::find(impl.ids.begin(), impl.ids.end(), ids[i]);
    if (at != impl.ids.end()) impl.replaceAt(static_cast<std::size_t>(at - impl.ids.begin()));
  }

  // The input's order: a row out of place moves; new rows side by side are inserted together
  // (a first render of a long list is one insertion, not one per row).
  std::vector<bool> isNew(ids.size());
  {
    const std::set<std::string_view> shown(impl.ids.begin(), impl.ids.end());
    for (std::size_t i = 0; i < ids.size(); ++i) isNew[i] = !shown.contains(ids[i]);
  }
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i < impl.ids.size() && impl.ids[i] == ids[i]) continue;
    const auto place = impl.ids.begin() + static_cast<std::ptrdiff_t>(i);
    if (isNew[i]) {
      std::size_t end = i + 1;
      while (end < ids.size() && isNew[end]) ++end;
      impl.ids.insert(place, ids.begin() + static_cast<std::ptrdiff_t>(i), ids.begin() + static_cast<std::ptrdiff_t>(end));
      impl.insertRun(i, ids, i, end);
      i = end - 1;
      continue;
    }
    auto at = std::find(place, impl.ids.end(), ids[i]);
    const auto from = static_cast<std::size_t>(at - impl.ids.begin());
    impl.ids.erase(at);
    impl.removeAt(from);
    impl.ids.insert(impl.ids.begin() + static_cast<std::ptrdiff_t>(i), ids[i]);
    impl.insertAt(i, ids[i]);
  }

  impl.showSelection();
}

}  // namespace murmurquill::winUI
