#pragma once
// A list of items shown in ListViewItem containers, in the shape a virtualising list has: pages
// fill the containers when ContainerContentChanging tells them a container was prepared for an
// item, and empty them when it goes to the recycle queue.
//
// 1. Items: appended, inserted, removed or replaced wholesale (`setItemsSource`). Every item has
//    a container while the list's template is applied, unless the list virtualises (rule 8). An
//    item that is itself a ListViewItem is its own container.
// 2. Preparing a container for an item: the container takes ItemContainerStyle, the item as its
//    Content and ItemTemplate as its ContentTemplate (an element item is shown as itself), is
//    placed in the items panel at the item's index, its template is applied, and
//    ContainerContentChanging is raised (InRecycleQueue false). The container's
//    ContentTemplateRoot is then the root the item template built.
// 3. Recycling: a container whose item leaves the list (removal, clearing, a new items source,
//    a replaced item template or container style) gets ContainerContentChanging with InRecycleQueue true and the item
//    it showed, leaves the panel and waits in the recycle queue; the next item to realise takes a waiting container
//    again (most recently recycled first), keeping its template root, whose DataContext becomes the new item.
// 4. Selection: with SelectionMode Single (or Extended) a left press and release on a container
//    selects its item (SelectedIndex, IsSelected of the container, SelectionChanged); Multiple
//    flips the container's selection; None selects nothing. Setting SelectedIndex selects by
//    code in every mode but None. IsItemClickEnabled raises ItemClick for such a tap instead.
//    A right-button press changes nothing.
// 5. Container looks: the template's "CommonStates" (Normal, PointerOver, Pressed, Selected,
//    PointerOverSelected, PressedSelected) read the ListViewItemBackground… brushes, which a
//    list can override in its own resources.
// 6. `scrollIntoView` brings the item's container into view through the scroll viewers around it
//    (`startBringIntoView`, as far as needed).
// 7. UI thread only.
// 8. Virtualising (`setVirtualizing(true)`, opt-in: lists whose callers reach every item's
//    container keep rule 1): only the items in or near the viewport of the list's own scroll
//    viewer have containers, one contiguous run of them. The items before and after the run are
//    stood in for by two spacers as tall as their extents: the height a container had when it
//    was last realised, else the mean of the known ones. After a layout or a scroll the run
//    follows the viewport (on the UI thread's queue, never inside the layout that moved it):
//    containers that left it are recycled (rule 3) and those that came near are prepared (rule
//    2). `containerFromIndex` is null for an item outside the run; `scrollIntoView` first moves
//    the run to the item, lays the list out, then brings the container into view. The items,
//    their count and the selection are the whole list's, whatever is realised. Keyboard focus
//    that enters an item brings the focused element into view, so Tab walks on through the
//    items as the run follows.
// 9. Readers' names of the items: `setItemAutomationName` gives the item at an index the name
//    assistive technology reads for it while it has no container; the names move with their
//    items as items come and go (a new item has none). `itemAutomationNames` is the whole list's
//    names as one value another thread may read, made again only after a name or the items
//    changed, so a reader is told every item of a virtualising list, realised or not.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/winui/ContentControls.h"
#include "platform/winui/Event.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Style.h"

namespace murmurquill::platform::winui {

enum class ListViewSelectionMode : std::int32_t { None = 0, Single = 1, Multiple = 2, Extended = 3 };

class ListView;

class ListViewItem : public ContentControl {
 public:
  MQ_WINUI_TYPE()
  ListViewItem();
  static const DependencyProperty& IsSelectedProperty();
  bool isSelected() const { return get<bool>(IsSelectedProperty()); }
  void setIsSelected(bool v) { setValue(IsSelectedProperty(), v); }
  // The root of the tree the content template built, or null (no template, not applied yet).
  std::shared_ptr<UIElement> contentTemplateRoot() const;
  bool isPointerOver() const noexcept { return press_.over; }
  bool isPressed() const noexcept { return press_.pressed; }
  // The list whose container this is while it is realised, else null.
  std::shared_ptr<ListView> owner() const { return owner_.lock(); }

 protected:
  void onPointer(const RoutedEvent& event, PointerRoutedEventArgs& args) override;
  void updateVisualState(bool useTransitions) override;

 private:
  friend class ListView;
  static void isSelectedChanged(DependencyObject& d, const PropertyChangedArgs& args);
  std::weak_ptr<ListView> owner_;
  PointerPressState press_;
};

struct ContainerContentChangingEventArgs {
  std::shared_ptr<ListViewItem> itemContainer;
  Value item;
  std::int32_t itemIndex = -1;
  bool inRecycleQueue = false;
  std::uint32_t phase = 0;
  bool handled = false;
};

struct ItemClickEventArgs : RoutedEventArgs {
  Value clickedItem;
};

class ListView : public Control {
 public:
  MQ_WINUI_TYPE()
  ListView();
  static const DependencyProperty& ItemTemplateProperty();
  static const DependencyProperty& ItemContainerStyleProperty();
  static const DependencyProperty& SelectionModeProperty();
  static const DependencyProperty& SelectedIndexProperty();
  static const DependencyProperty& IsItemClickEnabledProperty();
  static const DependencyProperty& ShowsScrollingPlaceholdersProperty();
  static const DependencyProperty& HeaderProperty();

