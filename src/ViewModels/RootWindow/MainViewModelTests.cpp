/*
 * Drives the main view model with a scripted authentication source, a localizer that echoes its
 * keys and recording metrics. The tests compare three outputs: the state read back from the model,
 * the states delivered to an observer, and the navigation events sent. The fixture creates the
 * model before the test body runs, so the creation event is already recorded by then; tests of
 * later events drain it with `takeEvents` before they act. Notifications and events are checked
 * separately, because window activation sends an event without changing the state.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Services/Analytics/Metrics/MetricsTestSupport.h"
#include "Services/Authentication/AuthenticationTestSupport.h"
#include "ViewModels/RootWindow/RootWindowTestSupport.h"
#include "ViewModels/RootWindow/Settings/Profile/AccountIdentityTexts.h"

namespace murmurquill {
namespace {

using namespace root_window_testing;

// Gives every test a fresh signed-in model with its doubles. The Notes tab is not offered at the
// start, since no notes account has been set; a test that needs it calls `enableNotes`.
class MainViewModelTest : public ::testing::Test {
 public:
  // The signed-in snapshot goes in before the model exists, so the model starts from it rather
  // than receiving it as a change. The recorder is attached after creation, so `recorder->states`
  // starts empty and its size counts later notifications alone.
  void SetUp() override {
    authentication.setSilently(snapshotIn(AuthenticationState::signedIn));
    model = MainViewModel::create(authentication, localizer, {&metrics, true});
    connection = model->addObserver(recorder);
  }
  // "action" or "action/tab" of every dashboard event since the last call.
  std::vector<std::string> takeEvents() {
    // `seenEvents` is a cursor into the recorded events: with 3 recorded and a cursor of 1, the
    // loop returns the events at index 1 and 2 and moves the cursor to 3. A second call straight
    // after returns an empty vector.
    std::vector<std::string> found;
    const auto events = metrics.events();
    for (std::size_t n = seenEvents; n < events.size(); ++n) {
      const auto& properties = events[n].properties;
      std::string text = std::get<std::string>(properties.at("action"));
      // The tab is optional because the closing event carries none; it then reads "close" with no
      // slash. A missing "action", or a value that is not a string, throws and fails the test.
      if (const auto tab = properties.find("tab"); tab != properties.end()) {
        text += "/" + std::get<std::string>(tab->second);
      }
      found.push_back(text);
    }
    seenEvents = events.size();
    return found;
  }
  // Notes needs both conditions: the beta update channel in the profile and a notes account that
  // is not empty. Taking either away withdraws the tab, which the test of Notes going away relies
  // on. The account matches the default one of `snapshotIn`.
  void enableNotes() {
    AuthenticationSnapshot beta = snapshotIn(AuthenticationState::signedIn);
    beta.profile->updateChannel = "beta";
    authentication.publish(beta);
    model->setNotesAccount("user_a");
  }
  // Keeps the sidebar's order, so comparisons with this result check the order as well as the set
  // of tabs.
  std::vector<MainTab> tabs() const {
    std::vector<MainTab> found;
    for (const auto& item : model->uiState().navigation.items) found.push_back(item.tab);
    return found;
  }

  // Declaration order matters. Members are destroyed in reverse, so the connection and the model
  // go before the metrics, the localizer and the source the model refers to. The model still sends
  // its "close" event from its destructor and needs live metrics for it.
  testing::ScriptedAuthenticationStateSource authentication;
  KeyLocalizer localizer;
  testing::RecordingMetrics metrics;
  std::size_t seenEvents = 0;
  std::shared_ptr<MainViewModel> model;
  // The test owns the recorder, because the model is handed a weak pointer and would not keep it
  // alive.
  std::shared_ptr<MainStateRecorder> recorder = std::make_shared<MainStateRecorder>();
  ObserverConnection connection;
};

// Checks the state as rendered by creation itself, before any command. Labels equal their resource
// keys because the localizer echoes them, so a wrong key shows up as a wrong label.
TEST_F(MainViewModelTest, CreationRendersTheSidebarAndSendsOpen) {
  EXPECT_EQ(takeEvents(), std::vector<std::string>{"open/Home"});
  const MainUiState state = model->uiState();
  EXPECT_EQ(tabs(), (std::vector<MainTab>{MainTab::Home, MainTab::Dictionary, MainTab::Tone}));
  EXPECT_TRUE(state.navigation.items[0].selected);
  EXPECT_EQ(state.navigation.items[1].label, u"Dictionary_Title");
  EXPECT_EQ(state.navigation.items[1].accessibleName, u"Dictionary_Title");
  // Asserted rather than expected, since the next check indexes the first group and must not run
  // on an empty list.
  ASSERT_EQ(state.navigation.secondaryActionGroups.size(), 1U);
  // Action 2 is listed for the account menu although `runSecondaryAction` refuses it, as the test
  // of refused commands checks; being listed does not mean that this model runs it.
  EXPECT_EQ(state.navigation.secondaryActionGroups[0],
            (std::vector<MainSecondaryAction>{{0, u"Main_SettingsAction"}, {2, u"Contact_Title"}}));
  ASSERT_TRUE(state.navigation.account);
  EXPECT_EQ(state.navigation.account->displayName, u"Ada Lovelace");
  EXPECT_EQ(state.navigation.account->initials, u"AL");
  EXPECT_EQ(state.navigation.account->label, u"MyAccount_Title");
  EXPECT_EQ(state.backLabel, u"Common_Back");
}

// Walks one model through a chain of commands. The rows depend on each other: each starts from the
// tab and page the previous row left, so moving or removing a row changes what the later ones
// should expect.
TEST_F(MainViewModelTest, CommandsMoveBetweenTabsAndSecondaryPages) {
  struct Step {
    const char* name;
    std::function<void(MainViewModel&)> command;
    MainTab tab;
    MainSecondaryPage page;
    std::vector<std::string> events;
    // How many states the recorder gains during the command: 0 for a command that changes nothing,
    // 1 otherwise, even when both the tab and the page change.
    std::size_t notifications;
  };
  // Drops the "open/Home" of creation so that the first row can expect no events.
  takeEvents();
  // The chain covers the return path of Settings. Opening a recording from Dictionary moves the
  // tab to Home; Settings opened over it closes back to HistoryRecording, with
  // "tab_history/History" as the event. Settings opened straight from the Account tab closes to
  // that tab instead. The microphone row shows that another entry counts as a change while
  // Settings is already showing, unlike repeating the default one. Selecting the current tab does
  // nothing on the bare tabs, but under Settings it closes the page and sends the tab's event.
  const std::vector<Step> steps = {
      {"select the selected tab",
       [](MainViewModel& m) { m.selectTab(MainTab::Home); },
       MainTab::Home,
       MainSecondaryPage::None,
       {},
       0},
      {"select Dictionary",
       [](MainViewModel& m) { m.selectTab(MainTab::Dictionary); },
       MainTab::Dictionary,
       MainSecondaryPage::None,
       {"tab_dictionary/Dictionary"},
       1},
      {"open a recording",
       [](MainViewModel& m) { m.openHistoryRecording("audio-1"); },
       MainTab::Home,
       MainSecondaryPage::HistoryRecording,
       {"tab_history/History"},
       1},
      {"open Settings over it",
       [](MainViewModel& m) { m.runSecondaryAction(0); },
       MainTab::Home,
       MainSecondaryPage::Settings,
       {"tab_setting/Settings"},
       1},
      {"open Settings again",
       [](MainViewModel& m) { m.runSecondaryAction(0); },
       MainTab::Home,
       MainSecondaryPage::Settings,
       {},
       0},
      {"microphone selector while Settings shows",
       [](MainViewModel& m) { m.openMicrophoneSettings(true); },
       MainTab::Home,
       MainSecondaryPage::Settings,
       {"tab_setting/Settings"},
       1},
      {"close Settings back to the recording",
       [](MainViewModel& m) { m.closeSettings(); },
       MainTab::Home,
       MainSecondaryPage::HistoryRecording,
       {"tab_history/History"},
       1},
      {"close the recording",
       [](MainViewModel& m) { m.closeHistoryRecording(); },
       MainTab::Home,
       MainSecondaryPage::None,
       {"tab_home/Home"},
       1},
      {"close a recording that is not open",
       [](MainViewModel& m) { m.closeHistoryRecording(); },
       MainTab::Home,
       MainSecondaryPage::None,
       {},
       0},
      {"Tone",
       [](MainViewModel& m) { m.selectTab(MainTab::Tone); },
       MainTab::Tone,
       MainSecondaryPage::None,
       {"tab_tone/Tone"},
       1},
      {"the Home page's shortcut link",
       [](MainViewModel& m) { m.openSettingsPage(); },
       MainTab::Tone,
       MainSecondaryPage::Settings,
       {"tab_setting/Settings"},
       1},
      {"select the selected tab under Settings",
       [](MainViewModel& m) { m.selectTab(MainTab::Tone); },
       MainTab::Tone,
       MainSecondaryPage::None,
       {"tab_tone/Tone"},
       1},
      {"account tab",
       [](MainViewModel& m) { m.selectTab(MainTab::Account); },
       MainTab::Account,
       MainSecondaryPage::None,
       {"tab_account/Account"},
       1},
      {"dictionary settings",
       [](MainViewModel& m) { m.openDictionarySettings(); },
       MainTab::Account,
       MainSecondaryPage::Settings,
       {"tab_setting/Settings"},
       1},
      {"close Settings to the tabs",
       [](MainViewModel& m) { m.closeSettings(); },
       MainTab::Account,
       MainSecondaryPage::None,
       {"tab_account/Account"},
       1},
      {"close Settings that is not open",
       [](MainViewModel& m) { m.closeSettings(); },
       MainTab::Account,
       MainSecondaryPage::None,
       {},
       0},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    // The recorder accumulates over the whole chain, so each row compares the growth and not the
    // total.
    const auto before = recorder->states.size();
    step.command(*model);
    EXPECT_EQ(recorder->states.size() - before, step.notifications);
    EXPECT_EQ(model->uiState().selectedTab, step.tab);
    EXPECT_EQ(model->uiState().secondaryPage, step.page);
    EXPECT_EQ(takeEvents(), step.events);
  }
}

// The request number lets a view tell a new opening from a state it has already handled, even when
// the entry or the recording is the same. The test pins that it rises by exactly one per opening.
TEST_F(MainViewModelTest, SettingsOpeningsCarryTheirEntryAndANewRequest) {
  struct Case {
    const char* name;
    std::function<void(MainViewModel&)> command;
    MainSettingsEntry entry;
  };
  const std::vector<Case> cases = {
      {"account menu", [](MainViewModel& m) { m.runSecondaryAction(0); }, MainSettingsEntry::Default},
      {"clipboard", [](MainViewModel& m) { m.openSettingsEntry(MainSettingsEntry::Clipboard); },
       MainSettingsEntry::Clipboard},
      {"dictionary", [](MainViewModel& m) { m.openDictionarySettings(); }, MainSettingsEntry::Dictionary},
      {"shortcut", [](MainViewModel& m) { m.openSettingsPage(); }, MainSettingsEntry::Shortcut},
      {"microphone", [](MainViewModel& m) { m.openMicrophoneSettings(false); }, MainSettingsEntry::Microphone},
      {"microphone selector", [](MainViewModel& m) { m.openMicrophoneSettings(true); },
       MainSettingsEntry::MicrophoneSelector},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with Settings closed, so it tests an opening and not a change of entry on a
    // page already showing. In the first round nothing is open and the call has no effect.
    model->closeSettings();
    // Read after closing and before the command, so the difference belongs to the command alone.
    const auto request = model->uiState().settingsRequest;
    c.command(*model);
    EXPECT_EQ(model->uiState().settingsEntry, c.entry);
    EXPECT_EQ(model->uiState().settingsRequest, request + 1);
  }
  // The second recording replaces the first without a close between them. Two openings bring the
  // counter from 0 to 2, and the last id wins.
  model->openHistoryRecording("a");
  model->openHistoryRecording("b");
  EXPECT_EQ(model->uiState().historyAudioId, "b");
  EXPECT_EQ(model->uiState().historyRequest, 2U);
}

// Each refused command must leave the state, the observer and the events untouched, so the checks
// after the `catch` matter as much as the message.
TEST_F(MainViewModelTest, RefusedCommandsThrowAndChangeNothing) {
  struct Case {
    const char* name;
    std::function<void(MainViewModel&)> command;
    const char* message;
  };
  // Notes is a real tab that is refused because the fixture has not enabled it, while 9 lies
  // outside the tabs the sidebar knows. Both give the same message.
  const std::vector<Case> cases = {
      {"notes without the feature", [](MainViewModel& m) { m.selectTab(MainTab::Notes); }, "Unavailable Main tab"},
      {"a tab outside the table", [](MainViewModel& m) { m.selectTab(static_cast<MainTab>(9)); },
       "Unavailable Main tab"},
      {"the contact action", [](MainViewModel& m) { m.runSecondaryAction(2); }, "Unknown Main secondary action"},
      {"an unknown action", [](MainViewModel& m) { m.runSecondaryAction(1); }, "Unknown Main secondary action"},
  };
  takeEvents();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A full copy, so the later comparison also covers the request counters and the sidebar, not
    // just the selected tab and page.
    const MainUiState before = model->uiState();
    try {
      c.command(*model);
      // Reached when the command did not throw. It records a failure without leaving the loop, so
      // the remaining cases still run.
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
    EXPECT_EQ(model->uiState(), before);
    EXPECT_TRUE(recorder->states.empty());
    EXPECT_TRUE(takeEvents().empty());
  }
}

// Covers the two ways Notes can disappear under the user: the profile leaves the beta channel, or
// the notes account becomes empty. Both must fall back to Home, since a selected tab missing from
// the sidebar could not be shown as selected.
TEST_F(MainViewModelTest, NotesGoingAwayWhileSelectedSelectsHomeWithoutAnEvent) {
  enableNotes();
  EXPECT_EQ(tabs(), (std::vector<MainTab>{MainTab::Home, MainTab::Dictionary, MainTab::Notes, MainTab::Tone}));
  model->selectTab(MainTab::Notes);
  // Removes the event of selecting Notes, so that the later check sees events of the fallback
  // alone. The fallback is no click by the user and sends nothing.
  takeEvents();
  authentication.publish(snapshotIn(AuthenticationState::signedIn));  // back on the stable channel
  EXPECT_EQ(model->uiState().selectedTab, MainTab::Home);
  EXPECT_EQ(tabs(), (std::vector<MainTab>{MainTab::Home, MainTab::Dictionary, MainTab::Tone}));
  EXPECT_TRUE(model->uiState().navigation.items[0].selected);
  EXPECT_TRUE(takeEvents().empty());
  // The notes account was never cleared, but the channel was, so both conditions are set again
  // before the second way is tried.
  enableNotes();
  model->selectTab(MainTab::Notes);
  model->setNotesAccount("");
  EXPECT_EQ(model->uiState().selectedTab, MainTab::Home);
  // Taken after the fallback has been delivered; a repeated empty account must not add to it.
  const auto notified = recorder->states.size();
  model->setNotesAccount("");
  EXPECT_EQ(recorder->states.size(), notified) << "the same account again changes nothing";
}

// An event belongs to the change from inactive to active, not to each call. The event names the
// page covering the tabs, here Settings, rather than the tab beneath it.
TEST_F(MainViewModelTest, WindowActivationSendsBecameKeyOncePerActivation) {
  takeEvents();
  // The model starts inactive, so this is a repeat of the current value.
  model->setWindowActive(false);
  model->setWindowActive(true);
  model->setWindowActive(true);
  model->openSettingsPage();
  // Clears the first activation and the opening of Settings; what follows is one full round of
  // leaving and returning.
  takeEvents();
  model->setWindowActive(false);
  model->setWindowActive(true);
  EXPECT_EQ(takeEvents(), std::vector<std::string>{"became_key/Settings"});
  model->setWindowActive(false);
  EXPECT_TRUE(takeEvents().empty());
  // The single recorded state comes from `openSettingsPage`; none of the activation calls added
  // one.
  EXPECT_TRUE(recorder->states.size() == 1U) << "activity is not part of the state";
}

// Two activations in a row give one event, and with no page over the tabs it names the selected
// tab.
TEST_F(MainViewModelTest, FirstActivationNamesTheCurrentSurface) {
  takeEvents();
  model->setWindowActive(true);
  model->setWindowActive(true);
  EXPECT_EQ(takeEvents(), std::vector<std::string>{"became_key/Home"});
}

// The revision lets a view reload a picture whose address did not change. It rises when the image
// update flag goes from set to clear without an error: the first round brings 0 to 1, while the
// second ends with a failure and stays at 1.
TEST_F(MainViewModelTest, AvatarRevisionRisesWhenAnImageUpdateFinishes) {
  AuthenticationSnapshot updating = snapshotIn(AuthenticationState::signedIn);
  updating.profileImageUpdateInProgress = true;
  updating.profileUpdateInProgress = true;
  authentication.publish(updating);
  AuthenticationSnapshot done = snapshotIn(AuthenticationState::signedIn);
  authentication.publish(done);
  EXPECT_EQ(model->uiState().navigation.account->avatarRevision, 1U);
  authentication.publish(updating);
  AuthenticationSnapshot failed = done;
  failed.error = AuthenticationFailure::accountProfileUpdateFailed;
  authentication.publish(failed);
  EXPECT_EQ(model->uiState().navigation.account->avatarRevision, 1U) << "a failed update keeps the picture";
  // Changed after `failed` was copied, so the failed snapshot never carried this address. The last
  // publish checks that a new address reaches the account entry.
  done.profile->imageUrl = "https://img.example/a.png";
  authentication.publish(done);
  EXPECT_EQ(model->uiState().navigation.account->avatarUrl, std::optional<std::string>("https://img.example/a.png"));
}

TEST_F(MainViewModelTest, DestructionSendsCloseWithoutATab) {
  takeEvents();
  // The fixture holds the one strong reference, so this runs the destructor at once.
  model.reset();
  EXPECT_EQ(takeEvents(), std::vector<std::string>{"close"});
  // A source that still publishes after the model is gone must not reach the old observer.
  authentication.publish(snapshotIn(AuthenticationState::signedIn));
  EXPECT_TRUE(recorder->states.empty());
}

// The header and the profile page must name the account alike, so each case is checked twice:
// against literal texts, and against `accountIdentityTexts`, which the expected values must also
// match.
TEST_F(MainViewModelTest, TheHeaderNamesTheAccountInTheWordsOfTheProfilePageAndTheAccountMenu) {
  struct Case {
    const char* name;
    std::string display, first, last, email;
    std::u16string displayName, initials;
  };
  // Only the profile's display name counts; first and last names and the e-mail never name the header.
  const std::vector<Case> cases = {
      {"display name", "ada lovelace", "Ada", "Lovelace", "", u"ada lovelace", u"al"},
      {"one word", "Countess", "Ada", "Lovelace", "", u"Countess", u"C"},
      {"first and last only", "", "Ada", "Lovelace", "ada@example.com", u"MyAccount_DefaultDisplayName", u"M"},
      {"e-mail only", "", "", "", "ada@example.com", u"MyAccount_DefaultDisplayName", u"M"},
      {"not UTF-8", "\xC3\x28", "", "", "", u"MyAccount_DefaultDisplayName", u"M"},
  };
  // One model takes all the snapshots in turn, so each publish must replace the name and initials
  // of the case before. Initials keep the case of the name: "ada lovelace" gives "al". The invalid
  // bytes start a two-byte sequence without a proper second byte and fall back like an empty name;
  // the fallback key begins with M, hence that initial.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto snapshot = snapshotIn(AuthenticationState::signedIn);
    snapshot.profile->displayName = c.display;
    snapshot.profile->firstName = c.first;
    snapshot.profile->lastName = c.last;
    snapshot.profile->email = c.email;
    authentication.publish(snapshot);
    const auto account = model->uiState().navigation.account;
    ASSERT_TRUE(account);
    EXPECT_EQ(account->displayName, c.displayName);
    EXPECT_EQ(account->initials, c.initials);
    const auto profilePage = accountIdentityTexts(snapshot.profile, localizer.localize("MyAccount_DefaultDisplayName"));
    EXPECT_EQ(account->displayName, profilePage.displayName);
    EXPECT_EQ(account->initials, profilePage.initials);
  }
}

// Needs no model, as the event comes from a free function. `std::get` also pins the stored types:
// a version kept as another integer type would throw here.
TEST(NotesOpenedEvent, NamesTheSidebarAndItsSchema) {
  const MetricEvent opened = notesOpenedEvent();
  EXPECT_EQ(opened.name, "notes_opened");
  EXPECT_EQ(std::get<std::string>(opened.properties.at("platform")), "windows");
  EXPECT_EQ(std::get<std::string>(opened.properties.at("entry_point")), "sidebar");
  EXPECT_EQ(std::get<std::int64_t>(opened.properties.at("event_schema_version")), 1);
}

}  // namespace
}  // namespace murmurquill
