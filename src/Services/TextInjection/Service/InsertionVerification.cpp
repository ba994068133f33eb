/*
 * Decides whether inserted text really arrived by comparing the target field after the edit with
 * its state before, and turns the outcome into telemetry. A check makes one comparison;
 * observeUntilStable repeats a check until a match has held long enough, time runs out or a stop
 * condition ends it. Two signals run beside the text: a changed activity generation means input
 * came in between, so the field no longer speaks for the edit alone, and a clipboard request shows
 * that the text was asked for, not where it landed. Baselines and generations therefore have to be
 * captured before the edit is sent.
 */
#include "Services/TextInjection/Service/InsertionVerification.h"

#include <algorithm>

#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/TextInjection/InsertionTextRules.h"
#include "Services/TextInjection/Service/PrimarySelectionStaging.h"
#include "platform/core/Clock.h"
#include "platform/uia/Automation.h"

namespace murmurquill {

namespace {

// Two absent identities count as equal, so a field that reports none can still be compared; one
// absent and one present differ.
bool sameIdentity(const std::optional<std::string>& a, const std::optional<std::string>& b) { return a == b; }

}  // namespace

// With a selection that fits the baseline, the place of the edit is known: the text around it must
// be intact and the middle is compared with line break tolerance. Otherwise the place is inferred
// from the lengths and the common prefix and suffix, and the inserted text must occur exactly.
bool readbackMatchesInsertion(std::u16string_view baseline, std::u16string_view current, std::u16string_view inserted,
                              const std::optional<std::pair<std::uint64_t, std::uint64_t>>& selection) {
  const std::size_t w = baseline.size();
  const std::size_t v = current.size();
  const std::size_t n = inserted.size();
  if (selection && selection->first + selection->second <= w) {
    // Replacing "cat" with "cat" leaves the same field as a paste that never arrived, so an
    // unchanged text is not accepted as a match.
    if (current == baseline) return false;
    const std::size_t s = static_cast<std::size_t>(selection->first);
    const std::size_t length = static_cast<std::size_t>(selection->second);
    const std::size_t tail = w - s - length;
    // Keeps the parts before and after the selection from overlapping in current, and the unsigned
    // subtraction below from wrapping. Baseline "aba" with "b" selected needs at least two
    // characters, so a current text of "a" fails here.
    if (v < s + tail) return false;
    if (current.substr(0, s) != baseline.substr(0, s)) return false;
    if (current.substr(v - tail) != baseline.substr(w - tail)) return false;
    const std::u16string_view middle = current.substr(s, v - s - tail);
    if (equalByLineBreakForm(middle, inserted)) return true;
    // When the selection reaches the end of the field, a final line break may be missing from what
    // is read, so "hi" also matches an inserted "hi" plus line break. With text after the
    // selection, the break has to be there.
    if (s + length == w) {
      if (auto shorter = withoutTrailingLineBreak(inserted)) return equalByLineBreakForm(middle, *shorter);
    }
    return false;
  }
  // The field must have grown by exactly the inserted length. v < n is tested before v - n because
  // the sizes are unsigned.
  if (n == 0 || v == w || v < n || v - n != w) return false;
  std::size_t prefix = 0;
  while (prefix < w && prefix < v && baseline[prefix] == current[prefix]) ++prefix;
  std::size_t suffix = 0;
  while (suffix < w && suffix < v && baseline[w - 1 - suffix] == current[v - 1 - suffix]) ++suffix;
  // An insertion at p leaves the first p and the last w - p characters matching, so p lies between
  // w - suffix and prefix. "hello" becoming "hel biglo" gives prefix 3 and suffix 2, so " big"
  // must start at 3. Repeated letters widen the range: "aa" becoming "aaa" allows 0 to 2. The
  // first occurrence is enough to test, since later ones lie even further right.
  const std::size_t from = w - std::min(suffix, w);
  const std::size_t found = current.find(inserted, from);
  return found != std::u16string_view::npos && found <= prefix;
}

// State carries over between passes through readback: the intervened flag, the first change note
// and the start of a conclusive run. The same object must therefore serve the whole delivery.
bool checkDeliveryReadback(DeliveryReadback& readback, ITargetInteractionService& targets, const TargetSnapshot& target,
                           const std::function<void(const ReadbackObservation&)>& publish) {
  if (readback.baseline) readback.observation = targets.verifyEdit(target, *readback.baseline, readback.insertedText);
  bool conclusive = false;
  const bool fieldUsableAtStart = readback.fieldBaselineUsable && readback.fieldBaseline && readback.boundField;
  if (fieldUsableAtStart) {
    // Replaces what verifyEdit found, and stands if the read fails or comes from another method or
    // element, whose text can't be compared with the baseline.
    readback.observation =
        ReadbackObservation{ObservationVerdict::Unavailable, "readback_failed", std::nullopt, std::nullopt};
    auto read = readback.boundField->readField();
    if (read && read->method == readback.fieldBaseline->method &&
        sameIdentity(read->identity, readback.fieldBaseline->identity)) {
      const bool match = readbackMatchesInsertion(readback.fieldBaseline->text, read->text, readback.insertedText,
                                                  readback.fieldBaseline->selection);
      readback.observation.verdict = match ? ObservationVerdict::Matched : ObservationVerdict::Mismatch;
      readback.observation.reason = match ? "" : "inserted_text_mismatch";
      readback.observation.fieldRead = read;
      conclusive = readback.unchangedIsConclusive && read->text == readback.fieldBaseline->text;
    }
    // Sampled after the read, so that input during the read discards even a match. A generation
    // present on just one side also counts as a change here. Clearing fieldBaselineUsable makes
    // this lasting: later passes no longer read the bound field.
    const auto generation = targets.currentActivityGeneration();
    if (generation != readback.generationAtStart || readback.inputIntervened) {
      readback.inputIntervened = true;
      readback.fieldBaselineUsable = false;
      readback.observation.verdict = ObservationVerdict::Unavailable;
      readback.observation.reason = "input_intervened";
      conclusive = false;
    }
  }
  const auto& observation = readback.observation;
  // firstConclusiveAt marks the start of an unbroken run of reads showing that the text did not
  // arrive. Conclusive reads at 100 and 150 ms keep 100; an inconclusive pass at 200 clears it,
  // and the next run starts afresh.
  if (conclusive) {
    if (!readback.firstConclusiveAt) readback.firstConclusiveAt = observation.fieldRead->readAt;
  } else if (readback.expectedFieldText && observation.verdict == ObservationVerdict::Mismatch &&
             observation.fieldRead && observation.fieldRead->complete &&
             observation.fieldRead->method == "uia_value_pattern" &&
             observation.fieldRead->text == *readback.expectedFieldText) {
    if (!readback.firstConclusiveAt) readback.firstConclusiveAt = observation.fieldRead->readAt;
  } else {
    readback.firstConclusiveAt.reset();
  }
  readback.unverifiable =
      observation.verdict == ObservationVerdict::Unavailable &&
      (observation.reason == "baseline_unavailable" || observation.reason == "readback_unsupported");
  // An observation marked input_intervened keeps its fieldRead, so such a read is published too.
  if (readback.publishReadbackEvents && observation.fieldRead && publish) publish(observation);
  if (!readback.changeNote && observation.verdict == ObservationVerdict::Unavailable &&
      (observation.reason == "target_app_changed" || observation.reason == "target_element_changed")) {
    readback.changeNote = observation.reason;
  }
  // Also catches input on passes without a bound field read, and during publish. The return value
  // does not reflect this flag, so a caller must look at inputIntervened beside it.
  const auto generation = targets.currentActivityGeneration();
  if (generation && readback.generationAtStart && *generation != *readback.generationAtStart) {
    readback.inputIntervened = true;
  }
  return observation.verdict == ObservationVerdict::Matched;
}

// The order of the branches is the precedence: a change of target or user input outranks even a
// confirmed result. The last branch is left for a match that did not hold long enough before the
// observation finished.
void applyVerificationVerdict(DeliveryTelemetry& telemetry, const ReadbackObservation& observation,
                              ObservationResult result, bool inputIntervened,
                              const std::optional<std::string>& changeNote) {
  telemetry.resultAt = platform::steadyNow();
  telemetry.verification = "unverifiable";
  if (changeNote) {
    telemetry.verificationReason = *changeNote;
  } else if (inputIntervened) {
    telemetry.verificationReason = "input_intervened";
  } else if (result == ObservationResult::Confirmed) {
    telemetry.verification = "verified";
    telemetry.verificationReason.reset();
  } else if (observation.verdict == ObservationVerdict::Unavailable) {
    telemetry.verificationReason = observation.reason;
  } else if (observation.verdict == ObservationVerdict::Mismatch) {
    telemetry.verification = "mismatch";
    telemetry.verificationReason = observation.reason;
  } else {
    telemetry.verificationReason = result == ObservationResult::TimedOut ? "verification_timeout" : "observation_ended";
  }
}

ObservationResult TextInjectionService::Impl::observeUntilStable(std::int64_t budgetMs, std::int64_t pollMs,
                                                                 std::int64_t stableMs,
                                                                 const std::function<bool()>& check,
                                                                 const std::function<bool()>& stop,
                                                                 const SessionId& sessionId) {
  // The budget is for our own work: the time the checks' automation calls waited for the field's
  // application to answer (over the accessibility bus, round trips that a loaded machine makes
  // slow) moves the deadline on, up to its own bound; a call that timed out moves nothing.
  const auto start = platform::steadyNow();
  const auto answered = std::make_shared<platform::uia::AnsweredWaitAccount>();
  const auto deadline = [&] {
    // With a budget of 1000 ms and 300 ms of answered waiting, the deadline is 1300 ms after the
    // start. It is computed anew at each use because checks add to the account.
    return start + std::chrono::milliseconds(budgetMs) +
           std::min<std::chrono::steady_clock::duration>(answered->waited(), platform::uia::answeredWaitAllowance);
  };
  std::optional<std::chrono::steady_clock::time_point> runStart;
  for (bool first = true;; first = false) {
    if (stop()) return ObservationResult::Ended;
    // The first pass skips this test, so even a zero budget gets one check unless stop already
    // holds.
    if (!first && platform::steadyNow() >= deadline()) return ObservationResult::TimedOut;
    bool held = false;
    {
      const platform::uia::ScopedAnsweredWaitAccount counting(answered);
      held = check();
    }
    // Asked again because the session may be cancelled or input may arrive during the check; that
    // outranks a match just found.
    if (stop()) return ObservationResult::Ended;
    const auto now = platform::steadyNow();
    if (held) {
      if (!runStart) runStart = now;
      // The run counts from the end of its first successful check. With stableMs 200, a run
      // starting at 50 confirms at 250 or later, while a failed check in between starts the count
      // over. This comes before the deadline test, so a check that completes the run late still
      // confirms.
      if (now - *runStart >= std::chrono::milliseconds(stableMs)) return ObservationResult::Confirmed;
    } else {
      runStart.reset();
    }
    if (now >= deadline()) return ObservationResult::TimedOut;
    const std::int64_t remaining = millisecondsUntil(deadline());
    // A sleep is at least 1 ms unless less remains, which prevents a busy loop when pollMs is
    // zero, and it is cut to the time left: 20 ms remaining with a 50 ms poll sleeps 20.
    if (!sleepUnlessCancelled(sessionId, std::min(std::max<std::int64_t>(pollMs, 1), remaining))) {
      return ObservationResult::Ended;
    }
  }
}

namespace {

// Only two present, different generations count as input since the edit.
bool generationChanged(std::optional<std::uint64_t> before, std::optional<std::uint64_t> now) {
  return before && now && *before != *now;
}

bool isChangeNote(const ReadbackObservation& observation) {
  return observation.verdict == ObservationVerdict::Unavailable &&
         (observation.reason == "target_app_changed" || observation.reason == "target_element_changed");
}

}  // namespace

// Telemetry is optional and receives the detailed reason; the return value carries an observation
// just for a confirmed edit, and a default one otherwise.
ReadbackObservation TextInjectionService::Impl::confirmEditByReadback(const SessionId& sessionId,
                                                                      const TargetSnapshot& target,
                                                                      const std::optional<InsertionBaseline>& baseline,
                                                                      std::optional<std::uint64_t> generationBefore,
                                                                      std::u16string_view replacement,
                                                                      const char* stage, DeliveryTelemetry* telemetry) {
  if (!baseline) {
    if (telemetry) {
      telemetry->verification = "unverifiable";
      telemetry->verificationReason = "baseline_unavailable";
      telemetry->resultAt = platform::steadyNow();
    }
    return {};
  }
  ReadbackObservation observation;
  std::optional<std::string> changeNote;
  const auto check = [&] {
    // Tested before reading, so that text the user may have changed is not taken as proof; the
    // stop condition then ends the loop.
    if (generationChanged(generationBefore, targets.currentActivityGeneration())) {
      observation =
          ReadbackObservation{ObservationVerdict::Unavailable, "input_intervened", std::nullopt, std::nullopt};
      return false;
    }
    observation = targets.verifyEdit(target, *baseline, replacement);
    if (!changeNote && isChangeNote(observation)) changeNote = observation.reason;
    return observation.verdict == ObservationVerdict::Matched;
  };
  const auto stop = [&] {
    return isSessionCancelled(sessionId) || generationChanged(generationBefore, targets.currentActivityGeneration());
  };
  const auto result = observeUntilStable(timing.editConfirmationMs, timing.observationPollMs,
                                         timing.observationStableMs, check, stop, sessionId);
  const bool confirmed = result == ObservationResult::Confirmed;
  // Input arriving after the confirmation does not take it back.
  const bool intervened = !confirmed && generationChanged(generationBefore, targets.currentActivityGeneration());
  if (telemetry) {
    telemetry->resultAt = platform::steadyNow();
    telemetry->verification = "unverifiable";
    if (changeNote) {
      telemetry->verificationReason = *changeNote;
    } else if (intervened) {
      telemetry->verificationReason = "input_intervened";
    } else if (confirmed) {
      telemetry->verification = "verified";
      telemetry->verificationReason.reset();
    } else if (observation.verdict == ObservationVerdict::Unavailable) {
      telemetry->verificationReason = observation.reason;
    } else if (observation.verdict == ObservationVerdict::Mismatch) {
      telemetry->verification = "mismatch";
      telemetry->verificationReason = observation.reason;
    } else {
      telemetry->verificationReason =
          result == ObservationResult::TimedOut ? "verification_timeout" : "observation_ended";
    }
  }
  writeRecordingDiagnostic("stage=", stage, " session=", formatUuid(sessionId),
                           confirmed ? " result=verified" : " result=unconfirmed");
  return confirmed ? observation : ReadbackObservation{};
}

bool TextInjectionService::Impl::pasteRequested(const ClipboardStageReceipt& receipt,
                                                const PrimarySelectionStaging& primary,
                                                std::chrono::steady_clock::time_point since) {
  // Either source suffices; since limits the clipboard request alone.
  return clipboard.wasTextRequested(receipt, since) || primary.requested();
}

ReadbackObservation TextInjectionService::Impl::confirmEditPaste(const EditPlan& plan, std::u16string_view replacement,
                                                                 const std::optional<InsertionBaseline>& baseline,
                                                                 std::optional<std::uint64_t> generationBefore,
                                                                 const ClipboardStageReceipt& receipt,
                                                                 const PrimarySelectionStaging& primary,
                                                                 bool probeUnavailable, DeliveryTelemetry& telemetry) {
  const bool copied = plan.selection.source == EditSelectionSource::Clipboard;
  ReadbackObservation observation;
  // Readback needs a baseline, and is skipped for a clipboard-sourced selection when the target's
  // editConfirmation is 1. Without a probe it is taken regardless, as there is no request to go
  // by; a missing baseline then ends as baseline_unavailable.
  if (probeUnavailable || (baseline && !(copied && plan.target.traits.editConfirmation == 1))) {
    observation = confirmEditByReadback(plan.sessionId, plan.target, baseline, generationBefore, replacement,
                                        "edit_confirmation", &telemetry);
  } else {
    telemetry.verification = "unverifiable";
    const bool changed = generationChanged(generationBefore, targets.currentActivityGeneration());
    std::optional<std::string> reason;
    // The target is validated to explain a missing verification just when the text was requested
    // and neither cancellation nor input already accounts for it.
    if (!isSessionCancelled(plan.sessionId) && pasteRequested(receipt, primary) && !changed) {
      const auto validation = targets.validateTarget(plan.target);
      if (validation.hasReason) {
        switch (validation.reason) {
          case InsertionFailureReason::windowUnavailable:
          case InsertionFailureReason::foregroundChanged:
          case InsertionFailureReason::processChanged:
            reason = "target_app_changed";
            break;
          case InsertionFailureReason::nativeFocusChanged:
          case InsertionFailureReason::focusEventChanged:
          case InsertionFailureReason::uiaIdentityChanged:
            reason = "target_element_changed";
            break;
          default:
            break;
        }
      }
    }
    telemetry.verificationReason = reason ? *reason : changed ? "input_intervened" : "observation_ended";
  }
  // Evidence is recorded separately from verification: a requested paste can still be
  // unverifiable. Without a probe, requested stays false, which means unknown rather than refused.
  bool requested = false;
  if (!probeUnavailable) {
    requested = pasteRequested(receipt, primary);
    if (requested) {
      telemetry.evidence = "pasteboard_requested";
    } else {
      telemetry.evidence.reset();
      telemetry.reason = "clipboard_request_not_observed";
    }
  } else {
    telemetry.evidence = "probe_unavailable";
  }
  telemetry.resultAt = platform::steadyNow();
  if (copied) {
    writeRecordingDiagnostic("stage=edit_clipboard_consumption session=", formatUuid(plan.sessionId),
                             " text_requested=", requested, " verification_complete=1");
  }
  return observation;
}

}  // namespace murmurquill
