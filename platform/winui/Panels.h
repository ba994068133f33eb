/*
 * Declares the panel classes and the row and column definitions that a grid is laid out from.
 * Settings are kept as dependency properties, and the C++ accessors are thin typed wrappers around
 * get and setValue. Children are added through the collection that a panel returns from
 * children(), or through addContentItem, which ends in the same collection. The concrete panels
 * differ in their measureOverride and arrangeOverride, which read these properties.
 */
#pragma once
// Panels: elements that hold an ordered list of child elements. `Grid` places children in rows
// and columns (attached Grid.Row/Column/RowSpan/ColumnSpan), `StackPanel` in a line, `Canvas` at
// attached Canvas.Left/Top. Placement is recorded here; a layout pass reads it.

#include <memory>

#include "platform/winui/FrameworkElement.h"
#include "platform/winui/Media.h"
#include "platform/winui/ObjectCollection.h"

namespace murmurquill::platform::winui {

// Declared ahead because the collection refers to its panel, while the panel holds the collection
// by value and so needs that class complete first.
class Panel;

// The children of a panel. Adding an element that already has a parent is refused.
class UIElementCollection {
 public:
  explicit UIElementCollection(Panel& owner) : owner_(owner) {}
  void append(const std::shared_ptr<UIElement>& child);
  // Children from `index` on move up by one. The order matters to StackPanel, which places its
  // children in it.
  void insertAt(std::size_t index, const std::shared_ptr<UIElement>& child);
  void removeAt(std::size_t index);
  bool remove(const std::shared_ptr<UIElement>& child);
  void clear();
  std::size_t size() const noexcept;
  // Throws hresult_invalid_argument when the index is not below size().
  std::shared_ptr<UIElement> at(std::size_t index) const;
  // The index of `child`, or -1.
  std::ptrdiff_t indexOf(const std::shared_ptr<UIElement>& child) const;

 private:
  // The collection has no list of its own; size() and at() read the panel's visual children
  // directly. It must not outlive the panel, and holding a reference makes it unassignable.
  Panel& owner_;
};

// Base of the concrete panels, giving them a background and a child list. Its constructor is
// protected, so it serves only as a base.
class Panel : public FrameworkElement {
 public:
  MQ_WINUI_TYPE()
  ~Panel() override;
  static const DependencyProperty& BackgroundProperty();
  std::shared_ptr<Brush> background() const { return get<std::shared_ptr<Brush>>(BackgroundProperty()); }
  void setBackground(std::shared_ptr<Brush> b) { setValue(BackgroundProperty(), std::move(b)); }

  UIElementCollection& children() noexcept { return children_; }
  const UIElementCollection& children() const noexcept { return children_; }

  // Tells the caller which items addContentItem accepts; the method itself throws for an item that
  // is not a UIElement.
  const TypeInfo* contentItemType() const noexcept override { return &UIElement::staticType(); }
  void addContentItem(const std::shared_ptr<Object>& item) override;

  // A panel shows its background, and takes hits where it has one.
  void draw(DrawingContext& context) const override;
  bool hitTestsOwnBox() const override { return background() != nullptr; }

 protected:
  Panel();

 private:
  // Lets the collection call the inherited child list methods with the panel's own access rights.
  friend class UIElementCollection;
  UIElementCollection children_;
};

// Height and limits of one grid row. The limits have no typed accessors and are read and written
// through the properties; by default they are 0 and infinity, which restrict nothing.
class RowDefinition : public DependencyObject {
 public:
  MQ_WINUI_TYPE()
  RowDefinition();
  static const DependencyProperty& HeightProperty();
  static const DependencyProperty& MinHeightProperty();
  static const DependencyProperty& MaxHeightProperty();
  GridLength height() const { return get<GridLength>(HeightProperty()); }
  void setHeight(GridLength v) { setValue(HeightProperty(), v); }
};

// The column counterpart of RowDefinition. Grid layout copies both kinds into the same track
// structure, so a change to the meaning of one should be made to the other.
class ColumnDefinition : public DependencyObject {
 public:
  MQ_WINUI_TYPE()
  ColumnDefinition();
  static const DependencyProperty& WidthProperty();
  static const DependencyProperty& MinWidthProperty();
  static const DependencyProperty& MaxWidthProperty();
  GridLength width() const { return get<GridLength>(WidthProperty()); }
  void setWidth(GridLength v) { setValue(WidthProperty(), v); }
};

MQ_WINUI_COLLECTION(RowDefinitionCollection, RowDefinition)
MQ_WINUI_COLLECTION(ColumnDefinitionCollection, ColumnDefinition)

class Grid : public Panel {
 public:
  MQ_WINUI_TYPE()
  Grid();
  static const DependencyProperty& RowDefinitionsProperty();
  static const DependencyProperty& ColumnDefinitionsProperty();
  static const DependencyProperty& RowSpacingProperty();
  static const DependencyProperty& ColumnSpacingProperty();
  static const DependencyProperty& PaddingProperty();
  static const DependencyProperty& RowProperty();
  static const DependencyProperty& ColumnProperty();
  static const DependencyProperty& RowSpanProperty();
  static const DependencyProperty& ColumnSpanProperty();
  // How background changes are animated; null (the kit's choice) shows them at once.
  static const DependencyProperty& BackgroundTransitionProperty();

