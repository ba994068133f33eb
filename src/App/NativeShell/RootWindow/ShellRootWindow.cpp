/*
 * Builds the window by filling a set of callbacks that the root window view calls when it needs a
 * page, a menu or a view model. The page factories look up the runtime's services at the moment of
 * the call, and many return null while a needed service is missing. The window object owns the
 * adapters and the tone link inbox that the pages refer to, and declares the view last so that it
 * is released first. Links to shared tones go through the inbox under a hash of the account id,
 * and wait there until a main view can open them.
 */
#include "App/NativeShell/RootWindow/ShellRootWindow.h"

#include <map>
#include <string>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "App/Composition/AuthenticatedRuntimeCoordinator.h"
#include "App/Composition/ClipboardSyncRuntime.h"
#include "App/Composition/NativeApplication.h"
#include "Services/System/ShellIconResolver.h"
#include "App/NativeShell/RootWindow/ShellSystemProfileSections.h"
#include "App/NativeShell/Activation/ToneShareInbox.h"
#include "Services/Backend/ToneDataSession.h"
#include "Services/Clipboard/ClipboardService.h"
#include "Services/Clipboard/SyncCapture.h"
#include "platform/clipboard/Clipboard.h"
#include "Services/Dictionary/DictionaryDataSession.h"
#include "Services/FeatureFlags/FeatureFlagService.h"
#include "Services/Dictation/DictationController.h"
#include "Services/DictationLanguages/DictationLanguageCatalog.h"
#include "Services/Foundation/Configuration/ConfigurationProvider.h"
#include "Services/Foundation/Text/Digest.h"
#include "Services/Hotkeys/Service/RecordingHotkeyService.h"
#include "Services/Preferences/LocalPreferencesService.h"
#include "ViewModels/RootWindow/Settings/General/GeneralSettingsPageServices.h"
#include "ViewModels/RootWindow/Settings/SettingsViewModel.h"
#include "ViewModels/Authentication/AuthenticationPageCommands.h"
#include "ViewModels/Authentication/AuthenticationViewModel.h"
#include "ViewModels/RootWindow/MainViewModel.h"
#include "ViewModels/RootWindow/RootWindowViewModel.h"
#include "Views/Dictionary/DictionaryView.h"
#include "ViewModels/RootWindow/Main/Dictionary/DictionaryViewModel.h"
#include "ViewModels/RootWindow/Main/History/HistoryViewModel.h"
#include "Views/History/HistoryView.h"
#include "ViewModels/Home/HomeViewModel.h"
#include "Views/Home/HomeView.h"
#include "Views/Notes/NotesView.h"
#include "Services/Foundation/Threading/ThreadSerialExecutor.h"
#include "ViewModels/RootWindow/Main/Notes/NotesStorePage.h"
#include "App/UiThread/DispatcherQueueRepeatingTimer.h"
#include "App/UiThread/DispatcherQueueSerialExecutor.h"
#include "ViewModels/Onboarding/OnboardingViewModel.h"
#include "Views/Onboarding/OnboardingView.h"
#include "Views/RootWindow/Main/MainView.h"
#include "Views/RootWindow/Root/RootWindowView.h"
#include "ViewModels/RootWindow/Settings/Clipboard/ClipboardSettingsPageServices.h"
#include "Views/Settings/Clipboard/ClipboardSettingsView.h"
#include "ViewModels/RootWindow/Settings/Privacy/PrivacySettingsViewModel.h"
#include "ViewModels/Tone/ToneViewModel.h"
#include "Views/Settings/Privacy/PrivacySettingsView.h"
#include "Views/Settings/General/GeneralSettingsView.h"
#include "Views/Settings/SettingsView.h"
#include "Views/Tone/ToneView.h"
#include "platform/core/Utf.h"
#include "platform/process/NoteLinkOpener.h"
#include "platform/winui/Panels.h"
#include "platform/core/ThreadStart.h"

