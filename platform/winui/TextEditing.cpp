/*
 * Keeps the caret and selection of an editable box on grapheme cluster boundaries and turns keys,
 * typed text and paste into edits. Typing, paste, Back and Delete meet in replaceSelection, which
 * builds the new text and hands it to the control through commitEdit; the control owns the text,
 * EditableText holds the two selection ends. ClusterBoundaries answers questions about positions
 * from ICU when it loads and from surrogate pairs otherwise. The clipboard source is shared by the
 * whole process and guarded by a mutex.
 */
#include "platform/winui/TextEditing.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "platform/unicode/Icu.h"
#include "platform/winui/UIElement.h"
#include "platform/winui/VisualRevision.h"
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

// Fallback without ICU: a low surrogate right after a high one gets no boundary, an unpaired one
// does. For "a" plus one surrogate pair the result is 0, 1, 3; for empty text it is just 0.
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

std::int32_t lengthOf(std::u16string_view text) { return static_cast<std::int32_t>(text.size()); }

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

// Filled completely or not stored at all: once icu_ is set, every pointer in it is non-null, so
// the other methods test icu_ alone.
struct ClusterBoundaries::Icu {
  icu::UbrkCloseFn close = nullptr;
  icu::UbrkFollowingFn following = nullptr;
  icu::UbrkPrecedingFn preceding = nullptr;
  icu::UbrkIsBoundaryFn isBoundary = nullptr;
  icu::UBreakIterator* iterator = nullptr;
};

ClusterBoundaries::ClusterBoundaries(std::u16string_view text) : text_(text) {
  const auto library = icu::IcuLibrary::load();
  if (!library || text.empty()) return;
  const auto open = reinterpret_cast<icu::UbrkOpenFn>(library->entryPoint("ubrk_open"));
  auto found = std::make_unique<Icu>();
  found->close = reinterpret_cast<icu::UbrkCloseFn>(library->entryPoint("ubrk_close"));
  found->following = reinterpret_cast<icu::UbrkFollowingFn>(library->entryPoint("ubrk_following"));
  found->preceding = reinterpret_cast<icu::UbrkPrecedingFn>(library->entryPoint("ubrk_preceding"));
  found->isBoundary = reinterpret_cast<icu::UbrkIsBoundaryFn>(library->entryPoint("ubrk_isBoundary"));
  if (!open || !found->close || !found->following || !found->preceding || !found->isBoundary) return;
  // The iterator reads the text where it is; it finds a boundary from the few units around it.
  icu::UErrorCode status = icu::kZeroError;
  found->iterator = open(icu::kBreakCharacter, "", text.data(), lengthOf(text), &status);
  if (!found->iterator || !icu::isSuccess(status)) {
    if (found->iterator) found->close(found->iterator);
    return;
  }
  icu_ = std::move(found);
}

ClusterBoundaries::~ClusterBoundaries() {
  if (icu_) icu_->close(icu_->iterator);
}

bool ClusterBoundaries::isBoundary(std::int32_t at) {
  // Both ends count as boundaries without asking ICU. This also keeps the surrogate test below
  // from reading outside the text, and it stops the loops in before and after.
  if (at <= 0 || at >= lengthOf(text_)) return true;
  if (icu_) return icu_->isBoundary(icu_->iterator, at) != 0;
  return !(isLow(text_[at]) && isHigh(text_[at - 1]));
}

std::int32_t ClusterBoundaries::before(std::int32_t at) {
  at = std::clamp(at, 0, lengthOf(text_));
  if (at == 0) return 0;
  if (icu_) {
    // Inside a surrogate pair ICU starts from the pair's start and looks before it; the pair's
    // start may itself be the boundary sought.
    if (at < lengthOf(text_) && isLow(text_[at]) && isHigh(text_[at - 1]) && isBoundary(--at)) return at;
    // ICU's preceding looks strictly before the offset, so a position already on a boundary still
    // moves back by one cluster.
    const auto found = icu_->preceding(icu_->iterator, at);
    return found == icu::kBreakDone ? 0 : found;
  }
  --at;
  while (!isBoundary(at)) --at;
  return at;
}

