#pragma once
// The delivery step of a dictation: the request that hands a transcript to text delivery, and what
// the delivery's answer means for the attempt: how the attempt ends, what its analytics report of
// the insertion, and which growth facts the answer proves.
//
// Contract: both functions are pure and may run on any thread.

#include <cstdint>
#include <optional>
#include <string>

#include "Services/Dictation/DictationSession.h"
#include "Services/TextInjection/Service/TextInjectionInterfaces.h"

namespace murmurquill {

// How a dictation ends after its delivery answered.
enum class DeliveryEnding : std::int32_t {
  delivered,   // the text reached the field
  manualCopy,  // the text is kept for the user to copy by hand
  failed,      // any other answer
};

struct DeliveryVerdict {
  DeliveryEnding ending = DeliveryEnding::failed;
  // The attempt's report of the insertion.
  bool insertSuccess = false;
  std::string verificationStatus;  // "verified", "not_found" or "unavailable"
  std::optional<std::string> verificationReason;
  std::optional<std::string> failureReason;  // only for a failed delivery
  // The key the attempt ends with: a kept text's own, or for a failure its own or "Insertion.Failed".
  std::optional<std::string> errorKey;
  // Growth facts, only for a paste that was dispatched without a failure and not found missing:
  // a real dictation (0 read back in the field, 1 the target took the clipboard, 2 no probe could
  // tell; none when the clipboard was never asked for) and, when read back, a dictionary applied.
  std::optional<std::int32_t> realDictationVariant;
  bool dictionaryApplied = false;
};

DeliveryVerdict judgeDeliveryResult(const DeliveryResult& result);

// What the edit service's answer means for the running edit of `selectedText`, which ends with
// `finalText` (the applied text, else the transcript's).
struct EditVerdict {
  // A real edit's growth fact: 0 applied and confirmed, 1 unverified after the clipboard was asked
  // for; none when the edit changed nothing or was not confirmed.
  std::optional<std::int32_t> realEditVariant;
  // The edit's row is written completed (applied, or put in unconfirmed); failed otherwise.
  bool rowCompleted = false;
  // The edit's report, with the reason it was not applied; none for an unconfirmed one.
  bool reported = false;
  std::optional<std::string> reportedFailure;
  // An unconfirmed edit keeps no result to undo and ends offering its text for copying by hand.
  bool unconfirmed = false;
  bool manualCopy = false;
  TranscriptionOutcome outcome = TranscriptionOutcome::editNotApplied;
};
EditVerdict judgeEditAnswer(const EditApplyResult& result, const std::string& selectedText,
                            const std::optional<std::string>& finalText);

// An edit's transcript that asks for no edit, or is unclear: the reason its row and report give
// ("no_op" or "unclear", with the service's own reason after a colon), and the refusal the user sees.
struct DeclinedEdit {
  std::string reason;
  EditFailureKind refused = EditFailureKind::couldNotEdit;
};
DeclinedEdit judgeDeclinedEdit(const TranscriptionResult& result);

// The request that delivers `text` for the session; a dictation outside practice carries what pair
// capture needs to watch the field afterwards. Progress and the stop token are the caller's.
// The plan that replaces the edit's selection (as the session read it) with `replacement`.
// Progress and the stop token are the caller's.
EditPlan editPlanFor(const DictationSession& session, const std::u16string& replacement);

DeliveryRequest dictationDeliveryRequest(const DictationSession& session, const std::string& text,
                                         const std::optional<std::string>& audioId);

}  // namespace murmurquill
