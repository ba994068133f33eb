/*
 * Plays an editor of another process: keys delivered by the input layer change a text, a selection
 * and an undo stack, and the result is pushed to a scripted automation element. One listener,
 * dispatchKey, finds the field by window in a shared registry and hands the key to onKey, which
 * does the pasting, copying, undoing and deleting. A delayed paste waits in latePastes until a
 * test calls runDue. The state's mutex guards what keys and tests both touch; onKey lets go of it
 * around clipboard calls and callbacks.
 */
#include "platform/uia/ScriptedField.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/core/Clock.h"

namespace murmurquill::platform::uia {

namespace {

constexpr std::u16string_view webCustomDataName = u"Chromium Web Custom MIME Data Format";

// The line holding `position`, with its line break, as a code editor copies it without a selection.
std::u16string lineAround(const std::u16string& text, std::size_t position) {
  // The search begins one unit before the caret, so a break right at the caret ends this line and
  // does not start it. In "ab\ncd", caret 2 finds no earlier break and gives "ab\n"; caret 4 finds
  // the break at 2 and gives "cd".
  const std::size_t start = text.rfind(u'\n', position == 0 ? 0 : position - 1);
  // Caret 0 needs its own case: rfind from 0 still matches a break at index 0, which lies after
  // the caret.
  const std::size_t from = start == std::u16string::npos || position == 0 ? 0 : start + 1;
  const std::size_t end = text.find(u'\n', position);
  return text.substr(from, end == std::u16string::npos ? std::u16string::npos : end + 1 - from);
}

// Lowest byte first: 0x0102 is written as 02 01 00 00.
void putU32(std::vector<std::byte>& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::byte>((value >> (8 * i)) & 0xFF));
}

// The length prefix counts UTF-16 units, not bytes, and leaves the padding out. Three units take 4
// + 6 = 10 bytes and get two zero bytes. The fill goes by the size of the whole buffer, not of
// this entry.
void putPadded(std::vector<std::byte>& out, std::u16string_view text) {
  putU32(out, static_cast<std::uint32_t>(text.size()));
  for (const char16_t unit : text) {
    out.push_back(static_cast<std::byte>(unit & 0xFF));
    out.push_back(static_cast<std::byte>(unit >> 8));
  }
  while (out.size() % 4 != 0) out.push_back(std::byte{0});
}

// The web custom data block with the code editor's one entry.
std::vector<std::byte> editorNote(bool fromEmptySelection) {
  std::vector<std::byte> payload;
  putU32(payload, 1);
  putPadded(payload, u"vscode-editor-data");
  putPadded(payload, fromEmptySelection ? u"{\"version\":1,\"isFromEmptySelection\":true,\"mode\":\"plaintext\"}"
                                        : u"{\"version\":1,\"isFromEmptySelection\":false,\"mode\":\"plaintext\"}");
  std::vector<std::byte> block;
  // The size excludes its own four bytes, so the payload is built first and measured here.
  putU32(block, static_cast<std::uint32_t>(payload.size()));
  block.insert(block.end(), payload.begin(), payload.end());
  return block;
}

constexpr std::uint32_t vkControl = 0x11;
constexpr std::uint32_t vkC = 0x43;
constexpr std::uint32_t vkV = 0x56;
constexpr std::uint32_t vkZ = 0x5A;
constexpr std::uint32_t vkDelete = 0x2E;
constexpr std::uint32_t vkInsert = 0x2D;
constexpr std::uint32_t vkShift = 0x10;

// Accepts the generic code as well as the left and right ones, since a sender may use any of the
// three.
bool isControl(std::uint32_t vk) { return vk == vkControl || vk == input::vk::lControl || vk == input::vk::rControl; }
bool isShift(std::uint32_t vk) { return vk == vkShift || vk == input::vk::lShift || vk == input::vk::rShift; }

}  // namespace

