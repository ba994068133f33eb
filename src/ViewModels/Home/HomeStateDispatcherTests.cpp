/*
 * Drives the dispatcher with a real view model over faked services and checks how notifications
 * turn into renders. Copy confirmations are the usual trigger: a test asks for a copy, fires the
 * captured callback by hand, and the model publishes a changed record to the dispatcher. Render
 * work queues on a manual executor, so a test can count what is pending before it lets the work
 * run.
 */
#include "ViewModels/Home/HomeStateDispatcher.h"

#include <gtest/gtest.h>

#include <thread>

#include "Services/Foundation/Threading/SerialExecutorTestSupport.h"
#include "ViewModels/Home/HomeViewModel.h"
#include "ViewModels/Home/HomeViewModelTestSupport.h"
#include "ViewModels/Recordings/RecordingsTestSupport.h"

namespace murmurquill {
namespace {

// Keeps the rendered records in order, so tests can count renders as well as read them; a null
// model makes it a page without a view model.
class RecordingPage final : public IHomeRenderTarget {
 public:
  std::shared_ptr<HomeViewModel> renderedViewModel() const override { return model; }
  void render(const HomeUiState& state) override { rendered.push_back(state); }
  std::shared_ptr<HomeViewModel> model;
  std::vector<HomeUiState> rendered;
};

class HomeStateDispatcherTest : public ::testing::Test {
 protected:
  HomeStateDispatcherTest() {
    history.setEntries({hometest::historyEntry("a", u"one", 20'000'000)});
    session = HomeDataSession::create(summaries, history);
    page->model = HomeViewModel::create(
        {*session, history, mutations, retry, dictation, hotkeys, text, localizer, languages, &playback});
    dispatcher = std::make_shared<HomeStateDispatcher>(ui, page);
    connection = page->model->addObserver(dispatcher);
  }

  // Members are destroyed in reverse order: the connection first, then the dispatcher and the page
  // with its model, and last the services and the executor they refer to.
  ManualSerialExecutor ui;
  hometest::ScriptedHomeSummaryService summaries;
  hometest::DeletingHistoryStore history;
  hometest::FakeMutations mutations;
  hometest::FakeRetryService retry;
  hometest::FakeDictationState dictation;
  hometest::FakeHotkeys hotkeys;
  hometest::FakeTextInjection text;
  hometest::FakePlayback playback;
  recordingstest::TemplateLocalizer localizer;
  WindowsDictationLanguageCatalog languages{[](std::string_view) { return std::optional<std::u16string>(); }};
  std::shared_ptr<HomeDataSession> session;
  std::shared_ptr<RecordingPage> page = std::make_shared<RecordingPage>();
  std::shared_ptr<HomeStateDispatcher> dispatcher;
  ObserverConnection connection;
};

TEST_F(HomeStateDispatcherTest, TenNotificationsGiveOneRenderOfTheNewestState) {
  for (int i = 0; i < 10; ++i) {
    page->model->copyEntry("a");
  }
  ASSERT_EQ(text.copies.size(), 10u);
  // Each confirmation raises the model's counter, so the record changes ten times, from 1 to 10,
  // and the single render must show 10.
  for (auto& [copied, callback] : text.copies) callback->onCopied(true);
  EXPECT_EQ(ui.pending(), 1u);
  ui.runUntilIdle();
  ASSERT_EQ(page->rendered.size(), 1u);
  EXPECT_EQ(page->rendered[0], page->model->uiState());
  EXPECT_EQ(page->rendered[0].recent.rows[0].copyConfirmation, "10");
}

TEST_F(HomeStateDispatcherTest, ANotificationDuringARenderQueuesOneMore) {
  text.copies.clear();
  page->model->copyEntry("a");
  page->model->copyEntry("a");
  struct Reentering final : IHomeRenderTarget {
    std::shared_ptr<HomeViewModel> renderedViewModel() const override { return inner->model; }
    void render(const HomeUiState& state) override {
      inner->render(state);
      // The exchange clears the pointer before the call, so the confirmation fires in the first
      // render and not again in the second.
      if (again) std::exchange(again, nullptr)->onCopied(true);
    }
    std::shared_ptr<RecordingPage> inner;
    IClipboardCopyCallback* again = nullptr;
  };
  auto reentering = std::make_shared<Reentering>();
  reentering->inner = page;
  reentering->again = text.copies[1].second.get();
  auto second = std::make_shared<HomeStateDispatcher>(ui, reentering);
  auto secondConnection = page->model->addObserver(second);
  // The fixture's dispatcher draws on the same page, so it is disconnected before the first
  // confirmation; its renders would add to the two counted here.
  connection.reset();
  text.copies[0].second->onCopied(true);
  ui.runUntilIdle();
  ASSERT_EQ(page->rendered.size(), 2u) << "the copy confirmed during the first render is drawn by a second";
  EXPECT_EQ(page->rendered[1].recent.rows[0].copyConfirmation, "2");
}

TEST_F(HomeStateDispatcherTest, NothingRendersAfterCloseOrWithoutAPage) {
  page->model->copyEntry("a");
  text.copies[0].second->onCopied(true);
  dispatcher->close();
  ui.runUntilIdle();
  EXPECT_TRUE(page->rendered.empty());
  // This moves the confirmation from 1 to 2, so the record does change and the empty queue is due
  // to the closed dispatcher.
  text.copies[0].second->onCopied(true);
  EXPECT_EQ(ui.pending(), 0u) << "a closed dispatcher posts nothing";

  auto other = std::make_shared<HomeStateDispatcher>(ui, page);
  auto otherConnection = page->model->addObserver(other);
  page->model->copyEntry("a");
  text.copies[1].second->onCopied(true);
  auto model = std::exchange(page->model, nullptr);  // the page was closed
  ui.runUntilIdle();
  EXPECT_TRUE(page->rendered.empty());
  model->copyEntry("a");
  text.copies[2].second->onCopied(true);
  other.reset();  // the dispatcher itself is gone before its work runs
  ui.runUntilIdle();
  EXPECT_TRUE(page->rendered.empty());
}

TEST_F(HomeStateDispatcherTest, NotificationsFromManyThreadsStillCoalesce) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) dispatcher->onHomeUiStateChanged({});
    });
  }
  // The executor runs nothing until the threads have joined, so all 200 notifications (4 threads
  // of 50) arrive before any render.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(ui.pending(), 1u);
  ui.runUntilIdle();
  EXPECT_EQ(page->rendered.size(), 1u);
}

}  // namespace
}  // namespace murmurquill
