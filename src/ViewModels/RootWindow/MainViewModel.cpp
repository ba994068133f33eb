/*
 * Keeps one MainUiState for the signed-in main view and tells observers when it changes. A command
 * changes state_, rebuilds the header if the selected tab may have moved, calls notify() and then
 * reports the page to analytics. Authentication snapshots and the notes account arrive separately;
 * renderHeader() combines them to decide whether Notes is offered and what the account entry
 * shows. create() is the way in, because subscribing to authentication needs an object already
 * owned by a shared_ptr.
 */
#include "ViewModels/RootWindow/MainViewModel.h"

#include <stdexcept>
#include <utility>

#include "Services/Analytics/Metrics/Metrics.h"
#include "Services/Foundation/Configuration/ConfigurationProvider.h"
#include "Services/Foundation/Configuration/StringLocalizer.h"
#include "ViewModels/RootWindow/Settings/Profile/AccountIdentityTexts.h"
#include "platform/core/Utf.h"

namespace murmurquill {
namespace {

// Both views point at string literals, so a TabNames can be returned and kept freely.
struct TabNames {
  std::string_view action;
  std::string_view surface;
};

TabNames namesOf(MainTab tab) {
  switch (tab) {
    case MainTab::Dictionary:
      return {"tab_dictionary", "Dictionary"};
    case MainTab::Tone:
      return {"tab_tone", "Tone"};
    case MainTab::Account:
      return {"tab_account", "Account"};
    case MainTab::Notes:
      return {"tab_notes", "Notes"};
    case MainTab::Home:
    // A value outside the enum is reported as Home.
    default:
      return {"tab_home", "Home"};
  }
}

// A secondary page covers the tabs, so it decides the names. With Settings open over Tone this
// gives "Settings", and "Tone" once it is closed.
TabNames namesOf(MainSecondaryPage page, MainTab tab) {
  if (page == MainSecondaryPage::HistoryRecording) return {"tab_history", "History"};
  if (page == MainSecondaryPage::Settings) return {"tab_setting", "Settings"};
  return namesOf(tab);
}

}  // namespace

std::shared_ptr<MainViewModel> MainViewModel::create(IAuthenticationStateSource& authentication,
                                                     const IStringLocalizer& localizer, MainAnalyticsSink analytics) {
  std::shared_ptr<MainViewModel> model(new MainViewModel(authentication, localizer, analytics));
  // shared_from_this() throws std::bad_weak_ptr while no shared_ptr owns the object, so the
  // subscription cannot be made in the constructor.
  model->start(authentication);
  return model;
}

MainViewModel::MainViewModel(IAuthenticationStateSource& authentication, const IStringLocalizer& localizer,
                             MainAnalyticsSink analytics)
    : localizer_(localizer),
      analytics_(analytics),
      snapshot_(authentication.snapshot()),
      observers_(std::make_shared<ObserverList<IMainUiStateObserver>>()) {
  // Fills the state at once, so state() is complete before the first authentication change.
  renderHeader();
}

void MainViewModel::start(IAuthenticationStateSource& authentication) {
  authenticationConnection_ =
      authentication.addObserver(std::weak_ptr<IAuthenticationStateObserver>(shared_from_this()));
  trackTabEvent("open", "Home");
  // Set last, so that the destructor reports a close only when an open was reported.
  opened_ = true;
}

MainViewModel::~MainViewModel() {
  // The empty tab name leaves the "tab" property out of the close event.
  if (opened_) trackTabEvent("close", "");
  authenticationConnection_.reset();
  observers_->close();
}

ObserverConnection MainViewModel::addObserver(std::weak_ptr<IMainUiStateObserver> observer) {
  return observers_->add(observer);
}

bool MainViewModel::offers(MainTab tab) const {
  // Account is an entry of its own and never among the sidebar items, so the loop below would not
  // find it.
  if (tab == MainTab::Account) return state_.navigation.account && state_.navigation.account->enabled;
  for (const auto& item : state_.navigation.items) {
    if (item.tab == tab && item.enabled) return true;
  }
  return false;
}

void MainViewModel::selectTab(MainTab tab) {
  // Checked before anything is changed, so a refused tab leaves the state as it was.
  if (!offers(tab)) throw std::runtime_error("Unavailable Main tab");
  // Choosing the current tab is silent only when nothing covers it. With Settings open over Home,
  // choosing Home closes Settings.
  if (tab == state_.selectedTab && state_.secondaryPage == MainSecondaryPage::None) return;
  state_.selectedTab = tab;
  state_.secondaryPage = MainSecondaryPage::None;
  // Each sidebar item carries its own selected flag, so a new tab means building the items again.
  renderHeader();
  notify();
  trackCurrentPage();
}

void MainViewModel::openHistoryRecording(std::string audioId) {
  // Recordings belong to Home, so closing one always uncovers that tab, whichever was selected
  // before.
  state_.selectedTab = MainTab::Home;
  state_.historyAudioId = std::move(audioId);
  // Opening the same recording twice changes nothing but this number, which still makes the new
  // state differ from the last.
  ++state_.historyRequest;
  state_.secondaryPage = MainSecondaryPage::HistoryRecording;
  renderHeader();
  notify();
  trackTabEvent("tab_history", "History");
}

void MainViewModel::closeHistoryRecording() {
  if (state_.secondaryPage != MainSecondaryPage::HistoryRecording) return;
  state_.historyAudioId.clear();
  state_.secondaryPage = MainSecondaryPage::None;
  notify();
  // Home can be named outright: opening a recording selects it, and choosing a tab closes the
  // recording.
  trackTabEvent("tab_home", "Home");
}

void MainViewModel::runSecondaryAction(std::int32_t id) {
  // No other id is accepted; mainContactAction, though listed in the same menu, ends in this
  // exception too.
  if (id != mainSettingsAction) throw std::runtime_error("Unknown Main secondary action");
  // Settings already open stays as it is, without a new request number. The other ways into
  // Settings do count up, to move an open page to another entry.
  if (state_.secondaryPage == MainSecondaryPage::Settings) return;
  returnPage_ = state_.secondaryPage;
  state_.settingsEntry = MainSettingsEntry::Default;
  ++state_.settingsRequest;
  state_.secondaryPage = MainSecondaryPage::Settings;
  notify();
  trackTabEvent("tab_setting", "Settings");
}

void MainViewModel::openSettingsWith(MainSettingsEntry entry) {
  // Remembered only on the way in. Going from a recording to Dictionary and then Microphone
  // settings still returns to the recording; without the check, Settings would become its own
  // return page and could not be closed.
  if (state_.secondaryPage != MainSecondaryPage::Settings) returnPage_ = state_.secondaryPage;
  state_.settingsEntry = entry;
  ++state_.settingsRequest;
  state_.secondaryPage = MainSecondaryPage::Settings;
  notify();
  trackTabEvent("tab_setting", "Settings");
}

void MainViewModel::openDictionarySettings() { openSettingsWith(MainSettingsEntry::Dictionary); }

void MainViewModel::openMicrophoneSettings(bool openSelector) {
  openSettingsWith(openSelector ? MainSettingsEntry::MicrophoneSelector : MainSettingsEntry::Microphone);
}

void MainViewModel::openSettingsEntry(MainSettingsEntry entry) { openSettingsWith(entry); }

void MainViewModel::openSettingsPage() {
  // This way in forgets what was covered, so closing Settings shows the selected tab even if a
  // recording was open.
  returnPage_ = MainSecondaryPage::None;
  state_.settingsEntry = MainSettingsEntry::Shortcut;
  ++state_.settingsRequest;
  state_.secondaryPage = MainSecondaryPage::Settings;
  notify();
  trackTabEvent("tab_setting", "Settings");
}

void MainViewModel::closeSettings() {
  if (state_.secondaryPage != MainSecondaryPage::Settings) return;
  state_.secondaryPage = returnPage_;
  notify();
  // Reports the page that is visible again, for example "tab_history" after returning to a
  // recording.
  trackCurrentPage();
}

void MainViewModel::refresh() {
  renderHeader();
  notify();
}

void MainViewModel::setNotesAccount(std::string accountId) {
  // Repeating the current id neither rebuilds nor notifies.
  if (accountId == notesAccount_) return;
  notesAccount_ = std::move(accountId);
  renderHeader();
  notify();
}

void MainViewModel::setWindowActive(bool active) {
  if (active == windowActive_) return;
  windowActive_ = active;
  // Only becoming active is reported, under the name of the page in view.
  if (active) trackTabEvent("became_key", namesOf(state_.secondaryPage, state_.selectedTab).surface);
}

void MainViewModel::onAuthenticationStateChanged(const AuthenticationSnapshot& snapshot) {
  // Read before the snapshot is replaced, because the end of an image update shows only in
  // comparing the two.
  const bool imageWasUpdating = snapshot_.profileImageUpdateInProgress;
  snapshot_ = snapshot;
  if (imageWasUpdating && !snapshot.profileImageUpdateInProgress && !snapshot.profileUpdateInProgress &&
      snapshot.operation == AuthenticationOperation::none && !snapshot.error) {
    // A new picture may come under the same URL. The revision is part of the state's comparison,
    // so views can tell that the image has to be loaded again.
    ++avatarRevision_;
  }
  renderHeader();
  notify();
}

void MainViewModel::renderHeader() {
  // Notes needs a signed-in user whose account id and profile both match the notes account, on the
  // "beta" channel. Any mismatch, such as during a change of account, hides the tab.
  const bool notesAvailable = !notesAccount_.empty() && snapshot_.state == AuthenticationState::signedIn &&
                              snapshot_.accountId && *snapshot_.accountId == notesAccount_ && snapshot_.profile &&
                              snapshot_.profile->userId == notesAccount_ && snapshot_.profile->updateChannel == "beta";
  // Must come before the items are built: they take their selected flag from this value, and no
  // item would be selected if Notes had just disappeared.
  if (!notesAvailable && state_.selectedTab == MainTab::Notes) state_.selectedTab = MainTab::Home;
  // The same words the Profile page and the account menu use for who is signed in.
  const AccountIdentityTexts names =
      accountIdentityTexts(snapshot_.profile, localizer_.localize("MyAccount_DefaultDisplayName"));
  state_.applicationName = std::u16string(applicationDisplayName());
  state_.navigation.secondaryActionGroups = {
      {MainSecondaryAction{mainSettingsAction, localizer_.localize("Main_SettingsAction")},
       MainSecondaryAction{mainContactAction, localizer_.localize("Contact_Title")}}};
  state_.backLabel = localizer_.localize("Common_Back");
  auto& items = state_.navigation.items;
  // The list is built anew each time; without clearing, every call would add the tabs again.
  items.clear();
  const auto add = [&](MainTab tab, std::string_view key) {
    const std::u16string text = localizer_.localize(key);
    items.push_back(MainNavigationItem{tab, text, state_.selectedTab == tab, true, text});
  };
  add(MainTab::Home, "Main_HomeLabel");
  add(MainTab::Dictionary, "Dictionary_Title");
  // The order of these calls is the order in the sidebar, which puts Notes between Dictionary and
  // Tone.
  if (notesAvailable) add(MainTab::Notes, "Notes_Title");
  add(MainTab::Tone, "Tone_Title");
  MainAccountItem account;
  account.label = localizer_.localize("MyAccount_Title");
  account.enabled = true;
  account.displayName = names.displayName;
  account.initials = names.initials;
  // An empty URL is left out, so a view sees no avatar instead of an unusable address.
  if (snapshot_.profile && !snapshot_.profile->imageUrl.empty()) account.avatarUrl = snapshot_.profile->imageUrl;
  account.avatarRevision = avatarRevision_;
  state_.navigation.account = std::move(account);
}

void MainViewModel::notify() { observers_->notify(&IMainUiStateObserver::onMainUiStateChanged, state_); }

void MainViewModel::trackCurrentPage() {
  const TabNames names = namesOf(state_.secondaryPage, state_.selectedTab);
  trackTabEvent(names.action, names.surface);
}

void MainViewModel::trackTabEvent(std::string_view action, std::string_view tab) {
  // Without a metrics sink or with events switched off nothing is sent, so callers need not check.
  if (!analytics_.eventsEnabled || !analytics_.metrics) return;
  MetricEvent event;
  event.name = "dashboard";
  event.properties["action"] = std::string(action);
  if (!tab.empty()) event.properties["tab"] = std::string(tab);
  analytics_.metrics->track(std::move(event));
}

MetricEvent notesOpenedEvent() {
  MetricEvent opened;
  opened.name = "notes_opened";
  // The value types are spelled out because readers fetch each property by its exact type, as text
  // or as a 64-bit integer.
  opened.properties = {{"platform", std::string("windows")},
                       {"entry_point", std::string("sidebar")},
                       {"event_schema_version", std::int64_t{1}}};
  return opened;
}

}  // namespace murmurquill
