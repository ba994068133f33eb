#pragma once
// One bound text field of another application, named by a captured TargetSnapshot: binding it
// (resolveFocusedField), its identity key, whether it still has the foreground, reading its text
// within bounds (readFieldText), re-binding it when the application re-created it, and reporting
// its changes to a receiver.
//
// Contract:
//  1. A reader belongs to one thread (its owner's): every operation, destruction included, runs
//     there; it takes no lock. COM must be initialised on that thread before makeUiaFieldReader.
//  2. A reader has its own automation object with a 100 ms connection and 200 ms transaction
//     time-out, so an unresponsive application costs a bounded wait; window messages wait at most
//     50 ms and give up on a hung thread. Nothing throws: a failed call counts as "no answer".
//  3. resolveFocusedField binds at most once per reader (make a new reader per binding). On false
//     it writes the coarse category to `categoryOut` and the detail to status().reason; the reader
//     keeps whatever it had reached and should be discarded.
//  4. The identity key is "pid:processStart:window:elementKey" (numbers in unsigned decimal; the
//     element key "uia:" + runtime id, or "native:" + window for a Scintilla window bound
//     natively), followed by ":provider:pid:start" for a field of a hosted editor process,
//     ":doc:pointer" for a Scintilla document and ":tab:runtimeId" for the selected tab of a tabbed
//     editor. Keys are compared as exact bytes.
//  5. Change signals reach the receiver given to subscribeChanges on UI Automation's threads with
//     the observation label; a receiver that is gone, or a signal after unsubscribeChanges, is
//     dropped. Destruction unsubscribes.
//  6. readFieldText never returns more than 20000 UTF-16 units; a longer field is read as a window
//     of at most 2 x 10000 units around the insertion point (complete false, textOffset set).

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "Services/Focus/CaptureTargetPolicy.h"
#include "Services/Focus/PairReadSignal.h"
#include "Services/Focus/TargetRecords.h"
#include "platform/uia/Automation.h"

namespace murmurquill {

inline constexpr std::size_t fieldReadLimit = 20000;

struct FieldResolveRequest {
  std::string observationLabel;  // empty when binding a dictation field
  TargetSnapshot snapshot;
  std::optional<std::uint64_t> expectedCaretOffset;  // UTF-16 units; where the inserted text ends
  std::u16string expectedText;                       // the inserted text; empty for a dictation field
};

struct FieldResolveStatus {
  std::string reason;  // detail of the last failed step; empty after a successful resolve
  std::optional<std::int64_t> controlType;
  std::optional<bool> keyboardFocusable;
};

struct InsertionAnchor {
  std::optional<std::uint64_t> caretOffset;  // UTF-16 units before the insertion point
  std::uint64_t insertedLength = 0;
};

enum class FieldReadStatus : std::int32_t { textPresent = 0, textBlank = 1, notRead = 3, documentChanged = 4 };

struct FieldReadResult {
  FieldReadStatus status = FieldReadStatus::notRead;
  std::u16string text;
  std::uint64_t sequence = 0;   // the reader's read count after this read (1 for the first)
  std::int64_t startedMs = 0;   // steady-clock ms (platform clock) when the read began
  std::int64_t observedMs = 0;  // steady-clock ms of the last observation made
  std::optional<std::uint64_t> textOffset = 0;
  bool complete = true;  // false when `text` is a window of a longer text
  std::string purpose = "poll";
  // "uia_text_pattern", "uia_value_pattern", "uia_legacy_accessible", "win32_window_text" or empty.
  std::string method;
  std::string controlTypeName;
  // "invalid_element", "document_changed", "secure_input", "range_unavailable", "read_unavailable",
  // "invalid_text"; empty after a read that gave text.
  std::string reason;
  std::optional<bool> capturedElementBound;
  bool rebound = false;  // the field was re-bound during this read
  std::optional<std::string> snapshotIdentity;
  std::optional<ElementDescriptor> elementDescriptor;
  std::string identityKey;
  std::string readerControlTypeName;
  bool placeholderDetected = false;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> selection;  // start, length within `text`
  std::string fieldKind;
  std::optional<std::u16string> placeholder;
  std::optional<std::uint64_t> sourceLength;
};

// The purposes of the bound dictation field; any other purpose is a plain read.
inline constexpr std::string_view dictationBaselinePurpose = "dictation_baseline";
inline constexpr std::string_view dictationPurpose = "dictation";

// UI Automation's handler of a bound field's events: forwards text-changed (selection changed for
// the text-selection event) and property-changed events to a weakly held receiver with the label.
// Its state never changes after construction, so it is safe on any event thread.
class ReadSignal final : public platform::uia::IAutomationEventHandler,
                         public platform::uia::IPropertyChangedEventHandler {
 public:
  ReadSignal(std::weak_ptr<IWindowsPairReadSignal> receiver, std::string observationLabel);
  platform::hresult handleAutomationEvent(const platform::uia::Element& sender, std::int32_t eventId) override;
  platform::hresult handlePropertyChangedEvent(const platform::uia::Element& sender, std::int32_t propertyId,
                                               const platform::uia::PropertyValue& value) override;

 private:
  const std::weak_ptr<IWindowsPairReadSignal> receiver_;
  const std::string label_;
};

class UiaFieldReader {
 public:
  UiaFieldReader(UiaFieldReader&&) noexcept;
  UiaFieldReader& operator=(UiaFieldReader&&) noexcept;
  ~UiaFieldReader();

  bool resolveFocusedField(const FieldResolveRequest& request, std::string& categoryOut);
  // The cheap check before every read: same process, same document or tab, the window in the
  // foreground, and the bound field (or native focus window) still focused.
  bool isForegroundUnchanged();
  void readFieldText(FieldReadResult& resultOut, std::string_view purpose);
  void subscribeChanges(std::weak_ptr<IWindowsPairReadSignal> receiver);
  void unsubscribeChanges();
  void setInsertionAnchor(const InsertionAnchor& anchor);

  const FieldResolveStatus& status() const;
  const std::string& controlTypeName() const;
  const std::string& identityKey() const;
  const CaptureTargetClass& classification() const;
  std::uint64_t processStartTime() const;

  struct State;

 private:
  explicit UiaFieldReader(std::unique_ptr<State> state);
  friend UiaFieldReader makeUiaFieldReader();
  std::unique_ptr<State> state_;
};

UiaFieldReader makeUiaFieldReader();

// True when `text` is only the placeholder an editor shows in its empty field (a "placeholder"
// child holding the text beside a trailing break). Every call is made before `deadline` and
// counts only when it answered by then; anything late, failed or unexpected answers false.
bool isPlaceholderOnly(const std::shared_ptr<platform::uia::Automation>& automation,
                       const platform::uia::Element& element, std::u16string_view text,
                       std::chrono::steady_clock::time_point deadline);

// Control type label of the field reader: "ComboBox", "Edit", "Text", "Custom", "Group",
// "Document", "Pane", else "Unknown".
std::string_view controlTypeLabel(std::int64_t controlType);

}  // namespace murmurquill
