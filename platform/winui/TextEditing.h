#pragma once
// Editing in text and password boxes: the text as UTF-16, a caret and a selection, typing,
// deleting, caret keys and paste, as the keyboard host delivers them to the focused box.
//
// 1. The selection is an anchor and an active end, both on grapheme-cluster boundaries (ICU's
//    character breaks; without ICU, code-point boundaries, so a surrogate pair is never split).
//    The caret is the active end. Setting the text by code keeps the selection where it still
//    fits (clamped to the new text, then moved to a boundary).
// 2. A user edit (typed characters, Back, Delete, paste) replaces the selection with its text,
//    cut to what MaxLength (0: no limit) leaves room for. The box first proposes the new text
//    (TextBox raises BeforeTextChanging, whose handler may cancel it); a cancelled or unchanged
//    edit leaves text and selection as they were. After an edit the caret sits after the
//    inserted text with nothing selected.
// 3. Disabled or read-only boxes take no edits; caret keys still move in a read-only box.
// 4. Paste reads text from the clipboard source the process installs (`setClipboardTextSource`;
//    the shell connects the system clipboard); without one, or without text, nothing happens.
//    A paste keeps the text as it is, line breaks included (a single-line box takes them as
//    typed text too).
// 5. `typeText` and `pasteText` deliver input to the focused element of a window, as the host's
//    character messages and Ctrl+V do; `keyDown` (Input.h) hands the editing keys (Back, Delete,
//    Left, Right, Home, End, with Shift extending the selection) to the focused box when no
//    KeyDown handler took them.
// 6. Editing costs in proportion to the change, not to the text: cluster boundaries are found
//    around the positions that need them, the text is read where the box keeps it (shared, not
//    copied), and an edit builds the new text once.
// 7. UI thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/winui/Value.h"
#include "platform/winui/Values.h"

namespace murmurquill::platform::winui {

class XamlRoot;

// The offsets at which grapheme clusters of `text` begin, then its length (0 and the length are
// always boundaries).
std::vector<std::int32_t> graphemeBoundaries(std::u16string_view text);

// Cluster boundaries of one text (which must outlive it), found around a position on demand.
class ClusterBoundaries {
 public:
  explicit ClusterBoundaries(std::u16string_view text);
  ~ClusterBoundaries();
  ClusterBoundaries(const ClusterBoundaries&) = delete;
  ClusterBoundaries& operator=(const ClusterBoundaries&) = delete;
  // The boundary at or before `at` (clamped to the text), and at or after it.
  std::int32_t atOrBefore(std::int32_t at);
  std::int32_t atOrAfter(std::int32_t at);
  // The boundary before `at` (0 at the start), and after it (the length at the end).
  std::int32_t before(std::int32_t at);
  std::int32_t after(std::int32_t at);

 private:
  bool isBoundary(std::int32_t at);
  std::u16string_view text_;
  struct Icu;
  std::unique_ptr<Icu> icu_;
};

// Where paste reads its text from: nothing, or the clipboard's text. Process-wide; null removes it.
using ClipboardTextSource = std::function<std::optional<std::u16string>()>;
void setClipboardTextSource(ClipboardTextSource source);
// The text paste would take now, if any.
std::optional<std::u16string> clipboardText();

// What a text or password box does with keys, typed text and paste (the shared editing model).
class EditableText {
 public:
  virtual ~EditableText() = default;

  std::int32_t selectionStart() const noexcept { return anchor_ < active_ ? anchor_ : active_; }
  std::int32_t selectionLength() const noexcept { return anchor_ < active_ ? active_ - anchor_ : anchor_ - active_; }
  std::int32_t caretIndex() const noexcept { return active_; }
  std::u16string selectedText() const;
  // Selects `length` units from `start`, both clamped to the text and moved out of a cluster.
  void select(std::int32_t start, std::int32_t length);
  void selectAll();

  // Input from the host (see the header's rules). Each returns true when it edited or moved.
  // Virtual so that a rich box can edit its own document in place of a plain text.
  virtual bool receiveCharacters(std::u16string_view typed);
  virtual bool editingKey(VirtualKey key, bool shift);
  virtual bool pasteFromClipboard();

 protected:
  // The text being edited, as the control holds it (never null).
  virtual Value::SharedText editedText() const = 0;
  // Stores a user's edit; false when the control refused it (cancelled).
  virtual bool commitEdit(std::u16string newText) = 0;
  virtual bool takesEdits() const = 0;
  virtual std::int32_t maxLengthForEdits() const { return 0; }
  // The text property changed (by code or by an edit): keep the selection inside it.
  void textReplaced();
  // The same when the control knows the text that replaced the old one.
  void textReplaced(std::u16string_view text);
  // The selection or the caret moved, by code or by the user; told after the call that moved it
  // stored its edit.
  virtual void selectionMoved() {}
  // The caret to the cluster boundary at or before `at` (a click, a drag): the selection's
  // active end when `extend`, else the whole selection collapses there.
  void moveCaretTo(std::int32_t at, bool extend);

 private:
  bool replaceSelection(std::u16string_view inserted);
  bool editKey(VirtualKey key, bool shift);
  void tellIfMoved(std::int32_t anchor, std::int32_t active);
  std::int32_t anchor_ = 0;
  std::int32_t active_ = 0;
};

// The focused element of `root` takes `text` as typed characters; false when it is no editor.
bool typeText(XamlRoot& root, std::u16string_view text);
// Ctrl+V on the focused element.
bool pasteText(XamlRoot& root);
// Ctrl+A on the focused element: all of its text selected; false when it is no editor.
bool selectAllText(XamlRoot& root);

}  // namespace murmurquill::platform::winui
