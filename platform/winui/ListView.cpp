#include "platform/winui/ListView.h"

#include <algorithm>
#include <functional>

#include "platform/winui/ElementSupport.h"
#include "platform/winui/InputControls.h"
#include "platform/winui/VisualStateManager.h"

namespace murmurquill::platform::winui {

namespace {
const EnumInfo selectionModeEnum{u"ListViewSelectionMode",
                                 {{u"None", 0}, {u"Single", 1}, {u"Multiple", 2}, {u"Extended", 3}}};

std::shared_ptr<ItemsPresenter> findItemsPresenter(const std::shared_ptr<UIElement>& e) {
  if (!e) return nullptr;
  if (auto p = std::dynamic_pointer_cast<ItemsPresenter>(e)) return p;
  for (const auto& c : e->visualChildren())
    if (auto p = findItemsPresenter(c)) return p;
  return nullptr;
}
}  // namespace

// --- ListViewItem ---------------------------------------------------------------------------

MQ_WINUI_PROPERTY(ListViewItem, IsSelected,
                  dpOptions(ValueKind::Bool, false).withChanged(&ListViewItem::isSelectedChanged))

const TypeInfo& ListViewItem::staticType() noexcept {
  static const TypeInfo t(u"ListViewItem", &ContentControl::staticType(), &makeObject<ListViewItem>,
                          {&IsSelectedProperty()});
  return t;
}
ListViewItem::ListViewItem() = default;

std::shared_ptr<UIElement> ListViewItem::contentTemplateRoot() const {
  auto presenter = as<ContentPresenter>(getTemplateChild(u"ContentPresenter"));
  if (!presenter || !presenter->get<std::shared_ptr<DataTemplate>>(ContentPresenter::ContentTemplateProperty()))
    return nullptr;
  const auto& children = presenter->visualChildren();
  return children.empty() ? nullptr : children.front();
}

void ListViewItem::isSelectedChanged(DependencyObject& d, const PropertyChangedArgs&) {
  static_cast<ListViewItem&>(d).updateVisualState(true);
}

void ListViewItem::onPointer(const RoutedEvent& event, PointerRoutedEventArgs& args) {
  // A control inside the row that took the press keeps it (handled), as does a right press.
  const auto step = press_.follow(event, args, isEnabled(), false);
  if (step == PointerPressState::Step::ignored) return;
  updateVisualState(true);
  if (step == PointerPressState::Step::completed)
    if (auto list = owner_.lock()) list->containerTapped(*this);
}

void ListViewItem::updateVisualState(bool useTransitions) {
  std::u16string state = u"Normal";
  if (press_.pressed)
    state = u"Pressed";
  else if (press_.over)
    state = u"PointerOver";
  if (isSelected()) state = state == u"Normal" ? u"Selected" : state + u"Selected";
  VisualStateManager::goToState(*this, state, useTransitions);
}

// --- ListView -------------------------------------------------------------------------------

MQ_WINUI_PROPERTY(ListView, ItemTemplate,
                  dpOptions(ValueKind::Object)
                      .withObjectType(&DataTemplate::staticType())
                      .withChanged(&ListView::itemTemplateChanged))
MQ_WINUI_PROPERTY(
    ListView, ItemContainerStyle,
    dpOptions(ValueKind::Object).withObjectType(&Style::staticType()).withChanged(&ListView::containerStyleChanged))
MQ_WINUI_PROPERTY(ListView, SelectionMode,
                  dpOptions(ValueKind::Enum, ListViewSelectionMode::Single).withEnum(&selectionModeEnum))
MQ_WINUI_PROPERTY(ListView, SelectedIndex,
                  dpOptions(ValueKind::Int, std::int32_t{-1}).withChanged(&ListView::selectedIndexChanged))
MQ_WINUI_PROPERTY(ListView, IsItemClickEnabled, dpOptions(ValueKind::Bool, false))
MQ_WINUI_PROPERTY(ListView, ShowsScrollingPlaceholders, dpOptions(ValueKind::Bool, true))
MQ_WINUI_PROPERTY(ListView, Header, dpOptions(ValueKind::Any))

const TypeInfo& ListView::staticType() noexcept {
  static const TypeInfo t(
      u"ListView", &Control::staticType(), &makeObject<ListView>,
      {&ItemTemplateProperty(), &ItemContainerStyleProperty(), &SelectionModeProperty(), &SelectedIndexProperty(),
       &IsItemClickEnabledProperty(), &ShowsScrollingPlaceholdersProperty(), &HeaderProperty()});
  return t;
}
ListView::ListView() = default;

std::int32_t ListView::selectedIndex() const {
  const auto index = get<std::int32_t>(SelectedIndexProperty());
  return index >= 0 && static_cast<std::size_t>(index) < items_.size() ? index : -1;
}

void ListView::setItemsSource(std::vector<Value> items) {
  recycleAll();
  items_ = std::move(items);
  setSelectedIndex(-1);
  realizeAll();
}

void ListView::appendItem(Value item) { insertItem(items_.size(), std::move(item)); }

void ListView::insertItem(std::size_t index, Value item) {
  index = std::min(index, items_.size());
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(index), std::move(item));
  if (!containers_.empty() || ensurePanel()) {
    containers_.insert(containers_.begin() + static_cast<std::ptrdiff_t>(index), nullptr);
    realize(index);
  }
  const auto selected = get<std::int32_t>(SelectedIndexProperty());
  if (selected >= static_cast<std::int32_t>(index)) setSelectedIndex(selected + 1);
}

