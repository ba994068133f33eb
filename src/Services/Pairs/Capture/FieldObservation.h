#pragma once
// The records in which the observation of a watched text field reaches pair capture: `FieldRead`,
// one observation of a field; `FieldReading`, one reading of its text; `PairKeyKind`, the class of
// a key press. All times are steady-clock milliseconds. Plain values; copied between threads.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace murmurquill::pairs {

enum class PairKeyKind : std::int32_t {
  send = 0,      // Enter that sends (no Shift, no Alt)
  deletion = 1,  // Backspace, Delete, cut
  undo = 2,      // the undo and redo shortcuts
  paste = 3,
  typing = 4,   // a character key
  command = 5,  // another shortcut or a function key
  newline = 6,  // Enter with Shift or Alt
  other = 7,    // navigation and the rest
};

struct TextSelection {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
  friend bool operator==(const TextSelection&, const TextSelection&) = default;
};

// The ownership snapshot of one reading (made by ownership tracking); opaque here.
struct PairOwnershipFrame;

struct FieldReading {
  std::int32_t status = 0;  // 0 text read, 1 blank, 2 placeholder only, 3 and 4 unreadable
  std::u16string text;
  std::uint64_t sequence = 0;  // increasing per field; set when the coordinator accepts the reading
  std::int64_t startMs = 0;
  std::int64_t endMs = 0;
  std::optional<std::uint64_t> windowOffset;  // where `text` starts when only a window was read
  std::optional<std::uint64_t> totalLength;   // the whole value's length in units, when known
  bool completeRead = false;
  std::string reason;  // "poll", "notification", "focus", "on_key", "on_switch", "after_input", …
  std::string readPath;
  std::string elementRole;
  // Rebind data: set when the reading comes from a newly bound element.
  bool rebind = false;
  std::optional<std::string> elementKey;
  std::string elementIdentity;
  std::optional<std::string> elementDescription;
  std::string fieldRole;
  std::string boundRole;
  std::optional<std::u16string> valueText;
  std::optional<TextSelection> caret;
  std::optional<bool> matchedElement;
  bool restoredDraft = false;
  std::string statusReason;  // "invalid_text", "invalid_element", …
  std::shared_ptr<const PairOwnershipFrame> ownershipFrame;

  bool isContent() const { return status == 0; }
  bool isBlank() const { return status == 1; }
  bool isPlaceholder() const { return status == 2; }
  bool isUnreadable() const { return status > 2; }
  // The field's length: its total length when known, else the text's length of a complete read.
  std::optional<std::uint64_t> fieldLength() const {
    if (totalLength) return totalLength;
    if (completeRead) return text.size();
    return std::nullopt;
  }
};

enum class FieldReadKind : std::int32_t {
  readFinished = 0,
  keyPress = 1,
  focusReturned = 2,
  focusLeft = 3,
  destroyed = 5,  // 4 is not used
  otherApplication = 6,
  processQuit = 7,
  newDictation = 8,
  tick = 9,
  closeFor = 10,
  mouseInput = 11,
};

struct FieldRead {
  FieldReadKind kind = FieldReadKind::readFinished;
  std::int64_t time = 0;
  PairKeyKind keyKind = PairKeyKind::other;  // meaningful for key presses only
  std::optional<FieldReading> reading;       // only for finished reads
  std::string text;                          // the close reason of `closeFor`, such as "secure_input"
};

// What the coordinator itself makes: kind 8 before a nested insertion and kind 10 on suspension,
// both with key kind 7 and no reading.
inline FieldRead coordinatorFieldRead(FieldReadKind kind, std::int64_t time, std::string reason = {}) {
  return FieldRead{kind, time, PairKeyKind::other, std::nullopt, std::move(reason)};
}

}  // namespace murmurquill::pairs
