#pragma once
// Menus: a MenuFlyout shows its items in a MenuFlyoutPresenter inside a popup next to a target.
//
// 1. `showAt(target)` opens the menu on the target's window: the flyout's presenter (made once
//    and kept, styled by MenuFlyoutPresenterStyle or the platform's default style) holds the
//    items themselves (an item is its own container), in a popup hosted on the target's
//    XamlRoot, placed by Placement (Top, Bottom, Left, Right and their edge-aligned forms,
//    flipping to the other side when there is no room), light-dismissed: a press outside it
//    closes it. The window is laid out, the flyout's SystemBackdrop is connected to the
//    presenter, then Opened is raised. A target outside a window: E_INVALIDARG.
// 2. `hide` (also a click on an item, and the light dismiss) closes the menu and its open
//    sub-menus, disconnects the backdrop and raises Closed.
// 3. Items: MenuFlyoutItem (Text, Icon, KeyboardAcceleratorTextOverride, Click on a press and
//    release or Enter/Space), ToggleMenuFlyoutItem (IsChecked flips on a click), MenuFlyoutSubItem
//    (Text, Icon, Items: a tap or hover opens its items in a presenter of the same style to its
//    right), MenuFlyoutSeparator. Template parts of the default item template: Border
//    "LayoutRoot" around a grid with the ContentPresenter "IconContent" (column 1, after a toggle's
//    "CheckGlyph"), the TextBlock "TextBlock" (column 2) and the TextBlock
//    "KeyboardAcceleratorTextBlock" (column 3; a sub-item has "SubItemChevron"); the states Normal,
//    PointerOver, Pressed and Disabled read the MenuFlyoutItem… brushes (an item's own resources
//    win, so a dictionary on the item recolours it).
// 4. DropDownButton.Flyout: a click on the button shows the flyout at the button.
// 5. Keys: an open menu holds the keyboard focus (its presenter, from the opening on), so keys
//    go to the menu and not to what it was opened from. Down and Up move the focus to the next
//    or previous enabled item that takes focus (wrapping round; from the presenter itself Down
//    goes to the first, Up to the last), Enter or Space clicks the focused item, Escape closes
//    the menu. Closing gives the focus back to the element that had it before the opening when
//    the focus was still in the menu. An item with the keyboard focus looks as under the pointer.
// 6. UI thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/winui/Control.h"
#include "platform/winui/ElementSupport.h"
#include "platform/winui/Event.h"
#include "platform/winui/PointerPress.h"
#include "platform/winui/Popup.h"
#include "platform/winui/SystemBackdrop.h"

namespace murmurquill::platform::winui {

class IconElement;
class Panel;
class Style;
class MenuFlyout;
class MenuFlyoutPresenter;
class ResourceDictionary;

enum class FlyoutPlacementMode : std::int32_t {
  Top = 0,
  Bottom = 1,
  Left = 2,
  Right = 3,
  Full = 4,
  TopEdgeAlignedLeft = 5,
  TopEdgeAlignedRight = 6,
  BottomEdgeAlignedLeft = 7,
  BottomEdgeAlignedRight = 8,
  LeftEdgeAlignedTop = 9,
  LeftEdgeAlignedBottom = 10,
  RightEdgeAlignedTop = 11,
  RightEdgeAlignedBottom = 12,
  Auto = 13,
};

class MenuFlyoutItemBase : public Control {
 public:
  MQ_WINUI_TYPE()
  // The presenter showing the item, while it shows it.
  std::shared_ptr<MenuFlyoutPresenter> presenter() const { return presenter_.lock(); }

 protected:
  MenuFlyoutItemBase();