namespace murmurquill {
namespace {

// The clipboard's picture for a note: PNG bytes as another program put them there, else its bitmap
// encoded as PNG; nothing when it holds no picture or the clipboard is busy.
std::optional<std::string> clipboardPictureForNotes() {
  namespace cb = platform::clipboard;
  // Once the open succeeds the clipboard is held and other programs cannot open it, so both
  // branches below fall through to the one closeClipboard call instead of returning early.
  if (!cb::openClipboard(0)) return std::nullopt;
  std::optional<std::string> picture;
  const cb::Format png = cb::registerClipboardFormat(u"PNG");
  // The two formats are alternatives: the bitmap branch runs only when no PNG is on offer. A
  // format id of zero means the registration failed, so it must not be used for the query.
  if (png != 0 && cb::isClipboardFormatAvailable(png)) {
    if (const auto block = cb::getClipboardData(png); block && !block->bytes.empty()) {
      // The bytes are copied into a string of their own before the clipboard closes, so the result
      // does not depend on the clipboard's data afterwards.
      picture.emplace(reinterpret_cast<const char*>(block->bytes.data()), block->bytes.size());
    }
  } else if (cb::isClipboardFormatAvailable(cb::cfBitmap)) {
    // The encoder also reports an image hash through its second argument. A note needs just the
    // encoded content, so the hash is dropped.
    std::optional<ImageHash> ignored;
    if (auto transfer = encodeBitmapAsPng(cb::copyBitmapAsDibSection(cb::getClipboardData(cb::cfBitmap)), ignored)) {
      picture = std::move(transfer->content);
    }
  }
  cb::closeClipboard();
  return picture;
}

// Shows the coordinator to the root view model through the narrower phase interface. It keeps a
// reference and no state, so a read gives the coordinator's current state, and the coordinator
// must outlive it.
class CoordinatorPhase final : public IAuthenticatedRuntimePhaseSource {
 public:
  explicit CoordinatorPhase(AuthenticatedRuntimeCoordinator& coordinator) : coordinator_(coordinator) {}
  AuthenticatedRuntimeState state() const override { return coordinator_.state(); }
  ObserverConnection addObserver(std::weak_ptr<IAuthenticatedRuntimeStateObserver> observer) override {
    return coordinator_.addObserver(std::move(observer));
  }

 private:
  AuthenticatedRuntimeCoordinator& coordinator_;
};

// The Tone page's reports of opened links, kept by the inbox under the page's account key.
class InboxReceipts final : public IToneShareReceipts {
 public:
  explicit InboxReceipts(ToneShareInbox& inbox) : inbox_(inbox) {}
  void markOpened(const std::string& code, const std::string& name, const std::string& accountKey) override {
    // A report without an account key is dropped, because receipts are filed by account. The key
    // is the one the page was created with, not the one of whoever is signed in when the report
    // comes.
    if (!accountKey.empty()) inbox_.markOpened(accountKey, ToneShareLink{code, name});
  }

 private:
  ToneShareInbox& inbox_;
};

// The onboarding page's choice of dictation languages takes effect in the running application.
class ApplicationLanguageApplier final : public IDictationLanguagePreferenceApplier {
 public:
  explicit ApplicationLanguageApplier(NativeApplication& application) : application_(application) {}
  void applyDictationLanguagePreference(const DictationLanguagePreference& preference) override {
    application_.applyDictationLanguagePreference(preference);
  }

