// The My Account view model: identity and member-since texts, connected providers, the sign-out
// confirmation and its error line.

#include "ViewModels/RootWindow/Account/MyAccountViewModel.h"

#include <gtest/gtest.h>

#include <map>

#include "Services/Authentication/AuthenticationTestSupport.h"
#include "Services/Foundation/Configuration/StringLocalizer.h"
#include "Services/Foundation/Threading/SerialExecutorTestSupport.h"
#include "platform/core/LocaleFormat.h"

namespace murmurquill {
namespace {

// Unknown keys come back as their own names, so the assertions can use the keys. Only the
// member-since format needs a real text, because its placeholder is filled in.
class TableLocalizer final : public IStringLocalizer {
 public:
  std::u16string localize(std::string_view key) const override {
    const auto found = texts.find(std::string(key));
    return found != texts.end() ? found->second : std::u16string(key.begin(), key.end());
  }
  std::map<std::string, std::u16string> texts{{"MyAccount_MemberSinceFormat", u"Member since {0}"}};
};

class RecordingSignOut final : public IAccountSignOut {
 public:
  void signOut() override { ++calls; }
  int calls = 0;
};

class RecordingObserver final : public IMyAccountUiStateObserver {
 public:
  void onMyAccountUiStateChanged(const MyAccountUiState& state) override { seen.push_back(state); }
  std::vector<MyAccountUiState> seen;
};

// A settled, signed-in account. The operation is set to none because a picture update counts as
// finished only in a snapshot without a running operation.
AuthenticationSnapshot signedIn() {
  auto s = testing::signedInSnapshot("user_a");
  s.operation = AuthenticationOperation::none;
  s.profile->displayName = "Ada Lovelace";
  s.profile->email = "ada@example.com";
  return s;
}

// Wires a model to scripted surroundings. The members are destroyed in reverse order, so the
// connection and the model go before the executor, state source, sign-out and localizer that the
// model refers to.
struct Harness {
  explicit Harness(AuthenticationSnapshot first = signedIn()) {
    // Set before the model is made, because its constructor reads the current snapshot.
    authentication.setSilently(first);
    model = MyAccountViewModel::create(authentication, signOut, localizer, ui);
    connection = model->addObserver(observer);
  }
  // Reads the model directly and leaves the executor alone, so it shows a change before any
  // observer has heard of it.
  MyAccountUiState state() const { return model->uiState(); }
  // What the observer heard once the UI executor ran what was posted to it.
  const std::vector<MyAccountUiState>& seen() {
    ui.runUntilIdle();
    return observer->seen;
  }
  ManualSerialExecutor ui;
  testing::ScriptedAuthenticationStateSource authentication;
  RecordingSignOut signOut;
  TableLocalizer localizer;
  // Held here because the model is given only a weak reference; without this owner the observer
  // would be gone at once.
  std::shared_ptr<RecordingObserver> observer = std::make_shared<RecordingObserver>();
  std::shared_ptr<MyAccountViewModel> model;
  ObserverConnection connection;
};

// The locale and time zone are pinned because both affect the month shown. 100,000,000,000 is one
// above the seconds limit, so it is read as milliseconds and falls in 1973, while 9,999,999,999 is
// read as seconds and falls in 2286.
TEST(MyAccountViewModel, MemberSinceCountsSmallValuesAsSecondsInTheUsersLocale) {
  const platform::ScopedLocaleOverride pinned({"en_US", "UTC", std::nullopt});
  TableLocalizer localizer;
  struct Case {
    std::optional<std::int64_t> value;
    std::u16string text;
  };
  // The two values starting with 1.7 are the same instant in seconds and in milliseconds. The
  // large negative one lies millions of years back, cannot be shown as a date and gets the same
  // text as a missing value.
  for (const Case& c : std::vector<Case>{{9'999'999'999, u"Member since Nov 2286"},
                                         {100'000'000'000, u"Member since Mar 1973"},
                                         {1'700'000'000, u"Member since Nov 2023"},
                                         {1'700'000'000'000, u"Member since Nov 2023"},
                                         {std::nullopt, u"MyAccount_Member"},
                                         {std::int64_t{-99'999'999'999'999'999}, u"MyAccount_Member"}}) {
    EXPECT_EQ(memberSinceText(c.value, localizer), c.text) << (c.value ? *c.value : 0);
  }
  localizer.texts["MyAccount_MemberSinceFormat"] = u"{0} / {0}";
  EXPECT_EQ(memberSinceText(1'700'000'000, localizer), u"Nov 2023 / {0}") << "only the first placeholder";
}

// Covers known ids with and without the prefix, other ids with their first letter raised, and ids
// that leave no name. The last row ends in an incomplete UTF-8 sequence, so its conversion fails
// and the general account text is used.
TEST(MyAccountViewModel, ProviderNamesAndKinds) {
  TableLocalizer localizer;
  struct Case {
    std::string id;
    std::u16string name;
    std::int32_t kind;
  };
  for (const Case& c : std::vector<Case>{{"google", u"MyAccount_ProviderGoogle", 1},
                                         {"oauth_google", u"MyAccount_ProviderGoogle", 1},
                                         {"apple", u"MyAccount_ProviderApple", 0},
                                         {"oauth_microsoft", u"MyAccount_ProviderMicrosoft", 0},
                                         {"oauth_example", u"Example", 0},
                                         {"github", u"Github", 0},
                                         {"Google", u"Google", 0},
                                         {"oauth_", u"MyAccount_ProviderAccount", 0},
                                         {"", u"MyAccount_ProviderAccount", 0},
                                         {"oauth_\xC3", u"MyAccount_ProviderAccount", 0}}) {
    EXPECT_EQ(connectedProviderName(c.id, localizer), (std::pair{c.name, c.kind})) << c.id;
  }
}

// The first connected account has no address and is verified, the second has its own and is not,
// so both branches of each choice are covered.
TEST(MyAccountViewModel, IdentityAndConnectedAccountsFromTheProfile) {
  auto s = signedIn();
  s.profile->connectedAccounts = {{"oauth_google", "", true}, {"oauth_example", "x@example.org", false}};
  s.profile->imageUrl = "https://img.example.com/a.png";
  Harness h(s);
  const auto state = h.state();
  EXPECT_EQ(state.displayName, u"Ada Lovelace");
  EXPECT_EQ(state.initials, u"AL");
  EXPECT_EQ(state.email, u"ada@example.com");
  EXPECT_EQ(state.imageUrl, std::optional<std::string>("https://img.example.com/a.png"));
  ASSERT_EQ(state.connectedAccounts.size(), 2u);
  EXPECT_EQ(state.connectedAccounts[0].email, u"ada@example.com") << "no e-mail of its own: the profile's";
  EXPECT_EQ(state.connectedAccounts[0].statusText, u"MyAccount_ConnectedAccountGranted");
  EXPECT_EQ(state.connectedAccounts[0].providerKind, 1);
  EXPECT_EQ(state.connectedAccounts[1].monogram, u"E");
  EXPECT_EQ(state.connectedAccounts[1].statusText, u"MyAccount_ConnectedAccountConnected");
  // Reading through seen() runs the executor first, so this also rules out a delivery that was
  // posted but still waiting.
  EXPECT_TRUE(h.seen().empty()) << "nothing on registration";

  // Still signed in, but without a profile: name and date fall back to their general texts, and
  // the list and picture are empty.
  auto none = signedIn();
  none.profile.reset();
  Harness empty(none);
  EXPECT_EQ(empty.state().displayName, u"MyAccount_DefaultDisplayName");
  EXPECT_EQ(empty.state().memberSince, u"MyAccount_Member");
  EXPECT_TRUE(empty.state().connectedAccounts.empty());
  EXPECT_FALSE(empty.state().imageUrl);
}

// Follows one sign-out from request through confirmation and the running state to a refusal, then
// checks an unrelated error.
TEST(MyAccountViewModel, SignOutRunsBehindTheConfirmationWhichCannotBeDismissedWhileItRuns) {
  Harness h;
  h.model->requestSignOut();
  ASSERT_TRUE(h.state().signOutDialog);
  EXPECT_EQ(h.state().signOutDialog->message, u"SignOut_Description");
  // The count after the first request; it must not grow when the request is repeated.
  const auto published = h.seen().size();
  h.model->requestSignOut();
  EXPECT_EQ(h.seen().size(), published) << "a second request does nothing";

  h.model->confirmSignOut();
  EXPECT_EQ(h.signOut.calls, 1);
  // No new snapshot has come yet, so the busy and disabled state can only come from confirmSignOut
  // itself.
  const auto& confirmed = h.seen().back();
  EXPECT_FALSE(confirmed.signOutDialog);
  EXPECT_TRUE(confirmed.signOutAction.busy) << "busy before the controller answers";
  EXPECT_FALSE(confirmed.signOutAction.enabled);
  // The first confirmation closed the dialog, so this call finds none and must not start another
  // sign-out.
  h.model->confirmSignOut();
  EXPECT_EQ(h.signOut.calls, 1);

  // Signing out: the sign-out stays busy, nothing can be reopened or dismissed.
  h.authentication.publish(testing::signingOutSnapshot("user_a"));
  EXPECT_TRUE(h.state().signOutAction.busy);
  // Ignored because the state is no longer signed in, although no confirmation is open.
  h.model->requestSignOut();
  EXPECT_FALSE(h.state().signOutDialog);

  // Refused: back to signed in with the error line.
  auto refused = signedIn();
  refused.error = AuthenticationFailure::signOutSessionStillActive;
  h.authentication.publish(refused);
  EXPECT_EQ(h.state().errorText, u"SignOut_ErrorSessionStillActive");
  EXPECT_TRUE(h.state().errorVisible);
  // The refusal arrives in a signed-in snapshot with no update running, so the rebuild enables the
  // action for another try.
  EXPECT_TRUE(h.state().signOutAction.enabled);
  refused.error = AuthenticationFailure::accountProfileUpdateFailed;
  h.authentication.publish(refused);
  EXPECT_FALSE(h.state().errorVisible) << "a failed profile update shows nothing here";
}

// The confirmation is opened but never confirmed. It must outlast a profile change and a sign-out
// that began without it, and can be dismissed once the account is signed in again.
TEST(MyAccountViewModel, TheConfirmationSurvivesSnapshotsAndIsKeptWhileSigningOut) {
  Harness h;
  h.model->requestSignOut();
  auto renamed = signedIn();
  renamed.profile->displayName = "Ada King";
  h.authentication.publish(renamed);
  EXPECT_TRUE(h.state().signOutDialog) << "a rebuild keeps the open confirmation";
  EXPECT_EQ(h.state().displayName, u"Ada King");

  h.authentication.publish(testing::signingOutSnapshot("user_a"));
  h.model->dismissDialog();
  EXPECT_TRUE(h.state().signOutDialog) << "not dismissed while signing out";
  h.authentication.publish(signedIn());
  h.model->dismissDialog();
  EXPECT_FALSE(h.state().signOutDialog);
}

TEST(MyAccountViewModel, TheMenuHearsTheNewestRecordOfABurstOnTheUiExecutor) {
  Harness h;
  auto renamed = signedIn();
  renamed.profile->displayName = "Ada King";
  h.authentication.publish(renamed);
  h.model->requestSignOut();
  // Looks at the observer directly, since h.seen() would run the executor and deliver the record.
  EXPECT_TRUE(h.observer->seen.empty()) << "nothing is told inline";
  // Two changes were made before the executor ran, the new name and the opened confirmation, and
  // both arrive in one record.
  ASSERT_EQ(h.seen().size(), 1u);
  EXPECT_EQ(h.seen()[0], h.state()) << "one delivery, of the newest record";
  EXPECT_EQ(h.seen()[0].displayName, u"Ada King");
  EXPECT_TRUE(h.seen()[0].signOutDialog);

  // The same snapshot rebuilds an equal record, and the publisher delivers only a record that
  // changed.
  h.authentication.publish(renamed);
  EXPECT_EQ(h.seen().size(), 1u) << "the same record again is not delivered";
}

// The revision rises when the update ends, not when it starts. The first pair of snapshots ends
// without an error and takes it from 0 to 1.
TEST(MyAccountViewModel, APictureUpdateThatEndsWellRaisesTheImageRevision) {
  Harness h;
  auto running = signedIn();
  running.profileUpdateInProgress = true;
  running.profileImageUpdateInProgress = true;
  running.operation = AuthenticationOperation::updateProfile;
  h.authentication.publish(running);
  h.authentication.publish(signedIn());
  EXPECT_EQ(h.state().imageRevision, 1u);

  // The same start, but the closing snapshot carries an error, so the revision stays at 1.
  h.authentication.publish(running);
  auto failed = signedIn();
  failed.error = AuthenticationFailure::accountProfileUpdateFailed;
  h.authentication.publish(failed);
  EXPECT_EQ(h.state().imageRevision, 1u) << "a failed one does not";
}

}  // namespace
}  // namespace murmurquill