void ListView::removeItemAt(std::size_t index) {
  if (index >= items_.size()) return;
  if (index < containers_.size()) {
    recycle(index);
    containers_.erase(containers_.begin() + static_cast<std::ptrdiff_t>(index));
  }
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
  const auto selected = get<std::int32_t>(SelectedIndexProperty());
  if (selected == static_cast<std::int32_t>(index))
    setSelectedIndex(-1);
  else if (selected > static_cast<std::int32_t>(index))
    setSelectedIndex(selected - 1);
}

void ListView::clearItems() { setItemsSource({}); }

std::shared_ptr<ListViewItem> ListView::containerFromIndex(std::int32_t index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= containers_.size()) return nullptr;
  return containers_[static_cast<std::size_t>(index)];
}

std::int32_t ListView::indexFromContainer(const ListViewItem& container) const {
  for (std::size_t i = 0; i < containers_.size(); ++i)
    if (containers_[i].get() == &container) return static_cast<std::int32_t>(i);
  return -1;
}

bool ListView::scrollIntoView(const Value& item) {
  for (std::size_t i = 0; i < items_.size() && i < containers_.size(); ++i)
    if (items_[i] == item && containers_[i]) {
      startBringIntoView(*containers_[i]);
      return true;
    }
  return false;
}

void ListView::onTemplateChanging() {
  recycleAll();
  panel_.reset();
}

void ListView::onApplyTemplate() { realizeAll(); }

bool ListView::ensurePanel() {
  if (panel_) return true;
  auto presenter = findItemsPresenter(templateRoot());
  if (!presenter) return false;
  panel_ = std::make_shared<StackPanel>();
  presenter->setPanel(panel_);
  return true;
}

void ListView::realizeAll() {
  if (!ensurePanel()) return;
  containers_.assign(items_.size(), nullptr);
  for (std::size_t i = 0; i < items_.size(); ++i) realize(i);
  showSelection();
}

