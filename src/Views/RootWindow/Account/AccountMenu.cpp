/*
 * Builds the account flyout, runs the entry chosen in it, and keeps one sign-out confirmation and
 * one contact dialog in step with the observed account state. State arrives through
 * onMyAccountUiStateChanged and is stored in accountState_, from which the entries, the draft's
 * account and the confirmation are derived. A choice goes the other way, through choose, to a view
 * model or to openContact. Signing out only asks the view model; syncDialog shows the confirmation
 * once the state carries one. Handlers check closed_, which close sets before it takes anything
 * apart.
 */
#include "Views/RootWindow/Account/AccountMenu.h"

#include <string>
#include <utility>

#include "Views/RootWindow/Account/ContactDialog.h"
#include "Views/Shared/Controls/WinUI/Buttons.h"
#include "Views/Shared/Controls/WinUI/ContentDialogs.h"
#include "Views/Shared/Controls/WinUI/MessageToast.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/ContentDialog.h"
#include "platform/winui/DispatcherQueue.h"
#include "platform/winui/Menus.h"

namespace murmurquill {

namespace winui = platform::winui;

namespace {

// Entry ids are strings, so action 2 becomes u"2", and choose compares with the same spelling.
// Digits and a minus sign are ASCII, so widening char by char is exact.
std::u16string decimal(std::int32_t value) {
  const std::string text = std::to_string(value);
  return std::u16string(text.begin(), text.end());
}

// An id without a case of its own falls through to the question icon.
winUI::MenuIconKind actionIcon(std::int32_t id) {
  if (id == mainSettingsAction) return winUI::MenuIconKind::gear;
  if (id == 1) return winUI::MenuIconKind::discord;
  return winUI::MenuIconKind::messageQuestion;
}

}  // namespace

std::shared_ptr<AccountMenu> AccountMenu::create(std::shared_ptr<IMyAccountPageModel> viewModel,
                                                 std::shared_ptr<winui::Button> accountButton,
                                                 std::weak_ptr<IMainPageModel> mainViewModel,
                                                 AccountMenuContact contact) {
  std::shared_ptr<AccountMenu> menu(
      new AccountMenu(std::move(viewModel), std::move(accountButton), std::move(mainViewModel), std::move(contact)));
  // shared_from_this needs an existing shared owner, so registration happens here and not in the
  // constructor. Reading the state afterwards leaves no gap in which a change could be missed.
  menu->connection_ = menu->viewModel_->addObserver(std::weak_ptr<IMyAccountUiStateObserver>(menu->shared_from_this()));
  menu->accountState_ = menu->viewModel_->uiState();
  return menu;
}

AccountMenu::AccountMenu(std::shared_ptr<IMyAccountPageModel> viewModel, std::shared_ptr<winui::Button> accountButton,
                         std::weak_ptr<IMainPageModel> mainViewModel, AccountMenuContact contact)
    : viewModel_(std::move(viewModel)),
      accountButton_(std::move(accountButton)),
      mainViewModel_(std::move(mainViewModel)),
      contact_(std::move(contact)) {}

// The weak references have expired by now, so a handler set off by this hiding finds no menu.
// After an earlier close this does nothing.
AccountMenu::~AccountMenu() { close(); }

// The order is identity, actions, separator, sign-out. Action groups are flattened without
// separators between them, and their numeric ids cannot collide with the word ids of the fixed
// entries.
std::vector<winUI::MenuEntry> AccountMenu::buildEntries() const {
  std::vector<winUI::MenuEntry> entries;
  winUI::MenuEntry identity;
  identity.id = u"identity";
  identity.label = accountState_.email;
  identity.enabled = false;
  entries.push_back(std::move(identity));
  // If the main model is gone, the menu still offers the address and signing out.
  if (const auto main = mainViewModel_.lock()) {
    for (const auto& group : main->state().navigation.secondaryActionGroups) {
      for (const auto& action : group) {
        winUI::MenuEntry entry;
        entry.id = decimal(action.id);
        entry.label = action.label;
        entry.icon = actionIcon(action.id);
        entries.push_back(std::move(entry));
      }
    }
  }
  winUI::MenuEntry separator;
  separator.id = u"separator";
  separator.separator = true;
  entries.push_back(std::move(separator));
  winUI::MenuEntry signOut;
  signOut.id = u"signOut";
  signOut.label = accountState_.signOutAction.text;
  signOut.icon = winUI::MenuIconKind::signOut;
  signOut.enabled = accountState_.signOutAction.enabled;
  entries.push_back(std::move(signOut));
  return entries;
}

void AccountMenu::open() {
  if (closed_) return;
  // One account menu at a time: a menu still open (the button pressed by keys while it shows)
  // goes before the new one is built, or it would stay on the screen after a choice in the new.
  if (menu_ && menu_->isOpen()) {
    // Revoked before hiding, or the old menu's closing would queue a focus move to the button
    // while the new menu opens.
    menuClosed_.revoke();
    menu_->hide();
  }
  // Refreshed first, because buildEntries reads the actions from this state.
  if (const auto main = mainViewModel_.lock()) main->refresh();
  entries_ = buildEntries();
  menu_ = winUI::contextMenu(entries_, winUI::MenuOptions{});
  itemClicks_.clear();
  // A choice made in an earlier menu must not stop this one from returning the focus.
  itemChosen_ = false;
  const std::weak_ptr<AccountMenu> weak = weak_from_this();
  // Escape or a click outside hands the keyboard back to the account button; a chosen entry
  // leaves the focus to what it opens.
  menuClosed_ = menu_->closed.addRevocable([weak](const std::shared_ptr<winui::Object>&) {
    winui::invokeAsHandler([&] {
      const auto menu = weak.lock();
      if (!menu || menu->closed_) return;
      // Whether an entry was chosen is checked later, at low priority, so a click handled after
      // the flyout closed has still set itemChosen_ by then. The menu may go away meanwhile, hence
      // the second lock.
      menu->accountButton_->dispatcherQueue().tryEnqueue(winui::DispatcherQueuePriority::Low, [weak] {
        const auto later = weak.lock();
        if (later && !later->closed_ && !later->itemChosen_) later->accountButton_->focus(winui::FocusState::Programmatic);
      });
    });
  });
  for (const auto& base : menu_->items()) {
    auto item = std::dynamic_pointer_cast<winui::MenuFlyoutItem>(base);
    // Items without a text tag, such as a separator, have no id to choose by.
    if (!item || !item->tag().holds<std::u16string>()) continue;
    const std::u16string id = item->tag().get<std::u16string>();
    itemClicks_.push_back(
        item->click.addRevocable([weak, id](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
          winui::invokeAsHandler([&] {
            const auto menu = weak.lock();
            if (!menu || menu->closed_) return;
            // Set before choose, so that a choice that fails halfway still counts as one.
            menu->itemChosen_ = true;
            menu->choose(id);
          });
        }));
  }
  menu_->showAt(accountButton_);
}

void AccountMenu::choose(const std::u16string& id) {
  if (id == u"signOut") {
    viewModel_->requestSignOut();
    return;
  }
  // The id is looked up in the main state as it is now, not in entries_, so an action withdrawn
  // since the menu opened matches nothing.
  const auto main = mainViewModel_.lock();
  if (!main) return;
  for (const auto& group : main->state().navigation.secondaryActionGroups) {
    for (const auto& action : group) {
      if (decimal(action.id) != id) continue;
      if (action.id == mainContactAction) {
        openContact();
      } else {
        main->runSecondaryAction(action.id);
      }
    }
  }
}

void AccountMenu::openContact() {
  // One contact dialog at a time; it goes away through its Closed event.
  if (!contact_.makeForm || contactDialog_) return;
  dropContactFormOfAnotherAccount();
  // A kept draft is reopened as it was. The address is filled in for a new form only, so one
  // edited in the draft survives.
  if (!contactForm_) {
    contactForm_ = contact_.makeForm(accountState_.accountScope);
    if (!contactForm_) return;
    contactForm_->email = accountState_.email;
    contactFormScope_ = accountState_.accountScope;
  }
  const std::weak_ptr<AccountMenu> weak = weak_from_this();
  // The answer comes back together with its form, so contactAnswered can match the two even after
  // this dialog has gone.
  contactDialog_ = ContactDialog::open(accountButton_->xamlRoot(), contactForm_,
                                       [weak](const std::shared_ptr<IContactFormModel>& form, bool accepted) {
                                         if (const auto menu = weak.lock()) menu->contactAnswered(form, accepted);
                                       });
  // Apart from close, this handler is where contactDialog_ is emptied; until it runs, openContact
  // refuses another dialog.
  contactClosed_ = contactDialog_->dialog()->closed.addRevocable(
      [weak](const std::shared_ptr<winui::Object>&, const winui::ContentDialogClosedEventArgs&) {
        winui::invokeAsHandler([&] {
          const auto menu = weak.lock();
          if (!menu || menu->closed_) return;
          menu->contactClosed_.revoke();
          menu->contactDialog_.reset();
          menu->accountButton_->focus(winui::FocusState::Programmatic);
        });
      });
}

void AccountMenu::contactAnswered(const std::shared_ptr<IContactFormModel>& form, bool accepted) {
  // An answer for a form this menu no longer keeps (sent already, another account) is old news.
  if (closed_ || !form || form != contactForm_) return;
  // Recorded even when no dialog is open, so a draft reopened later shows the failure and not a
  // send still running.
  form->status = accepted ? ContactSendStatus::sent : ContactSendStatus::failed;
  if (!accepted) {
    if (contactDialog_) contactDialog_->refresh();
    return;
  }
  if (contact_.toast) contact_.toast->show(form->sentText, winUI::MessageStatus::success, u"", nullptr, {});
  // A sent message leaves no draft behind.
  contactForm_.reset();
  if (contactDialog_) contactDialog_->close();
}

void AccountMenu::onMyAccountUiStateChanged(const MyAccountUiState& state) {
  if (closed_) return;
  // Stored first, since both calls below read accountState_.
  accountState_ = state;
  dropContactFormOfAnotherAccount();
  syncDialog();
}

void AccountMenu::dropContactFormOfAnotherAccount() {
  // A draft (and its address) belongs to the account it was written under: another account, or
  // none, never sees it or sends it, and an answer still on its way for it is dropped.
  if (!contactForm_ || contactFormScope_ == accountState_.accountScope) return;
  contactForm_.reset();
  contactFormScope_.reset();
  if (contactDialog_) contactDialog_->close();
}

// A record with a dialog updates only the confirm button, a record alone shows a dialog, a dialog
// alone is hidden, and neither means nothing to do.
void AccountMenu::syncDialog() {
  const auto& record = accountState_.signOutDialog;
  if (record && dialog_) {
    dialog_->setIsPrimaryButtonEnabled(record->confirm.enabled);
  } else if (record) {
    showDialog(*record);
  } else if (dialog_) {
    // Detached before hiding, so the closed handler does not report a dismissal to the view model
    // for a dialog the state itself removed.
    auto shown = std::move(dialog_);
    dialogHandlers_.clear();
    shown->hide();
  }
}

void AccountMenu::showDialog(const MyAccountDialogUiState& record) {
  winUI::DialogOptions options;
  options.primaryKind = winUI::ButtonKind::destructive;
  // Enter answers with the default button, so it cancels and does not sign out.
  options.defaultButton = winui::ContentDialogButton::Close;
  options.confirmationLayout = true;
  dialog_ = winUI::contentDialog(accountButton_->xamlRoot(), record.title, record.message, record.confirm.text,
                                 record.cancel.text, options);
  // A dialog is shown in a popup outside the button's branch of the tree and would not inherit a
  // theme set there.
  dialog_->setRequestedTheme(accountButton_->actualTheme());
  dialog_->setIsPrimaryButtonEnabled(record.confirm.enabled);
  const std::weak_ptr<AccountMenu> weak = weak_from_this();
  dialogHandlers_.push_back(dialog_->primaryButtonClick.addRevocable(
      [weak](const std::shared_ptr<winui::Object>&, winui::ContentDialogButtonClickEventArgs& args) {
        // The dialog stays until the state drops it: a refused sign-out leaves it open.
        args.cancel = true;
        winui::invokeAsHandler([&] {
          const auto menu = weak.lock();
          if (menu && !menu->closed_) menu->viewModel_->confirmSignOut();
        });
      }));
  dialogHandlers_.push_back(dialog_->closing.addRevocable(
      [weak](const std::shared_ptr<winui::Object>&, const std::shared_ptr<winui::ContentDialogClosingEventArgs>& args) {
        winui::invokeAsHandler([&] {
          const auto menu = weak.lock();
          if (!menu || menu->closed_) return;
          // Read when closing is attempted, so a change made since the dialog opened counts.
          const auto& record = menu->accountState_.signOutDialog;
          if (record && !record->cancel.enabled) args->setCancel(true);
        });
      }));
  dialogHandlers_.push_back(dialog_->closed.addRevocable(
      [weak](const std::shared_ptr<winui::Object>&, const winui::ContentDialogClosedEventArgs&) {
        winui::invokeAsHandler([&] {
          const auto menu = weak.lock();
          if (!menu || menu->closed_) return;
          // Forgotten before dismissDialog, because the state change that call brings runs
          // syncDialog, which must not find a dialog to hide.
          menu->dialog_.reset();
          menu->dialogHandlers_.clear();
          menu->viewModel_->dismissDialog();
          menu->accountButton_->focus(winui::FocusState::Programmatic);
        });
      }));
  dialog_->showAsync();
}

void AccountMenu::close() {
  if (closed_) return;
  // Set first, so handlers set off by the hiding below return at once.
  closed_ = true;
  contactClosed_.revoke();
  if (contactDialog_) contactDialog_->close();
  contactDialog_.reset();
  // With the draft gone, a late answer matches no form.
  contactForm_.reset();
  connection_.reset();
  itemClicks_.clear();
  menuClosed_.revoke();
  // menu_ itself is kept, so menu() still returns the hidden flyout afterwards.
  if (menu_) menu_->hide();
  dialogHandlers_.clear();
  if (dialog_) dialog_->hide();
  dialog_.reset();
  viewModel_.reset();
}

}  // namespace murmurquill
