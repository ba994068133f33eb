#include "platform/clipboard/TextBoxPaste.h"

#include <cstring>
#include <utility>

#include "platform/clipboard/Clipboard.h"
#include "platform/winui/TextEditing.h"

namespace murmurquill::platform::clipboard {

std::optional<std::u16string> readUnicodeText() {
  if (!openClipboard(0)) return std::nullopt;
  std::optional<std::u16string> text;
  if (auto data = getClipboardData(cfUnicodeText)) {
    // Copied once, up to the terminating NUL: a copy of megabytes is not copied again to cut it.
    const auto units = data->bytes.size() / sizeof(char16_t);
    std::u16string all(units, u'\0');
    if (units > 0) std::memcpy(all.data(), data->bytes.data(), units * sizeof(char16_t));
    if (const auto end = all.find(u'\0'); end != std::u16string::npos) all.resize(end);
    text = std::move(all);
  }
  closeClipboard();
  return text;
}

void connectTextBoxPaste() { winui::setClipboardTextSource(&readUnicodeText); }

}  // namespace murmurquill::platform::clipboard