void ListView::realize(std::size_t index) {
  const Value& item = items_[index];
  std::shared_ptr<ListViewItem> container = as<ListViewItem>(item.object());
  const bool ownContainer = container != nullptr;
  if (!container) {
    if (!recycled_.empty()) {
      container = recycled_.back();
      recycled_.pop_back();
    } else {
      container = std::make_shared<ListViewItem>();
    }
  }
  container->owner_ = std::static_pointer_cast<ListView>(shared_from_this());
  if (auto style = itemContainerStyle())
    container->setStyle(style);
  else
    container->clearValue(FrameworkElement::StyleProperty());
  if (!ownContainer) {
    if (as<UIElement>(item.object()))
      container->clearValue(ContentControl::ContentTemplateProperty());
    else if (auto t = itemTemplate())
      container->setValue(ContentControl::ContentTemplateProperty(), t);
    container->setContent(item);
  }
  container->setIsSelected(static_cast<std::int32_t>(index) == selectedIndex());
  containers_[index] = container;
  panel_->children().insertAt(std::min(index, panel_->children().size()), container);
  container->applyTemplate();
  raiseChanging(container, item, static_cast<std::int32_t>(index), false);
}

void ListView::recycle(std::size_t index) {
  auto container = containers_[index];
  if (!container) return;
  containers_[index] = nullptr;
  raiseChanging(container, items_[index], static_cast<std::int32_t>(index), true);
  if (panel_) {
    const auto at = panel_->children().indexOf(container);
    if (at >= 0) panel_->children().removeAt(static_cast<std::size_t>(at));
  }
  container->owner_.reset();
  container->press_ = {};
  if (as<ListViewItem>(items_[index].object()) != container) recycled_.push_back(container);
}

void ListView::recycleAll() {
  for (std::size_t i = containers_.size(); i-- > 0;)
    if (i < items_.size()) recycle(i);
  containers_.clear();
}

void ListView::raiseChanging(const std::shared_ptr<ListViewItem>& container, const Value& item, std::int32_t index,
                             bool recycled) {
  ContainerContentChangingEventArgs args;
  args.itemContainer = container;
  args.item = item;
  args.itemIndex = index;
  args.inRecycleQueue = recycled;
  containerContentChanging.invoke(shared_from_this(), args);
}

void ListView::itemTemplateChanged(DependencyObject& d, const PropertyChangedArgs&) {
  auto& list = static_cast<ListView&>(d);
  if (list.containers_.empty()) return;
  // Containers built from the old template or style cannot show the new one: they all start over.
  list.recycleAll();
  list.recycled_.clear();
  list.realizeAll();
}

void ListView::containerStyleChanged(DependencyObject& d, const PropertyChangedArgs& args) {
  itemTemplateChanged(d, args);
}

void ListView::selectedIndexChanged(DependencyObject& d, const PropertyChangedArgs& args) {
  auto& list = static_cast<ListView&>(d);
  if (list.selectionMode() == ListViewSelectionMode::None && args.newValue.get<std::int32_t>() >= 0) {
    list.setSelectedIndex(-1);
    return;
  }
  list.showSelection();
  RoutedEventArgs routed;
  routed.originalSource = list.shared_from_this();
  list.selectionChanged.invoke(list.shared_from_this(), routed);
}

void ListView::showSelection() {
  const auto selected = selectedIndex();
  if (selectionMode() == ListViewSelectionMode::Multiple) return;
  for (std::size_t i = 0; i < containers_.size(); ++i)
    if (containers_[i]) containers_[i]->setIsSelected(static_cast<std::int32_t>(i) == selected);
}

void ListView::containerTapped(ListViewItem& container) {
  const auto index = indexFromContainer(container);
  if (index < 0) return;
  if (isItemClickEnabled()) {
    ItemClickEventArgs args;
    args.originalSource = container.shared_from_this();
    args.clickedItem = items_[static_cast<std::size_t>(index)];
    itemClick.invoke(shared_from_this(), args);
    return;
  }
  switch (selectionMode()) {
    case ListViewSelectionMode::None:
      return;
    case ListViewSelectionMode::Multiple:
      container.setIsSelected(!container.isSelected());
      {
        RoutedEventArgs routed;
        routed.originalSource = shared_from_this();
        selectionChanged.invoke(shared_from_this(), routed);
      }
      return;
    default:
      setSelectedIndex(index);
  }
}

}  // namespace murmurquill::platform::winui
