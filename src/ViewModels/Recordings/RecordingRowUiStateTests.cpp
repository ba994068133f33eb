/*
 * Checks the row and dialog builders by making history entries in memory and comparing the
 * finished records with expected texts, tones and button states. Two small helpers supply an
 * ordinary entry and build a row from it, so each test states only what differs. The fixture fixes
 * locale and time zone for the tests that format times or numbers; the plain text helpers are
 * tested without it. Expected texts are mostly the localization keys themselves, which shows which
 * message was chosen without tying the tests to its wording.
 */
#include "ViewModels/Recordings/RecordingRowUiState.h"

#include <gtest/gtest.h>

#include "ViewModels/Recordings/RecordingsTestSupport.h"
#include "platform/core/LocaleFormat.h"

namespace murmurquill {
namespace {

using S = HistoryTranscriptionStatus;

// The expectations rely on this giving most keys back unchanged, and a real template with a
// placeholder for a few, such as "Original: {0}".
const recordingstest::TemplateLocalizer localizer;

// The defaults describe a successful entry with text and no error, audio or server id. Tests for
// actions must therefore add those fields themselves.
HistoryItem entry(S status, std::string statusWord = "success", std::u16string text = u"hello") {
  HistoryItem item;
  item.id = "entry-1";
  item.text = std::move(text);
  item.status = std::move(statusWord);
  item.transcriptionStatus = status;
  // Seconds times ticks per second, the unit entryTimeText divides by.
  item.createdAt = 1773156600LL * 10'000'000;  // 2026-03-10T15:30:00Z
  return item;
}

// The default playback state lists no playable entries, so rows built without one have a hidden
// play button.
RecentRecordingRowUiState row(const HistoryItem& item, bool retrying = false, bool busy = false,
                              const HistoryPlaybackState& playback = {}) {
  return recordingRowUiState(item, localizer, retrying, busy, "", playback);
}

// The framework makes a new fixture for each test, so the override is set up afresh every time.
// Without it the expected "15:30" would depend on the time zone and clock style of the machine.
class RowStateTest : public ::testing::Test {
 protected:
  platform::ScopedLocaleOverride pin{{.locale = "de_DE", .timeZone = "UTC", .nowUnixMilliseconds = {}}};
};

TEST_F(RowStateTest, KindsTextsAndTonesFollowTheEntry) {
  struct Case {
    std::string_view name;
    HistoryItem item;
    bool retrying;
    std::u16string status;
    std::u16string body;
    RecordingRowTone tone;
  };
  // Takes the entry by value and returns it, so each case in the table owns its copy and the
  // helpers can be nested.
  auto withError = [](HistoryItem item, std::string error) {
    item.transcriptionError = std::move(error);
    return item;
  };
  // The blank original forces the fall back to the selected text, and the spaces around that show
  // that it is trimmed: both together must give "old words".
  auto edit = [](HistoryItem item) {
    item.metadata["edit_original_text"] = "  \t ";
    item.metadata["edit_selected_text"] = " old words ";
    return item;
  };
  // The first two cases differ only in the error field: without it a pending entry with text is
  // finished, with "transcription_pending" it is processing. Both show "hello", so the case
  // without text is the one that tells the processing branch apart. Cancelled appears under two
  // kinds as well, with the problem tone when the transcription status says so and the quiet tone
  // when only the status word does.
  const Case cases[] = {
      {"pending retry that already succeeded is finished", entry(S::pendingRetry), false, u"", u"hello",
       RecordingRowTone::normal},
      {"processing shows its text", withError(entry(S::pendingRetry), "transcription_pending"), false, u"", u"hello",
       RecordingRowTone::normal},
      {"processing without text", withError(entry(S::pendingRetry, "pending", u""), "retry_pending"), false, u"",
       u"DesktopWidget_StatusProcessing", RecordingRowTone::normal},
      {"retryable while retrying", entry(S::failedRetryable, "failed"), true, u"", u"Home_Recovering",
       RecordingRowTone::problem},
      {"retryable cancelled", entry(S::cancelled, "cancelled"), false, u"", u"Home_HistoryCancelled",
       RecordingRowTone::problem},
      {"retryable network failure, any case", withError(entry(S::failedRetryable, "failed"), "Network Error"), false,
       u"", u"Home_HistoryNetworkIssue", RecordingRowTone::problem},
      {"retryable voice edit", edit(entry(S::failedRetryable, "failed")), false, u"Home_HistoryEdited",
       u"Home_HistoryEditFailed", RecordingRowTone::problem},
      {"failed for good shows the error as status", withError(edit(entry(S::failedPermanent, "failed")), "timed out"),
       false, u"Home_HistoryTimedOut", u"old words", RecordingRowTone::problem},
      {"finished with status word Cancelled", entry(S::completed, "Cancelled"), false, u"", u"Home_HistoryCancelled",
       RecordingRowTone::quiet},
      {"finished with status word CANCELED", entry(S::completed, "CANCELED"), false, u"", u"Home_HistoryCancelled",
       RecordingRowTone::quiet},
      {"finished silent audio", withError(entry(S::completed, "success", u""), "silent_audio"), false, u"",
       u"Home_HistorySilent", RecordingRowTone::quiet},
      {"finished without text", entry(S::completed, "success", u""), false, u"", u"Home_HistorySilent",
       RecordingRowTone::quiet},
      {"finished voice edit", edit(entry(S::completed)), false, u"Home_HistoryEdited", u"hello",
       RecordingRowTone::normal},
  };
  for (const auto& c : cases) {
    // Adds the case name to a failure, since all cases share the same three checks.
    SCOPED_TRACE(std::string(c.name));
    const auto r = row(c.item, c.retrying);
    EXPECT_EQ(r.statusText, c.status);
    EXPECT_EQ(r.bodyText, c.body);
    EXPECT_EQ(r.bodyTone, c.tone);
  }
  // The table does not cover the line naming the edited text, so it is checked here once.
  const auto edited = row(edit(entry(S::completed)));
  EXPECT_EQ(edited.editedFromText, u"Original: old words");
}

TEST_F(RowStateTest, ErrorKeywordsMatchInAnyCaseInKeyOrText) {
  struct Case {
    std::optional<std::string> key;
    std::optional<std::string> error;
    std::u16string text;
  };
  // The cases put the keyword in the key alone, in the message alone, or in both. With neither
  // field set, the search runs over a single space and ends in the general message.
  const Case cases[] = {
      {std::nullopt, "Not Connected", u"Home_HistoryNetworkIssue"},
      {"Stt.Timeout", std::nullopt, u"Home_HistoryTimedOut"},
      {"Transcription.Http503", std::nullopt, u"Home_HistoryServerError"},
      {"SERVER_error", "request TIMED OUT", u"Home_HistoryTimedOut"},  // groups are tried in order
      {std::nullopt, "internet gone", u"Home_HistoryNetworkIssue"},
      {std::nullopt, "bad audio", u"Home_HistoryTranscriptionFailed"},
      {std::nullopt, std::nullopt, u"Home_HistoryTranscriptionFailed"},
  };
  for (const auto& c : cases) {
    auto item = entry(S::failedRetryable, "failed");
    item.transcriptionErrorKey = c.key;
    item.transcriptionError = c.error;
    EXPECT_EQ(historyErrorText(item, localizer), c.text) << c.key.value_or("-") << " / " << c.error.value_or("-");
  }
}

// Both entries would otherwise have a status, the first an error and the second the edited mark,
// so the test proves that expiry replaces text rather than filling a gap.
TEST_F(RowStateTest, ExpiredRecordingReplacesTheStatusLine) {
  auto item = entry(S::failedPermanent, "failed");
  item.audioExpired = true;
  EXPECT_EQ(row(item).statusText, u"Home_HistoryRecordingExpired");
  item = entry(S::completed);
  item.metadata["edit_original_text"] = "x";
  item.audioExpired = true;
  EXPECT_EQ(row(item).statusText, u"Home_HistoryRecordingExpired");
}

TEST_F(RowStateTest, AccessibleTextKeepsEverySeparator) {
  const auto r = row(entry(S::completed));
  EXPECT_EQ(r.timeText, u"15:30");
  // An empty status still leaves its full stop, and the space before the missing edit line stays
  // at the end.
  EXPECT_EQ(r.accessibleText, u"15:30. . hello ");
}

// One entry is changed step by step, so each block depends on the fields set before it.
TEST_F(RowStateTest, ActionsFollowTheEntryAndTheCaller) {
  auto retryable = entry(S::failedRetryable, "failed");
  retryable.audioAvailable = true;
  retryable.recordingArtifactId = "a1";

  auto r = row(retryable);
  EXPECT_TRUE(r.recoverAction.visible);
  EXPECT_TRUE(r.recoverAction.enabled);
  EXPECT_FALSE(r.retryAction.visible) << "recover and retry are never both shown";

  r = row(retryable, false, true);
  EXPECT_TRUE(r.recoverAction.visible);
  EXPECT_FALSE(r.recoverAction.enabled) << "busy controller";

  // While retrying, recover gives way to a retry button that is visible and busy but cannot be
  // pressed.
  r = row(retryable, true);
  EXPECT_FALSE(r.recoverAction.visible);
  EXPECT_TRUE(r.retryAction.visible);
  EXPECT_FALSE(r.retryAction.enabled);
  EXPECT_TRUE(r.retryAction.busy);
  EXPECT_EQ(r.retryAction.label, u"History_Retrying");

  // The kind is still retryable, but recover needs audio. Retry takes its place and is disabled
  // for the same reason.
  retryable.audioAvailable = false;
  r = row(retryable);
  EXPECT_FALSE(r.recoverAction.visible);
  EXPECT_TRUE(r.retryAction.visible);
  EXPECT_FALSE(r.retryAction.enabled) << "no recording to retry";

  // Audio and artifact id are both present, so the processing kind is the only thing left that can
  // disable retry.
  auto processing = entry(S::pendingRetry, "pending");
  processing.transcriptionError = "transcription_pending";
  processing.audioAvailable = true;
  processing.recordingArtifactId = "a1";
  r = row(processing);
  EXPECT_TRUE(r.retryAction.visible);
  EXPECT_FALSE(r.retryAction.enabled);

  auto finished = entry(S::completed);
  finished.audioAvailable = true;
  finished.recordingArtifactId = "a1";
  r = row(finished);
  EXPECT_TRUE(r.retryAction.enabled);
  EXPECT_FALSE(r.recoverAction.visible);
  EXPECT_FALSE(r.feedbackAction.visible) << "no server id yet";
  EXPECT_TRUE(r.copyAction.visible);
  EXPECT_EQ(r.copyAction.label, u"Common_Copy");
  EXPECT_EQ(r.copyAction.accessibleName, u"Home_Copy");

  // The server id makes the feedback button visible; the stored feedback only switches its
  // accessible name from giving to editing.
  finished.serverEntryId = 7;
  finished.metadata["feedback_text"] = "  wrong word ";
  r = row(finished);
  EXPECT_TRUE(r.feedbackAction.visible);
  EXPECT_TRUE(r.hasFeedback);
  EXPECT_EQ(r.feedbackAction.accessibleName, u"Home_EditFeedback");

  EXPECT_FALSE(row(entry(S::completed, "success", u"")).copyAction.visible);
}

// Being playable decides whether the button is visible, and the current entry's state decides its
// label. Loading already counts as active, so pause is offered before sound starts.
TEST_F(RowStateTest, PlaybackStateDrivesThePlayButton) {
  HistoryPlaybackState playback;
  playback.playableEntryIds = {"entry-1"};
  auto r = row(entry(S::completed), false, false, playback);
  EXPECT_TRUE(r.playAction.visible);
  EXPECT_FALSE(r.playbackActive);
  EXPECT_EQ(r.playAction.label, u"History_PlayAudio");

  playback.entryId = "entry-1";
  playback.loading = true;
  r = row(entry(S::completed), false, false, playback);
  EXPECT_TRUE(r.playbackActive);
  EXPECT_EQ(r.playAction.label, u"History_PauseAudio");

  // The entry id stays set, so only the playing and loading flags can make the row inactive.
  playback.loading = false;  // paused
  EXPECT_FALSE(row(entry(S::completed), false, false, playback).playbackActive);

  // Capture disables the button but does not hide it; the last check hides it by listing no
  // playable entries.
  playback.captureActive = true;
  EXPECT_FALSE(row(entry(S::completed), false, false, playback).playAction.enabled);
  EXPECT_FALSE(row(entry(S::completed)).playAction.visible);
}

TEST_F(RowStateTest, ProcessedTimeIsWholeMillisecondsOrNothing) {
  // Overrides the fixture's German locale, which would write a decimal comma, as in "0,75 s".
  platform::ScopedLocaleOverride english({.locale = "en_US", .timeZone = {}, .nowUnixMilliseconds = {}});
  const WindowsDictationLanguageCatalog languages;
  struct Case {
    std::string value;
    std::u16string text;
  };
  // The first four are accepted, including a single sign and outer spaces. The rest must leave the
  // text empty: no digits, trailing characters, two signs, and last a number one above the largest
  // signed 64-bit value.
  const Case cases[] = {
      {"750", u"0.75 s"},
      {"+900", u"0.90 s"},
      {"-250", u"-0.25 s"},
      {" 1200 ", u"1.20 s"},
      {"", u""},
      {"+", u""},
      {"-", u""},
      {"12ms", u""},
      {"1e3", u""},
      {"+-5", u""},
      {"9223372036854775808", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto item = entry(S::completed);
    item.metadata["client_audio_end_to_processed_ms"] = c.value;
    EXPECT_EQ(feedbackUiState(item, localizer, "1", languages).finalizedText, c.text);
  }
}

TEST_F(RowStateTest, FeedbackLanguageNamesChineseVariantsAndCatalogueCodes) {
  const WindowsDictationLanguageCatalog languages;
  struct Case {
    std::string code;
    std::u16string text;
  };
  // " ZH-Hant " covers trimming and case together. "DE" and "xx" both miss the catalogue and come
  // back as stored, while "de" is found.
  const Case cases[] = {
      {" ZH-Hant ", u"Home_FeedbackChineseTraditional"},
      {"zh-HK", u"Home_FeedbackChineseTraditional"},
      {"zh-cn", u"Home_FeedbackChineseSimplified"},
      {"de", u"German"},
      {"DE", u"DE"},  // the catalogue is matched case for case
      {"zh-TW", u"Home_FeedbackChineseTraditional"},
      {"xx", u"xx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    auto item = entry(S::completed);
    item.language = c.code;
    EXPECT_EQ(feedbackUiState(item, localizer, "1", languages).languageText, c.text);
  }
}

// The spaces around each value show which fields are trimmed: the transcription and the audio id
// are, the feedback text is not, because it fills the editable field.
TEST_F(RowStateTest, FeedbackDialogCarriesTheEntrysTexts) {
  const WindowsDictationLanguageCatalog languages;
  auto item = entry(S::completed);
  item.metadata["raw_transcription"] = "  raw words ";
  item.metadata["feedback_text"] = " keep spaces ";
  item.audioId = " audio-9 ";
  const auto dialog = feedbackUiState(item, localizer, "42", languages);
  EXPECT_EQ(dialog.dialogId, "42");
  EXPECT_EQ(dialog.entryId, "entry-1");
  EXPECT_EQ(dialog.transcriptionText, u"\u201Craw words\u201D");
  EXPECT_EQ(dialog.feedbackText, u" keep spaces ");
  EXPECT_EQ(dialog.idText, u"audio-9");
  EXPECT_EQ(dialog.saveAction.label, u"Home_FeedbackSave");
  EXPECT_FALSE(dialog.saving);
  EXPECT_TRUE(dialog.errorText.empty());
  // A missing transcription leaves the pair of quotation marks, not an empty string.
  item.metadata.erase("raw_transcription");
  EXPECT_EQ(feedbackUiState(item, localizer, "42", languages).transcriptionText, u"\u201C\u201D");
}

TEST(RecordingTextHelpers, PlaceholderTrimAndCase) {
  // The second placeholder has to survive; "{0" below has no closing brace and so is not a
  // placeholder at all.
  EXPECT_EQ(replaceFirstPlaceholder(u"a {0} b {0}", u"x"), u"a x b {0}");
  EXPECT_EQ(replaceFirstPlaceholder(u"no slot", u"x"), u"no slot");
  EXPECT_EQ(replaceFirstPlaceholder(u"{0", u"x"), u"{0");
  // The ideographic space U+3000 is trimmed like a tab, while the no-break space U+00A0 in the
  // next check is kept. Inner spaces stay.
  EXPECT_EQ(trimWhiteSpace(u" \t\u3000 a b \n"), u"a b");
  EXPECT_EQ(trimWhiteSpace(u"\u00A0a"), u"\u00A0a");
  // The last two bytes encode a capital A with umlaut, which must pass through unchanged.
  EXPECT_EQ(asciiLowercase("AbC\xC3\x84"), "abc\xC3\x84");
}

TEST(RecordingTextHelpers, MetadataThatIsNotUtf8ReadsEmpty) {
  HistoryItem item;
  // Neither byte can occur anywhere in UTF-8, so the conversion fails and the value reads like the
  // absent key below.
  item.metadata["feedback_text"] = "\xFF\xFE";
  EXPECT_TRUE(entryMetadataText(item, "feedback_text").empty());
  EXPECT_TRUE(entryMetadataText(item, "absent").empty());
}

}  // namespace
}  // namespace murmurquill
