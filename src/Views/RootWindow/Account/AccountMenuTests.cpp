// The account menu in a window: its entries from the main and account states, the actions they
// run, and the sign-out confirmation dialog that follows the account state.

#include "Views/RootWindow/Account/AccountMenu.h"

#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "App/UiThread/DispatcherQueueSerialExecutor.h"
#include "ViewModels/RootWindow/Account/ContactUsViewModel.h"
#include "ViewModels/RootWindow/Account/MyAccountViewModel.h"
#include "ViewModels/RootWindow/MainViewModel.h"
#include "ViewModels/RootWindow/RootWindowTestSupport.h"
#include "Views/Shared/Controls/WinUI/KitTestSupport.h"
#include "Views/Shared/Controls/WinUI/ControlFoundations.h"
#include "Views/Shared/Controls/WinUI/Menus.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/ContentDialog.h"
#include "platform/winui/Menus.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Shapes.h"
#include "Views/RootWindow/Account/ContactDialog.h"
#include "platform/core/ThreadStart.h"
#include "platform/dialogs/FileDialogs.h"
#include "platform/fs/FsTestSupport.h"
#include "platform/imaging/ImagingTestSupport.h"

namespace murmurquill {
namespace {

namespace winui = platform::winui;
using namespace root_window_testing;

// Counts sign-outs, so a test can tell asking (still 0) from confirming (1).
class RecordingSignOut final : public IAccountSignOut {
 public:
  void signOut() override { ++calls; }
  int calls = 0;
};

// Keeps the requests; the test completes them as the client's worker would.
class RecordingFeedback final : public ISupportFeedbackService {
 public:
  // Takes ownership of the completion and returns without calling it, so the form stays in its
  // sending state until a test answers.
  void submitFeedback(std::string id, SupportFeedback feedback,
                      std::unique_ptr<ISupportFeedbackCallback> completion) override {
    ids.push_back(std::move(id));
    sent.push_back(std::move(feedback));
    completions.push_back(std::move(completion));
  }
  // The three vectors grow together: index 0 is the first send in each, index 1 the second.
  std::vector<std::string> ids;
  std::vector<SupportFeedback> sent;
  std::vector<std::unique_ptr<ISupportFeedbackCallback>> completions;
};

// Joins real main, account and contact view models to a scripted authentication source and
// recording services, so the tests drive the menu through its flyout items and dialog buttons and
// then look at the resulting state.
class AccountMenuTest : public winUI::testing::KitFixture {
 protected:
  AccountMenuTest() {
    auto snapshot = snapshotIn(AuthenticationState::signedIn);
    snapshot.profile->email = "ada@example.com";
    snapshot.accountId = "account-ada";
    // Set before the models are created, so they start out signed in as ada.
    authentication.setSilently(snapshot);
    main = MainViewModel::create(authentication, localizer, {&metrics, true});
    button = std::make_shared<winui::Button>();
    // The button has to be in a window, because the flyout is placed at it and both dialogs take
    // its XamlRoot.
    show(button);
    menu = AccountMenu::create(MyAccountViewModel::create(authentication, signOut, localizer, executor), button, main,
                               {[this](const std::optional<std::string>& accountScope) {
                                 return std::make_shared<ContactUsViewModel>(
                                     localizer, u"help@example.com",
                                     accountBoundFeedbackService(
                                         accountScope,
                                         [this](const std::string& scope) {
                                           // Asks for the account at the moment of sending, not
                                           // when the form was made: a form for "account-ada" gets
                                           // no service while "account-bo" is signed in.
                                           const auto now = authentication.snapshot();
                                           return now.state == AuthenticationState::signedIn && now.accountId == scope;
                                         },
                                         [this] { return &feedback; }),
                                     [this] { ++communityOpened; });
                               },
                                nullptr});
  }
  // Closed while all members are still alive. They are destroyed in reverse order, feedback before
  // menu, and the form maker's callbacks reach feedback through this fixture.
  ~AccountMenuTest() override { menu->close(); }

