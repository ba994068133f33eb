/*
 * Checks the session reducer, the session factory and the stop rule through plain values, with no
 * controller, thread or service behind them. Small helpers build a state or target with known
 * fields, and each test changes just what its case is about. The reducer is driven by a table
 * whose rows give a state, an event and the full result expected, so a field left behind by a
 * transition shows up as a difference. Another test sends each event to the final phase. The
 * factory tests cover its refusals and how a selection decides between dictation and edit.
 */
#include "Services/Dictation/DictationSession.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace murmurquill {
namespace {

using namespace sessionEvents;
using Phase = ControllerPhase;

// Sets the first byte and leaves the rest at their defaults, so two different tags give two
// different ids. The tag must not be 0: that would yield the same id as `SessionId{}`, which the
// cases below use as the nil id.
SessionId idOf(std::uint8_t tag) {
  SessionId id;
  id.bytes[0] = tag;
  return id;
}

// `kId` is the session the states hold; `kOther` stands for an event or target that belongs to
// another one.
const SessionId kId = idOf(1);
const SessionId kOther = idOf(2);

// A state without an attempt: id, intent, source, interaction and error all stay empty. Used as an
// expected result it therefore also proves that a transition cleared them. `available` defaults to
// true, so rows that rest in `unavailable` pass false explicitly.
SessionState rest(Phase phase, bool available = true) {
  SessionState s;
  s.phase = phase;
  s.available = available;
  return s;
}

// A state with `kId` in progress. Source and interaction are the defaults of `AttemptStarted`,
// hotkey and push-to-talk, so the state expected after a start can be built by this helper as
// well.
SessionState attempt(Phase phase, bool available = true, RecordingIntent intent = RecordingIntent::dictation) {
  SessionState s = rest(phase, available);
  s.sessionId = kId;
  s.intent = intent;
  s.activationSource = ActivationSource::hotkey;
  s.interaction = RecordingInteraction::pushToTalk;
  return s;
}

// Takes the state by value, so a row can wrap a temporary and shared states stay untouched. Only
// the key is set; the message stays empty.
SessionState withError(SessionState s, std::string key) {
  s.errorKey = std::move(key);
  return s;
}

// A rejected event is expected to return the same state, effect `none` and `changed` false. The
// effect and `changed` are separate answers, though: reporting unavailability to a state that is
// already unavailable gives `settled` with `changed` false. For that reason each row states all
// three results.
TEST(SessionStateReducer, AppliesEveryRowOfTheTransitionTable) {
  struct Case {
    const char* name;
    SessionState state;
    SessionEvent event;
    SessionState next;
    SessionEffect effect;
    bool changed;
  };
  // The one expected state here that carries a message: a fallback outcome keeps both the key and
  // the text, while a delivered outcome drops a key it was given.
  SessionState fallbackShown = rest(Phase::fallback);
  fallbackShown.errorKey = "Insertion.ManualCopyAvailable";
  fallbackShown.errorMessage = u"kept text";
  // Losing availability during a recording changes the flag alone, and the attempt goes on. The
  // flag matters at the end: a discarding stop from this state rests in `unavailable`, while the
  // same stop with the flag still true rests in `ready`.
  SessionState recordingUnavailable = attempt(Phase::recording, false);
  // A shutdown during a recording removes the session id and the availability but keeps intent,
  // source and interaction, so `rest(Phase::shutDown, false)` would not match. From `ready` there
  // is nothing to keep, and that row does use `rest`.
  SessionState shutFromRecording = attempt(Phase::recording);
  shutFromRecording.phase = Phase::shutDown;
  shutFromRecording.sessionId.reset();
  shutFromRecording.available = false;
  // Confirming an edit changes the intent only, not the phase or the id. The same state is also
  // the input of the row that confirms a second time and is rejected.
  SessionState editing = attempt(Phase::recording);
  editing.intent = RecordingIntent::edit;
  // Recovery goes straight to `processing`, without arming or recording, and is accepted while
  // `available` is false, where a start is rejected. Hands-free comes from the event and differs
  // from the helper's push-to-talk, so the row shows that the event's value is used.
  SessionState recovered = attempt(Phase::processing, false);
  recovered.interaction = RecordingInteraction::handsFree;

  // Several rows turn on the phase or on one value. A stop with `discard` false moves a recording
  // to `processing`, but while arming it cancels the work and rests. Capture failure kind 3 while
  // arming ends in `failed` with a key, and kind 1 while recording rests in `ready` without one.
  // Cancel reason 9, above the named values, acts like escape and ends in `cancelled`, whereas
  // session lock and sleep end in `unavailable`. Unavailability drops a `failed` result but leaves
  // `cancelled` on show with the flag cleared.
  const Case cases[] = {
      // Availability.
      {"available in unavailable becomes ready", rest(Phase::unavailable, false), AvailabilityChanged{true},
       rest(Phase::ready), SessionEffect::none, true},
      {"available twice in ready is no change", rest(Phase::ready), AvailabilityChanged{true}, rest(Phase::ready),
       SessionEffect::none, false},
      {"unavailable in ready comes to rest", rest(Phase::ready), AvailabilityChanged{false},
       rest(Phase::unavailable, false), SessionEffect::settled, true},
      {"unavailable again is no change", rest(Phase::unavailable, false), AvailabilityChanged{false},
       rest(Phase::unavailable, false), SessionEffect::settled, false},
      {"unavailable in a result phase drops the result", withError(rest(Phase::failed), "Audio.NoMicrophone"),
       AvailabilityChanged{false}, rest(Phase::unavailable, false), SessionEffect::settled, true},
      {"unavailable while recording only records the flag", attempt(Phase::recording), AvailabilityChanged{false},
       recordingUnavailable, SessionEffect::none, true},
      {"availability in cancelled only records the flag", rest(Phase::cancelled, true), AvailabilityChanged{false},
       rest(Phase::cancelled, false), SessionEffect::none, true},
      {"availability in shutDown is rejected", rest(Phase::shutDown, false), AvailabilityChanged{true},
       rest(Phase::shutDown, false), SessionEffect::none, false},
      // Starting.
      {"start in ready arms", rest(Phase::ready),
       AttemptStarted{kId, RecordingIntent::dictation, ActivationSource::hotkey, RecordingInteraction::pushToTalk,
                      false},
       attempt(Phase::arming), SessionEffect::startCapture, true},
      {"start without microphone fails", rest(Phase::ready),
       AttemptStarted{kId, RecordingIntent::dictation, ActivationSource::hotkey, RecordingInteraction::pushToTalk,
                      true},
       withError(rest(Phase::failed), "Audio.NoMicrophone"), SessionEffect::none, true},
      {"start with nil id is rejected", rest(Phase::ready), AttemptStarted{SessionId{}}, rest(Phase::ready),
       SessionEffect::none, false},
      {"start in noVoice is rejected", rest(Phase::noVoice), AttemptStarted{kId}, rest(Phase::noVoice),
       SessionEffect::none, false},
      {"start while unavailable is rejected", rest(Phase::ready, false), AttemptStarted{kId}, rest(Phase::ready, false),
       SessionEffect::none, false},
      // Capture.
      {"capture start records", attempt(Phase::arming), CaptureStarted{kId}, attempt(Phase::recording),
       SessionEffect::none, true},
      {"capture start of another session is rejected", attempt(Phase::arming), CaptureStarted{kOther},
       attempt(Phase::arming), SessionEffect::none, false},
      {"capture start while recording is rejected", attempt(Phase::recording), CaptureStarted{kId},
       attempt(Phase::recording), SessionEffect::none, false},
      {"edit confirmed turns the intent", attempt(Phase::recording), EditIntentConfirmed{kId, RecordingIntent::edit},
       editing, SessionEffect::none, true},
      {"edit confirmed twice is rejected", editing, EditIntentConfirmed{kId, RecordingIntent::edit}, editing,
       SessionEffect::none, false},
      {"edit confirmed in ready is rejected", rest(Phase::ready), EditIntentConfirmed{kId}, rest(Phase::ready),
       SessionEffect::none, false},
      {"no microphone while arming fails", attempt(Phase::arming), CaptureFailed{kId, 3},
       withError(rest(Phase::failed), "Audio.NoMicrophone"), SessionEffect::cancelWork, true},
      {"device lost while recording comes to rest", attempt(Phase::recording), CaptureFailed{kId, 1},
       rest(Phase::ready), SessionEffect::cancelWork, true},
      {"capture failure of another session is rejected", attempt(Phase::recording), CaptureFailed{kOther, 1},
       attempt(Phase::recording), SessionEffect::none, false},
      // Stopping.
      {"stop while recording processes", attempt(Phase::recording), StopRequested{StopSource::hotkey, false},
       attempt(Phase::processing), SessionEffect::stopCapture, true},
      {"discarding stop comes to rest", attempt(Phase::recording), StopRequested{StopSource::widget, true},
       rest(Phase::ready), SessionEffect::cancelWork, true},
      {"discarding stop after unavailability rests unavailable", recordingUnavailable,
       StopRequested{StopSource::hotkey, true}, rest(Phase::unavailable, false), SessionEffect::cancelWork, true},
      {"any stop while arming cancels", attempt(Phase::arming), StopRequested{StopSource::hotkey, false},
       rest(Phase::ready), SessionEffect::cancelWork, true},
      {"stop of an unknown source is rejected", attempt(Phase::recording), StopRequested{static_cast<StopSource>(2)},
       attempt(Phase::recording), SessionEffect::none, false},
      {"stop while processing is rejected", attempt(Phase::processing), StopRequested{StopSource::hotkey},
       attempt(Phase::processing), SessionEffect::none, false},
      // Ending.
      {"failure while processing", attempt(Phase::processing), AttemptFailed{kId, "Transcription.NetworkFailed"},
       withError(rest(Phase::failed), "Transcription.NetworkFailed"), SessionEffect::cancelWork, true},
      {"failure of another session is rejected", attempt(Phase::processing), AttemptFailed{kOther, "x"},
       attempt(Phase::processing), SessionEffect::none, false},
      {"delivered comes to rest without its key", attempt(Phase::processing),
       AttemptFinished{kId, TranscriptionOutcome::delivered, "ignored", std::nullopt}, rest(Phase::ready),
       SessionEffect::settled, true},
      {"edit applied comes to rest unavailable", attempt(Phase::processing, false),
       AttemptFinished{kId, TranscriptionOutcome::editApplied}, rest(Phase::unavailable, false), SessionEffect::settled,
       true},
      {"no voice is shown", attempt(Phase::processing), AttemptFinished{kId, TranscriptionOutcome::noVoice},
       rest(Phase::noVoice), SessionEffect::settled, true},
      {"empty response is shown", attempt(Phase::processing), AttemptFinished{kId, TranscriptionOutcome::emptyResponse},
       rest(Phase::emptyResponse), SessionEffect::settled, true},
      {"failed outcome keeps its key", attempt(Phase::processing),
       AttemptFinished{kId, TranscriptionOutcome::failed, "Insertion.Failed"},
       withError(rest(Phase::failed), "Insertion.Failed"), SessionEffect::settled, true},
      {"fallback keeps key and text", attempt(Phase::processing),
       AttemptFinished{kId, TranscriptionOutcome::fallback, "Insertion.ManualCopyAvailable", u"kept text"},
       fallbackShown, SessionEffect::settled, true},
      {"finish while recording is rejected", attempt(Phase::recording),
       AttemptFinished{kId, TranscriptionOutcome::delivered}, attempt(Phase::recording), SessionEffect::none, false},
      {"finish of another session is rejected", attempt(Phase::processing),
       AttemptFinished{kOther, TranscriptionOutcome::delivered}, attempt(Phase::processing), SessionEffect::none,
       false},
      // Cancelling.
      {"escape while processing cancels", attempt(Phase::processing), CancelRequested{CancelReason::escape},
       rest(Phase::cancelled), SessionEffect::cancelWork, true},
      {"escape in ready is rejected", rest(Phase::ready), CancelRequested{CancelReason::escape}, rest(Phase::ready),
       SessionEffect::none, false},
      {"reason above eight cancels as a user", attempt(Phase::arming), CancelRequested{static_cast<CancelReason>(9)},
       rest(Phase::cancelled), SessionEffect::cancelWork, true},
      {"session lock in ready settles unavailable", rest(Phase::ready), CancelRequested{CancelReason::sessionLocked},
       rest(Phase::unavailable, false), SessionEffect::settled, true},
      {"sleep while recording cancels the work", attempt(Phase::recording), CancelRequested{CancelReason::systemSleep},
       rest(Phase::unavailable, false), SessionEffect::cancelWork, true},
      {"sleep when already unavailable is no change", rest(Phase::unavailable, false),
       CancelRequested{CancelReason::systemSleep}, rest(Phase::unavailable, false), SessionEffect::settled, false},
      {"shutdown keeps the attempt fields", attempt(Phase::recording), CancelRequested{CancelReason::shutdown},
       shutFromRecording, SessionEffect::shutDown, true},
      {"shutdown request in ready", rest(Phase::ready), ShutdownRequested{}, rest(Phase::shutDown, false),
       SessionEffect::shutDown, true},
      {"shutdown twice is rejected", rest(Phase::shutDown, false), ShutdownRequested{}, rest(Phase::shutDown, false),
       SessionEffect::none, false},
      {"sleep after shutdown is rejected", rest(Phase::shutDown, false), CancelRequested{CancelReason::systemSleep},
       rest(Phase::shutDown, false), SessionEffect::none, false},
      // Recovery and clearing.
      {"recovery from failed while unavailable", withError(rest(Phase::failed, false), "x"),
       RecoveryStarted{kId, RecordingIntent::dictation, ActivationSource::hotkey, RecordingInteraction::handsFree},
       recovered, SessionEffect::none, true},
      {"recovery while recording is rejected", attempt(Phase::recording), RecoveryStarted{kOther},
       attempt(Phase::recording), SessionEffect::none, false},
      {"recovery with nil id is rejected", rest(Phase::ready), RecoveryStarted{SessionId{}}, rest(Phase::ready),
       SessionEffect::none, false},
      {"clearing a result rests", rest(Phase::noVoice), ResultCleared{}, rest(Phase::ready), SessionEffect::settled,
       true},
      {"clearing cancelled after unavailability", rest(Phase::cancelled, false), ResultCleared{},
       rest(Phase::unavailable, false), SessionEffect::settled, true},
      {"clearing in ready is rejected", rest(Phase::ready), ResultCleared{}, rest(Phase::ready), SessionEffect::none,
       false},
  };
  // Rows are independent: each passes its own state to the pure reducer, so their order has no
  // influence and a row can be added anywhere.
  for (const auto& c : cases) {
    // Names the row in a failure message; without it the line number would be the same for the
    // whole table.
    SCOPED_TRACE(c.name);
    const SessionTransition t = reduceSessionState(c.state, c.event);
    // Compares every member through the defaulted `operator==`. `EXPECT` rather than `ASSERT` lets
    // the remaining checks and rows run after a difference.
    EXPECT_EQ(t.next, c.next);
    EXPECT_EQ(t.effect, c.effect);
    EXPECT_EQ(t.changed, c.changed);
  }
}

// `shutDown` is final: not even availability, a cleared result or a second shutdown leads out of
// it. The two shutdown events must also return effect `none`, so the shutdown effect is not asked
// for twice.
TEST(SessionStateReducer, ShutDownRejectsEveryEvent) {
  const SessionState down = rest(Phase::shutDown, false);
  // One event for each alternative of `SessionEvent`, in the variant's order. The list is kept by
  // hand, so a new alternative is tested here only after it has been added. Ids are `kId` rather
  // than nil, so a nil id cannot be the reason for a rejection.
  const SessionEvent events[] = {
      AvailabilityChanged{true}, AttemptStarted{kId},   CaptureStarted{kId},
      EditIntentConfirmed{kId},  CaptureFailed{kId, 3}, StopRequested{StopSource::widget, true},
      AttemptFailed{kId, "x"},   AttemptFinished{kId},  CancelRequested{CancelReason::shutdown},
      RecoveryStarted{kId},      ResultCleared{},       ShutdownRequested{}};
  for (const auto& event : events) {
    // The index names the event because list and variant share their order: 0 is
    // `AvailabilityChanged` and 3 is `EditIntentConfirmed`.
    SCOPED_TRACE(event.index());
    const SessionTransition t = reduceSessionState(down, event);
    EXPECT_EQ(t.next, down);
    EXPECT_EQ(t.effect, SessionEffect::none);
    EXPECT_FALSE(t.changed);
  }
}

// The id is a parameter because the factory requires it to equal the session's; passing another
// one produces the mismatch case. The display name is there to be found again in an edit's
// selection.
TargetSnapshot targetFor(SessionId id) {
  TargetSnapshot target;
  target.sessionId = id;
  target.application.displayName = u"Editor";
  return target;
}

// Stores the text in two places, the selection record and the target's `selectedText`, so the
// tests can see whether dropping a blank selection clears both.
TargetSnapshot withSelection(SessionId id, std::string text) {
  TargetSnapshot target = targetFor(id);
  EditSelection selection;
  selection.source = EditSelectionSource::Clipboard;
  selection.text = text;
  selection.textBefore = "before ";
  selection.textAfter = " after";
  // The length stays 5 whatever the text is; the tests here do not compare it.
  selection.length = 5;
  selection.rangeKnown = true;
  target.selection = selection;
  target.text.selectedText = text;
  return target;
}

// Pins the exact texts, which the header lists as part of the contract. Changing a message means
// changing it here and there.
TEST(MakeDictationSession, RefusesInconsistentInputWithItsTexts) {
  struct Case {
    const char* name;
    SessionId id;
    RecordingIntent intent;
    TargetSnapshot target;
    const char* message;
  };
  // Each case should trip one check only. The nil session gets a target with the same nil id, so
  // the ids match and the nil check must be what refuses it; the second case has valid ids that
  // differ.
  const Case cases[] = {
      {"nil id", SessionId{}, RecordingIntent::dictation, targetFor(SessionId{}),
       "A dictation session requires a non-nil session ID"},
      {"target of another session", kId, RecordingIntent::dictation, targetFor(kOther),
       "Target and session IDs must match"},
      // The intent is refused before a blank selection could be examined.
      {"requested edit", kId, RecordingIntent::edit, withSelection(kId, "   "),
       "Activation source and session intent must match"},
  };
  const DictationSessionFactory factory;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only `std::invalid_argument` is caught; another exception type leaves the loop and fails the
    // test.
    try {
      factory.makeDictationSession(c.id, c.intent, ActivationSource::hotkey, RecordingInteraction::pushToTalk, c.target,
                                   TranscriptionSettings{}, {});
      // Reached only when the factory accepted the input, which would otherwise pass unnoticed
      // because no `catch` block runs.
      ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& e) {
      // `EXPECT_STREQ` compares the characters; `EXPECT_EQ` on two C strings would compare their
      // addresses.
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(MakeDictationSession, AnEmptyButPresentSelectionCannotMakeAnEdit) {
  // An empty text counts as blank and is dropped, so the fourth error only guards a selection the
  // factory keeps; a factory that kept an empty one would hand the edit nothing to rewrite.
  const DictationSessionFactory factory;
  const DictationSession session = factory.makeDictationSession(
      kId, RecordingIntent::dictation, ActivationSource::hotkey, RecordingInteraction::pushToTalk,
      withSelection(kId, ""), TranscriptionSettings{}, {});
  // The selection is present but empty, so its mere presence must not turn the request into an
  // edit.
  EXPECT_EQ(session.intent, RecordingIntent::dictation);
  EXPECT_FALSE(session.editSelection);
}

TEST(MakeDictationSession, ABlankSelectionMakesADictationWithoutSelection) {
  const DictationSessionFactory factory;
  // Three kinds of blank: spaces, other white space, and bytes that are not UTF-8, since 0xFF and
  // 0xFE occur in no valid sequence. The last is not empty, yet it is dropped like the others.
  for (const std::string& text : {std::string("   "), std::string("\t\n "), std::string("\xff\xfe")}) {
    SCOPED_TRACE(text);
    const DictationSession session = factory.makeDictationSession(
        kId, RecordingIntent::dictation, ActivationSource::toolkitClick, RecordingInteraction::handsFree,
        withSelection(kId, text), TranscriptionSettings{}, {});
    EXPECT_EQ(session.intent, RecordingIntent::dictation);
    EXPECT_FALSE(session.editSelection);
    // The dropped selection must be gone from the target as well, in the record and in the text
    // copy. Otherwise code that reads the target would still find a selection in a dictation.
    EXPECT_FALSE(session.target.selection);
    EXPECT_TRUE(session.target.text.selectedText.empty());
  }
}

// The request says dictation; the surviving selection is what turns it into an edit.
TEST(MakeDictationSession, ASelectionMakesAnEditThatCarriesItWithTheLanguage) {
  const DictationSessionFactory factory;
  TranscriptionSettings settings;
  // The selection built by the helper is given no language, so finding "de" in the edit shows that
  // it came from the settings.
  settings.language = "de";
  // Seven seconds is an arbitrary value that differs from the default time point, so a start time
  // that was not passed on would be noticed.
  const auto startedAt = std::chrono::steady_clock::time_point(std::chrono::seconds(7));
  const DictationSession session = factory.makeDictationSession(
      kId, RecordingIntent::dictation, ActivationSource::hotkey, RecordingInteraction::pushToTalk,
      withSelection(kId, "fix this"), settings, startedAt);
  EXPECT_EQ(session.intent, RecordingIntent::edit);
  // `ASSERT` ends the test here, because the lines below dereference the optional.
  ASSERT_TRUE(session.editSelection);
  EXPECT_EQ(session.editSelection->selectedText, "fix this");
  EXPECT_EQ(session.editSelection->source, EditSelectionSource::Clipboard);
  EXPECT_EQ(session.editSelection->textBeforeCursor, "before ");
  EXPECT_EQ(session.editSelection->textAfterCursor, " after");
  EXPECT_EQ(session.editSelection->language, "de");
  EXPECT_EQ(session.editSelection->application.displayName, u"Editor");
  EXPECT_EQ(session.startedAt, startedAt);
  // The factory has no parameter for practice or tone, so both keep the defaults of
  // `DictationSession`.
  EXPECT_EQ(session.practice, 0);
  EXPECT_TRUE(session.toneContextEnabled);
}

// The widget's stop ignores the intent, even one with the unnamed value 5. The hotkey's stop needs
// a known intent, and a source outside the two named ones matches nothing.
TEST(StopMatchesIntent, WidgetStopsAnythingHotkeyStopsKnownIntents) {
  EXPECT_TRUE(stopMatchesIntent(static_cast<RecordingIntent>(5), StopSource::widget));
  EXPECT_TRUE(stopMatchesIntent(RecordingIntent::edit, StopSource::hotkey));
  EXPECT_FALSE(stopMatchesIntent(static_cast<RecordingIntent>(5), StopSource::hotkey));
  // `StopSource` has a fixed underlying type, so holding the unnamed value 2 is well defined.
  EXPECT_FALSE(stopMatchesIntent(RecordingIntent::dictation, static_cast<StopSource>(2)));
}

}  // namespace
}  // namespace murmurquill