// Selection start plus length stays within the text; replace, substr and erase rely on it. The two
// window handles are set in the constructor and then read without the mutex, while element and
// runtimeId can change with a paste and need it.
struct ScriptedField::State {
  input::InputTestControl& input;
  AutomationTestControl& automation;
  clipboard::ClipboardTestControl& clipboard;
  mutable std::mutex mutex;
  ScriptedFieldOptions options;
  input::WindowHandle window = 0;
  ElementId element = 0;
  clipboard::WindowId clipboardWindow = 0;
  std::vector<std::int32_t> runtimeId;
  std::u16string text;
  std::size_t selectionStart = 0;
  std::size_t selectionLength = 0;
  bool controlDown = false;
  bool shiftDown = false;
  std::vector<std::pair<std::u16string, std::size_t>> undoStack;  // text, caret
  // Due time and text of each delayed paste, in the order the keys came.
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::u16string>> latePastes;
  std::vector<std::optional<std::u16string>> pastes;
  int copies = 0;
  int undos = 0;

  State(input::InputTestControl& i, AutomationTestControl& a, clipboard::ClipboardTestControl& c)
      : input(i), automation(a), clipboard(c) {}

  // The full set of facts for a newly added element; publish later refreshes just the ones that
  // change.
  ScriptedElement elementFacts() const {
    ScriptedElement e;
    e.runtimeId = runtimeId;
    e.keyboardFocus = true;
    e.keyboardFocusable = true;
    e.controlType = options.controlType;
    e.processId = options.processId;
    e.className = options.className;
    e.nativeWindow = window;
    e.hasValuePattern = options.valuePattern;
    e.hasTextPattern = options.textPattern;
    e.value = text;
    e.text = text;
    e.selections = {{selectionStart, selectionLength}};
    e.latency = options.behaviour.readLatency;
    return e;
  }

  // Publishes the text and selection to the accessibility tree; the caller holds the mutex.
  void publish() {
    automation.update(element, [&](ScriptedElement& e) {
      e.value = text;
      e.text = text;
      e.selections = {{selectionStart, selectionLength}};
      e.latency = options.behaviour.readLatency;
    });
  }

  // Saves the text and caret first, so one undo reverts one insertion; the selection's length is
  // not saved. "ab" with the caret at 1 and "X" inserted becomes "aXb" with the caret at 2. The
  // caller holds the mutex and publishes.
  void replaceSelection(const std::u16string& inserted) {
    undoStack.emplace_back(text, selectionStart);
    text.replace(selectionStart, selectionLength, inserted);
    selectionStart += inserted.size();
    selectionLength = 0;
  }

  void insertPasted(const std::u16string& pasted) {
    if (options.behaviour.showsNoPaste) return;
    std::u16string inserted = pasted;
    if (options.behaviour.appendsLineBreak) inserted += u'\r';
    replaceSelection(inserted);
    // The first insertion left the caret behind its text with nothing selected, so the second
    // lands after it and has an undo step of its own.
    if (options.behaviour.pastesTwice) replaceSelection(inserted);
    if (options.behaviour.recreatesElement) {
      automation.removeElement(element);
      // The last part changes, {42, 1} to {42, 2}, so readers see a different element. runtimeId
      // must not be empty here. The new element is built from the current text, which is why this
      // path returns without publishing.
      runtimeId.back() += 1;
      element = automation.addElement(elementFacts());
      automation.setWindowElement(window, element);
      automation.setFocusedElement(element);
      return;
    }
    publish();
  }

