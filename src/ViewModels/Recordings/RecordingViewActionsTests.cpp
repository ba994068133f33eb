#include "ViewModels/Recordings/RecordingRowsPageModel.h"

#include <gtest/gtest.h>

#include <vector>

namespace murmurquill {
namespace {

// Needs no base class: the template only takes the addresses of these eight methods, so their
// names and parameters must fit it.
struct RecordingModel {
  std::vector<std::string> calls;
  void copyEntry(const std::string& id) { calls.push_back("copy " + id); }
  void retryEntry(const std::string& id) { calls.push_back("retry " + id); }
  void openFeedback(const std::string& id) { calls.push_back("open " + id); }
  void deleteEntry(const std::string& id) { calls.push_back("delete " + id); }
  void closeFeedback(const std::string& id) { calls.push_back("close " + id); }
  void toggleFeedbackDetails(const std::string& id) { calls.push_back("details " + id); }
  // Logs the text's length in UTF-16 units, so u"four" under id 3 becomes "submit 3 4".
  void submitFeedback(const std::string& id, const std::u16string& text) {
    calls.push_back("submit " + id + " " + std::to_string(text.size()));
  }
  void togglePlayback(const std::string& id) { calls.push_back("play " + id); }
};

TEST(RecordingViewActions, EachEntryReachesItsOperationWhileTheModelLives) {
  auto model = std::make_shared<RecordingModel>();
  const auto actions = recordingViewActions(std::weak_ptr<RecordingModel>(model));
  actions.copy("a");
  actions.retry("b");
  actions.openFeedback("c");
  actions.remove("d");
  actions.closeFeedback("1");
  actions.toggleFeedbackDetails("2");
  actions.submitFeedback("3", u"four");
  actions.togglePlayback("e");
  EXPECT_EQ(model->calls, (std::vector<std::string>{"copy a", "retry b", "open c", "delete d", "close 1", "details 2",
                                                    "submit 3 4", "play e"}));
  // This was the sole owning pointer, as the actions hold weak ones, so the model dies here.
  model.reset();
  actions.copy("a");  // the page was closed: nothing to reach, nothing happens
  actions.submitFeedback("3", u"x");
}

}  // namespace
}  // namespace murmurquill