std::int32_t ClusterBoundaries::after(std::int32_t at) {
  const auto size = lengthOf(text_);
  at = std::clamp(at, 0, size);
  if (at == size) return size;
  if (icu_) {
    const auto found = icu_->following(icu_->iterator, at);
    return found == icu::kBreakDone ? size : found;
  }
  ++at;
  while (!isBoundary(at)) ++at;
  return at;
}

std::int32_t ClusterBoundaries::atOrBefore(std::int32_t at) {
  at = std::clamp(at, 0, lengthOf(text_));
  return isBoundary(at) ? at : before(at);
}

std::int32_t ClusterBoundaries::atOrAfter(std::int32_t at) {
  at = std::clamp(at, 0, lengthOf(text_));
  return isBoundary(at) ? at : after(at);
}

std::u16string EditableText::selectedText() const {
  const auto text = editedText();
  return text->substr(static_cast<std::size_t>(selectionStart()), static_cast<std::size_t>(selectionLength()));
}

// Takes the ends as they were before the change. Both ends are compared, not the range: going from
// anchor 1, active 3 to anchor 3, active 1 selects the same units but moves the caret, so it is
// reported.
void EditableText::tellIfMoved(std::int32_t anchor, std::int32_t active) {
  if (anchor == anchor_ && active == active_) return;
  // The box draws its caret and selection (Shapes.cpp): a move changes what the window shows.
  invalidateVisuals();
  selectionMoved();
}

void EditableText::select(std::int32_t start, std::int32_t length) {
  const auto before = std::pair{anchor_, active_};
  // The shared text is held in a local because b reads it in place; b is declared later, so it is
  // destroyed first.
  const auto text = editedText();
  ClusterBoundaries b(*text);
  const auto size = lengthOf(*text);
  start = std::clamp(start, 0, size);
  const std::int32_t end = std::clamp(start + std::max(length, 0), start, size);
  anchor_ = b.atOrBefore(start);
  // The end moves forward to the next boundary, so a selection never cuts a cluster in half.
  active_ = b.atOrAfter(end);
  tellIfMoved(before.first, before.second);
}

void EditableText::moveCaretTo(std::int32_t at, bool extend) {
  const auto before = std::pair{anchor_, active_};
  const auto text = editedText();
  ClusterBoundaries b(*text);
  active_ = b.atOrBefore(std::clamp(at, 0, lengthOf(*text)));
  if (!extend) anchor_ = active_;
  tellIfMoved(before.first, before.second);
}

void EditableText::selectAll() { select(0, lengthOf(*editedText())); }

void EditableText::textReplaced() { textReplaced(*editedText()); }

void EditableText::textReplaced(std::u16string_view text) {
  const auto before = std::pair{anchor_, active_};
  ClusterBoundaries b(text);
  anchor_ = b.atOrBefore(anchor_);
  active_ = b.atOrBefore(active_);
  tellIfMoved(before.first, before.second);
}

bool EditableText::replaceSelection(std::u16string_view inserted) {
  if (!takesEdits()) return false;
  const auto shared = editedText();
  const std::u16string_view text = *shared;
  const auto start = static_cast<std::size_t>(selectionStart());
  const auto length = static_cast<std::size_t>(selectionLength());
  std::u16string_view piece = inserted;
  if (const auto limit = maxLengthForEdits(); limit > 0) {
    const auto kept = text.size() - length;
    // Text set by code may already exceed the limit; the comparison keeps the unsigned subtraction
    // from wrapping. With a limit of 4, "ab" and the caret at its end, kept is 2 and room is 2, so
    // "cdef" is cut to "cd".
    const auto room = kept >= static_cast<std::size_t>(limit) ? 0 : static_cast<std::size_t>(limit) - kept;
    // Cut at a cluster boundary, never inside one.
    if (piece.size() > room)
      piece = piece.substr(0, static_cast<std::size_t>(ClusterBoundaries(piece).atOrBefore(static_cast<std::int32_t>(room))));
  }
  if (piece.empty() && length == 0) return false;
  // Replacing text by itself is no edit: the control is not asked, and the selection stays.
  if (piece == text.substr(start, length)) return false;
  // The new text is built once, at its final size.
  std::u16string next;
  next.reserve(text.size() - length + piece.size());
  next.append(text.substr(0, start)).append(piece).append(text.substr(start + length));
  // Worked out before commitEdit, because anchor_ and active_ may be refitted while the control
  // stores the text.
  const auto caret = static_cast<std::int32_t>(start + piece.size());
  if (!commitEdit(std::move(next))) return false;
  anchor_ = active_ = caret;
  // The joined text can form new clusters, so the caret is fitted once more. Typing "e" in front
  // of a lone U+0301 puts it at 1, inside the new cluster, and with ICU it ends at 0.
  textReplaced();
  return true;
}

