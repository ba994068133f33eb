#pragma once
// The page model of recording rows, shared by every page that lists recordings: what one row and
// its transcription feedback dialog show, as plain values, and the commands a row sends back.
// Service-free: a view includes this, never the builders in RecordingRowUiState.h.
//
// 1. Records compare field by field, so a view can skip redrawing a row that did not change.
// 2. Texts arrive localized; a row's identity is its entry id, a dialog's its dialog id.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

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

// What a row and its feedback dialog ask of their page's model. UI thread; each command acts on
// the entry or dialog it names and does nothing for one that is gone.
class IRecordingRowCommands {
 public:
  virtual ~IRecordingRowCommands() = default;
  virtual void copyEntry(const std::string& entryId) = 0;
  virtual void retryEntry(const std::string& entryId) = 0;
  virtual void openFeedback(const std::string& entryId) = 0;
  virtual void deleteEntry(const std::string& entryId) = 0;
  virtual void closeFeedback(const std::string& dialogId) = 0;
  virtual void toggleFeedbackDetails(const std::string& dialogId) = 0;
  virtual void submitFeedback(const std::string& dialogId, const std::u16string& text) = 0;
  virtual void togglePlayback(const std::string& entryId) = 0;
};

// The callbacks a row is made with, and the one way to make them: each holds the page's model
// weakly and does nothing once it is gone, so a click that lands after the page closed is harmless.
struct RecordingViewActions {
  std::function<void(const std::string& entryId)> copy;
  std::function<void(const std::string& entryId)> retry;
  std::function<void(const std::string& entryId)> openFeedback;
  std::function<void(const std::string& entryId)> remove;
  std::function<void(const std::string& dialogId)> closeFeedback;
  std::function<void(const std::string& dialogId)> toggleFeedbackDetails;
  std::function<void(const std::string& dialogId, const std::u16string& text)> submitFeedback;
  std::function<void(const std::string& entryId)> togglePlayback;
};

// `ViewModel` offers copyEntry, retryEntry, openFeedback, deleteEntry, closeFeedback,
// toggleFeedbackDetails, submitFeedback and togglePlayback.
template <class ViewModel>
RecordingViewActions recordingViewActions(std::weak_ptr<ViewModel> model) {
  const auto forward = [model](auto member) {
    return [model, member](const auto&... args) {
      if (const auto locked = model.lock()) ((*locked).*member)(args...);
    };
  };
  RecordingViewActions actions;
  actions.copy = forward(&ViewModel::copyEntry);
  actions.retry = forward(&ViewModel::retryEntry);
  actions.openFeedback = forward(&ViewModel::openFeedback);
  actions.remove = forward(&ViewModel::deleteEntry);
  actions.closeFeedback = forward(&ViewModel::closeFeedback);
  actions.toggleFeedbackDetails = forward(&ViewModel::toggleFeedbackDetails);
  actions.submitFeedback = forward(&ViewModel::submitFeedback);
  actions.togglePlayback = forward(&ViewModel::togglePlayback);
  return actions;
}

}  // namespace murmurquill
