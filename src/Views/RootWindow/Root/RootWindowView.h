#pragma once
// The content of the application's main window: the entry pages (sign-in progress, sign-in,
// welcome, onboarding) in one page host, the signed-in content while the runtime runs, the update
// button and download ring above everything, the onboarding progress bar, the hidden place of the
// authentication page and the shared in-window toast.
//
// Contract
// 1. UI thread only. `create` renders the model's current state at once.
// 2. While runtime content is retired (after `releaseRuntimeContent`, until the runtime runs
//    again) no main view is made; the hidden authentication page keeps its own element, which the
//    next render puts back.
// 3. `close` runs once; afterwards notifications, clicks and messages do nothing.
// 4. The sign-in page lives while the Authentication content is shown: it is closed when another
//    content replaces it, when runtime content is released and at `close`, and it is told each
//    time the window becomes active.

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "ViewModels/Authentication/AuthenticationPageModel.h"
#include "ViewModels/RootWindow/MainPageModel.h"
#include "ViewModels/RootWindow/RootWindowPageModel.h"
#include "Views/Shared/Controls/WinUI/PageRender.h"
#include "Views/Shared/EntryVisuals/EntryArtwork.h"
#include "platform/winui/Event.h"

namespace murmurquill {

namespace winUI {
class MessageToast;
}
namespace platform::winui {
class Button;
class ContentControl;
class Grid;
class ProgressBar;
class ProgressRing;
class TextBlock;
class UIElement;
}  // namespace platform::winui

class AuthenticationView;
class DictionaryView;
namespace notes {
class NotesView;
}
class HistoryView;
class HomeView;
class ToneView;
class MainView;
class SettingsView;
class IAccountMenu;
class OnboardingView;
class WelcomeView;

class RootWindowView final : public IRootWindowUiStateObserver,
                             public IMainUiStateObserver,
                             public std::enable_shared_from_this<RootWindowView> {
 public:
  struct Services {
    std::shared_ptr<IRootWindowPageModel> model;
    // A new main view model for each signed-in content.
    std::function<std::shared_ptr<IMainPageModel>()> makeMainModel;
    // The Home page of each new main view (empty: a placeholder).
    std::function<std::shared_ptr<HomeView>(std::weak_ptr<IMainPageModel>)> makeHomePage;
    // The Settings page each time Settings opens (empty: a placeholder).
    std::function<std::shared_ptr<SettingsView>(std::weak_ptr<IMainPageModel>)> makeSettingsPage;
    std::function<std::shared_ptr<IAccountMenu>(std::shared_ptr<platform::winui::Button>, std::weak_ptr<IMainPageModel>,
                                                std::shared_ptr<winUI::MessageToast>)>
        makeAccountMenu;
    // The Tone page of each new main view (empty: a placeholder).
    std::function<std::shared_ptr<ToneView>()> makeTonePage;
    // The history and dictionary pages of each new main view (empty: placeholders), and the
    // dictionary's window-activity callback.
    std::function<std::shared_ptr<HistoryView>(std::weak_ptr<IMainPageModel>)> makeHistoryPage;
    std::function<std::shared_ptr<DictionaryView>(std::shared_ptr<winUI::MessageToast>)> makeDictionaryPage;
    // The notes page of the signed-in account and what to do with one discarded with a failed commit.
    std::function<std::shared_ptr<notes::NotesView>(std::shared_ptr<winUI::MessageToast>)> makeNotesPage;
    std::function<void(notes::NotesView&)> notesDiscarded;
    // Told each time the Notes page is opened (the application captures "notes_opened").
    std::function<void()> notesOpened;
    std::function<void(bool)> dictionaryActive;
    // The update button's click (the shell installs the ready update).
    std::function<void()> requestUpdate;
    // Told when a new main view is attached (pending tone-share links go to it).
    std::function<void(MainView&)> mainViewAttached;
    // A new sign-in view model for each sign-in page.
    std::function<std::shared_ptr<IAuthenticationPageModel>()> makeAuthenticationModel;
    // The entry artwork the entry pages share. Empty: the window makes the holder at its first
    // render and loads the packaged pictures into it; given: used as it is (loaded or not).
    std::shared_ptr<entryVisuals::EntryArtwork> artwork;
    // Where the artwork's files are read (empty: a thread of their own; tests read in place).
    entryVisuals::ArtworkBackgroundRunner artworkRunner;
    // A new onboarding page for each onboarding content, given the entry artwork (empty, or
    // null: a placeholder).
    std::function<std::shared_ptr<OnboardingView>(std::shared_ptr<entryVisuals::EntryArtwork>)> makeOnboardingPage;
  };
  static std::shared_ptr<RootWindowView> create(Services services);
  ~RootWindowView() override;
  RootWindowView(const RootWindowView&) = delete;
  RootWindowView& operator=(const RootWindowView&) = delete;

  void onRootWindowUiStateChanged(const RootWindowUiState& state) override;
  void onMainUiStateChanged(const MainUiState& state) override;

  std::shared_ptr<platform::winui::Grid> root() const { return parts_.root; }
  // The hidden place of the authentication page; it never shows content of its own.
  std::shared_ptr<platform::winui::ContentControl> overlayPlaceholder() const { return parts_.overlay; }
  RootWindowContent content() const noexcept { return state_.content; }
  bool isClosed() const noexcept { return render_.isClosed(); }
  // The entry artwork the entry pages are given: loaded at the first render of an entry page,
  // replaced by an empty holder once the main content shows instead.
  std::shared_ptr<entryVisuals::EntryArtwork> artwork() const { return services_.artwork; }
  bool isContentReady() const;
  bool isRuntimeContentRetired() const noexcept { return retired_; }
  void renderContent();
  void startArtworkLoad();
  void releaseArtwork();
  void releaseRuntimeContent();
  // Clears the retired mark and renders again (the runtime's content changed).
  void renewRuntimeContent();
  void setWindowActive(bool active);
  void showError(std::u16string_view message);
  void close();

  MainView* mainView() const noexcept { return mainView_.get(); }
  // The window's toast, shared by the pages.
  const std::shared_ptr<winUI::MessageToast>& toast() const noexcept { return toast_; }
  AuthenticationView* authenticationView() const noexcept { return authenticationView_.get(); }
  OnboardingView* onboardingView() const noexcept { return onboardingView_.get(); }
  WelcomeView* welcomeView() const noexcept { return welcomeView_.get(); }
  IMainPageModel* mainModel() const noexcept { return mainModel_; }

  struct Parts {
    std::shared_ptr<platform::winui::Grid> root;
    std::shared_ptr<platform::winui::Button> updateButton;
    std::shared_ptr<platform::winui::ProgressRing> downloadRing;
    // Why the update comes again, beside the ring or the button; collapsed while empty.
    std::shared_ptr<platform::winui::TextBlock> updateNotice;
    std::shared_ptr<platform::winui::Grid> entryPage;
    std::shared_ptr<platform::winui::ContentControl> pageHost;
    std::shared_ptr<platform::winui::ContentControl> overlay;
    std::shared_ptr<platform::winui::ProgressBar> onboardingProgress;
  };
  const Parts& parts() const noexcept { return parts_; }

 private:
  explicit RootWindowView(Services services);
  void initialize();
  void refreshUpdate();
  void renderEntryContent();
  void tearDownMainContent();
  void closeEntryPages();
  void attachMainView(std::shared_ptr<MainView> view);
  void addIfMissing(const std::shared_ptr<platform::winui::UIElement>& element);
  void addBelowUpdate(const std::shared_ptr<platform::winui::UIElement>& element);
  void removeIfPresent(const std::shared_ptr<platform::winui::UIElement>& element);

  Services services_;
  Parts parts_;
  RootWindowUiState state_;
  std::optional<RootWindowContent> renderedKind_;
  std::shared_ptr<MainView> mainView_;
  std::shared_ptr<AuthenticationView> authenticationView_;
  std::shared_ptr<OnboardingView> onboardingView_;
  std::shared_ptr<WelcomeView> welcomeView_;
  IMainPageModel* mainModel_ = nullptr;
  ObserverConnection mainConnection_;
  ObserverConnection modelConnection_;
  std::shared_ptr<winUI::MessageToast> toast_;
  // The scope of each render of the frame; the update button, made anew by a render, keeps its
  // own revoker.
  winUI::PageRender render_;
  platform::winui::EventRevoker updateClick_;
  bool retired_ = false;
  bool artworkStarted_ = false;
  bool windowActive_ = false;
};

}  // namespace murmurquill
