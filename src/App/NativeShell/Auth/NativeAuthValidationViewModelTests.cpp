#include "App/NativeShell/Auth/NativeAuthValidationViewModel.h"
#include "App/NativeShell/Auth/NativeAuthValidationView.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "Services/Foundation/Configuration/StringLocalizer.h"
#include "Services/Foundation/Threading/SerialExecutorTestSupport.h"
#include "platform/core/Utf.h"
#include "platform/fs/FsTestSupport.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/InputControls.h"
#include "platform/winui/Panels.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/WinuiTestSupport.h"

namespace murmurquill {
namespace {

// Shows every key as itself.
class KeyLocalizer final : public IStringLocalizer {
 public:
  std::u16string localize(std::string_view key) const override { return platform::utf8ToUtf16OrThrow(key); }
};

class FakeValidationHost final : public INativeClerkHost {
 public:
  void shutdown() override { ++shutdowns; }
  void cancelBrowserAuthentication() override { ++browserCancels; }
  bool handleAuthCallback(const std::u16string&) override { return false; }
  ObserverConnection addObserver(std::weak_ptr<INativeClerkHostObserver> observer) override {
    this->observer = observer;
    return {};
  }
  std::weak_ptr<INativeClerkHostObserver> observer;
  int shutdowns = 0;
  int browserCancels = 0;
};

// Answers each operation with its scripted result and notes what it was given.
class ScriptedValidationService final : public IAuthenticationService {
 public:
  SignInResult signInWithBrowser(std::stop_token) override { return {}; }
  RestoreSessionResult restoreSession(std::stop_token stop) override { return note("restoreSession", stop), restore; }
  SignInResult signInWithPassword(SignInCredentials credentials, std::stop_token stop) override {
    note("signInWithPassword", stop);
    seen.push_back(credentials.email + "/" + std::string(credentials.password.view()));
    return signIn;
  }
  SignInResult signInWithGoogle(std::stop_token stop) override { return note("signInWithGoogle", stop), signIn; }
  EmailAuthRouteResult resolveEmailAuthRoute(std::string, std::stop_token) override { return {}; }
  InteractiveAuthenticationResult signUpWithEmail(SignUpRequest request, std::stop_token stop) override {
    note("signUpWithEmail", stop);
    seen.push_back(request.email + "/" + std::string(request.password.view()) + "/" + request.fullName);
    return interactive;
  }
  InteractiveAuthenticationResult beginEmailCodeSignIn(std::string email, std::stop_token stop) override {
    note("beginEmailCodeSignIn", stop);
    seen.push_back(email);
    return interactive;
  }
  InteractiveAuthenticationResult beginPasswordReset(std::string email, std::stop_token stop) override {
    note("beginPasswordReset", stop);
    seen.push_back(email);
    return interactive;
  }
  InteractiveAuthenticationResult verifyEmailCode(EmailCodePurpose purpose, SensitiveString code,
                                                  std::stop_token stop) override {
    note("verifyEmailCode", stop);
    purposes.push_back(purpose);
    seen.push_back(std::string(code.view()));
    return interactive;
  }
  InteractiveAuthenticationResult resendEmailCode(EmailCodePurpose purpose, std::stop_token stop) override {
    note("resendEmailCode", stop);
    purposes.push_back(purpose);
    return interactive;
  }
  InteractiveAuthenticationResult verifySecondFactor(SensitiveString code, std::stop_token stop) override {
    note("verifySecondFactor", stop);
    seen.push_back(std::string(code.view()));
    return interactive;
  }
  InteractiveAuthenticationResult setNewPassword(SensitiveString password, std::stop_token stop) override {
    note("setNewPassword", stop);
    seen.push_back(std::string(password.view()));
    return interactive;
  }
  void abandonFlow(std::stop_token stop) override { note("abandonFlow", stop); }
  SignOutResult signOut(std::stop_token stop) override { return note("signOut", stop), signOutResult; }
  AccountProfileUpdateResult updateProfile(AccountProfileUpdate update, std::stop_token stop) override {
    note("updateProfile", stop);
    seen.push_back(update.firstName + "|" + update.lastName + (update.image ? "|image" : ""));
    return profileUpdate;
  }
  void discardSession(std::string sessionId, std::stop_token stop) override {
    note("discardSession", stop);
    discarded.push_back(sessionId);
  }
  ObserverConnection addInvalidationObserver(std::weak_ptr<IAuthenticationInvalidationObserver>) override { return {}; }