  // Returns the live collection, even from a const grid: adding a row through it changes what the
  // next layout pass sees.
  RowDefinitionCollection& rowDefinitions() const;
  ColumnDefinitionCollection& columnDefinitions() const;
  Thickness padding() const { return get<Thickness>(PaddingProperty()); }
  void setPadding(Thickness t) { setValue(PaddingProperty(), t); }
  void setRowSpacing(double v) { setValue(RowSpacingProperty(), v); }
  void setColumnSpacing(double v) { setValue(ColumnSpacingProperty(), v); }

  // Returns the value as stored on the element, which may lie beyond the last row. Layout clamps
  // its own copy and does not write it back, so the element regains its place if rows are added
  // later.
  static std::int32_t getRow(const DependencyObject& e) { return e.get<std::int32_t>(RowProperty()); }
  // Throws when v is negative.
  static void setRow(DependencyObject& e, std::int32_t v);
  static std::int32_t getColumn(const DependencyObject& e) { return e.get<std::int32_t>(ColumnProperty()); }
  static void setColumn(DependencyObject& e, std::int32_t v);
  static std::int32_t getRowSpan(const DependencyObject& e) { return e.get<std::int32_t>(RowSpanProperty()); }
  // Throws when v is below 1, since an element covers at least its own row.
  static void setRowSpan(DependencyObject& e, std::int32_t v);
  static std::int32_t getColumnSpan(const DependencyObject& e) { return e.get<std::int32_t>(ColumnSpanProperty()); }
  static void setColumnSpan(DependencyObject& e, std::int32_t v);

 protected:
  // The size passed in and the size returned both include the padding.
  Size measureOverride(Size available) override;
  Size arrangeOverride(Size finalSize) override;
};

// Places its visible children one after another along the orientation, with spacing between
// neighbours, and stretches their slots across the other direction.
class StackPanel : public Panel {
 public:
  MQ_WINUI_TYPE()
  StackPanel();
  static const DependencyProperty& OrientationProperty();
  static const DependencyProperty& SpacingProperty();
  static const DependencyProperty& PaddingProperty();
  Orientation orientation() const { return get<Orientation>(OrientationProperty()); }
  void setOrientation(Orientation o) { setValue(OrientationProperty(), o); }
  double spacing() const { return get<double>(SpacingProperty()); }
  void setSpacing(double s) { setValue(SpacingProperty(), s); }

 protected:
  Size measureOverride(Size available) override;
  Size arrangeOverride(Size finalSize) override;
};

// Gives its children their desired size at the position stored on them. It reports a size of zero
// itself, so a canvas that should take up room needs that from its parent or from its own size
// settings.
class Canvas : public Panel {
 public:
  MQ_WINUI_TYPE()
  Canvas();
  static const DependencyProperty& LeftProperty();
  static const DependencyProperty& TopProperty();
  static const DependencyProperty& ZIndexProperty();
  // Left and Top are offsets from the canvas's own corner; there is no padding to add.
  static double getLeft(const DependencyObject& e) { return e.get<double>(LeftProperty()); }
  static void setLeft(DependencyObject& e, double v) { e.setValue(LeftProperty(), v); }
  static double getTop(const DependencyObject& e) { return e.get<double>(TopProperty()); }
  static void setTop(DependencyObject& e, double v) { e.setValue(TopProperty(), v); }
  static std::int32_t getZIndex(const DependencyObject& e) { return e.get<std::int32_t>(ZIndexProperty()); }
  static void setZIndex(DependencyObject& e, std::int32_t v) { e.setValue(ZIndexProperty(), v); }

 protected:
  Size measureOverride(Size available) override;
  Size arrangeOverride(Size finalSize) override;
};

}  // namespace murmurquill::platform::winui