  // Searches the flyout itself and not entries(), so a test presses what was really built. It
  // needs an earlier open(), since menu() is null before that, and returns null for an unknown id.
  std::shared_ptr<winui::MenuFlyoutItem> item(std::u16string_view id) {
    for (const auto& base : menu->menu()->items()) {
      auto found = std::dynamic_pointer_cast<winui::MenuFlyoutItem>(base);
      if (found && found->tag().holds<std::u16string>() && found->tag().get<std::u16string>() == id) return found;
    }
    return nullptr;
  }
  // Raises the item's click and then runs the queue, so work posted by the choice is finished on
  // return. A failed ASSERT here leaves only this helper, and the calling test goes on.
  void choose(std::u16string_view id) {
    auto found = item(id);
    ASSERT_TRUE(found) << std::string(id.begin(), id.end());
    found->invoke();
    ui.queue().runUntilIdle();
  }
  // Presses a button of the confirmation by its template part name. The settling lets a closing
  // dialog reach its closed event, which is what clears signOutDialog().
  void pressDialog(std::u16string_view part) {
    auto pressed = winUI::findTemplatePart<winui::Button>(menu->signOutDialog(), part);
    ASSERT_TRUE(pressed);
    pressed->invoke();
    settle();
  }
  // Valid only while a contact dialog is open, as contactDialog() is dereferenced unchecked.
  std::shared_ptr<winui::Button> contactPart(std::u16string_view part) {
    return winUI::findTemplatePart<winui::Button>(menu->contactDialog()->dialog(), part);
  }
  void pressContact(std::u16string_view part) {
    auto pressed = contactPart(part);
    ASSERT_TRUE(pressed);
    pressed->invoke();
    settle();
  }
  // Opens the contact dialog and sends a message; the answer is the test's to give.
  std::shared_ptr<ContactDialog> sendContactMessage() {
    menu->open();
    // The contact action has the id 2, spelled as the menu spells it.
    choose(u"2");
    auto contact = menu->contactDialog();
    // ASSERT macros need a void function, so this one expects and then returns null for the caller
    // to check.
    EXPECT_NE(contact, nullptr);
    if (!contact) return nullptr;
    contact->messageBox()->setText(u"The widget froze.");
    // Runs the queue between typing and pressing, so the dialog has taken up the text before Send
    // is pressed.
    ui.queue().runUntilIdle();
    pressContact(u"PrimaryButton");
    return contact;
  }
  void answerContact(std::size_t index, bool accepted) {
    ASSERT_LT(index, feedback.completions.size());
    // Completed on another thread, as a worker would do it, and joined first, so the answer has
    // been handed over before settle runs the queue.
    std::thread([&] { feedback.completions[index]->complete(accepted); }).join();
    settle();
  }
  // Runs the UI thread until the pick has ended: its chooser answered and the chosen file, read
  // away from the UI thread, came back (within the tests' bound).
  void finishPick(const std::shared_ptr<ContactDialog>& contact) {
    // The read's end is handed to the UI thread's queue, which wakes the wait.
    ASSERT_TRUE(ui.queue().runUntil([&] { return !contact->pickingScreenshot(); }, std::chrono::seconds(30),
                                    std::chrono::milliseconds(5)))
        << "the chosen screenshot was never read";
  }
  // Runs the dialog's closing animation to its end.
  void settle() {
    // The first run starts the animation, the advance moves the queue's clock past it, and the
    // last run delivers what its end has queued, such as the closed event.
    ui.queue().runUntilIdle();
    ui.queue().advanceBy(winui::TimeSpan{10'000'000});
    ui.queue().runUntilIdle();
  }

