#pragma once
// Inspection of the keyboard-focused element of a target window on the focus worker: whether it is
// a text field the application may write into, its identity key, traits, descriptor, hosted-editor
// resolution, and the selection and text around the insertion point. Every failed UI Automation
// read leaves its value unknown; nothing throws.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Services/Focus/FieldTextReading.h"
#include "Services/Focus/TargetRecords.h"
#include "platform/uia/Automation.h"

namespace murmurquill {

struct ForegroundContext;

struct FocusedFieldCapture {
  FieldTraits traits;
  std::optional<std::string> elementKey;
  std::optional<ElementDescriptor> descriptor;
  FieldTextCapture text;
  std::optional<EditSelection> selection;
  std::optional<NativeFocusState> nativeFocus;
  std::string runtimeId;
  std::string reportedRuntimeId;
  std::optional<HostedEditor> hostedEditor;
  bool focusedOffscreenInput = false;
};

struct ApplicationRuleValues {
  bool preferCopySelection = false;
  std::int32_t editConfirmation = 0;
  bool acceptAppCopy = false;
  friend bool operator==(const ApplicationRuleValues&, const ApplicationRuleValues&) = default;
};

FocusedFieldCapture inspectFocusedField(const std::shared_ptr<platform::uia::Automation>& automation,
                                        WindowHandle window, const SessionId& sessionId,
                                        const ForegroundContext& context, bool allowContext);

ApplicationRuleValues applyApplicationRules(std::u16string_view executablePath, Editability editability,
                                            const std::optional<ElementDescriptor>& descriptor);

bool isDocsTextEventTarget(const std::shared_ptr<platform::uia::Automation>& automation, WindowHandle window,
                           const NativeFocusState& nativeFocus, const std::string& runtimeId);

// The inspection steps the capture uses, shared with the checks made right before an input.
ElementCapabilities readElementCapabilities(const platform::uia::Element& element);
ReadOnlyState readReadOnlyState(const ElementCapabilities& c, const std::optional<platform::uia::TextRange>& range);
// No value or text pattern, and a button, check box, hyperlink, radio button or static text.
bool isNonInputControl(const ElementCapabilities& c);
ElementDescriptor describeElement(const platform::uia::Element& element, std::int32_t controlType, WindowHandle window);
bool isFocusedOffscreenInput(const std::shared_ptr<platform::uia::Automation>& automation, WindowHandle window,
                             const ElementCapabilities& c, const ReadOnlyState& r,
                             const std::optional<NativeFocusState>& nativeFocus, const std::string& expected);

struct HostedResult {
  platform::uia::Element element;
  HostedEditor editor;
};
// The editor hosted in a focused pane of another process, when exactly one descendant has the focus.
std::optional<HostedResult> resolvePaneFocus(const std::shared_ptr<platform::uia::Automation>& automation,
                                             const platform::uia::Element& element, WindowHandle window,
                                             const NativeFocusState& nativeFocus);
std::optional<HostedEditor> resolveCrossProcessFocus(const std::shared_ptr<platform::uia::Automation>& automation,
                                                     const platform::uia::Element& element, WindowHandle window,
                                                     const NativeFocusState& nativeFocus, std::uint32_t processId);

// "focus:" and the decimal window handle; empty for a null window.
std::string nativeFocusKey(WindowHandle window);

// The one descendant of `host` that claims the keyboard focus, with its process and start time,
// under the host key `hostKey`; nothing when none or several claim it or the search overruns.
std::optional<HostedResult> findHostedFocusedElement(const platform::uia::Element& host, const std::string& hostKey);

}  // namespace murmurquill
