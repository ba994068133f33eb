#pragma once
// Elements with names, sizes, alignment, resources, styles and themes.
//
// Resource lookup from an element: its own Resources, then each ancestor's, then the
// application's, then the system's (ResourceHost), always in the element's theme. Theme
// references re-resolve when the element enters a tree, when its or an ancestor's Resources are
// replaced and when its actual theme changes.
//
// Styles: an explicit Style wins; without one, the implicit style (keyed by the element's exact
// type) found in scope when the element enters a tree. Style values sit below local values.
// Controls add a default style below that (Control.h).

#include <memory>
#include <optional>
#include <string>

#include "platform/winui/ResourceDictionary.h"
#include "platform/winui/Style.h"
#include "platform/winui/UIElement.h"

namespace murmurquill::platform::winui {

class FrameworkElement : public UIElement {
 public:
  MQ_WINUI_TYPE()
  FrameworkElement();
  ~FrameworkElement() override;

  static const DependencyProperty& NameProperty();
  static const DependencyProperty& TagProperty();
  // The element's language tag ("en-US"); empty when not set.
  static const DependencyProperty& LanguageProperty();
  static const DependencyProperty& WidthProperty();
  static const DependencyProperty& HeightProperty();
  static const DependencyProperty& MinWidthProperty();
  static const DependencyProperty& MinHeightProperty();
  static const DependencyProperty& MaxWidthProperty();
  static const DependencyProperty& MaxHeightProperty();
  static const DependencyProperty& MarginProperty();
  static const DependencyProperty& HorizontalAlignmentProperty();
  static const DependencyProperty& VerticalAlignmentProperty();
  static const DependencyProperty& StyleProperty();
  static const DependencyProperty& RequestedThemeProperty();
  static const DependencyProperty& DataContextProperty();
  static const DependencyProperty& ResourcesProperty();

  std::u16string name() const { return get<std::u16string>(NameProperty()); }
  void setName(std::u16string v) { setValue(NameProperty(), std::move(v)); }
  Value tag() const { return getValue(TagProperty()); }
  void setTag(Value v) { setValue(TagProperty(), std::move(v)); }
  std::u16string language() const { return get<std::u16string>(LanguageProperty()); }
  void setLanguage(std::u16string v) { setValue(LanguageProperty(), std::move(v)); }
  double width() const { return get<double>(WidthProperty()); }
  void setWidth(double v) { setValue(WidthProperty(), v); }
  double height() const { return get<double>(HeightProperty()); }
  void setHeight(double v) { setValue(HeightProperty(), v); }
  double minWidth() const { return get<double>(MinWidthProperty()); }
  void setMinWidth(double v) { setValue(MinWidthProperty(), v); }
  double minHeight() const { return get<double>(MinHeightProperty()); }
  void setMinHeight(double v) { setValue(MinHeightProperty(), v); }
  double maxWidth() const { return get<double>(MaxWidthProperty()); }
  void setMaxWidth(double v) { setValue(MaxWidthProperty(), v); }
  double maxHeight() const { return get<double>(MaxHeightProperty()); }
  void setMaxHeight(double v) { setValue(MaxHeightProperty(), v); }
  Thickness margin() const { return get<Thickness>(MarginProperty()); }
  void setMargin(Thickness v) { setValue(MarginProperty(), v); }
  HorizontalAlignment horizontalAlignment() const { return get<HorizontalAlignment>(HorizontalAlignmentProperty()); }
  void setHorizontalAlignment(HorizontalAlignment v) { setValue(HorizontalAlignmentProperty(), v); }
  VerticalAlignment verticalAlignment() const { return get<VerticalAlignment>(VerticalAlignmentProperty()); }
  void setVerticalAlignment(VerticalAlignment v) { setValue(VerticalAlignmentProperty(), v); }
  std::shared_ptr<Style> style() const { return get<std::shared_ptr<Style>>(StyleProperty()); }
  void setStyle(std::shared_ptr<Style> v) { setValue(StyleProperty(), std::move(v)); }
  ElementTheme requestedTheme() const { return get<ElementTheme>(RequestedThemeProperty()); }
  void setRequestedTheme(ElementTheme v) { setValue(RequestedThemeProperty(), v); }
  Value dataContext() const;  // own value, else inherited from the nearest ancestor that has one
  void setDataContext(Value v) { setValue(DataContextProperty(), std::move(v)); }

  // The element's own dictionary, created on first use.
  std::shared_ptr<ResourceDictionary> resources();
  // Replaces the dictionary (not merged) and re-resolves theme references below this element.
  void setResources(std::shared_ptr<ResourceDictionary> dictionary);

