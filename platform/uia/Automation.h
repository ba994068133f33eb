#pragma once
// UI Automation as the system reads other applications' fields: the focused element, element
// properties (by name or by property id, current or cached), the value, text, legacy-accessible and
// selection patterns, text ranges with document range, selection and caret ranges, the raw and
// control views of the tree (walkers, parents, FindFirst/FindAll with property conditions),
// focus-changed, automation and property-changed event handlers, and the read-only text attribute.
// The elements are those of an accessibility tree model that AutomationTestControl scripts
// (applications, fields, text, selection, tab strips, browser pages, slow and hung providers).
//
// Contract:
//  1. Every read returns a UiaRead: an HRESULT and, on success, the value. Reads of an element
//     removed from the tree fail with elementNotAvailable; reads scripted to fail return their
//     scripted HRESULT; nothing throws.
//  2. Element, the patterns, TextRange and TreeWalker are references (COM interface pointers):
//     copies refer to the same element; an empty reference reads as failing with hr::pointer.
//     Everything reached from an Automation object (elements, patterns, ranges, walkers) keeps
//     that object's time-outs.
//  3. Offsets of text ranges are UTF-16 units of the element's document text.
//  4. Handlers (focus changed, automation events, property changed) are called on a thread of the
//     model, never the subscriber's, for each change that AutomationTestControl scripts, until
//     they are removed. The model keeps a reference to each handler while it is registered.
//  5. A call answered by a slow provider takes the provider's latency; a call whose answer would
//     take longer than the transaction time-out fails with uiaTimeout once that time-out has
//     passed, and a call to a hung provider fails with uiaTimeout after the connection time-out.
//     The time passes on the clock AutomationTestControl names (or really, without one). The
//     defaults are those of the system: 2000 ms to connect, 20000 ms per transaction.
//  6. Callable from any thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/core/Errors.h"
#include "platform/uia/DesktopWindows.h"