 private:
  NativeApplication& application_;
};

// The General section over the signed-in runtime's services; without them the section stays empty.
std::shared_ptr<ISettingsSectionPage> makeGeneralSettingsPage(NativeApplication& application,
                                                              std::shared_ptr<winUI::MessageToast> toast) {
  auto* hotkeys = application.recordingHotkeyService();
  auto* preferences = application.localPreferencesService();
  auto* commands = application.localPreferencesCommands();
  // These three are required, since they are dereferenced into the dependencies below. The
  // services fetched after this point travel as pointers and do not decide whether the page
  // exists.
  if (!hotkeys || !preferences || !commands) return nullptr;
  std::vector<DictationLanguageOption> languages;
  for (const auto& entry : application.dictationLanguageCatalog().languages()) {
    languages.push_back({entry.code, entry.englishName, entry.nativeName});
  }
  // The positional initialisers set the required dependencies and leave the rest null or empty;
  // the statements below fill those parts in by name. A change in the order of the struct's fields
  // has to be matched here.
  GeneralSettingsPageServices services{
      GeneralSettingsDependencies{*hotkeys, *preferences, *commands, application.localizer(), std::move(languages)},
      nullptr,
      nullptr,
      nullptr,
      {}};
  // The applier goes through the application, so a new microphone choice takes effect in the
  // running program and not just on the page. It holds the application by reference, which
  // therefore has to outlive the page model.
  services.viewModel.microphoneApplier = [&application](const MicrophonePreference& preference) {
    application.applyMicrophonePreference(preference);
  };
  services.viewModel.metrics = application.metrics();
  auto catalog = application.audioInputDeviceCatalog();
  auto selection = application.microphoneSelectionService();
  auto dictionary = application.dictionaryDataSession();
  services.viewModel.deviceCatalog = catalog.get();
  services.viewModel.microphoneSelection = selection.get();
  services.dictionary = dictionary.get();
  auto shortcutNotice = application.recordingShortcutNotice();
  services.viewModel.shortcutNotice = shortcutNotice.get();
  // The page model sees these services as raw pointers, so their shared owners travel with it.
  // Without this list the pointers could dangle once the runtime releases its own references. A
  // service added above as a raw pointer from a shared owner belongs in the list too.
  services.keepAlive = {catalog, selection, dictionary, shortcutNotice};
  services.learnedLanguages = application.learnedDictationLanguages();
  services.tone = application.toneDataSession();
  return GeneralSettingsView::create(makeGeneralSettingsPageModel(std::move(services), application.uiExecutor()),
                                     std::move(toast));
}

// Translates the view's content into the shell's own kinds. A sign-in in progress, like any value
// not listed, counts as no content, so the shell sees none until a real page is up.
RootContentKind kindOf(RootWindowContent content) {
  switch (content) {
    case RootWindowContent::Welcome:
      return RootContentKind::welcome;
    case RootWindowContent::Authentication:
      return RootContentKind::signIn;
    case RootWindowContent::Onboarding:
      return RootContentKind::onboarding;
    case RootWindowContent::Main:
      return RootContentKind::main;
    case RootWindowContent::SignInProgress:
    default:
      return RootContentKind::none;
  }
}

// Turns message text into UTF-16 without ever failing, so that a damaged message can still be
// shown.
std::u16string messageText(const std::string& utf8) {
  if (auto text = platform::utf8ToUtf16(utf8)) return *text;
  // Invalid sequences become replacement characters, byte by byte.
  std::u16string text;
  // ASCII bytes survive and each other byte becomes one replacement character, even where it was
  // part of a valid sequence. The bytes 61 C3 A9 FF, for example, give the letter a followed by
  // three replacement characters.
  for (unsigned char byte : utf8) text.push_back(byte < 0x80 ? static_cast<char16_t>(byte) : u'\uFFFD');
  return text;
}

// Offers Notes in a main view model while "windows-notes" is on for the signed-in account: the flag
// may arrive after the main content was made (flags do not hold up the start), or turn off later.
// A snapshot evaluated for another account (the flags re-bind a moment after a sign-in) decides
// nothing for this one.
class NotesFlagFollower final : public IFeatureFlagObserver {
 public:
  NotesFlagFollower(std::weak_ptr<IMainPageModel> model, const IAuthenticationStateSource& authentication)
      : model_(std::move(model)), authentication_(authentication) {}
  void onFeatureFlagsChanged(const FeatureFlagSnapshot& snapshot) override {
    const auto account = authentication_.snapshot().accountId;
    // The dereference in the next statement relies on this being false whenever there is no
    // account.
    const bool on = featureEnabledForAccount(snapshot, "windows-notes", account);
    // An empty string withdraws Notes and an account id offers it. The model is held weakly, so a
    // change that arrives after the main content has gone does nothing.
    if (auto model = model_.lock()) model->setNotesAccount(on ? *account : std::string());
  }
  // Held by the follower itself, so the subscription lasts as long as the follower does.
  ObserverConnection connection;

