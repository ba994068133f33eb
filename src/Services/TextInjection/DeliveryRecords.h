#pragma once
// The vocabulary that text delivery and the target interaction service share: why an insertion
// failed, what a dispatch of key input achieved, one read of the target field, and one look at the
// field after the application's own input. Value records without behaviour.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace murmurquill {

enum class InsertionFailureReason : std::int32_t {
  manualFieldSelectionRequired = 0,
  targetHandleMissing = 1,
  initialTargetValidationFailed = 2,
  clipboardCaptureFailed = 3,
  clipboardStageFailed = 4,
  clipboardRecaptureFailed = 5,
  prePasteTargetValidationFailed = 6,
  pasteDispatchFailed = 7,
  pasteNotConsumedOrVerified = 8,
  windowUnavailable = 9,
  foregroundChanged = 10,
  processChanged = 11,
  targetElevated = 12,
  securityQueryFailed = 13,
  nativeKeyboardTargetUnavailable = 14,
  focusContextMissing = 15,
  focusTrackingUnavailable = 16,
  nativeFocusChanged = 17,
  focusEventChanged = 18,
  uiaFocusUnavailable = 19,
  uiaIdentityChanged = 20,
  controlDisabled = 21,
  passwordControl = 22,
  controlOffscreen = 23,
  readOnlyQueryFailed = 24,
  valueReadOnly = 25,
  textReadOnly = 26,
  keyboardTargetUnavailable = 27,
  queuedTargetUnavailable = 28,
  queuedTargetChanged = 29,
  clipboardChanged = 30,
  documentReadUnavailable = 31,
};

// The snake_case name reported for a reason; "unknown" outside 0 to 31.
std::string_view insertionFailureReasonName(InsertionFailureReason reason);

enum class DispatchStatus : std::int32_t { notDispatched = 0, failed = 1, dispatched = 2, partial = 3, unknown = 4 };

struct DispatchOutcome {
  DispatchStatus status = DispatchStatus::notDispatched;
  std::optional<std::string> detail;
};

struct FieldRead {
  std::u16string text;
  std::uint64_t textOffset = 0;
  bool complete = true;
  std::chrono::steady_clock::time_point startedAt{};
  std::chrono::steady_clock::time_point readAt{};
  std::string method = "uia_text_pattern";
  std::optional<std::string> identity;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> selection;  // start, length
};

enum class ObservationVerdict : std::int32_t { Matched = 0, Mismatch = 1, Unavailable = 2 };

struct ReadbackObservation {
  ObservationVerdict verdict = ObservationVerdict::Unavailable;
  std::string reason = "baseline_unavailable";
  std::optional<FieldRead> fieldRead;
  std::optional<std::u16string> confirmedText;
};

}  // namespace murmurquill
