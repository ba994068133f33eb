#pragma once
// The six-field entry of a one-time numeric code: single-digit text boxes that take digits
// only, move on as digits are typed, spread a pasted code over all fields from the first, and go
// back with Backspace in an empty field and with the arrow keys. The code is the fields' texts in
// order; there is no completion callback. UI thread only.

#include <memory>
#include <string_view>
#include <vector>

#include "Views/Shared/Controls/WinUI/ControlFoundations.h"

namespace murmurquill::winUI {

struct VerificationCodeInput {
  std::shared_ptr<winui::ContentControl> control;       // what the caller places
  std::vector<std::shared_ptr<winui::TextBox>> fields;  // first digit first
};

struct CodeInputOptions {
  bool enabled = true;    // false disables every field
  bool hasError = false;  // every field wears the error border
};

// Fields named "<label> 1" … "<label> 6"; the initial code's digits fill them without moving the
// focus.
VerificationCodeInput verificationCodeInput(std::u16string_view label, std::u16string_view initialCode,
                                            CodeInputOptions options);

// The code as typed: the fields' texts in order, in one text grown without leaving a copy behind
// (the caller wipes it; the copies read from the fields are zeroed here).
std::u16string typedVerificationCode(const std::vector<std::shared_ptr<winui::TextBox>>& fields);

}  // namespace murmurquill::winUI
