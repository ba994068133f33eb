/*
 * Keeps an object's property values by layer and announces a change when the value that wins is a
 * different one. Setting, clearing or refreshing edits the slots of an entry in `values_` and then
 * goes through `recompute`, which picks the winner and calls `notify` if it differs from the
 * previous one. `notify` moves the thread's revision counters first and then runs the handlers.
 * Theme references take the same path, with the resolved value stored in the slot beside its key.
 */
#include "platform/winui/DependencyObject.h"

#include <algorithm>

#include "platform/winui/HresultError.h"
#include "platform/winui/VisualRevision.h"

namespace murmurquill::platform::winui {

const TypeInfo& DependencyObject::staticType() noexcept {
  static const TypeInfo t(u"DependencyObject", nullptr, nullptr, {});
  return t;
}

DependencyObject::DependencyObject() : queue_(::murmurquill::platform::winui::DispatcherQueue::getForCurrentThread()) {}
DependencyObject::~DependencyObject() = default;

// Creates the entry on first use. A std::map keeps references to its elements valid while others
// are inserted, so `recompute` can hold an entry while a handler sets a different property.
DependencyObject::Entry& DependencyObject::entry(const DependencyProperty& dp) { return values_[&dp]; }

DependencyObject::Slot* DependencyObject::Entry::find(ValueLayer layer) {
  for (auto& s : layers)
    if (s.layer == layer) return &s;
  return nullptr;
}

const DependencyObject::Slot* DependencyObject::Entry::find(ValueLayer layer) const {
  for (const auto& s : layers)
    if (s.layer == layer) return &s;
  return nullptr;
}

DependencyObject::Slot& DependencyObject::Entry::slot(ValueLayer layer) {
  // The layers stay sorted, lowest first, and `recompute` relies on it. With DefaultStyle and
  // Local present, asking for Style stops at Local and inserts before it. The insertion can move
  // the slots, so references to them taken earlier must not be used afterwards.
  auto at = std::find_if(layers.begin(), layers.end(), [&](const Slot& s) { return s.layer >= layer; });
  if (at != layers.end() && at->layer == layer) return *at;
  Slot made;
  made.layer = layer;
  return *layers.insert(at, std::move(made));
}

Value DependencyObject::getValue(const DependencyProperty& dp) const {
  auto it = values_.find(&dp);
  // Without a computed entry an inherited value is looked up on each read and not stored. Once
  // computed, the stored result is returned as it is, so a change further up must arrive through
  // `recomputeProperty`.
  if (it == values_.end() || !it->second.computed) {
    if (dp.inherits())
      if (auto v = inheritedValue(dp); v && dp.accepts(*v)) return *v;
    return dp.defaultValue();
  }
  return it->second.effective;
}

void DependencyObject::recomputeProperty(const DependencyProperty& dp) { recompute(dp, entry(dp)); }

void DependencyObject::setValue(const DependencyProperty& dp, Value value) {
  setLayerValue(dp, ValueLayer::Local, std::move(value));
}

void DependencyObject::clearValue(const DependencyProperty& dp) { clearLayer(dp, ValueLayer::Local); }

Value DependencyObject::readLocalValue(const DependencyProperty& dp) const {
  auto it = values_.find(&dp);
  if (it == values_.end()) return {};
  const auto* slot = it->second.find(ValueLayer::Local);
  return slot && slot->set ? slot->value : Value{};
}

void DependencyObject::setLayerValue(const DependencyProperty& dp, ValueLayer layer, Value value) {
  // Both checks come before the entry is touched, so a refused value leaves the store as it was.
  dp.checkValue(value);
  if (auto validate = dp.validateHook()) validate(*this, value);
  auto& e = entry(dp);
  auto& slot = e.slot(layer);
  slot.set = true;
  slot.value = std::move(value);
  // A plain value replaces the theme reference; if the key stayed, the next refresh would
  // overwrite the value.
  slot.reference.reset();
  recompute(dp, e);
}

void DependencyObject::setLayerReference(const DependencyProperty& dp, ValueLayer layer, std::u16string key,
                                         std::optional<Value> fallback) {
  auto& e = entry(dp);
  auto& slot = e.slot(layer);
  slot.reference = std::make_unique<const std::u16string>(std::move(key));
  slot.set = false;
  slot.value = {};
  // A resource of the wrong kind counts as not found and gives way to the fallback instead of
  // throwing. With neither, the slot keeps its key but stays unset, and lower layers show through.
  if (auto found = findResourceForReference(*slot.reference); found && dp.accepts(*found)) {
    slot.set = true;
    slot.value = std::move(*found);
  } else if (fallback && dp.accepts(*fallback)) {
    slot.set = true;
    slot.value = std::move(*fallback);
  }
  recompute(dp, e);
}

void DependencyObject::clearLayer(const DependencyProperty& dp, ValueLayer layer) {
  auto it = values_.find(&dp);
  if (it == values_.end()) return;
  auto& layers = it->second.layers;
  const auto at = std::find_if(layers.begin(), layers.end(), [&](const Slot& s) { return s.layer == layer; });
  if (at == layers.end()) return;
  // Read before the erase, which invalidates `at`.
  const bool held = at->set || at->reference;
  layers.erase(at);
  if (held) recompute(dp, it->second);
}

bool DependencyObject::hasLayer(const DependencyProperty& dp, ValueLayer layer) const {
  auto it = values_.find(&dp);
  if (it == values_.end()) return false;
  const auto* slot = it->second.find(layer);
  return slot && slot->set;
}

std::u16string DependencyObject::layerReference(const DependencyProperty& dp, ValueLayer layer) const {
  auto it = values_.find(&dp);
  if (it == values_.end()) return {};
  const auto* slot = it->second.find(layer);
  return slot && slot->reference ? *slot->reference : std::u16string();
}

void DependencyObject::recompute(const DependencyProperty& dp, Entry& e) {
  Value next = dp.defaultValue();
  bool fromLayer = false;
  // Walks from the highest layer down: with Style 10 and Local 20 the result is 20, and clearing
  // Local brings back 10. The `set` flag decides, so a slot set to an empty value still hides the
  // layers below it.
  for (auto slot = e.layers.rbegin(); slot != e.layers.rend(); ++slot) {
    if (slot->set) {
      next = slot->value;
      fromLayer = true;
      break;
    }
  }
  if (!fromLayer && dp.inherits())
    if (auto v = inheritedValue(dp); v && dp.accepts(*v)) next = std::move(*v);
  Value previous = e.computed ? e.effective : dp.defaultValue();
  // Stored before `notify`, so handlers that read the property see the new value, and a nested set
  // is compared with it.
  e.effective = next;
  e.computed = true;
  if (!(previous == next)) notify(dp, previous, next);
}

namespace {
// One pair of counters per thread, so they need no lock and a change on one UI thread does not
// move the revisions of another.
thread_local std::uint64_t threadVisualRevision = 1;
thread_local std::uint64_t threadLayoutRevision = 1;
}  // namespace

std::uint64_t visualRevision() noexcept { return threadVisualRevision; }
void invalidateVisuals() noexcept {
  ++threadVisualRevision;
  ++threadLayoutRevision;
}
std::uint64_t layoutRevision() noexcept { return threadLayoutRevision; }
void invalidateRendering() noexcept { ++threadVisualRevision; }

void DependencyObject::notify(const DependencyProperty& dp, const Value& oldValue, const Value& newValue) {
  if (dp.rendersOnly())
    invalidateRendering();
  else
    invalidateVisuals();
  // The arguments refer to locals of `recompute`, so a hook must copy what it wants to keep after
  // it returns.
  PropertyChangedArgs args{dp, oldValue, newValue};
  if (auto hook = dp.changedHook()) hook(*this, args);
  onPropertyChanged(args);
  // Handlers may add or remove callbacks, which would break a direct walk over the vector. Tokens
  // are collected first and looked up again one by one; a callback registered during the round
  // waits for the next change.
  std::vector<std::int64_t> tokens;
  for (const auto& c : callbacks_)
    if (c.property == &dp) tokens.push_back(c.token);
  for (auto token : tokens) {
    auto it = std::find_if(callbacks_.begin(), callbacks_.end(), [&](const Callback& c) { return c.token == token; });
    if (it == callbacks_.end()) continue;  // unregistered by an earlier callback of this round
    auto callback = it->callback;          // the callback may unregister itself while it runs
    callback(*this, dp);
  }
  if (dp.inherits()) propagateInherited(dp);
}

std::int64_t DependencyObject::registerPropertyChangedCallback(const DependencyProperty& dp,
                                                               PropertyChangedCallback callback) {
  if (!callback) throw hresult_invalid_argument(u"A property-changed callback is required");
  const auto token = nextToken_++;
  callbacks_.push_back({token, &dp, std::move(callback)});
  return token;
}

void DependencyObject::unregisterPropertyChangedCallback(const DependencyProperty& dp, std::int64_t token) {
  std::erase_if(callbacks_, [&](const Callback& c) { return c.token == token && c.property == &dp; });
}

void DependencyObject::refreshResourceReferences() {
  // Gathered before any `recompute`, because its handlers may add properties to `values_` during
  // the walk.
  std::vector<const DependencyProperty*> touched;
  for (auto& [dp, e] : values_)
    for (auto& slot : e.layers)
      if (slot.reference) {
        touched.push_back(dp);
        break;
      }
  for (auto dp : touched) {
    auto& e = values_[dp];
    for (auto& slot : e.layers) {
      if (!slot.reference) continue;
      // A key that no longer resolves leaves the slot with the value it had.
      if (auto found = findResourceForReference(*slot.reference); found && dp->accepts(*found)) {
        slot.set = true;
        slot.value = std::move(*found);
      }
    }
    // Runs after all layers of the property are refreshed, so two changed layers lead to one
    // comparison and not two.
    recompute(*dp, e);
  }
}

void DependencyObject::addContentItem(const std::shared_ptr<Object>&) {
  throw hresult_invalid_argument(std::u16string(type().name()) + u" takes no child objects");
}

// The base class knows no resources: its references take their fallback or stay unset unless a
// derived class overrides this.
std::optional<Value> DependencyObject::findResourceForReference(std::u16string_view) const { return std::nullopt; }

}  // namespace murmurquill::platform::winui
