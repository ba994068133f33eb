// Text pasted from the clipboard into a text box: any UTF-16 units (lone surrogates, combining
// marks, flags), then editing keys. The selection must stay inside the text and on grapheme
// boundaries, and the length limit must hold after every step.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "fuzz/FuzzText.h"
#include "platform/winui/TextEditing.h"

namespace {

namespace winui = ::murmurquill::platform::winui;

// Supplies the text and limit that the base class edits through its overrides; both are public so
// that the harness can set and check them.
class Editor : public winui::EditableText {
 public:
  std::u16string text;
  std::int32_t limit = 0;

 protected:
  // Hands out a copy, so a later commit cannot change a text already given away.
  winui::Value::SharedText editedText() const override { return std::make_shared<const std::u16string>(text); }
  bool commitEdit(std::u16string newText) override {
    text = std::move(newText);
    // Runs after the assignment, so a read through editedText() from here on gets the new text.
    textReplaced();
    return true;
  }
  bool takesEdits() const override { return true; }
  std::int32_t maxLengthForEdits() const override { return limit; }
};

void check(const Editor& e) {
  const auto boundaries = winui::graphemeBoundaries(e.text);
  const auto start = e.selectionStart();
  const auto end = start + e.selectionLength();
  if (start < 0 || end > static_cast<std::int32_t>(e.text.size())) std::abort();
  // Both ends are checked, as a caret may be valid while the selection's end splits a cluster: in
  // "e" plus a combining acute, offset 1 aborts.
  if (!std::binary_search(boundaries.begin(), boundaries.end(), start) ||
      !std::binary_search(boundaries.begin(), boundaries.end(), end))
    std::abort();
  if (e.limit > 0 && static_cast<std::int32_t>(e.text.size()) > e.limit) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  Editor editor;
  // Zero means no limit, as check() reads it. A first byte of 8 gives 0, while 70 gives 6.
  editor.limit = data[0] % 4 == 0 ? 0 : data[0] % 64;
  // Ten input bytes with a second byte of 20 give 4 keys, and the last 4 bytes become the pasted
  // text.
  const std::size_t keys = std::min<std::size_t>(data[1] % 16, size - 2);
  const std::u16string pasted = murmurquill::fuzz::unitsFromBytes(data + 2 + keys, size - 2 - keys);
  winui::setClipboardTextSource([&] { return std::optional<std::u16string>(pasted); });
  editor.pasteFromClipboard();
  check(editor);
  constexpr winui::VirtualKey moves[] = {winui::VirtualKey::Back,  winui::VirtualKey::Delete, winui::VirtualKey::Left,
                                         winui::VirtualKey::Right, winui::VirtualKey::Home,   winui::VirtualKey::End};
  for (std::size_t i = 0; i < keys; ++i) {
    const std::uint8_t k = data[2 + i];
    // The low three bits choose the action: 0x2F gives 7, so select(5, 2), which may reach past
    // the text or into a cluster.
    if (k % 8 == 6)
      editor.pasteFromClipboard();
    else if (k % 8 == 7)
      editor.select(k / 8, k % 5);
    else
      editor.editingKey(moves[k % 8 % 6], (k & 0x80) != 0);
    check(editor);
  }
  // The source holds a reference to the local `pasted`, so it must be dropped before returning.
  winui::setClipboardTextSource(nullptr);
  return 0;
}
