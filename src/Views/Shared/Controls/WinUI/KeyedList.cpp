#include "Views/Shared/Controls/WinUI/KeyedList.h"

#include <algorithm>
#include <set>

#include "Views/Shared/Controls/WinUI/Lists.h"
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
  std::shared_ptr<winui::ListView> list;
  std::vector<std::string> ids;  // the list's items, in order
  std::map<std::u16string, std::shared_ptr<winui::FrameworkElement>, std::less<>> elements;
  std::optional<std::string> selected;
  bool selectable = false;
  winui::RenderingGuard updating;
  std::function<void(const std::optional<std::string>&)> selectionChanged;
  winui::EventRevoker containerChanging, selectionRevoker;

  std::shared_ptr<winui::FrameworkElement> elementOf(std::string_view id) const {
    auto found = elements.find(itemKey(id));
    return found == elements.end() ? nullptr : found->second;
  }

  // A container was prepared for an id, or recycled: its host shows the id's row, or nothing.
  void containerChanged(winui::ContainerContentChangingEventArgs& args) {
    auto host = listItemHost(args);
    if (!host) return;
    host->setContent(winui::Value{});
    if (args.inRecycleQueue || !args.item.holds<std::u16string>()) return;
    auto found = elements.find(args.item.get<std::u16string>());
    if (found == elements.end()) return;
    host->setContent(std::static_pointer_cast<winui::Object>(found->second));
  }

  void showSelection() {
    if (!selectable) return;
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
  impl_->list = winUI::listView(accessibleName);
  impl_->selectable = options.selectable;
  if (options.selectable) impl_->list->setSelectionMode(winui::ListViewSelectionMode::Single);
  std::weak_ptr<Impl> weak = impl_;
  impl_->containerChanging = impl_->list->containerContentChanging.addRevocable(
      [weak](const std::shared_ptr<winui::Object>&, winui::ContainerContentChangingEventArgs& args) {
        winui::invokeAsHandler([&] {
          if (auto impl = weak.lock()) impl->containerChanged(args);
        });
      });
  impl_->selectionRevoker = impl_->list->selectionChanged.addRevocable(
      impl_->updating.unlessRendering([weak](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
        winui::invokeAsHandler([&] {
          if (auto impl = weak.lock()) impl->userSelected();
        });
      }));
}

KeyedRows::~KeyedRows() = default;

const std::shared_ptr<winui::ListView>& KeyedRows::listView() const noexcept { return impl_->list; }

const std::vector<std::string>& KeyedRows::ids() const noexcept { return impl_->ids; }

std::shared_ptr<winui::FrameworkElement> KeyedRows::rowElement(std::string_view id) const {
  return impl_->elementOf(id);
}

std::optional<std::string> KeyedRows::selectedId() const { return impl_->selected; }

bool KeyedRows::scrollIntoView(std::string_view id) {
  if (std::find(impl_->ids.begin(), impl_->ids.end(), id) == impl_->ids.end()) return false;
  impl_->list->scrollIntoView(winui::Value(itemKey(id)));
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

void KeyedRows::commit(const std::vector<std::string>& ids,
                       const std::vector<std::shared_ptr<winui::FrameworkElement>>& elements) {
  Impl& impl = *impl_;
  auto scope = impl.updating.rendering();
  winui::ListView& list = *impl.list;
  const std::set<std::string_view> wanted(ids.begin(), ids.end());

  // Rows that go.
  for (std::size_t i = impl.ids.size(); i-- > 0;) {
    if (wanted.contains(impl.ids[i])) continue;
    impl.elements.erase(itemKey(impl.ids[i]));
    impl.ids.erase(impl.ids.begin() + static_cast<std::ptrdiff_t>(i));
    list.removeItemAt(i);
  }

  // New and rebuilt rows: a shown row whose element changed is swapped inside its container.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    auto& slot = impl.elements[itemKey(ids[i])];
    if (slot == elements[i]) continue;
    slot = elements[i];
    auto at = std::find(impl.ids.begin(), impl.ids.end(), ids[i]);
    if (at == impl.ids.end()) continue;
    if (auto host = hostAt(list, static_cast<std::size_t>(at - impl.ids.begin()))) {
      host->setContent(winui::Value{});
      host->setContent(std::static_pointer_cast<winui::Object>(slot));
    }
  }

  // The input's order: a row out of place moves, a new row is inserted.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i < impl.ids.size() && impl.ids[i] == ids[i]) continue;
    auto at = std::find(impl.ids.begin() + static_cast<std::ptrdiff_t>(i), impl.ids.end(), ids[i]);
    if (at != impl.ids.end()) {
      const auto from = static_cast<std::size_t>(at - impl.ids.begin());
      impl.ids.erase(at);
      list.removeItemAt(from);
    }
    impl.ids.insert(impl.ids.begin() + static_cast<std::ptrdiff_t>(i), ids[i]);
    list.insertItem(i, winui::Value(itemKey(ids[i])));
  }

  impl.showSelection();
}

}  // namespace murmurquill::winUI
