// The System page over its view model and the real preferences: rendering, the user's changes,
// the startup-apps link and status line, and the 5-second refresh while loaded.

#include "Views/Settings/System/SystemSettingsView.h"

#include <gtest/gtest.h>

#include <functional>

#include <string>
#include <vector>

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

// Each test scripts the harness first and then calls open(), because the page model is built there
// and the first render shows whatever the harness holds at that moment. Tests then act on the
// controls, or on the services behind them, and let queued work run before reading the result.
class SystemSettingsViewTest : public winUI::testing::KitFixture {
 protected:
  SystemSettingsViewTest() {
    // The first value is the switch's position and the last is the revision that a change request
    // must quote; a test needing another starting state replaces this before open().
    h.loginStartup->current = {false, true, 0, false, 1};
    h.signIn("a");
  }
  // Closes the page while the harness it listens to still exists. A test that never opened one
  // leaves the pointer null.
  ~SystemSettingsViewTest() override {
    if (view) view->close();
  }
  // The order matters: make() supplies the view model that the page is created over, and show()
  // puts the page in the tree, which loads it and so starts its refresh timer.
  void open() {
    h.make();
    view = SystemSettingsView::create(h.viewModel);
    show(view->root());
  }
  // Moves the test queue's clock, so five seconds pass without real waiting.
  void advance(std::int64_t ticks) { ui.queue().advanceBy(winui::TimeSpan{ticks}); }

  // Declared before the view, so it is destroyed after it.
  SystemHarness h;
  std::shared_ptr<SystemSettingsView> view;
};

TEST_F(SystemSettingsViewTest, RenderingSetsTheControlsWithoutCallingAnyCommand) {
  h.storeValue("ui.appearance", AppearancePreference::Dark);
  h.storeValue("audio.muteWhileDictating", false);
  // Installed before the page opens, so that a write caused by the very first render would be
  // recorded too.
  h.held = std::make_unique<HeldPreferenceCommands>();
  open();
  EXPECT_EQ(view->appearanceBox()->items().size(), 3u);
  // The options run system, light, dark, so the stored Dark is index 2 and the Light applied below
  // is index 1.
  EXPECT_EQ(view->appearanceBox()->selectedIndex(), 2);
  // Nothing was stored for the widget here, so this is the default showing.
  EXPECT_TRUE(view->widgetAlwaysSwitch()->isOn());
  EXPECT_FALSE(view->muteSwitch()->isOn());
  EXPECT_FALSE(view->loginStartupSwitch()->isOn());
  EXPECT_TRUE(view->loginStartupSwitch()->isEnabled());
  EXPECT_EQ(view->openStartupSettingsLink()->visibility(), winui::Visibility::Collapsed);
  EXPECT_EQ(view->loginStartupMessageText()->visibility(), winui::Visibility::Collapsed);

  // A state arriving from elsewhere moves the controls and writes nothing back.
  h.preferences.apply(h.preferences.status().revision, {"widget.showAlways", false}, nullptr);
  // The revision is read again for this call, since the apply before it may have moved it on.
  h.preferences.apply(h.preferences.status().revision, {"ui.appearance", AppearancePreference::Light}, nullptr);
  h.settle();
  EXPECT_FALSE(view->widgetAlwaysSwitch()->isOn());
  EXPECT_EQ(view->appearanceBox()->selectedIndex(), 1);
  // Moving a switch or the selection raises the same events as a user's change. An empty list
  // shows that the page told the two apart.
  EXPECT_TRUE(h.held->writes.empty());
  EXPECT_TRUE(h.loginStartup->requests.empty());
  // An error in a handler is collected rather than thrown into the test, so it has to be asked
  // for.
  EXPECT_TRUE(winui::takeHandlerFailures().empty());
}

