/*
 * Turns one history entry, with the caller's flags, into the record of a list row or of the
 * feedback dialog, and steps that dialog through a save. For a row, the entry is first sorted into
 * one of four kinds; the kind picks the texts and tone, and later decides whether recover and
 * retry are offered. The dialog steps change a record the caller owns: its saving flag, set when a
 * save begins, blocks closing, toggling and a second save until the failure step clears it. Stored
 * UTF-8 text becomes UTF-16 on the way into the records.
 */
#include "ViewModels/Recordings/RecordingRowUiState.h"

#include <array>
#include <charconv>
#include <utility>

#include "platform/core/LocaleFormat.h"
#include "platform/core/LocaleText.h"
#include "platform/core/Utf.h"

namespace murmurquill {
namespace {

// How a row is presented, which is coarser than the transcription status: one pendingRetry entry
// can be finished, processing or retryable, depending on its other fields.
enum class RowKind { finished, processing, retryable, failed };

// createdAt counts units of 100 nanoseconds from the Unix epoch, so 17731566000000000 stands for
// 1773156600 seconds.
constexpr std::int64_t kTicksPerSecond = 10'000'000;

std::u16string widen(std::string_view text) { return platform::utf8ToUtf16(text).value_or(std::u16string()); }

// Expects the result of editSource, which is already trimmed, so an edit whose source was only
// white space is treated as plain dictation.
bool isVoiceEditSource(const std::u16string& source) { return !source.empty(); }

// The text the edit changed: what the field held, else what was selected.
std::u16string editSource(const HistoryItem& entry) {
  // Trimming comes before the empty check so that a blank original falls through: "  \t " with a
  // selection of " old words " gives "old words".
  auto original = trimWhiteSpace(entryMetadataText(entry, "edit_original_text"));
  if (!original.empty()) return original;
  return trimWhiteSpace(entryMetadataText(entry, "edit_selected_text"));
}

// The tests run from the narrowest to the widest. The first two pick special cases out of
// pendingRetry and must stay ahead of the third, which takes whatever is left of that status.
RowKind rowKind(const HistoryItem& entry) {
  const auto status = entry.transcriptionStatus;
  // A pending entry that already has its text, the word "success" and neither error field set
  // needs no retry, so it is shown as done.
  if (status == HistoryTranscriptionStatus::pendingRetry && entry.status == "success" && !entry.text.empty() &&
      !entry.transcriptionError && !entry.transcriptionErrorKey) {
    return RowKind::finished;
  }
  // The error field doubles as a progress marker here. The comparison is exact, case included; a
  // pending entry with other error text ends up retryable.
  if (status == HistoryTranscriptionStatus::pendingRetry && entry.transcriptionError &&
      (*entry.transcriptionError == historyWords::transcriptionPending ||
       *entry.transcriptionError == historyWords::retryPending)) {
    return RowKind::processing;
  }
  if (status == HistoryTranscriptionStatus::pendingRetry || status == HistoryTranscriptionStatus::failedRetryable ||
      status == HistoryTranscriptionStatus::cancelled) {
    return RowKind::retryable;
  }
  // Whatever is neither pending, retryable, cancelled nor completed, failedPermanent among them,
  // becomes failed.
  if (status == HistoryTranscriptionStatus::completed) return RowKind::finished;
  return RowKind::failed;
}

// Groups with fewer than six words fill the array with empty views. A search must skip those,
// because an empty string is found in every text.
struct Keyword {
  std::string_view key;
  std::array<std::string_view, 6> words;
};

// Earlier groups win, so "SERVER_error" with "request TIMED OUT" reads as a timeout. The words
// must be lower case because the searched text is lowered first, and they match inside longer
// words, as "http" does in "transcription.http503".
constexpr std::array<Keyword, 3> kErrorGroups{{
    {"Home_HistoryNetworkIssue", {"network", "connection", "not connected", "disconnected", "offline", "internet"}},
    {"Home_HistoryTimedOut", {"timeout", "timed out", {}, {}, {}, {}}},
    {"Home_HistoryServerError", {"server", "http", "500", "502", "503", "504"}},
}};

// Chinese codes are matched without regard to case or outer spaces and get localized names. Other
// codes get the catalogue's English name, or are shown as stored.
std::u16string chineseOrCatalogueName(const HistoryItem& entry, const IStringLocalizer& localizer,
                                      const IDictationLanguageCatalog& languages) {
  const std::u16string stored = widen(entry.language);
  const auto trimmed16 = trimWhiteSpace(stored);
  const std::string trimmed = platform::utf16ToUtf8(trimmed16).value_or(std::string());
  const std::string lower = asciiLowercase(trimmed);
  if (lower == "zh" || lower == "zh-cn" || lower == "zh-hans")
    return localizer.localize("Home_FeedbackChineseSimplified");
  if (lower == "zh-tw" || lower == "zh-hant" || lower == "zh-hk") {
    return localizer.localize("Home_FeedbackChineseTraditional");
  }
  // The lookup gets the trimmed code with its case kept, not the lowered copy. An unknown code
  // comes back untrimmed, just as the entry holds it.
  if (auto english = languages.englishName(trimmed)) return *std::move(english);
  return stored;
}

}  // namespace

std::u16string entryMetadataText(const HistoryItem& entry, std::string_view key) {
  const auto it = entry.metadata.find(std::string(key));
  if (it == entry.metadata.end() || it->second.empty()) return {};
  return widen(it->second);
}

std::u16string entryTimeText(std::int64_t createdAtTicks) {
  // Division drops the fraction of a second, which the short time text does not need.
  const std::int64_t seconds = createdAtTicks / kTicksPerSecond;
  if (seconds > INT64_MAX / 1000 || seconds < INT64_MIN / 1000) return {};
  const auto local = platform::localTimeFromUnixMilliseconds(seconds * 1000);
  if (!local) return {};
  auto civil = local->time;
  // With these cleared, entries created in the same minute hand the formatter the same time.
  civil.second = 0;
  civil.millisecond = 0;
  return platform::formatShortTime(civil).value_or(std::u16string());
}

std::string asciiLowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Only the bytes A to Z change, whatever the locale. Bytes of multi-byte UTF-8 characters lie
    // above that range, so the text stays valid: "AbC" followed by an umlaut keeps the umlaut as
    // it was.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::u16string replaceFirstPlaceholder(std::u16string_view pattern, std::u16string_view value) {
  const auto at = pattern.find(u"{0}");
  if (at == std::u16string_view::npos) return std::u16string(pattern);
  std::u16string out(pattern.substr(0, at));
  out += value;
  // Skips the three characters of "{0}". The inserted value is not searched again, so a "{0}"
  // inside a user's own words stays literal.
  out += pattern.substr(at + 3);
  return out;
}

