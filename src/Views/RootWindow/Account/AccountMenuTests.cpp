// The account menu in a window: its entries from the main and account states, the actions they
// run, and the sign-out confirmation dialog that follows the account state.

#include "Views/RootWindow/Account/AccountMenu.h"

#include <gtest/gtest.h>

#include "ViewModels/RootWindow/MainViewModel.h"
#include "ViewModels/RootWindow/RootWindowTestSupport.h"
#include "Views/Shared/Controls/WinUI/KitTestSupport.h"
#include "Views/Shared/Controls/WinUI/ControlFoundations.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/ContentDialog.h"
#include "platform/winui/Menus.h"
#include "platform/winui/Panels.h"

namespace murmurquill {
namespace {

namespace winui = platform::winui;
using namespace root_window_testing;

class RecordingSignOut final : public IAccountSignOut {
 public:
  void signOut() override { ++calls; }
  int calls = 0;
};

class AccountMenuTest : public winUI::testing::KitFixture {
 protected:
  AccountMenuTest() {
    auto snapshot = snapshotIn(AuthenticationState::signedIn);
    snapshot.profile->email = "ada@example.com";
    authentication.setSilently(snapshot);
    main = MainViewModel::create(authentication, localizer, {&metrics, true});
    button = std::make_shared<winui::Button>();
    show(button);
    menu = AccountMenu::create(MyAccountViewModel::create(authentication, signOut, localizer), button, main,
                               [this] { ++contacts; });
  }
  ~AccountMenuTest() override { menu->close(); }

  std::shared_ptr<winui::MenuFlyoutItem> item(std::u16string_view id) {
    for (const auto& base : menu->menu()->items()) {
      auto found = std::dynamic_pointer_cast<winui::MenuFlyoutItem>(base);
      if (found && found->tag().holds<std::u16string>() && found->tag().get<std::u16string>() == id) return found;
    }
    return nullptr;
  }
  void choose(std::u16string_view id) {
    auto found = item(id);
    ASSERT_TRUE(found) << std::string(id.begin(), id.end());
    found->invoke();
    ui.queue().runUntilIdle();
  }
  void pressDialog(std::u16string_view part) {
    auto pressed = winUI::findTemplatePart<winui::Button>(menu->signOutDialog(), part);
    ASSERT_TRUE(pressed);
    pressed->invoke();
    settle();
  }
  // Runs the dialog's closing animation to its end.
  void settle() {
    ui.queue().runUntilIdle();
    ui.queue().advanceBy(winui::TimeSpan{10'000'000});
    ui.queue().runUntilIdle();
  }

  testing::ScriptedAuthenticationStateSource authentication;
  KeyLocalizer localizer;
  testing::RecordingMetrics metrics;
  RecordingSignOut signOut;
  std::shared_ptr<MainViewModel> main;
  std::shared_ptr<winui::Button> button;
  std::shared_ptr<AccountMenu> menu;
  int contacts = 0;
};

TEST_F(AccountMenuTest, ListsTheAccountTheSecondaryActionsAndSignOut) {
  menu->open();
  ui.queue().runUntilIdle();
  const auto& entries = menu->entries();
  std::vector<std::u16string> ids;
  for (const auto& entry : entries) ids.push_back(entry.id);
  EXPECT_EQ(ids, (std::vector<std::u16string>{u"identity", u"0", u"2", u"separator", u"signOut"}));
  EXPECT_EQ(entries[0].label, u"ada@example.com");
  EXPECT_FALSE(entries[0].enabled);
  EXPECT_EQ(entries[1].icon, winUI::MenuIconKind::gear);
  EXPECT_EQ(entries[2].icon, winUI::MenuIconKind::messageQuestion);
  EXPECT_EQ(entries[4].icon, winUI::MenuIconKind::signOut);
  EXPECT_TRUE(entries[4].enabled);

  choose(u"0");
  EXPECT_EQ(main->state().secondaryPage, MainSecondaryPage::Settings) << "Settings opens";
  menu->open();
  choose(u"2");
  EXPECT_EQ(contacts, 1);
}

TEST_F(AccountMenuTest, SignOutAsksFirstAndTheDialogFollowsTheAccountState) {
  menu->open();
  choose(u"signOut");
  ASSERT_TRUE(menu->signOutDialog());
  EXPECT_TRUE(menu->signOutDialog()->isShowing());
  EXPECT_EQ(signOut.calls, 0);

  pressDialog(u"CloseButton");
  EXPECT_FALSE(menu->signOutDialog()) << "cancelled";
  EXPECT_FALSE(menu->accountState().signOutDialog);

  menu->open();
  choose(u"signOut");
  ASSERT_TRUE(menu->signOutDialog());
  pressDialog(u"PrimaryButton");
  EXPECT_EQ(signOut.calls, 1);
  EXPECT_FALSE(menu->signOutDialog()) << "the confirmed sign-out removes the dialog";

  // Signing out: the entry is disabled.
  authentication.publish(snapshotIn(AuthenticationState::signingOut));
  menu->open();
  EXPECT_FALSE(menu->entries().back().enabled);
}

TEST_F(AccountMenuTest, AfterCloseNothingRuns) {
  menu->open();
  auto settings = item(u"0");
  auto signOutItem = item(u"signOut");
  menu->close();
  settings->invoke();
  signOutItem->invoke();
  ui.queue().runUntilIdle();
  EXPECT_EQ(main->state().secondaryPage, MainSecondaryPage::None);
  EXPECT_FALSE(menu->signOutDialog());
}

}  // namespace
}  // namespace murmurquill
