#pragma once
// The captured dictation target and the records it holds, filled on the focus worker and copied
// unchanged into every later step of a dictation or edit. Value records; copies of a snapshot share
// its one pending browser page result.

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "Services/Focus/ApplicationIdentity.h"
#include "Services/Focus/FocusActivity.h"
#include "Services/Foundation/Text/Identifiers.h"
#include "Services/Pairs/Vocabulary/SourcePageAddress.h"
#include "platform/uia/Automation.h"

namespace murmurquill {

enum class Editability : std::int32_t { editable = 0, notEditable = 1, undetermined = 2 };

struct FieldTraits {
  Editability editability = Editability::undetermined;
  bool acceptsKeyboard = false;
  bool canReadSelection = false;
  bool preferCopySelection = false;
  std::int32_t editConfirmation = 0;
  bool acceptAppCopy = false;
  bool searchField = false;
  bool textInputRole = false;

  friend bool operator==(const FieldTraits&, const FieldTraits&) = default;
};

struct ScintillaSelection {
  std::uint64_t documentPointer = 0;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::string text;  // UTF-8 bytes of the selection

  friend bool operator==(const ScintillaSelection&, const ScintillaSelection&) = default;
};

struct FieldTextCapture {
  std::string selectedText;
  std::string lineText;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> selectionRange;  // start, length
  std::string precedingText;
  std::optional<ScintillaSelection> scintillaSelection;

  friend bool operator==(const FieldTextCapture&, const FieldTextCapture&) = default;
};

struct ElementDescriptor {
  std::int32_t controlType = 0;
  std::u16string automationId;
  std::u16string className;
  std::u16string frameworkId;
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool boundsValid = false;

  friend bool operator==(const ElementDescriptor&, const ElementDescriptor&) = default;
};

struct HostedEditor {
  std::string hostKey;
  std::uint32_t processId = 0;
  std::uint64_t processStartTime = 0;

  friend bool operator==(const HostedEditor&, const HostedEditor&) = default;
};

enum class EditSelectionSource : std::int32_t { Uia = 0, Clipboard = 1 };

struct EditSelection {
  EditSelectionSource source = EditSelectionSource::Uia;
  std::string text;
  std::uint64_t start = 0;
  std::uint64_t length = 0;
  bool rangeKnown = false;
  std::string textBefore;
  std::string textAfter;

  friend bool operator==(const EditSelection&, const EditSelection&) = default;
};

struct BrowserPageReadResult {
  std::optional<BrowserPage> page;
  std::string reason;
  friend bool operator==(const BrowserPageReadResult&, const BrowserPageReadResult&) = default;
};

struct TargetSnapshot {
  SessionId sessionId;
  ApplicationIdentity application;
  WindowHandle window = 0;
  std::string targetId;
  std::optional<std::string> elementKey;
  FieldTraits traits;
  FieldTextCapture text;
  std::chrono::steady_clock::time_point requestTime{};
  bool manualRequired = false;
  std::optional<EditSelection> selection;
  std::optional<ElementDescriptor> descriptor;
  std::optional<NativeFocusState> nativeFocus;
  // Pending one-shot page read shared by every copy; invalid when no read was started.
  std::shared_future<BrowserPageReadResult> browserPage;
  std::optional<HostedEditor> hostedEditor;
  std::optional<std::string> documentId;
};

// One request to the focus worker: a capture, or (with pageReadSnapshot) a browser page read.
struct CaptureRequest {
  std::string expectedTargetId;
  SessionId sessionId;
  std::chrono::steady_clock::time_point requestTime{};
  std::promise<std::optional<TargetSnapshot>> snapshotPromise;
  std::promise<BrowserPageReadResult> browserPagePromise;
  std::string elementHint;
  std::optional<TargetSnapshot> pageReadSnapshot;
  // The time the capture's automation calls waited for the field's application to answer them,
  // which the requester's budget leaves out.
  std::shared_ptr<platform::uia::AnsweredWaitAccount> answeredWait =
      std::make_shared<platform::uia::AnsweredWaitAccount>();
};

// "{pid}:{window in lower-case hex}", the form every target id takes.
std::string formatTargetId(std::uint32_t processId, WindowHandle window);

}  // namespace murmurquill
