// The System page over its view model and the real preferences: rendering, the user's changes,
// the startup-apps link and status line, and the 5-second refresh while loaded.

#include "Views/Settings/System/SystemSettingsView.h"

#include <gtest/gtest.h>

#include "ViewModels/RootWindow/Settings/System/SystemSettingsTestSupport.h"
#include "Views/Shared/Controls/WinUI/KitTestSupport.h"
#include "platform/winui/Automation.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/DispatcherQueueTestControl.h"
#include "platform/winui/InputControls.h"
#include "platform/winui/Panels.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/ToggleControls.h"

namespace murmurquill {
namespace {

namespace winui = platform::winui;
using namespace systemsettingstest;

class SystemSettingsViewTest : public winUI::testing::KitFixture {
 protected:
  SystemSettingsViewTest() {
    h.loginStartup->current = {false, true, 0, false, 1};
    h.signIn("a");
  }
  ~SystemSettingsViewTest() override {
    if (view) view->close();
  }
  void open() {
    h.make();
    view = SystemSettingsView::create(h.viewModel);
    show(view->root());
  }
  void advance(std::int64_t ticks) { ui.queue().advanceBy(winui::TimeSpan{ticks}); }

  SystemHarness h;
  std::shared_ptr<SystemSettingsView> view;
};

TEST_F(SystemSettingsViewTest, RenderingSetsTheControlsWithoutCallingAnyCommand) {
  h.storeValue("ui.appearance", AppearancePreference::Dark);
  h.storeValue("audio.muteWhileDictating", false);
  h.held = std::make_unique<HeldPreferenceCommands>();
  open();
  EXPECT_EQ(view->appearanceBox()->items().size(), 3u);
  EXPECT_EQ(view->appearanceBox()->selectedIndex(), 2);
  EXPECT_TRUE(view->widgetAlwaysSwitch()->isOn());
  EXPECT_FALSE(view->muteSwitch()->isOn());
  EXPECT_FALSE(view->loginStartupSwitch()->isOn());
  EXPECT_TRUE(view->loginStartupSwitch()->isEnabled());
  EXPECT_EQ(view->openStartupSettingsLink()->visibility(), winui::Visibility::Collapsed);
  EXPECT_EQ(view->loginStartupMessageText()->visibility(), winui::Visibility::Collapsed);

  // A state arriving from elsewhere moves the controls and writes nothing back.
  h.preferences.apply(h.preferences.status().revision, {"widget.showAlways", false}, nullptr);
  h.preferences.apply(h.preferences.status().revision, {"ui.appearance", AppearancePreference::Light}, nullptr);
  h.settle();
  EXPECT_FALSE(view->widgetAlwaysSwitch()->isOn());
  EXPECT_EQ(view->appearanceBox()->selectedIndex(), 1);
  EXPECT_TRUE(h.held->writes.empty());
  EXPECT_TRUE(h.loginStartup->requests.empty());
  EXPECT_TRUE(winui::takeHandlerFailures().empty());
}

TEST_F(SystemSettingsViewTest, UserChangesReachThePreferencesWithTheRenderedRevision) {
  open();
  view->appearanceBox()->setSelectedIndex(2);
  h.settle();
  EXPECT_EQ(readAppearancePreference(h.preferences), AppearancePreference::Dark);

  EXPECT_TRUE(view->muteSwitch()->toggle());
  EXPECT_FALSE(view->muteSwitch()->isOn()) << "the pending value shows";
  EXPECT_FALSE(view->muteSwitch()->isEnabled()) << "and the switch waits for the write";
  EXPECT_FALSE(view->muteSwitch()->toggle());
  h.settle();
  EXPECT_FALSE(readMuteWhileDictating(h.preferences));
  EXPECT_TRUE(view->muteSwitch()->isEnabled());

  EXPECT_TRUE(view->widgetAlwaysSwitch()->toggle());
  EXPECT_FALSE(view->widgetAlwaysSwitch()->isEnabled());
  EXPECT_TRUE(view->widgetAlwaysSwitch()->isOn()) << "the stored value until the write completes";
  h.settle();
  EXPECT_FALSE(view->widgetAlwaysSwitch()->isOn());
  EXPECT_FALSE(readShowWidgetAlways(h.preferences));
}

TEST_F(SystemSettingsViewTest, TheLoginSwitchRendersTheServiceStateAtOnce) {
  open();
  EXPECT_TRUE(view->loginStartupSwitch()->toggle());
  ASSERT_EQ(h.loginStartup->requests.size(), 1u);
  EXPECT_EQ(h.loginStartup->requests[0], (ScriptedLoginStartup::Request{true, 1}));
  EXPECT_FALSE(view->loginStartupSwitch()->isEnabled()) << "disabled while the change runs";
  EXPECT_FALSE(view->loginStartupSwitch()->isOn()) << "the service's value until it reports";

  h.loginStartup->report({true, true, 0, false, 3});
  EXPECT_TRUE(view->loginStartupSwitch()->isOn());
  EXPECT_TRUE(view->loginStartupSwitch()->isEnabled());

  // The service moved on without telling: a change quoting the old revision is not taken, and
  // the switch goes back to the service's position at once.
  h.loginStartup->current.revision = 9;
  EXPECT_TRUE(view->loginStartupSwitch()->toggle());
  EXPECT_TRUE(view->loginStartupSwitch()->isOn());
  EXPECT_TRUE(view->loginStartupSwitch()->isEnabled());
}

TEST_F(SystemSettingsViewTest, TheStartupAppsLinkAndItsStatusLineAnnounceAFailureOnce) {
  h.loginStartup->current = {false, true, 4, false, 1};
  open();
  ASSERT_EQ(view->openStartupSettingsLink()->visibility(), winui::Visibility::Visible);
  winui::takeRaisedAutomationEvents();

  h.integration.linkOpens = false;
  view->openStartupSettingsLink()->invoke();
  EXPECT_EQ(h.integration.links, std::vector<std::string>{"ms-settings:startupapps"});
  EXPECT_EQ(view->loginStartupMessageText()->text(), u"Common_ErrorGeneric");
  EXPECT_EQ(view->loginStartupMessageText()->visibility(), winui::Visibility::Visible);
  view->openStartupSettingsLink()->invoke();
  auto events = winui::takeRaisedAutomationEvents();
  ASSERT_EQ(events.size(), 1u) << "the same message twice is announced once";
  EXPECT_EQ(events[0].event, winui::AutomationEvents::LiveRegionChanged);
  EXPECT_EQ(events[0].element.lock(), view->loginStartupMessageText());

  h.integration.linkOpens = true;
  view->openStartupSettingsLink()->invoke();
  EXPECT_EQ(view->loginStartupMessageText()->visibility(), winui::Visibility::Collapsed);
  EXPECT_TRUE(winui::takeRaisedAutomationEvents().empty());

  h.loginStartup->report({false, true, 4, true, 2});
  EXPECT_EQ(view->openStartupSettingsLink()->visibility(), winui::Visibility::Collapsed);
}

TEST_F(SystemSettingsViewTest, RefreshesEveryFiveSecondsOnlyWhileLoaded) {
  open();
  const int afterOpen = h.loginStartup->refreshes;
  advance(SystemSettingsView::loginStartupRefreshTicks - 1);
  EXPECT_EQ(h.loginStartup->refreshes, afterOpen);
  advance(1);
  EXPECT_EQ(h.loginStartup->refreshes, afterOpen + 1);
  advance(SystemSettingsView::loginStartupRefreshTicks);
  EXPECT_EQ(h.loginStartup->refreshes, afterOpen + 2);

  root->children().clear();
  ui.queue().runUntilIdle();
  EXPECT_FALSE(view->refreshTimerRunning());
  advance(3 * SystemSettingsView::loginStartupRefreshTicks);
  EXPECT_EQ(h.loginStartup->refreshes, afterOpen + 2) << "no refresh while unloaded";

  show(view->root());
  advance(SystemSettingsView::loginStartupRefreshTicks);
  EXPECT_EQ(h.loginStartup->refreshes, afterOpen + 3) << "loaded again, the refreshes resume";

  view->close();
  advance(3 * SystemSettingsView::loginStartupRefreshTicks);
  EXPECT_EQ(h.loginStartup->refreshes, afterOpen + 3) << "nothing after close";
  view->muteSwitch()->toggle();
  EXPECT_EQ(h.preferences.status().state, LocalPreferencesState::ready);
  h.settle();
  EXPECT_TRUE(readMuteWhileDictating(h.preferences)) << "a closed page forwards nothing";
}

TEST_F(SystemSettingsViewTest, ASelectionOutsideTheOptionsWritesNothing) {
  h.held = std::make_unique<HeldPreferenceCommands>();
  open();
  view->appearanceBox()->setSelectedIndex(-1);
  EXPECT_TRUE(h.held->writes.empty());
  EXPECT_TRUE(winui::takeHandlerFailures().empty());
}

}  // namespace
}  // namespace murmurquill
