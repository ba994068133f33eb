#pragma once
// Paste into text and password boxes reads the clipboard's Unicode text: `connectTextBoxPaste`
// installs that reader as the UI layer's clipboard source (platform/winui/TextEditing.h). The
// shell connects it once at start; tests connect it to read what ClipboardTestControl copied.

#include <optional>
#include <string>

namespace murmurquill::platform::clipboard {

// The clipboard's CF_UNICODETEXT up to its first terminator; nothing when the clipboard cannot be
// opened or holds no text.
std::optional<std::u16string> readUnicodeText();

void connectTextBoxPaste();

}  // namespace murmurquill::platform::clipboard
