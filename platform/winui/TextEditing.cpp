#include "platform/winui/TextEditing.h"

#include <algorithm>
#include <mutex>

#include "platform/unicode/Icu.h"
#include "platform/winui/UIElement.h"
#include "platform/winui/XamlRoot.h"

namespace murmurquill::platform::winui {

namespace {

namespace icu = ::murmurquill::platform::unicode::icu;

std::mutex& sourceMutex() {
  static std::mutex m;
  return m;
}
ClipboardTextSource& clipboardSource() {
  static ClipboardTextSource source;
  return source;
}

bool isHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

std::vector<std::int32_t> codePointBoundaries(std::u16string_view text) {
  std::vector<std::int32_t> out;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!(isLow(text[i]) && i > 0 && isHigh(text[i - 1]))) out.push_back(static_cast<std::int32_t>(i));
  out.push_back(static_cast<std::int32_t>(text.size()));
  return out;
}

std::vector<std::int32_t> icuCharacterBoundaries(std::u16string_view text) {
  const auto library = icu::IcuLibrary::load();
  if (!library || text.empty()) return {};
  const auto open = reinterpret_cast<icu::UbrkOpenFn>(library->entryPoint("ubrk_open"));
  const auto close = reinterpret_cast<icu::UbrkCloseFn>(library->entryPoint("ubrk_close"));
  const auto first = reinterpret_cast<icu::UbrkFirstFn>(library->entryPoint("ubrk_first"));
  const auto next = reinterpret_cast<icu::UbrkNextFn>(library->entryPoint("ubrk_next"));
  if (!open || !close || !first || !next) return {};
  icu::UErrorCode status = icu::kZeroError;
  auto* it = open(icu::kBreakCharacter, "", text.data(), static_cast<std::int32_t>(text.size()), &status);
  if (!it || !icu::isSuccess(status)) {
    if (it) close(it);
    return {};
  }
  std::vector<std::int32_t> out;
  for (std::int32_t at = first(it); at != icu::kBreakDone; at = next(it)) out.push_back(at);
  close(it);
  return out;
}

// The boundary at or before `at` (towards the start).
std::int32_t snapDown(const std::vector<std::int32_t>& b, std::int32_t at) {
  auto it = std::upper_bound(b.begin(), b.end(), at);
  return it == b.begin() ? 0 : *std::prev(it);
}

EditableText* editorOf(XamlRoot& root) {
  auto focused = root.focusedElement();
  return focused ? dynamic_cast<EditableText*>(focused.get()) : nullptr;
}

}  // namespace

std::vector<std::int32_t> graphemeBoundaries(std::u16string_view text) {
  auto out = icuCharacterBoundaries(text);
  if (out.empty()) return codePointBoundaries(text);
  if (out.back() != static_cast<std::int32_t>(text.size())) out.push_back(static_cast<std::int32_t>(text.size()));
  return out;
}

void setClipboardTextSource(ClipboardTextSource source) {
  std::lock_guard lock(sourceMutex());
  clipboardSource() = std::move(source);
}

std::u16string EditableText::selectedText() const {
  const auto text = editedText();
  return text.substr(static_cast<std::size_t>(selectionStart()), static_cast<std::size_t>(selectionLength()));
}

void EditableText::select(std::int32_t start, std::int32_t length) {
  const auto text = editedText();
  const auto b = graphemeBoundaries(text);
  const auto size = static_cast<std::int32_t>(text.size());
  start = std::clamp(start, 0, size);
  const std::int32_t end = std::clamp(start + std::max(length, 0), start, size);
  anchor_ = snapDown(b, start);
  // The end moves forward to the next boundary, so a selection never cuts a cluster in half.
  auto it = std::lower_bound(b.begin(), b.end(), end);
  active_ = it == b.end() ? size : *it;
}

void EditableText::selectAll() { select(0, static_cast<std::int32_t>(editedText().size())); }

void EditableText::textReplaced() {
  const auto b = graphemeBoundaries(editedText());
  anchor_ = snapDown(b, anchor_);
  active_ = snapDown(b, active_);
}