bool closeFeedbackDialog(std::optional<TranscriptionFeedbackUiState>& dialog, std::string_view dialogId) {
  // The id check keeps a late request for an earlier dialog from closing the one now open.
  // Refusing during a save keeps the record there for showFeedbackSaveFailed to update.
  if (!dialog || dialog->dialogId != dialogId || dialog->saving) return false;
  dialog.reset();
  return true;
}

bool toggleFeedbackDetails(std::optional<TranscriptionFeedbackUiState>& dialog, std::string_view dialogId) {
  if (!dialog || dialog->dialogId != dialogId || dialog->saving) return false;
  dialog->detailsExpanded = !dialog->detailsExpanded;
  return true;
}

bool beginFeedbackSave(std::optional<TranscriptionFeedbackUiState>& dialog, std::string_view dialogId,
                       std::u16string_view trimmedText, const IStringLocalizer& localizer) {
  if (!dialog || dialog->dialogId != dialogId || dialog->saving) return false;
  // The caller must pass text that is already trimmed, since only the stored side is trimmed here.
  // Empty text passes when feedback was stored before, so it can be cleared; with none stored it
  // counts as unchanged. The stored text is not updated, so after a failed save the same words can
  // be submitted again.
  if (trimmedText == trimWhiteSpace(dialog->feedbackText)) return false;
  dialog->saving = true;
  dialog->errorText.clear();
  dialog->closeAction.enabled = false;
  dialog->cancelAction.enabled = false;
  dialog->saveAction.enabled = false;
  dialog->saveAction.busy = true;
  dialog->saveAction.label = localizer.localize("Home_FeedbackSaving");
  return true;
}

