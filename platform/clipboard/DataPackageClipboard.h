#pragma once
// The clipboard as the UI layer hands it content: a data package holding text, set as the
// clipboard's whole content in one step (the desktop clipboard opened without an owner window,
// emptied, given the text as CF_UNICODETEXT, closed again).
//
// Contract
// 1. Any thread; the clipboard is open only inside `setClipboardContent`.
// 2. A package without text empties the clipboard.
// 3. Failure (the clipboard held open by another application, memory refused) throws
//    `ClipboardContentError`; the clipboard is closed again either way.

#include <optional>
#include <stdexcept>
#include <string>

namespace murmurquill::platform::clipboard {

class DataPackage {
 public:
  void setText(std::u16string text) { text_ = std::move(text); }
  const std::optional<std::u16string>& text() const noexcept { return text_; }

 private:
  std::optional<std::u16string> text_;
};

class ClipboardContentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

void setClipboardContent(const DataPackage& package);

}  // namespace murmurquill::platform::clipboard