 private:
  std::weak_ptr<IMainPageModel> model_;
  const IAuthenticationStateSource& authentication_;
};

// Ties the shell's interface to the root window view. Many callbacks given to the view capture
// this object or the application by reference, so neither may go away while the view can still
// call them.
class ShellRootWindow final : public IShellRootWindow {
 public:
  ShellRootWindow(NativeApplication& application, std::weak_ptr<IRootWindowCommands> commands)
      : application_(application),
        pageCommands_(std::make_unique<ControllerAuthenticationPageCommands>(application.authenticationController())),
        languageApplier_(std::make_unique<ApplicationLanguageApplier>(application)),
        inbox_(application.dataDirectory() / "Tone" / "Shares", application.serviceEnvironment()) {
    // Without a coordinator the phase stays null, and the root view model is created with a null
    // phase source.
    if (auto* coordinator = application.authenticatedRuntimeCoordinator()) {
      phase_ = std::make_unique<CoordinatorPhase>(*coordinator);
    }
    auto model = RootWindowViewModel::create(application.authenticationState(), application.onboardingState(),
                                             application.localizer(), phase_.get());
    RootWindowView::Services services;
    services.model = std::move(model);
    // Runs each time the view needs a fresh main model, and moves the flag subscription over to
    // that model.
    services.makeMainModel = [&application, this] {
      auto model = MainViewModel::create(application.authenticationState(), application.localizer(),
                                         MainAnalyticsSink{application.metrics(), true});
      // Notes is offered only while its flag is on for the signed-in account.
      notesFlagFollower_.reset();
      if (auto* flags = application.featureFlagService()) {
        auto follower = std::make_shared<NotesFlagFollower>(model, application.authenticationState());
        // The current flags are applied by hand before subscribing, so a flag that is already on
        // shows Notes at once and does not have to wait for the next change.
        follower->onFeatureFlagsChanged(flags->snapshot());
        follower->connection = flags->addObserver(follower);
        // This member keeps the follower alive. Resetting it above ends the interest in the
        // previous main model, also when there is no flag service now.
        notesFlagFollower_ = std::move(follower);
      }
      return model;
    };
    // Needs a signed-in account and the metrics; without either there is no Notes page. The key
    // used here is the plain account id, unlike the hashed key that accountKey() returns for the
    // tone inbox.
    services.makeNotesPage =
        [&application](std::shared_ptr<winUI::MessageToast> toast) -> std::shared_ptr<notes::NotesView> {
      const auto snapshot = application.authenticationState().snapshot();
      if (!snapshot.accountId || !application.metrics()) return nullptr;
      const std::string accountKey = *snapshot.accountId;
      notes::NotesPageSources sources;
      sources.localizer = &application.localizer();
      sources.metrics = application.metrics();
      sources.historyService = application.historyService();
      sources.dataDirectory = application.dataDirectory();
      sources.serviceEnvironment = application.serviceEnvironment();
      sources.accountKey = accountKey;
      sources.applicationVersion = std::string(applicationVersion());
      // The page is made on the UI thread: its records and the coalesced saves reach it there. The
      // store and the engine live on a thread of the page's own, which ends once the page closed.
      sources.uiExecutor =
          std::make_shared<DispatcherQueueSerialExecutor>(platform::winui::DispatcherQueue::getForCurrentThread());
      sources.worker = std::make_shared<ThreadSerialExecutor>();
      sources.makeSyncTimer = [] { return std::make_unique<DispatcherQueueRepeatingTimer>(); };
      notes::NotesPageServices pageServices;
      pageServices.model = notes::makeNotesPage(std::move(sources));
      // The labels are read from the hotkey service when asked for, so a changed shortcut shows up
      // without remaking the page. With no service running the list is empty.
      pageServices.dictationLabels = [&application] {
        auto* hotkeys = application.recordingHotkeyService();
        return hotkeys ? hotkeys->effectiveConfiguration().dictationLabels : std::vector<std::u16string>{};
      };
      pageServices.copyText = [&application](const std::u16string& text) {
        auto* clipboard = application.clipboardService();
        // A failed copy is reported by throwing, since the callback returns nothing. A missing
        // clipboard service counts as a failure as well.
        if (!clipboard || !clipboard->copyText(text)) throw std::runtime_error("The clipboard did not take the note");
      };
      pageServices.clipboardPicture = [] { return clipboardPictureForNotes(); };
      pageServices.openLink = [](const std::u16string& target) {
        // The desktop's opener may take a while to answer; the page does not wait for it. The
        // thread holds only its copy of the target, so it may outlive the page and the window, and
        // it ends when the opener has answered.
        platform::startThread(platform::ThreadRole::worker, [target] { platform::process::openNoteLink(target); }).detach();
      };
      // A handoff is the note left by an earlier page that was discarded, stored under its
      // account, so another account's page does not pick it up. The page is told at creation that
      // one is waiting.
      const auto handoff = application.notesHandoffs.find(accountKey);
      const bool hasHandoff = handoff != application.notesHandoffs.end();
      auto page = notes::NotesView::create(std::move(pageServices), accountKey, std::move(toast), hasHandoff);
      if (hasHandoff &&
          page->acceptHandoff(notes::toPage(handoff->second.stored), notes::toPage(handoff->second.edited))) {
        // Erased only after the page has accepted it. A handoff that is refused stays stored, so
        // the unsaved text is still there for a later page of the same account.
        application.notesHandoffs.erase(accountKey);
      }
      return page;
    };
    // The counterpart of the handoff lookup above: it keeps both the note being edited and what
    // the editor holds now, so the next page can compare or restore them. A second discard for the
    // same account replaces the first.
    services.notesDiscarded = [&application](notes::NotesView& page) {
      application.notesHandoffs[page.accountKey()] = {notes::toStore(page.editingNote()),
                                                      notes::toStore(page.readEditorDocument())};
    };
    services.notesOpened = [&application] { application.captureEvent(notesOpenedEvent()); };
    services.makeHomePage = [&application](std::weak_ptr<IMainPageModel> main) -> std::shared_ptr<HomeView> {
      auto* controller = application.dictationController();
      auto* history = application.historyStore();
      auto* mutations = application.historyStoreMutations();
      auto* text = application.textInjectionService();
      auto* hotkeys = application.recordingHotkeyService();
      auto* home = application.homeDataSession();
      // The page reads the signed-in runtime's services; before they run Home stays a placeholder.
      if (!controller || !history || !mutations || !text || !hotkeys || !home) return nullptr;
      // The callbacks hold the main model weakly, so the Home page does not keep it alive, and a
      // click after it has gone does nothing.
      HomePageNavigation navigation;
      navigation.openHistory = [main] {
        // An empty recording id opens History without picking out a recording.
        if (auto model = main.lock()) model->openHistoryRecording("");
      };
      navigation.openHotkeySettings = [main] {
        if (auto model = main.lock()) model->openSettingsPage();
      };
      return HomeView::create(HomeViewModel::create(
          {*home, *history, *mutations, *controller, *controller, *hotkeys, *text, application.localizer(),
           application.dictationLanguageCatalog(), application.historyAudioPlayback()},
          application.uiExecutor(), std::move(navigation)));
    };
    services.makeOnboardingPage =
        [&application, applier = languageApplier_.get()](
            std::shared_ptr<entryVisuals::EntryArtwork> artwork) -> std::shared_ptr<OnboardingView> {
      auto* controller = application.dictationController();
      auto* hotkeys = application.recordingHotkeyService();
      auto* preferences = application.localPreferencesService();
      auto* preferenceCommands = application.localPreferencesCommands();
      // The practice steps need the signed-in runtime's dictation; before it runs onboarding
      // stays a placeholder.
      if (!controller || !hotkeys || !preferences || !preferenceCommands) return nullptr;
      std::vector<OnboardingLanguageOption> catalogue;
      for (const auto& entry : application.dictationLanguageCatalog().languages()) {
        // The last two values are starting values: an empty one and false. The catalogue gives
        // just the code and the two names.
        catalogue.push_back({entry.code, entry.englishName, entry.nativeName, {}, false});
      }
      auto model = OnboardingViewModel::create(
          {application.onboardingState(), application.onboardingCommands(), application.authenticationState(), *hotkeys,
           *controller, *controller, *controller, *preferences, *preferenceCommands, application.localizer(),
           application.uiExecutor(), *applier},
          application.uiLanguage(), std::move(catalogue));
      return OnboardingView::create(std::move(model), std::move(artwork));
    };
    services.makeHistoryPage = [&application](std::weak_ptr<IMainPageModel> main) -> std::shared_ptr<HistoryView> {
      auto* controller = application.dictationController();
      auto* history = application.historyStore();
      auto* mutations = application.historyStoreMutations();
      auto* text = application.textInjectionService();
      // All four are dereferenced below, so a single missing one means no page.
      if (!controller || !history || !mutations || !text) return nullptr;
      auto model = HistoryViewModel::create({*history, *mutations, *controller, *controller, *text,
                                             application.localizer(), application.dictationLanguageCatalog(),
                                             application.historyAudioPlayback()},
                                            application.uiExecutor());
      // The second argument runs when the page wants to close the recording; the main model owns
      // that state, so the request goes back to it.
      return HistoryView::create(std::move(model), [main] {
        if (auto locked = main.lock()) locked->closeHistoryRecording();
      });
    };
    services.makeDictionaryPage =
        [&application](std::shared_ptr<winUI::MessageToast> toast) -> std::shared_ptr<DictionaryView> {
      auto session = application.dictionaryDataSession();
      if (!session) return nullptr;
      return DictionaryView::create(
          DictionaryViewModel::create(*session, application.localizer(), application.uiExecutor()), std::move(toast));
    };
    // Tells the session whether its page is in use. It is looked up on each call, so with no
    // session running the call does nothing.
    services.dictionaryActive = [&application](bool active) {
      if (auto session = application.dictionaryDataSession()) session->setActive(active);
    };
    // Only the section factories are made here. Each section's services are looked up when its
    // factory runs, so a section can be missing while the rest of Settings works.
    services.makeSettingsPage = [this, &application](std::weak_ptr<IMainPageModel> main) {
      std::map<SettingsTab, SettingsSectionFactory> sections;
      // The Clipboard and Privacy and data pages of the signed-in runtime's backend client.
      sections[SettingsTab::clipboard] = [this, &application]() -> std::shared_ptr<ISettingsSectionPage> {
        auto* history = application.clipboardHistoryService();
        if (!history) return nullptr;
        // The copy callback keeps the runtime weakly, so an open Settings page does not hold up
        // its shutdown. The locked copy below serves just to fetch the presentation during
        // creation.
        const std::weak_ptr<ClipboardSyncRuntime> runtime = application.clipboardSyncRuntime();
        const auto live = runtime.lock();
        auto model = makeClipboardSettingsPageModel(
            {.service = *history,
             .localizer = application.localizer(),
             .copy =
                 [runtime](const ClipboardHistoryEntry& entry, SettingsCompletion<bool> completion) {
                   if (const auto sync = runtime.lock()) {
                     sync->copyEntry(entry, std::move(completion), ClipboardSyncRuntime::CopyOrigin::settings);
                   } else {
                     // The completion must be answered even when the runtime has gone, or the page
                     // would go on waiting for the copy.
                     completion.complete(false);
                   }
                 },
             .presentation = live ? live->presentation() : nullptr,
             .post =
                 [queue = platform::winui::DispatcherQueue::getForCurrentThread()](std::function<void()> work) {
                   // A refused item means the page's thread is going away; the result has nowhere to go.
                   (void)queue.tryEnqueue(std::move(work));
                 }});
        // view_ is null until RootWindowView::create has returned, so a section made during that
        // call gets no toast.
        return ClipboardSettingsView::create(std::move(model), view_ ? view_->toast() : nullptr);
      };
      sections[SettingsTab::privacyData] = [&application]() -> std::shared_ptr<ISettingsSectionPage> {
        auto* privacy = application.privacySettingsService();
        if (!privacy) return nullptr;
        return PrivacySettingsView::create(
            PrivacySettingsViewModel::create(*privacy, application.localizer(), application.uiExecutor()));
      };
      sections[SettingsTab::general] = [this, &application]() -> std::shared_ptr<ISettingsSectionPage> {
        return makeGeneralSettingsPage(application, view_ ? view_->toast() : nullptr);
      };
      addSystemProfileSections(sections, application);
      return SettingsView::create(SettingsViewModel::create(application.localizer(), closesSettings(std::move(main))),
                                 std::move(sections));
    };
    services.makeAccountMenu = [&application](std::shared_ptr<platform::winui::Button> button,
                                              std::weak_ptr<IMainPageModel> main,
                                              std::shared_ptr<winUI::MessageToast> toast) {
      return makeRuntimeAccountMenu(application, std::move(button), std::move(main), std::move(toast));
    };
    services.mainViewAttached = [this](MainView& main) { attachMainView(main); };
    // The commands are a plain pointer into pageCommands_, which is declared before view_ and
    // therefore outlives the models the view holds.
    services.makeAuthenticationModel = [&application, commands = pageCommands_.get()] {
      return AuthenticationViewModel::create(application.authenticationState(), *commands,
                                             application.onboardingState(), application.onboardingCommands(),
                                             application.localizer());
    };
    services.makeTonePage = [this]() -> std::shared_ptr<ToneView> {
      // Without a tone session that takes requests the tab keeps its placeholder.
      auto* tone = application_.toneDataSession();
      if (!tone || !tone->isToneSessionAvailable()) return nullptr;
      // The icons the widget has already had drawn for the programs dictated into; the others
      // fall back to pictures and letters.
      return ToneView::create(makeTonePageModel(
          *tone, application_.localizer(), receipts_, accountKey(),
          [this](const std::string& appKey) { return application_.iconResolver().cachedIcon(appKey); },
          // The application's UI executor outlives every page: the model holds it without owning it.
          std::shared_ptr<ISerialExecutor>(std::shared_ptr<void>(), &application_.uiExecutor())));
    };
    // The shell is held weakly, since the window does not own it; an update request after it has
    // gone is ignored.
    services.requestUpdate = [commands] {
      if (auto shell = commands.lock()) shell->requestApplicationUpdate();
    };
    // Copied before the services are moved into the view, because services.model is empty
    // afterwards. The window needs its own reference to pass update states on.
    model_ = services.model;
    view_ = RootWindowView::create(std::move(services));
  }

