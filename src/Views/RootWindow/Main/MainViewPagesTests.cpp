#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "App/UiThread/DispatcherQueueSerialExecutor.h"
#include "ViewModels/Home/HomeViewModelTestSupport.h"
#include "ViewModels/RootWindow/Main/History/HistoryViewModel.h"
#include "ViewModels/Recordings/RecordingsTestSupport.h"
#include "ViewModels/RootWindow/RootWindowTestSupport.h"
#include "Views/Dictionary/DictionaryView.h"
#include "Views/Dictionary/DictionaryViewTestSupport.h"
#include "Views/History/HistoryView.h"
#include "Views/Recordings/RecordingPresentation.h"
#include "Views/RootWindow/Main/MainView.h"
#include "Views/Shared/Controls/WinUI/KitTestSupport.h"
#include "platform/core/LocaleFormat.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/Panels.h"

namespace murmurquill {
namespace {

namespace winui = platform::winui;
using namespace root_window_testing;

constexpr std::int64_t kNowMs = 1773144000000;

// The main view with its real history and dictionary pages.
class MainViewPagesTest : public winUI::testing::KitFixture {
 protected:
  MainViewPagesTest() {
    window->appWindow().resize({1200, 800});
    auto recent = hometest::historyEntry("a", u"Recent words", (kNowMs / 1000 - 60) * 10'000'000);
    recent.audioId = "audio-a";
    auto old = hometest::historyEntry("b", u"Older words", (kNowMs / 1000 - 5 * 86400) * 10'000'000);
    old.audioId = "audio-b";
    history.setEntries({recent, old});
    session.current.loaded = true;
    session.current.entries = {dictionaryviewtest::entry(1, "word", u"", u"Quill")};
    authentication.setSilently(snapshotIn(AuthenticationState::signedIn));
    model = MainViewModel::create(authentication, localizer, {&metrics, true});
    MainView::PageFactories pages;
    pages.history = [this](std::weak_ptr<IMainPageModel> main) {
      return HistoryView::create(
          HistoryViewModel::create({history, mutations, retry, dictation, text, rows, languages, nullptr}, executor),
          [main] {
            if (auto locked = main.lock()) locked->closeHistoryRecording();
          });
    };
    pages.dictionary = [this](std::shared_ptr<winUI::MessageToast> toast) {
      return DictionaryView::create(DictionaryViewModel::create(session, localizer, executor), std::move(toast));
    };
    pages.dictionaryActive = [this](bool active) { activity.push_back(active); };
    view = MainView::create(model, std::move(pages));
    show(view->root());
  }
  ~MainViewPagesTest() override { view->close(); }

  std::shared_ptr<winui::Object> shown() const {
    return view->parts().pageHost->content().get<std::shared_ptr<winui::Object>>();
  }

  platform::ScopedLocaleOverride locale_{{.locale = "en_US", .timeZone = "UTC", .nowUnixMilliseconds = kNowMs}};
  testing::ScriptedAuthenticationStateSource authentication;
  KeyLocalizer localizer;
  recordingstest::TemplateLocalizer rows;
  testing::RecordingMetrics metrics;
  hometest::DeletingHistoryStore history;
  hometest::FakeMutations mutations;
  hometest::FakeRetryService retry;
  hometest::FakeDictationState dictation;
  hometest::FakeTextInjection text;
  WindowsDictationLanguageCatalog languages{[](std::string_view) { return std::optional<std::u16string>(); }};
  dictionaryviewtest::ScriptedSession session;
  DispatcherQueueSerialExecutor executor{winui::DispatcherQueue::getForCurrentThread()};
  std::vector<bool> activity;
  std::shared_ptr<MainViewModel> model;
  std::shared_ptr<MainView> view;
};

TEST_F(MainViewPagesTest, TheHistoryOpensOnARecordingAndItsBackButtonReturnsHome) {
  model->openHistoryRecording("audio-b");
  ui.queue().runUntilIdle();
  ASSERT_NE(view->historyPage(), nullptr);
  EXPECT_EQ(shown(), std::static_pointer_cast<winui::Object>(view->historyPage()->root()));
  const auto state = view->historyPage()->viewModel()->state();
  EXPECT_EQ(state.revealEntryId, "b") << "the recording asked for is revealed";
  auto* presentation = view->historyPage()->presentation("b");
  ASSERT_NE(presentation, nullptr) << "its day opened and its row was drawn";

  view->historyPage()->backButton()->invoke();
  ui.queue().runUntilIdle();
  EXPECT_EQ(model->state().secondaryPage, MainSecondaryPage::None);
  EXPECT_EQ(view->historyPage(), nullptr) << "the history page closes when another page shows";
}

TEST_F(MainViewPagesTest, TheDictionaryTabShowsItsPageAndTheSessionFollowsTheWindowsActivation) {
  view->parts().tabs[1].button->invoke();
  ui.queue().runUntilIdle();
  ASSERT_NE(view->dictionaryPage(), nullptr);
  EXPECT_EQ(shown(), std::static_pointer_cast<winui::Object>(view->dictionaryPage()->root()));
  EXPECT_EQ(view->dictionaryPage()->rowViews().size(), 1u);
  view->setWindowActive(true);
  view->setWindowActive(false);
  view->close();
  EXPECT_EQ(activity, (std::vector<bool>{true, false, false}));
  EXPECT_EQ(view->dictionaryPage(), nullptr);
}

}  // namespace
}  // namespace murmurquill