  void note(const char* operation, const std::stop_token& stop) {
    calls.push_back(operation);
    stopsAtCall.push_back(stop.stop_requested());
    if (throws) throw std::runtime_error("page reply malformed");
  }

  RestoreSessionResult restore{RestoreSessionStatus::noSession, std::nullopt, std::nullopt};
  SignInResult signIn;
  InteractiveAuthenticationResult interactive;
  AccountProfileUpdateResult profileUpdate;
  SignOutResult signOutResult;
  bool throws = false;
  std::vector<std::string> calls;
  std::vector<bool> stopsAtCall;
  std::vector<std::string> seen;
  std::vector<EmailCodePurpose> purposes;
  std::vector<std::string> discarded;
};

class StateRecorder final : public INativeAuthValidationObserver {
 public:
  void onNativeAuthValidationChanged(const NativeAuthValidationState& state) override { states.push_back(state); }
  std::vector<NativeAuthValidationState> states;
};

AccountProfile profileOf(const std::string& email) {
  AccountProfile profile;
  profile.userId = "user_1";
  profile.email = email;
  return profile;
}

struct ValidationRig {
  ValidationRig() {
    ui.bindToCurrentThread();
    model = NativeAuthValidationViewModel::create(host, service, ui, worker, localizer);
    connection = model->addObserver(recorder);
  }
  void hostState(std::int32_t state) { host->observer.lock()->onHostStateChanged(state); }
  // Runs the worker's calls and the UI thread's results until both are idle.
  void settle() {
    while (worker.runUntilIdle() + ui.runUntilIdle() > 0) {
    }
  }
  // The host becomes ready and its automatic restore ends.
  void ready() {
    hostState(1);
    settle();
  }
  void run(NativeAuthAction action, NativeAuthInput input = {}) { model->run(action, std::move(input)); }
  const NativeAuthValidationState& last() const { return recorder->states.back(); }
  std::string status() const { return platform::utf16ToUtf8OrThrow(last().statusText); }
  std::size_t published() const { return recorder->states.size(); }