  void onKey(const input::DeliveredKey& key) {
    const bool down = key.message == input::wmKeyDown || key.message == input::wmSysKeyDown;
    std::unique_lock guard(mutex);
    // Modifiers are tracked before the ignoresInput test, so their state stays right if the
    // behaviour is changed while one is held.
    if (isControl(key.event.vkCode)) {
      controlDown = down;
      return;
    }
    if (isShift(key.event.vkCode)) {
      shiftDown = down;
      return;
    }
    if (!down || options.behaviour.ignoresInput) return;
    if (shiftDown && !controlDown && key.event.vkCode == vkInsert) {
      // Copied under the mutex, then called without it: the callback may use the field's own
      // members, which lock the same non-recursive mutex.
      const auto readPrimary = options.behaviour.pastePrimarySelection;
      if (!readPrimary) return;
      guard.unlock();
      const auto pasted = readPrimary();
      guard.lock();
      if (pasted) insertPasted(*pasted);
      return;
    }
    if (controlDown && key.event.vkCode == vkV) {
      // Released for the callbacks and the clipboard read, which may have to wait for a
      // delayed-rendering owner. The order is beforePasteRead, read, afterPasteRead.
      guard.unlock();
      if (options.behaviour.beforePasteRead) options.behaviour.beforePasteRead();
      // As the field's process: open the clipboard and read CF_UNICODETEXT, rendering it if delayed.
      auto pasted = clipboard.pasteText(clipboardWindow);
      if (options.behaviour.afterPasteRead) options.behaviour.afterPasteRead();
      guard.lock();
      // Recorded before any insertion, so a paste without text, a late one and one that is never
      // shown all count.
      pastes.push_back(pasted.text);
      if (!pasted.text) return;
      if (options.behaviour.pasteDelay.count() > 0) {
        // The text is fixed now, but it goes in at whatever selection the field has when runDue
        // applies it.
        latePastes.emplace_back(steadyNow() + options.behaviour.pasteDelay, *pasted.text);
      } else {
        insertPasted(*pasted.text);
      }
    } else if (controlDown && key.event.vkCode == vkC) {
      std::u16string selected = text.substr(selectionStart, selectionLength);
      ++copies;
      const bool editorCopy = options.behaviour.codeEditorCopy;
      const bool fromEmptySelection = selectionLength == 0;
      // With a selection the editor copies just that; with none, the caret's whole line, and the
      // note carries the same flag.
      if (editorCopy && fromEmptySelection) selected = lineAround(text, selectionStart);
      guard.unlock();
      if (editorCopy) {
        namespace cb = platform::clipboard;
        clipboard.copy(
            clipboardWindow,
            {cb::OfferedFormat{cb::cfUnicodeText, cb::ClipboardTestControl::unicodeTextBytes(selected)},
             cb::OfferedFormat{cb::registerClipboardFormat(webCustomDataName), editorNote(fromEmptySelection)}});
      } else {
        clipboard.copyText(clipboardWindow, selected);
      }
    } else if (controlDown && key.event.vkCode == vkZ) {
      // Counted even when there is nothing to undo. An undo saves no entry itself, so there is no
      // redo.
      ++undos;
      if (undoStack.empty()) return;
      text = undoStack.back().first;
      selectionStart = undoStack.back().second;
      selectionLength = 0;
      undoStack.pop_back();
      publish();
    } else if (!controlDown && key.event.vkCode == vkDelete) {
      // At the end of the text with no selection nothing is deleted, and no undo entry is left
      // that would make a later Ctrl+Z appear to do nothing.
      if (selectionLength == 0 && selectionStart >= text.size()) return;
      undoStack.emplace_back(text, selectionStart);
      text.erase(selectionStart, selectionLength == 0 ? 1 : selectionLength);
      selectionLength = 0;
      publish();
    }
  }
};

namespace {

// The fields by window; one listener of the input layer serves them all.
std::mutex registryMutex;
// Weak pointers keep the registry from prolonging a field's life.
std::map<input::WindowHandle, std::weak_ptr<ScriptedField::State>> registry;

// The strong pointer keeps the state alive through onKey even if the field is destroyed meanwhile.
// The registry lock is dropped first, so a callback run by onKey can create or destroy fields.
void dispatchKey(const input::DeliveredKey& key) {
  std::shared_ptr<ScriptedField::State> field;
  {
    std::lock_guard guard(registryMutex);
    if (auto it = registry.find(key.window); it != registry.end()) field = it->second.lock();
  }
  if (field) field->onKey(key);
}

}  // namespace