  // Light or Dark: the nearest RequestedTheme other than Default up the tree, else the
  // application's theme.
  ElementTheme actualTheme() const;
  ThemeKey themeKey() const;
  std::optional<Value> findResource(std::u16string_view key) const;

  // The element of that name in this element's name scope (the markup it was loaded with, or
  // the template it belongs to); null when none.
  std::shared_ptr<DependencyObject> findName(std::u16string_view name) const;
  template <class T>
  std::shared_ptr<T> findName(std::u16string_view name) const {
    return as<T>(findName(name));
  }

  // The control whose template created this element, or null.
  std::shared_ptr<DependencyObject> templatedParent() const { return templatedParent_.lock(); }
  void setTemplatedParent(const std::shared_ptr<DependencyObject>& p) { templatedParent_ = p; }

  // Re-resolves theme references and the theme of this subtree (theme switches, resources).
  void refreshThemeSubtree();

  // `{Binding path}`: the property follows `path` of the data context (the data context itself
  // for an empty path), evaluated when the element enters a tree and when a data context on the
  // way up changes.
  void setBinding(const DependencyProperty& dp, std::u16string path);
  void evaluateBindingsInSubtree();

  static const DependencyProperty& UseLayoutRoundingProperty();

  // Layout (Layout.h).
  double actualWidth() const noexcept { return renderSize().width; }
  double actualHeight() const noexcept { return renderSize().height; }
  // Runs a layout pass over the window's tree this element is in (nothing outside a window).
  void updateLayout();
  // Maps points of this element to `target`'s coordinates (null: the window's).
  struct GeneralTransform {
    Matrix matrix;
    Point transformPoint(Point p) const { return matrix.transform(p); }
  };
  GeneralTransform transformToVisual(const std::shared_ptr<UIElement>& target) const;

  struct SizeChangedEventArgs {
    Size previousSize;
    Size newSize;
  };
  Event<const std::shared_ptr<Object>&, const SizeChangedEventArgs&> sizeChanged;
  Event<const std::shared_ptr<Object>&> layoutUpdated;
  // Raised after a layout pass in which the element's place or size in the window changed (it
  // scrolled, moved or was resized); only for elements that have handlers.
  Event<const std::shared_ptr<Object>&> effectiveViewportChanged;

  Event<const std::shared_ptr<Object>&, RoutedEventArgs&> loaded;
  Event<const std::shared_ptr<Object>&, RoutedEventArgs&> unloaded;
  Event<const std::shared_ptr<FrameworkElement>&> actualThemeChanged;

 protected:
  std::optional<Value> findResourceForReference(std::u16string_view key) const override;
  void onEnteredTree() override;
  void onLoaded() override;
  void onUnloaded() override;
  virtual void onStyleLayersApplied() {}

  // The element's own layout, which the layout pass (Layout.h) calls inside what it does for
  // every element. `measureOverride` gets the space inside the margins (already limited by
  // Width, MinWidth and MaxWidth and their heights), measures the children it shows with
  // `UIElement::measure` and returns the size the element needs; `arrangeOverride` gets the size
  // the element is given, places its children with `UIElement::arrange` in its own coordinates
  // and returns the size it takes. The defaults show every child over the whole element and need
  // the largest child's size.
  virtual Size measureOverride(Size available);
  virtual Size arrangeOverride(Size finalSize);
  // Applies `style` into `layer`, removing what the previous style of that layer set.
  void applyStyleToLayer(const std::shared_ptr<Style>& style, ValueLayer layer);

 private:
  static void styleChanged(DependencyObject& d, const PropertyChangedArgs& args);
  static void requestedThemeChanged(DependencyObject& d, const PropertyChangedArgs& args);
  static void dataContextChanged(DependencyObject& d, const PropertyChangedArgs& args);
  void evaluateBindings();
  std::vector<std::pair<const DependencyProperty*, std::u16string>> bindings_;
  void updateImplicitStyle();
  std::shared_ptr<Style>& appliedStyle(ValueLayer layer);

  std::shared_ptr<ResourceDictionary> resources_;
  std::weak_ptr<DependencyObject> templatedParent_;
  std::shared_ptr<Style> appliedStyle_;         // in the Style layer
  std::shared_ptr<Style> appliedDefaultStyle_;  // in the DefaultStyle layer
  bool implicitStyleInUse_ = false;
  std::optional<ElementTheme> lastActualTheme_;
  friend class LayoutEngine;
};

}  // namespace murmurquill::platform::winui
