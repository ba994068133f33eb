/*
 * Supplies the parts of the window that depend on the authentication controller and the system
 * services: the System and Profile sections of Settings and the account menu. Small adapters give
 * the view models just the one controller action they need, and a wrapper keeps each adapter
 * together with the view that uses it. Services are looked up when a section or menu is made, and
 * a missing required one gives null instead of a page.
 */
#include "App/NativeShell/RootWindow/ShellSystemProfileSections.h"

#include "App/Composition/NativeApplication.h"
#include "Services/Authentication/AuthenticationController.h"
#include "Services/Foundation/Configuration/ConfigurationProvider.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "platform/core/Utf.h"
#include "Services/Preferences/LocalPreferencesService.h"
#include "Services/System/SystemIntegrationService.h"
#include "ViewModels/RootWindow/Account/ContactUsViewModel.h"
#include "ViewModels/RootWindow/Account/MyAccountViewModel.h"
#include "ViewModels/RootWindow/Settings/Profile/ProfileSettingsViewModel.h"
#include "ViewModels/RootWindow/Settings/System/SystemSettingsViewModel.h"
#include "Views/RootWindow/Account/AccountMenu.h"
#include "Views/Settings/Profile/ProfileSettingsView.h"
#include "Views/Settings/System/SystemSettingsView.h"

namespace murmurquill {

namespace {

// Narrows the controller to profile updates. It holds a reference, so the controller must outlive
// the section.
class ControllerProfileUpdates final : public IAccountProfileUpdates {
 public:
  explicit ControllerProfileUpdates(AuthenticationController& controller) : controller_(controller) {}
  void updateProfile(AccountProfileUpdate update) override { controller_.updateProfile(std::move(update)); }

 private:
  AuthenticationController& controller_;
};

// The Profile page with the updates its view model sends through, which must outlive it.
class ProfileSection final : public ISettingsSectionPage {
 public:
  ProfileSection(AuthenticationController& controller, NativeApplication& application)
      : updates_(std::make_unique<ControllerProfileUpdates>(controller)),
        view_(ProfileSettingsView::create(
            ProfileSettingsViewModel::create(controller, *updates_, application.localizer(), application.metrics(),
                                             application.systemIntegrationService().get()))) {}
  // Closes the view even if the owner never did. After an explicit close() the view is closed a
  // second time here.
  ~ProfileSection() override { view_->close(); }
  std::shared_ptr<platform::winui::UIElement> root() override { return view_->root(); }
  void close() override { view_->close(); }

 private:
  // Declared before the view so that it is destroyed after it.
  std::unique_ptr<ControllerProfileUpdates> updates_;
  std::shared_ptr<ProfileSettingsView> view_;
};

// Narrows the controller to signing out, so the menu's model cannot reach its other actions.
class ControllerSignOut final : public IAccountSignOut {
 public:
  explicit ControllerSignOut(AuthenticationController& controller) : controller_(controller) {}
  void signOut() override { controller_.signOut(); }

 private:
  AuthenticationController& controller_;
};

// The community button's link, through the system integration service, which opens only the
// links of the configuration's allowed list.
void openCommunityLink(NativeApplication& application) {
  // The shared pointer is kept for the length of the call, so the service cannot disappear in the
  // middle of it.
  const auto integration = application.systemIntegrationService();
  const std::string link =
      DefaultConfigurationProvider(application.serviceEnvironment()).configuration().communityInviteLink;
  // A missing service and a refused link end the same way: a diagnostic line is written, and the
  // user sees nothing from here.
  if (!integration || !integration->openExternalLink(link)) {
    writeRecordingDiagnostic("stage=community_link result=not_opened");
  }
}

// The account menu with the sign-out its view model calls, which must outlive it.
class RuntimeAccountMenu final : public IAccountMenu {
 public:
  RuntimeAccountMenu(AuthenticationController& controller, NativeApplication& application,
                     std::shared_ptr<platform::winui::Button> button, std::weak_ptr<IMainPageModel> main,
                     std::shared_ptr<winUI::MessageToast> toast)
      : signOut_(std::make_unique<ControllerSignOut>(controller)),
        menu_(AccountMenu::create(
            MyAccountViewModel::create(controller, *signOut_, application.localizer(), application.uiExecutor()),
            std::move(button), std::move(main),
            {[&application](const std::optional<std::string>& accountScope) {
               // Made anew each time the menu asks for it, with the account scope given at that
               // time. An address that cannot be converted to UTF-16 becomes empty text.
               return std::make_shared<ContactUsViewModel>(
                   application.localizer(),
                   platform::utf8ToUtf16(DefaultConfigurationProvider().configuration().supportEmailAddress)
                       .value_or(std::u16string()),
                   accountBoundFeedbackService(
                       accountScope,
                       [&application](const std::string& scope) {
                         // Checked when feedback is handled, not when the page is made. If another
                         // account has signed in meanwhile, the scope no longer matches and the
                         // answer is false, which keeps feedback tied to the account it was
                         // written under.
                         return application.isAuthenticatedRuntimeActive() && application.isSignedInAccount(scope);
                       },
                       [&application] { return application.supportFeedbackService(); }),
                   [&application] { openCommunityLink(application); });
             },
             std::move(toast)})) {}
  // Closes the menu while signOut_ still exists, since members are destroyed only after this body
  // has run.
  ~RuntimeAccountMenu() override { menu_->close(); }
  void open() override { menu_->open(); }
  void close() override { menu_->close(); }
  std::shared_ptr<platform::winui::MenuFlyout> menu() const override { return menu_->menu(); }

 private:
  // The menu's model refers to this object, so it stays declared ahead of the menu.
  std::unique_ptr<ControllerSignOut> signOut_;
  std::shared_ptr<AccountMenu> menu_;
};

}  // namespace

std::shared_ptr<IAccountMenu> makeRuntimeAccountMenu(NativeApplication& application,
                                                     std::shared_ptr<platform::winui::Button> accountButton,
                                                     std::weak_ptr<IMainPageModel> mainViewModel,
                                                     std::shared_ptr<winUI::MessageToast> toast) {
  auto* controller = application.authenticationController();
  // Without a controller there is neither an account to show nor a way to sign out, so no menu is
  // made.
  if (!controller) return nullptr;
  return std::make_shared<RuntimeAccountMenu>(*controller, application, std::move(accountButton),
                                              std::move(mainViewModel), std::move(toast));
}

// Stores factories and creates no page yet. The application is captured by reference and must
// outlive the map. A factory already stored under either tab is replaced.
void addSystemProfileSections(std::map<SettingsTab, SettingsSectionFactory>& sections, NativeApplication& application) {
  sections[SettingsTab::system] = [&application]() -> std::shared_ptr<ISettingsSectionPage> {
    auto* preferences = application.localPreferencesService();
    auto* commands = application.localPreferencesCommands();
    // Both are dereferenced for the view model; the startup and integration services are passed on
    // without deciding whether the section exists.
    if (!preferences || !commands) return nullptr;
    return SystemSettingsView::create(SystemSettingsViewModel::create(*preferences, *commands, application.localizer(),
                                                                      application.loginStartupService(),
                                                                      application.systemIntegrationService().get()));
  };
  sections[SettingsTab::profile] = [&application]() -> std::shared_ptr<ISettingsSectionPage> {
    // Looked up at each opening, so the section becomes available once a controller exists.
    auto* controller = application.authenticationController();
    if (!controller) return nullptr;
    return std::make_shared<ProfileSection>(*controller, application);
  };
}

}  // namespace murmurquill
