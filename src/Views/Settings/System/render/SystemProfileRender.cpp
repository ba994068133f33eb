// The main window with Settings open on the System and Profile sections, with the account menu
// open and with the sign-out confirmation, and the About window, drawn to PNG files
// (scripts/render):
// the signed-in main view of a real window over preferences in a temporary folder and a scripted
// start-at-login state that offers the startup-apps link with its status line, in the light,
// dark and high-contrast themes at scales 1 and 2, each picture checked by the page checker.
//
//   mq_system_profile_render <folder>
//
// The strings come from the application's English catalogue, the icons from the assets folder
// beside the program.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <vector>
#include <stdexcept>

#include "App/UiThread/DispatcherQueueSerialExecutor.h"
#include "Services/Authentication/AuthenticationTestSupport.h"
#include "Services/Foundation/Threading/SerialExecutorTestSupport.h"
#include "Services/Preferences/ApplicationPreferenceDefinitions.h"
#include "Services/Preferences/JsonLocalPreferencesStore.h"
#include "Services/Preferences/LocalPreferencesService.h"
#include "Services/System/SystemIntegrationService.h"
#include "Services/Backend/SupportFeedback.h"
#include "ViewModels/RootWindow/Account/ContactUsViewModel.h"
#include "ViewModels/RootWindow/Account/MyAccountViewModel.h"
#include "ViewModels/RootWindow/Settings/SettingsViewModel.h"
#include "ViewModels/App/AboutWindowTexts.h"
#include "ViewModels/RootWindow/RootWindowTestSupport.h"
#include "ViewModels/RootWindow/Settings/Profile/ProfileSettingsViewModel.h"
#include "ViewModels/RootWindow/Settings/System/SystemSettingsViewModel.h"
#include "Views/App/AboutWindowView.h"
#include "Views/RootWindow/Account/AccountMenu.h"
#include "Views/RootWindow/Account/ContactDialog.h"
#include "Views/RootWindow/Main/render/SignedInMainWindow.h"
#include "Views/Settings/Profile/ProfileSettingsView.h"
#include "Views/Settings/SettingsView.h"
#include "Views/Settings/System/SystemSettingsView.h"
#include "Views/Shared/Controls/WinUI/render/PageRenderSession.h"
#include "platform/fs/FsTestSupport.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/Application.h"
#include "platform/winui/ContentDialog.h"
#include "platform/winui/Menus.h"

namespace mq = murmurquill;
namespace winui = mq::platform::winui;

namespace {

// Start at login blocked by the system's startup approval, so the link shows.
class BlockedLoginStartup final : public mq::ILoginStartupService {
 public:
  void refresh() override {}
  void setEnabled(bool, std::uint64_t) override {}
  // A constant state: the position is off and the third value is 4, which makes the page offer the
  // link. Since it never changes, refresh() and addObserver() have nothing to do.
  mq::LoginStartupState state() const override { return {false, true, 4, false, 1}; }
  mq::ObserverConnection addObserver(const std::shared_ptr<mq::ILoginStartupObserver>&) override { return {}; }
};

// Opening the system's settings fails here, so the status line shows.
class NoSystem final : public mq::ISystemIntegrationService {
 public:
  void selectProfileImage(std::u16string, std::unique_ptr<mq::IProfileImageSelectionCallback>) override {}
  void cancelProfileImageSelection() override {}
  // Returning false is how a failed opening is reported, and the page answers it with its status
  // line.
  bool openExternalLink(const std::string&) override { return false; }
};

// Profile changes go nowhere, so the Profile section keeps showing the scripted account.
class NoUpdates final : public mq::IAccountProfileUpdates {
 public:
  void updateProfile(mq::AccountProfileUpdate) override {}
};

// Ignores the request, so the scripted account stays signed in for all the pictures.
class NoSignOut final : public mq::IAccountSignOut {
 public:
  void signOut() override {}
};

// Takes a message and never answers, so the contact dialog stays in its sending look.
class HeldFeedback final : public mq::ISupportFeedbackService {
 public:
  void submitFeedback(std::string, mq::SupportFeedback, std::unique_ptr<mq::ISupportFeedbackCallback> completion) override {
    // Keeping the callback leaves the request open, and a non-empty list tells main() that the
    // message really was sent.
    held.push_back(std::move(completion));
  }
  std::vector<std::unique_ptr<mq::ISupportFeedbackCallback>> held;
};

}  // namespace

