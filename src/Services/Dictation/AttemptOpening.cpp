/*
 * Opens a dictation attempt: it settles the target, captures the selected text or leaves that for
 * later, builds the session and looks up its tone. The order matters, because the selection is
 * decided from the target, the target is then moved into the session, and the tone key is read
 * from the finished session. Registering an application for tones is a separate step that uses the
 * same key.
 */
#include "Services/Dictation/AttemptOpening.h"

#include "Services/Dictation/AttemptRequests.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "platform/core/Clock.h"
#include "platform/core/Utf.h"

namespace murmurquill {
namespace {

std::int64_t elapsedMs(AttemptOpening::TimePoint from, AttemptOpening::TimePoint to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

}  // namespace

std::optional<AttemptOpening::Opened> AttemptOpening::open(Request request) const {
  const SessionId id = request.id;
  const TimePoint contextStart = platform::steadyNow();
  std::optional<TargetSnapshot> target;
  if (request.practice) {
    target = practiceTarget(id, request.requestedAt, request.practiceSelection);
  } else if (!request.foreground) {
    target.reset();
  } else if (focus_) {
    target = focus_->captureTarget(request.foreground->targetId, id, request.requestedAt, false);
  } else {
    target = foregroundTarget(*request.foreground, id, request.requestedAt);
  }
  // Fills in for a branch above that left no target, so `*target` can be read from here on.
  if (!target) target = unknownTarget(id, request.requestedAt);
  const bool hotkey = request.source == ActivationSource::hotkey;
  // When this holds nothing is captured here, and the flag in the result tells the caller so.
  const bool deferSelection = !request.practice && hotkey && edits_ && canDeferEditSelection(*target);
  if (!request.practice && !target->selection && !target->manualRequired && !deferSelection && edits_) {
    if (auto selection = edits_->captureSelection(*target); selection && !selection->text.empty()) {
      // Copied before the move below, which would leave nothing dependable to read.
      target->text.selectedText = selection->text;
      target->selection = std::move(selection);
    }
  }
  writeRecordingDiagnostic("stage=context_ready session=", formatUuid(id),
                           " duration_ms=", elapsedMs(contextStart, platform::steadyNow()));
  Opened opened;
  opened.deferSelection = deferSelection;
  try {
    opened.session =
        factory_.makeDictationSession(id, RecordingIntent::dictation, request.source, request.interaction,
                                      std::move(*target), std::move(request.settings), request.requestedAt);
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
  DictationSession& session = opened.session;
  IToneDataSession* tone = request.tone;
  session.practice = request.practice ? 1 : 0;
  // Without a tone session the context counts as enabled.
  session.toneContextEnabled = tone ? tone->isToneSessionAvailable() : true;
  if (tone) {
    if (const auto key = toneAppKey(session)) {
      ToneSelection selection = tone->toneForApp(*key);
      session.toneId = selection.toneId;
      // The id is stored in either case; an empty or "default" one sets no name.
      if (!selection.toneId.empty() && selection.toneId != "default") session.toneName = selection.toneName;
    }
  }
  return opened;
}

// Does nothing without a tone session or an application key.
void registerToneApplication(IToneDataSession* tone, const DictationSession& session) {
  if (!tone) return;
  const auto key = toneAppKey(session);
  if (!key) return;
  ToneChange change;
  change.kind = ToneChangeKind::registerApp;
  change.appId = *key;
  // The application's own name when it has one that converts; its key otherwise.
  change.preset.name = platform::utf16ToUtf8(session.target.application.displayName).value_or(std::string());
  if (change.preset.name.empty()) change.preset.name = *key;
  tone->submitToneChange(std::move(change));
}

}  // namespace murmurquill
