/*
 * Feeds hand-built final messages to the interpretation and checks the result or the failure
 * thrown. The fixture replaces the steady clock with a manual one, so delays are exact and change
 * only when a test advances it. Its helpers build a minimal request and a minimal message that is
 * valid for a dictation; each test then adds or breaks the members it is about. The tests cover
 * rejections first, then the fields of dictation and edit results.
 */
#include "Services/Transcription/SttResultInterpretation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "platform/core/Clock.h"

namespace murmurquill {
namespace {

using namespace std::chrono_literals;

// A steady clock that stands still unless the test moves it.
class ResultInterpretationTest : public ::testing::Test {
 protected:
  // Must be declared before the override that refers to it. Members are destroyed in reverse
  // order, so the override ends while the clock still exists.
  platform::ManualClock clock;
  platform::ScopedClockOverride clockOverride{clock};

  // Gives the manual clock's time in the form interpretSttResult expects for the end of the audio:
  // nanoseconds since the steady clock's epoch.
  std::int64_t nowNs() const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(clock.steadyNow().time_since_epoch()).count();
  }

  static TranscriptionRequest request(RecordingIntent intent) {
    TranscriptionRequest r;
    // A recognisable non-zero byte, so a test can tell that the session id was copied into the
    // result.
    r.sessionId.bytes[0] = 7;
    r.intent = intent;
    return r;
  }

