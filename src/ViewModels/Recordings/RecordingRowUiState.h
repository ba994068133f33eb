#pragma once
// What one recording row and its transcription feedback dialog show, as plain values built from
// one history entry; shared by every page that lists recordings.
//
// Contract
// 1. The builders keep no state and read only their arguments: the entry, the localizer, the
//    language catalogue and the caller's flags and playback state. They throw nothing on ordinary
//    input; a key the catalogue lacks shows as the key itself.
// 2. Records compare field by field, so a caller can skip redrawing a row that did not change.
// 3. Metadata that is missing, empty or not UTF-8 reads as empty text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Services/DictationLanguages/DictationLanguageCatalog.h"
#include "Services/Foundation/Configuration/StringLocalizer.h"
#include "Services/History/HistoryAudioPlayback.h"
#include "Services/History/HistoryItem.h"

namespace murmurquill {

struct ActionUiState {
  std::u16string label;
  std::u16string accessibleName;
  bool visible = true;
  bool enabled = true;
  bool busy = false;
  friend bool operator==(const ActionUiState&, const ActionUiState&) = default;
};

enum class RecordingRowTone : std::int32_t {
  normal = 0,
  quiet = 1,    // cancelled or silent
  problem = 2,  // failed, or waiting for a retry
};

struct RecentRecordingRowUiState {
  std::string entryId;
  std::u16string timeText;
  std::u16string statusText;
  std::u16string bodyText;
  std::u16string editedFromText;
  std::u16string accessibleText;
  RecordingRowTone bodyTone = RecordingRowTone::normal;
  ActionUiState copyAction;
  ActionUiState feedbackAction;
  ActionUiState deleteAction;
  ActionUiState recoverAction;
  ActionUiState retryAction;
  ActionUiState playAction;
  ActionUiState moreAction;
  bool playbackActive = false;
  bool hasFeedback = false;
  // Changes each time a copy of the entry succeeded; the row confirms a copy when it changes.
  std::string copyConfirmation;
  friend bool operator==(const RecentRecordingRowUiState&, const RecentRecordingRowUiState&) = default;
};

struct TranscriptionFeedbackUiState {
  std::string dialogId;
  std::string entryId;
  std::u16string title;
  std::u16string reportingLabel;
  std::u16string transcriptionText;
  std::u16string timeText;
  std::u16string editedFromText;
  std::u16string languageLabel;
  std::u16string languageText;
  std::u16string finalizedLabel;
  std::u16string finalizedText;
  std::u16string idLabel;
  std::u16string idText;
  std::u16string expandDetailsLabel;
  std::u16string collapseDetailsLabel;
  std::u16string fieldLabel;
  std::u16string placeholder;
  std::u16string description;
  std::u16string feedbackText;
  ActionUiState closeAction;
  ActionUiState cancelAction;
  ActionUiState saveAction;
  std::u16string errorText;
  bool saving = false;
  bool detailsExpanded = false;
  friend bool operator==(const TranscriptionFeedbackUiState&, const TranscriptionFeedbackUiState&) = default;
};

RecentRecordingRowUiState recordingRowUiState(const HistoryItem& entry, const IStringLocalizer& localizer,
                                              bool retrying, bool retryServiceBusy, std::string copyConfirmation,
                                              const HistoryPlaybackState& playback);

TranscriptionFeedbackUiState feedbackUiState(const HistoryItem& entry, const IStringLocalizer& localizer,
                                             std::string dialogId, const IDictationLanguageCatalog& languages);

std::u16string historyErrorText(const HistoryItem& entry, const IStringLocalizer& localizer);

// The feedback dialog's steps, the same on every page that opens it. Each acts only on the open
// dialog that `dialogId` names while it is not saving, and says whether it changed anything.
bool closeFeedbackDialog(std::optional<TranscriptionFeedbackUiState>& dialog, std::string_view dialogId);
bool toggleFeedbackDetails(std::optional<TranscriptionFeedbackUiState>& dialog, std::string_view dialogId);
// Whether `text` may be sent for the dialog: it is open, not saving, and the trimmed text differs
// from what it holds. Marks it saving (every action disabled, the save button busy) when it may.
bool beginFeedbackSave(std::optional<TranscriptionFeedbackUiState>& dialog, std::string_view dialogId,
                       std::u16string_view trimmedText, const IStringLocalizer& localizer);
// A failed save: the dialog editable again with the failure under the field.
void showFeedbackSaveFailed(TranscriptionFeedbackUiState& dialog, const IStringLocalizer& localizer);

ActionUiState actionUiState(const IStringLocalizer& localizer, std::string_view key, bool visible, bool enabled,
                            bool busy);

// Helpers the builders share with their callers.
std::u16string entryMetadataText(const HistoryItem& entry, std::string_view key);
// The creation time as the user's short local time (hours and minutes); empty when the system
// cannot convert or format it.
std::u16string entryTimeText(std::int64_t createdAtTicks);
std::string asciiLowercase(std::string_view text);
// Only the first "{0}" is replaced; a template without one comes back as it is.
std::u16string replaceFirstPlaceholder(std::u16string_view pattern, std::u16string_view value);
std::u16string trimWhiteSpace(std::u16string_view text);
// A whole decimal number of milliseconds (an optional "+" or "-", digits to the end) within the
// signed 64-bit range; nothing otherwise.
std::optional<std::int64_t> parseWholeMilliseconds(std::string_view text);

}  // namespace murmurquill