namespace murmurquill::platform::uia {

inline constexpr hresult pending = static_cast<hresult>(0x8000000Au);              // E_PENDING
inline constexpr hresult elementNotAvailable = static_cast<hresult>(0x80040201u);  // UIA_E_ELEMENTNOTAVAILABLE
inline constexpr hresult uiaTimeout = static_cast<hresult>(0x80131505u);           // UIA_E_TIMEOUT

namespace controlType {
inline constexpr std::int32_t button = 50000;
inline constexpr std::int32_t checkBox = 50002;
inline constexpr std::int32_t comboBox = 50003;
inline constexpr std::int32_t edit = 50004;
inline constexpr std::int32_t hyperlink = 50005;
inline constexpr std::int32_t radioButton = 50013;
inline constexpr std::int32_t tab = 50018;
inline constexpr std::int32_t tabItem = 50019;
inline constexpr std::int32_t text = 50020;
inline constexpr std::int32_t custom = 50025;
inline constexpr std::int32_t group = 50026;
inline constexpr std::int32_t document = 50030;
inline constexpr std::int32_t pane = 50033;
}  // namespace controlType

namespace propertyId {
inline constexpr std::int32_t runtimeId = 30000;
inline constexpr std::int32_t boundingRectangle = 30001;
inline constexpr std::int32_t processId = 30002;
inline constexpr std::int32_t controlType = 30003;
inline constexpr std::int32_t name = 30005;
inline constexpr std::int32_t hasKeyboardFocus = 30008;
inline constexpr std::int32_t isKeyboardFocusable = 30009;
inline constexpr std::int32_t isEnabled = 30010;
inline constexpr std::int32_t automationId = 30011;
inline constexpr std::int32_t className = 30012;
inline constexpr std::int32_t helpText = 30013;
inline constexpr std::int32_t isPassword = 30019;
inline constexpr std::int32_t nativeWindowHandle = 30020;
inline constexpr std::int32_t isOffscreen = 30022;
inline constexpr std::int32_t frameworkId = 30024;
inline constexpr std::int32_t value = 30045;
inline constexpr std::int32_t legacyValue = 30093;
inline constexpr std::int32_t ariaRole = 30101;
inline constexpr std::int32_t ariaProperties = 30102;
}  // namespace propertyId

namespace patternId {
inline constexpr std::int32_t invoke = 10000;
inline constexpr std::int32_t selection = 10001;
inline constexpr std::int32_t value = 10002;
inline constexpr std::int32_t text = 10014;
inline constexpr std::int32_t legacyIAccessible = 10018;
}  // namespace patternId

namespace eventId {
inline constexpr std::int32_t textSelectionChanged = 20014;
inline constexpr std::int32_t textChanged = 20015;
}  // namespace eventId

// LegacyIAccessible roles and states the system reads.
inline constexpr std::uint32_t roleSystemText = 42;
inline constexpr std::uint32_t stateSystemReadOnly = 0x40;
inline constexpr std::uint32_t stateSystemProtected = 0x20000000;

enum class TreeScope : std::int32_t { element = 1, children = 2, descendants = 4, subtree = 7 };

// A VARIANT as property reads and conditions carry it: VT_EMPTY, VT_BOOL, VT_I4 or VT_BSTR.
using PropertyValue = std::variant<std::monostate, bool, std::int32_t, std::u16string>;

// An AND of property conditions (CreatePropertyCondition / CreateAndCondition); empty is the true
// condition. Values compare exactly (texts by their units).
struct Condition {
  struct Property {
    std::int32_t propertyId = 0;
    PropertyValue value;
  };
  std::vector<Property> all;
  static Condition property(std::int32_t id, PropertyValue value) {
    return Condition{{Property{id, std::move(value)}}};
  }
};

// Which properties BuildUpdatedCache and the *BuildCache searches fetch in the same round trip.
struct CacheRequest {
  std::vector<std::int32_t> properties;
};

// VARIANT types used by the attribute reads.
inline constexpr std::uint16_t vtEmpty = 0;
inline constexpr std::uint16_t vtBool = 11;
inline constexpr std::uint16_t vtUnknown = 13;

template <class T>
struct UiaRead {
  hresult hr = hr::fail;
  T value{};
  bool ok() const noexcept { return succeeded(hr); }
};

struct Node;
struct Connection;
class TextRange;
class Element;

struct AttributeValue {
  std::uint16_t type = vtEmpty;
  bool boolValue = false;
};

enum class Endpoint { start, end };
enum class TextUnit { character, line };

class TextRange {
 public:
  TextRange() = default;
  TextRange(std::shared_ptr<Node> node, std::shared_ptr<const Connection> connection, std::size_t start,
            std::size_t end);
  explicit operator bool() const noexcept { return node_ != nullptr; }

  // GetText(maxLength): the first maxLength units (-1: all).
  UiaRead<std::u16string> text(std::int32_t maxLength) const;
  UiaRead<std::int32_t> compareEndpoints(Endpoint mine, const TextRange& other, Endpoint theirs) const;
  hresult moveEndpointByRange(Endpoint mine, const TextRange& other, Endpoint theirs);
  // Moves by up to `count` units (negative: backwards), stopping at the document's ends; the
  // answer is how many units it moved.
  UiaRead<std::int32_t> moveEndpointByUnit(Endpoint endpoint, TextUnit unit, std::int32_t count);
  hresult expandToEnclosingUnit(TextUnit unit);
  TextRange clone() const { return *this; }
  UiaRead<AttributeValue> isReadOnlyAttribute() const;
  std::size_t start() const noexcept { return start_; }
  std::size_t end() const noexcept { return end_; }

 private:
  std::shared_ptr<Node> node_;
  std::shared_ptr<const Connection> connection_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

// The Invoke pattern (10000): only whether an element offers it matters to the system.
class InvokePattern {
 public:
  InvokePattern() = default;
  InvokePattern(std::shared_ptr<Node> node, std::shared_ptr<const Connection> connection)
      : node_(std::move(node)), connection_(std::move(connection)) {}
  explicit operator bool() const noexcept { return node_ != nullptr; }

