/*
 * Answers reads of elements, patterns, text ranges and tree walkers from the nodes of the
 * accessibility tree model. Most reads hand readNode a node, a connection, a failure key and a
 * callback that builds the value from the node's data; cache builds go through readCache instead,
 * which gathers several properties in one answer. Elements, patterns and ranges pass on the same
 * node and connection pointers, so a value obtained from another reads the same tree under the
 * same time-outs. Helpers with names ending in Locked walk the tree without taking a lock, so call
 * them from a readNode callback or with the model's mutex held.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "platform/uia/Automation.h"
#include "platform/uia/AutomationModel.h"

namespace murmurquill::platform::uia {

namespace {

// An empty condition matches because no clause rejects it. Values compare as variants, so the type
// counts too: a clause holding the integer 1 does not match a property holding true.
bool matchesLocked(const ScriptedElement& e, const Condition& condition) {
  for (const auto& clause : condition.all) {
    // A property scripted to fail makes the element a non-match; the search goes on instead of
    // failing as a whole.
    if (e.failures.count(propertyFailureKey(clause.propertyId)) != 0) return false;
    if (!(propertyOf(e, clause.propertyId) == clause.value)) return false;
  }
  return true;
}

// The children of `node` in the control view: its control-element children, and in place of each
// other child, that child's control-view children.
void controlChildrenLocked(const std::shared_ptr<Node>& node, std::vector<std::shared_ptr<Node>>& out) {
  // Results are appended to `out`, which is not cleared, so the recursion keeps document order.
  // For children button, plain group (edit, text) and link, where the group alone is not a control
  // element, the result is button, edit, text, link.
  for (const auto& child : node->children) {
    // Skipping a removed child also skips everything below it.
    if (child->removed) continue;
    if (child->data.controlElement) {
      out.push_back(child);
    } else {
      controlChildrenLocked(child, out);
    }
  }
}

// Lists what lies one level below `node` in the chosen view. In the control view an entry may sit
// deeper in the raw tree, so its stored parent need not be `node`.
std::vector<std::shared_ptr<Node>> childrenLocked(const std::shared_ptr<Node>& node, bool controlView) {
  std::vector<std::shared_ptr<Node>> out;
  if (controlView) {
    controlChildrenLocked(node, out);
  } else {
    for (const auto& child : node->children) {
      if (!child->removed) out.push_back(child);
    }
  }
  return out;
}

// Walks back until the unit before `at` is a line break or the text begins. `at` must not exceed
// the text's size, since text[at - 1] is read.
std::size_t lineStart(const std::u16string& text, std::size_t at) {
  while (at > 0 && text[at - 1] != u'\n' && text[at - 1] != u'\r') --at;
  return at;
}

// Answers the offset just past the line's break, so the break belongs to the line. In "ab\r\ncd"
// from offset 1 the scan stops at 2, steps over \r and then \n, and answers 4; a lone \r or \n is
// stepped over by itself.
std::size_t lineEnd(const std::u16string& text, std::size_t at) {
  while (at < text.size() && text[at] != u'\n' && text[at] != u'\r') ++at;
  if (at < text.size() && text[at] == u'\r') ++at;
  if (at < text.size() && text[at] == u'\n') ++at;
  return at;
}

// A cache of `properties` for `node` (or, with LiveReach::parent, for its parent, which the
// answer also names): the mirrored object's source reads only those, in one answer. The scripted
// tree's failures of a property leave it out of the cache; the read itself fails by `what`.
UiaRead<std::shared_ptr<Node>> readCache(const std::shared_ptr<Node>& node, const Connection* connection,
                                         const char* what, const std::vector<std::int32_t>& properties, LiveReach reach,
                                         bool controlView, std::vector<std::pair<std::int32_t, PropertyValue>>& cache) {
  UiaRead<std::shared_ptr<Node>> result;
  // An empty reference is refused before anything below dereferences `node`.
  if (!node) {
    result.hr = hr::pointer;
    return result;
  }
  LiveRefresh live;  // holds the parent it found until the answer holds it
  if (node->live) {
    // Without a connection the budget falls back to 20000 ms, the default transaction time-out.
    const std::chrono::milliseconds budget(connection ? connection->transactionMs.load() : 20000);
    // The refresh runs before the model's mutex is taken here, so the wait for the source does not
    // hold up other users of the model. A failed refresh ends the read with its own code and
    // leaves `cache` untouched.
    const hresult refreshed = node->live->refreshCache(node, properties, reach, budget, live);
    if (failed(refreshed)) {
      result.hr = refreshed;
      return result;
    }
    // The fresh values must be in the tree before the locked part below, which fills the cache
    // from the node's data and would otherwise copy the earlier state.
    applyLiveRefresh(live);
  }
  // Latency and hang are copied out under the lock and spent after it is released, so a slow or
  // hung provider does not block other threads on the model.
  ProviderDelay delay;
  {
    auto& m = model();
    std::lock_guard lock(m.mutex);
    // Removal is tested before scripted failures, so a removed element answers elementNotAvailable
    // even when a failure is scripted for `what`.
    if (node->removed) {
      result.hr = elementNotAvailable;
      return result;
    }
    if (auto it = node->data.failures.find(what); it != node->data.failures.end()) {
      result.hr = it->second;
      return result;
    }
    delay = ProviderDelay{node->data.latency, node->data.hung};
    result.hr = hr::ok;
    // `controlView` matters just for the parent lookup. A null target at the root still leaves the
    // result successful, with an empty cache, so callers have to test the value as well as the
    // HRESULT.
    const auto target = reach == LiveReach::parent ? parentLocked(node, controlView) : node;
    result.value = target;
    if (target) {
      for (const std::int32_t id : properties) {
        // A failing property is left out instead of failing the whole answer; cachedPropertyValue
        // then reports it as not cached.
        if (target->data.failures.count(propertyFailureKey(id)) == 0)
          cache.emplace_back(id, propertyOf(target->data, id));
      }
    }
  }
  // The answer is given up when the provider's time exceeds what the connection allows. `cache`
  // may already be filled by then, so callers must discard it when the result is a failure.
  if (!spendProviderTime(delay, connection)) return UiaRead<std::shared_ptr<Node>>{uiaTimeout, nullptr};
  return result;
}

}  // namespace

// ---- text ranges ----

TextRange::TextRange(std::shared_ptr<Node> node, std::shared_ptr<const Connection> connection, std::size_t start,
                     std::size_t end)
    : node_(std::move(node)), connection_(std::move(connection)), start_(start), end_(end) {}

// Offsets are clamped to the text as it is now, because it may have become shorter since the range
// was made. With 5 units of text, a range 3 to 10 yields units 3 and 4, and a range 8 to 10 yields
// an empty string.
UiaRead<std::u16string> TextRange::text(std::int32_t maxLength) const {
  const auto start = start_;
  const auto end = end_;
  return readNode<std::u16string>(node_, connection_.get(), "getText", [&](const ScriptedElement& e) {
    const auto from = std::min(start, e.text.size());
    const auto to = std::min(std::max(end, from), e.text.size());
    std::u16string text = e.text.substr(from, to - from);
    // A negative maxLength skips the cut. The comparison with zero comes first because casting -1
    // to size_t would give a huge number.
    if (maxLength >= 0 && text.size() > static_cast<std::size_t>(maxLength))
      text.resize(static_cast<std::size_t>(maxLength));
    return text;
  });
}

// Answers -1, 0 or 1, not a distance: start 3 against end 7 gives -1. Both ranges must be on the
// same node, as offsets into different texts have no common order.
UiaRead<std::int32_t> TextRange::compareEndpoints(Endpoint mine, const TextRange& other, Endpoint theirs) const {
  UiaRead<std::int32_t> result;
  if (!node_ || !other.node_) {
    result.hr = hr::pointer;
    return result;
  }
  if (node_ != other.node_) {
    result.hr = hr::invalidArg;
    return result;
  }
  const auto a = static_cast<std::int64_t>(mine == Endpoint::start ? start_ : end_);
  const auto b = static_cast<std::int64_t>(theirs == Endpoint::start ? other.start_ : other.end_);
  // The offsets are already known and the element's data is not used; going through readNode makes
  // the comparison subject to the node's failures and delays like other reads.
  return readNode<std::int32_t>(node_, connection_.get(), "compare", [&](const ScriptedElement&) {
    return static_cast<std::int32_t>(a < b ? -1 : (a > b ? 1 : 0));
  });
}

// Works on the stored offsets alone and does not ask the provider. It copies the other range's
// offset without checking it against the current text; reads clamp it later.
hresult TextRange::moveEndpointByRange(Endpoint mine, const TextRange& other, Endpoint theirs) {
  if (!node_ || !other.node_) return hr::pointer;
  if (node_ != other.node_) return hr::invalidArg;
  const std::size_t target = theirs == Endpoint::start ? other.start_ : other.end_;
  if (mine == Endpoint::start) {
    start_ = target;
    // Keeps start_ <= end_ by dragging the other endpoint along: moving the start of 2 to 5 to
    // offset 8 leaves the empty range 8 to 8.
    end_ = std::max(end_, start_);
  } else {
    end_ = target;
    start_ = std::min(start_, end_);
  }
  return hr::ok;
}

UiaRead<std::int32_t> TextRange::moveEndpointByUnit(Endpoint endpoint, TextUnit unit, std::int32_t count) {
  // The current length is the upper bound for the move. If this read fails, the range stays as it
  // was and the caller gets the read's code.
  auto length =
      readNode<std::size_t>(node_, connection_.get(), "move", [](const ScriptedElement& e) { return e.text.size(); });
  UiaRead<std::int32_t> result;
  result.hr = length.hr;
  if (!length.ok()) return result;
  if (unit != TextUnit::character) {
    result.hr = hr::notImplemented;
    return result;
  }
  std::size_t& point = endpoint == Endpoint::start ? start_ : end_;
  // The sum is formed in 64 bits so that a large count cannot overflow before the clamp. In a text
  // of 10 units, an endpoint at 8 moved by 5 lands on 10 and the answer is 2; moved by -20 it
  // lands on 0 and the answer is -8.
  const auto target =
      std::clamp<std::int64_t>(static_cast<std::int64_t>(point) + count, 0, static_cast<std::int64_t>(length.value));
  result.value = static_cast<std::int32_t>(target - static_cast<std::int64_t>(point));
  point = static_cast<std::size_t>(target);
  // When the moved endpoint has crossed the other, the other follows it and the range becomes
  // empty at that point. `point` refers to the member just moved, so this assigns to the one that
  // did not move.
  if (start_ > end_) (endpoint == Endpoint::start ? end_ : start_) = point;
  return result;
}

hresult TextRange::expandToEnclosingUnit(TextUnit unit) {
  auto text =
      readNode<std::u16string>(node_, connection_.get(), "expand", [](const ScriptedElement& e) { return e.text; });
  if (!text.ok()) return text.hr;
  if (unit == TextUnit::character) {
    // Only an empty range grows, by one unit; a caret at the end of the text has no unit to take
    // and stays empty.
    if (end_ == start_ && end_ < text.value.size()) ++end_;
    return hr::ok;
  }
  // Both offsets are clamped to the text first, since lineStart and lineEnd index into it. In
  // "ab\r\ncd" a caret at 1 becomes 0 to 4, which includes the line break.
  const auto from = lineStart(text.value, std::min(start_, text.value.size()));
  const auto to = lineEnd(text.value, std::max(std::min(end_, text.value.size()), from));
  start_ = from;
  end_ = to;
  return hr::ok;
}

// Without a scripted value the type is vtUnknown and the false beside it carries no meaning, so
// check the type for vtBool before using boolValue.
UiaRead<AttributeValue> TextRange::isReadOnlyAttribute() const {
  return readNode<AttributeValue>(node_, connection_.get(), "readOnlyAttribute", [](const ScriptedElement& e) {
    if (!e.readOnlyAttribute) return AttributeValue{vtUnknown, false};
    return AttributeValue{vtBool, *e.readOnlyAttribute};
  });
}

// ---- patterns ----

UiaRead<std::vector<TextRange>> TextPattern::selection() const {
  auto node = node_;
  auto connection = connection_;
  return readNode<std::vector<TextRange>>(node_, connection_.get(), "selection", [&](const ScriptedElement& e) {
    std::vector<TextRange> ranges;
    // Selections are stored as start and length, ranges as start and end: (4, 3) becomes 4 to 7,
    // and a length of 0 gives a caret range. No selections give an empty list with success.
    for (const auto& [start, length] : e.selections) ranges.emplace_back(node, connection, start, start + length);
    return ranges;
  });
}

UiaRead<TextRange> TextPattern::documentRange() const {
  auto node = node_;
  auto connection = connection_;
  // The end is fixed at the text's length at this moment; the range does not grow when text is
  // added later.
  return readNode<TextRange>(node_, connection_.get(), "documentRange",
                             [&](const ScriptedElement& e) { return TextRange(node, connection, 0, e.text.size()); });
}

UiaRead<std::u16string> ValuePattern::value() const {
  return readNode<std::u16string>(node_, connection_.get(), "value", [](const ScriptedElement& e) { return e.value; });
}

UiaRead<bool> ValuePattern::isReadOnly() const {
  return readNode<bool>(node_, connection_.get(), "isReadOnly",
                        [](const ScriptedElement& e) { return e.valueReadOnly; });
}

UiaRead<std::uint32_t> LegacyAccessiblePattern::role() const {
  return readNode<std::uint32_t>(node_, connection_.get(), "legacyRole",
                                 [](const ScriptedElement& e) { return e.legacyRole; });
}

UiaRead<std::uint32_t> LegacyAccessiblePattern::state() const {
  return readNode<std::uint32_t>(node_, connection_.get(), "legacyState",
                                 [](const ScriptedElement& e) { return e.legacyState; });
}

// Uses the same "legacyValue" key as Element::legacyValue, so the two reads share one key for
// scripted failures.
UiaRead<std::optional<std::u16string>> LegacyAccessiblePattern::value() const {
  return readNode<std::optional<std::u16string>>(node_, connection_.get(), "legacyValue",
                                                 [](const ScriptedElement& e) { return e.legacyValue; });
}

UiaRead<std::vector<Element>> SelectionPattern::selection() const {
  auto connection = connection_;
  auto node = node_;
  return readNode<std::vector<Element>>(node_, connection_.get(), "selectedItems", [&](const ScriptedElement&) {
    std::vector<Element> items;
    // Looks at direct children in the raw view, so a selected item nested deeper is not reported,
    // while one that is not a control element is.
    for (const auto& child : childrenLocked(node, false)) {
      if (child->data.selected) items.emplace_back(child, connection);
    }
    return items;
  });
}

// ---- elements ----

Element::Element(std::shared_ptr<Node> node, std::shared_ptr<const Connection> connection)
    : node_(std::move(node)), connection_(std::move(connection)) {}

// Defines one Element getter per use. `expression` is evaluated with `e` bound to the node's data,
// and `key` is the name under which the read can be scripted to fail, which often differs from the
// method's name. A type with a comma outside parentheses cannot be passed as `Type`, because the
// preprocessor would split it.
#define MQ_ELEMENT_READ(Type, method, key, expression)                                                         \
  UiaRead<Type> Element::method() const {                                                                      \
    return readNode<Type>(node_, connection_.get(), key, [](const ScriptedElement& e) { return expression; }); \
  }

MQ_ELEMENT_READ(std::vector<std::int32_t>, runtimeId, "runtimeId", e.runtimeId)
MQ_ELEMENT_READ(bool, isEnabled, "enabled", e.enabled)
MQ_ELEMENT_READ(bool, isPassword, "password", e.password)
MQ_ELEMENT_READ(bool, isOffscreen, "offscreen", e.offscreen)
MQ_ELEMENT_READ(bool, isKeyboardFocusable, "keyboardFocusable", e.keyboardFocusable)
MQ_ELEMENT_READ(bool, hasKeyboardFocus, "keyboardFocus", e.keyboardFocus)
MQ_ELEMENT_READ(std::int32_t, controlType, "controlType", e.controlType)
MQ_ELEMENT_READ(std::uint32_t, processId, "processId", e.processId)
MQ_ELEMENT_READ(std::u16string, name, "name", e.name)
MQ_ELEMENT_READ(std::u16string, helpText, "helpText", e.helpText)
MQ_ELEMENT_READ(std::u16string, ariaProperties, "ariaProperties", e.ariaProperties)
MQ_ELEMENT_READ(std::u16string, automationId, "automationId", e.automationId)
MQ_ELEMENT_READ(std::u16string, className, "className", e.className)
MQ_ELEMENT_READ(std::u16string, frameworkId, "frameworkId", e.frameworkId)
MQ_ELEMENT_READ(std::optional<std::u16string>, ariaRole, "ariaRole", e.ariaRole)
MQ_ELEMENT_READ(WindowHandle, nativeWindowHandle, "nativeWindow", e.nativeWindow)
MQ_ELEMENT_READ(std::optional<std::u16string>, legacyValue, "legacyValue", e.legacyValue)
MQ_ELEMENT_READ(std::optional<std::u16string>, valueProperty, "valueProperty", e.valueProperty)

#undef MQ_ELEMENT_READ

UiaRead<Rect> Element::boundingRectangle() const {
  auto read = readNode<std::optional<Rect>>(node_, connection_.get(), "bounds",
                                            [](const ScriptedElement& e) { return e.bounds; });
  // An element without bounds reads as success with a default Rect, so success alone does not tell
  // that a rectangle was given.
  UiaRead<Rect> result{read.hr, read.value.value_or(Rect{})};
  return result;
}

namespace {
// `offered` is a pointer to the bool member that tells whether the element has the pattern, so one
// template serves the different kinds. A failed read passes on its code; a false flag leaves the
// result's pattern empty.
template <class Pattern>
UiaRead<Pattern> readPattern(const std::shared_ptr<Node>& node, const std::shared_ptr<const Connection>& connection,
                             const char* key, bool ScriptedElement::*offered) {
  auto read = readNode<bool>(node, connection.get(), key, [&](const ScriptedElement& e) { return e.*offered; });
  UiaRead<Pattern> result;
  result.hr = read.hr;
  if (read.ok() && read.value) result.value = Pattern(node, connection);
  return result;
}
}  // namespace

UiaRead<ValuePattern> Element::valuePattern() const {
  return readPattern<ValuePattern>(node_, connection_, "valuePattern", &ScriptedElement::hasValuePattern);
}

UiaRead<TextPattern> Element::textPattern() const {
  return readPattern<TextPattern>(node_, connection_, "textPattern", &ScriptedElement::hasTextPattern);
}

UiaRead<InvokePattern> Element::invokePattern() const {
  return readPattern<InvokePattern>(node_, connection_, "invokePattern", &ScriptedElement::hasInvokePattern);
}

UiaRead<LegacyAccessiblePattern> Element::legacyAccessiblePattern() const {
  return readPattern<LegacyAccessiblePattern>(node_, connection_, "legacyPattern", &ScriptedElement::hasLegacyPattern);
}

UiaRead<SelectionPattern> Element::selectionPattern() const {
  return readPattern<SelectionPattern>(node_, connection_, "selectionPattern", &ScriptedElement::hasSelectionPattern);
}

// Follows the stored parent link directly, without the control-view filtering that
// TreeWalker::parent can apply. The link is weak, so a parent that is gone or removed gives an
// empty element with success.
UiaRead<Element> Element::parent() const {
  auto node = node_;
  auto connection = connection_;
  return readNode<Element>(node_, connection_.get(), "parent", [&](const ScriptedElement&) {
    auto parent = node->parent.lock();
    return parent && !parent->removed ? Element(parent, connection) : Element();
  });
}

UiaRead<std::vector<Element>> Element::descendantsWithKeyboardFocus() const {
  auto node = node_;
  auto connection = connection_;
  // Uses the same "findAll" key as findAll, but walks the raw children, so elements outside the
  // control view are found too. The element itself is not tested, and parents come before their
  // children in the result.
  return readNode<std::vector<Element>>(node_, connection_.get(), "findAll", [&](const ScriptedElement&) {
    std::vector<Element> found;
    std::function<void(const std::shared_ptr<Node>&)> visit = [&](const std::shared_ptr<Node>& n) {
      for (const auto& child : n->children) {
        if (child->removed) continue;
        if (child->data.keyboardFocus) found.emplace_back(child, connection);
        visit(child);
      }
    };
    visit(node);
    return found;
  });
}

namespace {
// Scopes are bit sets: subtree is 7, that is element 1, children 2 and descendants 4. The root is
// tested for the element bit whether or not it is a control element; below it the control view is
// walked.
std::vector<std::shared_ptr<Node>> searchLocked(const std::shared_ptr<Node>& root, TreeScope scope,
                                                const Condition& condition, bool firstOnly) {
  std::vector<std::shared_ptr<Node>> found;
  const auto bits = static_cast<std::int32_t>(scope);
  if ((bits & static_cast<std::int32_t>(TreeScope::element)) != 0 && matchesLocked(root->data, condition)) {
    found.push_back(root);
    if (firstOnly) return found;
  }
  const bool deep = (bits & static_cast<std::int32_t>(TreeScope::descendants)) != 0;
  // Descendants on its own (4) lacks the children bit yet includes the children, so the search
  // ends here just when both bits are missing.
  if (!deep && (bits & static_cast<std::int32_t>(TreeScope::children)) == 0) return found;
  // Returns true to stop the whole search, which happens only with firstOnly; otherwise it keeps
  // collecting. Testing a child before going below it gives document order.
  std::function<bool(const std::shared_ptr<Node>&)> visit = [&](const std::shared_ptr<Node>& n) {
    for (const auto& child : childrenLocked(n, true)) {
      if (matchesLocked(child->data, condition)) {
        found.push_back(child);
        if (firstOnly) return true;
      }
      if (deep && visit(child)) return true;
    }
    return false;
  };
  visit(root);
  return found;
}
}  // namespace

UiaRead<Element> Element::findFirst(TreeScope scope, const Condition& condition) const {
  auto node = node_;
  auto connection = connection_;
  return readNode<Element>(node_, connection_.get(), "findFirst", [&](const ScriptedElement&) {
    auto found = searchLocked(node, scope, condition, true);
    return found.empty() ? Element() : Element(found.front(), connection);
  });
}

UiaRead<std::vector<Element>> Element::findAll(TreeScope scope, const Condition& condition) const {
  auto node = node_;
  auto connection = connection_;
  return readNode<std::vector<Element>>(node_, connection_.get(), "findAll", [&](const ScriptedElement&) {
    std::vector<Element> elements;
    for (const auto& n : searchLocked(node, scope, condition, false)) elements.emplace_back(n, connection);
    return elements;
  });
}

// The failure key comes from the property id, the same key matchesLocked and readCache look up, so
// one scripted failure acts on direct reads, conditions and caches alike.
UiaRead<PropertyValue> Element::propertyValue(std::int32_t id) const {
  return readNode<PropertyValue>(node_, connection_.get(), propertyFailureKey(id),
                                 [&](const ScriptedElement& e) { return propertyOf(e, id); });
}

UiaRead<Element> Element::buildUpdatedCache(const CacheRequest& request) const {
  auto cache = std::make_shared<std::vector<std::pair<std::int32_t, PropertyValue>>>();
  const auto read = readCache(node_, connection_.get(), "cache", request.properties, LiveReach::element, false, *cache);
  UiaRead<Element> result;
  result.hr = read.hr;
  if (!read.ok()) return result;
  // The cache goes onto a new element for the same node; the one this was called on keeps the
  // cache it had, so callers must use the returned element.
  result.value = Element(node_, connection_);
  result.value.cache_ = std::move(cache);
  return result;
}

// Answers from the stored copy without asking the provider, so it still works, with the old value,
// after the element has changed or been removed.
UiaRead<PropertyValue> Element::cachedPropertyValue(std::int32_t id) const {
  UiaRead<PropertyValue> result;
  if (!node_) {
    result.hr = hr::pointer;
    return result;
  }
  // Stays the answer when there is no cache, when the property was not requested, and when it was
  // left out because its read failed.
  result.hr = hr::invalidArg;
  if (!cache_) return result;
  for (const auto& [cachedId, value] : *cache_) {
    if (cachedId == id) {
      result.hr = hr::ok;
      result.value = value;
    }
  }
  return result;
}

// Ids 42, -7 and 3 give "42.-7.3". A failed read and an empty id both give an empty string, so two
// empty results do not show that the elements are the same.
std::string runtimeIdText(const Element& element) {
  const auto id = element.runtimeId();
  if (!id.ok() || id.value.empty()) return {};
  std::string text;
  for (std::size_t i = 0; i < id.value.size(); ++i) {
    if (i > 0) text.push_back('.');
    text += std::to_string(id.value[i]);
  }
  return text;
}

// ---- tree walkers ----

UiaRead<Element> TreeWalker::parent(const Element& element) const {
  const bool control = controlView_;
  auto connection = connection_;
  auto node = element.node_;
  return readNode<Element>(node, connection_.get(), "walker", [&](const ScriptedElement&) {
    auto parent = parentLocked(node, control);
    return parent ? Element(parent, connection) : Element();
  });
}

// Fails under the "parent" key, as Element::parent does, while the plain walker moves use
// "walker".
UiaRead<Element> TreeWalker::parentBuildCache(const Element& element, const CacheRequest& request) const {
  auto cache = std::make_shared<std::vector<std::pair<std::int32_t, PropertyValue>>>();
  const auto read = readCache(element.node_, connection_.get(), "parent", request.properties, LiveReach::parent,
                              controlView_, *cache);
  UiaRead<Element> result;
  result.hr = read.hr;
  // At the root the read succeeds without a parent; the result is then an empty element with no
  // cache.
  if (!read.ok() || !read.value) return result;
  result.value = Element(read.value, connection_);
  result.value.cache_ = std::move(cache);
  return result;
}

// Takes the first or last entry of the view's child list, so in the control view the answer may be
// a raw grandchild whose own parent is not a control element.
UiaRead<Element> TreeWalker::child(const Element& element, bool first) const {
  const bool control = controlView_;
  auto connection = connection_;
  auto node = element.node_;
  return readNode<Element>(node, connection_.get(), "walker", [&](const ScriptedElement&) {
    const auto children = childrenLocked(node, control);
    if (children.empty()) return Element();
    return Element(first ? children.front() : children.back(), connection);
  });
}

UiaRead<Element> TreeWalker::sibling(const Element& element, int direction) const {
  const bool control = controlView_;
  auto connection = connection_;
  auto node = element.node_;
  return readNode<Element>(node, connection_.get(), "walker", [&](const ScriptedElement&) {
    // Siblings are found through the parent in the same view, so a root has none, and control-view
    // siblings can have different raw parents.
    auto parent = parentLocked(node, control);
    if (!parent) return Element();
    const auto siblings = childrenLocked(parent, control);
    const auto at = std::find(siblings.begin(), siblings.end(), node);
    // The starting element can be missing from its parent's list, for example one that is not a
    // control element in the control view; there is then no position to step from.
    if (at == siblings.end()) return Element();
    // The index is signed so that stepping back from the first sibling gives -1 and is caught
    // below, where an unsigned index would wrap round to a huge value.
    const auto index = (at - siblings.begin()) + direction;
    if (index < 0 || index >= static_cast<std::ptrdiff_t>(siblings.size())) return Element();
    return Element(siblings[static_cast<std::size_t>(index)], connection);
  });
}

UiaRead<Element> TreeWalker::firstChild(const Element& element) const { return child(element, true); }
UiaRead<Element> TreeWalker::lastChild(const Element& element) const { return child(element, false); }
UiaRead<Element> TreeWalker::nextSibling(const Element& element) const { return sibling(element, 1); }
UiaRead<Element> TreeWalker::previousSibling(const Element& element) const { return sibling(element, -1); }

}  // namespace murmurquill::platform::uia
