/*
 * Replaces the clipboard's content with a package's text. A scope guard opens the clipboard and
 * closes it on every way out, including the throws.
 */
#include "platform/clipboard/DataPackageClipboard.h"

#include <cstring>

#include "platform/clipboard/Clipboard.h"

namespace murmurquill::platform::clipboard {
namespace {

class OpenClipboard {
 public:
  OpenClipboard() : open_(openClipboard(0)) {}
  ~OpenClipboard() {
    // Closes only what this guard opened, so a refused open leaves another holder's clipboard
    // alone.
    if (open_) closeClipboard();
  }
  OpenClipboard(const OpenClipboard&) = delete;
  OpenClipboard& operator=(const OpenClipboard&) = delete;
  explicit operator bool() const noexcept { return open_; }

 private:
  bool open_;
};

}  // namespace

void setClipboardContent(const DataPackage& package) {
  const OpenClipboard open;
  if (!open) throw ClipboardContentError("The clipboard could not be opened");
  if (!emptyClipboard()) throw ClipboardContentError("The clipboard could not be emptied");
  const auto& text = package.text();
  if (!text) return;
  // One extra unit for the terminator, which the zeroed block already supplies: "link" takes (4 +
  // 1) * 2 = 10 bytes.
  const std::size_t bytes = (text->size() + 1) * sizeof(char16_t);
  DataHandle block = allocateClipboardData(bytes);
  if (!block || block->bytes.size() < bytes) throw ClipboardContentError("No memory for the clipboard text");
  if (!text->empty()) std::memcpy(block->bytes.data(), text->data(), text->size() * sizeof(char16_t));
  if (!setClipboardData(cfUnicodeText, std::move(block))) throw ClipboardContentError("The clipboard refused the text");
}

}  // namespace murmurquill::platform::clipboard