bool EditableText::replaceSelection(std::u16string_view inserted) {
  if (!takesEdits()) return false;
  const auto text = editedText();
  const auto start = static_cast<std::size_t>(selectionStart());
  const auto length = static_cast<std::size_t>(selectionLength());
  std::u16string piece(inserted);
  if (const auto limit = maxLengthForEdits(); limit > 0) {
    const auto kept = text.size() - length;
    const auto room = kept >= static_cast<std::size_t>(limit) ? 0 : static_cast<std::size_t>(limit) - kept;
    if (piece.size() > room) {
      // Cut at a cluster boundary, never inside one.
      const auto b = graphemeBoundaries(piece);
      piece.resize(static_cast<std::size_t>(snapDown(b, static_cast<std::int32_t>(room))));
    }
  }
  if (piece.empty() && length == 0) return false;
  std::u16string next = text.substr(0, start) + piece + text.substr(start + length);
  if (next == text) return false;
  const auto caret = static_cast<std::int32_t>(start + piece.size());
  if (!commitEdit(std::move(next))) return false;
  anchor_ = active_ = caret;
  textReplaced();
  return true;
}

bool EditableText::receiveCharacters(std::u16string_view typed) {
  if (typed.empty()) return false;
  return replaceSelection(typed);
}

bool EditableText::editingKey(VirtualKey key, bool shift) {
  const auto text = editedText();
  const auto b = graphemeBoundaries(text);
  const auto size = static_cast<std::int32_t>(text.size());
  auto previous = [&](std::int32_t at) { return at <= 0 ? 0 : snapDown(b, at - 1); };
  auto nextOf = [&](std::int32_t at) {
    auto it = std::upper_bound(b.begin(), b.end(), at);
    return it == b.end() ? size : *it;
  };
  auto moveTo = [&](std::int32_t at) {
    active_ = at;
    if (!shift) anchor_ = at;
    return true;
  };
  switch (key) {
    case VirtualKey::Back:
      if (selectionLength() == 0) {
        if (active_ == 0 || !takesEdits()) return false;
        anchor_ = previous(active_);
      }
      return replaceSelection({});
    case VirtualKey::Delete:
      if (selectionLength() == 0) {
        if (active_ >= size || !takesEdits()) return false;
        anchor_ = nextOf(active_);
      }
      return replaceSelection({});
    case VirtualKey::Left:
      if (!shift && selectionLength() > 0) return moveTo(selectionStart());
      return moveTo(previous(active_));
    case VirtualKey::Right:
      if (!shift && selectionLength() > 0) return moveTo(selectionStart() + selectionLength());
      return moveTo(nextOf(active_));
    case VirtualKey::Home:
      return moveTo(0);
    case VirtualKey::End:
      return moveTo(size);
    default:
      return false;
  }
}

bool EditableText::pasteFromClipboard() {
  ClipboardTextSource source;
  {
    std::lock_guard lock(sourceMutex());
    source = clipboardSource();
  }
  if (!source) return false;
  const auto text = source();
  if (!text || text->empty()) return false;
  return replaceSelection(*text);
}

std::optional<std::u16string> clipboardText() {
  ClipboardTextSource source;
  {
    std::lock_guard lock(sourceMutex());
    source = clipboardSource();
  }
  if (!source) return std::nullopt;
  return source();
}

bool typeText(XamlRoot& root, std::u16string_view text) {
  auto* editor = editorOf(root);
  if (!editor) return false;
  // One character message per code point, as the keyboard delivers them.
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = (isHigh(text[i]) && i + 1 < text.size() && isLow(text[i + 1])) ? 2 : 1;
    editor = editorOf(root);  // a handler may have moved the focus
    if (editor) editor->receiveCharacters(text.substr(i, n));
    i += n;
  }
  return true;
}

bool pasteText(XamlRoot& root) {
  auto* editor = editorOf(root);
  return editor && editor->pasteFromClipboard();
}

}  // namespace murmurquill::platform::winui