TEST_F(SystemSettingsViewTest, UserChangesReachThePreferencesWithTheRenderedRevision) {
  open();
  view->appearanceBox()->setSelectedIndex(2);
  h.settle();
  EXPECT_EQ(readAppearancePreference(h.preferences), AppearancePreference::Dark);

  // toggle() returns whether the switch took the turn: true here, and false below while the switch
  // is disabled by the pending write.
  EXPECT_TRUE(view->muteSwitch()->toggle());
  EXPECT_FALSE(view->muteSwitch()->isOn()) << "the pending value shows";
  EXPECT_FALSE(view->muteSwitch()->isEnabled()) << "and the switch waits for the write";
  EXPECT_FALSE(view->muteSwitch()->toggle());
  h.settle();
  EXPECT_FALSE(readMuteWhileDictating(h.preferences));
  EXPECT_TRUE(view->muteSwitch()->isEnabled());

  // Unlike the mute switch, this one keeps the stored position while its write is pending: still
  // on but disabled here, and off only after settle().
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
  // The request asks for on and quotes revision 1, the one in the state the fixture set up.
  EXPECT_EQ(h.loginStartup->requests[0], (ScriptedLoginStartup::Request{true, 1}));
  EXPECT_FALSE(view->loginStartupSwitch()->isEnabled()) << "disabled while the change runs";
  EXPECT_FALSE(view->loginStartupSwitch()->isOn()) << "the service's value until it reports";

  // A report from the service ends the pending state. It also brings revision 3, which the page's
  // next request will quote.
  h.loginStartup->report({true, true, 0, false, 3});
  EXPECT_TRUE(view->loginStartupSwitch()->isOn());
  EXPECT_TRUE(view->loginStartupSwitch()->isEnabled());

  // The service moved on without telling: a change quoting the old revision is not taken, and
  // the switch goes back to the service's position at once.
  h.loginStartup->current.revision = 9;
  // The control accepts the turn, so this is true, but the request quotes 3 while the service is
  // at 9. The refusal has to put the switch back without settle() or a report, otherwise it would
  // stay off or disabled.
  EXPECT_TRUE(view->loginStartupSwitch()->toggle());
  EXPECT_TRUE(view->loginStartupSwitch()->isOn());
  EXPECT_TRUE(view->loginStartupSwitch()->isEnabled());
}

TEST_F(SystemSettingsViewTest, TheStartupAppsLinkAndItsStatusLineAnnounceAFailureOnce) {
  // Replaces the fixture's state before the page opens; the third value, 4 instead of 0, is what
  // makes the link show.
  h.loginStartup->current = {false, true, 4, false, 1};
  open();
  ASSERT_EQ(view->openStartupSettingsLink()->visibility(), winui::Visibility::Visible);
  // Discards what opening the page announced, so the count below covers the two failed attempts
  // alone.
  winui::takeRaisedAutomationEvents();

  h.integration.linkOpens = false;
  view->openStartupSettingsLink()->invoke();
  EXPECT_EQ(h.integration.links, std::vector<std::string>{"ms-settings:startupapps"});
  EXPECT_EQ(view->loginStartupMessageText()->text(), u"Common_ErrorGeneric");
  EXPECT_EQ(view->loginStartupMessageText()->visibility(), winui::Visibility::Visible);
  // The second failure produces the text already on show. Announcing it again would make a screen
  // reader repeat itself, so one event is expected for both attempts.
  view->openStartupSettingsLink()->invoke();
  auto events = winui::takeRaisedAutomationEvents();
  ASSERT_EQ(events.size(), 1u) << "the same message twice is announced once";
  EXPECT_EQ(events[0].event, winui::AutomationEvents::LiveRegionChanged);
  EXPECT_EQ(events[0].element.lock(), view->loginStartupMessageText());

  h.integration.linkOpens = true;
  // A successful opening clears the earlier message, and hiding the line must not be announced
  // either.
  view->openStartupSettingsLink()->invoke();
  EXPECT_EQ(view->loginStartupMessageText()->visibility(), winui::Visibility::Collapsed);
  EXPECT_TRUE(winui::takeRaisedAutomationEvents().empty());

  // The third value is still 4, but the fourth is now true, and that alone takes the link away.
  h.loginStartup->report({false, true, 4, true, 2});
  EXPECT_EQ(view->openStartupSettingsLink()->visibility(), winui::Visibility::Collapsed);
}

