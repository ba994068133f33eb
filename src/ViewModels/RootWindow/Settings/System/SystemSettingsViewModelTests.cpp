// The System settings view model over the real preferences: appearance, the two switches with
// their running writes, start at login and the startup-apps link.

#include <stdexcept>

#include "ViewModels/RootWindow/Settings/System/SystemSettingsTestSupport.h"

namespace murmurquill {
namespace {

using namespace systemsettingstest;

// Joins the values of every selected option instead of stopping at the first, so comparing the
// result with one name also proves that exactly one option is selected: none gives an empty
// string, and two would give something like "systemdark".
std::string selectedOption(const SystemSettingsUiState& state) {
  std::string found;
  for (const auto& option : state.appearanceOptions) {
    if (option.selected) found += option.value;
  }
  return found;
}

// Starts with nothing stored, then selects each option once. The order dark, light, system makes
// every step a real change, including the last one back to the value the test began with.
TEST(SystemSettingsViewModel, AppearanceOptionsFollowTheStoredValue) {
  SystemHarness h;
  h.signIn("a");
  h.make();
  auto state = h.state();
  ASSERT_EQ(state.appearanceOptions.size(), 3u);
  EXPECT_EQ(state.appearanceOptions[0].value, "system");
  EXPECT_EQ(state.appearanceOptions[1].value, "light");
  EXPECT_EQ(state.appearanceOptions[2].value, "dark");
  EXPECT_EQ(selectedOption(state), "system") << "nothing stored follows the system";
  EXPECT_EQ(state.appearanceSummary, u"Settings_AppearanceSystem");
  EXPECT_EQ(state.appearanceHeader, state.appearanceTitle);

  struct Case {
    const char* option;
    AppearancePreference stored;
  };
  for (const Case& c : {Case{"dark", AppearancePreference::Dark}, Case{"light", AppearancePreference::Light},
                        Case{"system", AppearancePreference::System}}) {
    h.viewModel->selectAppearance(c.option);
    h.settle();
    EXPECT_EQ(readAppearancePreference(h.preferences), c.stored) << c.option;
    state = h.state();
    EXPECT_EQ(selectedOption(state), c.option);
    // The enumerator's number is used as an index into the options, so this holds only while the
    // enumerators are numbered in the order the options are listed, as with 2 for dark. Reordering
    // one without the other breaks it.
    EXPECT_EQ(state.appearanceSummary, state.appearanceOptions[static_cast<int>(c.stored)].label);
    EXPECT_EQ(h.observer->seen.back(), state) << "the stored value is published";
  }
}

// An option has to match its value exactly. The refused ones differ by letter case, by a trailing
// space, by being empty, or by being the option's number as text.
TEST(SystemSettingsViewModel, UnknownAppearanceOptionsAreRefusedBeforeAnythingIsWritten) {
  SystemHarness h;
  h.signIn("a");
  // Held commands collect each write in `writes` and leave it unfinished until `answer` is called
  // with its index, so a test can look at the state in between.
  h.held = std::make_unique<HeldPreferenceCommands>();
  h.make();
  for (const char* option : {"Dark", "LIGHT", "System", "", "dark ", "2"}) {
    try {
      h.viewModel->selectAppearance(option);
      // Reached only when nothing was thrown. The failure isn't fatal, so the remaining options
      // are still tried; an exception of another type leaves the loop and fails the test.
      ADD_FAILURE() << "accepted '" << option << "'";
    } catch (const std::invalid_argument& error) {
      EXPECT_STREQ(error.what(), "Unknown appearance option");
    }
  }
  EXPECT_TRUE(h.held->writes.empty());
  EXPECT_EQ(appearanceOptionValue(1), "light");
  EXPECT_EQ(appearanceOptionValue(2), "dark");
  EXPECT_EQ(appearanceOptionValue(0), "system");
  // A number outside 0 to 2 falls back to "system" instead of throwing, unlike an unknown text.
  EXPECT_EQ(appearanceOptionValue(7), "system");
}

TEST(SystemSettingsViewModel, MuteShowsThePendingValueAndIgnoresASecondCommandUntilTheWriteEnds) {
  SystemHarness h;
  h.signIn("a");
  // Without a stored value the switch reads as on, so false is stored first to make the `true`
  // below a visible change.
  h.storeValue("audio.muteWhileDictating", false);
  h.held = std::make_unique<HeldPreferenceCommands>();
  h.make();
  const auto revision = h.state().preferenceRevision;
  EXPECT_FALSE(h.state().muteWhileDictating);
  EXPECT_TRUE(h.state().muteToggleEnabled);

  h.viewModel->setMuteWhileDictating(true, revision);
  // Fatal on purpose: the lines below index `writes[0]`, which must exist.
  ASSERT_EQ(h.held->writes.size(), 1u);
  EXPECT_EQ(h.held->writes[0].mutation.key, "audio.muteWhileDictating");
  // The cast throws unless the mutation holds exactly a bool, so the type of the written value is
  // checked along with the value.
  EXPECT_EQ(std::any_cast<bool>(h.held->writes[0].mutation.value), true);
  EXPECT_EQ(h.held->writes[0].revision, revision);
  EXPECT_TRUE(h.state().muteWhileDictating) << "the value being written shows at once";
  EXPECT_FALSE(h.state().muteToggleEnabled);
  EXPECT_EQ(h.observer->seen.back(), h.state());

  // Asks for the opposite value with the same revision as the first command. Had it gone through,
  // a second write would be listed.
  h.viewModel->setMuteWhileDictating(false, revision);
  EXPECT_EQ(h.held->writes.size(), 1u) << "a second command while the write runs is ignored";

  // The write failed: the stored value shows again, without a message.
  h.held->answer(0, LocalPreferenceWriteResult::failed);
  EXPECT_FALSE(h.state().muteWhileDictating);
  EXPECT_TRUE(h.state().muteToggleEnabled);
}

// The same switch without held commands, so the write reaches the preferences. Before `settle` the
// state shows the requested value with the switch disabled; afterwards the preferences are read
// directly, which tells a stored value from one that is merely shown as pending.
TEST(SystemSettingsViewModel, MuteWrittenThroughTheRealPreferences) {
  SystemHarness h;
  h.signIn("a");
  h.make();
  EXPECT_TRUE(h.state().muteWhileDictating) << "muted by default";
  h.viewModel->setMuteWhileDictating(false, h.state().preferenceRevision);
  EXPECT_FALSE(h.state().muteWhileDictating);
  EXPECT_FALSE(h.state().muteToggleEnabled);
  h.settle();
  EXPECT_FALSE(readMuteWhileDictating(h.preferences));
  EXPECT_FALSE(h.state().muteWhileDictating);
  EXPECT_TRUE(h.state().muteToggleEnabled);
}

// Differs from the mute switch: while its write runs, this one goes on showing the stored value
// and reports the write through `widgetWritePending`.
TEST(SystemSettingsViewModel, WidgetKeepsTheStoredValueUntilItsWriteCompletes) {
  SystemHarness h;
  h.signIn("a");
  h.make();
  EXPECT_TRUE(h.state().widgetAlwaysVisible);
  h.viewModel->setWidgetAlwaysVisible(false, h.state().preferenceRevision);
  EXPECT_TRUE(h.state().widgetAlwaysVisible) << "the stored value stays until the write completes";
  EXPECT_FALSE(h.state().widgetToggleEnabled);
  EXPECT_TRUE(h.state().widgetWritePending);
  // Sent while the first write runs, so it must be dropped. If it were queued instead, the stored
  // value would end as true and the checks below would fail.
  h.viewModel->setWidgetAlwaysVisible(true, h.state().preferenceRevision);
  h.settle();
  EXPECT_FALSE(readShowWidgetAlways(h.preferences));
  EXPECT_FALSE(h.state().widgetAlwaysVisible);
  EXPECT_TRUE(h.state().widgetToggleEnabled);
  EXPECT_FALSE(h.state().widgetWritePending);
}

TEST(SystemSettingsViewModel, StaleOrUnreadyCommandsChangeNothing) {
  SystemHarness h;
  h.held = std::make_unique<HeldPreferenceCommands>();
  h.signIn("a");
  h.make();
  const auto revision = h.state().preferenceRevision;
  const auto published = h.observer->seen.size();
  // One revision too old and one too new: a command counts only when its revision equals the
  // current one.
  h.viewModel->setMuteWhileDictating(false, revision - 1);
  h.viewModel->setWidgetAlwaysVisible(false, revision + 1);
  EXPECT_TRUE(h.held->writes.empty());
  EXPECT_EQ(h.observer->seen.size(), published);

  // While another account loads, neither switch can be used.
  h.preferences.unbindAccount();
  h.preferences.bindAccount({"test", "b"});
  const auto loading = h.state();
  EXPECT_FALSE(loading.muteToggleEnabled);
  EXPECT_FALSE(loading.widgetToggleEnabled);
  // These carry the revision just read, so they aren't stale; they are refused because the
  // account's preferences are still loading.
  h.viewModel->setMuteWhileDictating(false, loading.preferenceRevision);
  h.viewModel->setWidgetAlwaysVisible(false, loading.preferenceRevision);
  EXPECT_TRUE(h.held->writes.empty());
}

// The held writes are numbered in the order sent: 0 is mute and 1 is the widget for account a, 2
// is mute for account b. Answering them by index lets the old account's write finish after the new
// one has started.
TEST(SystemSettingsViewModel, AnAccountSwitchDuringAWriteReenablesTheSwitchesAndTheLateCompletionIsIgnored) {
  SystemHarness h;
  h.held = std::make_unique<HeldPreferenceCommands>();
  h.signIn("a");
  h.make();
  h.viewModel->setMuteWhileDictating(false, h.state().preferenceRevision);
  h.viewModel->setWidgetAlwaysVisible(false, h.state().preferenceRevision);
  EXPECT_FALSE(h.state().muteToggleEnabled);
  EXPECT_FALSE(h.state().widgetToggleEnabled);

  h.signIn("b");
  EXPECT_TRUE(h.state().muteToggleEnabled) << "the reload clears the running write";
  EXPECT_TRUE(h.state().widgetToggleEnabled);
  EXPECT_TRUE(h.state().muteWhileDictating);

  // A new write for the new account runs; the old account's completion must not end it.
  h.viewModel->setMuteWhileDictating(false, h.state().preferenceRevision);
  ASSERT_EQ(h.held->writes.size(), 3u);
  // A successful result on purpose: even that must neither enable the switch nor replace the
  // pending value of write 2.
  h.held->answer(0, LocalPreferenceWriteResult::written);
  EXPECT_FALSE(h.state().muteToggleEnabled) << "the previous account's completion is stale";
  EXPECT_FALSE(h.state().muteWhileDictating);
  h.held->answer(2, LocalPreferenceWriteResult::written);
  EXPECT_TRUE(h.state().muteToggleEnabled);
}

TEST(SystemSettingsViewModel, LoginStartupFieldsFollowTheService) {
  SystemHarness h;
  // The values are, in order: enabled, whether the state is known, the status, whether a change is
  // pending, and the revision, which a command has to hand back.
  h.loginStartup->current = {true, true, 0, false, 4};
  h.signIn("a");
  h.make();
  EXPECT_EQ(h.loginStartup->refreshes, 1) << "the state is reloaded when the page opens";
  auto state = h.state();
  EXPECT_TRUE(state.loginStartupEnabled);
  EXPECT_TRUE(state.loginStartupToggleEnabled);
  EXPECT_EQ(state.loginStartupRevision, 4u);
  EXPECT_FALSE(state.showOpenStartupSettings);

  h.viewModel->setLoginStartupEnabled(false, 4);
  ASSERT_EQ(h.loginStartup->requests.size(), 1u);
  EXPECT_EQ(h.loginStartup->requests[0], (ScriptedLoginStartup::Request{false, 4}));
  state = h.state();
  EXPECT_FALSE(state.loginStartupToggleEnabled) << "disabled while the change runs";
  EXPECT_TRUE(state.loginStartupEnabled) << "the service's value until it reports the change";

  h.viewModel->refreshLoginStartup();
  EXPECT_EQ(h.loginStartup->refreshes, 2);

  // Unknown state: off and disabled whatever `enabled` says.
  h.loginStartup->report({true, false, 2, false, 6});
  state = h.state();
  EXPECT_FALSE(state.loginStartupEnabled);
  EXPECT_FALSE(state.loginStartupToggleEnabled);
}

// The link needs all three: status 2 or 4, no pending change, and the integration present. Status
// 4 alone shows it, while status 4 with a change pending, or without the integration, hides it.
TEST(SystemSettingsViewModel, StartupAppsLinkShowsForFailedOrBlockedWithNoChangePending) {
  struct Case {
    std::int32_t status;
    bool pending;
    bool integration;
    bool shown;
  };
  for (const Case& c : {Case{0, false, true, false}, Case{1, false, true, false}, Case{2, false, true, true},
                        Case{3, false, true, false}, Case{4, false, true, true}, Case{5, false, true, false},
                        Case{4, true, true, false}, Case{2, true, true, false}, Case{4, false, false, false}}) {
    SystemHarness h;
    // Status 2 is the one case reported with an unknown state, so the second value is derived from
    // the status.
    h.loginStartup->current = {false, c.status != 2, c.status, c.pending, 1};
    h.make(true, c.integration);
    EXPECT_EQ(h.state().showOpenStartupSettings, c.shown)
        << "status " << c.status << " pending " << c.pending << " integration " << c.integration;
  }

  SystemHarness none;
  none.make(false, true);
  EXPECT_FALSE(none.state().loginStartupEnabled);
  EXPECT_FALSE(none.state().loginStartupToggleEnabled);
  EXPECT_FALSE(none.state().showOpenStartupSettings);
  // There is nothing to compare after these two calls; the test asks only that both return
  // normally without a login startup service.
  none.viewModel->setLoginStartupEnabled(true, 0);
  none.viewModel->refreshLoginStartup();
}

TEST(SystemSettingsViewModel, OpeningStartupAppsShowsAFailureUntilASuccessOrTheLinkHides) {
  SystemHarness h;
  h.loginStartup->current = {false, true, 4, false, 1};
  h.make();
  h.integration.linkOpens = false;
  h.viewModel->openStartupAppsSettings();
  // The link is recorded even though opening it failed, so `links` counts attempts and not
  // successes.
  ASSERT_EQ(h.integration.links, std::vector<std::string>{"ms-settings:startupapps"});
  EXPECT_EQ(h.state().startupSettingsMessage, u"Common_ErrorGeneric");
  EXPECT_EQ(h.observer->seen.back().startupSettingsMessage, u"Common_ErrorGeneric");

  h.integration.linkOpens = true;
  h.viewModel->openStartupAppsSettings();
  EXPECT_TRUE(h.state().startupSettingsMessage.empty()) << "a success clears the earlier failure";

  // Fails once more to bring the message back, since the success above emptied it; otherwise the
  // check after the link hides would prove nothing.
  h.integration.linkOpens = false;
  h.viewModel->openStartupAppsSettings();
  h.loginStartup->report({true, true, 0, false, 2});
  EXPECT_FALSE(h.state().showOpenStartupSettings);
  EXPECT_TRUE(h.state().startupSettingsMessage.empty()) << "hiding the link clears its message";
  h.viewModel->openStartupAppsSettings();
  // Three calls were made while the link was visible, so the fourth must add no entry.
  EXPECT_EQ(h.integration.links.size(), 3u) << "nothing is opened while the link is hidden";
}

// The harness has already registered its observer, so adding it again yields a connection that
// isn't connected. One stored change then gives one record; a double listing would give two.
TEST(SystemSettingsViewModel, RegistrationSendsNothingAndTheSameObserverIsListedOnce) {
  SystemHarness h;
  h.signIn("a");
  h.make();
  EXPECT_TRUE(h.observer->seen.empty());
  auto again = h.viewModel->addObserver(h.observer);
  EXPECT_FALSE(again.isConnected());
  h.storeValue("widget.showAlways", false);
  EXPECT_EQ(h.observer->seen.size(), 1u);
}

}  // namespace
}  // namespace murmurquill