// Reverses the flags and label set by beginFeedbackSave, so a field added to one of the two
// belongs in the other as well.
void showFeedbackSaveFailed(TranscriptionFeedbackUiState& dialog, const IStringLocalizer& localizer) {
  dialog.saving = false;
  dialog.closeAction.enabled = true;
  dialog.cancelAction.enabled = true;
  dialog.saveAction.enabled = true;
  dialog.saveAction.busy = false;
  dialog.saveAction.label = localizer.localize("Home_FeedbackSave");
  dialog.errorText = localizer.localize("Home_FeedbackSaveFailed");
}

std::u16string trimWhiteSpace(std::u16string_view text) {
  std::size_t begin = 0;
  // The range is half-open. In text of white space only, begin runs up to end and the result is
  // empty.
  std::size_t end = text.size();
  while (begin < end && platform::isWideSpace(text[begin])) ++begin;
  while (end > begin && platform::isWideSpace(text[end - 1])) --end;
  return std::u16string(text.substr(begin, end - begin));
}

std::optional<std::int64_t> parseWholeMilliseconds(std::string_view text) {
  // from_chars accepts a leading "-" but not "+", so one plus is dropped first. It is kept before
  // a minus, which makes "+-5" fail instead of reading as -5.
  if (text.size() > 1 && text[0] == '+' && text[1] != '-') text.remove_prefix(1);
  std::int64_t value = 0;
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // The error code covers missing digits and values beyond 64 bits; the pointer check rejects
  // leftovers, as in "12ms" or "1e3".
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

ActionUiState actionUiState(const IStringLocalizer& localizer, std::string_view key, bool visible, bool enabled,
                            bool busy) {
  // One text serves as both label and accessible name. Actions that need two different texts are
  // filled in directly by recordingRowUiState.
  auto text = localizer.localize(key);
  return {text, text, visible, enabled, busy};
}

std::u16string historyErrorText(const HistoryItem& entry, const IStringLocalizer& localizer) {
  // The space keeps the end of the key and the start of the message from fusing into a keyword,
  // such as "time" and "out".
  const std::string haystack = asciiLowercase(entry.transcriptionErrorKey.value_or(std::string())) + " " +
                               asciiLowercase(entry.transcriptionError.value_or(std::string()));
  for (const auto& group : kErrorGroups) {
    for (const auto word : group.words) {
      if (!word.empty() && haystack.find(word) != std::string::npos) return localizer.localize(group.key);
    }
  }
  return localizer.localize("Home_HistoryTranscriptionFailed");
}

// The switch fills the texts and tone by kind, and the lines after it build on them, so their
// order matters. A tone that no branch sets keeps the record's default.
RecentRecordingRowUiState recordingRowUiState(const HistoryItem& entry, const IStringLocalizer& localizer,
                                              bool retrying, bool retryServiceBusy, std::string copyConfirmation,
                                              const HistoryPlaybackState& playback) {
  RecentRecordingRowUiState row;
  row.entryId = entry.id;
  row.timeText = entryTimeText(entry.createdAt);
  const auto source = editSource(entry);
  const bool voiceEdit = isVoiceEditSource(source);
  const auto editLine =
      voiceEdit ? replaceFirstPlaceholder(localizer.localize("Home_HistoryOriginal"), source) : std::u16string();
  // A lambda, so the text is looked up only in the branches that show it.
  const auto edited = [&] { return localizer.localize("Home_HistoryEdited"); };
  const bool cancelled = entry.transcriptionStatus == HistoryTranscriptionStatus::cancelled;
  const RowKind kind = rowKind(entry);

  switch (kind) {
    case RowKind::processing:
      row.bodyText = entry.text.empty() ? localizer.localize("DesktopWidget_StatusProcessing") : entry.text;
      if (voiceEdit) {
        row.statusText = edited();
        row.editedFromText = editLine;
      }
      break;
    case RowKind::retryable:
      row.bodyTone = RecordingRowTone::problem;
      // A running retry outranks the cancelled text, so the row shows progress as soon as the
      // caller sets the flag.
      if (retrying) {
        row.bodyText = localizer.localize("Home_Recovering");
      } else if (cancelled) {
        row.bodyText = localizer.localize("Home_HistoryCancelled");
      } else {
        // A failed voice edit gets one general message; the cause found by historyErrorText is
        // shown only for plain dictation.
        row.bodyText = voiceEdit ? localizer.localize("Home_HistoryEditFailed") : historyErrorText(entry, localizer);
      }
      if (voiceEdit) {
        row.statusText = edited();
        row.editedFromText = editLine;
      }
      break;
    case RowKind::failed:
      row.bodyTone = RecordingRowTone::problem;
      // Here the error goes to the status line and the body shows the text that was to be edited,
      // which is empty for plain dictation.
      row.statusText = historyErrorText(entry, localizer);
      row.bodyText = source;
      break;
    case RowKind::finished: {
      // Checked before the text, so a cancelled entry that still holds words shows as cancelled.
      // Both spellings count, in any case.
      const auto statusWord = asciiLowercase(entry.status);
      if (statusWord == "cancelled" || statusWord == "canceled") {
        row.bodyText = localizer.localize("Home_HistoryCancelled");
        // Tested ahead of the voice edit branch, so an edit that recorded only silence says so
        // instead of showing an empty body.
        row.bodyTone = RecordingRowTone::quiet;
      } else if (entry.transcriptionError == std::optional<std::string>("silent_audio") && entry.text.empty()) {
        row.bodyText = localizer.localize("Home_HistorySilent");
        row.bodyTone = RecordingRowTone::quiet;
      } else if (voiceEdit) {
        row.statusText = edited();
        row.bodyText = entry.text;
        row.editedFromText = editLine;
      } else if (!entry.text.empty()) {
        row.bodyText = entry.text;
      } else {
        row.bodyText = localizer.localize("Home_HistorySilent");
        row.bodyTone = RecordingRowTone::quiet;
      }
      break;
    }
  }
  // Replaces whatever status the switch chose, and must run before the next line copies the status
  // into the accessible text.
  if (entry.audioExpired) row.statusText = localizer.localize("Home_HistoryRecordingExpired");
  row.accessibleText = row.timeText + u". " + row.statusText + u". " + row.bodyText + u" " + row.editedFromText;

  row.hasFeedback = !trimWhiteSpace(entryMetadataText(entry, historyWords::feedbackText)).empty();
  // A paused entry is still the player's current one but is neither playing nor loading, so it
  // counts as inactive and offers play again.
  row.playbackActive = playback.entryId == entry.id && (playback.playing || playback.loading);

  const bool hasText = !entry.text.empty();
  row.copyAction = {localizer.localize("Common_Copy"), localizer.localize("Home_Copy"), hasText, hasText, false};
  const bool known = entry.serverEntryId.has_value();
  row.feedbackAction = {localizer.localize("History_Feedback"),
                        localizer.localize(row.hasFeedback ? "Home_EditFeedback" : "Home_Feedback"), known, known,
                        false};
  row.deleteAction = {localizer.localize("Common_Delete"), localizer.localize("Home_Delete"), true, true, false};
  // Recover and retry share this condition, one shown when it holds and the other when it does
  // not, so exactly one of them is visible. A busy retry service disables recover without swapping
  // the buttons.
  const bool recoverVisible = kind == RowKind::retryable && entry.audioAvailable && !retrying;
  row.recoverAction =
      actionUiState(localizer, "Common_Recover", recoverVisible, recoverVisible && !retryServiceBusy, false);
  // Finished rows may be retried too, as long as the recording and its artifact id exist.
  const bool retryEnabled = entry.audioAvailable && entry.recordingArtifactId.has_value() &&
                            entry.transcriptionStatus != HistoryTranscriptionStatus::failedPermanent &&
                            kind != RowKind::processing && !retrying && !retryServiceBusy;
  row.retryAction =
      actionUiState(localizer, retrying ? "History_Retrying" : "Common_Retry", !recoverVisible, retryEnabled, retrying);
  row.playAction = actionUiState(localizer, row.playbackActive ? "History_PauseAudio" : "History_PlayAudio",
                                 playback.playableEntryIds.contains(entry.id), !playback.captureActive, false);
  row.moreAction = actionUiState(localizer, "History_MoreOptions", true, true, false);
  row.copyConfirmation = std::move(copyConfirmation);
  return row;
}

TranscriptionFeedbackUiState feedbackUiState(const HistoryItem& entry, const IStringLocalizer& localizer,
                                             std::string dialogId, const IDictationLanguageCatalog& languages) {
  TranscriptionFeedbackUiState dialog;
  dialog.dialogId = std::move(dialogId);
  dialog.entryId = entry.id;
  dialog.title = localizer.localize("Home_FeedbackTitle");
  dialog.reportingLabel = localizer.localize("Home_FeedbackReporting");
  // Without a raw transcription the template is still filled, leaving its quotation marks around
  // nothing.
  dialog.transcriptionText = replaceFirstPlaceholder(localizer.localize("Common_QuotedTranscription"),
                                                     trimWhiteSpace(entryMetadataText(entry, "raw_transcription")));
  dialog.timeText = entryTimeText(entry.createdAt);
  const auto source = editSource(entry);
  if (!source.empty())
    dialog.editedFromText = replaceFirstPlaceholder(localizer.localize("Home_HistoryOriginal"), source);
  dialog.languageLabel = localizer.localize("Home_FeedbackLanguage");
  dialog.languageText = chineseOrCatalogueName(entry, localizer, languages);
  dialog.finalizedLabel = localizer.localize("Home_FeedbackFinalized");
  const auto processed =
      platform::utf16ToUtf8(trimWhiteSpace(entryMetadataText(entry, historyWords::clientAudioEndToProcessedMs)));
  // Text that is not a whole number leaves finalizedText empty. A value of 1200 becomes 1.2 and is
  // shown with two decimals, "1.20 s" in English.
  if (processed) {
    if (const auto ms = parseWholeMilliseconds(*processed)) {
      dialog.finalizedText =
          replaceFirstPlaceholder(localizer.localize("Home_FeedbackSeconds"),
                                  platform::formatFixedDecimal(static_cast<double>(*ms) / 1000.0, 2));
    }
  }
  dialog.idLabel = localizer.localize("Home_FeedbackId");
  dialog.idText = trimWhiteSpace(widen(entry.audioId.value_or(std::string())));
  dialog.expandDetailsLabel = localizer.localize("Home_FeedbackExpandDetails");
  dialog.collapseDetailsLabel = localizer.localize("Home_FeedbackCollapseDetails");
  dialog.fieldLabel = localizer.localize("Home_FeedbackFieldLabel");
  dialog.placeholder = localizer.localize("Home_FeedbackPlaceholder");
  dialog.description = localizer.localize("Home_FeedbackDescription");
  // Goes into the field untrimmed, so the user sees it as stored; beginFeedbackSave trims it only
  // for its comparison.
  dialog.feedbackText = entryMetadataText(entry, historyWords::feedbackText);
  dialog.closeAction = actionUiState(localizer, "Home_FeedbackClose", true, true, false);
  dialog.cancelAction = actionUiState(localizer, "Common_Cancel", true, true, false);
  dialog.saveAction = actionUiState(localizer, "Home_FeedbackSave", true, true, false);
  return dialog;
}

}  // namespace murmurquill