 private:
  std::shared_ptr<Node> node_;
  std::shared_ptr<const Connection> connection_;
};

class TextPattern {
 public:
  TextPattern() = default;
  TextPattern(std::shared_ptr<Node> node, std::shared_ptr<const Connection> connection)
      : node_(std::move(node)), connection_(std::move(connection)) {}
  explicit operator bool() const noexcept { return node_ != nullptr; }
  UiaRead<std::vector<TextRange>> selection() const;
  UiaRead<TextRange> documentRange() const;

 private:
  std::shared_ptr<Node> node_;
  std::shared_ptr<const Connection> connection_;
};

class ValuePattern {
 public:
  ValuePattern() = default;
  ValuePattern(std::shared_ptr<Node> node, std::shared_ptr<const Connection> connection)
      : node_(std::move(node)), connection_(std::move(connection)) {}
  explicit operator bool() const noexcept { return node_ != nullptr; }
  UiaRead<std::u16string> value() const;
  UiaRead<bool> isReadOnly() const;

 private:
  std::shared_ptr<Node> node_;
  std::shared_ptr<const Connection> connection_;
};

// IUIAutomationLegacyIAccessiblePattern: the MSAA role, state and value of an element.
class LegacyAccessiblePattern {
 public:
  LegacyAccessiblePattern() = default;
  LegacyAccessiblePattern(std::shared_ptr<Node> node, std::shared_ptr<const Connection> connection)
      : node_(std::move(node)), connection_(std::move(connection)) {}
  explicit operator bool() const noexcept { return node_ != nullptr; }
  UiaRead<std::uint32_t> role() const;
  UiaRead<std::uint32_t> state() const;
  // A null BSTR reads as nullopt.
  UiaRead<std::optional<std::u16string>> value() const;

 private:
  std::shared_ptr<Node> node_;
  std::shared_ptr<const Connection> connection_;
};

// IUIAutomationSelectionPattern: the selected items of a container (a tab strip's selected tab).
class SelectionPattern {
 public:
  SelectionPattern() = default;
  SelectionPattern(std::shared_ptr<Node> node, std::shared_ptr<const Connection> connection)
      : node_(std::move(node)), connection_(std::move(connection)) {}
  explicit operator bool() const noexcept { return node_ != nullptr; }
  UiaRead<std::vector<Element>> selection() const;

 private:
  std::shared_ptr<Node> node_;
  std::shared_ptr<const Connection> connection_;
};

class Element {
 public:
  Element() = default;
  Element(std::shared_ptr<Node> node, std::shared_ptr<const Connection> connection);
  explicit operator bool() const noexcept { return node_ != nullptr; }

