/*
 * Runs the plain history page against a real view model with fake services and a test dispatcher
 * queue. The fixture stores one entry of today and one three days older, builds the page, and
 * reads the column back as a list of strings. State changes arrive through the queue, so a test
 * has to run it until idle before it looks at the result.
 */
#include "Views/History/NativeHistoryValidationView.h"

#include <gtest/gtest.h>

#include "App/UiThread/DispatcherQueueSerialExecutor.h"
#include "ViewModels/Home/HomeViewModelTestSupport.h"
#include "ViewModels/RootWindow/Main/History/HistoryViewModel.h"
#include "ViewModels/Recordings/RecordingsTestSupport.h"
#include "platform/core/LocaleFormat.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/Panels.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/WinuiTestSupport.h"

namespace murmurquill {
namespace {

namespace winui = platform::winui;

// 2026-03-10T12:00:00Z. At noon an entry one minute old still belongs to the same UTC day.
constexpr std::int64_t kPlainPageNowMs = 1773144000000;

class NativeHistoryValidationViewTest : public ::testing::Test {
 protected:
  NativeHistoryValidationViewTest() {
    // Seconds times 10'000'000 gives units of 100 nanoseconds. The first entry is 60 seconds old;
    // the second, 3 * 86400 seconds old, falls at noon on March 7.
    auto today = hometest::historyEntry("a", u"Today words", (kPlainPageNowMs / 1000 - 60) * 10'000'000);
    today.audioId = "audio-a";
    today.audioAvailable = true;
    today.recordingArtifactId = "rec";
    auto old = hometest::historyEntry("b", u"Older words", (kPlainPageNowMs / 1000 - 3 * 86400) * 10'000'000);
    history.setEntries({today, old});
    // This page has no playback.
    page = NativeHistoryValidationView::create(
        HistoryViewModel::create({history, mutations, retry, dictation, text, localizer, languages, nullptr}, ui));
  }
  // Closes the page while the services declared before it still exist. A test that already closed
  // it loses nothing, as a second `close` returns at once.
  ~NativeHistoryValidationViewTest() override { page->close(); }

  std::vector<std::u16string> shown() const {
    std::vector<std::u16string> texts;
    const auto& children = page->root()->children();
    for (std::size_t i = 0; i < children.size(); ++i) {
      if (auto block = std::dynamic_pointer_cast<winui::TextBlock>(children.at(i))) texts.push_back(block->text());
      if (auto button = std::dynamic_pointer_cast<winui::Button>(children.at(i))) {
        texts.push_back(u"[" + button->content().get<std::u16string>() + u"]");
      }
    }
    return texts;
  }

  // The order of the members matters: `ui` asks for the current thread's queue while it is built,
  // so `thread` precedes it, and `page` comes last so that it is destroyed first.
  winui::testing::UiThread thread;
  platform::ScopedLocaleOverride locale_{
      {.locale = "en_US", .timeZone = "UTC", .nowUnixMilliseconds = kPlainPageNowMs}};
  DispatcherQueueSerialExecutor ui{winui::DispatcherQueue::getForCurrentThread()};
  hometest::DeletingHistoryStore history;
  hometest::FakeMutations mutations;
  hometest::FakeRetryService retry;
  hometest::FakeDictationState dictation;
  hometest::FakeTextInjection text;
  hometest::FakePlayback playback;
  recordingstest::TemplateLocalizer localizer;
  WindowsDictationLanguageCatalog languages{[](std::string_view) { return std::optional<std::u16string>(); }};
  std::shared_ptr<NativeHistoryValidationView> page;
};

TEST_F(NativeHistoryValidationViewTest, TheStateIsShownWithStockControlsAndADayButtonExpandsItsDay) {
  EXPECT_EQ(shown(), (std::vector<std::u16string>{u"History_Title", u"[History_Today]", u"Today words",
                                                  u"[Common_Copy]", u"[Mar 7, 2026]"}));
  // Index 4 follows the title, today's header, its text and its copy button. Expanding this day
  // adds a text and a copy button, which makes 7.
  auto older = std::dynamic_pointer_cast<winui::Button>(page->root()->children().at(4));
  ASSERT_TRUE(older);
  older->invoke();
  thread.queue().runUntilIdle();
  EXPECT_EQ(shown().back(), u"[Common_Copy]") << "the older day's row and its copy button follow";
  EXPECT_EQ(shown().size(), 7u);
}

TEST_F(NativeHistoryValidationViewTest, ManyNotificationsGiveOneDeliveryAndNothingAfterClose) {
  const auto renders = page->renderCount();
  // Five toggles are an odd number, so the day ends up expanded, yet the queue delivers a single
  // render.
  for (int i = 0; i < 5; ++i) page->viewModel()->toggleDay("2026-03-07");
  thread.queue().runUntilIdle();
  EXPECT_EQ(page->renderCount(), renders + 1);
  // This change is still waiting in the queue when the page closes.
  page->viewModel()->toggleDay("2026-03-07");
  page->close();
  thread.queue().runUntilIdle();
  EXPECT_EQ(page->renderCount(), renders + 1);
  EXPECT_EQ(page->root()->children().size(), 0u);
  EXPECT_TRUE(playback.toggled.empty());
}

}  // namespace
}  // namespace murmurquill