  // The sources and recorders up to signOut are declared before main and menu, which keep using
  // them, so they are destroyed after both.
  testing::ScriptedAuthenticationStateSource authentication;
  KeyLocalizer localizer;
  DispatcherQueueSerialExecutor executor{winui::DispatcherQueue::getForCurrentThread()};
  testing::RecordingMetrics metrics;
  RecordingSignOut signOut;
  std::shared_ptr<MainViewModel> main;
  std::shared_ptr<winui::Button> button;
  std::shared_ptr<AccountMenu> menu;
  RecordingFeedback feedback;
  int communityOpened = 0;
};

TEST_F(AccountMenuTest, ListsTheAccountTheSecondaryActionsAndSignOut) {
  menu->open();
  ui.queue().runUntilIdle();
  const auto& entries = menu->entries();
  std::vector<std::u16string> ids;
  for (const auto& entry : entries) ids.push_back(entry.id);
  // The main state offers the actions 0 and 2 here. Action 1, for which the menu also has an icon,
  // is not among them, and no separator stands between actions.
  EXPECT_EQ(ids, (std::vector<std::u16string>{u"identity", u"0", u"2", u"separator", u"signOut"}));
  EXPECT_EQ(entries[0].label, u"ada@example.com");
  EXPECT_FALSE(entries[0].enabled);
  // The indexes follow the list above: 1 is Settings, 2 Contact and 4 signing out.
  EXPECT_EQ(entries[1].icon, winUI::MenuIconKind::gear);
  EXPECT_EQ(entries[2].icon, winUI::MenuIconKind::messageQuestion);
  EXPECT_EQ(entries[4].icon, winUI::MenuIconKind::signOut);
  EXPECT_TRUE(entries[4].enabled);

  choose(u"0");
  EXPECT_EQ(main->state().secondaryPage, MainSecondaryPage::Settings) << "Settings opens";
  // Entries and items are made anew by each opening, so the second choice needs its own.
  menu->open();
  choose(u"2");
  ASSERT_NE(menu->contactDialog(), nullptr) << "Contact opens the contact dialog";
  EXPECT_EQ(menu->contactDialog()->emailBox()->text(), u"ada@example.com") << "the account's address to start with";
}

TEST_F(AccountMenuTest, SignOutAsksFirstAndTheDialogFollowsTheAccountState) {
  menu->open();
  choose(u"signOut");
  ASSERT_TRUE(menu->signOutDialog());
  EXPECT_TRUE(menu->signOutDialog()->isShowing());
  // Choosing the entry only raises the question.
  EXPECT_EQ(signOut.calls, 0);

  pressDialog(u"CloseButton");
  EXPECT_FALSE(menu->signOutDialog()) << "cancelled";
  // The state must lose its record as well, or the next account state change would bring the
  // dialog back through syncDialog.
  EXPECT_FALSE(menu->accountState().signOutDialog);

  menu->open();
  choose(u"signOut");
  ASSERT_TRUE(menu->signOutDialog());
  pressDialog(u"PrimaryButton");
  EXPECT_EQ(signOut.calls, 1);
  // The primary button's own closing is cancelled by its handler, so the dialog is gone only
  // because the state dropped its record.
  EXPECT_FALSE(menu->signOutDialog()) << "the confirmed sign-out removes the dialog";

  // Signing out: the entry is disabled.
  authentication.publish(snapshotIn(AuthenticationState::signingOut));
  menu->open();
  // Sign-out is the last entry built, and the entries were built after the new state was
  // published.
  EXPECT_FALSE(menu->entries().back().enabled);
}

TEST_F(AccountMenuTest, TheContactDialogSendsAndAFailedSendRetriesWithTheSameId) {
  menu->open();
  choose(u"2");
  auto contact = menu->contactDialog();
  ASSERT_NE(contact, nullptr);
  // The spaces around the text must not reach the service, which is checked on the sent message
  // below.
  contact->messageBox()->setText(u"  The widget froze.  ");
  ui.queue().runUntilIdle();
  // Checked before pressing, so the same property being false later shows that sending disabled
  // it.
  ASSERT_TRUE(contact->dialog()->get<bool>(winui::ContentDialog::IsPrimaryButtonEnabledProperty()));
  pressContact(u"PrimaryButton");
  ASSERT_EQ(feedback.sent.size(), 1u);
  EXPECT_EQ(feedback.sent[0].message, "The widget froze.");
  EXPECT_EQ(feedback.sent[0].replyEmail, "ada@example.com");
  EXPECT_FALSE(contact->dialog()->get<bool>(winui::ContentDialog::IsPrimaryButtonEnabledProperty()))
      << "not twice while it goes out";

  // The client's worker reports a failure: the dialog offers a retry with the same id.
  std::thread([&] { feedback.completions[0]->complete(false); }).join();
  settle();
  // The test localizer gives back the key itself, so texts are compared by key.
  EXPECT_EQ(contact->errorText()->text(), u"Common_ErrorGeneric");
  pressContact(u"PrimaryButton");
  ASSERT_EQ(feedback.ids.size(), 2u);
  // A repeat under the same id can be recognised as the same message by whoever receives it.
  EXPECT_EQ(feedback.ids[1], feedback.ids[0]);
  // The retry has its own completion at index 1; the first one has already been answered.
  std::thread([&] { feedback.completions[1]->complete(true); }).join();
  settle();
  EXPECT_FALSE(contact->dialog()->isShowing()) << "sent: the dialog closes";
  EXPECT_FALSE(menu->contactForm()) << "and no draft is kept";
}

TEST_F(AccountMenuTest, WhileSendingTheDialogStaysItsCancelIsDisabledAndSendShowsItsLoadingLook) {
  const auto contact = sendContactMessage();
  ASSERT_TRUE(contact);
  ASSERT_EQ(feedback.completions.size(), 1u);
  ASSERT_TRUE(contactPart(u"CloseButton"));
  EXPECT_FALSE(contactPart(u"CloseButton")->isEnabled()) << "Cancel is disabled while sending";
  // While sending, the button's content is a panel; a plain text content would make this cast
  // null.
  EXPECT_TRUE(winui::as<winui::StackPanel>(contactPart(u"PrimaryButton")->content().object()))
      << "Send shows its loading look";
  // hide() goes through the closing event and can be refused. ContactDialog::close, used by the
  // next test, gets through even while a message is being sent.
  contact->dialog()->hide();  // Escape or a tap outside
  settle();
  EXPECT_TRUE(contact->dialog()->isShowing()) << "closing is refused while the message goes out";
  EXPECT_EQ(menu->contactDialog(), contact);

  // A failure is given because a success would close the dialog by itself and leave no Cancel to
  // press.
  answerContact(0, false);
  EXPECT_TRUE(contactPart(u"CloseButton")->isEnabled());
  pressContact(u"CloseButton");
  EXPECT_FALSE(contact->dialog()->isShowing()) << "after the answer Cancel closes it";
  EXPECT_EQ(menu->contactDialog(), nullptr);
  // The menu's handler for the contact dialog's closed event sets this focus.
  EXPECT_NE(button->focusState(), winui::FocusState::Unfocused) << "focus back on the account button";
}

TEST_F(AccountMenuTest, AnAnswerThatArrivesAfterTheDialogWentStillReachesTheForm) {
  const auto contact = sendContactMessage();
  ASSERT_TRUE(contact);
  // Held by the test too, so its status can still be read once the menu has dropped the draft.
  const auto form = menu->contactForm();
  contact->close();  // the dialog goes while the message is on its way
  settle();
  EXPECT_EQ(menu->contactDialog(), nullptr);

  // With no dialog open, contactAnswered records the status and has nothing to refresh.
  answerContact(0, false);
  EXPECT_EQ(form->status, ContactSendStatus::failed) << "the form does not stay sending";
  menu->open();
  choose(u"2");
  // The same draft is shown again, so its failed status brings both the error text and an enabled
  // Send.
  ASSERT_TRUE(menu->contactDialog());
  EXPECT_TRUE(menu->contactDialog()->dialog()->get<bool>(winui::ContentDialog::IsPrimaryButtonEnabledProperty()))
      << "the reopened dialog offers a retry";
  EXPECT_EQ(menu->contactDialog()->errorText()->text(), u"Common_ErrorGeneric");

  // Sent while the dialog is gone again: the draft is dropped.
  pressContact(u"PrimaryButton");
  ASSERT_EQ(feedback.completions.size(), 2u);
  menu->contactDialog()->close();
  settle();
  // Index 1 is the retry; the first send was answered above.
  answerContact(1, true);
  EXPECT_EQ(form->status, ContactSendStatus::sent);
  EXPECT_FALSE(menu->contactForm()) << "a sent message leaves no draft";
}

TEST_F(AccountMenuTest, TheContactDraftBelongsToTheAccountItWasWrittenUnder) {
  // Each row is an account state published while ada's message is on its way, with kept telling
  // whether the draft and its dialog survive it.
  struct Case {
    const char* name;
    AuthenticationState state;
    std::optional<std::string> accountId;
    const char* email;
    bool kept;
  };
  // The account id decides, not the address: the last row names ada's address again, yet without
  // an account id the draft goes.
  const Case cases[] = {
      {"the same account, its profile refreshed", AuthenticationState::signedIn, "account-ada", "ada@example.com", true},
      {"another account signed in", AuthenticationState::signedIn, "account-bo", "bo@example.com", false},
      {"signed out", AuthenticationState::signedOut, std::nullopt, "ada@example.com", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts again as ada. After the second row this also drops the draft opened under
    // bo, while the failed draft kept by the first row is simply sent again by the second.
    auto ada = snapshotIn(AuthenticationState::signedIn);
    ada.profile->email = "ada@example.com";
    ada.accountId = "account-ada";
    authentication.publish(ada);
    settle();
    const auto contact = sendContactMessage();  // on its way when the account changes
    ASSERT_TRUE(contact);
    const auto form = menu->contactForm();
    ASSERT_TRUE(form);
    // Completions pile up over the rows, 1, 2 and then 3, so the newest is at sends - 1.
    const auto sends = feedback.completions.size();

    auto next = snapshotIn(c.state);
    // A snapshot may come without a profile, and then there is no address to set.
    if (next.profile) next.profile->email = c.email;
    next.accountId = c.accountId;
    authentication.publish(next);
    settle();
    EXPECT_EQ(menu->contactForm() == form, c.kept);
    EXPECT_EQ(menu->contactDialog() != nullptr, c.kept) << "an open dialog of another account's draft closes";
    // The late answer carries the old form, which contactAnswered compares with the one the menu
    // holds now.
    answerContact(sends - 1, false);
    EXPECT_EQ(menu->contactForm() == form, c.kept) << "a late answer does not bring the draft back";
    // Only a second signed-in account has a form of its own to look at, so the signed-out row
    // skips this.
    if (!c.kept && c.state == AuthenticationState::signedIn) {
      menu->open();
      choose(u"2");
      ASSERT_TRUE(menu->contactDialog());
      EXPECT_NE(menu->contactForm(), form) << "a fresh form";
      EXPECT_EQ(menu->contactDialog()->messageBox()->text(), u"") << "the other account's message is gone";
      EXPECT_EQ(menu->contactDialog()->emailBox()->text(), u"bo@example.com");
    }
    // A dialog left open would make openContact refuse the next row's, which would then work on
    // the old one.
    if (menu->contactDialog()) {
      menu->contactDialog()->close();
      settle();
    }
  }
}

// Send pressed after the account changed but before the menu heard of it: the draft of the first
// account must not go out through the second one's session.
TEST_F(AccountMenuTest, ASendAfterTheAccountChangedFailsAndSendsNothing) {
  menu->open();
  choose(u"2");
  const auto contact = menu->contactDialog();
  ASSERT_TRUE(contact);
  contact->messageBox()->setText(u"The widget froze.");
  ui.queue().runUntilIdle();
  auto bo = snapshotIn(AuthenticationState::signedIn);
  bo.profile->email = "bo@example.com";
  bo.accountId = "account-bo";
  // No change is announced, so the menu still holds ada's state and keeps the draft; only the
  // check made when sending can stop it.
  authentication.setSilently(bo);
  pressContact(u"PrimaryButton");
  EXPECT_TRUE(feedback.sent.empty()) << "the message went out as another account's";
  // The refusal comes back as a failed send, so the draft stays and can be retried.
  EXPECT_EQ(menu->contactForm()->status, ContactSendStatus::failed);
  EXPECT_EQ(contact->errorText()->text(), u"Common_ErrorGeneric");

  auto ada = snapshotIn(AuthenticationState::signedIn);
  ada.profile->email = "ada@example.com";
  ada.accountId = "account-ada";
  authentication.setSilently(ada);
  // The form is bound to the account id, so it can send again once that account is back, without
  // being made anew.
  pressContact(u"PrimaryButton");
  EXPECT_EQ(feedback.sent.size(), 1u) << "under its own account again it goes";
}

// Closing the contact dialog while its chosen file is still being read must leave alone a chooser
// that another page shows meanwhile (the calendar export's), and the reader ends with the dialog.
TEST_F(AccountMenuTest, ClosingTheContactDialogLeavesAnotherPagesChooserOpen) {
  platform::testing::TempFolder folder;
  // A file whose read waits until the test writes it: the pick stays in its reading step.
  const auto slow = folder.path() / "slow.png";
  // Opening a FIFO for reading blocks until someone opens it for writing, which holds the reader
  // without any timing.
  ASSERT_EQ(::mkfifo(slow.c_str(), 0600), 0);
  std::mutex mutex;
  std::condition_variable changed;
  // Both flags are guarded by mutex and announced through changed: otherShowing tells the test
  // that the second chooser is up, release lets that chooser answer.
  bool otherShowing = false;
  bool release = false;
  platform::dialogs::ScopedFileDialogScript person([&](const platform::dialogs::FileDialogRequest& request) {
    // The contact dialog's chooser opens a file and is answered at once; the other page's saves
    // one and waits below.
    if (request.kind == platform::dialogs::FileDialogKind::open) return platform::dialogs::FileDialogAnswer::chosen(slow);
    std::unique_lock lock(mutex);
    otherShowing = true;
    changed.notify_all();
    // The wait is bounded, so a failing test ends and does not hang.
    changed.wait_for(lock, std::chrono::seconds(30), [&] { return release; });
    return platform::dialogs::FileDialogAnswer::chosen("/home/a/event.ics");
  });
  menu->open();
  choose(u"2");
  const auto contact = menu->contactDialog();
  ASSERT_TRUE(contact);
  contact->toggleScreenshot();
  ui.queue().runUntilIdle();
  ASSERT_TRUE(contact->pickingScreenshot()) << "the chosen file is being read";

  std::optional<std::filesystem::path> other;
  // Runs on its own thread because its answer is held back, while this thread still has to close
  // the dialog.
  std::thread page([&] {
    other = platform::dialogs::showFileDialog({platform::dialogs::FileDialogKind::save, 0,
                                               {{u"iCalendar (*.ics)", u"*.ics"}}, u"ics", u"event.ics"});
  });
  {
    std::unique_lock lock(mutex);
    // The dialog may be closed only once the other chooser really shows, or the test would prove
    // nothing.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return otherShowing; }));
  }
  contact->close();
  {
    std::lock_guard lock(mutex);
    // Changed under the lock, so the waiting chooser cannot miss it between testing the flag and
    // going to sleep.
    release = true;
  }
  changed.notify_all();
  // Joined before other is read, since that thread writes it.
  page.join();
  EXPECT_EQ(other, std::filesystem::path("/home/a/event.ics")) << "the other page's chooser was ended";

  // The temporary stream opens the FIFO, which releases the blocked reader, and closes it at the
  // end of the statement, which gives the reader its end of file.
  std::ofstream(slow) << "not a picture";
  finishPick(contact);
  // Closing the dialog keeps the draft, so the form is still there to be checked.
  EXPECT_FALSE(menu->contactForm()->hasAttachment()) << "a closed dialog takes nothing";
}

// No thread to read the chosen file with: the pick ends as a failed attempt instead of running
// for good (which would keep Send disabled), and the next pick reads the file.
TEST_F(AccountMenuTest, AScreenshotThatCannotBeReadForWantOfAThreadEndsThePick) {
  platform::testing::TempFolder folder;
  const auto png = folder.path() / "shot.png";
  // A valid picture, so the missing thread is the only reason for the first pick to fail.
  platform::testing::writeFileBytes(png, platform::imaging::testing::solidPng(4, 4));
  platform::dialogs::ScopedFileDialogScript person(
      [&](const platform::dialogs::FileDialogRequest&) { return platform::dialogs::FileDialogAnswer::chosen(png); });
  menu->open();
  choose(u"2");
  const auto contact = menu->contactDialog();
  ASSERT_TRUE(contact);
  {
    // Worker threads are refused only inside this block; the second pick gets one again.
    const platform::ScopedThreadStartRefusals refused({.role = platform::ThreadRole::worker});
    contact->toggleScreenshot();
    ui.queue().runUntilIdle();
  }
  // Nothing is waited for here: with no reader started, one run of the queue must be enough to end
  // the pick.
  EXPECT_FALSE(contact->pickingScreenshot()) << "the pick never ends";
  EXPECT_FALSE(menu->contactForm()->hasAttachment());
  EXPECT_EQ(contact->errorText()->text(), u"Contact_ScreenshotError");
  contact->toggleScreenshot();
  finishPick(contact);
  EXPECT_TRUE(menu->contactForm()->hasAttachment());
  // The successful pick also clears the error left by the first.
  EXPECT_EQ(contact->errorText()->text(), u"");
}

TEST_F(AccountMenuTest, TheMenuClosedWithoutAChoiceGivesTheFocusBackToTheAccountButton) {
  menu->open();
  ui.queue().runUntilIdle();
  choose(u"0");  // Settings: the focus is left to the page it opens
  // Lets the low-priority focus check have its turn; without it the expectation below would hold
  // merely because the check had not run yet.
  settle();
  EXPECT_EQ(button->focusState(), winui::FocusState::Unfocused);

  menu->open();
  ui.queue().runUntilIdle();
  // Makes sure that hiding really closes an open menu.
  ASSERT_TRUE(menu->menu()->isOpen());
  menu->menu()->hide();  // Escape or a click outside
  settle();
  EXPECT_NE(button->focusState(), winui::FocusState::Unfocused);
}

TEST_F(AccountMenuTest, OpeningAgainWhileTheMenuShowsLeavesOneMenuOpen) {
  // The account button pressed by keys while its menu shows: the earlier menu goes, so nothing
  // of it stays on the screen after a choice in the new one.
  menu->open();
  ui.queue().runUntilIdle();
  // Keeps the first flyout alive and reachable after the menu has replaced it.
  const auto first = menu->menu();
  menu->open();
  ui.queue().runUntilIdle();
  ASSERT_NE(menu->menu(), first);
  EXPECT_FALSE(first->isOpen());
  // The helper looks in menu(), so this chooses from the second flyout.
  choose(u"0");
  settle();
  // Asks the whole window for popups, so a leftover would be found even if the menu had lost track
  // of it.
  EXPECT_TRUE(winui::openPopupsForXamlRoot(*button->xamlRoot()).empty()) << "a menu is left open";
  EXPECT_EQ(main->state().secondaryPage, MainSecondaryPage::Settings);
}

TEST_F(AccountMenuTest, AfterCloseNothingRuns) {
  menu->open();
  // Taken before closing and held, so their clicks can still be raised afterwards.
  auto settings = item(u"0");
  auto signOutItem = item(u"signOut");
  menu->close();
  settings->invoke();
  signOutItem->invoke();
  ui.queue().runUntilIdle();
  // None is the state with no secondary page, so the Settings click ran nothing; the sign-out
  // click likewise brought no confirmation.
  EXPECT_EQ(main->state().secondaryPage, MainSecondaryPage::None);
  EXPECT_FALSE(menu->signOutDialog());
}

TEST_F(AccountMenuTest, AScreenshotIsChosenWithTheFileDialogCheckedAndRemoved) {
  platform::testing::TempFolder folder;
  const auto png = folder.path() / "shot.png";
  platform::testing::writeFileBytes(png, platform::imaging::testing::solidPng(4, 4));
  // The name ends in .png but the content begins like a GIF, so the refusal must come from looking
  // at the bytes.
  const auto gif = folder.path() / "anim.png";
  platform::testing::writeFileBytes(gif, "GIF89a\x01\x00\x01\x00");
  // Captured by reference: each assignment below decides what the next chooser returns, and an
  // empty path stands for cancelling.
  std::filesystem::path chosen;
  platform::dialogs::ScopedFileDialogScript person([&](const platform::dialogs::FileDialogRequest& request) {
    EXPECT_EQ(request.kind, platform::dialogs::FileDialogKind::open);
    return chosen.empty() ? platform::dialogs::FileDialogAnswer::cancelled()
                          : platform::dialogs::FileDialogAnswer::chosen(chosen);
  });
  menu->open();
  choose(u"2");
  auto contact = menu->contactDialog();
  ASSERT_NE(contact, nullptr);
  // Moves the focus off the screenshot button, so finding it there later shows that the dialog put
  // it back.
  contact->messageBox()->focus(winui::FocusState::Programmatic);
  contact->toggleScreenshot();  // cancelled: nothing changes
  ui.queue().runUntilIdle();
  EXPECT_FALSE(menu->contactForm()->hasAttachment());
  EXPECT_EQ(contact->errorText()->text(), u"");
  EXPECT_NE(contact->screenshotButton()->focusState(), winui::FocusState::Unfocused) << "focus back after a cancel";
  chosen = gif;
  contact->toggleScreenshot();
  finishPick(contact);
  EXPECT_FALSE(menu->contactForm()->hasAttachment());
  EXPECT_EQ(contact->errorText()->text(), u"Contact_ScreenshotError");
  chosen = png;
  contact->toggleScreenshot();
  // Checked before the queue runs again, so an attachment set directly by the call would be
  // noticed.
  EXPECT_FALSE(menu->contactForm()->hasAttachment()) << "the outcome comes later, through the UI thread's queue";
  finishPick(contact);
  ASSERT_TRUE(menu->contactForm()->hasAttachment());
  // Only the file name is kept, without its folder.
  EXPECT_EQ(menu->contactForm()->attachmentName, u"shot.png");
  EXPECT_NE(contact->removeScreenshotButton()->focusState(), winui::FocusState::Unfocused)
      << "and on the remove button after a pick";
  EXPECT_EQ(contact->errorText()->text(), u"");
  // The chip names the file it holds beside its own remove button; the add button gives way.
  const auto shown = [](const auto& element) { return element->visibility() == winui::Visibility::Visible; };
  EXPECT_EQ(contact->attachmentName()->text(), u"shot.png") << "the chosen file is named";
  EXPECT_TRUE(shown(contact->removeScreenshotButton()));
  EXPECT_FALSE(shown(contact->screenshotButton()));
  EXPECT_EQ(winui::AutomationProperties::getName(*contact->removeScreenshotButton()), u"Contact_Remove");
  EXPECT_EQ(winui::AutomationProperties::getName(*contact->screenshotButton()), u"Contact_Add");
  contact->removeScreenshotButton()->invoke();
  ui.queue().runUntilIdle();
  EXPECT_FALSE(menu->contactForm()->hasAttachment()) << "its remove button removes it";
  // The label goes back to the invitation to add a file once the attachment is gone.
  EXPECT_EQ(contact->attachmentName()->text(), u"Contact_Add");
  EXPECT_FALSE(shown(contact->removeScreenshotButton()));
  EXPECT_TRUE(shown(contact->screenshotButton()));
  EXPECT_NE(contact->screenshotButton()->focusState(), winui::FocusState::Unfocused) << "focus on the add button";
  // Three choosers were shown, for the cancel, the GIF and the PNG; removing added no fourth.
  EXPECT_EQ(person.requests().size(), 3u) << "the removal asked the chooser nothing";
}

TEST_F(AccountMenuTest, TheCommunityButtonOpensTheCommunityAndLeavesTheDraft) {
  menu->open();
  choose(u"2");
  auto contact = menu->contactDialog();
  ASSERT_NE(contact, nullptr);
  // Text in the draft, so the test can see that leaving for the community does not lose it.
  contact->messageBox()->setText(u"Half a thought");
  ui.queue().runUntilIdle();
  auto community = contact->communityButton();
  ASSERT_TRUE(community);
  // Found by name from the dialog's root, which a button that was created but never placed would
  // fail.
  EXPECT_EQ(winUI::findNamed<winui::Button>(contact->dialog(), u"ContactCommunity"), community)
      << "the button is in the dialog's tree";
  EXPECT_EQ(winui::AutomationProperties::getName(*community), u"Main_JoinDiscordAction");
  community->invoke();
  ui.queue().runUntilIdle();
  EXPECT_EQ(communityOpened, 1);
  EXPECT_TRUE(contact->dialog()->isShowing()) << "the dialog and its draft stay";
  EXPECT_EQ(menu->contactForm()->message, u"Half a thought");
  EXPECT_TRUE(feedback.sent.empty());
}

TEST_F(AccountMenuTest, WithoutAFileChooserTheScreenshotButtonSaysSoAndANewPickStartsClean) {
  // Captured by reference, so each assignment below is the outcome of the next pick.
  platform::dialogs::FileDialogAnswer answer = platform::dialogs::FileDialogAnswer::failed(
      platform::dialogs::fileDialogUnavailable);
  platform::dialogs::ScopedFileDialogScript person([&](const platform::dialogs::FileDialogRequest&) { return answer; });
  menu->open();
  choose(u"2");
  auto contact = menu->contactDialog();
  ASSERT_NE(contact, nullptr);
  contact->toggleScreenshot();
  ui.queue().runUntilIdle();
  EXPECT_EQ(contact->errorText()->text(), u"Contact_NoFileChooser");
  EXPECT_EQ(contact->errorText()->visibility(), winui::Visibility::Visible);
  // A chooser that exists but fails gets the general screenshot error, not the text for a missing
  // one.
  answer = platform::dialogs::FileDialogAnswer::failed(platform::dialogs::fileDialogFailed);
  contact->toggleScreenshot();
  ui.queue().runUntilIdle();
  EXPECT_EQ(contact->errorText()->text(), u"Contact_ScreenshotError") << "another failure says its own";
  answer = platform::dialogs::FileDialogAnswer::cancelled();
  contact->toggleScreenshot();
  ui.queue().runUntilIdle();
  EXPECT_EQ(contact->errorText()->text(), u"") << "a cancelled pick leaves no old refusal behind";
  // The emptied error line is also collapsed, so it takes up no space.
  EXPECT_EQ(contact->errorText()->visibility(), winui::Visibility::Collapsed);
}

TEST_F(AccountMenuTest, AContactDialogHiddenWhileTheFileDialogShowsTakesNoScreenshot) {
  platform::testing::TempFolder folder;
  const auto png = folder.path() / "shot.png";
  platform::testing::writeFileBytes(png, platform::imaging::testing::solidPng(4, 4));
  // Declared before the script that captures it by reference, and set before the pick starts, so
  // the script never runs with a null dialog.
  std::shared_ptr<ContactDialog> contact;
  platform::dialogs::ScopedFileDialogScript person([&](const platform::dialogs::FileDialogRequest&) {
    contact->dialog()->hide();  // the contact dialog closes while the chooser is up
    // A good picture is still returned, so only the closed dialog can explain why nothing is
    // attached.
    return platform::dialogs::FileDialogAnswer::chosen(png);
  });
  menu->open();
  choose(u"2");
  contact = menu->contactDialog();
  ASSERT_NE(contact, nullptr);
  contact->toggleScreenshot();
  ui.queue().runUntilIdle();
  EXPECT_FALSE(menu->contactForm()->hasAttachment());
  // The name has to stay empty as well, or the reopened draft could show a file it does not hold.
  EXPECT_TRUE(menu->contactForm()->attachmentName.empty());
}

}  // namespace
}  // namespace murmurquill