ScriptedField::ScriptedField(input::InputTestControl& input, AutomationTestControl& automation,
                             clipboard::ClipboardTestControl& clipboard, ScriptedFieldOptions options)
    : state_(std::make_shared<State>(input, automation, clipboard)) {
  auto& s = *state_;
  s.options = std::move(options);
  s.text = s.options.text;
  // The start is clamped first and the length against what remains, so the unsigned subtraction
  // cannot wrap: for "ab", start 5 and length 3 become 2 and 0.
  s.selectionStart = std::min(s.options.selectionStart, s.text.size());
  s.selectionLength = std::min(s.options.selectionLength, s.text.size() - s.selectionStart);
  s.runtimeId = s.options.runtimeId;
  s.window = input.createWindow(input::ScriptedWindow{s.options.processId, s.options.threadId});
  s.clipboardWindow = clipboard.otherApplicationWindow(s.options.processId);
  // Needs the window, text and selection set above, since elementFacts copies them.
  s.element = automation.addElement(s.elementFacts());
  automation.setWindowElement(s.window, s.element);
  {
    std::lock_guard guard(registryMutex);
    registry[s.window] = state_;
  }
  input.setKeyDeliveryListener(dispatchKey);
}

ScriptedField::~ScriptedField() {
  std::lock_guard guard(registryMutex);
  registry.erase(state_->window);
  // The listener serves all fields, so it is taken away with the last one.
  if (registry.empty()) state_->input.setKeyDeliveryListener(nullptr);
}

input::WindowHandle ScriptedField::window() const { return state_->window; }

ElementId ScriptedField::element() const {
  std::lock_guard guard(state_->mutex);
  return state_->element;
}

std::vector<std::int32_t> ScriptedField::runtimeId() const {
  std::lock_guard guard(state_->mutex);
  return state_->runtimeId;
}

void ScriptedField::focus() {
  state_->input.setForegroundWindow(state_->window);
  std::lock_guard guard(state_->mutex);
  // Read under the mutex, because a paste may have replaced the element.
  state_->automation.setFocusedElement(state_->element);
}

std::u16string ScriptedField::text() const {
  std::lock_guard guard(state_->mutex);
  return state_->text;
}

std::pair<std::size_t, std::size_t> ScriptedField::selection() const {
  std::lock_guard guard(state_->mutex);
  return {state_->selectionStart, state_->selectionLength};
}

void ScriptedField::setText(std::u16string text, std::size_t selectionStart, std::size_t selectionLength) {
  std::lock_guard guard(state_->mutex);
  state_->text = std::move(text);
  state_->selectionStart = std::min(selectionStart, state_->text.size());
  state_->selectionLength = std::min(selectionLength, state_->text.size() - state_->selectionStart);
  state_->publish();
}

// Publishes although the text is unchanged, because the read latency is kept on the element.
void ScriptedField::setBehaviour(ScriptedFieldBehaviour behaviour) {
  std::lock_guard guard(state_->mutex);
  state_->options.behaviour = behaviour;
  state_->publish();
}

void ScriptedField::runDue() {
  std::lock_guard guard(state_->mutex);
  const auto now = steadyNow();
  auto& late = state_->latePastes;
  for (auto it = late.begin(); it != late.end();) {
    // A paste is due at the exact moment of its time, not just after it.
    if (it->first <= now) {
      // Applies the behaviour in force now, not the one at the key press. insertPasted leaves
      // latePastes alone, so the iterator stays valid.
      state_->insertPasted(it->second);
      it = late.erase(it);
    } else {
      ++it;
    }
  }
}

std::vector<std::optional<std::u16string>> ScriptedField::pastes() const {
  std::lock_guard guard(state_->mutex);
  return state_->pastes;
}

int ScriptedField::copies() const {
  std::lock_guard guard(state_->mutex);
  return state_->copies;
}

int ScriptedField::undos() const {
  std::lock_guard guard(state_->mutex);
  return state_->undos;
}

}  // namespace murmurquill::platform::uia
