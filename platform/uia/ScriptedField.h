#pragma once
// A text field of another application that reacts to keys as a real editor does, for tests of
// code that types into other applications. Keys that reach the field's window while it is in the
// foreground (after the low-level hooks saw them, with their extra information) are handled:
// Ctrl+V opens the clipboard as the field's process, asks for CF_UNICODETEXT (which makes a
// delayed-rendering owner render) and inserts it at the selection; Shift+Insert inserts the
// primary selection where the behaviour reads one; Ctrl+C copies the selection as
// the field's process; Delete removes the selection or the character after the caret; Ctrl+Z is
// the field's own undo. Its text, value and selection are those of a scripted UI Automation
// element (text and value patterns), so readers see every change.
//
// Contract:
//  1. The field uses the test's InputTestControl, AutomationTestControl and ClipboardTestControl,
//     which must outlive it. Several fields may exist; each handles the keys of its own window.
//  2. Keys are handled on the input thread; every other member may be called from any thread.
//  3. Scripted behaviours: a field that ignores input, pastes late (the text shows once the
//     platform clock passed the delay and runDue ran), pastes twice, re-creates its element after a
//     paste (a new runtime id, focused), appends a line break to each paste, takes a paste without
//     showing it, or reads back slowly
//     (every UI Automation call on it takes that long on the provider clock), or copies as a code
//     editor does (with its selection note in the web custom data).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clipboard/ClipboardTestControl.h"
#include "platform/input/InputTestControl.h"
#include "platform/uia/AutomationTestControl.h"

namespace murmurquill::platform::uia {

struct ScriptedFieldBehaviour {
  bool ignoresInput = false;
  std::chrono::milliseconds pasteDelay{0};
  bool pastesTwice = false;
  bool recreatesElement = false;
  bool appendsLineBreak = false;
  // Takes each paste and shows none of it, as a terminal whose program reads without echoing:
  // the clipboard is read, the text stays as it was.
  bool showsNoPaste = false;
  std::chrono::milliseconds readLatency{0};
  // Copies as a code editor does: beside the text, a web custom data note of whether the copy came
  // from a selection; with no selection the whole line is copied.
  bool codeEditorCopy = false;
  // Runs as the field's process right after it read the clipboard for a paste, while the paste's
  // keys are still being handed over (a display server passes each key on as it is sent).
  std::function<void()> afterPasteRead{};
  // Runs when the paste's keys arrive, before the field reads the clipboard: another program
  // that reads each new content at once (a clipboard manager) comes first.
  std::function<void()> beforePasteRead{};
  // A terminal of the xterm family: Shift+Insert pastes the primary selection, which is the
  // display's and not the scripted clipboard's. Called as the keys arrive, it asks the display for
  // the selection as the field's process would and answers the text to insert (nothing: none).
  std::function<std::optional<std::u16string>()> pastePrimarySelection{};
};

struct ScriptedFieldOptions {
  std::uint32_t processId = 5100;
  std::uint32_t threadId = 5101;
  std::u16string className = u"Edit";
  std::int32_t controlType = controlType::edit;
  std::u16string text;
  std::size_t selectionStart = 0;
  std::size_t selectionLength = 0;
  bool valuePattern = true;
  bool textPattern = true;
  std::vector<std::int32_t> runtimeId = {42, 1};
  ScriptedFieldBehaviour behaviour;
};

class ScriptedField {
 public:
  ScriptedField(input::InputTestControl& input, AutomationTestControl& automation,
                clipboard::ClipboardTestControl& clipboard, ScriptedFieldOptions options);
  ~ScriptedField();
  ScriptedField(const ScriptedField&) = delete;
  ScriptedField& operator=(const ScriptedField&) = delete;

  // The field's top-level window and its focused element.
  input::WindowHandle window() const;
  ElementId element() const;
  std::vector<std::int32_t> runtimeId() const;
  // Brings the window to the front with the field focused (native focus and UI Automation).
  void focus();
  std::u16string text() const;
  std::pair<std::size_t, std::size_t> selection() const;  // start, length
  void setText(std::u16string text, std::size_t selectionStart, std::size_t selectionLength);
  void setBehaviour(ScriptedFieldBehaviour behaviour);
  // Applies late pastes whose time (platform steady clock) has come.
  void runDue();
  // What the field took from the clipboard on each Ctrl+V (nothing when the clipboard had no text).
  std::vector<std::optional<std::u16string>> pastes() const;
  // Ctrl+C copies and Ctrl+Z undos handled so far.
  int copies() const;
  int undos() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace murmurquill::platform::uia