// The login switch sits on its label's line, whatever the row shows under the label.
TEST_F(SystemSettingsViewTest, TheLoginSwitchSitsOnItsLabelAndDescription) {
  h.loginStartup->current = {false, true, 4, false, 1};
  open();
  // Works in window coordinates, so elements with different parents can be compared: a top edge at
  // 100 with a height of 20 gives 110.
  const auto centreY = [](const winui::FrameworkElement& e) {
    return e.transformToVisual(nullptr).transformPoint({0, 0}).y + e.renderSize().height / 2;
  };
  const auto label = [&]() -> std::shared_ptr<winui::TextBlock> {
    // A std::function, because the search calls itself. It goes depth first through the visual
    // tree and returns null when no text matches.
    const std::function<std::shared_ptr<winui::TextBlock>(const std::shared_ptr<winui::UIElement>&)> find =
        [&](const std::shared_ptr<winui::UIElement>& e) -> std::shared_ptr<winui::TextBlock> {
      // Matches the title in the view model's current state, so the test does not depend on the
      // wording.
      if (auto text = std::dynamic_pointer_cast<winui::TextBlock>(e);
          text && text->text() == h.viewModel->uiState().loginStartupTitle)
        return text;
      for (const auto& child : e->visualChildren())
        if (auto found = find(child)) return found;
      return nullptr;
    };
    return find(view->root());
  };
  struct Case {
    const char* what;
    bool failedOpen;  // the status line under the link shows
  };
  // The order of the cases matters: the first measures the row before any attempt to open the
  // settings, and the second adds the status line to the same page.
  for (const auto& c : {Case{"with the link", false}, Case{"with the link and its status line", true}}) {
    h.integration.linkOpens = !c.failedOpen;
    if (c.failedOpen) view->openStartupSettingsLink()->invoke();
    // Positions are those of the last layout pass, and the status line may just have appeared, so
    // layout is brought up to date before measuring.
    view->root()->xamlRoot()->updateLayout();
    const auto text = label();
    ASSERT_TRUE(text) << c.what;
    // The label and its description line, as in the rows above: the link and the status line
    // under them do not push the switch down to their middle.
    const auto block = std::dynamic_pointer_cast<winui::FrameworkElement>(text->visualParent());
    ASSERT_TRUE(block) << c.what;
    EXPECT_NEAR(centreY(*view->loginStartupSwitch()), centreY(*block), 1.0) << c.what;
  }
}

TEST_F(SystemSettingsViewTest, RefreshesEveryFiveSecondsOnlyWhileLoaded) {
  open();
  // Opening may refresh by itself, so the later counts are relative to this one.
  const int afterOpen = h.loginStartup->refreshes;
  // One tick short of the period, 49,999,999 of 50,000,000, must do nothing; the single tick after
  // it completes the period.
  advance(SystemSettingsView::loginStartupRefreshTicks - 1);
  EXPECT_EQ(h.loginStartup->refreshes, afterOpen);
  advance(1);
  EXPECT_EQ(h.loginStartup->refreshes, afterOpen + 1);
  advance(SystemSettingsView::loginStartupRefreshTicks);
  EXPECT_EQ(h.loginStartup->refreshes, afterOpen + 2);

  root->children().clear();
  // The page learns that it has left the tree through queued work, so the timer is checked only
  // after the queue has run.
  ui.queue().runUntilIdle();
  EXPECT_FALSE(view->refreshTimerRunning());
  advance(3 * SystemSettingsView::loginStartupRefreshTicks);
  EXPECT_EQ(h.loginStartup->refreshes, afterOpen + 2) << "no refresh while unloaded";

  // The same page object is shown again: unloading pauses the refreshes, while close() below ends
  // them for good.
  show(view->root());
  advance(SystemSettingsView::loginStartupRefreshTicks);
  EXPECT_EQ(h.loginStartup->refreshes, afterOpen + 3) << "loaded again, the refreshes resume";

  view->close();
  advance(3 * SystemSettingsView::loginStartupRefreshTicks);
  EXPECT_EQ(h.loginStartup->refreshes, afterOpen + 3) << "nothing after close";
  // The control itself still works after close. What must be gone is its path to the preferences,
  // so muting stays at its default of on.
  view->muteSwitch()->toggle();
  EXPECT_EQ(h.preferences.status().state, LocalPreferencesState::ready);
  h.settle();
  EXPECT_TRUE(readMuteWhileDictating(h.preferences)) << "a closed page forwards nothing";
}

TEST_F(SystemSettingsViewTest, ASelectionOutsideTheOptionsWritesNothing) {
  h.held = std::make_unique<HeldPreferenceCommands>();
  open();
  // An index of -1 means no selection. Using it to look up an option would show as a write or as a
  // handler failure, and both are checked.
  view->appearanceBox()->setSelectedIndex(-1);
  EXPECT_TRUE(h.held->writes.empty());
  EXPECT_TRUE(winui::takeHandlerFailures().empty());
}

}  // namespace
}  // namespace murmurquill

