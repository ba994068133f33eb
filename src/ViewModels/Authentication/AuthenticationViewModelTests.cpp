/*
 * Drives the sign-in view model from both ends: snapshots are published as the controller would
 * send them, page commands are called with the current generation, and the resulting record,
 * recorded account calls and notifications are compared. Most tests are tables whose rows carry a
 * function that brings a fresh view model to its starting point. The source has to be put back to
 * signed out before the view model is made again, or a row would begin from the previous row's
 * snapshot. The recorded commands and the onboarding double are shared by the rows of a test, so
 * tests that compare calls clear them after the preparation.
 */
#include "ViewModels/Authentication/AuthenticationViewModel.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ViewModels/Authentication/AuthenticationViewModelTestSupport.h"

namespace murmurquill {
namespace {

using namespace authentication_page_testing;
using State = AuthenticationState;
using Op = AuthenticationOperation;
using Route = AuthenticationRoute;

// Keeps a copy of each record it is told, so the size of the list counts notifications and its
// last element is what the page would be showing.
struct Recorder final : IAuthenticationUiStateObserver {
  void onAuthenticationUiStateChanged(const AuthenticationUiState& state) override { states.push_back(state); }
  std::vector<AuthenticationUiState> states;
};

// The members are public because the row functions reach them through a reference to this base
// class; protected members would not be accessible that way from the test classes derived from it.
// The `to...` helpers walk the view model along the same path a user would take and can be
// chained.
class AuthenticationViewModelTest : public ::testing::Test {
 public:
  AuthenticationViewModelTest() {
    authentication.setSilently(snapshotOf(State::signedOut));
    make();
  }
  // Replaces the view model and its recorder but keeps the doubles, so earlier recorded calls and
  // the onboarding phase carry over. The recorder is new as well, so its count starts from zero
  // for each view model.
  void make() {
    model = AuthenticationViewModel::create(authentication, commands, onboarding, onboarding, localizer);
    recorder = std::make_shared<Recorder>();
    connection = model->addObserver(recorder);
  }
  // Returns a copy, so a record taken before a command can still be compared after the view model
  // has changed.
  const AuthenticationUiState ui() const { return model->state(); }
  // Read this again for each command: a move to another route raises the number, and one kept from
  // before the move is refused.
  std::uint64_t gen() const { return model->state().routeGeneration; }
  void publish(const AuthenticationSnapshot& s) { authentication.publish(s); }
  // Describes a finished resolution: the state is back to signed out while the operation and its
  // answer are still named. The pending address is what later texts show, since the challenge
  // snapshots below carry none of their own.
  void resolved(EmailAuthRoute route, std::string email = "ada@example.com") {
    auto s = snapshotOf(State::signedOut, Op::resolveEmailAuthRoute);
    s.emailRoute = route;
    s.pendingEmail = email;
    publish(s);
  }
  // The defaults describe a challenge waiting for the user. `purpose` is empty for a second
  // factor, which is not an e-mail code challenge.
  AuthenticationSnapshot challenge(AuthenticationChallenge c, std::optional<EmailCodePurpose> purpose,
                                   State state = State::awaitingInput, Op op = Op::none) {
    auto s = snapshotOf(state, op);
    s.challenge = c;
    s.codePurpose = purpose;
    return s;
  }
  void toSignIn() { resolved(EmailAuthRoute::existingAccount); }
  void toSignUp() { resolved(EmailAuthRoute::newAccount); }
  // Moves twice, from e-mail entry to sign-up and on to verification, so a new view model ends on
  // generation 2.
  void toVerificationForSignUp() {
    toSignUp();
    publish(challenge(AuthenticationChallenge::emailCode, EmailCodePurpose::signUp, State::awaitingInput,
                      Op::signUpWithEmail));
  }
  // Leaving out `destination` gives a challenge without a masked address or number, which the text
  // tests use to show how the description looks with nothing to insert.
  void toSecondFactor(SecondFactorStrategy strategy, std::optional<std::string> destination = std::nullopt) {
    toSignIn();
    auto s =
        challenge(AuthenticationChallenge::secondFactor, std::nullopt, State::awaitingInput, Op::signInWithPassword);
    s.secondFactor = SecondFactorChallenge{strategy, std::move(destination)};
    publish(s);
  }
  // The second move comes from the command and not from a snapshot: `forgotPassword` changes the
  // route itself.
  void toPasswordReset() {
    toSignIn();
    model->forgotPassword(gen(), "ada@example.com");
  }
  // Passes through four moves from a new view model: sign-in is generation 1, the reset request 2,
  // verification 3 and the new password 4. The reset command on the way is recorded, so a test
  // that compares calls has to clear the list after this helper.
  void toNewPassword() {
    toPasswordReset();
    model->requestPasswordReset(gen(), "ada@example.com");
    publish(challenge(AuthenticationChallenge::newPassword, EmailCodePurpose::passwordReset, State::awaitingInput,
                      Op::verifyEmailCode));
  }

