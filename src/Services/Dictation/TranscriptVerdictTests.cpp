/*
 * Checks both halves of the transcript decision with tables: first which ending a transcript gets,
 * then what an ending that stops the attempt carries. The first table starts every row from the
 * same valid dictation and lets a small function change it, so a row shows just what moves the
 * ending. The second feeds endings in directly, so it does not depend on the first half being
 * right.
 */
#include "Services/Dictation/TranscriptVerdict.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "Services/Dictation/SessionIdTestSupport.h"

namespace murmurquill {
namespace {

using TE = TranscriptEnding;

// A valid dictation's words, read; each case changes what it needs.
AttemptBooks::ReadTranscript wordsRead() {
  // Unchanged, this is delivered with a processed time of "412". A row that should end elsewhere
  // has to break one of these values or set another field.
  AttemptBooks::ReadTranscript read;
  read.attempt.intent = RecordingIntent::dictation;
  read.valid = true;
  read.text = "hello";
  read.historyText = u"hello";
  read.result.audioEndToProcessedMs = 412;
  return read;
}

// Turns the base transcript into an edit that has a selection. The selection is a default value
// because the verdict looks only at whether one is present, not at what it holds.
void makeEdit(AttemptBooks::ReadTranscript& read, TranscriptionEditAction action) {
  read.attempt.intent = RecordingIntent::edit;
  read.attempt.editSelection = SessionEditSelection{};
  read.result.editAction = action;
}

TEST(TranscriptVerdict, ATranscriptEndsTheAttemptOrSaysWhereItsWordsGo) {
  struct Case {
    const char* name;
    std::function<void(AttemptBooks::ReadTranscript&)> arrange;
    TE ending;
    std::optional<std::string> processedMs;
  };
  // The blank row keeps "hello" as its text and still expects empty, so the flag decides and not
  // the words. Endings that stop the attempt expect no processed time although the base transcript
  // carries 412.
  const Case cases[] = {
      {"a dictation's words are delivered", [](auto&) {}, TE::deliver, "412"},
      {"an invalid answer ends it", [](auto& r) { r.valid = false; }, TE::invalid, std::nullopt},
      {"an invalid edit's answer ends it the same",
       [](auto& r) {
         makeEdit(r, TranscriptionEditAction::applyEdit);
         // All else about this edit could be applied, so the invalid flag alone has to decide.
         r.valid = false;
       },
       TE::invalid, std::nullopt},
      {"a blank dictation is empty", [](auto& r) { r.blank = true; }, TE::empty, std::nullopt},
      {"an edit with nothing selected fails",
       [](auto& r) {
         makeEdit(r, TranscriptionEditAction::applyEdit);
         // The action stays applyEdit, which leaves the missing selection as the sole reason for
         // the ending.
         r.attempt.editSelection.reset();
       },
       TE::editWithoutSelection, std::nullopt},
      {"an edit the answer declines", [](auto& r) { makeEdit(r, TranscriptionEditAction::noOp); }, TE::editDeclined,
       std::nullopt},
      {"an unclear edit is declined too", [](auto& r) { makeEdit(r, TranscriptionEditAction::unclear); },
       TE::editDeclined, std::nullopt},
      {"an edit to apply goes to the edit service", [](auto& r) { makeEdit(r, TranscriptionEditAction::applyEdit); },
       TE::applyEdit, "412"},
      {"words the row cannot keep fail", [](auto& r) { r.historyText.clear(); }, TE::unkeepable, std::nullopt},
      {"a practice's words go to its page", [](auto& r) { r.attempt.practice = 1; }, TE::practice, "412"},
      {"a practice edit to apply goes to its page",
       [](auto& r) {
         makeEdit(r, TranscriptionEditAction::applyEdit);
         // The same edit without this line would end as applyEdit; with it the words go to the
         // practice page.
         r.attempt.practice = 1;
       },
       TE::practice, "412"},
      {"a practice edit declined is declined",
       [](auto& r) {
         makeEdit(r, TranscriptionEditAction::noOp);
         // Practice does not rescue a declined edit, because the action is tested before practice
         // is.
         r.attempt.practice = 1;
       },
       TE::editDeclined, std::nullopt},
      {"no processing time, none kept", [](auto& r) { r.result.audioEndToProcessedMs.reset(); }, TE::deliver,
       std::nullopt},
      {"a negative processing time is not kept", [](auto& r) { r.result.audioEndToProcessedMs = -1; }, TE::deliver,
       std::nullopt},
      {"zero is a processing time", [](auto& r) { r.result.audioEndToProcessedMs = 0; }, TE::deliver, "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each row, so one row's changes cannot leak into the next.
    AttemptBooks::ReadTranscript read = wordsRead();
    c.arrange(read);
    const TranscriptVerdict verdict = judgeTranscript(read);
    EXPECT_EQ(verdict.ending, c.ending);
    EXPECT_EQ(verdict.audioEndToProcessedMs, c.processedMs);
  }
}

TEST(TranscriptVerdict, AnEndingThatStopsTheAttemptSaysItsRowItsRefusalAndItsEvent) {
  using Row = TranscriptStop::Row;
  // A row that stops sets exactly one of finishes and failsWith, matching the event expected; a
  // row that goes on sets neither.
  struct Case {
    const char* name;
    TE ending;
    RecordingIntent intent;
    bool stops;
    Row row;
    bool emptyTranscript;
    std::optional<EditFailureKind> refusedEdit;
    // The event: the outcome it finishes with, or the error key it fails with.
    std::optional<TranscriptionOutcome> finishes;
    std::optional<std::string> failsWith;
  };
  const Case cases[] = {
      {"an invalid dictation fails", TE::invalid, RecordingIntent::dictation, true, Row::invalid, false, std::nullopt,
       std::nullopt, "Transcription.InvalidResponse"},
      {"an invalid edit is not applied, refused as invalid", TE::invalid, RecordingIntent::edit, true, Row::invalid,
       false, EditFailureKind::invalidResponse, TranscriptionOutcome::editNotApplied, std::nullopt},
      {"nothing said completes with an empty row", TE::empty, RecordingIntent::dictation, true, Row::empty, true,
       std::nullopt, TranscriptionOutcome::emptyResponse, std::nullopt},
      {"an edit with nothing selected fails, no row", TE::editWithoutSelection, RecordingIntent::edit, true, Row::none,
       false, std::nullopt, std::nullopt, "Editing.InvalidResponse"},
      {"words the row cannot keep fail, no row", TE::unkeepable, RecordingIntent::dictation, true, Row::none, false,
       std::nullopt, std::nullopt, "Transcription.InvalidResponse"},
      {"a declined edit goes on to its plan", TE::editDeclined, RecordingIntent::edit, false, Row::none, false,
       std::nullopt, std::nullopt, std::nullopt},
      {"delivered words go on", TE::deliver, RecordingIntent::dictation, false, Row::none, false, std::nullopt,
       std::nullopt, std::nullopt},
      {"an edit to apply goes on", TE::applyEdit, RecordingIntent::edit, false, Row::none, false, std::nullopt,
       std::nullopt, std::nullopt},
      {"practice words go on", TE::practice, RecordingIntent::dictation, false, Row::none, false, std::nullopt,
       std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DictationSession attempt;
    // The tag lets the checks below show that the event carries this attempt's id.
    attempt.sessionId = testing::taggedSessionId(7);
    attempt.intent = c.intent;
    const std::optional<TranscriptStop> stop = transcriptStop(c.ending, attempt);
    // Asserts instead of expecting, since a wrong answer here would make the reads below
    // meaningless; a failure ends the whole test, not just the row.
    ASSERT_EQ(stop.has_value(), c.stops);
    // Endings whose words go on, and the declined edit, have nothing further to compare.
    if (!stop) continue;
    EXPECT_EQ(stop->row, c.row);
    EXPECT_EQ(stop->emptyTranscript, c.emptyTranscript);
    EXPECT_EQ(stop->refusedEdit, c.refusedEdit);
    if (const auto* finished = std::get_if<sessionEvents::AttemptFinished>(&stop->event)) {
      EXPECT_EQ(finished->sessionId, attempt.sessionId);
      // Wrapped in an optional so that a row expecting a failure compares as unequal, with no read
      // of an empty value.
      EXPECT_EQ(std::optional(finished->outcome), c.finishes);
      EXPECT_FALSE(c.failsWith.has_value());
    } else {
      // An event that did not finish the attempt has to be a failure; the assert below ends the
      // test before a null pointer is read.
      const auto* failed = std::get_if<sessionEvents::AttemptFailed>(&stop->event);
      ASSERT_NE(failed, nullptr);
      EXPECT_EQ(failed->sessionId, attempt.sessionId);
      EXPECT_EQ(std::optional(failed->errorKey), c.failsWith);
      // Catches a row that expected the attempt to finish when it failed instead.
      EXPECT_FALSE(c.finishes.has_value());
    }
  }
}

}  // namespace
}  // namespace murmurquill
