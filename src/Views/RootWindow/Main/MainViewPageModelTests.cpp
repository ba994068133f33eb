// The main view's frame on a scripted page model alone: no sign-in state or metrics behind it.
#include <gtest/gtest.h>

#include "Views/RootWindow/Main/MainView.h"
#include "platform/core/Utf.h"
#include "Views/Shared/Controls/WinUI/KitTestSupport.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/Media.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/TextElements.h"

namespace murmurquill {
namespace {

namespace winui = platform::winui;

// Stands in for the page model: it serves the record in `shown` and writes each command down as
// text instead of acting on it. A click therefore changes nothing on screen until the test
// publishes a record, which lets a test tell what the view sends from what it draws. `refresh` is
// only counted, and the notes account and the window's activity leave no trace, so an empty
// `commands` says nothing about those three.
class ScriptedMainPageModel final : public IMainPageModel {
 public:
  ScriptedMainPageModel() {
    // The order here is the order of the sidebar's rows: the tests take `tabs[1]` to be Dictionary
    // and expect three rows.
    for (const MainTab tab : {MainTab::Home, MainTab::Dictionary, MainTab::Tone})
      shown.navigation.items.push_back({tab, u"tab", tab == MainTab::Home, true, u"Tab"});
    shown.navigation.account = MainAccountItem{u"Ada", true, u"Ada Lovelace", u"AL", std::nullopt, 0};
    shown.backLabel = u"Back";
    shown.applicationName = u"Murmur Quill";
  }
  // Keeps one observer, weakly, and does not call it back; a view has to read `state()` for its
  // first render. A later observer would replace this one.
  ObserverConnection addObserver(std::weak_ptr<IMainUiStateObserver> added) override {
    observer = std::move(added);
    return ObserverConnection();
  }
  const MainUiState& state() const noexcept override { return shown; }
  // The tab is logged by its enum number, so Dictionary reads "tab 1". The other commands drop
  // their arguments.
  void selectTab(MainTab tab) override { commands.push_back("tab " + std::to_string(static_cast<int>(tab))); }
  void openHistoryRecording(std::string) override { commands.push_back("history"); }
  void closeHistoryRecording() override { commands.push_back("close history"); }
  void runSecondaryAction(std::int32_t) override { commands.push_back("action"); }
  void openSettingsPage() override { commands.push_back("settings"); }
  void openDictionarySettings() override { commands.push_back("dictionary settings"); }
  void openMicrophoneSettings(bool) override { commands.push_back("microphone settings"); }
  void openSettingsEntry(MainSettingsEntry) override { commands.push_back("settings entry"); }
  void closeSettings() override { commands.push_back("close settings"); }
  void refresh() override { ++refreshes; }
  void setNotesAccount(std::string) override {}
  void setWindowActive(bool) override {}

  // The record is stored before the observer hears of it, so `state()` and the argument agree
  // during the callback. `next` is taken by value, which makes `publish(model->shown)` a move from
  // a copy and not from `shown` into itself.
  void publish(MainUiState next) {
    shown = std::move(next);
    if (const auto live = observer.lock()) live->onMainUiStateChanged(shown);
  }

  MainUiState shown;
  std::weak_ptr<IMainUiStateObserver> observer;
  std::vector<std::string> commands;
  int refreshes = 0;
};

class MainViewPageModelTest : public winUI::testing::KitFixture {
 protected:
  MainViewPageModelTest() {
    // The page factories are left out, so the pages are placeholders and only the frame is under
    // test.
    view = MainView::create(model);
    show(view->root());
    ui.queue().runUntilIdle();
  }
  ~MainViewPageModelTest() override { view->close(); }

