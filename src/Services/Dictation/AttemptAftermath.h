#pragma once
// What the controller keeps of attempts that have ended, apart from the running one
// (`CurrentAttempt.h`): the result the user may still act on. What it takes to offer an attempt
// again, and the retry or recovery in flight, is `RecoveryStateMachine.h`'s. Guarded by the
// controller's mutex.

#include <memory>
#include <optional>
#include <string>

#include "Services/Audio/Recordings/RecordingArtifactStoreInterfaces.h"
#include "Services/Dictation/AttemptHistoryRows.h"
#include "Services/Dictation/DictationRecords.h"
#include "Services/Dictation/DictationRetry.h"
#include "Services/Dictation/DictationSession.h"
#include "Services/TextInjection/Service/TextInjectionInterfaces.h"
#include "Services/Transcription/TranscriptionRecords.h"

namespace murmurquill {

// What the last attempt left for the user's next action: an edit's result and its undo, the
// dictation offered for copying by hand, and its final transcript or failure. A new attempt
// replaces it.
struct LastAttemptResult {
  std::optional<EditResult> editResult;
  std::optional<EditUndoRecord> undoRecord;
  std::optional<LastDeliveredDictation> lastDictation;
  std::optional<FallbackMetricContext> fallbackContext;
  std::optional<TranscriptionResult> lastFinalResult;
  std::optional<TranscriptionFailureKind> lastFailureKind;

  // The edit's result goes, and its undo with it.
  void forgetEdit() {
    editResult.reset();
    undoRecord.reset();
  }
};

}  // namespace murmurquill