  std::shared_ptr<DataTemplate> itemTemplate() const {
    return get<std::shared_ptr<DataTemplate>>(ItemTemplateProperty());
  }
  void setItemTemplate(std::shared_ptr<DataTemplate> t) { setValue(ItemTemplateProperty(), std::move(t)); }
  std::shared_ptr<Style> itemContainerStyle() const {
    return get<std::shared_ptr<Style>>(ItemContainerStyleProperty());
  }
  void setItemContainerStyle(std::shared_ptr<Style> s) { setValue(ItemContainerStyleProperty(), std::move(s)); }
  ListViewSelectionMode selectionMode() const { return get<ListViewSelectionMode>(SelectionModeProperty()); }
  void setSelectionMode(ListViewSelectionMode m) { setValue(SelectionModeProperty(), m); }
  // -1 when nothing is selected.
  std::int32_t selectedIndex() const;
  void setSelectedIndex(std::int32_t index) { setValue(SelectedIndexProperty(), index); }
  bool isItemClickEnabled() const { return get<bool>(IsItemClickEnabledProperty()); }
  void setIsItemClickEnabled(bool v) { setValue(IsItemClickEnabledProperty(), v); }

  // Items (rule 1).
  const std::vector<Value>& items() const noexcept { return items_; }
  void setItemsSource(std::vector<Value> items);
  void appendItem(Value item);
  void insertItem(std::size_t index, Value item);
  // The items in their order at `index`, as that many single insertions there would leave the
  // list, in one change.
  void insertItems(std::size_t index, std::vector<Value> items);
  void removeItemAt(std::size_t index);
  void clearItems();

  // The container of the item at `index`, or null; the index of a container, or -1.
  std::shared_ptr<ListViewItem> containerFromIndex(std::int32_t index) const;
  std::int32_t indexFromContainer(const ListViewItem& container) const;
  std::shared_ptr<Panel> itemsPanelRoot() const { return panel_; }
  std::size_t recycleQueueSize() const noexcept { return recycled_.size(); }
  // Rule 8; switching it re-realises the containers.
  void setVirtualizing(bool on);
  bool isVirtualizing() const noexcept { return virtualizing_; }
  // How many items have containers now.
  std::size_t realizedCount() const noexcept;

  // Rule 9.
  void setItemAutomationName(std::size_t index, std::u16string name);
  std::shared_ptr<const std::vector<std::u16string>> itemAutomationNames() const;

  // Rule 6; false when the item has no container.
  bool scrollIntoView(const Value& item);

  Event<const std::shared_ptr<Object>&, ContainerContentChangingEventArgs&> containerContentChanging;
  Event<const std::shared_ptr<Object>&, RoutedEventArgs&> selectionChanged;
  Event<const std::shared_ptr<Object>&, ItemClickEventArgs&> itemClick;

 protected:
  void onApplyTemplate() override;
  void onTemplateChanging() override;

 private:
  friend class ListViewItem;
  static void selectedIndexChanged(DependencyObject& d, const PropertyChangedArgs& args);
  static void itemTemplateChanged(DependencyObject& d, const PropertyChangedArgs& args);
  static void containerStyleChanged(DependencyObject& d, const PropertyChangedArgs& args);
  void containerTapped(ListViewItem& container);
  bool ensurePanel();
  void realize(std::size_t index);
  void realize(std::size_t index, std::size_t panelAt);
  // Rule 8's run: moves it to [first, last), recycling and preparing containers as needed.
  // `above` is the height the spacer before the run takes.
  void realizeRun(std::size_t first, std::size_t last, double above);
  void queueFollowViewport();
  void followViewport();
  void rememberExtents();
  // Keeps the known extents' count and sum with the extent, so the estimate costs nothing.
  void setExtent(std::size_t index, double extent);
  double estimatedExtent() const;
  double extentsOf(std::size_t from, std::size_t to, double estimate) const;
  void showSpacers();
  void recycle(std::size_t index);
  void recycleAll();
  void realizeAll();
  void raiseChanging(const std::shared_ptr<ListViewItem>& container, const Value& item, std::int32_t index,
                     bool recycled);
  void showSelection();

  std::vector<Value> items_;
  std::vector<std::shared_ptr<ListViewItem>> containers_;  // one per item while realised
  std::vector<std::shared_ptr<ListViewItem>> recycled_;
  std::shared_ptr<Panel> panel_;
  bool virtualizing_ = false;
  std::size_t first_ = 0, last_ = 0;  // the realised run while virtualising
  std::vector<double> extents_;       // per item while virtualising: last realised height, or < 0
  std::size_t knownExtents_ = 0;      // how many of them are known, and their sum
  double knownExtentSum_ = 0;
  std::shared_ptr<FrameworkElement> before_, after_;
  std::weak_ptr<ScrollViewer> scroller_;
  EventRevoker viewChanged_, layoutUpdated_;
  bool followQueued_ = false;
  std::vector<std::u16string> itemNames_;  // rule 9, one per item
  mutable std::shared_ptr<const std::vector<std::u16string>> publishedNames_;  // null once they changed
};

}  // namespace murmurquill::platform::winui