// Builds the services, opens one signed-in window and walks it through its states, drawing each in
// every theme. The steps depend on each other: each picture starts from what the one before left
// open. A state that does not come up throws, so a picture of the wrong page is not drawn under
// its name.
int main(int argc, char** argv) {
  return mq::winUI::runPageRenderProgram(
      argc, argv, {.program = "mq_system_profile_render", .nowMs = {}}, [](mq::winUI::PageRenderSession& session) {
        auto& app = session.application();
        auto& queue = session.queue();
        const auto& strings = session.strings();
        // Declared before the preferences that store their files in it, so the folder is removed
        // after they are gone.
        mq::platform::testing::TempFolder folder;
        mq::ManualSerialExecutor uiExecutor;
        // The account menu's view model posts to the dispatcher queue through this, so
        // queue.runUntilIdle() runs its work. The preferences use the two manual executors
        // instead, which only runStore drives.
        mq::DispatcherQueueSerialExecutor executor{mq::platform::winui::DispatcherQueue::getForCurrentThread()};
        mq::ManualSerialExecutor storeExecutor;
        uiExecutor.bindToCurrentThread();
        // Work on one executor can post to the other, and the order in which the two calls in the
        // sum run is not fixed. The loop therefore goes on until a whole round runs nothing: one
        // store task that posts one UI task may take two rounds, then an empty one ends it.
        const auto runStore = [&] {
          while (storeExecutor.runUntilIdle() + uiExecutor.runUntilIdle() > 0) {
          }
        };
        mq::LocalPreferencesService preferences(uiExecutor, storeExecutor,
                                                std::make_unique<mq::JsonLocalPreferencesStore>(folder.path()),
                                                mq::applicationPreferenceDefinitions({"en"}, [] { return false; }));
        // The stored values belong to an account, so one is bound and its load run to the end
        // before any page reads them.
        preferences.bindAccount({"render", "account"});
        runStore();
        auto loginStartup = std::make_shared<BlockedLoginStartup>();
        NoSystem system;

        mq::testing::ScriptedAuthenticationStateSource authentication;
        auto account = mq::root_window_testing::snapshotIn(mq::AuthenticationState::signedIn);
        account.profile->displayName = "Ada Lovelace";
        account.profile->email = "ada@example.com";
        // Set before the window exists, so the window starts out signed in.
        authentication.setSilently(account);
        NoUpdates updates;
        NoSignOut signOut;
        HeldFeedback feedback;
        // The factories capture the locals above by reference and run later, when the window asks
        // for a page. Those locals must therefore outlive the window, which is why it lives in an
        // inner block.
        mq::MainView::PageFactories factories;
        std::shared_ptr<mq::AccountMenu> accountMenu;
        factories.accountMenu =
            [&](std::shared_ptr<winui::Button> button, std::weak_ptr<mq::IMainPageModel> weak,
                std::shared_ptr<mq::winUI::MessageToast> toast) -> std::shared_ptr<mq::IAccountMenu> {
          // Also kept in the outer variable, because the steps below need the concrete menu to
          // reach its dialogs and contact form.
          accountMenu = mq::AccountMenu::create(
              mq::MyAccountViewModel::create(authentication, signOut, strings, executor), std::move(button), std::move(weak),
              {[&](const std::optional<std::string>&) {
                 return std::make_shared<mq::ContactUsViewModel>(strings, u"support@murmurquill.com",
                                                                 [&feedback] { return &feedback; });
               },
               std::move(toast)});
          return accountMenu;
        };
        factories.settings = [&](std::weak_ptr<mq::IMainPageModel> weak) {
          std::map<mq::SettingsTab, mq::SettingsSectionFactory> sections;
          // Stored as a factory, so the page and its view model are created when the section is
          // opened, not along with Settings.
          sections[mq::SettingsTab::system] = [&]() -> std::shared_ptr<mq::ISettingsSectionPage> {
            // The one preferences object fills two parameters of the view model.
            return mq::SystemSettingsView::create(
                mq::SystemSettingsViewModel::create(preferences, preferences, strings, loginStartup, &system));
          };
          sections[mq::SettingsTab::profile] = [&]() -> std::shared_ptr<mq::ISettingsSectionPage> {
            return mq::ProfileSettingsView::create(
                mq::ProfileSettingsViewModel::create(authentication, updates, strings, nullptr, &system));
          };
          return mq::SettingsView::create(mq::SettingsViewModel::create(strings, mq::closesSettings(std::move(weak))),
                                          std::move(sections));
        };
        {
          // Declared in this block so that the window and its pages are destroyed before the
          // account is unbound below.
          mq::SignedInMainWindow signedIn(session, std::move(factories), &authentication);
          auto& main = signedIn.main;
          signedIn.model->openSettingsEntry(mq::MainSettingsEntry::Default);
          queue.runUntilIdle();
          auto* settings = main->settingsPage();
          // Opening goes through the queue, so the page pointer is read after the queue has run
          // and is null if nothing opened.
          if (!settings) throw std::runtime_error("the Settings page did not open");
          // Presses the navigation button as a user would. With no matching entry nothing happens
          // and the former section stays, which the callers detect by the type of the section
          // page.
          const auto openSection = [&](mq::SettingsTab tab) {
            for (const auto& entry : settings->navigationEntries()) {
              if (entry.tab == tab) entry.button.button->invoke();
            }
            queue.runUntilIdle();
          };
          const auto drawAll = [&](const char* name) {
            // The callback runs for each theme before drawing. An open dialog does not follow the
            // application's theme by itself, so it is given the matching one here.
            session.drawEveryTheme(*signedIn.window, name, [&] {
              // The dialog took the button's theme when it opened, as it does in the application.
              const auto dialogTheme = app.requestedTheme() == winui::ApplicationTheme::Dark
                                           ? winui::ElementTheme::Dark
                                           : winui::ElementTheme::Light;
              // The menu and its dialogs do not exist yet for the first pictures, hence the null
              // checks.
              if (accountMenu && accountMenu->signOutDialog())
                accountMenu->signOutDialog()->setRequestedTheme(dialogTheme);
              if (accountMenu && accountMenu->contactDialog()) {
                accountMenu->contactDialog()->dialog()->setRequestedTheme(dialogTheme);
              }
              // Lets the changes made by the new theme take effect before the picture is taken.
              queue.runUntilIdle();
            });
          };
          openSection(mq::SettingsTab::system);
          // The cast gives null both when no section is open and when another one is, so one check
          // covers both.
          auto* systemPage = dynamic_cast<mq::SystemSettingsView*>(settings->sectionPage());
          if (!systemPage) throw std::runtime_error("the System section did not open");
          // The attempt fails because of NoSystem, which brings up the status line under the link
          // for the picture.
          systemPage->openStartupSettingsLink()->invoke();
          queue.runUntilIdle();
          drawAll("main-window-settings-system");
          openSection(mq::SettingsTab::profile);
          if (!dynamic_cast<mq::ProfileSettingsView*>(settings->sectionPage())) {
            throw std::runtime_error("the Profile section did not open");
          }
          drawAll("main-window-settings-profile");
          // The account menu open over the main window, then the sign-out confirmation.
          main->parts().account->invoke();
          queue.runUntilIdle();
          if (!main->parts().accountMenu) throw std::runtime_error("the account menu did not open");
          drawAll("main-window-account-menu");
          // The items are found by tag, so the search does not depend on the menu's wording.
          // Entries of another type, such as separators, fail the cast and are skipped.
          for (const auto& base : main->parts().accountMenu->items()) {
            auto item = std::dynamic_pointer_cast<winui::MenuFlyoutItem>(base);
            // The tag can hold any type, so holds() is asked before get() reads it as a string.
            if (item && item->tag().holds<std::u16string>() && item->tag().get<std::u16string>() == u"signOut") {
              item->invoke();
            }
          }
          queue.runUntilIdle();
          // One second in 100 ns ticks: work timed to follow the opening falls due, and the next
          // call runs it, so the picture shows the dialog settled.
          queue.advanceBy(winui::TimeSpan{10'000'000});
          queue.runUntilIdle();
          drawAll("main-window-sign-out");
          // The contact dialog with a message typed in.
          accountMenu->signOutDialog()->hide();
          // The sign-out dialog has to finish closing before the menu is opened again; the second
          // that follows gives it time for that.
          queue.runUntilIdle();
          queue.advanceBy(winui::TimeSpan{10'000'000});
          queue.runUntilIdle();
          main->parts().account->invoke();
          queue.runUntilIdle();
          // The item list is read again after the menu has been reopened.
          for (const auto& base : main->parts().accountMenu->items()) {
            auto item = std::dynamic_pointer_cast<winui::MenuFlyoutItem>(base);
            // The contact entry carries the tag "2"; the check after the loop confirms that it
            // opened the contact dialog.
            if (item && item->tag().holds<std::u16string>() && item->tag().get<std::u16string>() == u"2")
              item->invoke();
          }
          queue.runUntilIdle();
          if (!accountMenu->contactDialog()) throw std::runtime_error("the contact dialog did not open");
          // Typed into the real text box, so the form learns of the message through the control,
          // and the queue then runs to let the dialog react.
          accountMenu->contactDialog()->messageBox()->setText(u"The dictation bar stays hidden after I sign in.");
          queue.runUntilIdle();
          queue.advanceBy(winui::TimeSpan{10'000'000});
          queue.runUntilIdle();
          drawAll("main-window-contact");
          // A screenshot attached: the chip shows the picture's sign, the file's name and its own
          // remove button.
          {
            // A picture the program ships beside it stands for the user's screenshot.
            std::ifstream file(std::filesystem::read_symlink("/proc/self/exe").parent_path() /
                                   "assets/Icons/Brands/discord.png",
                               std::ios::binary);
            // Reads the file byte by byte to its end; the empty iterator marks the end of the
            // stream.
            const std::vector<std::uint8_t> png{std::istreambuf_iterator<char>(file), {}};
            // The name given here is what the chip shows; it need not match the file that was
            // read.
            if (!accountMenu->contactForm()->attachScreenshot(png, u"widget hidden after sign-in.png"))
              throw std::runtime_error("the screenshot was not attached");
            // The screenshot went straight to the form and not through the dialog, so the dialog
            // is told to show the form's new state.
            accountMenu->contactDialog()->refresh();
            queue.runUntilIdle();
            queue.advanceBy(winui::TimeSpan{10'000'000});
            queue.runUntilIdle();
            drawAll("main-window-contact-screenshot");
          }
          // Sent, with no answer yet: Send in its loading look, Cancel disabled.
          {
            auto dialog = accountMenu->contactDialog()->dialog();
            winui::ContentDialogButtonClickEventArgs args;
            // Raises the primary button's click event directly, with arguments made here, in place
            // of a press on the button.
            dialog->primaryButtonClick.invoke(dialog, args);
            queue.runUntilIdle();
            queue.advanceBy(winui::TimeSpan{10'000'000});
            queue.runUntilIdle();
            // HeldFeedback stores a callback for each message it is given, so an empty list means
            // that the click sent nothing.
            if (feedback.held.empty()) throw std::runtime_error("the contact message was not sent");
            drawAll("main-window-contact-sending");
          }
          {
            // A window of its own, outside the signed-in one, so drawAll cannot draw it; it is
            // drawn through the session and given its theme directly.
            mq::AboutWindowView about(mq::aboutWindowTexts(strings));
            about.show();
            session.drawEveryTheme(about.window(), "about-window", [&] {
              about.applyTheme(app.requestedTheme() == winui::ApplicationTheme::Dark ? winui::ElementTheme::Dark
                                                                                     : winui::ElementTheme::Light);
              queue.runUntilIdle();
            });
          }
        }
        // Done once the windows are gone. The store's remaining work is then run while the
        // preferences, the executors and the folder still exist.
        preferences.unbindAccount();
        runStore();
      });
}
