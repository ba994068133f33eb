#pragma once
// The builders of the recording rows' records (RecordingRowsPageModel.h) from one history entry;
// shared by every view model that lists recordings.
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
#include "ViewModels/Recordings/RecordingRowsPageModel.h"

namespace murmurquill {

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