  // Declared before the view model so that they are destroyed after it: members go in reverse
  // order, and the view model holds plain references to the doubles.
  testing::ScriptedAuthenticationStateSource authentication;
  RecordingPageCommands commands;
  ScriptedOnboardingFlow onboarding;
  KeyTemplateLocalizer localizer;
  std::shared_ptr<AuthenticationViewModel> model;
  std::shared_ptr<Recorder> recorder;
  ObserverConnection connection;
};

// Nothing is published here, so the record comes from creation alone. Generation 0 is the starting
// value that the other tests count their moves from.
TEST_F(AuthenticationViewModelTest, CreationBuildsTheEmailEntryAndTellsNobody) {
  EXPECT_TRUE(recorder->states.empty());
  const auto s = ui();
  EXPECT_EQ(s.route, Route::emailEntry);
  EXPECT_EQ(s.routeGeneration, 0u);
  EXPECT_EQ(s.brandName, u"Murmur Quill");
  EXPECT_EQ(s.title, u"Authentication_Headline");
  EXPECT_EQ(s.subtitle, u"Authentication_Description");
  EXPECT_EQ(s.primaryLabel, u"Common_Continue");
  EXPECT_EQ(s.emailPlaceholder, u"SignIn_EmailLabel");
  EXPECT_EQ(s.codeLabel, u"Verification_CodeAccessibleName");
  EXPECT_EQ(s.googleLabel, u"SignIn_GoogleButton");
  EXPECT_FALSE(s.backLabel);
  EXPECT_TRUE(s.canSubmit);
  EXPECT_TRUE(s.showsSignInForm);
  EXPECT_FALSE(s.busy || s.hasError || s.welcomeBack || s.showResend || s.showsPasswordField);
}

// Snapshot to route: each row starts on a route, applies snapshots, and names where the page ends.
TEST_F(AuthenticationViewModelTest, RouteFollowsTheControllersSnapshots) {
  // `generation` counts the renewals since creation, so a row can tell a move from a snapshot that
  // left the page alone even where the route is the same. It catches a superfluous renewal too,
  // which the route and method would not show.
  struct Case {
    const char* name;
    std::function<void(AuthenticationViewModelTest&)> steps;
    Route route;
    SignInMethod method;
    std::uint64_t generation;
  };
  const std::vector<Case> cases = {
      {"an existing account moves to sign-in", [](auto& t) { t.toSignIn(); }, Route::signIn, SignInMethod::password, 1},
      {"a new account moves to sign-up", [](auto& t) { t.toSignUp(); }, Route::signUp, SignInMethod::password, 1},
      {"any other route value moves to sign-up too", [](auto& t) { t.resolved(EmailAuthRoute::failed); }, Route::signUp,
       SignInMethod::password, 1},
      {"the same resolution twice moves once",
       [](auto& t) {
         // The second, equal resolution finds the page already on sign-in and leaves the
         // generation at 1. Were it raised, commands from the form already on screen would be
         // refused.
         t.toSignIn();
         t.toSignIn();
       },
       Route::signIn, SignInMethod::password, 1},
      {"a resolution while working does not move",
       [](auto& t) {
         // The answer is already in the snapshot, but the state still says working, so the page
         // stays on the e-mail entry with generation 0.
         auto s = snapshotOf(State::working, Op::resolveEmailAuthRoute);
         s.emailRoute = EmailAuthRoute::existingAccount;
         t.publish(s);
       },
       Route::emailEntry, SignInMethod::password, 0},
      {"an existing account at sign-up moves to sign-in",
       [](auto& t) {
         // The failure itself moves the page: generation 1 for sign-up, then 2 for sign-in,
         // without a command from the user.
         t.toSignUp();
         auto s = snapshotOf(State::failed, Op::signUpWithEmail);
         s.error = AuthenticationFailure::accountAlreadyExists;
         t.publish(s);
       },
       Route::signIn, SignInMethod::password, 2},
      {"a sign-up e-mail code goes to verification", [](auto& t) { t.toVerificationForSignUp(); }, Route::verification,
       SignInMethod::password, 2},
      {"a sign-in e-mail code goes to sign-in in code mode",
       [](auto& t) {
         // The route was sign-in before and stays so; the change of method alone raises the
         // generation from 1 to 2.
         t.toSignIn();
         t.publish(t.challenge(AuthenticationChallenge::emailCode, EmailCodePurpose::signIn));
       },
       Route::signIn, SignInMethod::emailCode, 2},
      {"a second factor goes to verification with the password method",
       [](auto& t) { t.toSecondFactor(SecondFactorStrategy::totp); }, Route::verification, SignInMethod::password, 2},
      {"a new-password challenge goes to the new password", [](auto& t) { t.toNewPassword(); }, Route::newPassword,
       SignInMethod::password, 4},
      {"a failed reset request goes back to the request",
       [](auto& t) {
         // Going back counts as a move like any other: sign-in 1, request 2, verification 3, and
         // the failure returns to the request with 4, not with its former 2.
         t.toPasswordReset();
         t.model->requestPasswordReset(t.gen(), "ada@example.com");
         auto s = snapshotOf(State::failed, Op::beginPasswordReset);
         s.error = AuthenticationFailure::rateLimited;
         t.publish(s);
       },
       Route::passwordResetRequest, SignInMethod::password, 4},
      {"a resent code keeps the route and renews the inputs",
       [](auto& t) {
         // The challenge is the same as before; what renews the inputs is the resend operation,
         // taking generation 2 to 3. The last row sends the same challenge with a verification
         // running instead and stays at 2.
         t.toVerificationForSignUp();
         t.publish(t.challenge(AuthenticationChallenge::emailCode, EmailCodePurpose::signUp, State::awaitingInput,
                               Op::resendEmailCode));
       },
       Route::verification, SignInMethod::password, 3},
      {"a challenge while signed out is ignored",
       [](auto& t) {
         // Challenge and purpose are those that lead to verification elsewhere in this table; the
         // signed-out state alone makes the view model ignore them.
         t.publish(t.challenge(AuthenticationChallenge::emailCode, EmailCodePurpose::signUp, State::signedOut));
       },
       Route::emailEntry, SignInMethod::password, 0},
      {"an unchanged challenge does not renew the inputs",
       [](auto& t) {
         t.toVerificationForSignUp();
         t.publish(t.challenge(AuthenticationChallenge::emailCode, EmailCodePurpose::signUp, State::working,
                               Op::verifyEmailCode));
       },
       Route::verification, SignInMethod::password, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Done without telling the previous view model, and before `make`, so that the next row starts
    // signed out.
    authentication.setSilently(snapshotOf(State::signedOut));
    make();
    c.steps(*this);
    EXPECT_EQ(ui().route, c.route);
    EXPECT_EQ(ui().signInMethod, c.method);
    EXPECT_EQ(ui().routeGeneration, c.generation);
  }
}

// Verification appears with three different origins, so the way back cannot be derived from the
// current route alone; the view model has to remember where the flow began. The new password is
// the exception to going one step back: it returns to sign-in and not to the code.
TEST_F(AuthenticationViewModelTest, GoBackAbandonsTheFlowAndReturnsWhereTheFlowBegan) {
  struct Case {
    const char* name;
    std::function<void(AuthenticationViewModelTest&)> steps;
    Route back;
  };
  const std::vector<Case> cases = {
      {"sign-up verification returns to sign-up", [](auto& t) { t.toVerificationForSignUp(); }, Route::signUp},
      {"a second factor returns to sign-in", [](auto& t) { t.toSecondFactor(SecondFactorStrategy::phoneCode); },
       Route::signIn},
      {"the reset code returns to the request",
       [](auto& t) {
         // Stops at the verification that the command opens by itself; no snapshot has confirmed
         // the reset request yet, and going back works all the same.
         t.toPasswordReset();
         t.model->requestPasswordReset(t.gen(), "ada@example.com");
       },
       Route::passwordResetRequest},
      {"the request returns to sign-in", [](auto& t) { t.toPasswordReset(); }, Route::signIn},
      {"the new password returns to sign-in", [](auto& t) { t.toNewPassword(); }, Route::signIn},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    authentication.setSilently(snapshotOf(State::signedOut));
    make();
    c.steps(*this);
    // Some preparations send account commands of their own, such as the reset request, and these
    // must not count as calls made by `goBack`.
    commands.calls.clear();
    const auto before = gen();
    model->goBack(before);
    EXPECT_EQ(commands.calls, std::vector<std::string>{"abandonFlow"});
    EXPECT_EQ(ui().route, c.back);
    EXPECT_EQ(ui().signInMethod, SignInMethod::password);
    // The move happens within the command and exactly once, though no snapshot follows
    // `abandonFlow`. The page therefore has the new generation as soon as the call returns.
    EXPECT_EQ(gen(), before + 1);
    // The record last told equals the one read now, so nothing was changed after the observers had
    // been notified.
    EXPECT_EQ(recorder->states.back(), ui());
  }
}

TEST_F(AuthenticationViewModelTest, TextsFollowTheRouteAndTheSecondFactorStrategy) {
  // `entry` comes last and has a default, so the backup code is the one row that names it. Of the
  // verification rows, the sign-up code is the one that offers a resend; the second factors do
  // not.
  struct Case {
    const char* name;
    std::function<void(AuthenticationViewModelTest&)> steps;
    // A subtitle ending in a blank is intended: with no destination, "{0}" is replaced by an empty
    // text and the blank before it remains.
    std::u16string title, subtitle, primary;
    bool backLabel, showResend, passwordField;
    VerificationCodeEntry entry = VerificationCodeEntry::sixDigits;
  };
  const std::vector<Case> cases = {
      {"sign-in", [](auto& t) { t.toSignIn(); }, u"Authentication_Headline", u"Authentication_Description",
       u"Common_SignIn", false, false, true},
      {"sign-up", [](auto& t) { t.toSignUp(); }, u"Authentication_Headline", u"Authentication_Description",
       u"SignUp_PrimaryButton", false, false, true},
      {"e-mail verification names the address", [](auto& t) { t.toVerificationForSignUp(); }, u"Verification_Headline",
       u"Verification_Description ada@example.com", u"Verification_PrimaryButton", true, true, false},
      {"a phone code names its masked destination",
       [](auto& t) { t.toSecondFactor(SecondFactorStrategy::phoneCode, "+1 ••• 42"); }, u"SecondFactor_VerifyPhone",
       u"Verification_Description +1 ••• 42", u"SecondFactor_VerifyPhone", true, false, false},
      {"an e-mailed second factor without a destination",
       [](auto& t) { t.toSecondFactor(SecondFactorStrategy::emailCode); }, u"Verification_Headline",
       u"Verification_Description ", u"Verification_PrimaryButton", true, false, false},
      {"an authenticator app", [](auto& t) { t.toSecondFactor(SecondFactorStrategy::totp); },
       u"SecondFactor_TotpHeadline", u"SecondFactor_TotpDescription", u"Common_Continue", true, false, false},
      {"a backup code takes the one-field entry", [](auto& t) { t.toSecondFactor(SecondFactorStrategy::backupCode); },
       u"SecondFactor_BackupCode", u"SecondFactor_BackupCodeInstruction", u"Common_Continue", true, false, false,
       VerificationCodeEntry::backupCode},
      {"reset request names the address", [](auto& t) { t.toPasswordReset(); }, u"PasswordReset_RequestHeadline",
       u"PasswordReset_RequestDescription ada@example.com", u"PasswordReset_SendCodeButton", true, false, false},
      {"new password", [](auto& t) { t.toNewPassword(); }, u"PasswordReset_NewHeadline",
       u"PasswordReset_NewDescription", u"PasswordReset_PrimaryButton", true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    authentication.setSilently(snapshotOf(State::signedOut));
    make();
    c.steps(*this);
    const auto s = ui();
    EXPECT_EQ(s.title, c.title);
    EXPECT_EQ(s.subtitle, c.subtitle);
    EXPECT_EQ(s.primaryLabel, c.primary);
    EXPECT_EQ(s.backLabel.has_value(), c.backLabel);
    // The label is an optional, and dereferencing it is valid only in the rows that expect one;
    // the check above reports a mismatch in the others.
    if (c.backLabel) {
      EXPECT_EQ(*s.backLabel, u"Common_Back");
    }
    EXPECT_EQ(s.showResend, c.showResend);
    EXPECT_EQ(s.showsPasswordField, c.passwordField);
    EXPECT_EQ(s.codeEntry, c.entry);
  }
  // The password placeholder and the code field's texts have no column in the table, so they are
  // checked here on a new view model.
  authentication.setSilently(snapshotOf(State::signedOut));
  make();
  toSignUp();
  EXPECT_EQ(ui().passwordPlaceholder, u"SignUp_PasswordPlaceholder");
  toSecondFactor(SecondFactorStrategy::backupCode);
  EXPECT_EQ(ui().codeLabel, u"SecondFactor_BackupCode");
  // This is also the text that `submitCode` shows when it refuses a code, so for a backup code it
  // must not speak of six digits.
  EXPECT_EQ(ui().incompleteCodeMessage, u"SecondFactor_BackupCodeInstruction");
}

TEST_F(AuthenticationViewModelTest, CodeModeHintsThatTheCodeWasSentAndSwitchesBack) {
  toSignIn();
  EXPECT_EQ(ui().switchMethodLabel, u"SignIn_UseCodeAction");
  // Code mode begins with the command itself, before any snapshot arrives. The blanks around the
  // address are removed both in the account call and in the hint.
  model->useEmailCode(gen(), "  ada@example.com ");
  EXPECT_EQ(commands.calls, std::vector<std::string>{"beginEmailCodeSignIn ada@example.com"});
  EXPECT_EQ(ui().signInMethod, SignInMethod::emailCode);
  EXPECT_EQ(ui().codePurpose, AuthenticationCodePurpose::signIn);
  EXPECT_EQ(ui().fieldHint, u"SignIn_CodeSentDescription ada@example.com");
  EXPECT_EQ(ui().switchMethodLabel, u"SignIn_UsePasswordAction");
  EXPECT_FALSE(ui().showsPasswordField);
  // The request is still running and no challenge has come yet. Busy and submit differ here on
  // purpose: the field stays open for typing, while the button waits.
  publish(challenge(AuthenticationChallenge::none, EmailCodePurpose::signIn, State::working, Op::beginEmailCodeSignIn));
  EXPECT_FALSE(ui().busy) << "the code on its way may already be typed";
  EXPECT_FALSE(ui().canSubmit) << "but it is sent only once the request has answered";
  // The generation is read anew because switching to code mode has replaced the one the form had
  // before.
  model->usePassword(gen(), " ada@example.com");
  EXPECT_EQ(ui().signInMethod, SignInMethod::password);
  EXPECT_TRUE(ui().fieldHint.empty());
}

// Activity flags, labels and the status line per running snapshot.
TEST_F(AuthenticationViewModelTest, ActivityFlagsFollowTheRunningOperation) {
  // `busy` and `canSubmit` are not opposites. While an attempt can be cancelled both are true,
  // because the primary button then reads "Common_Cancel" and has to stay usable; during a
  // password sign-in it is disabled. `browserWaiting` holds in the waiting stage alone and turns
  // the Google button into the one that reopens the browser.
  struct Case {
    const char* name;
    State state;
    Op op;
    BrowserAuthenticationStage stage;
    bool busy, canCancel, browserActive, browserWaiting, canSubmit;
    std::u16string primary, google, statusHint;
  };
  using Stage = BrowserAuthenticationStage;
  const std::vector<Case> cases = {
      {"idle", State::signedOut, Op::none, Stage::none, false, false, false, false, true, u"Common_SignIn",
       u"SignIn_GoogleButton", u""},
      {"a password sign-in runs", State::working, Op::signInWithPassword, Stage::none, true, false, false, false, false,
       u"SignIn_InProgress", u"SignIn_GoogleButton", u""},
      {"restoring", State::restoring, Op::restoreSession, Stage::none, true, false, false, false, false,
       u"History_Retrying", u"SignIn_GoogleButton", u""},
      {"google may be cancelled", State::working, Op::signInWithGoogle, Stage::none, true, true, false, false, true,
       u"Common_Cancel", u"SignIn_GoogleButton", u""},
      {"the browser waits for the user", State::working, Op::signInWithBrowser, Stage::waiting, true, true, true, true,
       true, u"Common_Cancel", u"SignIn_BrowserReopen", u"SignIn_BrowserWaiting"},
      {"the browser's answer is exchanged", State::working, Op::signInWithBrowser, Stage::exchanging, true, true, true,
       false, true, u"Common_Cancel", u"SignIn_GoogleButton", u"SignIn_InProgress"},
      {"the browser attempt recovers", State::working, Op::signInWithBrowser, Stage::recovering, true, true, true,
       false, true, u"Common_Cancel", u"SignIn_GoogleButton", u"SignIn_BrowserRecovering"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    authentication.setSilently(snapshotOf(State::signedOut));
    make();
    // The rows expect the sign-in form's labels: on the e-mail entry the idle button would read
    // "Common_Continue" instead of "Common_SignIn".
    toSignIn();
    auto s = snapshotOf(c.state, c.op);
    s.browserStage = c.stage;
    publish(s);
    const auto u = ui();
    EXPECT_EQ(u.busy, c.busy);
    EXPECT_EQ(u.canCancel, c.canCancel);
    EXPECT_EQ(u.browserAttemptActive, c.browserActive);
    EXPECT_EQ(u.browserWaiting, c.browserWaiting);
    EXPECT_EQ(u.canSubmit, c.canSubmit);
    EXPECT_EQ(u.primaryLabel, c.primary);
    EXPECT_EQ(u.googleLabel, c.google);
    EXPECT_EQ(u.statusHint, c.statusHint);
  }
}

// The verification is opened before the service has answered, so the page has to cope with both
// outcomes: the user may type while the request runs, and a failure takes the page back to the
// request form.
TEST_F(AuthenticationViewModelTest, ResetCodeRequestLeavesTheVerificationUsable) {
  toPasswordReset();
  model->requestPasswordReset(gen(), "ada@example.com");
  EXPECT_EQ(commands.calls.back(), "beginPasswordReset ada@example.com");
  publish(snapshotOf(State::working, Op::beginPasswordReset));
  EXPECT_EQ(ui().route, Route::verification);
  EXPECT_FALSE(ui().busy);
  EXPECT_FALSE(ui().canSubmit) << "the inputs stay enabled; sending waits for the request";
  // The error has to survive the change of route: it is shown on the request form, where the user
  // can try again, and not on the verification being left.
  auto failed = snapshotOf(State::failed, Op::beginPasswordReset);
  failed.error = AuthenticationFailure::rateLimited;
  publish(failed);
  EXPECT_EQ(ui().route, Route::passwordResetRequest);
  EXPECT_EQ(ui().errorMessage, u"Authentication_ErrorRateLimited");
}

TEST_F(AuthenticationViewModelTest, ErrorsTakeTheTablesKeyWithTheSignInPagesOverrides) {
  // Operation and stage are part of a row because the same failure can give different texts: an
  // existing account has its own message at sign-up but the generic one with Google, and a lost
  // network reads "SignIn_BrowserInterrupted" while exchanging but "SignIn_ErrorNetwork" while
  // waiting. `onFields` does not follow from the text either: a weak password and the value 99
  // share the generic message, yet only the first concerns the fields.
  struct Case {
    const char* name;
    Op op;
    AuthenticationFailure error;
    BrowserAuthenticationStage stage;
    std::u16string message;
    bool onFields;
    std::u16string google = u"SignIn_GoogleButton";
  };
  using F = AuthenticationFailure;
  using Stage = BrowserAuthenticationStage;
  const std::vector<Case> cases = {
      {"wrong credentials concern the fields", Op::signInWithPassword, F::invalidCredentials, Stage::none,
       u"SignIn_ErrorInvalidCredentials", true},
      {"a short password gives the weak-password key", Op::signUpWithEmail, F::passwordTooShort, Stage::none,
       u"PasswordReset_ErrorWeakPassword", true},
      {"a weak password has no key of its own", Op::signUpWithEmail, F::weakPassword, Stage::none,
       u"Common_ErrorGeneric", true},
      {"an existing account at sign-up", Op::signUpWithEmail, F::accountAlreadyExists, Stage::none,
       u"SignUp_ErrorAccountExists", true},
      {"an existing account elsewhere takes the table", Op::signInWithGoogle, F::accountAlreadyExists, Stage::none,
       u"Common_ErrorGeneric", true},
      {"an expired code concerns the fields", Op::verifyEmailCode, F::expiredVerificationCode, Stage::none,
       u"Verification_ErrorExpiredCode", true},
      {"unsupported requirements do not", Op::signInWithPassword, F::unsupportedRequirements, Stage::none,
       u"SignIn_ErrorUnsupportedRequirements", false},
      {"the network does not", Op::signInWithPassword, F::network, Stage::none, u"SignIn_ErrorNetwork", false},
      {"a browser exchange cut off by the network", Op::signInWithBrowser, F::network, Stage::exchanging,
       u"SignIn_BrowserInterrupted", false, u"Recovery_Retry"},
      {"a browser wait cut off by the network takes the table", Op::signInWithBrowser, F::network, Stage::waiting,
       u"SignIn_ErrorNetwork", false},
      {"a value outside the enumeration", Op::signInWithPassword, static_cast<F>(99), Stage::none,
       u"Common_ErrorGeneric", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    authentication.setSilently(snapshotOf(State::signedOut));
    make();
    auto s = snapshotOf(State::failed, c.op);
    s.error = c.error;
    s.browserStage = c.stage;
    publish(s);
    EXPECT_EQ(ui().errorMessage, c.message);
    EXPECT_TRUE(ui().hasError);
    EXPECT_EQ(ui().errorOnFields, c.onFields);
    EXPECT_EQ(ui().googleLabel, c.google);
  }
  // Sent to the view model of the last row, which is still showing its error.
  publish(snapshotOf(State::signedOut));
  EXPECT_FALSE(ui().hasError) << "a later snapshot without an error clears the line";
  EXPECT_TRUE(ui().errorMessage.empty());
}

TEST_F(AuthenticationViewModelTest, AddressRuleAcceptsWhatTheServiceMayJudge) {
  struct Case {
    const char* email;
    bool accepted;
  };
  for (const auto& c :
       {Case{"ada@example.com", true}, Case{"  ada@example.com\t\r\n", true}, Case{"a@.co", true},
        Case{"a@b@c.d", true}, Case{"@example.com", false}, Case{"ada@", false}, Case{"ada@example", false},
        Case{"ada.example@com", false}, Case{"", false}, Case{" \t\v\f ", false}, Case{"no-at-sign.com", false}}) {
    SCOPED_TRACE(c.email);
    EXPECT_EQ(AuthenticationViewModel::isAcceptedEmailAddress(c.email), c.accepted);
  }
  // No internet mail address is longer than 254 bytes; blanks around it do not count.
  const std::string longest = std::string(242, 'a') + "@example.com";
  // The address has 242 letters and the 12 bytes of "@example.com", which makes 254. With four
  // blanks around it the text has 258 bytes and still passes, so the length is measured after
  // trimming; one more letter makes 255 and is refused.
  EXPECT_TRUE(AuthenticationViewModel::isAcceptedEmailAddress("  " + longest + "  "));
  EXPECT_FALSE(AuthenticationViewModel::isAcceptedEmailAddress("a" + longest));
  EXPECT_FALSE(AuthenticationViewModel::isAcceptedEmailAddress(std::string(10'000'000, 'a') + "@example.com"));
}

TEST_F(AuthenticationViewModelTest, ContinueWithEmailSendsTheTrimmedAddressOrShowsTheError) {
  // The literal 0 stays valid for both calls, since neither a refused nor an accepted address
  // moves the route; that takes the controller's resolution.
  model->continueWithEmail(0, "ada@example");
  EXPECT_TRUE(commands.calls.empty());
  ASSERT_EQ(recorder->states.size(), 1u);
  EXPECT_EQ(ui().errorMessage, u"Authentication_ErrorInvalidEmail");
  EXPECT_TRUE(ui().hasError);
  EXPECT_FALSE(ui().errorOnFields) << "the record is not rebuilt: the flag keeps its last value";
  EXPECT_EQ(gen(), 0u);
  model->continueWithEmail(0, " ada@example.com  ");
  EXPECT_EQ(commands.calls, std::vector<std::string>{"resolveEmailAuthRoute ada@example.com"});
  EXPECT_EQ(ui().email, u"ada@example.com");
  EXPECT_FALSE(ui().hasError) << "the rebuild clears the error";
  // One notification for the refusal and one for the accepted address. Here the accepted command
  // does tell the page, unlike the accepted sign-up and password sign-in below.
  EXPECT_EQ(recorder->states.size(), 2u);
}

TEST_F(AuthenticationViewModelTest, SignUpChecksAddressThenPasswordBytesThenName) {
  // The rows depend on the order of the checks. The first is wrong in all three values and reports
  // the address. The third has four characters of two bytes each, passes the eight-byte minimum
  // and so reaches the name, which is blank after trimming.
  struct Case {
    const char* name;
    std::string email, password, fullName;
    std::optional<std::u16string> error;
  };
  const std::vector<Case> cases = {
      {"a bad address is reported first", "ada@", "short", "", u"Authentication_ErrorInvalidEmail"},
      {"seven bytes are too few", "ada@example.com", "1234567", "", u"PasswordReset_ErrorWeakPassword"},
      {"four two-byte characters are eight bytes", "ada@example.com", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", " \t ",
       u"SignUp_ErrorRequiredFullName"},
      {"all good", " ada@example.com ", "12345678", "  Ada Lovelace ", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    authentication.setSilently(snapshotOf(State::signedOut));
    make();
    toSignUp();
    commands.calls.clear();
    const auto before = recorder->states.size();
    // The command empties the text it is given, and the rows are constant, so each call gets its
    // own copy.
    std::string password = c.password;
    model->signUp(gen(), c.email, password, c.fullName);
    EXPECT_TRUE(password.empty()) << "the caller's password is wiped";
    if (c.error) {
      EXPECT_TRUE(commands.calls.empty());
      EXPECT_EQ(ui().errorMessage, *c.error);
      EXPECT_TRUE(ui().hasError && ui().errorOnFields);
      // A refusal tells the page exactly once; an accepted sign-up tells it nothing, and the page
      // learns more from the controller's next snapshot.
      EXPECT_EQ(recorder->states.size(), before + 1);
    } else {
      EXPECT_EQ(commands.calls, std::vector<std::string>{"signUpWithEmail ada@example.com 12345678 Ada Lovelace"});
      EXPECT_EQ(ui().codePurpose, AuthenticationCodePurpose::signUp);
      EXPECT_EQ(recorder->states.size(), before) << "no notification";
    }
    // Holds for both outcomes: the command itself does not move on to verification, which waits
    // for the e-mail code challenge.
    EXPECT_EQ(ui().route, Route::signUp);
  }
}

TEST_F(AuthenticationViewModelTest, SubmitCodeChecksItsFormAndPicksTheVerification) {
  // An empty `call` means that the code is refused before any account command. Six digits are
  // required except for a backup code, which takes 1 to 256 bytes of text. The number in an
  // expected line is the purpose, 0 for sign-up and 1 for sign-in.
  struct Case {
    const char* name;
    std::function<void(AuthenticationViewModelTest&)> steps;
    std::string code;
    std::optional<std::string> call;
  };
  const std::vector<Case> cases = {
      {"six digits verify the sign-up code", [](auto& t) { t.toVerificationForSignUp(); }, "123456",
       "verifyEmailCode 0 123456"},
      {"five digits are refused", [](auto& t) { t.toVerificationForSignUp(); }, "12345", std::nullopt},
      {"seven digits are refused", [](auto& t) { t.toVerificationForSignUp(); }, "1234567", std::nullopt},
      {"a letter among six is refused", [](auto& t) { t.toVerificationForSignUp(); }, "12a456", std::nullopt},
      {"a second factor verifies as such", [](auto& t) { t.toSecondFactor(SecondFactorStrategy::totp); }, "654321",
       "verifySecondFactor 654321"},
      {"a backup code of 256 bytes", [](auto& t) { t.toSecondFactor(SecondFactorStrategy::backupCode); },
       std::string(256, 'k'), "verifySecondFactor " + std::string(256, 'k')},
      {"a backup code of 257 bytes is refused", [](auto& t) { t.toSecondFactor(SecondFactorStrategy::backupCode); },
       std::string(257, 'k'), std::nullopt},
      {"an empty backup code is refused", [](auto& t) { t.toSecondFactor(SecondFactorStrategy::backupCode); }, "",
       std::nullopt},
      {"code mode verifies for sign-in",
       [](auto& t) {
         // No challenge is published here: entering code mode is enough for `submitCode` to pick
         // the e-mail verification with the sign-in purpose.
         t.toSignIn();
         t.model->useEmailCode(t.gen(), "ada@example.com");
       },
       "000111", "verifyEmailCode 1 000111"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    authentication.setSilently(snapshotOf(State::signedOut));
    make();
    c.steps(*this);
    commands.calls.clear();
    std::string code = c.code;
    model->submitCode(gen(), code);
    EXPECT_TRUE(code.empty()) << "the caller's code is wiped";
    if (c.call) {
      EXPECT_EQ(commands.calls, std::vector<std::string>{*c.call});
    } else {
      EXPECT_TRUE(commands.calls.empty());
      // Compared with the record's own message and not with a fixed key, since six-digit codes and
      // backup codes have different ones.
      EXPECT_EQ(ui().errorMessage, ui().incompleteCodeMessage);
      EXPECT_TRUE(ui().hasError && ui().errorOnFields);
    }
  }
}

// Every route command refuses a generation the page was not rendered with, and one for another
// route, before it changes or sends anything.
TEST_F(AuthenticationViewModelTest, StaleRouteCommandsThrowAndChangeNothing) {
  // `fittingRoute` brings the page to where the command would be accepted, so the wrong generation
  // is the one reason left for the refusal.
  struct Case {
    const char* name;
    std::function<void(AuthenticationViewModel&, std::uint64_t)> command;
    std::function<void(AuthenticationViewModelTest&)> fittingRoute;
  };
  // The secret commands take a reference they can change, so the functions below need a variable
  // to pass. It is filled again inside each of them because the call before has emptied it.
  std::string secret;
  auto onSignIn = [](auto& t) { t.toSignIn(); };
  auto onSignUp = [](auto& t) { t.toSignUp(); };
  auto onVerification = [](auto& t) { t.toVerificationForSignUp(); };
  const std::vector<Case> cases = {
      {"continueWithEmail", [](auto& m, auto g) { m.continueWithEmail(g, "ada@example.com"); }, [](auto&) {}},
      {"signInWithPassword",
       [&](auto& m, auto g) {
         secret = "pw";
         m.signInWithPassword(g, "ada@example.com", secret);
       },
       onSignIn},
      {"useEmailCode", [](auto& m, auto g) { m.useEmailCode(g, "ada@example.com"); }, onSignIn},
      {"usePassword", [](auto& m, auto g) { m.usePassword(g, "ada@example.com"); }, onSignIn},
      {"forgotPassword", [](auto& m, auto g) { m.forgotPassword(g, "ada@example.com"); }, onSignIn},
      {"requestPasswordReset", [](auto& m, auto g) { m.requestPasswordReset(g, "ada@example.com"); },
       [](auto& t) { t.toPasswordReset(); }},
      {"signUp",
       [&](auto& m, auto g) {
         secret = "12345678";
         m.signUp(g, "ada@example.com", secret, "Ada");
       },
       onSignUp},
      {"returnToEmailEntry", [](auto& m, auto g) { m.returnToEmailEntry(g); }, onSignUp},
      {"submitCode",
       [&](auto& m, auto g) {
         secret = "123456";
         m.submitCode(g, secret);
       },
       onVerification},
      {"resendCode", [](auto& m, auto g) { m.resendCode(g); }, onVerification},
      {"setNewPassword",
       [&](auto& m, auto g) {
         secret = "12345678";
         m.setNewPassword(g, secret);
       },
       [](auto& t) { t.toNewPassword(); }},
      {"goBack", [](auto& m, auto g) { m.goBack(g); }, onVerification},
      {"continueWithGoogle", [](auto& m, auto g) { m.continueWithGoogle(g); }, onSignIn},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    authentication.setSilently(snapshotOf(State::signedOut));
    make();
    c.fittingRoute(*this);
    commands.calls.clear();
    // Record and notification count are taken after the preparation; comparing both shows that a
    // refused command neither changed the record nor told the page about an unchanged one.
    const auto before = ui();
    const auto told = recorder->states.size();
    try {
      // A number higher than the current one is refused as well: the generation has to be equal,
      // not merely recent enough.
      c.command(*model, before.routeGeneration + 1);
      ADD_FAILURE() << "a newer generation was taken";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Stale Authentication route command");
    }
    // At generation 0 there is no earlier one; subtracting 1 from the unsigned value would wrap
    // round to the largest number.
    if (before.routeGeneration > 0) {
      EXPECT_THROW(c.command(*model, before.routeGeneration - 1), std::runtime_error);
    }
    EXPECT_EQ(ui(), before);
    EXPECT_EQ(recorder->states.size(), told);
    EXPECT_TRUE(commands.calls.empty());
  }
  // The wrong route with the right generation: a second factor has no resend, the e-mail entry no
  // password sign-in.
  authentication.setSilently(snapshotOf(State::signedOut));
  make();
  toSecondFactor(SecondFactorStrategy::phoneCode);
  // The route is verification, the same as for a sign-up code, and the generation is current; the
  // kind of challenge decides that there is nothing to resend.
  EXPECT_THROW(model->resendCode(gen()), std::runtime_error);
  EXPECT_THROW(model->returnToEmailEntry(gen()), std::runtime_error);
  authentication.setSilently(snapshotOf(State::signedOut));
  make();
  secret = "pw";
  EXPECT_THROW(model->signInWithPassword(gen(), "ada@example.com", secret), std::runtime_error);
  EXPECT_TRUE(secret.empty()) << "a refused secret is wiped as well";
  // The secret is empty by now, but the result is an exception and not the incomplete-code
  // message: the route is checked before the code.
  EXPECT_THROW(model->submitCode(gen(), secret), std::runtime_error);
  EXPECT_TRUE(commands.calls.empty());
}

TEST_F(AuthenticationViewModelTest, PasswordSignInSendsTheTrimmedAddressAndKeepsIt) {
  toSignIn();
  const auto told = recorder->states.size();
  std::string password = " pass word ";
  model->signInWithPassword(gen(), "\tgrace@example.com ", password);
  // Of the two blanks after the address, the first is the recorder's separator and the second
  // belongs to the password, whose last blank is kept too.
  EXPECT_EQ(commands.calls, std::vector<std::string>{"signInWithPassword grace@example.com  pass word "})
      << "passwords are not trimmed";
  EXPECT_TRUE(password.empty());
  EXPECT_EQ(ui().email, u"grace@example.com");
  // The stored address has changed, yet the page is not told: the text came from its own field.
  EXPECT_EQ(recorder->states.size(), told);

  // A pasted text far longer than any address is refused here, its password wiped unsent.
  commands.calls.clear();
  password = "secret";
  model->signInWithPassword(gen(), std::string(10'000'000, 'a') + "@example.com", password);
  EXPECT_TRUE(commands.calls.empty());
  EXPECT_TRUE(password.empty());
  EXPECT_EQ(ui().errorMessage, u"Authentication_ErrorInvalidEmail");
  EXPECT_EQ(ui().email, u"grace@example.com") << "the address kept is the last one sent";
}

TEST_F(AuthenticationViewModelTest, GoogleStartsReopensOrWaits) {
  // Accepted on the e-mail entry, so the Google button does not depend on the sign-in form having
  // been reached.
  model->continueWithGoogle(gen());
  EXPECT_EQ(commands.calls, std::vector<std::string>{"signInWithGoogle"});
  publish(snapshotOf(State::working, Op::signInWithPassword));
  // Generation and route fit, so this is not a stale command: it is ignored without an exception
  // while another operation runs. Cancelling in the same situation does throw.
  model->continueWithGoogle(gen());
  EXPECT_EQ(commands.calls.size(), 1u) << "busy: nothing";
  EXPECT_THROW(model->cancelBrowserSignIn(gen()), std::runtime_error) << "nothing to cancel";
  auto waiting = snapshotOf(State::working, Op::signInWithBrowser);
  waiting.browserStage = BrowserAuthenticationStage::waiting;
  publish(waiting);
  model->continueWithGoogle(gen());
  EXPECT_EQ(commands.calls.back(), "reopenBrowserSignIn");
  try {
    // A cancellable attempt is running, so the wrong generation alone causes the refusal. The
    // message differs from that of the route commands.
    model->cancelBrowserSignIn(gen() + 1);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Stale Google authentication cancellation");
  }
  model->cancelBrowserSignIn(gen());
  EXPECT_EQ(commands.calls.back(), "cancelGoogleSignIn");
}

TEST_F(AuthenticationViewModelTest, WelcomeBackShowsTheAccountAndLeavesThroughOnboarding) {
  auto signedIn = testing::signedInSnapshot("user_1");
  signedIn.profile->email = "ada@example.com";
  publish(signedIn);
  // The account is signed in, but onboarding is still in phase 4. This call is refused by the view
  // model itself, the next one by the onboarding double.
  EXPECT_THROW(model->signOutFromWelcomeBack(), std::runtime_error);
  EXPECT_THROW(model->continueFromWelcomeBack(), std::runtime_error);
  onboarding.publish({2, 0});
  auto s = ui();
  EXPECT_TRUE(s.welcomeBack && s.showSignOut);
  EXPECT_FALSE(s.showsSignInForm);
  EXPECT_EQ(s.title, u"Onboarding_WelcomeBackHeadline");
  EXPECT_TRUE(s.subtitle.empty());
  EXPECT_EQ(s.email, u"ada@example.com");
  EXPECT_EQ(s.primaryLabel, u"Common_Continue");
  EXPECT_EQ(s.signOutLabel, u"Common_SignOut");
  EXPECT_TRUE(s.canSubmit);
  model->reportSignInViewed();
  EXPECT_EQ(commands.viewedReports, 0) << "the welcome back is not the sign-in form";

  // The command only passes the request on; the page changes when the signing-out snapshot arrives
  // below.
  model->signOutFromWelcomeBack();
  EXPECT_EQ(commands.calls, std::vector<std::string>{"signOut"});
  publish(testing::signingOutSnapshot("user_1"));
  EXPECT_TRUE(ui().busy);
  EXPECT_FALSE(ui().canSubmit);
  EXPECT_TRUE(ui().email.empty()) << "no profile e-mail while signing out";

  // Onboarding is still in phase 2, so the same signed-in snapshot brings the welcome back again.
  publish(signedIn);
  const auto told = recorder->states.size();
  // The whole chain runs inside this call: the double publishes {3, 0}, the view model receives
  // it, rebuilds its record and tells the recorder once.
  model->continueFromWelcomeBack();
  EXPECT_EQ(onboarding.current, (OnboardingState{3, 0}));
  EXPECT_EQ(recorder->states.size(), told + 1) << "the onboarding change came back before the command returned";
  EXPECT_FALSE(ui().welcomeBack);
}

// Onboarding stays in phase 4 here, so the signed-in snapshot does not open the welcome back. The
// form keeps its texts and takes no further input, which spares the user a flash of the idle form.
TEST_F(AuthenticationViewModelTest, ASuccessfulSignInFreezesThePageOutsideWelcomeBack) {
  toSignIn();
  auto working = snapshotOf(State::working, Op::signInWithPassword);
  publish(working);
  const auto before = ui();
  publish(testing::signedInSnapshot("user_1"));
  auto after = ui();
  EXPECT_TRUE(after.busy);
  EXPECT_FALSE(after.canSubmit);
  // The two flags already checked are made equal so that one comparison covers the remaining
  // fields; the button, for example, still has to read "SignIn_InProgress".
  after.busy = before.busy;
  after.canSubmit = before.canSubmit;
  EXPECT_EQ(after, before) << "nothing else changes";
}

// The view model keeps no memory of having asked: two calls give two requests.
TEST_F(AuthenticationViewModelTest, SignInViewedIsAskedForWhileTheFormShows) {
  model->reportSignInViewed();
  model->reportSignInViewed();
  EXPECT_EQ(commands.viewedReports, 2) << "sending it once is the controller's business";
}

TEST_F(AuthenticationViewModelTest, ObserversAreListedOnceAndDroppedWithTheModel) {
  EXPECT_FALSE(model->addObserver(recorder).isConnected()) << "already listed";
  EXPECT_FALSE(model->addObserver(std::weak_ptr<IAuthenticationUiStateObserver>()).isConnected());
  std::weak_ptr<AuthenticationViewModel> weak = model;
  // The recorder's connection is released first, then the fixture's strong reference to the view
  // model. If a source or a connection held another one, `weak` would still be alive afterwards.
  connection.reset();
  model.reset();
  EXPECT_TRUE(weak.expired()) << "the sources hold it weakly";
  // Both sources are made to notify after the view model is gone; the test passes if they skip the
  // expired observer without touching it.
  publish(snapshotOf(State::signedOut));
  onboarding.publish({2, 0});
}

}  // namespace
}  // namespace murmurquill
