/*
 * Checks how the history view model's notifications reach a page through a UI executor that the
 * tests run by hand. The fake clipboard holds back its callbacks, so a test decides when each copy
 * completes and whether that falls before, during or after a render. Each successful copy puts the
 * next counter value in the row, so the confirmation text tells which state was rendered.
 */
#include "ViewModels/RootWindow/Main/History/HistoryViewModel.h"

#include <gtest/gtest.h>

#include "Services/Foundation/Threading/SerialExecutorTestSupport.h"
#include "ViewModels/Home/HomeViewModelTestSupport.h"
#include "ViewModels/Recordings/RecordingRowsPageModel.h"
#include "ViewModels/Recordings/RecordingsTestSupport.h"

namespace murmurquill {
namespace {

// The page as the view model's observer: the records as they are delivered on the UI executor.
class RecordingPage final : public IHistoryUiStateObserver {
 public:
  void onHistoryUiStateChanged(const HistoryUiState& state) override {
    rendered.push_back(state);
    // The hook is emptied before it runs, so it acts during one render only and the render it
    // causes does not start it again.
    if (during) std::exchange(during, nullptr)();
  }
  // The page owns the model, while the model is given the page only as a weak observer, so the two
  // do not keep each other alive.
  std::shared_ptr<HistoryViewModel> model;
  std::vector<HistoryUiState> rendered;
  std::function<void()> during;
};

class HistoryStateDeliveryTest : public ::testing::Test {
 protected:
  HistoryStateDeliveryTest() {
    history.setEntries({hometest::historyEntry("a", u"one", 20'000'000)});
    page->model =
        HistoryViewModel::create({history, mutations, retry, dictation, text, localizer, languages, nullptr}, ui);
    connection = page->model->addObserver(page);
  }

  // Only requests the copies; nothing in the model changes until a test calls the stored
  // callbacks.
  void copyTimes(int times) {
    text.copies.clear();
    for (int i = 0; i < times; ++i) page->model->copyEntry("a");
  }

  ManualSerialExecutor ui;
  hometest::DeletingHistoryStore history;
  hometest::FakeMutations mutations;
  hometest::FakeRetryService retry;
  hometest::FakeDictationState dictation;
  hometest::FakeTextInjection text;
  recordingstest::TemplateLocalizer localizer;
  WindowsDictationLanguageCatalog languages{[](std::string_view) { return std::optional<std::u16string>(); }};
  // Declared after the executor and the fakes, so the page and the model it owns are destroyed
  // before the services the model uses.
  std::shared_ptr<RecordingPage> page = std::make_shared<RecordingPage>();
  ObserverConnection connection;
};

TEST_F(HistoryStateDeliveryTest, TenNotificationsGiveOneRenderOfTheNewestState) {
  copyTimes(10);
  for (auto& [copied, callback] : text.copies) callback->onCopied(true);
  EXPECT_EQ(ui.pending(), 1u);
  ui.runUntilIdle();
  ASSERT_EQ(page->rendered.size(), 1u);
  // Ten copies count from 1 to 10; a render of any earlier state would show a smaller number.
  EXPECT_EQ(page->rendered[0].days[0].rows[0].copyConfirmation, "10");
}

TEST_F(HistoryStateDeliveryTest, ANotificationDuringARenderGivesExactlyOneMore) {
  copyTimes(3);
  text.copies[0].second->onCopied(true);
  // Both copies complete inside the first render, which shows "1". They share one further render,
  // and it shows "3", never "2".
  page->during = [this] {
    text.copies[1].second->onCopied(true);
    text.copies[2].second->onCopied(true);
  };
  ui.runUntilIdle();
  ASSERT_EQ(page->rendered.size(), 2u);
  EXPECT_EQ(page->rendered[1].days[0].rows[0].copyConfirmation, "3");
}

TEST_F(HistoryStateDeliveryTest, AfterCloseAPostedRenderDoesNothingAndNothingMoreIsPosted) {
  copyTimes(2);
  text.copies[0].second->onCopied(true);
  page->model->close();
  text.copies[1].second->onCopied(true);
  // The item posted before `close` stays queued and the second copy adds none; running it must not
  // reach the page.
  EXPECT_EQ(ui.pending(), 1u);
  ui.runUntilIdle();
  EXPECT_TRUE(page->rendered.empty());
  EXPECT_EQ(ui.pending(), 0u);
}

TEST_F(HistoryStateDeliveryTest, ANotificationThatChangesNothingDeliversNothing) {
  // The model rebuilds its record, finds it equal to the last one and publishes nothing.
  dictation.notify();
  ui.runUntilIdle();
  EXPECT_TRUE(page->rendered.empty());
}

TEST_F(HistoryStateDeliveryTest, RowCallbacksBoundToAGoneViewModelDoNothing) {
  auto actions = recordingViewActions(std::weak_ptr<HistoryViewModel>(page->model));
  actions.copy("a");
  EXPECT_EQ(text.copies.size(), 1u);
  connection.reset();
  // The page held the last strong reference, so the weak pointer inside `actions` expires here and
  // the calls below have no model to reach.
  page->model.reset();
  actions.copy("a");
  actions.remove("a");
  actions.submitFeedback("1", u"text");
  EXPECT_EQ(text.copies.size(), 1u);
  EXPECT_TRUE(history.deletes.empty());
}

}  // namespace
}  // namespace murmurquill