  std::shared_ptr<ScriptedMainPageModel> model = std::make_shared<ScriptedMainPageModel>();
  std::shared_ptr<MainView> view;
};

// Follows one view through four records or clicks; each step starts from what the one before left,
// and `commands` must grow by the single click alone.
TEST_F(MainViewPageModelTest, TheFrameFollowsItsRecordAndSendsOnlyWhatTheUserDoes) {
  ASSERT_EQ(view->parts().tabs.size(), 3u);
  const auto home = view->shownPage();
  const auto account = view->parts().account;
  ASSERT_TRUE(account);
  const auto dictionaryButton = view->parts().tabs[1].button;
  EXPECT_TRUE(model->commands.empty()) << "drawing sends nothing";

  model->publish(model->shown);
  EXPECT_EQ(view->shownPage(), home) << "an equal record changes nothing";

  // Changes a copy, so the view can compare the new record with the one it drew last.
  MainUiState renamed = model->shown;
  renamed.navigation.account->displayName = u"Ada King";
  model->publish(renamed);
  EXPECT_EQ(view->parts().account, account) << "the account button is kept";
  EXPECT_EQ(view->parts().accountName->text(), u"Ada King");
  EXPECT_EQ(view->shownPage(), home) << "a change in the account leaves the page";
  EXPECT_TRUE(model->commands.empty());

  // The click reaches the model as a command, but the scripted model publishes nothing in return,
  // so the old page must stay.
  dictionaryButton->invoke();
  ui.queue().runUntilIdle();
  EXPECT_EQ(model->commands, std::vector<std::string>{"tab 1"});
  EXPECT_EQ(view->shownPage(), home) << "the page follows the record, not the click";

  // The selection stands in the record twice, as `selectedTab` and as a flag on each item; both
  // are set so that the page and the sidebar agree.
  MainUiState dictionary = model->shown;
  dictionary.selectedTab = MainTab::Dictionary;
  for (auto& item : dictionary.navigation.items) item.selected = item.tab == MainTab::Dictionary;
  model->publish(dictionary);
  EXPECT_NE(view->shownPage(), home);
  EXPECT_TRUE(view->parts().tabs[1].selected);
  EXPECT_EQ(model->commands.size(), 1u) << "the render echoes nothing back";
}

TEST_F(MainViewPageModelTest, TheSidebarShowsTheBrandAndTheAccountsAvatarAndName) {
  const auto& parts = view->parts();
  ASSERT_TRUE(parts.brand);
  EXPECT_EQ(winui::Grid::getRow(*parts.brand), 0) << "the brand heads the sidebar, above the tabs";
  auto logo = std::dynamic_pointer_cast<winui::Image>(parts.brand->children().at(0));
  ASSERT_TRUE(logo);
  EXPECT_EQ(logo->width(), 24);
  EXPECT_EQ(logo->height(), 24);
  EXPECT_TRUE(std::dynamic_pointer_cast<winui::SvgImageSource>(logo->source()));
  EXPECT_EQ(parts.brandName->text(), u"Murmur Quill");
  EXPECT_EQ(parts.brandName->get<double>(winui::TextBlock::FontSizeProperty()), 13);

  ASSERT_TRUE(parts.account && parts.avatar);
  EXPECT_EQ(parts.avatar->width(), 28);
  EXPECT_EQ(parts.avatar->height(), 28);
  EXPECT_EQ(parts.avatarInitials->text(), u"AL");
  EXPECT_EQ(parts.accountName->text(), u"Ada Lovelace");
  EXPECT_FALSE(parts.avatarPicture->background()) << "no picture address: the initials show";

  // Reads the brush afresh on each call, since a render may replace it. Null means no background
  // or one that is not a bitmap.
  const auto pictureOf = [&]() -> std::shared_ptr<winui::BitmapImage> {
    auto brush = std::dynamic_pointer_cast<winui::ImageBrush>(parts.avatarPicture->background());
    return brush ? std::dynamic_pointer_cast<winui::BitmapImage>(brush->imageSource()) : nullptr;
  };
  struct Case {
    const char* what;
    std::optional<std::string> address;
    std::uint64_t revision;
    bool shown;
    bool fresh;  // fetched past the image cache
  };
  // The cases run in order on one view. The second repeats the first one's address and only raises
  // the revision from 0 to 1, so that alone must cause the fetch past the image cache; the third
  // has an address but not https, so the initials stay bare.
  const Case cases[] = {
      {"an https picture", "https://pictures.example/ada.png", 0, true, false},
      {"the same picture again, changed", "https://pictures.example/ada.png", 1, true, true},
      {"a plain http address", "http://pictures.example/ada.png", 1, false, false},
      {"the picture removed", std::nullopt, 2, false, false},
  };
  for (const auto& c : cases) {
    MainUiState next = model->shown;
    next.navigation.account->avatarUrl = c.address;
    next.navigation.account->avatarRevision = c.revision;
    next.navigation.account->initials = u"AK";
    model->publish(next);
    EXPECT_EQ(parts.avatarInitials->text(), u"AK") << c.what;
    const auto picture = pictureOf();
    // Asserted, not just expected, because the checks below dereference the picture; cases without
    // one end at the `continue`.
    ASSERT_EQ(picture != nullptr, c.shown) << c.what;
    if (!picture) continue;
    EXPECT_EQ(picture->uriSource(), platform::utf8ToUtf16(*c.address).value()) << c.what;
    EXPECT_EQ(picture->createOptions() == winui::BitmapCreateOptions::IgnoreImageCache, c.fresh) << c.what;
  }
}

}  // namespace
}  // namespace murmurquill