namespace murmurquill {
namespace {

namespace winui = platform::winui;

// A page model that only records: the page fed scripted records, with no service behind it.
class ScriptedSystemModel final : public ISystemSettingsPageModel {
 public:
  // Exactly one option is selected, and every switch is enabled so that it can take a user's
  // change. The revision is 7 so that it can be recognised in the recorded commands.
  ScriptedSystemModel() {
    record.appearanceOptions = {{"system", u"System", true}, {"light", u"Light", false}, {"dark", u"Dark", false}};
    record.widgetToggleEnabled = record.muteToggleEnabled = record.loginStartupToggleEnabled = true;
    record.preferenceRevision = 7;
  }
  SystemSettingsUiState uiState() const override { return record; }
  // Holds one observer, weakly; a second call replaces the first. The returned connection is
  // empty, so publish() relies on the weak pointer to notice that the page is gone.
  ObserverConnection addObserver(std::weak_ptr<ISystemSettingsUiStateObserver> added) override {
    observer = added;
    return {};
  }
  void selectAppearance(const std::string& value) override { commands.push_back("appearance=" + value); }
  void setMuteWhileDictating(bool on, std::uint64_t revision) override {
    commands.push_back(std::string("mute=") + (on ? "on@" : "off@") + std::to_string(revision));
  }
  void setWidgetAlwaysVisible(bool on, std::uint64_t revision) override {
    commands.push_back(std::string("widget=") + (on ? "on@" : "off@") + std::to_string(revision));
  }
  // The revision is left out of the text here, unlike for the mute and widget commands.
  void setLoginStartupEnabled(bool on, std::uint64_t) override {
    commands.push_back(std::string("login=") + (on ? "on" : "off"));
  }
  void refreshLoginStartup() override {}
  void openStartupAppsSettings() override { commands.push_back("openStartupApps"); }
  // Stores the record before notifying, so a page that calls uiState() from inside the
  // notification reads the same values.
  void publish(const SystemSettingsUiState& next) {
    record = next;
    if (const auto page = observer.lock()) page->onSystemSettingsUiStateChanged(next);
  }
  SystemSettingsUiState record;
  std::weak_ptr<ISystemSettingsUiStateObserver> observer;
  std::vector<std::string> commands;
};

class SystemSettingsRecordTest : public winUI::testing::KitFixture {};

TEST_F(SystemSettingsRecordTest, ScriptedRecordsMoveTheControlsAndOnlyTheUsersChangesAreCommands) {
  auto model = std::make_shared<ScriptedSystemModel>();
  auto view = SystemSettingsView::create(model);
  show(view->root());
  EXPECT_EQ(view->appearanceBox()->selectedIndex(), 0);

  auto next = model->record;
  // Selection is a flag on each option, so the old one has to be cleared as well, or the record
  // would have two selected.
  next.appearanceOptions[0].selected = false;
  next.appearanceOptions[2].selected = true;
  next.widgetAlwaysVisible = true;
  next.muteWhileDictating = true;
  next.showOpenStartupSettings = true;
  model->publish(next);
  EXPECT_EQ(view->appearanceBox()->selectedIndex(), 2);
  EXPECT_TRUE(view->widgetAlwaysSwitch()->isOn());
  EXPECT_TRUE(view->muteSwitch()->isOn());
  EXPECT_EQ(view->openStartupSettingsLink()->visibility(), winui::Visibility::Visible);
  EXPECT_TRUE(model->commands.empty()) << "what the record moved is not the user's";

  // A change in one section only: the login line's message. The switches hear nothing.
  int toggles = 0;
  // The counters are attached after the first record, so they see just what the second one causes.
  for (const auto& toggle : {view->widgetAlwaysSwitch(), view->muteSwitch(), view->loginStartupSwitch()})
    toggle->toggled.add([&](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) { ++toggles; });
  next.startupSettingsMessage = u"Turned off in the system's settings";
  model->publish(next);
  EXPECT_EQ(view->loginStartupMessageText()->text(), u"Turned off in the system's settings");
  // The second record repeats the switch values already on show, so no toggled event may come from
  // it.
  EXPECT_EQ(toggles, 0);
  EXPECT_TRUE(model->commands.empty());

  // The user's turn carries the record's revision.
  view->muteSwitch()->setIsOn(false);
  ui.queue().runUntilIdle();
  // The "off" is the switch's new position and the 7 is the preferenceRevision of the record last
  // rendered. Being the sole entry, it also shows that neither published record sent a command.
  EXPECT_EQ(model->commands, std::vector<std::string>{"mute=off@7"});
  view->close();
}

}  // namespace
}  // namespace murmurquill
