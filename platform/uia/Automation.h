#pragma once
// UI Automation as the system reads other applications' fields: the focused element, element
// properties, the value and text patterns with document range, selection and caret ranges, the
// ancestors of an element, descendants that claim the keyboard focus, focus-changed handlers and
// the read-only text attribute. The elements are those of an accessibility tree model that
// AutomationTestControl scripts (applications, fields, text, selection, browser pages).
//
// Contract:
//  1. Every read returns a UiaRead: an HRESULT and, on success, the value. Reads of an element
//     removed from the tree fail with elementNotAvailable; reads scripted to fail return their
//     scripted HRESULT; nothing throws.
//  2. Element, TextPattern, ValuePattern and TextRange are references (COM interface pointers):
//     copies refer to the same element; an empty reference reads as failing with hr::pointer.
//  3. Offsets of text ranges are UTF-16 units of the element's document text.
//  4. A focus-changed handler is called on a thread of the model (never the subscriber's) for each
//     focus change that AutomationTestControl scripts, until it is removed.
//  5. Callable from any thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Errors.h"
#include "platform/uia/DesktopWindows.h"

namespace murmurquill::platform::uia {

inline constexpr hresult pending = static_cast<hresult>(0x8000000Au);               // E_PENDING
inline constexpr hresult elementNotAvailable = static_cast<hresult>(0x80040201u);   // UIA_E_ELEMENTNOTAVAILABLE
inline constexpr hresult uiaTimeout = static_cast<hresult>(0x80131505u);            // UIA_E_TIMEOUT

namespace controlType {
inline constexpr std::int32_t button = 50000;
inline constexpr std::int32_t checkBox = 50002;
inline constexpr std::int32_t edit = 50004;
inline constexpr std::int32_t hyperlink = 50005;
inline constexpr std::int32_t radioButton = 50013;
inline constexpr std::int32_t text = 50020;
inline constexpr std::int32_t group = 50026;
inline constexpr std::int32_t document = 50030;
inline constexpr std::int32_t pane = 50033;
}  // namespace controlType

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
class TextRange;

struct AttributeValue {
  std::uint16_t type = vtEmpty;
  bool boolValue = false;
};

enum class Endpoint { start, end };
enum class TextUnit { character, line };

class TextRange {
 public:
  TextRange() = default;
  TextRange(std::shared_ptr<Node> node, std::size_t start, std::size_t end);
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
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

class TextPattern {
 public:
  TextPattern() = default;
  explicit TextPattern(std::shared_ptr<Node> node) : node_(std::move(node)) {}
  explicit operator bool() const noexcept { return node_ != nullptr; }
  UiaRead<std::vector<TextRange>> selection() const;
  UiaRead<TextRange> documentRange() const;

 private:
  std::shared_ptr<Node> node_;
};

class ValuePattern {
 public:
  ValuePattern() = default;
  explicit ValuePattern(std::shared_ptr<Node> node) : node_(std::move(node)) {}
  explicit operator bool() const noexcept { return node_ != nullptr; }
  UiaRead<std::u16string> value() const;
  UiaRead<bool> isReadOnly() const;

 private:
  std::shared_ptr<Node> node_;
};

class Element {
 public:
  Element() = default;
  explicit Element(std::shared_ptr<Node> node) : node_(std::move(node)) {}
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
  UiaRead<ValuePattern> valuePattern() const;
  UiaRead<TextPattern> textPattern() const;
  // The parent in the raw or control view; an empty element (success) at the root.
  UiaRead<Element> parent() const;
  // FindAll(TreeScope_Descendants, HasKeyboardFocus == true).
  UiaRead<std::vector<Element>> descendantsWithKeyboardFocus() const;
  // CompareElements.
  bool sameAs(const Element& other) const noexcept { return node_ && node_ == other.node_; }

 private:
  std::shared_ptr<Node> node_;
};

class Automation {
 public:
  // CoCreateInstance(CUIAutomation8): fails when AutomationTestControl refuses it.
  static UiaRead<std::shared_ptr<Automation>> create();
  ~Automation();
  Automation(const Automation&) = delete;
  Automation& operator=(const Automation&) = delete;

  hresult setConnectionTimeout(std::chrono::milliseconds timeout);
  hresult setTransactionTimeout(std::chrono::milliseconds timeout);
  UiaRead<Element> focusedElement() const;
  UiaRead<Element> elementFromHandle(WindowHandle window) const;
  hresult addFocusChangedHandler(std::function<void(const Element&)> handler);
  hresult removeFocusChangedHandler();

  struct Impl;
  explicit Automation(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

// Runtime identifier text: the integers in signed decimal joined by "."; empty on failure.
std::string runtimeIdText(const Element& element);

}  // namespace murmurquill::platform::uia