  UiaRead<std::vector<std::int32_t>> runtimeId() const;
  UiaRead<bool> isEnabled() const;
  UiaRead<bool> isPassword() const;
  UiaRead<bool> isOffscreen() const;
  UiaRead<bool> isKeyboardFocusable() const;
  UiaRead<bool> hasKeyboardFocus() const;
  UiaRead<std::int32_t> controlType() const;
  UiaRead<std::uint32_t> processId() const;
  UiaRead<std::u16string> name() const;
  UiaRead<std::u16string> helpText() const;
  UiaRead<std::u16string> ariaProperties() const;
  UiaRead<std::u16string> automationId() const;
  UiaRead<std::u16string> className() const;
  UiaRead<std::u16string> frameworkId() const;
  // The ARIA role with "ignore default": nullopt when the element has no role text.
  UiaRead<std::optional<std::u16string>> ariaRole() const;
  UiaRead<Rect> boundingRectangle() const;
  UiaRead<WindowHandle> nativeWindowHandle() const;
  // LegacyIAccessible.Value and Value as properties: nullopt when not a text.
  UiaRead<std::optional<std::u16string>> legacyValue() const;
  UiaRead<std::optional<std::u16string>> valueProperty() const;
  // A pattern the element does not offer reads as success with an empty pattern.
  UiaRead<ValuePattern> valuePattern() const;
  UiaRead<TextPattern> textPattern() const;
  UiaRead<InvokePattern> invokePattern() const;
  UiaRead<LegacyAccessiblePattern> legacyAccessiblePattern() const;
  UiaRead<SelectionPattern> selectionPattern() const;
  // The parent in the raw or control view; an empty element (success) at the root.
  UiaRead<Element> parent() const;
  // FindAll(TreeScope_Descendants, HasKeyboardFocus == true).
  UiaRead<std::vector<Element>> descendantsWithKeyboardFocus() const;
  // FindFirst / FindAll in the control view within `scope`, in document order; FindFirst answers
  // an empty element (success) when nothing matches.
  UiaRead<Element> findFirst(TreeScope scope, const Condition& condition) const;
  UiaRead<std::vector<Element>> findAll(TreeScope scope, const Condition& condition) const;
  // GetCurrentPropertyValue (one of the propertyId values above; VT_EMPTY for an unknown one).
  UiaRead<PropertyValue> propertyValue(std::int32_t propertyId) const;
  // BuildUpdatedCache: an element whose cachedPropertyValue answers the requested properties as
  // they were at this call, in one round trip.
  UiaRead<Element> buildUpdatedCache(const CacheRequest& request) const;
  // GetCachedPropertyValue: fails with hr::invalidArg for a property that was not cached.
  UiaRead<PropertyValue> cachedPropertyValue(std::int32_t propertyId) const;
  // CompareElements.
  bool sameAs(const Element& other) const noexcept { return node_ && node_ == other.node_; }

 private:
  friend class Automation;
  friend class TreeWalker;
  std::shared_ptr<Node> node_;
  std::shared_ptr<const Connection> connection_;
  std::shared_ptr<const std::vector<std::pair<std::int32_t, PropertyValue>>> cache_;
};

// IUIAutomationTreeWalker over the raw view (every element) or the control view (elements that
// are control elements; the children of other elements take their place). Each move answers an
// empty element (success) when there is nothing in that direction.
class TreeWalker {
 public:
  TreeWalker() = default;
  TreeWalker(bool controlView, std::shared_ptr<const Connection> connection)
      : valid_(true), controlView_(controlView), connection_(std::move(connection)) {}
  explicit operator bool() const noexcept { return valid_; }
  UiaRead<Element> parent(const Element& element) const;
  UiaRead<Element> firstChild(const Element& element) const;
  UiaRead<Element> lastChild(const Element& element) const;
  UiaRead<Element> nextSibling(const Element& element) const;
  UiaRead<Element> previousSibling(const Element& element) const;
  // GetParentElementBuildCache: the parent, its cache built with `request` in the same round trip.
  UiaRead<Element> parentBuildCache(const Element& element, const CacheRequest& request) const;

 private:
  UiaRead<Element> sibling(const Element& element, int direction) const;
  UiaRead<Element> child(const Element& element, bool first) const;
  bool valid_ = false;
  bool controlView_ = false;
  std::shared_ptr<const Connection> connection_;
};

// IUIAutomationEventHandler and IUIAutomationPropertyChangedEventHandler.
class IAutomationEventHandler {
 public:
  virtual ~IAutomationEventHandler() = default;
  virtual hresult handleAutomationEvent(const Element& sender, std::int32_t eventId) = 0;
};

class IPropertyChangedEventHandler {
 public:
  virtual ~IPropertyChangedEventHandler() = default;
  virtual hresult handlePropertyChangedEvent(const Element& sender, std::int32_t propertyId,
                                             const PropertyValue& value) = 0;
};

class Automation {
 public:
  // CoCreateInstance(CUIAutomation8): fails when AutomationTestControl refuses it.
  static UiaRead<std::shared_ptr<Automation>> create();
  ~Automation();
  Automation(const Automation&) = delete;
  Automation& operator=(const Automation&) = delete;