  std::shared_ptr<platform::winui::UIElement> rootElement() override { return view_->root(); }
  std::shared_ptr<platform::winui::ContentControl> authenticationHostContainer() override {
    return view_->overlayPlaceholder();
  }
  RootContentKind contentKind() const override { return kindOf(view_->content()); }
  bool isClosed() const override { return view_->isClosed(); }
  bool isContentReady() const override { return view_->isContentReady(); }
  void close() override { view_->close(); }
  void releaseRuntimeContent() override { view_->releaseRuntimeContent(); }
  void renderContent() override { view_->renewRuntimeContent(); }
  void setWindowActive(bool active) override { view_->setWindowActive(active); }
  // Update reports can still arrive after the window has closed; they are dropped, as the model
  // then has no view to show them.
  void setApplicationUpdateState(const std::string& kind) override {
    if (!view_->isClosed()) model_->setApplicationUpdateState(kind);
  }
  void setApplicationUpdateDownloadingAgain(bool again) override {
    if (!view_->isClosed()) model_->setApplicationUpdateDownloadingAgain(again);
  }
  // The link is recorded first and shown second. If no main view is up, or its runtime content is
  // retired, the record waits in the inbox until attachMainView replays it.
  void openToneShare(ToneShareLink link) override {
    if (view_->isClosed()) return;
    const std::string key = accountKey();
    if (inbox_.record(key, link) && view_->mainView() && !view_->isRuntimeContentRetired()) {
      view_->mainView()->openToneShare(link.code, link.name);
    }
  }

