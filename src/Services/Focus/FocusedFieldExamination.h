#pragma once
// Inspection of the keyboard-focused element of a target window on the focus worker: whether it is
// a text field the application may write into, its identity key, traits, descriptor, hosted-editor
// resolution, and the selection and text around the insertion point. Every failed UI Automation
// read leaves its value unknown; nothing throws.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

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

// "focus:" and the decimal window handle; empty for a null window.
std::string nativeFocusKey(WindowHandle window);

}  // namespace murmurquill
