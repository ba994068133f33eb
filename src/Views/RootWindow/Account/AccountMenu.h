#pragma once
// The sidebar's account menu: the signed-in e-mail, the main window's secondary actions
// (Settings, Contact) and signing out behind a confirmation dialog.
//
// 1. UI thread only. Item, flyout and dialog handlers hold a weak reference, do nothing once
//    the menu is closed, and never let an error escape (a failure ends as the handler's result).
// 2. The entries are built when the menu opens, so an open menu is never rebuilt under the
//    pointer.
// 3. The confirmation follows the account state: shown when it gains one, gone when it loses it,
//    and it cannot be dismissed while the state disables its close button.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ViewModels/RootWindow/Account/ContactUsPageModel.h"
#include "ViewModels/RootWindow/Account/MyAccountPageModel.h"
#include "Views/RootWindow/Main/MainView.h"
#include "Views/Shared/Controls/WinUI/Menus.h"
#include "platform/winui/Event.h"

namespace murmurquill {

namespace platform::winui {
class Button;
class ContentDialog;
class MenuFlyout;
}  // namespace platform::winui

class ContactDialog;
namespace winUI {
class MessageToast;
}

// What the contact entry needs to open the contact dialog.
struct AccountMenuContact {
  // A fresh contact form for the account it is written under (its texts localized, sending
  // through the signed-in runtime only while that account is the one signed in).
  std::function<std::shared_ptr<IContactFormModel>(const std::optional<std::string>& accountScope)> makeForm;
  std::shared_ptr<winUI::MessageToast> toast;
};

class AccountMenu final : public IAccountMenu,
                          public IMyAccountUiStateObserver,
                          public std::enable_shared_from_this<AccountMenu> {
 public:
  // Without a contact setup (no form maker) the contact entry does nothing.
  static std::shared_ptr<AccountMenu> create(std::shared_ptr<IMyAccountPageModel> viewModel,
                                             std::shared_ptr<platform::winui::Button> accountButton,
                                             std::weak_ptr<IMainPageModel> mainViewModel, AccountMenuContact contact);
  ~AccountMenu() override;
  AccountMenu(const AccountMenu&) = delete;
  AccountMenu& operator=(const AccountMenu&) = delete;

  void open() override;
  void close() override;
  std::shared_ptr<platform::winui::MenuFlyout> menu() const override { return menu_; }
  void onMyAccountUiStateChanged(const MyAccountUiState& state) override;

  const std::vector<winUI::MenuEntry>& entries() const noexcept { return entries_; }
  std::shared_ptr<platform::winui::ContentDialog> signOutDialog() const { return dialog_; }
  const MyAccountUiState& accountState() const noexcept { return accountState_; }
  const std::shared_ptr<ContactDialog>& contactDialog() const noexcept { return contactDialog_; }
  // The draft kept between openings of the contact dialog; dropped after a sent message.
  const std::shared_ptr<IContactFormModel>& contactForm() const noexcept { return contactForm_; }

 private:
  AccountMenu(std::shared_ptr<IMyAccountPageModel> viewModel, std::shared_ptr<platform::winui::Button> accountButton,
              std::weak_ptr<IMainPageModel> mainViewModel, AccountMenuContact contact);
  void openContact();
  void dropContactFormOfAnotherAccount();
  void contactAnswered(const std::shared_ptr<IContactFormModel>& form, bool accepted);
  std::vector<winUI::MenuEntry> buildEntries() const;
  void choose(const std::u16string& id);
  void syncDialog();
  void showDialog(const MyAccountDialogUiState& record);

  std::shared_ptr<IMyAccountPageModel> viewModel_;
  std::shared_ptr<platform::winui::Button> accountButton_;
  std::weak_ptr<IMainPageModel> mainViewModel_;
  AccountMenuContact contact_;
  std::shared_ptr<IContactFormModel> contactForm_;
  std::optional<std::string> contactFormScope_;  // the account the draft was written under
  std::shared_ptr<ContactDialog> contactDialog_;
  platform::winui::EventRevoker contactClosed_;
  ObserverConnection connection_;
  MyAccountUiState accountState_;
  std::vector<winUI::MenuEntry> entries_;
  std::shared_ptr<platform::winui::MenuFlyout> menu_;
  std::vector<platform::winui::EventRevoker> itemClicks_;
  platform::winui::EventRevoker menuClosed_;
  bool itemChosen_ = false;  // the open menu closed because an entry was chosen
  std::shared_ptr<platform::winui::ContentDialog> dialog_;
  std::vector<platform::winui::EventRevoker> dialogHandlers_;
  bool closed_ = false;
};

}  // namespace murmurquill