  // Answers true only when the link is already dealt with for this account and that fact is saved.
  // The first call for a new link finds no receipt, passes the link on and answers false; a later
  // call answers true once the inbox holds a handled receipt.
  bool acceptToneShareLink(const ToneShareLink& link) override {
    if (!view_->mainView() || view_->isClosed() || view_->isRuntimeContentRetired()) return false;
    const std::string key = accountKey();
    if (key.empty()) return false;
    const auto receipt = inbox_.find(key, link);
    if (receipt && receipt->account == key && receipt->handled) {
      // A handled receipt whose last save failed is not yet final, so the save is tried again and
      // its result becomes the answer.
      return inbox_.lastSaveFailed() ? inbox_.save() : true;
    }
    openToneShare(link);
    return false;
  }

  ToneShareInbox& inbox() noexcept { return inbox_; }
  RootWindowView& view() const noexcept { return *view_; }

  // Carries out a navigation request on the main model. With no main model, such as before
  // sign-in, the whole message is dropped, including its text.
  void handleApplicationMessage(const std::string& method, const nlohmann::json& params) override {
    if (view_->isClosed()) return;
    IMainPageModel* main = view_->mainModel();
    if (!main) return;
    if (method == "application.openHistory") {
      main->openHistoryRecording(params.value("audioId", std::string()));
    } else if (method == "application.openSettings") {
      // The clipboard wins if both flags are set; with neither, the plain settings action runs.
      if (params.value("focusClipboard", false)) {
        main->openSettingsEntry(MainSettingsEntry::Clipboard);
      } else if (params.value("focusDictionary", false)) {
        main->openDictionarySettings();
      } else {
        main->runSecondaryAction(mainSettingsAction);
      }
    } else if (method == "application.openTone") {
      // Only a tone session that takes requests can fill the page the user is sent to.
      if (auto* tone = application_.toneDataSession(); tone && tone->isToneSessionAvailable()) {
        main->selectTab(MainTab::Tone);
      }
    } else if (method == "application.openDictionary") {
      main->selectTab(MainTab::Dictionary);
    } else if (method == "application.openMicrophoneSettings") {
      main->openMicrophoneSettings(params.value("openSelector", false));
    }
    // Done after the navigation and for any method name, so a message can bring text alone. A
    // missing or non-string text is ignored.
    if (params.is_object()) {
      const auto message = params.find("message");
      if (message != params.end() && message->is_string()) view_->showError(messageText(message->get<std::string>()));
    }
  }

