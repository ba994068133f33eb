/*
 * Runs the pure retry functions over tables of cases, with no controller, store or network behind
 * them. Facts, history rows and recordings are built in memory, passed in, and the returned value
 * is compared field by field. Two builders, storedRow and loadedRecording, supply the row and the
 * audio that the request and attempt tests share, so a value changed there moves the expectations
 * of both. Fallback values differ from the row's own values, which lets an expectation tell where
 * a field came from.
 */
#include "Services/Dictation/DictationRetry.h"

#include <gtest/gtest.h>

#include "Services/Focus/ApplicationIdentity.h"

namespace murmurquill {
namespace {

using Phase = ControllerPhase;
using Kind = TranscriptionFailureKind;
using Offer = RecoveryOffer;
using Source = RecoverySource;

// Many cases differ from a neighbour in one fact, so a failure points at the rule that broke. The
// answer depends on phase, held row, offer, connection and last failure together; the two running
// flags override all of them.
TEST(DictationRecoveryChoice, ChoosesTheRecordingARecoveryTranscribesAgain) {
  struct Case {
    const char* name;
    RecoveryFacts facts;
    Source expected;
  };
  // Defaults to online with no last failure, so a case spells these out only where they matter.
  // The three flags that are not parameters stay false; the cases that need one set are built
  // separately below.
  const auto facts = [](Phase phase, bool row, std::optional<Offer> offer, bool online = true,
                        std::optional<Kind> last = std::nullopt) {
    RecoveryFacts f;
    f.phase = phase;
    f.retryableRowHeld = row;
    f.offer = offer;
    f.networkConnected = online;
    f.lastFailure = last;
    return f;
  };
  // A held row is not enough in the ready phase: the table's "ready without an unapplied edit"
  // case holds one too and expects none. The flag set here is what opens ready to a retry.
  RecoveryFacts unappliedEdit = facts(Phase::ready, true, std::nullopt);
  unappliedEdit.editNotApplied = true;
  // A failed phase with a held row would otherwise give retryRow, so the none expected for this
  // case can come only from the running flag.
  RecoveryFacts recovering = facts(Phase::failed, true, std::nullopt);
  recovering.recoveryRunning = true;
  // The same facts without the capture request are the interrupted recording case, which expects
  // recoveryRecord.
  RecoveryFacts capturing = facts(Phase::cancelled, false, Offer::interruptedRecording);
  capturing.captureRequested = true;
  // A held row also shuts out the kept recording when the row itself may not be retried. Offline
  // with a serverFailed row and a retryAfterNetworkFailure offer the answer is none, while the
  // same offer without a row gives recoveryRecord. Both networkFailed and connectionTimeout count
  // as failing for want of the network.
  const Case cases[] = {
      {"a failed row comes before the kept recording", facts(Phase::failed, true, Offer::retryAfterNetworkFailure),
       Source::retryRow},
      {"a kept recording after a network failure", facts(Phase::failed, false, Offer::retryAfterNetworkFailure),
       Source::recoveryRecord},
      {"a kept recording after another failure is the row's to retry",
       facts(Phase::failed, false, Offer::retryAfterFailure), Source::none},
      {"an interrupted recording from the cancelled state", facts(Phase::cancelled, false, Offer::interruptedRecording),
       Source::recoveryRecord},
      {"a recording without an offer", facts(Phase::cancelled, false, std::nullopt), Source::none},
      {"an unapplied edit's row from ready", unappliedEdit, Source::retryRow},
      {"ready without an unapplied edit", facts(Phase::ready, true, Offer::retryAfterNetworkFailure), Source::none},
      {"while recording", facts(Phase::recording, true, Offer::retryAfterNetworkFailure), Source::none},
      {"offline from the cancelled state", facts(Phase::cancelled, false, Offer::interruptedRecording, false),
       Source::none},
      {"offline, a row that failed on the network",
       facts(Phase::failed, true, std::nullopt, false, Kind::networkFailed), Source::retryRow},
      {"offline, a row that timed out connecting",
       facts(Phase::failed, true, std::nullopt, false, Kind::connectionTimeout), Source::retryRow},
      {"offline, a row that failed on the server",
       facts(Phase::failed, true, Offer::retryAfterNetworkFailure, false, Kind::serverFailed), Source::none},
      {"offline, a kept recording after a network failure",
       facts(Phase::failed, false, Offer::retryAfterNetworkFailure, false), Source::recoveryRecord},
      {"while a recovery runs", recovering, Source::none},
      {"while a capture is requested", capturing, Source::none},
  };
  for (const auto& c : cases) {
    // Every case shares the same expectation line, so the trace is what names the failing one in
    // the output.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(chooseRecoverySource(c.facts), c.expected);
  }
}

// Three conditions must hold together: a recording id, audio that is present, and a status other
// than failedPermanent. A completed row qualifies as well, so a retry is not limited to failures.
TEST(DictationRetryEntries, OnlyARowWithItsRecordingThatDidNotFailForGoodIsRetried) {
  struct Case {
    const char* name;
    std::optional<std::string> artifact;
    bool present;
    HistoryTranscriptionStatus status;
    bool retryable;
  };
  // The last case sets the present flag but has no recording id, which shows that the flag alone
  // does not make a row retryable.
  const Case cases[] = {
      {"a failed row with its recording", "artifact", true, HistoryTranscriptionStatus::failedRetryable, true},
      {"a completed row with its recording", "artifact", true, HistoryTranscriptionStatus::completed, true},
      {"a row that failed for good", "artifact", true, HistoryTranscriptionStatus::failedPermanent, false},
      {"a row whose recording is gone", "artifact", false, HistoryTranscriptionStatus::failedRetryable, false},
      {"a row that never had a recording", std::nullopt, true, HistoryTranscriptionStatus::failedRetryable, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HistoryItem item;
    item.recordingArtifactId = c.artifact;
    item.audioAvailable = c.present;
    item.transcriptionStatus = c.status;
    EXPECT_EQ(isRetryableHistoryEntry(item), c.retryable);
  }
}

// Builds the row that the request and attempt tests start from. Language, flow and audioId are
// left unset, so a test that does not fill them exercises the fallback to the settings or to the
// row's id.
HistoryItem storedRow(bool edit) {
  HistoryItem item;
  item.id = "entry-1";
  item.serverEntryId = 12;
  item.recordingArtifactId = "artifact-1";
  // The request test expects canonicalApplicationName of this value rather than the stored
  // spelling, so the name has to be normalised on its way into the request.
  item.metadata["tone_app_id"] = "Editor.EXE";
  item.metadata["tone_id"] = "tone-3";
  item.metadata["dictation_field_text_before_cursor"] = "Dear team, ";
  if (edit) {
    SessionEditSelection selection;
    selection.selectedText = "old words";
    // Differs on purpose from the field text "Dear team, " above: one belongs in the edit context,
    // the other in the request's own textBeforeCursor, and equal texts would hide a mix-up.
    selection.textBeforeCursor = "before ";
    selection.application.normalizedExecutablePath = "editor.exe";
    // The edit's selection is stored as metadata pairs laid over the row's own. Assigning by key
    // means that a key present in both would take the edit's value.
    for (auto& [key, value] : editMetadata(selection, 1000)) item.metadata[key] = value;
  }
  return item;
}

// Keeps its three descriptions of length in agreement: three samples, a count of 3, and 3.0 /
// 16000 = 0.0001875 seconds. The 3.0 matters, since integer division would give 0.
LoadedRecordingArtifact loadedRecording() {
  LoadedRecordingArtifact loaded;
  loaded.artifactId = "artifact-1";
  loaded.sampleCount = 3;
  loaded.durationSeconds = 3.0 / 16000;
  loaded.samples = {1, 2, 3};
  return loaded;
}

// The search has two keys, the entry's id and its audio id, and the cases take each in turn, then
// neither.
TEST(DictationRetryEntries, TheEntryHoldingARecordingIsFoundByItsIdOrItsAudio) {
  const auto entry = [](const char* id, std::optional<std::string> audioId) {
    HistoryItem item;
    item.id = id;
    item.audioId = std::move(audioId);
    return item;
  };
  // The third entry has no audio id, so it can be found by its id alone. It also guards the last
  // case: a missing audio id must not count as equal to an empty one.
  const std::vector<HistoryItem> entries = {entry("first", "audio-a"), entry("second", "audio-b"),
                                            entry("third", std::nullopt)};
  struct Case {
    const char* name;
    std::string entryId;
    std::string audioId;
    std::optional<std::string> found;
  };
  // In the third case the audio id is empty, so "audio-a" is used for both keys. No entry has that
  // id, but the first has that audio, and "first" is returned. With both strings empty the
  // substitute is empty too, and nothing is found.
  const Case cases[] = {
      {"by the entry's id", "third", "", "third"},
      {"by its audio when the id is unknown", "gone", "audio-b", "second"},
      {"an empty audio id looks for the entry's id as audio", "audio-a", "", "first"},
      {"neither matches", "gone", "audio-z", std::nullopt},
      {"nothing asked for finds nothing", "", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(entryHoldingRecording(entries, c.entryId, c.audioId), c.found);
  }
}

// A recovery takes over the old audio under a new dictation id, while its rows stay those of the
// history entry if there is one.
TEST(DictationRetryAttempt, ARecoveredRecordingIsTheRecoverysOwnDictationOverTheOldRows) {
  SessionId original;
  original.bytes[0] = 7;
  SessionId recoveryDictation;
  recoveryDictation.bytes[0] = 8;
  // The old id is planted in the session, the request and the request's audio. All three must be
  // replaced; a place that was missed would still carry the first byte 7 instead of 8.
  AttemptRecording source = sessionRecording(DictationSession{}, TranscriptionRequest{});
  source.session.sessionId = original;
  source.request.sessionId = original;
  source.request.audio.sessionId = original;
  // Set so that the final expectation proves the offer is cleared; left empty, that check would
  // pass without any clearing.
  source.offer = RecoveryOffer::interruptedRecording;
  const auto startedAt = std::chrono::steady_clock::time_point(std::chrono::seconds(3));
  HistoryItem withServer;
  withServer.id = "entry-1";
  withServer.serverEntryId = 41;
  withServer.audioId = "audio-1";
  // Keeps the server entry 41 and loses only the audio id, so the case isolates the fallback of
  // the audio id to "entry-1".
  HistoryItem withoutAudio = withServer;
  withoutAudio.audioId.reset();
  struct Case {
    const char* name;
    std::string entryId;
    std::optional<HistoryItem> entry;
    std::string rowEntry;
    std::string rowAudio;
    std::optional<std::int64_t> serverEntry;
  };
  // With no entry and an empty entry id, the recovery's formatted dictation id serves as both row
  // id and audio id, and the request names no server entry.
  const Case cases[] = {
      {"the history's entry names the server's entry and the audio", "entry-1", withServer, "entry-1", "audio-1", 41},
      {"an entry without audio keeps its id as the audio", "entry-1", withoutAudio, "entry-1", "entry-1", 41},
      {"no entry: the recovery's dictation owns its rows", "", std::nullopt, formatUuid(recoveryDictation),
       formatUuid(recoveryDictation), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const AttemptRecording recovered = recoveredRecording(source, recoveryDictation, startedAt, c.entryId, c.entry);
    EXPECT_EQ(recovered.session.sessionId, recoveryDictation);
    EXPECT_EQ(recovered.session.startedAt, startedAt);
    EXPECT_EQ(recovered.request.sessionId, recoveryDictation);
    EXPECT_EQ(recovered.request.audio.sessionId, recoveryDictation);
    EXPECT_EQ(recovered.entryId, c.rowEntry);
    EXPECT_EQ(recovered.audioId, c.rowAudio);
    EXPECT_EQ(recovered.request.historyEntryId, c.serverEntry);
    EXPECT_FALSE(recovered.offer.has_value()) << "a running recovery offers nothing until it ends";
  }
}

// Checks which fields come from the row, which from the settings, and which from the loaded
// recording. The row's language and flow win when they are not empty; the model and connect
// timeout come from the settings in every case.
TEST(DictationRetryRequest, TranscribesTheStoredRowAsItWasRecorded) {
  struct Case {
    const char* name;
    bool edit;
    std::string language, flow;
    std::optional<std::string> audioId;
    bool toneAvailable;
    // The request.
    RecordingIntent intent;
    const char* scenario;
    const char* expectedLanguage;
    const char* expectedAudioId;
    bool carriesTone;
  };
  // An edit row ignores its flow: the last case stores "notes" and still expects the scenario
  // "hardware_edit". Its language "fr" is kept and must also reach the edit context.
  const Case cases[] = {
      {"a dictation row", false, "de", "notes", "audio-1", true, RecordingIntent::dictation, "notes", "de", "audio-1",
       true},
      {"a row without language or flow takes the settings'", false, "", "", std::nullopt, true,
       RecordingIntent::dictation, "dictation", "en", "entry-1", true},
      {"without the tone session's consent the row's tone stays out", false, "de", "notes", "audio-1", false,
       RecordingIntent::dictation, "notes", "de", "audio-1", false},
      {"an edit row is transcribed as an edit of its selection", true, "fr", "notes", "audio-1", true,
       RecordingIntent::edit, "hardware_edit", "fr", "audio-1", true},
  };
  TranscriptionSettings settings;
  settings.language = "en";
  settings.scenario = "dictation";
  settings.sttModel = "model-a";
  settings.connectTimeoutMs = 1234;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HistoryItem item = storedRow(c.edit);
    item.language = c.language;
    item.flow = c.flow;
    item.audioId = c.audioId;
    SessionId id;
    id.bytes[3] = 9;
    const TranscriptionRequest request = historyRetryRequest(item, loadedRecording(), settings, id, c.toneAvailable);
    EXPECT_EQ(request.sessionId, id);
    EXPECT_EQ(request.audio.sessionId, id);
    EXPECT_EQ(request.intent, c.intent);
    EXPECT_EQ(request.scenario, c.scenario);
    EXPECT_EQ(request.language, c.expectedLanguage);
    EXPECT_EQ(request.model, "model-a");
    EXPECT_EQ(request.connectTimeoutMs, 1234);
    // This is the row's serverEntryId, not its local id "entry-1". The local id appears in the
    // request only as the audio id of a row that has none.
    EXPECT_EQ(request.historyEntryId, 12);
    EXPECT_EQ(request.audioId, c.expectedAudioId);
    EXPECT_EQ(request.audio.samples, (std::vector<std::int16_t>{1, 2, 3}));
    // Asserts instead of expecting, because the lines below dereference the artifact and the test
    // must stop if it is absent.
    ASSERT_TRUE(request.audio.artifact);
    EXPECT_EQ(request.audio.artifact->artifactId, "artifact-1");
    EXPECT_EQ(request.audio.artifact->sampleCount, 3u);
    EXPECT_EQ(request.editContext.has_value(), c.edit);
    if (c.edit) {
      EXPECT_EQ(request.editContext->selectedText, "old words");
      EXPECT_EQ(request.editContext->textBeforeCursor, "before ");
      EXPECT_EQ(request.editContext->language, "fr");
    }
    // The tone's application, its id and the text before the cursor travel together: without
    // availability all three are empty strings, although the row still stores them.
    EXPECT_EQ(request.toneAppId, c.carriesTone ? canonicalApplicationName("Editor.EXE") : "");
    EXPECT_EQ(request.toneId, c.carriesTone ? "tone-3" : "");
    EXPECT_EQ(request.textBeforeCursor, c.carriesTone ? "Dear team, " : "");
  }
}

// The report must describe the retry by what the row was, while triggerSource and the record's
// flow mark it as a history retry.
TEST(DictationRetryAttempt, ReportsTheRetryWithTheRowsIntentLanguageAndFlow) {
  TranscriptionSettings settings;
  settings.language = "en";
  settings.scenario = "dictation";
  settings.sttModel = "model-a";
  SessionId id;
  id.bytes[0] = 4;
  const auto started = std::chrono::steady_clock::time_point(std::chrono::seconds(5));

  // No language is set here, so the expected "en" is the settings' value. The flow is set, so
  // "notes" must replace the settings' "dictation" in both scenario and recordingMode.
  HistoryItem row = storedRow(false);
  row.flow = "notes";
  const OpenedAttempt dictation = openHistoryRetryAttempt(row, settings, id, started);
  EXPECT_EQ(dictation.context.sessionId, id);
  EXPECT_EQ(dictation.context.startTime, started);
  EXPECT_EQ(dictation.context.intent, RecordingIntent::dictation);
  EXPECT_EQ(dictation.context.language, "en");
  EXPECT_EQ(dictation.context.scenario, "notes");
  EXPECT_EQ(dictation.context.recordingMode, "notes");
  EXPECT_EQ(dictation.context.triggerSource, "history_retry");
  EXPECT_EQ(dictation.record.flow, "history_retry");
  EXPECT_EQ(dictation.record.recordingId, "artifact-1");
  EXPECT_EQ(dictation.record.attemptPhase, "history_persistence");

  // Sets no flow, and "hardware_edit" is expected rather than the settings' scenario, so for an
  // edit the intent decides the scenario.
  HistoryItem editRow = storedRow(true);
  editRow.language = "fr";
  const OpenedAttempt edit = openHistoryRetryAttempt(editRow, settings, id, started);
  EXPECT_EQ(edit.context.intent, RecordingIntent::edit);
  EXPECT_EQ(edit.context.language, "fr");
  EXPECT_EQ(edit.context.scenario, "hardware_edit");
}

// An answer is either accepted with empty error fields, or refused with both an error and a key.
// The edit flag is independent of that: it stays true for an edit that was refused.
TEST(DictationRetryAnswer, WhatTheTranscriptionAnsweredWritesIntoTheRow) {
  struct Case {
    const char* name;
    std::int32_t resultKind;
    std::optional<std::string> text;
    std::optional<TranscriptionEditAction> action;
    bool interrupted;
    bool accepted;
    bool edit;
    const char* error;
    const char* errorKey;
  };
  // Interruption outranks a usable text, since "hello" is refused as user_cancelled. A text of
  // blanks is accepted, but a missing text is not. An edit with text and no applyEdit action
  // becomes edit_no_op. In the last case the byte C3 opens a two-byte UTF-8 sequence, and 28 is
  // not a valid continuation byte.
  const Case cases[] = {
      {"a transcript", 0, "hello", std::nullopt, false, true, false, "", ""},
      {"a blank transcript is still an answer", 0, "  ", std::nullopt, false, true, false, "", ""},
      {"an applied edit", 1, "new words", TranscriptionEditAction::applyEdit, false, true, true, "", ""},
      {"interrupted meanwhile", 0, "hello", std::nullopt, true, false, false, "user_cancelled", "user_cancelled"},
      {"no text", 0, std::nullopt, std::nullopt, false, false, false, "empty_response", "Transcription.EmptyResponse"},
      {"an edit that was not applied", 1, "new words", std::nullopt, false, false, true, "edit_no_op",
       "Editing.CouldNotEdit"},
      {"text that is not UTF-8", 0, std::string("\xC3\x28"), std::nullopt, false, false, false, "invalid_response",
       "Transcription.InvalidResponse"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TranscriptionResult result;
    result.resultKind = c.resultKind;
    result.text = c.text;
    result.editAction = c.action;
    const RetryAnswer answer = judgeRetryAnswer(result, c.interrupted);
    EXPECT_EQ(answer.accepted, c.accepted);
    EXPECT_EQ(answer.edit, c.edit);
    EXPECT_EQ(answer.error, c.error);
    EXPECT_EQ(answer.errorKey, c.errorKey);
  }
}

}  // namespace
}  // namespace murmurquill