  // Leaves mode and edit action unset. That is enough for a dictation, but an edit built from it
  // is rejected until the test sets an action.
  static SttServerMessage processed(std::optional<std::string> text) {
    SttServerMessage m;
    m.kind = SttServerMessageKind::processed;
    m.text = std::move(text);
    m.audioId = "audio-7";
    return m;
  }
};

struct RejectCase {
  std::string_view name;
  RecordingIntent intent;
  // Alters an otherwise acceptable message in place, so that each case fails for the reason in its
  // name.
  std::function<void(SttServerMessage&)> change;
};

TEST_F(ResultInterpretationTest, UnusableFinalMessagesAreInvalidResponses) {
  const RejectCase cases[] = {
      {"no text", RecordingIntent::dictation, [](SttServerMessage& m) { m.text.reset(); }},
      {"an error placeholder after blanks", RecordingIntent::dictation,
       [](SttServerMessage& m) { m.text = "  ERROR: upstream"; }},
      {"Unauthorized as the whole text", RecordingIntent::dictation,
       [](SttServerMessage& m) { m.text = "Unauthorized"; }},
      {"a dictation answered as an edit", RecordingIntent::dictation, [](SttServerMessage& m) { m.mode = "edit"; }},
      {"an edit answered as a dictation", RecordingIntent::edit,
       [](SttServerMessage& m) {
         m.mode = "dictate";
         // A valid action, so that only the wrong mode can cause the rejection.
         m.editAction = "apply_edit";
       }},
      {"a mode in another letter case", RecordingIntent::dictation, [](SttServerMessage& m) { m.mode = "Dictate"; }},
      {"an edit without edit action", RecordingIntent::edit, [](SttServerMessage&) {}},
      {"an edit action in capitals", RecordingIntent::edit, [](SttServerMessage& m) { m.editAction = "APPLY_EDIT"; }},
      {"an unknown edit action", RecordingIntent::edit, [](SttServerMessage& m) { m.editAction = "rewrite"; }},
  };
  for (const RejectCase& c : cases) {
    SCOPED_TRACE(c.name);
    SttServerMessage message = processed("Hello there");
    c.change(message);
    try {
      // A remembered transcription is passed in every case to show that it cannot stand in for an
      // unusable final text.
      interpretSttResult(request(c.intent), std::move(message), std::string("remembered"), nowNs());
      // Reached only when nothing was thrown.
      ADD_FAILURE() << "accepted";
    } catch (const WorkerFailure& failure) {
      EXPECT_EQ(failure.kind, TranscriptionFailureKind::invalidResponse);
    }
  }
}

TEST_F(ResultInterpretationTest, DictationResultCarriesTheTextAndFixedNames) {
  SttServerMessage message = processed("Hello there.");
  message.originalText = "hello there";
  message.editAction = "garbage";  // ignored for a dictation
  const std::int64_t audioEnd = nowNs();
  // 1500 ms and 999 us are 1,500,999,000 ns; the integer division by 1,000,000 gives 1500, where
  // rounding would give 1501.
  clock.advance(1500ms + 999us);
  const TranscriptionResult result =
      interpretSttResult(request(RecordingIntent::dictation), std::move(message), std::nullopt, audioEnd);
  EXPECT_EQ(result.sessionId.bytes[0], 7);
  EXPECT_EQ(result.intent, RecordingIntent::dictation);
  // Compared as a plain number, which pins the value of dictationKind; the edit test does the same
  // with 1.
  EXPECT_EQ(result.resultKind, 0);
  EXPECT_EQ(result.text, "Hello there.");
  EXPECT_EQ(result.rawText, "hello there");
  EXPECT_FALSE(result.interim);
  EXPECT_FALSE(result.localFallback);
  EXPECT_EQ(result.engine, "remote");
  EXPECT_EQ(result.transport, "streaming_ogg");
  // Stays absent although the message had an action, because the action is read for edits only.
  EXPECT_FALSE(result.editAction);
  EXPECT_EQ(result.audioId, "audio-7");
  EXPECT_EQ(result.audioEndToProcessedMs, 1500);  // whole milliseconds, truncated
  // The interpretation does not set this field or the two after it, so they must still be empty.
  EXPECT_FALSE(result.dictionaryTermsApplied);
  EXPECT_FALSE(result.replayReason);
  EXPECT_FALSE(result.streamTiming);
}

TEST_F(ResultInterpretationTest, RememberedTranscriptionWinsOverOriginalText) {
  SttServerMessage message = processed("Final");
  message.originalText = "original";
  const TranscriptionResult result =
      interpretSttResult(request(RecordingIntent::dictation), std::move(message), std::string("streamed raw"), nowNs());
  EXPECT_EQ(result.rawText, "streamed raw");
}

TEST_F(ResultInterpretationTest, WithinTheSameMillisecondTheDelayIsZeroNotAbsent) {
  const std::int64_t audioEnd = nowNs();
  // 999,000 ns divide down to 0, and the result must hold that 0 rather than no value.
  clock.advance(999us);
  const TranscriptionResult result =
      interpretSttResult(request(RecordingIntent::dictation), processed("a"), std::nullopt, audioEnd);
  EXPECT_EQ(result.audioEndToProcessedMs, 0);
  // With neither a remembered nor an original text, the raw text stays absent instead of becoming
  // an empty string.
  EXPECT_FALSE(result.rawText);
}

TEST_F(ResultInterpretationTest, EditResultsCarryTheVerdict) {
  const std::pair<std::string_view, TranscriptionEditAction> verdicts[] = {
      {"apply_edit", TranscriptionEditAction::applyEdit},
      {"no_op", TranscriptionEditAction::noOp},
      {"unclear", TranscriptionEditAction::unclear},
  };
  for (const auto& [text, action] : verdicts) {
    SCOPED_TRACE(text);
    SttServerMessage message = processed("rewritten");
    // Exercises the matching mode; a message without any mode would pass that check too.
    message.mode = "edit";
    message.editAction = std::string(text);
    message.editNoOpReason = "already says that";
    const TranscriptionResult result =
        interpretSttResult(request(RecordingIntent::edit), std::move(message), std::nullopt, nowNs());
    EXPECT_EQ(result.resultKind, 1);
    EXPECT_EQ(result.intent, RecordingIntent::edit);
    EXPECT_EQ(result.editAction, action);
    EXPECT_EQ(result.editNoOpReason, "already says that");
  }
}

TEST_F(ResultInterpretationTest, AnEmptyTranscriptIsAResultNotAFailure) {
  // Silence comes back as an empty text; the controller decides what to do with it.
  const TranscriptionResult result =
      interpretSttResult(request(RecordingIntent::dictation), processed(""), std::nullopt, nowNs());
  // An absent optional does not equal "", so this also proves that the text is present.
  EXPECT_EQ(result.text, "");
}

}  // namespace
}  // namespace murmurquill
