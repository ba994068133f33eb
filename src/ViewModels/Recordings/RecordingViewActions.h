#pragma once
// What a recording row or its feedback dialog asks of its page's view model, as eight callbacks,
// and the one way to make them: each holds the view model weakly and does nothing once it is gone,
// so a click that lands after the page was closed is harmless.

#include <functional>
#include <memory>
#include <string>

namespace murmurquill {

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
