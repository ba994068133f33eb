#pragma once
// Objects that hold dependency property values.
//
// 1. Each property has four layers, highest first: animation (visual states and storyboards),
//    local, style, default style; then the property's default. The effective value is the
//    highest layer that holds a value.
// 2. A layer may hold a theme-resource reference instead of a value. It resolves through
//    `findResourceForReference` (elements: element, ancestors, application) and resolves again
//    on `refreshResourceReferences` (theme change, tree change, resources replaced). Until a
//    reference resolves the layer is empty.
// 3. When the effective value changes: the property's changed hook runs, then
//    `onPropertyChanged`, then the registered callbacks in registration order. A callback
//    unregistered by an earlier one in the same round is not called.
// 4. Properties that inherit (DependencyProperty::Options::inherits) take, when no layer holds
//    a value, what `inheritedValue` finds (elements: the nearest ancestor's value); a change of
//    such a value is passed on through `propagateInherited`.
// 5. Thread-affine: all calls on the UI thread that owns the object.
// 6. A property costs what it holds: its entry keeps only the layers that hold a value or a
//    reference (most hold one), so an element of a list's row, with its dozens of properties,
//    stays small.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/winui/DependencyProperty.h"
#include "platform/winui/DispatcherQueue.h"

namespace murmurquill::platform::winui {

enum class ValueLayer : std::int32_t { DefaultStyle = 0, Style = 1, Local = 2, Animation = 3 };

class DependencyObject : public Object {
 public:
  using PropertyChangedCallback = std::function<void(DependencyObject& sender, const DependencyProperty& property)>;

  MQ_WINUI_TYPE()
  ~DependencyObject() override;

  Value getValue(const DependencyProperty& dp) const;
  void setValue(const DependencyProperty& dp, Value value);
  void clearValue(const DependencyProperty& dp);
  // The local value, or empty when none is set.
  Value readLocalValue(const DependencyProperty& dp) const;

  template <class T>
  T get(const DependencyProperty& dp) const {
    return getValue(dp).template get<T>();
  }

  void setLayerValue(const DependencyProperty& dp, ValueLayer layer, Value value);
  // Holds `key` as a theme-resource reference in the layer and resolves it now if it can; else
  // the layer takes `fallback` (what the markup loader resolved), if any.
  void setLayerReference(const DependencyProperty& dp, ValueLayer layer, std::u16string key,
                         std::optional<Value> fallback = std::nullopt);
  void clearLayer(const DependencyProperty& dp, ValueLayer layer);
  bool hasLayer(const DependencyProperty& dp, ValueLayer layer) const;
  // The key a layer refers to, or empty.
  std::u16string layerReference(const DependencyProperty& dp, ValueLayer layer) const;

  std::int64_t registerPropertyChangedCallback(const DependencyProperty& dp, PropertyChangedCallback callback);
  void unregisterPropertyChangedCallback(const DependencyProperty& dp, std::int64_t token);

  // The queue of the thread that created this object (empty when that thread had none).
  ::murmurquill::platform::winui::DispatcherQueue dispatcherQueue() const { return queue_; }

  // Resolves every theme-resource reference held by this object again.
  void refreshResourceReferences();

  // Objects that take child objects in markup (panels, collections): the kind of child they
  // take, or null; and the call that adds one (the kind is checked by the caller).
  virtual const TypeInfo* contentItemType() const noexcept { return nullptr; }
  virtual void addContentItem(const std::shared_ptr<Object>& item);

 protected:
  DependencyObject();
  virtual std::optional<Value> findResourceForReference(std::u16string_view key) const;
  virtual void onPropertyChanged(const PropertyChangedArgs&) {}
  // The value an inheriting property takes when no layer holds one; none keeps the default.
  virtual std::optional<Value> inheritedValue(const DependencyProperty&) const { return std::nullopt; }
  // The effective value of an inheriting property changed: pass it on to dependants.
  virtual void propagateInherited(const DependencyProperty&) {}
  // Computes the effective value again (an ancestor's inherited value moved).
  void recomputeProperty(const DependencyProperty& dp);

 private:
  struct Slot {
    ValueLayer layer = ValueLayer::DefaultStyle;
    bool set = false;
    Value value;
    std::unique_ptr<const std::u16string> reference;  // a theme-resource reference, if any
  };
  struct Entry {
    Value effective;
    bool computed = false;
    std::vector<Slot> layers;  // only those that hold a value or a reference, lowest first

    Slot* find(ValueLayer layer);
    const Slot* find(ValueLayer layer) const;
    Slot& slot(ValueLayer layer);  // made empty when missing
  };
  struct Callback {
    std::int64_t token;
    const DependencyProperty* property;
    PropertyChangedCallback callback;
  };

  Entry& entry(const DependencyProperty& dp);
  void recompute(const DependencyProperty& dp, Entry& e);
  void notify(const DependencyProperty& dp, const Value& oldValue, const Value& newValue);

  ::murmurquill::platform::winui::DispatcherQueue queue_;
  std::map<const DependencyProperty*, Entry> values_;
  std::vector<Callback> callbacks_;
  std::int64_t nextToken_ = 1;
};

}  // namespace murmurquill::platform::winui