// replaceSelection sets the caret directly, and its textReplaced call compares only with that new
// position, so the move has to be reported here against the ends saved before the edit.
bool EditableText::receiveCharacters(std::u16string_view typed) {
  if (typed.empty()) return false;
  const auto before = std::pair{anchor_, active_};
  const bool edited = replaceSelection(typed);
  tellIfMoved(before.first, before.second);
  return edited;
}

// editKey changes the ends directly; the comparison after it reports the net move. Left at 0
// counts as handled but reports nothing.
bool EditableText::editingKey(VirtualKey key, bool shift) {
  const auto before = std::pair{anchor_, active_};
  const bool handled = editKey(key, shift);
  tellIfMoved(before.first, before.second);
  return handled;
}

bool EditableText::editKey(VirtualKey key, bool shift) {
  const auto shared = editedText();
  ClusterBoundaries b(*shared);
  const auto size = lengthOf(*shared);
  auto moveTo = [&](std::int32_t at) {
    active_ = at;
    if (!shift) anchor_ = at;
    return true;
  };
  switch (key) {
    case VirtualKey::Back:
      // With nothing selected, Back first selects the cluster before the caret and then deletes it
      // as a selection. takesEdits is tested before anchor_ moves, so a read-only box keeps its
      // caret as it was.
      if (selectionLength() == 0) {
        if (active_ == 0 || !takesEdits()) return false;
        anchor_ = b.before(active_);
      }
      return replaceSelection({});
    case VirtualKey::Delete:
      if (selectionLength() == 0) {
        if (active_ >= size || !takesEdits()) return false;
        anchor_ = b.after(active_);
      }
      return replaceSelection({});
    case VirtualKey::Left:
      // Without Shift a selection collapses to its near edge and no cluster is stepped over: with
      // offsets 1 to 3 of "abcd" selected, Left goes to 1. With Shift the active end moves and the
      // anchor stays.
      if (!shift && selectionLength() > 0) return moveTo(selectionStart());
      return moveTo(b.before(active_));
    case VirtualKey::Right:
      if (!shift && selectionLength() > 0) return moveTo(selectionStart() + selectionLength());
      return moveTo(b.after(active_));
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
    // The source is copied out and called after the lock is released. The mutex is not recursive,
    // so a source that called setClipboardTextSource under the lock would lock it twice.
    std::lock_guard lock(sourceMutex());
    source = clipboardSource();
  }
  if (!source) return false;
  const auto text = source();
  if (!text || text->empty()) return false;
  const auto before = std::pair{anchor_, active_};
  const bool edited = replaceSelection(*text);
  tellIfMoved(before.first, before.second);
  return edited;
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

// Returns true when an editor had the focus at the start, whether or not any text changed.
bool typeText(XamlRoot& root, std::u16string_view text) {
  auto* editor = editorOf(root);
  if (!editor) return false;
  // One character message per code point, as the keyboard delivers them.
  for (std::size_t i = 0; i < text.size();) {
    // A surrogate pair goes out as one piece, so that no half of it is inserted by itself; an
    // unpaired surrogate goes out alone.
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

bool selectAllText(XamlRoot& root) {
  auto* editor = editorOf(root);
  if (!editor) return false;
  editor->selectAll();
  return true;
}

}  // namespace murmurquill::platform::winui
