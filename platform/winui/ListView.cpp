/*
 * Keeps a list of values and shows them in item containers placed in a stack panel inside the
 * list's template. Items, names and container slots run in parallel by index, so a container is
 * recycled before its item leaves and realized after its item has arrived. When virtualising,
 * scrolls and layouts queue followViewport, which picks the items near the viewport and has
 * realizeRun move the run between two spacers. A tap goes from the item's onPointer to the list's
 * containerTapped; outside Multiple mode the choice comes back through SelectedIndex to the
 * containers' IsSelected.
 */
#include "platform/winui/ListView.h"

#include <algorithm>
#include <functional>

#include "platform/winui/DispatcherQueue.h"
#include "platform/winui/ElementSupport.h"
#include "platform/winui/InputControls.h"
#include "platform/winui/VisualStateManager.h"

namespace murmurquill::platform::winui {

namespace {
// The numbers must stay equal to those of ListViewSelectionMode, since the property stores the
// enum and this table names its values.
const EnumInfo selectionModeEnum{u"ListViewSelectionMode",
                                 {{u"None", 0}, {u"Single", 1}, {u"Multiple", 2}, {u"Extended", 3}}};

// Searches depth first and returns the first presenter met, or null; a null root is accepted, so
// ensurePanel can call it before a template exists.
std::shared_ptr<ItemsPresenter> findItemsPresenter(const std::shared_ptr<UIElement>& e) {
  if (!e) return nullptr;
  if (auto p = std::dynamic_pointer_cast<ItemsPresenter>(e)) return p;
  for (const auto& c : e->visualChildren())
    if (auto p = findItemsPresenter(c)) return p;
  return nullptr;
}

// Containers prepared before the list has a viewport, about what a window shows.
constexpr std::size_t runBeforeLayout = 20;
// A container's height before any was measured.
constexpr double defaultExtent = 48;
// Items this many viewports above and below the visible part keep their containers, so a
// scroll of a few lines finds them prepared.
constexpr double nearViewports = 0.5;

// An empty border whose height is its whole purpose. It starts at 0 and gets its real height from
// realizeRun or showSpacers.
std::shared_ptr<FrameworkElement> spacer() {
  auto e = std::make_shared<Border>();
  e->setHeight(0);
  return e;
}
}  // namespace

// --- ListViewItem ---------------------------------------------------------------------------

MQ_WINUI_PROPERTY(ListViewItem, IsSelected,
                  dpOptions(ValueKind::Bool, false).withChanged(&ListViewItem::isSelectedChanged))

const TypeInfo& ListViewItem::staticType() noexcept {
  // Built on the first call, so it does not depend on the order in which other files initialise
  // their statics.
  static const TypeInfo t(u"ListViewItem", &ContentControl::staticType(), &makeObject<ListViewItem>,
                          {&IsSelectedProperty()});
  return t;
}
ListViewItem::ListViewItem() = default;

std::shared_ptr<UIElement> ListViewItem::contentTemplateRoot() const {
  auto presenter = as<ContentPresenter>(getTemplateChild(u"ContentPresenter"));
  // Without a content template the presenter's first child would not be a template's root, so that
  // case answers null before the children are looked at.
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
  // The look is brought up to date first, because the tap may run handlers that change the list
  // and recycle this container. The owner is held weakly and is reset on recycling, so a container
  // outside a list drops the tap.
  if (step == PointerPressState::Step::completed)
    if (auto list = owner_.lock()) list->containerTapped(*this);
}

// Pressed wins over PointerOver when both hold. A selected row appends the suffix, giving
// PressedSelected or PointerOverSelected, but Normal becomes plain Selected because the template
// has no NormalSelected state.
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

// The property itself may hold an index the items do not reach: with three items a stored 5 reads
// as -1 here. A result of 0 or more can therefore index items_ directly.
std::int32_t ListView::selectedIndex() const {
  const auto index = get<std::int32_t>(SelectedIndexProperty());
  return index >= 0 && static_cast<std::size_t>(index) < items_.size() ? index : -1;
}

void ListView::setItemsSource(std::vector<Value> items) {
  // Must come before items_ is replaced, because recycle hands the old item to the event and
  // compares it with its container.
  recycleAll();
  items_ = std::move(items);
  itemNames_.assign(items_.size(), {});
  publishedNames_.reset();
  // Cleared while no container is realised, so the new containers are prepared unselected.
  setSelectedIndex(-1);
  realizeAll();
}

void ListView::appendItem(Value item) { insertItem(items_.size(), std::move(item)); }

void ListView::insertItem(std::size_t index, Value item) {
  std::vector<Value> one;
  one.push_back(std::move(item));
  insertItems(index, std::move(one));
}

// One insertion for the whole run: the vectors move their tails once, and the spacers, the
// viewport's follow-up and the selection are brought up to date once, however many items come.
void ListView::insertItems(std::size_t index, std::vector<Value> items) {
  if (items.empty()) return;
  // An index past the end appends, which is also what keeps the iterator arithmetic below in
  // range.
  index = std::min(index, items_.size());
  const std::size_t count = items.size();
  const auto at = static_cast<std::ptrdiff_t>(index);
  items_.insert(items_.begin() + at, std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
  itemNames_.insert(itemNames_.begin() + at, count, std::u16string());
  publishedNames_.reset();
  if (virtualizing_) {
    if (ensurePanel()) {
      containers_.insert(containers_.begin() + at, count, nullptr);
      extents_.insert(extents_.begin() + at, count, -1.0);  // unknown: the sums stay
      // The run keeps its containers and just gets new numbers: with a run of [10, 30), three
      // items inserted at 4 make it [13, 33).
      if (index < first_) {
        first_ += count;
        last_ += count;
        // The run stays where it is on the screen; what was added above it lengthens the spacer.
        double above = before_->height();
        const double extent = estimatedExtent();
        for (std::size_t i = 0; i < count; ++i) above += extent;
        before_->setHeight(above);
      } else if (index <= last_) {
        // Inside the run, or just after it: the new items join the run, up to the length it has
        // before the first layout when it is shorter, the rest waiting below it for the viewport.
        const std::size_t length = last_ - first_;
        // Inside the run there can be no gap, so all the new items are realised. At its end a run
        // of 5 given 30 items takes 15, reaching 20; a run that already has 20 or more takes none
        // and the spacer below grows instead.
        const std::size_t room =
            index < last_ ? count : std::min(count, runBeforeLayout - std::min(runBeforeLayout, length));
        last_ += room;
        // Panel position 0 is the spacer before the run, hence the 1: in a run starting at 10,
        // item 12 goes to position 3.
        for (std::size_t i = index; i < index + room; ++i) realize(i, 1 + i - first_);
      }
      showSpacers();
      // The number of containers realised here is a guess made without the viewport; the queued
      // follow-up trims or extends the run once the layout is known.
      queueFollowViewport();
    }
  } else if (!containers_.empty() || ensurePanel()) {
    containers_.insert(containers_.begin() + at, count, nullptr);
    for (std::size_t i = index; i < index + count; ++i) realize(i);
  }
  // Reads the stored value, not selectedIndex(), which would judge it against the grown items_.
  // The selection stays with its item: 4 becomes 7 when three items come in at 2.
  const auto selected = get<std::int32_t>(SelectedIndexProperty());
  if (selected >= static_cast<std::int32_t>(index)) setSelectedIndex(selected + static_cast<std::int32_t>(count));
}

void ListView::removeItemAt(std::size_t index) {
  if (index >= items_.size()) return;
  if (index < containers_.size()) {
    // Runs while the item, its container and its extent still share this index; after the erasures
    // below they would belong to the next item.
    recycle(index);
    containers_.erase(containers_.begin() + static_cast<std::ptrdiff_t>(index));
  }
  if (virtualizing_ && index < extents_.size()) {
    // Shortens the upper spacer by what the item counted for, its known height or else the
    // estimate, so that the rows on the screen stay where they are.
    if (index < first_ && before_)
      before_->setHeight(std::max(0.0, before_->height() - (extents_[index] >= 0 ? extents_[index] : estimatedExtent())));
    // Takes the height out of the known count and sum; erasing the slot alone would leave it in
    // the mean for good.
    setExtent(index, -1.0);
    extents_.erase(extents_.begin() + static_cast<std::ptrdiff_t>(index));
    // An item above the run shifts both ends, [10, 30) to [9, 29), while one inside it lowers just
    // the end, to [10, 29).
    if (index < last_) --last_;
    if (index < first_) --first_;
    // With nothing above the run, this removes what differing estimates may have left in the
    // spacer.
    if (first_ == 0 && before_) before_->setHeight(0);
  }
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
  itemNames_.erase(itemNames_.begin() + static_cast<std::ptrdiff_t>(index));
  publishedNames_.reset();
  if (virtualizing_ && panel_) {
    showSpacers();
    queueFollowViewport();
  }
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

void ListView::setItemAutomationName(std::size_t index, std::u16string name) {
  // An unchanged name keeps the published list, so setting the same names again costs no copy.
  if (index >= itemNames_.size() || itemNames_[index] == name) return;
  itemNames_[index] = std::move(name);
  publishedNames_.reset();
}

std::shared_ptr<const std::vector<std::u16string>> ListView::itemAutomationNames() const {
  // Publishes a constant copy. A later change drops the list's own pointer and leaves the vector
  // alone, so a reader still holding it goes on seeing the names as they were.
  if (!publishedNames_) publishedNames_ = std::make_shared<const std::vector<std::u16string>>(itemNames_);
  return publishedNames_;
}

std::int32_t ListView::indexFromContainer(const ListViewItem& container) const {
  for (std::size_t i = 0; i < containers_.size(); ++i)
    if (containers_[i].get() == &container) return static_cast<std::int32_t>(i);
  return -1;
}

bool ListView::scrollIntoView(const Value& item) {
  if (virtualizing_ && panel_) {
    // With equal items the first one is taken.
    const auto found = std::find(items_.begin(), items_.end(), item);
    if (found == items_.end()) return false;
    const auto index = static_cast<std::size_t>(found - items_.begin());
    if (!containers_[index]) {
      // The run, as long as it is now, centred on the item where the list allows.
      const std::size_t length = std::min(items_.size(), std::max(last_ - first_, runBeforeLayout));
      // With 100 items and a length of 20, item 50 gives a run starting at 40. Item 3 gives 0 and
      // item 95 gives 80, so the run stays full at both ends of the list.
      const std::size_t first = std::min(index - std::min(index, length / 2), items_.size() - length);
      // Heights measured so far are stored first, so that the spacer height computed next rests on
      // them.
      rememberExtents();
      realizeRun(first, first + length, extentsOf(0, first, estimatedExtent()));
      // New containers have no position until a layout has run, and bringing one into view needs
      // its position.
      updateLayout();
    }
    if (!containers_[index]) return false;
    startBringIntoView(*containers_[index]);
    return true;
  }
  for (std::size_t i = 0; i < items_.size() && i < containers_.size(); ++i)
    if (items_[i] == item && containers_[i]) {
      startBringIntoView(*containers_[i]);
      return true;
    }
  return false;
}

void ListView::onTemplateChanging() {
  // Containers leave the old panel while panel_ still points to it. Dropping panel_ afterwards
  // makes ensurePanel look for the presenter of the new template.
  recycleAll();
  panel_.reset();
}

void ListView::onApplyTemplate() {
  // The scroll viewer belongs to the template, so its subscription is renewed with each one. The
  // layout and focus handlers below sit on the list itself and are added once. The handlers hold
  // the list weakly, since a strong pointer stored in its own events would keep it alive.
  viewChanged_.revoke();
  scroller_ = as<ScrollViewer>(getTemplateChild(u"ScrollViewer"));
  std::weak_ptr<ListView> weak = std::static_pointer_cast<ListView>(shared_from_this());
  if (auto scroller = scroller_.lock())
    viewChanged_ = scroller->viewChanged.addRevocable([weak](const std::shared_ptr<Object>&, const auto&) {
      if (auto list = weak.lock()) list->queueFollowViewport();
    });
  if (!layoutUpdated_) {
    layoutUpdated_ = layoutUpdated.addRevocable([weak](const std::shared_ptr<Object>&) {
      if (auto list = weak.lock()) list->queueFollowViewport();
    });
    // Keyboard focus that moves into a row off the viewport brings it into view, so the run
    // follows it and Tab finds the next rows prepared.
    addHandler(
        GotFocusEvent(),
        [weak](const std::shared_ptr<Object>&, RoutedEventArgs& args) {
          const auto list = weak.lock();
          const auto focused = as<UIElement>(args.originalSource);
          if (list && list->virtualizing_ && focused && focused->focusState() == FocusState::Keyboard)
            startBringIntoView(*focused);
        },
        true);
  }
  realizeAll();
}

// Returns false while the template has no items presenter. Callers then keep just the items, and
// realizeAll builds the containers when a template is applied.
bool ListView::ensurePanel() {
  if (panel_) return true;
  auto presenter = findItemsPresenter(templateRoot());
  if (!presenter) return false;
  panel_ = std::make_shared<StackPanel>();
  presenter->setPanel(panel_);
  return true;
}

void ListView::setVirtualizing(bool on) {
  if (virtualizing_ == on) return;
  const bool realised = panel_ != nullptr;
  // Done before the mode flips, so recycle still works by the mode the containers were made in.
  // The panel is then emptied of the spacers, which a list that does not virtualise must not have,
  // as its panel positions equal its item indexes.
  recycleAll();
  if (panel_) panel_->children().clear();
  before_.reset();
  after_.reset();
  virtualizing_ = on;
  if (realised) realizeAll();
}

std::size_t ListView::realizedCount() const noexcept {
  return static_cast<std::size_t>(std::count_if(containers_.begin(), containers_.end(),
                                                [](const auto& c) { return c != nullptr; }));
}

void ListView::realizeAll() {
  if (!ensurePanel()) return;
  // Overwrites the slots without raising any event, so containers in use must have gone through
  // recycleAll before this.
  containers_.assign(items_.size(), nullptr);
  if (virtualizing_) {
    // Spacers are made anew when there are none or when they sit in the panel of an earlier
    // template.
    if (!before_ || before_->visualParent() != panel_) {
      before_ = spacer();
      after_ = spacer();
      panel_->children().insertAt(0, before_);
      panel_->children().append(after_);
    }
    extents_.assign(items_.size(), -1.0);
    knownExtents_ = 0;
    knownExtentSum_ = 0;
    // An empty run tells realizeRun that there is nothing to keep or recycle.
    first_ = last_ = 0;
    realizeRun(0, std::min(items_.size(), runBeforeLayout), 0);
    queueFollowViewport();
  } else {
    for (std::size_t i = 0; i < items_.size(); ++i) realize(i);
  }
  showSelection();
}

void ListView::realizeRun(std::size_t first, std::size_t last, double above) {
  for (std::size_t i = first_; i < last_; ++i)
    if (i < first || i >= last) recycle(i);
  // The overlap of old and new run keeps its containers. Going from [10, 30) to [15, 35) recycles
  // 10 to 14, keeps 15 to 29 and prepares 30 to 34. Runs that do not overlap leave nothing, and
  // the second loop then prepares the whole range.
  std::size_t keptFirst = std::max(first_, first), keptLast = std::min(last_, last);
  if (keptFirst >= keptLast) keptFirst = keptLast = first;
  // Earlier items go in front of the kept run, later ones after it: the panel keeps the items' order.
  for (std::size_t i = keptFirst; i-- > first;) realize(i, 1);
  for (std::size_t i = keptLast; i < last; ++i) realize(i, 1 + i - first);
  first_ = first;
  last_ = last;
  if (before_) before_->setHeight(first == 0 ? 0.0 : std::max(0.0, above));
  showSpacers();
}

void ListView::rememberExtents() {
  for (std::size_t i = first_; i < last_ && i < containers_.size(); ++i)
    if (containers_[i] && containers_[i]->desiredSize().height > 0) setExtent(i, containers_[i]->desiredSize().height);
}

// The old value leaves the totals before the new one enters. With 40 and 60 known, changing 60 to
// 80 takes the sum from 100 to 40 and then to 120, so the mean is 60. A negative extent makes the
// slot unknown.
void ListView::setExtent(std::size_t index, double extent) {
  double& slot = extents_[index];
  if (slot >= 0) {
    --knownExtents_;
    knownExtentSum_ -= slot;
  }
  slot = extent;
  if (slot >= 0) {
    ++knownExtents_;
    knownExtentSum_ += slot;
  }
}

double ListView::estimatedExtent() const {
  return knownExtents_ ? knownExtentSum_ / static_cast<double>(knownExtents_) : defaultExtent;
}

// Covers [from, to), cut off at the end of the extents. Extents of 40, unknown and 60 with an
// estimate of 50 give 150.
double ListView::extentsOf(std::size_t from, std::size_t to, double estimate) const {
  double sum = 0;
  for (std::size_t i = from; i < to && i < extents_.size(); ++i) sum += extents_[i] >= 0 ? extents_[i] : estimate;
  return sum;
}

// Only the spacer below the run follows the estimate: the one above is where the run's first
// container was put, so a better estimate does not move what the viewport shows.
void ListView::showSpacers() {
  if (!after_) return;
  const double below = extentsOf(last_, items_.size(), estimatedExtent());
  // This runs again after layouts, so the height is written just when it differs; a needless write
  // could start another layout and another follow-up.
  if (after_->height() != below) after_->setHeight(below);
}

void ListView::queueFollowViewport() {
  // One waiting call serves the many scroll and layout events that may come before it runs.
  if (!virtualizing_ || followQueued_ || !panel_) return;
  const auto queue = DispatcherQueue::getForCurrentThread();
  if (!queue) return;
  std::weak_ptr<ListView> weak = std::static_pointer_cast<ListView>(shared_from_this());
  // A refused enqueue leaves the flag false, so the next event tries again. The weak pointer lets
  // the list go away while the call waits.
  followQueued_ = queue.tryEnqueue([weak] {
    if (auto list = weak.lock()) list->followViewport();
  });
}

void ListView::followViewport() {
  // Cleared before the early returns and the work, so a layout caused by this call can queue the
  // next one.
  followQueued_ = false;
  const auto scroller = scroller_.lock();
  if (!virtualizing_ || !panel_ || !scroller || scroller->viewportHeight() <= 0 || !isLoaded()) return;
  rememberExtents();
  const double estimate = estimatedExtent();
  // The viewport in the panel's coordinates, widened by the near part.
  const double panelTop = panel_->transformToVisual(scroller).transformPoint({0, 0}).y;
  const double near = scroller->viewportHeight() * nearViewports;
  // The panel's top is negative once scrolled. Scrolled by 1000 with a viewport of 400, near is
  // 200 and the range is 800 to 1600; with rows of 50 from the top, that gives the run [16, 32).
  const double top = -panelTop - near, bottom = -panelTop + scroller->viewportHeight() + near;
  std::size_t first = items_.size(), last = items_.size();
  // Places are counted from the run's first container, where it is now; an empty run starts at the top.
  const std::size_t anchor = first_ < last_ ? first_ : 0;
  const double anchorTop = first_ < last_ && before_ ? before_->height() : 0.0;
  // Counting back from the anchor makes the walk meet the run where it really stands. If ten items
  // above it were given 480 and the estimate is now 50, the walk starts at -20 and still reaches
  // item 10 at 480.
  double at = anchorTop - extentsOf(0, anchor, estimate);
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const double extent = extents_[i] >= 0 ? extents_[i] : estimate;
    if (first == items_.size() && at + extent > top) first = i;
    if (at >= bottom) {
      last = i;
      break;
    }
    at += extent;
  }
  // Nothing reaches the range when the view lies below the last item, so that item is taken. The
  // next line gives the run at least one item, except in an empty list, where it stays [0, 0).
  if (first == items_.size()) first = items_.empty() ? 0 : items_.size() - 1;
  last = std::max(last, std::min(items_.size(), first + 1));
  // An unchanged run ends here without touching containers or raising events, which lets the cycle
  // of layout and follow-up come to rest.
  if (first == first_ && last == last_) {
    showSpacers();
    return;
  }
  // The new spacer height is measured from the same anchor, so rows that stay do not jump. With
  // item 10 at 480 and an estimate of 50, starting at 12 gives 580 and starting at 8 gives 380.
  const double above = first >= anchor ? anchorTop + extentsOf(anchor, first, estimate)
                                       : anchorTop - extentsOf(first, anchor, estimate);
  realizeRun(first, last, above);
  showSelection();
}

// For lists without spacers, where an item's index is also its place in the panel.
void ListView::realize(std::size_t index) { realize(index, std::min(index, panel_->children().size())); }

void ListView::realize(std::size_t index, std::size_t panelAt) {
  const Value& item = items_[index];
  // Null when the item is not itself a container.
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
  // A reused container may carry an earlier style, so having none must clear the value and not
  // just skip it.
  if (auto style = itemContainerStyle())
    container->setStyle(style);
  else
    container->clearValue(FrameworkElement::StyleProperty());
  if (!ownContainer) {
    // An element item is shown as itself, so a template left from the container's previous item
    // has to go.
    if (as<UIElement>(item.object()))
      container->clearValue(ContentControl::ContentTemplateProperty());
    else if (auto t = itemTemplate())
      container->setValue(ContentControl::ContentTemplateProperty(), t);
    container->setContent(item);
  }
  // Set in both directions, because a reused container still has the selection of the item it last
  // showed.
  container->setIsSelected(static_cast<std::int32_t>(index) == selectedIndex());
  // The slot, the panel and the template are all done before the event, so a handler can look the
  // container up by index and fill the tree its template built.
  containers_[index] = container;
  panel_->children().insertAt(std::min(panelAt, panel_->children().size()), container);
  container->applyTemplate();
  raiseChanging(container, item, static_cast<std::int32_t>(index), false);
}

void ListView::recycle(std::size_t index) {
  auto container = containers_[index];
  if (!container) return;
  // The last chance to keep the measured height: once the container shows another item, its size
  // says nothing about this one.
  if (virtualizing_ && index < extents_.size() && container->desiredSize().height > 0)
    setExtent(index, container->desiredSize().height);
  // Emptied before the event, so a handler asking for the container at this index gets null. The
  // owner is still set at that point and is reset further down.
  containers_[index] = nullptr;
  raiseChanging(container, items_[index], static_cast<std::int32_t>(index), true);
  if (panel_) {
    const auto at = panel_->children().indexOf(container);
    if (at >= 0) panel_->children().removeAt(static_cast<std::size_t>(at));
  }
  container->owner_.reset();
  // Keeps a press or hover in progress from passing to the next item that takes this container.
  container->press_ = {};
  // An item that is its own container stays out of the queue, as it cannot stand for another item.
  if (as<ListViewItem>(items_[index].object()) != container) recycled_.push_back(container);
}

void ListView::recycleAll() {
  // Going from the end puts the first item's container on top of the queue, so a realizeAll that
  // follows gives containers back in the same order: item 0 gets its old one first.
  for (std::size_t i = containers_.size(); i-- > 0;)
    if (i < items_.size()) recycle(i);
  containers_.clear();
  first_ = last_ = 0;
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
  // Emptied after recycleAll, which has just put the old containers into it.
  list.recycled_.clear();
  list.realizeAll();
}

void ListView::containerStyleChanged(DependencyObject& d, const PropertyChangedArgs& args) {
  itemTemplateChanged(d, args);
}

void ListView::selectedIndexChanged(DependencyObject& d, const PropertyChangedArgs& args) {
  auto& list = static_cast<ListView&>(d);
  if (list.selectionMode() == ListViewSelectionMode::None && args.newValue.get<std::int32_t>() >= 0) {
    // Setting -1 runs this callback again, and that inner call updates the containers and raises
    // the event; returning here avoids raising it twice.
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
  // In Multiple mode the containers hold their own selection, flipped by taps, and writing
  // SelectedIndex over them would wipe it out.
  if (selectionMode() == ListViewSelectionMode::Multiple) return;
  for (std::size_t i = 0; i < containers_.size(); ++i)
    if (containers_[i]) containers_[i]->setIsSelected(static_cast<std::int32_t>(i) == selected);
}

void ListView::containerTapped(ListViewItem& container) {
  const auto index = indexFromContainer(container);
  // The container may no longer be in the list by the time its tap arrives.
  if (index < 0) return;
  if (isItemClickEnabled()) {
    ItemClickEventArgs args;
    args.originalSource = container.shared_from_this();
    args.clickedItem = items_[static_cast<std::size_t>(index)];
    itemClick.invoke(shared_from_this(), args);
    // A click replaces selection, so SelectedIndex and IsSelected stay as they are.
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
        // Raised here because flipping a container does not touch SelectedIndex, whose change
        // callback raises the event in the other modes.
        selectionChanged.invoke(shared_from_this(), routed);
      }
      return;
    // Single and Extended both end here; the property's callback then updates the containers and
    // raises the event.
    default:
      setSelectedIndex(index);
  }
}

}  // namespace murmurquill::platform::winui