 private:
  friend class MenuFlyoutPresenter;
  std::weak_ptr<MenuFlyoutPresenter> presenter_;
};

class MenuFlyoutItem : public MenuFlyoutItemBase {
 public:
  MQ_WINUI_TYPE()
  MenuFlyoutItem();
  static const DependencyProperty& TextProperty();
  static const DependencyProperty& IconProperty();
  static const DependencyProperty& KeyboardAcceleratorTextOverrideProperty();
  std::u16string text() const { return get<std::u16string>(TextProperty()); }
  void setText(std::u16string v) { setValue(TextProperty(), std::move(v)); }
  std::shared_ptr<IconElement> icon() const;
  void setIcon(std::shared_ptr<IconElement> icon);
  bool isPointerOver() const noexcept { return press_.over; }
  bool isPressed() const noexcept { return press_.pressed; }
  // Clicks the item as a completed press would (the menu closes); false when disabled.
  bool invoke();

  Event<const std::shared_ptr<Object>&, RoutedEventArgs&> click;

 protected:
  void onPointer(const RoutedEvent& event, PointerRoutedEventArgs& args) override;
  void onKey(const RoutedEvent& event, KeyRoutedEventArgs& args) override;
  void onFocusStateChanged() override { updateVisualState(true); }
  void updateVisualState(bool useTransitions) override;
  void onApplyTemplate() override;
  void onTemplateChanging() override;
  virtual void onClicked() {}

 private:
  static void iconChanged(DependencyObject& d, const PropertyChangedArgs& args);
  PointerPressState press_;
};

class ToggleMenuFlyoutItem : public MenuFlyoutItem {
 public:
  MQ_WINUI_TYPE()
  ToggleMenuFlyoutItem();
  static const DependencyProperty& IsCheckedProperty();
  bool isChecked() const { return get<bool>(IsCheckedProperty()); }
  void setIsChecked(bool v) { setValue(IsCheckedProperty(), v); }

 protected:
  void onClicked() override { setIsChecked(!isChecked()); }
  void onApplyTemplate() override;

 private:
  static void isCheckedChanged(DependencyObject& d, const PropertyChangedArgs& args);
};

class MenuFlyoutSeparator : public MenuFlyoutItemBase {
 public:
  MQ_WINUI_TYPE()
  MenuFlyoutSeparator();
};

class MenuFlyoutSubItem : public MenuFlyoutItemBase {
 public:
  MQ_WINUI_TYPE()
  MenuFlyoutSubItem();
  ~MenuFlyoutSubItem() override;
  static const DependencyProperty& TextProperty();
  static const DependencyProperty& IconProperty();
  std::u16string text() const { return get<std::u16string>(TextProperty()); }
  void setText(std::u16string v) { setValue(TextProperty(), std::move(v)); }
  std::shared_ptr<IconElement> icon() const;
  void setIcon(std::shared_ptr<IconElement> icon);
  std::vector<std::shared_ptr<MenuFlyoutItemBase>>& items() noexcept { return items_; }
  const std::vector<std::shared_ptr<MenuFlyoutItemBase>>& items() const noexcept { return items_; }

  // Opens the items next to the item (its presenter must be open); closes them.
  void openSubMenu();
  void closeSubMenu();
  bool isSubMenuOpen() const;
  std::shared_ptr<MenuFlyoutPresenter> subPresenter() const { return subPresenter_; }

 protected:
  void onPointer(const RoutedEvent& event, PointerRoutedEventArgs& args) override;
  void updateVisualState(bool useTransitions) override;
  void onApplyTemplate() override;
  void onTemplateChanging() override;

 private:
  static void iconChanged(DependencyObject& d, const PropertyChangedArgs& args);
  std::vector<std::shared_ptr<MenuFlyoutItemBase>> items_;
  std::shared_ptr<MenuFlyoutPresenter> subPresenter_;
  std::shared_ptr<Popup> subPopup_;
  bool pointerOver_ = false;
};

class MenuFlyoutPresenter : public Control, public ICompositionSupportsSystemBackdrop {
 public:
  MQ_WINUI_TYPE()
  MenuFlyoutPresenter();
  static const DependencyProperty& ShadowProperty();
  const std::vector<std::shared_ptr<MenuFlyoutItemBase>>& items() const noexcept { return items_; }
  // Shows these items (taking them from any presenter that showed them before).
  void setItems(std::vector<std::shared_ptr<MenuFlyoutItemBase>> items);
  // The menu the presenter belongs to (a sub-menu's presenter: the menu of its parent item).
  std::shared_ptr<MenuFlyout> menu() const { return menu_.lock(); }
  void setMenu(const std::shared_ptr<MenuFlyout>& menu) { menu_ = menu; }
  // Closes the open sub-menus of its items.
  void closeSubMenus();
  // Moves the keyboard focus to the next (or previous) item that takes it; false when none does.
  bool focusItem(bool forward);