  ManualSerialExecutor ui;
  ManualSerialExecutor worker;
  KeyLocalizer localizer;
  std::shared_ptr<FakeValidationHost> host = std::make_shared<FakeValidationHost>();
  ScriptedValidationService service;
  std::shared_ptr<StateRecorder> recorder = std::make_shared<StateRecorder>();
  std::shared_ptr<NativeAuthValidationViewModel> model;
  ObserverConnection connection;
};

NativeAuthInput inputOf(std::string email, std::string password, std::string code, std::string fullName) {
  return {std::move(email), SensitiveString(std::string_view(password)), SensitiveString(std::string_view(code)),
          std::move(fullName)};
}

TEST(NativeAuthValidationViewModel, WaitsForTheHostThenRestoresTheSession) {
  ValidationRig rig;
  const NativeAuthValidationState& first = rig.model->state();
  EXPECT_EQ(platform::utf16ToUtf8OrThrow(first.statusText), "SignIn_InProgress");
  EXPECT_EQ(platform::utf16ToUtf8OrThrow(first.headline), "Authentication_Headline");
  EXPECT_EQ(platform::utf16ToUtf8OrThrow(first.cancelLabel), "Common_Cancel");
  ASSERT_EQ(first.actionLabels.size(), 12u);
  EXPECT_EQ(platform::utf16ToUtf8OrThrow(first.actionLabels[0]), "Common_Retry");
  EXPECT_EQ(platform::utf16ToUtf8OrThrow(first.actionLabels[11]), "Common_SignOut");
  EXPECT_FALSE(first.busy || first.hostReady || first.clearSecretInputs || first.bootstrapCompleted ||
               first.bootstrapSucceeded);

  rig.run(NativeAuthAction::signOut);
  rig.settle();
  EXPECT_EQ(rig.published(), 0u) << "nothing runs before the host is ready";
  EXPECT_TRUE(rig.service.calls.empty());

  rig.service.restore = {RestoreSessionStatus::signedIn, "user_1", profileOf("ann@example.com")};
  rig.hostState(1);
  ASSERT_EQ(rig.published(), 1u);
  EXPECT_TRUE(rig.last().busy);
  EXPECT_TRUE(rig.last().hostReady);
  rig.settle();
  EXPECT_EQ(rig.service.calls, std::vector<std::string>{"restoreSession"});
  EXPECT_EQ(rig.status(), "MyAccount_ConnectedAccountConnected");
  EXPECT_EQ(platform::utf16ToUtf8OrThrow(rig.last().accountText), "ann@example.com");
  EXPECT_TRUE(rig.last().bootstrapCompleted && rig.last().bootstrapSucceeded);
  EXPECT_FALSE(rig.last().busy || rig.last().clearSecretInputs);

  rig.ready();  // a second ready with the first restore done restores again
  EXPECT_EQ(rig.service.calls.size(), 2u);
}

TEST(NativeAuthValidationViewModel, RestoreRepliesSetTheBootstrapFlags) {
  struct Case {
    RestoreSessionStatus status;
    const char* key;
    bool succeeded;
  };
  const Case cases[] = {
      {RestoreSessionStatus::noSession, "Common_SignIn", true},
      {RestoreSessionStatus::network, "SignIn_ErrorNetwork", false},
      {RestoreSessionStatus::configuration, "Common_ErrorGeneric", false},
      {RestoreSessionStatus::failed, "Common_ErrorGeneric", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    ValidationRig rig;
    rig.service.restore = {c.status, std::nullopt, profileOf("ignored@example.com")};
    rig.ready();
    EXPECT_EQ(rig.status(), c.key);
    EXPECT_TRUE(rig.last().accountText.empty());
    EXPECT_TRUE(rig.last().bootstrapCompleted);
    EXPECT_EQ(rig.last().bootstrapSucceeded, c.succeeded);
  }
}

TEST(NativeAuthValidationViewModel, EveryReplyMapsToItsKeyAndAccountLine) {
  using Apply = std::function<void(ScriptedValidationService&)>;
  struct Case {
    const char* name;
    NativeAuthAction action;
    Apply script;
    const char* key;
    const char* account;  // after the step; the restore left "before@example.com", and the sign-in
                          // and code-sending steps empty it as they start
  };
  const auto interactive = [](InteractiveAuthenticationStatus status, std::optional<AuthenticationFailure> failure) {
    return [=](ScriptedValidationService& s) {
      s.interactive = {status, failure, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    };
  };
  const auto signIn = [](SignInStatus status) {
    return [=](ScriptedValidationService& s) { s.signIn.status = status; };
  };
  const std::vector<Case> cases = {
      {"password signed in", NativeAuthAction::signInWithPassword,
       [](auto& s) {
         s.signIn = {SignInStatus::signedIn, "user_1", profileOf("new@example.com"), "sess_1", {}, false};
       },
       "MyAccount_ConnectedAccountConnected", "new@example.com"},
      {"second factor", NativeAuthAction::signInWithGoogle, signIn(SignInStatus::needsSecondFactor),
       "SecondFactor_TotpHeadline", ""},
      {"cancelled", NativeAuthAction::signInWithGoogle, signIn(SignInStatus::authorizationCancelled), "Common_Cancel",
       ""},
      {"unsupported", NativeAuthAction::signInWithGoogle, signIn(SignInStatus::unsupportedRequirements),
       "SignIn_ErrorUnsupportedRequirements", ""},
      {"invalid credentials empties the line first", NativeAuthAction::signInWithPassword,
       signIn(SignInStatus::invalidCredentials), "SignIn_ErrorInvalidCredentials", ""},
      {"network", NativeAuthAction::signInWithGoogle, signIn(SignInStatus::network), "SignIn_ErrorNetwork", ""},
      {"other sign-in failure", NativeAuthAction::signInWithGoogle, signIn(SignInStatus::sessionToken),
       "Common_ErrorGeneric", ""},
      {"code sent", NativeAuthAction::beginEmailCodeSignIn,
       interactive(InteractiveAuthenticationStatus::emailCodeSent, std::nullopt), "Verification_Headline", ""},
      {"needs a second factor", NativeAuthAction::verifyEmailCode,
       interactive(InteractiveAuthenticationStatus::needsSecondFactor, std::nullopt), "SecondFactor_TotpHeadline",
       "before@example.com"},
      {"needs a new password", NativeAuthAction::verifyEmailCode,
       interactive(InteractiveAuthenticationStatus::needsNewPassword, std::nullopt), "PasswordReset_NewHeadline",
       "before@example.com"},
      {"failed with a code", NativeAuthAction::setNewPassword,
       interactive(InteractiveAuthenticationStatus::failed, AuthenticationFailure::passwordTooShort),
       "PasswordReset_ErrorWeakPassword", "before@example.com"},
      {"failed without a code", NativeAuthAction::verifySecondFactor,
       interactive(InteractiveAuthenticationStatus::failed, std::nullopt), "Common_ErrorGeneric", "before@example.com"},
      {"interactive signed in without a profile", NativeAuthAction::verifySecondFactor,
       interactive(InteractiveAuthenticationStatus::signedIn, std::nullopt), "MyAccount_ConnectedAccountConnected", ""},
      {"profile updated", NativeAuthAction::updateProfile,
       [](auto& s) {
         s.profileUpdate = {AccountProfileUpdateStatus::updated, profileOf("named@example.com")};
       },
       "MyAccount_ConnectedAccountConnected", "named@example.com"},
      {"profile update failed without a profile", NativeAuthAction::updateProfile,
       [](auto& s) {
         s.profileUpdate = {AccountProfileUpdateStatus::network, std::nullopt};
       },
       "Common_ErrorGeneric", ""},
      {"signed out", NativeAuthAction::signOut, [](auto& s) { s.signOutResult.status = SignOutStatus::signedOut; },
       "Common_SignIn", ""},
      {"sign-out still active", NativeAuthAction::signOut,
       [](auto& s) { s.signOutResult.status = SignOutStatus::sessionStillActive; }, "Common_ErrorGeneric",
       "before@example.com"},
      {"a call that throws", NativeAuthAction::resendEmailCode, [](auto& s) { s.throws = true; }, "Common_ErrorGeneric",
       "before@example.com"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ValidationRig rig;
    rig.service.restore = {RestoreSessionStatus::signedIn, "user_1", profileOf("before@example.com")};
    rig.ready();
    c.script(rig.service);
    rig.run(c.action, inputOf("e@example.com", "pw", "123456", "Ann Lee"));
    rig.settle();
    EXPECT_EQ(rig.status(), c.key);
    EXPECT_EQ(platform::utf16ToUtf8OrThrow(rig.last().accountText), c.account);
    EXPECT_FALSE(rig.last().busy);
    EXPECT_TRUE(rig.last().bootstrapSucceeded) << "only a restore or the host changes the bootstrap flags";
  }
}

TEST(NativeAuthValidationViewModel, InputsReachTheOperationTheyBelongTo) {
  ValidationRig rig;
  rig.ready();
  const auto step = [&](NativeAuthAction action, NativeAuthInput input) {
    rig.run(action, std::move(input));
    rig.settle();
  };
  step(NativeAuthAction::verifyEmailCode, inputOf("", "", "111", ""));
  step(NativeAuthAction::signUpWithEmail, inputOf("a@b.c", "secret", "", "Ann Lee"));
  step(NativeAuthAction::resendEmailCode, {});
  step(NativeAuthAction::beginPasswordReset, inputOf("a@b.c", "", "", ""));
  step(NativeAuthAction::verifyEmailCode, inputOf("", "", "222", ""));
  step(NativeAuthAction::updateProfile, inputOf("", "", "", "Ann"));
  step(NativeAuthAction::updateProfile, inputOf("", "", "", "Ann Marie Lee"));
  step(NativeAuthAction::signInWithPassword, inputOf("a@b.c", "pw", "", ""));
  EXPECT_EQ(rig.service.purposes, (std::vector<EmailCodePurpose>{EmailCodePurpose::signIn, EmailCodePurpose::signUp,
                                                                 EmailCodePurpose::passwordReset}));
  EXPECT_EQ(rig.service.seen, (std::vector<std::string>{"111", "a@b.c/secret/Ann Lee", "a@b.c", "222", "Ann|",
                                                        "Ann|Marie Lee", "a@b.c/pw"}));
  EXPECT_TRUE(rig.last().clearSecretInputs == false);
}

TEST(NativeAuthValidationViewModel, StepsAreRefusedWhileBusyOrWithoutAnAction) {
  ValidationRig rig;
  rig.ready();
  const std::size_t before = rig.published();
  rig.run(static_cast<NativeAuthAction>(-1));
  rig.run(static_cast<NativeAuthAction>(12));
  EXPECT_EQ(rig.published(), before) << "nothing selected, or no such action";

  rig.run(NativeAuthAction::signOut);
  ASSERT_EQ(rig.published(), before + 1);
  EXPECT_TRUE(rig.last().busy);
  EXPECT_TRUE(rig.last().clearSecretInputs) << "the secret inputs empty at once";
  rig.run(NativeAuthAction::signInWithGoogle);
  rig.hostState(1);  // ready again while busy: no restore, nothing published
  EXPECT_EQ(rig.published(), before + 1);
  rig.settle();
  EXPECT_EQ(rig.service.calls, (std::vector<std::string>{"restoreSession", "signOut"}));
}

TEST(NativeAuthValidationViewModel, AHostResetStopsTheStepAndItsLateSessionIsDiscarded) {
  ValidationRig rig;
  rig.ready();
  rig.service.signIn = {SignInStatus::signedIn, "user_1", profileOf("late@example.com"), "sess_late", {}, false};
  rig.run(NativeAuthAction::signInWithPassword, inputOf("a@b.c", "pw", "", ""));
  rig.hostState(0);
  EXPECT_FALSE(rig.last().busy);
  EXPECT_FALSE(rig.last().hostReady);
  EXPECT_TRUE(rig.last().clearSecretInputs);
  EXPECT_FALSE(rig.last().bootstrapCompleted);
  EXPECT_EQ(rig.status(), "SignIn_InProgress");
  const std::size_t shown = rig.published();
  rig.settle();
  EXPECT_EQ(rig.service.stopsAtCall[1], true) << "the step ran with its stop already requested";
  EXPECT_EQ(rig.published(), shown) << "the late reply is never shown";
  EXPECT_EQ(rig.service.discarded, std::vector<std::string>{"sess_late"});

  rig.hostState(3);  // failed
  EXPECT_TRUE(rig.last().bootstrapCompleted);
  EXPECT_FALSE(rig.last().bootstrapSucceeded);
  EXPECT_EQ(rig.status(), "Common_ErrorGeneric");
}

TEST(NativeAuthValidationViewModel, CancelEndsTheBrowserSignInAndShowsCancelOnceAbandoned) {
  ValidationRig rig;
  rig.ready();
  rig.service.signIn.status = SignInStatus::network;
  rig.run(NativeAuthAction::signInWithGoogle);
  rig.model->cancel();
  EXPECT_EQ(rig.host->browserCancels, 1);
  EXPECT_TRUE(rig.last().busy);
  EXPECT_EQ(rig.status(), "SignIn_InProgress");
  rig.settle();
  EXPECT_EQ(rig.service.calls, (std::vector<std::string>{"restoreSession", "signInWithGoogle", "abandonFlow"}));
  EXPECT_EQ(rig.status(), "Common_Cancel");
  EXPECT_FALSE(rig.last().busy);
}

TEST(NativeAuthValidationViewModel, CloseShutsTheHostAndNothingIsShownAfterwards) {
  ValidationRig rig;
  rig.ready();
  rig.service.signIn = {SignInStatus::signedIn, "user_1", profileOf("x@example.com"), "sess_closed", {}, false};
  rig.run(NativeAuthAction::signInWithGoogle);
  const std::size_t shown = rig.published();
  rig.model->close();
  rig.model->close();
  EXPECT_EQ(rig.host->shutdowns, 1);
  rig.settle();
  rig.model->cancel();
  rig.model->onHostStateChanged(1);
  EXPECT_EQ(rig.published(), shown);
  EXPECT_EQ(rig.service.discarded, std::vector<std::string>{"sess_closed"}) << "the late session does not stay behind";
}

// --- the page ---------------------------------------------------------------------------------

struct ValidationPageRig {
  ValidationPageRig() {
    ui.bindToCurrentThread();
    view = NativeAuthValidationView::create(host, service, ui, worker, localizer, folder / "auth-result.json");
  }
  void settle() {
    while (worker.runUntilIdle() + ui.runUntilIdle() > 0) {
    }
  }
  void hostState(std::int32_t state) { host->observer.lock()->onHostStateChanged(state); }
  std::string statusFile() const { return platform::testing::readFileBytes(folder / "auth-result.json"); }
  const NativeAuthValidationView::Controls& c() const { return view->controls(); }
  std::string statusLine() const { return platform::utf16ToUtf8OrThrow(c().status->text()); }

  platform::winui::testing::UiThread uiThread;
  platform::testing::TempFolder folder;
  ManualSerialExecutor ui;
  ManualSerialExecutor worker;
  KeyLocalizer localizer;
  std::shared_ptr<FakeValidationHost> host = std::make_shared<FakeValidationHost>();
  ScriptedValidationService service;
  std::shared_ptr<NativeAuthValidationView> view;
};

std::string statusJson(bool restored, bool completed, bool succeeded, bool busy) {
  const auto b = [](bool v) { return v ? "true" : "false"; };
  return std::string("{\"accountRestored\":") + b(restored) + ",\"bootstrapCompleted\":" + b(completed) +
         ",\"bootstrapSucceeded\":" + b(succeeded) + ",\"busy\":" + b(busy) + ",\"schemaVersion\":1}";
}

TEST(NativeAuthValidationView, ANewPageShowsTheStateDisabledAndWritesTheStatusFile) {
  ValidationPageRig rig;
  EXPECT_EQ(rig.statusFile(), statusJson(false, false, false, false));
  const auto& c = rig.c();
  EXPECT_EQ(rig.view->root()->content().get<std::shared_ptr<platform::winui::StackPanel>>(), c.content);
  ASSERT_EQ(c.content->children().size(), 12u);
  EXPECT_EQ(c.content->children().at(2), c.actions);
  EXPECT_EQ(c.content->children().at(4), c.password);
  EXPECT_EQ(c.content->children().at(11), c.hostArea);
  EXPECT_EQ(c.content->spacing(), 10);
  EXPECT_EQ(c.content->margin(), (platform::winui::Thickness{24, 0, 0, 0}));
  EXPECT_EQ(c.password->passwordRevealMode(), platform::winui::PasswordRevealMode::Hidden);
  EXPECT_EQ(platform::utf16ToUtf8OrThrow(c.headline->text()), "Authentication_Headline");
  EXPECT_EQ(rig.statusLine(), "SignIn_InProgress");
  ASSERT_EQ(c.actions->items().size(), 12u);
  EXPECT_EQ(c.actions->selectedIndex(), 0);
  EXPECT_FALSE(c.run->isEnabled());
  EXPECT_FALSE(c.actions->isEnabled());
  EXPECT_FALSE(c.cancel->isEnabled());
  EXPECT_TRUE(c.hostArea->content().empty());
}

TEST(NativeAuthValidationView, TheStatusFileFollowsRestoreSignInAndSignOut) {
  ValidationPageRig rig;
  rig.service.restore = {RestoreSessionStatus::noSession, std::nullopt, std::nullopt};
  rig.hostState(1);
  EXPECT_EQ(rig.statusFile(), statusJson(false, false, false, true)) << "busy while the restore runs";
  EXPECT_TRUE(rig.c().cancel->isEnabled());
  EXPECT_FALSE(rig.c().run->isEnabled());
  rig.settle();
  EXPECT_EQ(rig.statusFile(), statusJson(false, true, true, false)) << "no session is still a finished bootstrap";
  EXPECT_TRUE(rig.c().run->isEnabled());

  rig.service.signIn = {SignInStatus::signedIn, "user_1", profileOf("ann@example.com"), "sess_1", {}, false};
  rig.c().email->setText(u"ann@example.com");
  rig.c().fullName->setText(u"Ann Lee");
  rig.c().password->setPassword(u"pw");
  rig.c().code->setText(u"123");
  rig.c().actions->setSelectedIndex(static_cast<std::int32_t>(NativeAuthAction::signInWithPassword));
  rig.c().run->invoke();
  EXPECT_TRUE(rig.c().password->password().empty()) << "secrets are emptied as the step starts";
  EXPECT_TRUE(rig.c().code->text().empty());
  EXPECT_EQ(rig.c().email->text(), u"ann@example.com");
  EXPECT_EQ(rig.c().fullName->text(), u"Ann Lee");
  rig.settle();
  EXPECT_EQ(rig.service.seen.back(), "ann@example.com/pw");
  EXPECT_EQ(rig.statusFile(), statusJson(true, true, true, false)) << "signed in without a restore";
  EXPECT_EQ(platform::utf16ToUtf8OrThrow(rig.c().account->text()), "ann@example.com");
  EXPECT_EQ(rig.c().actions->selectedIndex(), 1) << "the selection survives renders";

  rig.service.signOutResult.status = SignOutStatus::signedOut;
  rig.c().actions->setSelectedIndex(static_cast<std::int32_t>(NativeAuthAction::signOut));
  rig.c().run->invoke();
  rig.settle();
  EXPECT_EQ(rig.statusFile(), statusJson(false, true, true, false));
}

TEST(NativeAuthValidationView, AnInputThatIsNotUtf16IsRefusedWithAnErrorWhileAnEmptyOneRuns) {
  ValidationPageRig rig;
  rig.hostState(1);
  rig.settle();
  const std::size_t calls = rig.service.calls.size();
  rig.c().actions->setSelectedIndex(static_cast<std::int32_t>(NativeAuthAction::signInWithPassword));
  rig.c().email->setText(u"ann@example.com");
  rig.c().password->setPassword(u"pw" + std::u16string(1, char16_t{0xD800}));
  rig.c().run->invoke();
  rig.settle();
  EXPECT_EQ(rig.service.calls.size(), calls) << "it was sent as an empty password before";
  EXPECT_EQ(rig.statusLine(), "Common_ErrorGeneric");

  rig.c().password->setPassword(u"");
  rig.c().run->invoke();
  rig.settle();
  ASSERT_EQ(rig.service.calls.size(), calls + 1) << "an empty input is the user's to send";
  EXPECT_EQ(rig.service.seen.back(), "ann@example.com/");
}

TEST(NativeAuthValidationView, RunWithNothingSelectedChangesNothingAndCloseIsFinal) {
  ValidationPageRig rig;
  rig.hostState(1);
  rig.settle();
  const std::string before = rig.statusFile();
  const std::size_t calls = rig.service.calls.size();
  rig.c().actions->setSelectedIndex(-1);
  rig.c().run->invoke();
  rig.settle();
  EXPECT_EQ(rig.service.calls.size(), calls);
  EXPECT_EQ(rig.statusFile(), before);

  rig.view->close();
  rig.view->close();
  EXPECT_EQ(rig.host->shutdowns, 1);
  std::filesystem::remove(rig.folder / "auth-result.json");
  rig.view->onNativeAuthValidationChanged(NativeAuthValidationState{});
  EXPECT_FALSE(std::filesystem::exists(rig.folder / "auth-result.json")) << "a closed page writes nothing";
  EXPECT_EQ(rig.statusLine(), "Common_SignIn");
}

TEST(AuthenticationErrorMessageKey, IsATableNotAShiftedEnumeration) {
  const std::map<int, const char*> keys = {
      {0, "SignIn_ErrorRequiredFields"},
      {1, "Authentication_ErrorInvalidEmail"},
      {2, "Common_ErrorGeneric"},
      {3, "PasswordReset_ErrorWeakPassword"},
      {4, "PasswordReset_ErrorTooLong"},
      {11, "Common_ErrorGeneric"},
      {14, "Verification_ErrorIncorrectCode"},
      {15, "Verification_ErrorExpiredCode"},
      {16, "Authentication_ErrorRateLimited"},
      {17, "Common_ErrorGeneric"},
      {18, "SignIn_ErrorNetwork"},
      {21, "Common_ErrorGeneric"},
      {22, "SignIn_ErrorSessionExpired"},
      {23, "SignOut_ErrorSessionStillActive"},
      {24, "SignOut_ErrorOutcomeUnknown"},
      {25, "Common_ErrorGeneric"},
      {26, "Common_ErrorGeneric"},
  };
  for (const auto& [value, key] : keys) {
    EXPECT_EQ(authenticationErrorMessageKey(static_cast<AuthenticationFailure>(value)), key) << value;
  }
}

}  // namespace
}  // namespace murmurquill
