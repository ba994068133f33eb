/*
 * Carries an authentication step from the UI executor to the worker and back. `run` marks the
 * state busy and posts `execute`, which makes the port call and posts its result to `applyResult`,
 * where it becomes a status line, an account e-mail and bootstrap flags. `cancel` takes the same
 * route through `abandon`. The worker-side methods use the port and their arguments and leave
 * `state_` alone, so the state needs no lock. `generation_` links a reply to the request that is
 * still current, and methods that change the state finish the change before they call `publish`.
 */
#include "App/NativeShell/Auth/NativeAuthValidationViewModel.h"

#include <array>
#include <utility>

#include "Services/Authentication/AuthenticationErrorKeys.h"
#include "Services/Foundation/Configuration/StringLocalizer.h"
#include "Services/Foundation/Threading/SerialExecutor.h"
#include "Services/Foundation/Threading/WeakMemberWorkItem.h"
#include "platform/core/Utf.h"

namespace murmurquill {
namespace {

// `run` checks an action's number against the size of the list made from these keys, so there has
// to be one key for each action. A key too many does not compile, but a key too few compiles and
// leaves an empty key at the end.
constexpr std::array<std::string_view, nativeAuthActionCount> actionLabelKeys = {
    "Common_Retry",
    "SignIn_UsePasswordAction",
    "SignIn_GoogleButton",
    "SignUp_PrimaryButton",
    "SignIn_UseCodeAction",
    "PasswordReset_SendCodeButton",
    "Verification_PrimaryButton",
    "Verification_ResendAction",
    "SecondFactor_TotpHeadline",
    "PasswordReset_PrimaryButton",
    "MyAccount_EditProfileTitle",
    "Common_SignOut",
};

constexpr std::string_view inProgressKey = "SignIn_InProgress";
constexpr std::string_view genericErrorKey = "Common_ErrorGeneric";
constexpr std::string_view connectedKey = "MyAccount_ConnectedAccountConnected";

// No profile gives an empty string, which the state reads as no account shown.
std::u16string emailOf(const std::optional<AccountProfile>& profile) {
  // The e-mail came through the page's JSON, which holds only well-formed UTF-8.
  return profile ? platform::utf8ToUtf16OrThrow(profile->email) : std::u16string();
}

}  // namespace

std::shared_ptr<NativeAuthValidationViewModel> NativeAuthValidationViewModel::create(
    std::shared_ptr<INativeClerkHost> host, std::shared_ptr<INativeAuthValidationPort> port,
    ISerialExecutor& uiExecutor, ISerialExecutor& workerExecutor, const IStringLocalizer& localizer) {
  // The host is joined here and not in the constructor, because `weak_from_this` is empty until a
  // `shared_ptr` owns the object. Without a host nothing ever sets `hostReady`, so `run` refuses
  // every action.
  std::shared_ptr<NativeAuthValidationViewModel> model(
      new NativeAuthValidationViewModel(std::move(host), std::move(port), uiExecutor, workerExecutor, localizer));
  if (model->host_) model->hostConnection_ = model->host_->addObserver(model->weak_from_this());
  return model;
}

NativeAuthValidationViewModel::NativeAuthValidationViewModel(std::shared_ptr<INativeClerkHost> host,
                                                             std::shared_ptr<INativeAuthValidationPort> port,
                                                             ISerialExecutor& uiExecutor,
                                                             ISerialExecutor& workerExecutor,
                                                             const IStringLocalizer& localizer)
    : host_(std::move(host)),
      port_(std::move(port)),
      uiExecutor_(uiExecutor),
      workerExecutor_(workerExecutor),
      localizer_(localizer) {
  auto& texts = state_.texts;
  texts.headline = localizer_.localize("Authentication_Headline");
  texts.description = localizer_.localize("Authentication_Description");
  texts.emailLabel = localizer_.localize("SignIn_EmailLabel");
  texts.passwordLabel = localizer_.localize("SignIn_PasswordLabel");
  texts.codeLabel = localizer_.localize("Verification_CodeAccessibleName");
  texts.fullNameLabel = localizer_.localize("SignUp_FullNameLabel");
  texts.actionListLabel = localizer_.localize("MyAccount_Title");
  texts.runLabel = localizer_.localize("Common_Continue");
  texts.cancelLabel = localizer_.localize("Common_Cancel");
  for (const std::string_view key : actionLabelKeys) texts.actionLabels.push_back(localizer_.localize(key));
  // Set without publishing: `published_` is still empty, so the first `publish` goes out whatever
  // the state holds.
  state_.progress.statusText = localizer_.localize(inProgressKey);
}

NativeAuthValidationViewModel::~NativeAuthValidationViewModel() = default;

ObserverConnection NativeAuthValidationViewModel::addObserver(std::weak_ptr<INativeAuthValidationObserver> observer) {
  return observers_.add(observer);
}

void NativeAuthValidationViewModel::show(std::string_view key) {
  state_.progress.statusText = localizer_.localize(key);
}

void NativeAuthValidationViewModel::publish() {
  if (closed_ || published_ == state_) return;
  // Stored before the observers are told, so an observer that calls back in without changing
  // anything stops at the comparison above and starts no second round.
  published_ = state_;
  observers_.notify(&INativeAuthValidationObserver::onNativeAuthValidationChanged, state_);
}

// Effects are not compared with earlier ones: two in a row both reach the observers, unlike two
// equal states.
void NativeAuthValidationViewModel::emit(NativeAuthValidationEffect effect) {
  if (closed_) return;
  observers_.notify(&INativeAuthValidationObserver::onNativeAuthValidationEffect, effect);
}

void NativeAuthValidationViewModel::onHostStateChanged(std::int32_t hostState) {
  if (closed_) return;
  state_.progress.hostReady = hostState == static_cast<std::int32_t>(NativeClerkHostState::ready);
  if (state_.progress.hostReady) {
    // No `publish` is needed before this: the one inside `run` carries the new `hostReady`
    // together with `busy`.
    run(NativeAuthAction::restoreSession, {});
    return;
  }
  stopSource_.request_stop();
  std::string_view key = inProgressKey;
  const bool restarting = hostState == static_cast<std::int32_t>(NativeClerkHostState::starting);
  if (restarting) {
    state_.bootstrap.completed = false;
    state_.bootstrap.succeeded = false;
  } else {
    // A host that is neither ready nor starting ends the bootstrap as failed, so whoever waits for
    // `completed` does not wait on.
    state_.bootstrap.completed = true;
    state_.bootstrap.succeeded = false;
    key = genericErrorKey;
  }
  // Cleared here because the step in flight can no longer do it: with the generation raised below,
  // its reply leaves `applyResult` before the line that resets `busy`.
  state_.progress.busy = false;
  ++generation_;
  show(key);
  publish();
  if (restarting) emit(NativeAuthValidationEffect::clearSecretInputs);
}

void NativeAuthValidationViewModel::run(NativeAuthAction action, NativeAuthInput input) {
  // The unsigned cast lets one comparison refuse both ends: -1 becomes 4294967295, which is beyond
  // the label count.
  const auto index = static_cast<std::uint32_t>(action);
  if (closed_ || !state_.progress.hostReady || state_.progress.busy || index >= state_.texts.actionLabels.size())
    return;
  // A range test on the enumerators, so it depends on their order: an action inserted between
  // these two also empties the shown account when it starts.
  if (action >= NativeAuthAction::signInWithPassword && action <= NativeAuthAction::beginPasswordReset) {
    state_.account.email.clear();
  }
  // A stop source that has been stopped stays stopped; reusing it after a cancellation would hand
  // the next step a token that already asks it to stop.
  stopSource_ = std::stop_source();
  ++generation_;
  state_.progress.busy = true;
  show(inProgressKey);
  publish();
  // The step's own input is already held in `input`, so emptying the boxes takes nothing from it.
  emit(NativeAuthValidationEffect::clearSecretInputs);
  // Only these three actions set the purpose; the others pass on the last one. A step run after
  // `signUpWithEmail` still gets `signUp`, until another of the three begins.
  if (action == NativeAuthAction::signUpWithEmail) purpose_ = EmailCodePurpose::signUp;
  if (action == NativeAuthAction::beginEmailCodeSignIn) purpose_ = EmailCodePurpose::signIn;
  if (action == NativeAuthAction::beginPasswordReset) purpose_ = EmailCodePurpose::passwordReset;
  postWeakMember(workerExecutor_, weak_from_this(), &NativeAuthValidationViewModel::execute, generation_, action,
                 std::move(input), purpose_, stopSource_.get_token());
}

// Takes no new generation and leaves `busy` alone, since nothing is posted that would have to
// reply.
void NativeAuthValidationViewModel::refuseUnreadableInput() {
  if (closed_ || !state_.progress.hostReady || state_.progress.busy) return;
  show(genericErrorKey);
  publish();
}

void NativeAuthValidationViewModel::execute(std::uint64_t generation, NativeAuthAction action, NativeAuthInput input,
                                            EmailCodePurpose purpose, std::stop_token stop) {
  Result result;  // failed, without a failure code
  try {
    // No exception may leave this method: the reply posted below is what ends the busy state of a
    // step that runs to its end.
    result = port_->runStep(action, std::move(input), purpose, stop);
  } catch (...) {
    // The step failed; its reply shows the generic error.
    result = Result();
  }
  postWeakMember(uiExecutor_, weak_from_this(), &NativeAuthValidationViewModel::applyResult, generation,
                 std::move(result));
}

// Not limited to a running step: it also abandons a flow that waits between steps, for example for
// a code. With a step of generation 5 running, the cancellation becomes 6; the reply of 5 is
// dropped, and the reply of `abandon`, carrying 6, ends the busy state.
void NativeAuthValidationViewModel::cancel() {
  if (closed_) return;
  stopSource_.request_stop();
  ++generation_;
  // Called directly and not through the worker, which may still be blocked in the very step that
  // is being cancelled.
  if (host_) host_->cancelBrowserAuthentication();
  state_.progress.busy = true;
  show(inProgressKey);
  publish();
  emit(NativeAuthValidationEffect::clearSecretInputs);
  postWeakMember(workerExecutor_, weak_from_this(), &NativeAuthValidationViewModel::abandon, generation_);
}

// Accepted while a step runs or the host is not ready, so typing is never lost to a busy page.
void NativeAuthValidationViewModel::editEmail(std::u16string email) {
  if (closed_) return;
  state_.draft.email = std::move(email);
  publish();
}

void NativeAuthValidationViewModel::abandon(std::uint64_t generation) {
  try {
    port_->abandonFlow();
  } catch (...) {
    // Abandoning is best effort: the cancellation ends either way.
  }
  // The empty alternative marks a cancellation; `applyResult` reaches its last branch with it.
  postWeakMember(uiExecutor_, weak_from_this(), &NativeAuthValidationViewModel::applyResult, generation,
                 Result(std::monostate()));
}

void NativeAuthValidationViewModel::discardStaleSession(std::string sessionId) {
  port_->discardSession(std::move(sessionId));
}

void NativeAuthValidationViewModel::applyResult(std::uint64_t generation, Result result) {
  // Also taken after `close`, so a sign-in that finishes late is still cleaned up. Only the two
  // result kinds that sign in are looked at; a restored session is left as it is.
  if (closed_ || generation != generation_) {
    // A session signed in for a reply nobody will see is not left behind.
    std::optional<std::string> session;
    if (const auto* signIn = std::get_if<SignInResult>(&result); signIn && signIn->status == SignInStatus::signedIn) {
      session = signIn->sessionId;
    } else if (const auto* step = std::get_if<InteractiveAuthenticationResult>(&result);
               step && step->status == InteractiveAuthenticationStatus::signedIn) {
      session = step->sessionId;
    }
    if (session) {
      // Goes back to the worker because the port call may block, and this method runs on the UI
      // executor.
      postWeakMember(workerExecutor_, weak_from_this(), &NativeAuthValidationViewModel::discardStaleSession, *session);
    }
    return;
  }
  state_.progress.busy = false;
  std::string_view key = genericErrorKey;
  if (const auto* restore = std::get_if<RestoreSessionResult>(&result)) {
    state_.bootstrap.completed = true;
    // Finding no session is a successful restore: it gives `completed` and `succeeded` true, an
    // empty e-mail and the sign-in text. A network failure gives `completed` true and `succeeded`
    // false.
    state_.bootstrap.succeeded =
        restore->status == RestoreSessionStatus::signedIn || restore->status == RestoreSessionStatus::noSession;
    state_.account.email = restore->status == RestoreSessionStatus::signedIn ? emailOf(restore->profile) : u"";
    key = restore->status == RestoreSessionStatus::signedIn    ? connectedKey
          : restore->status == RestoreSessionStatus::noSession ? "Common_SignIn"
          : restore->status == RestoreSessionStatus::network   ? "SignIn_ErrorNetwork"
                                                               : genericErrorKey;
  } else if (const auto* signIn = std::get_if<SignInResult>(&result)) {
    switch (signIn->status) {
      case SignInStatus::signedIn:
        state_.account.email = emailOf(signIn->profile);
        key = connectedKey;
        break;
      case SignInStatus::needsSecondFactor:
        key = "SecondFactor_TotpHeadline";
        break;
      case SignInStatus::authorizationCancelled:
        key = "Common_Cancel";
        break;
      case SignInStatus::unsupportedRequirements:
        key = "SignIn_ErrorUnsupportedRequirements";
        break;
      case SignInStatus::invalidCredentials:
        key = "SignIn_ErrorInvalidCredentials";
        break;
      case SignInStatus::network:
        key = "SignIn_ErrorNetwork";
        break;
      // Any other status keeps the generic error chosen above.
      default:
        break;
    }
  } else if (const auto* step = std::get_if<InteractiveAuthenticationResult>(&result)) {
    // The service never reports a cancelled interactive step; it shows as a failure.
    switch (step->status) {
      case InteractiveAuthenticationStatus::signedIn:
        state_.account.email = emailOf(step->profile);
        key = connectedKey;
        break;
      case InteractiveAuthenticationStatus::emailCodeSent:
        key = "Verification_Headline";
        break;
      case InteractiveAuthenticationStatus::needsSecondFactor:
        key = "SecondFactor_TotpHeadline";
        break;
      case InteractiveAuthenticationStatus::needsNewPassword:
        key = "PasswordReset_NewHeadline";
        break;
      default:
        // A failed step without a failure code is shown as a `provider` failure.
        key = authenticationErrorMessageKey(step->failure.value_or(AuthenticationFailure::provider));
        break;
    }
  } else if (const auto* update = std::get_if<AccountProfileUpdateResult>(&result)) {
    state_.account.email = emailOf(update->profile);
    key = update->status == AccountProfileUpdateStatus::updated ? connectedKey : genericErrorKey;
  } else if (const auto* signOut = std::get_if<SignOutResult>(&result)) {
    // Any other sign-out status keeps the account on display and shows the generic error.
    if (signOut->status == SignOutStatus::signedOut) {
      state_.account.email.clear();
      key = "Common_SignIn";
    }
  } else {
    key = "Common_Cancel";  // the cancellation has ended
  }
  show(key);
  publish();
}

void NativeAuthValidationViewModel::close() {
  if (closed_) return;
  // Set first, so that a call coming back in while the host shuts down finds the model closed. The
  // host's observer connection goes before `shutdown` for the same reason: the state changes of
  // the shutdown are not followed.
  closed_ = true;
  stopSource_.request_stop();
  hostConnection_.reset();
  if (host_) host_->shutdown();
}

}  // namespace murmurquill
