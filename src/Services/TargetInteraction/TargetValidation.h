#pragma once
// Whether a captured target is still the field the user was typing in, checked against the live
// desktop right before text goes into it. The order of the checks is part of the contract: the
// first check that fails gives the answer, and callers act on the exact status and reason.
//
// Contract:
//  1. Stateless; every call opens its own UI Automation object and releases it before it returns
//     (an element handed out stays valid for the caller).
//  2. Nothing throws: every failure becomes a status and a reason, and every result that is not
//     valid writes one "stage=target_validation" diagnostic line.

#include <memory>
#include <optional>
#include <string>

#include "Services/TargetInteraction/TargetInteraction.h"
#include "platform/uia/Automation.h"

namespace murmurquill {

struct UiaSession {
  std::shared_ptr<platform::uia::Automation> automation;
  platform::uia::Element focused;
};

// A UI Automation object with the budgets as its time-outs, and its focused element.
std::optional<UiaSession> openUiaSession(const UiaBudgets& budgets);

// `elementOut` receives the element examined by a valid result of modes 0, 2 and 3; `focusKeyOut`
// receives "uia:" and its runtime id text when that text is not empty.
TargetValidation validateTarget(const TargetSnapshot& snapshot, const UiaBudgets& budgets,
                                platform::uia::Element* elementOut, std::string* focusKeyOut, ValidationMode mode);

// Whether a field whose UI Automation identity changed is still the captured one: the same native
// focus window and focus event, and the same identity or bounds (within 8 px, or overlapping 80%).
bool isSameFocusedElement(const ElementDescriptor& captured, const ElementDescriptor& current,
                          const NativeFocusState& capturedFocus, const NativeFocusState& currentFocus);

}  // namespace murmurquill
