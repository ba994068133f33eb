/*
 * Checks what the history rows of an attempt hold and when they reach the store. The builder tests
 * compare one returned row field by field; the others drive an `AttemptHistoryRows` over an
 * in-memory store, then read what was saved, what is still held and what the listener was told. A
 * small number per attempt gives its session id, and in `recordingOf` its entry id too, so a row
 * or a callback that belongs to the wrong attempt shows up in the expectations. Tables of cases
 * build a new store and a new object for each case, so nothing held or saved carries over.
 */
#include "Services/Dictation/AttemptHistoryRows.h"

#include <gtest/gtest.h>

#include <functional>
#include <system_error>

#include "Services/History/HistoryStoreTestSupport.h"
#include "platform/core/Clock.h"

namespace murmurquill {
namespace {

// The manual clock starts here in the tests that build rows, so their time stamps do not depend on
// when the tests run.
constexpr std::int64_t startMs = 1765872000123;

// A store that keeps what it was given, in order.
class RecordingStore final : public historytest::NullHistoryStore {
 public:
  // Public so that a test can put a row in beforehand as well as read what was written.
  std::vector<HistoryItem> saved;
  std::vector<HistoryItem> entries() const override { return saved; }
  std::vector<HistoryItem> recentEntries(std::uint32_t) const override { return saved; }
  // Returns the first match. As saves are appended, a row saved twice under one id is found in its
  // oldest form, so a seeded row stays the one found.
  std::optional<HistoryItem> findEntry(const std::string& id) const override {
    for (const HistoryItem& item : saved) {
      if (item.id == id) return item;
    }
    return std::nullopt;
  }
  // Appends even when the id is already there, so the size counts the saves and a second write
  // cannot hide behind the first. A refused save throws before the append and leaves `saved` as it
  // was. The callback is never called, only destroyed.
  void saveEntry(HistoryItem entry, std::unique_ptr<IHistoryMutationCallback>) override {
    if (refuseSaves) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    saved.push_back(std::move(entry));
  }
  // As a store whose writer the system refused a thread answers a save.
  bool refuseSaves = false;
};

// Sets the first byte alone, which the listener in a later test reads back to name the session.
// Two ids differ exactly when their numbers do.
SessionId sessionNumber(std::uint8_t n) {
  SessionId id;
  id.bytes[0] = n;
  return id;
}

// The text and the application are the parts set here; the remaining fields keep their defaults.
SessionEditSelection selectionOf(std::string text) {
  SessionEditSelection selection;
  selection.selectedText = std::move(text);
  selection.application.normalizedExecutablePath = "editor.exe";
  return selection;
}

// Leaves `audioId` empty, so a row built from it has to fall back to the entry's id, and sets no
// edit selection, offer or artifact. A test adds what its case needs.
AttemptRecording recordingOf(std::uint8_t n) {
  AttemptRecording recording;
  recording.session.sessionId = sessionNumber(n);
  recording.entryId = "entry-" + std::to_string(n);
  recording.request.scenario = "dictation";
  recording.request.language = "en";
  // 8000 samples at 16000 a second last 0.5 seconds, the duration expected of a row whose
  // recording has no stored artifact.
  recording.request.audio.samples.assign(8000, 0);
  recording.request.audio.sampleRate = 16000;
  return recording;
}

// Runs `attemptHistoryRow` alone, with no store. The cases vary the status, the outcome word, the
// edit and the stored recording, while the tone and the text before the cursor stay the same and
// must come through in each.
TEST(DictationHistoryRows, AFinishedRowSaysWhatBecameOfTheText) {
  struct Case {
    const char* name;
    std::u16string text;
    HistoryTranscriptionStatus status;
    std::optional<std::string> reason;
    std::optional<std::string> statusWord;
    bool edit;
    // Whether the request names a stored artifact, which then supplies the duration and makes the
    // audio available.
    bool storedRecording;
    // What the row must hold.
    std::u16string rowText;
    std::u16string rowUnappliedText;
    // Counts the words of the row's own text. The two spaces in "hello  there" separate two words,
    // not three, and an edit set aside counts 0 because its row text is empty.
    std::int64_t words;
    const char* rowStatus;
    // Follows the arrival of a transcript, not success: the edit that could not be applied has
    // failed and is still stamped, while the failed transcription is not.
    bool completedAtStamped;
  };
  const Case cases[] = {
      {"a delivered dictation", u"hello  there", HistoryTranscriptionStatus::completed, std::nullopt, std::nullopt,
       false, true, u"hello  there", u"", 2, "success", true},
      {"the delivery's own word wins over success", u"hello", HistoryTranscriptionStatus::completed, std::nullopt,
       "delivered_unverified", false, true, u"hello", u"", 1, "delivered_unverified", true},
      {"a failed transcription keeps no text and no completion time", u"", HistoryTranscriptionStatus::failedRetryable,
       "network_failed", std::nullopt, false, false, u"", u"", 0, "failed", false},
      {"an edit that could not be applied keeps its text aside", u"new words",
       HistoryTranscriptionStatus::failedRetryable, std::string(historyWords::editApplyFailed), std::nullopt, true,
       true, u"", u"new words", 0, "failed", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::ManualClock clock(startMs);
    // Declared after the clock, so the override ends before the clock it uses is destroyed.
    platform::ScopedClockOverride useClock(clock);
    AttemptRecording recording = recordingOf(1);
    recording.request.toneAppId = "editor.exe";
    recording.request.textBeforeCursor = "Dear team, ";
    if (c.storedRecording) {
      RecordingArtifactInfo artifact;
      artifact.artifactId = "artifact-1";
      // Differs from the 0.5 seconds of samples the request also holds, so the expectation shows
      // that the artifact's duration wins.
      artifact.durationSeconds = 1.25;
      recording.request.audio.artifact = artifact;
    }
    if (c.edit) recording.session.editSelection = selectionOf("old words");
    HistoryMetadata given{{"delivery_outcome", "delivered"}};
    // Differs from the selection's "old words", so the check below can tell that a key the caller
    // already set is not overwritten.
    if (c.edit) given["edit_original_text"] = "given by the caller";

    const HistoryItem row = attemptHistoryRow(recording, c.text, c.status, c.reason, std::nullopt, given, c.statusWord);
    EXPECT_EQ(row.id, "entry-1");
    EXPECT_EQ(row.audioId, "entry-1") << "without an audio id the entry's id names the audio";
    EXPECT_EQ(row.text, c.rowText);
    EXPECT_EQ(row.unappliedEditText, c.rowUnappliedText);
    EXPECT_EQ(row.wordCount, c.words);
    EXPECT_EQ(row.status, c.rowStatus);
    EXPECT_EQ(row.transcriptionStatus, c.status);
    EXPECT_EQ(row.transcriptionError, c.reason);
    // Reads the clock a second time after the row was built; the two agree because the manual
    // clock stands still in between.
    EXPECT_EQ(row.createdAt, platform::systemTimeUnixTicks());
    EXPECT_EQ(row.transcriptCompletedAtUs.has_value(), c.completedAtStamped);
    EXPECT_EQ(row.metadata.at("delivery_outcome"), "delivered");
    EXPECT_EQ(row.metadata.at("tone_app_id"), "editor.exe");
    EXPECT_EQ(row.metadata.at("dictation_field_text_before_cursor"), "Dear team, ");
    if (c.edit) {
      EXPECT_EQ(row.metadata.at("edit_original_text"), "given by the caller");
    }
    if (c.storedRecording) {
      EXPECT_EQ(row.recordingArtifactId, "artifact-1");
      EXPECT_TRUE(row.audioAvailable);
      EXPECT_EQ(row.durationSeconds, 1.25);
    } else {
      EXPECT_FALSE(row.recordingArtifactId);
      EXPECT_EQ(row.durationSeconds, 0.5) << "measured from the samples held in memory";
    }
  }
}

// Runs `pendingHistoryRow` alone. Two things are checked together: which fields are reset or set
// anew, and that a field the pending row does not set, here the server's entry id, survives from
// the existing row.
TEST(DictationHistoryRows, APendingRowHasNoTextAndKeepsWhatTheRowAlreadyHeld) {
  struct Case {
    const char* name;
    bool rowExists;
    // A retry alone does not change the error word. It becomes "retry_pending" when the row exists
    // too; with the row gone, the request's own error text stands.
    bool retry;
    RecordingIntent intent;
    std::int32_t practice;
    const char* error;
    // Kept for a dictation outside practice, with or without an existing row.
    bool textBeforeCursorKept;
  };
  const Case cases[] = {
      {"a new dictation", false, false, RecordingIntent::dictation, 0, "transcription_pending", true},
      {"a retry of a stored row", true, true, RecordingIntent::dictation, 0, "retry_pending", true},
      {"a retry whose row is gone says why it waits", false, true, RecordingIntent::dictation, 0,
       "transcription_pending", true},
      {"a practice dictation sends no field text", false, false, RecordingIntent::dictation, 1, "transcription_pending",
       false},
      {"an edit sends no field text", false, false, RecordingIntent::edit, 0, "transcription_pending", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::ManualClock clock(startMs);
    platform::ScopedClockOverride useClock(clock);
    DictationSession session;
    session.sessionId = sessionNumber(2);
    session.intent = c.intent;
    session.practice = c.practice;
    session.settings.scenario = "dictation";
    session.settings.language = "de";
    // Set in every case, so where the key is missing from the row the builder left it out; it was
    // not for want of a text.
    session.target.text.precedingText = "Dear team, ";
    session.toneId = "tone-7";
    if (c.intent == RecordingIntent::edit) session.editSelection = selectionOf("old words");
    RecordingArtifactInfo artifact;
    artifact.artifactId = "artifact-2";
    artifact.durationSeconds = 3.0;
    std::optional<HistoryItem> existing;
    // The text and the word count are there to be cleared, the server entry id to be kept. Without
    // an earlier text the checks for an empty row would prove nothing.
    if (c.rowExists) {
      existing.emplace();
      existing->id = "entry-2";
      existing->serverEntryId = 41;
      existing->text = u"an earlier transcript";
      existing->wordCount = 3;
    }
    // Filled by position: entry id, audio id, error text, retry flag, tone key. The first three
    // are all strings, so a change of their order in the struct would still compile and mix them
    // up here.
    PendingRowRequest request{"entry-2", "audio-2", "transcription_pending", c.retry, std::string("editor.exe")};

    const HistoryItem row = pendingHistoryRow(existing, session, artifact, request);
    EXPECT_EQ(row.id, "entry-2");
    EXPECT_EQ(row.audioId, "audio-2");
    EXPECT_EQ(row.serverEntryId, c.rowExists ? std::optional<std::int64_t>(41) : std::nullopt);
    EXPECT_TRUE(row.text.empty());
    EXPECT_EQ(row.wordCount, 0);
    EXPECT_EQ(row.status, "failed");
    EXPECT_EQ(row.transcriptionStatus, HistoryTranscriptionStatus::pendingRetry);
    EXPECT_EQ(row.transcriptionError, c.error);
    EXPECT_EQ(row.recordingArtifactId, "artifact-2");
    EXPECT_EQ(row.durationSeconds, 3.0);
    EXPECT_EQ(row.language, "de");
    EXPECT_EQ(row.metadata.at("tone_app_id"), "editor.exe");
    EXPECT_EQ(row.metadata.at("tone_id"), "tone-7");
    // Counts the key instead of reading it, since `at` throws for a key that is absent.
    EXPECT_EQ(row.metadata.count("dictation_field_text_before_cursor"), c.textBeforeCursorKept ? 1u : 0u);
    EXPECT_EQ(row.metadata.count("edit_original_text"), c.intent == RecordingIntent::edit ? 1u : 0u);
  }
}

// A delivery's answer for one attempt must never write, or lose, the held row of another.
TEST(DictationHistoryRows, AHeldRowIsTakenOnlyByItsOwnAttempt) {
  RecordingStore store;
  AttemptHistoryRows rows(&store);
  rows.holdDictationRow(HeldHistoryRow{recordingOf(1), u"first", {}});
  // Both rows belong to session 1 and are held side by side, so holding an edit's row must not
  // displace the dictation's.
  rows.holdEditRow(HeldHistoryRow{recordingOf(1), u"edit", {}});

  // Asks for the wrong session first. The answer must be none, and the next line shows that the
  // failed take did not empty the slot.
  EXPECT_FALSE(rows.takeDictationRow(sessionNumber(2)));
  EXPECT_TRUE(rows.holdsDictationRow(sessionNumber(1)));
  // Drops the edit's row alone; the dictation row taken just below must still be there.
  rows.dropEditRow();
  EXPECT_FALSE(rows.takeEditRow());
  const std::optional<HeldHistoryRow> taken = rows.takeDictationRow(sessionNumber(1));
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->text, u"first");
  EXPECT_FALSE(rows.takeDictationRow(sessionNumber(1))) << "a held row is written once";
  EXPECT_TRUE(store.saved.empty()) << "holding and taking rows writes nothing";

  // The slot emptied by the take above accepts another attempt's row, and `dropHeldRows` must then
  // clear both slots.
  rows.holdDictationRow(HeldHistoryRow{recordingOf(3), u"next", {}});
  rows.holdEditRow(HeldHistoryRow{recordingOf(3), u"edit", {}});
  rows.dropHeldRows();
  EXPECT_FALSE(rows.holdsDictationRow(sessionNumber(3)));
  EXPECT_FALSE(rows.takeEditRow());
}

// Covers the store's side of `writePending`: it looks up the stored row by the request's entry id,
// does not let a refused save throw, and does nothing without a store.
TEST(DictationHistoryRows, APendingRowStartsFromTheStoredRowAndNothingIsWrittenWithoutAStore) {
  platform::ManualClock clock(startMs);
  platform::ScopedClockOverride useClock(clock);
  DictationSession session;
  session.sessionId = sessionNumber(4);
  RecordingArtifactInfo artifact;
  artifact.artifactId = "artifact-4";
  // The retry flag and the seeded row together must turn the error into "retry_pending", so the
  // text given here must not appear in the saved row.
  PendingRowRequest request{"entry-4", "entry-4", "transcription_pending", true, std::nullopt};

  RecordingStore store;
  HistoryItem stored;
  stored.id = "entry-4";
  stored.serverEntryId = 9;
  // Seeded directly, which makes it index 0; the row written by the object follows at index 1. The
  // server id 9 on that second row proves the lookup happened.
  store.saved.push_back(stored);
  AttemptHistoryRows rows(&store);
  rows.writePending(session, artifact, request, nullptr);
  ASSERT_EQ(store.saved.size(), 2u);
  EXPECT_EQ(store.saved[1].serverEntryId, 9);
  EXPECT_EQ(store.saved[1].transcriptionError, "retry_pending");

  // Neither a pending row nor any other row the store cannot take leaves the attempt with a throw.
  store.refuseSaves = true;
  EXPECT_NO_THROW(rows.writePending(session, artifact, request, nullptr));
  EXPECT_NO_THROW(rows.write(attemptHistoryRow(recordingOf(4), u"text", HistoryTranscriptionStatus::completed,
                                               std::nullopt, std::nullopt, {}),
                             nullptr));
  EXPECT_EQ(store.saved.size(), 2u);

  // The calls below have no result to compare. They pass by returning, which they could not do if
  // the missing store were used.
  AttemptHistoryRows none(nullptr);
  EXPECT_FALSE(none.writes());
  none.writePending(session, artifact, request, nullptr);
  none.write(
      attemptHistoryRow(recordingOf(4), u"text", HistoryTranscriptionStatus::completed, std::nullopt, std::nullopt, {}),
      nullptr);
}

// Both listener callbacks append to one list, so the list shows their order as well as their
// number.
TEST(DictationHistoryRows, TheRowsTheAttemptWritesAreToldToTheirListener) {
  platform::ManualClock clock(startMs);
  platform::ScopedClockOverride useClock(clock);
  struct Case {
    const char* name;
    // Makes the calls of the case on a new object; holding a row first is part of it where the
    // case needs one.
    std::function<void(AttemptHistoryRows&)> write;
    std::size_t saved;
    std::string status;             // the last saved row's outcome word
    std::vector<std::string> told;  // "failed:<entry>" before the save, "saved:<session>" for its callback
  };
  const Case cases[] = {
      {"a retryable failure is told before its row is saved",
       [](AttemptHistoryRows& r) {
         r.writeRow(recordingOf(1), u"", HistoryTranscriptionStatus::failedRetryable, std::string("network"),
                    std::string("Transcription.NetworkFailed"), {});
       },
       1,
       "failed",
       {"failed:entry-1", "saved:1"}},
      {"a completed row is only saved",
       [](AttemptHistoryRows& r) {
         r.writeRow(recordingOf(1), u"words", HistoryTranscriptionStatus::completed, std::nullopt, std::nullopt, {});
       },
       1,
       "success",
       {"saved:1"}},
      {"the transcript's row says the delivery never answered",
       [](AttemptHistoryRows& r) {
         // The row's word is "failed", yet no "failed:" entry is expected: a transcript still
         // waiting for its delivery is not offered as the start of a retry.
         r.writeTranscript(HeldHistoryRow{recordingOf(2), u"words", {}});
       },
       1,
       "failed",
       {"saved:2"}},
      {"the held row is written with its delivery's outcome, once",
       [](AttemptHistoryRows& r) {
         r.holdDictationRow(HeldHistoryRow{recordingOf(3), u"words", {}});
         r.writeDelivered(sessionNumber(3), DeliveryRowOutcome{"success", {{"delivery", "delivered"}}});
         // The first answer has taken the row out, so this one finds nothing to write. Were the
         // row still held, there would be two saves and the last would say "failed".
         r.writeDelivered(sessionNumber(3), DeliveryRowOutcome{"failed", {}});
       },
       1,
       "success",
       {"saved:3"}},
      {"another session's outcome leaves the held row alone",
       [](AttemptHistoryRows& r) {
         r.holdDictationRow(HeldHistoryRow{recordingOf(3), u"words", {}});
         // The row is held for session 3 and the answer is for session 4, so nothing is saved and
         // no callback is asked for.
         r.writeDelivered(sessionNumber(4), DeliveryRowOutcome{"success", {}});
       },
       0,
       "",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingStore store;
    std::vector<std::string> told;
    // The callbacks refer to `told`, which is declared before `rows` and so outlives it. Returning
    // null is enough here, as the store never calls the callback.
    AttemptHistoryRows rows(&store, {[&](const SessionId& id) -> std::unique_ptr<IHistoryMutationCallback> {
                                       told.push_back("saved:" + std::to_string(id.bytes[0]));
                                       return nullptr;
                                     },
                                     [&](const AttemptRecording& row) { told.push_back("failed:" + row.entryId); }});
    c.write(rows);
    ASSERT_EQ(store.saved.size(), c.saved);
    // Guards the case that saves nothing, since `back` on an empty vector is undefined.
    if (c.saved) EXPECT_EQ(store.saved.back().status, c.status);
    EXPECT_EQ(told, c.told);
  }
}

// Three conditions meet in `writePendingRow`: the recording is kept, it holds samples, and the row
// is the named one or else one keyed by the session's id.
TEST(DictationHistoryRows, APendingRowIsWrittenOnlyForARecordingTheStoreKeeps) {
  platform::ManualClock clock(startMs);
  platform::ScopedClockOverride useClock(clock);
  DictationSession session;
  session.sessionId = sessionNumber(5);
  RecordingArtifactInfo artifact;
  artifact.artifactId = "artifact-5";
  artifact.sampleCount = 16000;
  // A copy that differs in its sample count alone, so nothing else can explain why its row is not
  // written.
  RecordingArtifactInfo empty = artifact;
  empty.sampleCount = 0;
  struct Case {
    const char* name;
    // Refers to one of the two artifacts above, which have to outlive the table.
    const RecordingArtifactInfo& artifact;
    bool kept;
    std::optional<std::string> existing;
    std::size_t saved;
    std::string id;
  };
  const Case cases[] = {
      {"a kept recording gets its session's row", artifact, true, std::nullopt, 1, formatUuid(sessionNumber(5))},
      {"on the row it already has when one is named", artifact, true, std::string("entry-9"), 1, "entry-9"},
      {"a recording the store does not keep gets none", artifact, false, std::nullopt, 0, ""},
      {"an empty recording gets none", empty, true, std::nullopt, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingStore store;
    AttemptHistoryRows rows(&store);
    rows.writePendingRow(session, c.artifact, "transcription_pending", c.existing, std::nullopt, c.kept);
    ASSERT_EQ(store.saved.size(), c.saved);
    if (c.saved) EXPECT_EQ(store.saved[0].id, c.id);
  }
}

// Checks the three ways `transcriptArrived` can go, by what is saved at once and which slot is
// filled afterwards.
TEST(DictationHistoryRows, ATranscriptsRowIsHeldForItsAnswerOrWrittenInPractice) {
  platform::ManualClock clock(startMs);
  platform::ScopedClockOverride useClock(clock);
  struct Case {
    const char* name;
    RecordingIntent intent;
    // Handed to the call as an argument; the session inside the held row is not marked as
    // practice.
    bool practice;
    std::size_t savedAtOnce;
    bool dictationHeld;
    bool editHeld;
  };
  const Case cases[] = {
      {"a dictation's row is written at once and held for its delivery", RecordingIntent::dictation, false, 1, true,
       false},
      {"an edit's row waits for the edit's answer", RecordingIntent::edit, false, 0, false, true},
      {"a practice's row is written and nothing is held", RecordingIntent::dictation, true, 1, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingStore store;
    AttemptHistoryRows rows(&store);
    rows.transcriptArrived(HeldHistoryRow{recordingOf(6), u"words", {}}, c.intent, c.practice);
    EXPECT_EQ(store.saved.size(), c.savedAtOnce);
    EXPECT_EQ(rows.holdsDictationRow(sessionNumber(6)), c.dictationHeld);
    // Takes the row out in order to see it, so this comes last; the dictation check above leaves
    // its slot untouched.
    EXPECT_EQ(rows.takeEditRow().has_value(), c.editHeld);
  }
}

// The rows of an attempt that ends with no text: what each says, and that only a failed row is one a
// retry or a recovery starts from.
TEST(DictationHistoryRows, ARowWithNoTextSaysHowTheAttemptEnded) {
  platform::ManualClock clock(startMs);
  platform::ScopedClockOverride useClock(clock);
  struct Case {
    const char* name;
    std::function<void(AttemptHistoryRows&, const AttemptRecording&)> write;
    HistoryTranscriptionStatus status;
    std::optional<std::string> error;
    std::optional<std::string> errorKey;
    // Set by the listener's `failedRowWritten`, which must stay silent for cancelled and completed
    // rows.
    bool retryStartsHere;
  };
  const Case cases[] = {
      {"cancelled by the user", [](AttemptHistoryRows& r, const AttemptRecording& c) { r.writeCancelled(c); },
       HistoryTranscriptionStatus::cancelled, "user_cancelled", "user_cancelled", false},
      {"failed, for a retry",
       [](AttemptHistoryRows& r, const AttemptRecording& c) {
         r.writeFailed(c, "invalid_response", "Transcription.InvalidResponse");
       },
       HistoryTranscriptionStatus::failedRetryable, "invalid_response", "Transcription.InvalidResponse", true},
      {"nothing heard", [](AttemptHistoryRows& r, const AttemptRecording& c) { r.writeEmpty(c, "silent_audio"); },
       HistoryTranscriptionStatus::completed, "silent_audio", std::nullopt, false},
      {"nothing said", [](AttemptHistoryRows& r, const AttemptRecording& c) { r.writeEmpty(c); },
       HistoryTranscriptionStatus::completed, std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingStore store;
    bool retryStartsHere = false;
    // The `saved` callback is left empty, and calling an empty `std::function` throws. The row
    // must be saved all the same.
    AttemptHistoryRows rows(&store, {nullptr, [&](const AttemptRecording&) { retryStartsHere = true; }});
    c.write(rows, recordingOf(7));
    ASSERT_EQ(store.saved.size(), 1u);
    const HistoryItem& row = store.saved[0];
    EXPECT_EQ(row.id, "entry-7");
    EXPECT_TRUE(row.text.empty());
    EXPECT_EQ(row.transcriptionStatus, c.status);
    EXPECT_EQ(row.transcriptionError, c.error);
    // A cancel carries the same word as error and as key, a failure has one of each, and an empty
    // result has no key even when it gives a reason.
    EXPECT_EQ(row.transcriptionErrorKey, c.errorKey);
    EXPECT_EQ(retryStartsHere, c.retryStartsHere);
  }
}

// The same held row is written with both answers, so `applied` alone decides the status, the error
// key and where the words go.
TEST(DictationHistoryRows, AnEditsRowSaysWhetherTheEditWasApplied) {
  platform::ManualClock clock(startMs);
  platform::ScopedClockOverride useClock(clock);
  struct Case {
    const char* name;
    bool applied;
    HistoryTranscriptionStatus status;
    std::optional<std::string> errorKey;
    bool retryStartsHere;
    std::u16string rowText;
    std::u16string rowUnappliedText;
  };
  const Case cases[] = {
      {"applied", true, HistoryTranscriptionStatus::completed, std::nullopt, false, u"edited words", u""},
      {"not applied, for a retry: the words are kept as not applied", false,
       HistoryTranscriptionStatus::failedRetryable, "Editing.ApplyFailed", true, u"", u"edited words"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingStore store;
    bool retryStartsHere = false;
    AttemptHistoryRows rows(&store, {nullptr, [&](const AttemptRecording&) { retryStartsHere = true; }});
    // This recording has no edit selection, so setting the words aside cannot depend on one. The
    // metadata held with the row must reach it in both cases.
    rows.writeEdited(HeldHistoryRow{recordingOf(8), u"edited words", {{"edit_kind", "rewrite"}}}, c.applied);
    ASSERT_EQ(store.saved.size(), 1u);
    const HistoryItem& row = store.saved[0];
    EXPECT_EQ(row.text, c.rowText);
    EXPECT_EQ(row.unappliedEditText, c.rowUnappliedText);
    EXPECT_EQ(row.transcriptionStatus, c.status);
    EXPECT_EQ(row.transcriptionErrorKey, c.errorKey);
    EXPECT_EQ(row.metadata.at("edit_kind"), "rewrite");
    EXPECT_EQ(retryStartsHere, c.retryStartsHere);
  }
}

}  // namespace
}  // namespace murmurquill