 protected:
  void onApplyTemplate() override;
  void onKey(const RoutedEvent& event, KeyRoutedEventArgs& args) override;

 private:
  void realizeItems();
  std::vector<std::shared_ptr<MenuFlyoutItemBase>> items_;
  std::shared_ptr<Panel> panel_;
  std::weak_ptr<MenuFlyout> menu_;
};

class FlyoutBase : public DependencyObject {
 public:
  MQ_WINUI_TYPE()
  static const DependencyProperty& PlacementProperty();
  FlyoutPlacementMode placement() const { return get<FlyoutPlacementMode>(PlacementProperty()); }
  void setPlacement(FlyoutPlacementMode v) { setValue(PlacementProperty(), v); }
  std::shared_ptr<SystemBackdrop> systemBackdrop() const { return backdrop_; }
  void setSystemBackdrop(std::shared_ptr<SystemBackdrop> b) { backdrop_ = std::move(b); }
  // The element the flyout was last shown at (kept weakly), or null.
  std::shared_ptr<FrameworkElement> target() const { return target_.lock(); }
  bool isOpen() const noexcept { return open_; }

  virtual void showAt(const std::shared_ptr<FrameworkElement>& target);
  void hide();

  Event<const std::shared_ptr<Object>&> opened;
  Event<const std::shared_ptr<Object>&> closed;

 protected:
  FlyoutBase();
  // The element shown in the popup.
  virtual std::shared_ptr<Control> presenterFor(const std::shared_ptr<FrameworkElement>& target) = 0;
  virtual void onClosing() {}
  std::shared_ptr<Popup> popup() const { return popup_; }

 private:
  void popupClosed();
  std::weak_ptr<FrameworkElement> target_;
  std::weak_ptr<UIElement> focusBefore_;  // where the keyboard focus was when the flyout opened
  std::weak_ptr<XamlRoot> focusRoot_;
  std::shared_ptr<SystemBackdrop> backdrop_;
  std::shared_ptr<Popup> popup_;
  bool open_ = false;
};

class MenuFlyout : public FlyoutBase {
 public:
  MQ_WINUI_TYPE()
  MenuFlyout();
  static const DependencyProperty& MenuFlyoutPresenterStyleProperty();
  std::shared_ptr<Style> menuFlyoutPresenterStyle() const {
    return get<std::shared_ptr<Style>>(MenuFlyoutPresenterStyleProperty());
  }
  void setMenuFlyoutPresenterStyle(std::shared_ptr<Style> s) {
    setValue(MenuFlyoutPresenterStyleProperty(), std::move(s));
  }
  std::vector<std::shared_ptr<MenuFlyoutItemBase>>& items() noexcept { return items_; }
  const std::vector<std::shared_ptr<MenuFlyoutItemBase>>& items() const noexcept { return items_; }
  // The presenter (made at the first showing), or null.
  std::shared_ptr<MenuFlyoutPresenter> presenter() const { return presenter_; }

 protected:
  std::shared_ptr<Control> presenterFor(const std::shared_ptr<FrameworkElement>& target) override;
  void onClosing() override;

 private:
  std::vector<std::shared_ptr<MenuFlyoutItemBase>> items_;
  std::shared_ptr<MenuFlyoutPresenter> presenter_;
};

// The platform's menu styles and brushes, added to its control resources.
void addMenuResources(ResourceDictionary& into);

}  // namespace murmurquill::platform::winui