  // IUIAutomation2::put_ConnectionTimeout / put_TransactionTimeout.
  hresult setConnectionTimeout(std::chrono::milliseconds timeout);
  hresult setTransactionTimeout(std::chrono::milliseconds timeout);
  std::chrono::milliseconds connectionTimeout() const;
  std::chrono::milliseconds transactionTimeout() const;
  UiaRead<Element> focusedElement() const;
  UiaRead<Element> elementFromHandle(WindowHandle window) const;
  TreeWalker rawViewWalker() const;
  TreeWalker controlViewWalker() const;
  hresult addFocusChangedHandler(std::function<void(const Element&)> handler);
  hresult removeFocusChangedHandler();
  // AddAutomationEventHandler / RemoveAutomationEventHandler: `eventId` raised on `element` (or,
  // with a wider scope, on its children or descendants). The cache request is accepted and unused.
  hresult addAutomationEventHandler(std::int32_t eventId, const Element& element, TreeScope scope,
                                    const CacheRequest* cacheRequest, std::shared_ptr<IAutomationEventHandler> handler);
  hresult removeAutomationEventHandler(std::int32_t eventId, const Element& element,
                                       const std::shared_ptr<IAutomationEventHandler>& handler);
  // AddPropertyChangedEventHandlerNativeArray / RemovePropertyChangedEventHandler.
  hresult addPropertyChangedEventHandler(const Element& element, TreeScope scope, const CacheRequest* cacheRequest,
                                         std::shared_ptr<IPropertyChangedEventHandler> handler,
                                         std::vector<std::int32_t> properties);
  hresult removePropertyChangedEventHandler(const Element& element,
                                            const std::shared_ptr<IPropertyChangedEventHandler>& handler);

  struct Impl;
  explicit Automation(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

// The time the automation calls of one thread spent waiting for answers that another application
// gave: over the accessibility bus each call is one or more round trips to the field's application
// (and a hop to the bus thread) where a local call takes microseconds, and on a loaded machine
// those trips take most of an inspection's time. Callers whose budget is for their own work extend
// it by this, within a bound of their own. A call that timed out is not counted once it has timed
// out: a provider that does not answer is hung, not slow. Read from any thread.
class AnsweredWaitAccount {
 public:
  // The answered waits so far and the wait in progress, if any.
  std::chrono::microseconds waited() const;

  // For the platform's backends.
  void add(std::chrono::microseconds wait);
  void begin();
  void end(bool answered);

 private:
  std::atomic<std::int64_t> answered_{0};
  std::atomic<std::int64_t> since_{0};  // microseconds on the real steady clock; 0 when no call waits
};

// While alive, the automation calls of the thread that made it count their waits in `account`.
// Accounts nest; the innermost one counts.
class ScopedAnsweredWaitAccount {
 public:
  explicit ScopedAnsweredWaitAccount(std::shared_ptr<AnsweredWaitAccount> account);
  ~ScopedAnsweredWaitAccount();
  ScopedAnsweredWaitAccount(const ScopedAnsweredWaitAccount&) = delete;
  ScopedAnsweredWaitAccount& operator=(const ScopedAnsweredWaitAccount&) = delete;

 private:
  std::shared_ptr<AnsweredWaitAccount> account_;
  std::shared_ptr<AnsweredWaitAccount> previous_;
};

// The calling thread's open account, or null.
AnsweredWaitAccount* currentAnsweredWaitAccount();

// The most a caller's budget is extended by its answered waits: as long as the longest overall
// deadline of a selection read.
inline constexpr std::chrono::milliseconds answeredWaitAllowance{2000};

// Runtime identifier text: the integers in signed decimal joined by "."; empty on failure.
std::string runtimeIdText(const Element& element);

}  // namespace murmurquill::platform::uia