 private:
  // The inbox's key of the signed-in account, empty while nobody is.
  std::string accountKey() const {
    const AuthenticationSnapshot snapshot = application_.authenticationState().snapshot();
    return snapshot.accountId && !snapshot.accountId->empty() ? sha256Hex(*snapshot.accountId) : std::string();
  }
  void attachMainView(MainView& main) {
    // Set before the replay below, so that links opened by the replay are reported too. The key is
    // worked out at each report, and a report that comes after sign-out is dropped.
    main.setToneShareOpened([this](const std::string& code, const std::string& name) {
      const std::string key = accountKey();
      if (!key.empty()) inbox_.markOpened(key, ToneShareLink{code, name});
    });
    const std::string key = accountKey();
    if (key.empty()) return;
    // Replays the links recorded while no main view could show them, and only those of the current
    // account.
    for (const auto& link : inbox_.pendingFor(key)) main.openToneShare(link.code, link.name);
  }

  // Members are destroyed in reverse order, so the view and model go before the adapters they
  // refer to. Keep new helpers used by pages above the view.
  NativeApplication& application_;
  // Declared before the view, which holds the sign-in view models that use it.
  std::unique_ptr<IAuthenticationPageCommands> pageCommands_;
  std::unique_ptr<IDictationLanguagePreferenceApplier> languageApplier_;
  ToneShareInbox inbox_;
  // Built from inbox_, so it has to be declared after it.
  InboxReceipts receipts_{inbox_};
  std::unique_ptr<CoordinatorPhase> phase_;
  std::shared_ptr<NotesFlagFollower> notesFlagFollower_;
  std::shared_ptr<IRootWindowPageModel> model_;
  // Must stay the last member: its pages hold references and pointers to the members above.
  std::shared_ptr<RootWindowView> view_;
};

}  // namespace

// The window is returned under the shell's interface, so its other methods can be reached only
// from within these sources.
std::shared_ptr<IShellRootWindow> createShellRootWindow(NativeApplication& application,
                                                        std::weak_ptr<IRootWindowCommands> commands) {
  return std::make_shared<ShellRootWindow>(application, std::move(commands));
}

}  // namespace murmurquill

namespace murmurquill {
RootWindowView* rootWindowViewOf(IShellRootWindow& window) {
  // The cast fails for a window of another class, which gives null. The pointer does not own the
  // view and is valid only as long as the window lives.
  auto* shell = dynamic_cast<ShellRootWindow*>(&window);
  return shell ? &shell->view() : nullptr;
}
}  // namespace murmurquill
