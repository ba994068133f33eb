/*
 * Runs the sign-in commands of the controller and applies their results. A command checks the
 * state under the mutex, writes a working snapshot with an attempt id, publishes it and starts a
 * worker for the blocking service call. The worker posts the result to the executor, where an
 * apply method accepts it only while the snapshot is still working on that same attempt; a session
 * that arrives too late is given up. `publish` takes a held lock and returns with it released, so
 * code that follows it must lock again before touching shared state.
 */
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "Services/Analytics/Metrics/Metrics.h"
#include "Services/Authentication/AuthenticationControllerImpl.h"
#include "Services/Authentication/AuthenticationOutcome.h"
#include "platform/core/ThreadStart.h"

namespace murmurquill {
namespace {

constexpr std::string_view desktopBrowserFlag = "windows-desktop-browser-auth";

// Gives the `failure_reason` sent with a sign-in event. The first two statuses are no failures in
// themselves and have no text, so callers must handle the empty result.
std::optional<std::string_view> signInStatusText(SignInStatus status) {
  switch (status) {
    case SignInStatus::signedIn:
    case SignInStatus::needsSecondFactor:
      return std::nullopt;
    case SignInStatus::authorizationCancelled:
      return "authorization_cancelled";
    case SignInStatus::unsupportedRequirements:
      return "unsupported_requirements";
    case SignInStatus::invalidCredentials:
      return "invalid_credentials";
    case SignInStatus::network:
      return "network";
    case SignInStatus::configuration:
      return "configuration";
    case SignInStatus::sessionToken:
      return "session_token";
    case SignInStatus::missingSession:
      return "missing_session";
    default:
      return "provider";
  }
}

}  // namespace

// The two operations `signInWithGoogle` can start. Applying and cancelling treat them alike, while
// `reopenBrowser` accepts only `signInWithBrowser`.
bool AuthenticationController::Impl::isBrowserOperation(AuthenticationOperation operation) {
  return operation == AuthenticationOperation::signInWithGoogle ||
         operation == AuthenticationOperation::signInWithBrowser;
}

bool AuthenticationController::Impl::desktopBrowserVariant() const {
  if (flags == nullptr) return false;
  try {
    return flags->isEnabled(desktopBrowserFlag);
  } catch (...) {
    // A flag that cannot be read keeps the default sign-in.
    return false;
  }
}

void AuthenticationController::Impl::signInWithGoogle() {
  // Read before the mutex is taken, so the flag source runs without it. The answer is kept for the
  // whole attempt: a flag that changes midway affects neither the call nor its metrics.
  const bool browser = desktopBrowserVariant();
  std::unique_lock lock(mutex);
  if (!baseGuard() || !interactiveStateAccepted(current.state)) return;
  const std::uint64_t id = beginAttempt();
  const AuthenticationOperation operation =
      browser ? AuthenticationOperation::signInWithBrowser : AuthenticationOperation::signInWithGoogle;
  current = AuthenticationSnapshot{};
  current.state = AuthenticationState::working;
  current.attemptId = id;
  current.operation = operation;
  publish(lock);
  track("user_sign_in_started", {{"auth_method", browser ? "browser" : "google"},
                                 {"auth_flow", browser ? "desktop_browser_v2" : "legacy_oauth"}});
  lock.lock();
  // Assigning to a `std::jthread` that is still joinable stops and joins it, which would happen
  // here with the mutex held. The old worker is therefore moved out first and handed to the new
  // one, which deals with it on its own thread.
  std::jthread previous = std::move(worker);
  worker = platform::startJThread(platform::ThreadRole::worker, [weak = weak_from_this(), previous = std::move(previous), browser, id,
                         operation](std::stop_token stop) mutable {
    awaitPrevious(previous, stop);
    if (stop.stop_requested()) return;
    const std::shared_ptr<Impl> impl = weak.lock();
    if (!impl) return;
    impl->awaitHandedDiscard();
    auto call = [browser](IAuthenticationService& s, std::stop_token token) {
      return browser ? s.signInWithBrowser(token) : s.signInWithGoogle(token);
    };
    SignInResult result = authworker::callCaught(call, impl->service, stop);
    // A session the host already committed natively is the account's now: it is delivered even
    // to a worker asked to stop, and never discarded.
    const bool committed = browser && result.desktopCommitted && result.status == SignInStatus::signedIn;
    // Recorded before the result is posted, so that `cancelBrowserSignIn` can see the commit and
    // leave the snapshot working; otherwise `applyBrowserSignIn` would find the attempt gone and
    // drop the sign-in.
    if (committed) {
      std::lock_guard guard(impl->mutex);
      impl->committedBrowserAttempt = id;
    }
    if (stop.stop_requested() && !committed) {
      // Whoever stopped this worker may wait for it on a thread the discard needs.
      impl->handOverDiscard(std::move(result.sessionId));
      return;
    }
    postWeakMember(impl->executor, impl->weak_from_this(), &Impl::applyBrowserSignIn, id, operation, std::move(result));
  });
}

void AuthenticationController::Impl::applyBrowserSignIn(std::uint64_t id, AuthenticationOperation operation,
                                                        SignInResult result) {
  std::unique_lock lock(mutex);
  // A late result of an older attempt must not clear the in-flight mark of a newer one: with
  // attempt 8 running, the result of attempt 7 skips this block and is turned away below.
  if (id == currentAttemptId) {
    operationInFlight = false;
    currentAttemptId = 0;
  }
  if (committedBrowserAttempt == id) committedBrowserAttempt.reset();
  if (!running || !restoreRequested || current.state != AuthenticationState::working ||
      !isBrowserOperation(current.operation) || current.attemptId != id) {
    lock.unlock();
    if (!result.desktopCommitted) discardLater(std::move(result.sessionId));
    return;
  }
  // `writeSignInSnapshot` replaces the whole snapshot, so the browser stage is carried over by
  // hand.
  const BrowserAuthenticationStage stage = current.browserStage;
  writeSignInSnapshot(id, operation, result);
  current.browserStage = stage;
  browserCommands.reset();
  const bool signedIn = current.state == AuthenticationState::signedIn;
  lock.unlock();
  if (metrics != nullptr) {
    // `missingSession` is shown as a failure, yet its account is identified as well, before the
    // event is tracked.
    if (result.status == SignInStatus::signedIn || result.status == SignInStatus::missingSession) {
      identifyAccount(result.userId, result.profile);
    }
    const bool browser = operation == AuthenticationOperation::signInWithBrowser;
    TextProperties properties{{"auth_method", browser ? "browser" : "google"},
                              {"auth_flow", browser ? "desktop_browser_v2" : "legacy_oauth"},
                              {"status", signedIn ? "success" : "failure"}};
    if (!signedIn) {
      if (const auto reason = signInStatusText(result.status))
        properties.emplace_back("failure_reason", std::string(*reason));
    }
    track("user_signed_in", std::move(properties));
  }
  lock.lock();
  publish(lock);
}

// Asks the browser sign-in to open its page again, and does nothing unless that sign-in is at the
// waiting stage. The commands are held weakly; the strong reference taken under the mutex keeps
// them alive for the call, which is made after the mutex is released.
void AuthenticationController::Impl::reopenBrowser() {
  std::shared_ptr<IBrowserAuthenticationCommands> commands;
  {
    std::lock_guard lock(mutex);
    if (!running || current.state != AuthenticationState::working ||
        current.operation != AuthenticationOperation::signInWithBrowser ||
        current.browserStage != BrowserAuthenticationStage::waiting)
      return;
    commands = browserCommands.lock();
  }
  if (commands) commands->reopenBrowserSignIn();
}

void AuthenticationController::Impl::cancelBrowserSignIn() {
  // Reads shared state, so it is called with the mutex held. It is asked twice because the state
  // may change while the worker is being stopped.
  const auto applies = [this] {
    return running && restoreRequested && current.state == AuthenticationState::working &&
           isBrowserOperation(current.operation);
  };
  {
    std::lock_guard lock(mutex);
    if (!applies()) return;
  }
  // Called without the mutex, since the worker takes that mutex to record a committed attempt;
  // waiting for it with the lock held could block both threads.
  stopWorker();
  {
    std::lock_guard lock(mutex);
    // The host committed the attempt before the stop: its result is on its way and is applied.
    if (current.attemptId && committedBrowserAttempt == current.attemptId) return;
    if (!applies()) return;
    operationInFlight = false;
    currentAttemptId = 0;
    // From here on a late result no longer finds a working attempt, so `applyBrowserSignIn`
    // discards its session instead of signing the user in.
    current.state = AuthenticationState::signedOut;
    current.attemptId.reset();
    current.error.reset();
    browserCommands.reset();
  }
  // `interactive` takes the mutex itself and publishes the signed-out snapshot, so this method
  // holds no lock here and does not publish. It also starts the worker that tells the service to
  // abandon the flow.
  interactive(InteractiveCommand{InteractiveCommandKind::abandonFlow, EmailCodePurpose::signIn, {}, {}, {}});
}

void AuthenticationController::Impl::resolveRoute(std::string email) {
  std::unique_lock lock(mutex);
  if (!baseGuard() || !interactiveStateAccepted(current.state)) return;
  const std::uint64_t id = beginAttempt();
  current = AuthenticationSnapshot{};
  current.state = AuthenticationState::working;
  current.attemptId = id;
  current.operation = AuthenticationOperation::resolveEmailAuthRoute;
  current.pendingEmail = email;
  publish(lock);
  startChainedWorker(
      [email](IAuthenticationService& s, std::stop_token stop) { return s.resolveEmailAuthRoute(email, stop); },
      [id, email](Impl& impl, EmailAuthRouteResult result) {
        postWeakMember(impl.executor, impl.weak_from_this(), &Impl::applyRoute, id, email, std::move(result));
      });
}

void AuthenticationController::Impl::applyRoute(std::uint64_t id, std::string email, EmailAuthRouteResult result) {
  std::unique_lock lock(mutex);
  if (id == currentAttemptId) {
    operationInFlight = false;
    currentAttemptId = 0;
  }
  // Unlike the other apply methods, this one has no session to discard when it turns a result
  // away: a route result carries no session id.
  if (!running || !restoreRequested || current.state != AuthenticationState::working ||
      current.operation != AuthenticationOperation::resolveEmailAuthRoute || current.attemptId != id)
    return;
  current.attemptId.reset();
  // Set before `applyOutcome`, which clears the address and the route again if the lookup turned
  // out to sign the user in. The route is stored afterwards, and only for an existing or a new
  // account.
  current.pendingEmail = std::move(email);
  current.emailRoute.reset();
  const bool signedIn = applyOutcome(current, outcomeOf(result), result);
  if (result.route == EmailAuthRoute::existingAccount || result.route == EmailAuthRoute::newAccount)
    current.emailRoute = result.route;
  lock.unlock();
  if (signedIn) identifyAccount(result.userId, result.profile);
  lock.lock();
  publish(lock);
}

void AuthenticationController::Impl::signInWithPassword(SignInCredentials credentials) {
  std::unique_lock lock(mutex);
  if (!baseGuard() || current.state == AuthenticationState::working) return;
  if (credentials.email.empty() || credentials.password.empty()) {
    // This path ends without the service call that would use up the password, so it is wiped here.
    credentials.password.wipe();
    current = AuthenticationSnapshot{};
    current.state = AuthenticationState::failed;
    current.error = AuthenticationFailure::requiredFields;
    current.operation = AuthenticationOperation::signInWithPassword;
    publish(lock);
    track("user_signed_in", {{"auth_method", "email"}, {"status", "failure"}, {"failure_reason", "required_fields"}});
    return;
  }
  const std::uint64_t id = beginAttempt();
  current = AuthenticationSnapshot{};
  current.state = AuthenticationState::working;
  current.attemptId = id;
  current.operation = AuthenticationOperation::signInWithPassword;
  current.flow = AuthenticationFlow::passwordSignIn;
  // Copied before the credentials are moved into the worker's shared holder below.
  current.pendingEmail = credentials.email;
  publish(lock);
  track("user_sign_in_started", {{"auth_method", "email"}});
  auto shared = std::make_shared<SignInCredentials>(std::move(credentials));
  // The call moves the credentials out of the shared holder, so this callable can do its work only
  // once.
  startChainedWorker([shared](IAuthenticationService& s,
                              std::stop_token stop) { return s.signInWithPassword(std::move(*shared), stop); },
                     [id](Impl& impl, SignInResult result) {
                       postWeakMember(impl.executor, impl.weak_from_this(), &Impl::applyPasswordSignIn, id,
                                      std::move(result));
                     });
}

// Builds the result on an empty snapshot, so flow, pending e-mail, code purpose and route of the
// attempt are lost unless the caller puts them back. The attempt id stays for every status,
// because `verifySecondFactor` needs it. The caller holds the mutex.
void AuthenticationController::Impl::writeSignInSnapshot(std::uint64_t id, AuthenticationOperation operation,
                                                         const SignInResult& result) {
  AuthenticationSnapshot next;
  next.attemptId = id;
  next.operation = operation;
  applyOutcome(next, outcomeOf(result.status), result);
  current = std::move(next);
}

void AuthenticationController::Impl::applyPasswordSignIn(std::uint64_t id, SignInResult result) {
  std::unique_lock lock(mutex);
  if (id == currentAttemptId) operationInFlight = false;
  if (!running || !restoreRequested || current.state != AuthenticationState::working || current.attemptId != id) {
    lock.unlock();
    discardLater(std::move(result.sessionId));
    return;
  }
  const auto flow = current.flow;
  const auto codePurpose = current.codePurpose;
  const auto pendingEmail = current.pendingEmail;
  const auto emailRoute = current.emailRoute;
  writeSignInSnapshot(id, AuthenticationOperation::signInWithPassword, result);
  const bool signedIn = current.state == AuthenticationState::signedIn;
  // Only a second factor continues the flow. `applyInteractive` reads the flow again once the code
  // has been checked: `passwordSignIn` kept here makes it report the method "email" rather than
  // the "email_code" it starts from.
  if (result.status == SignInStatus::needsSecondFactor) {
    current.flow = flow;
    current.codePurpose = codePurpose;
    current.pendingEmail = pendingEmail;
    current.emailRoute = emailRoute;
  }
  lock.unlock();
  // Waiting for a second factor is neither success nor failure, so no event goes out yet;
  // `applyInteractive` sends one if the code signs the user in.
  if (metrics != nullptr && result.status != SignInStatus::needsSecondFactor) {
    if (signedIn) identifyAccount(result.userId, result.profile);
    TextProperties properties{{"auth_method", "email"}, {"status", signedIn ? "success" : "failure"}};
    if (!signedIn) {
      // The fallback is for a `signedIn` status without an id or a profile: `applyOutcome` made it
      // a provider failure, but the status itself has no text.
      properties.emplace_back("failure_reason", std::string(signInStatusText(result.status).value_or("provider")));
    }
    track("user_signed_in", std::move(properties));
  }
  lock.lock();
  publish(lock);
}

AuthenticationOperation AuthenticationController::Impl::operationOf(InteractiveCommandKind kind) {
  switch (kind) {
    case InteractiveCommandKind::signUpWithEmail:
      return AuthenticationOperation::signUpWithEmail;
    case InteractiveCommandKind::beginEmailCodeSignIn:
      return AuthenticationOperation::beginEmailCodeSignIn;
    case InteractiveCommandKind::beginPasswordReset:
      return AuthenticationOperation::beginPasswordReset;
    case InteractiveCommandKind::verifyEmailCode:
      return AuthenticationOperation::verifyEmailCode;
    case InteractiveCommandKind::resendEmailCode:
      return AuthenticationOperation::resendEmailCode;
    case InteractiveCommandKind::verifySecondFactor:
      return AuthenticationOperation::verifySecondFactor;
    case InteractiveCommandKind::setNewPassword:
      return AuthenticationOperation::setNewPassword;
    default:
      return AuthenticationOperation::abandonFlow;
  }
}

// Moves the e-mail, secret and name out of the command, so a command can be run once.
// `abandonFlow` does not come through here, because `interactive` handles it with a worker of its
// own; the default result is a failure without a code.
InteractiveAuthenticationResult AuthenticationController::Impl::runInteractive(IAuthenticationService& s,
                                                                               InteractiveCommand& command,
                                                                               std::stop_token stop) {
  switch (command.kind) {
    case InteractiveCommandKind::signUpWithEmail:
      return s.signUpWithEmail(
          SignUpRequest{std::move(command.email), std::move(command.secret), std::move(command.fullName)}, stop);
    case InteractiveCommandKind::beginEmailCodeSignIn:
      return s.beginEmailCodeSignIn(std::move(command.email), stop);
    case InteractiveCommandKind::beginPasswordReset:
      return s.beginPasswordReset(std::move(command.email), stop);
    case InteractiveCommandKind::verifyEmailCode:
      return s.verifyEmailCode(command.purpose, std::move(command.secret), stop);
    case InteractiveCommandKind::resendEmailCode:
      return s.resendEmailCode(command.purpose, stop);
    case InteractiveCommandKind::verifySecondFactor:
      return s.verifySecondFactor(std::move(command.secret), stop);
    case InteractiveCommandKind::setNewPassword:
      return s.setNewPassword(std::move(command.secret), stop);
    default:
      return {};
  }
}

void AuthenticationController::Impl::interactive(InteractiveCommand command) {
  std::unique_lock lock(mutex);
  const bool abandon = command.kind == InteractiveCommandKind::abandonFlow;
  // Abandoning is the one command let through while another operation is in flight, since ending
  // that operation is its purpose.
  if (!running || !restoreRequested || (operationInFlight && !abandon) || !interactiveStateAccepted(current.state))
    return;
  if (abandon) {
    const bool wasInFlight = operationInFlight;
    currentAttemptId = 0;
    operationInFlight = false;
    current = AuthenticationSnapshot{};
    current.state = AuthenticationState::signedOut;
    current.operation = AuthenticationOperation::abandonFlow;
    publish(lock);
    lock.lock();
    std::jthread previous = std::move(worker);
    lock.unlock();
    // `request_stop` runs registered stop callbacks on the calling thread, so it is made without
    // the mutex. A worker whose operation had already ended is not stopped, only waited for by the
    // next one.
    if (wasInFlight && previous.joinable()) previous.request_stop();
    lock.lock();
    worker = platform::startJThread(platform::ThreadRole::worker, [weak = weak_from_this(), previous = std::move(previous)](std::stop_token stop) mutable {
      awaitPrevious(previous, stop);
      if (stop.stop_requested()) return;
      if (const auto impl = weak.lock()) {
        impl->awaitHandedDiscard();
        impl->service.abandonFlow(stop);
      }
    });
    return;
  }
  std::uint64_t id = 0;
  if (command.kind == InteractiveCommandKind::verifySecondFactor) {
    // A code answers the attempt that asked for it, so that attempt's id is used again instead of
    // a new one. Without an open second-factor challenge the command is ignored.
    if (current.challenge != AuthenticationChallenge::secondFactor || !current.attemptId) return;
    id = *current.attemptId;
    currentAttemptId = id;
    operationInFlight = true;
  } else {
    id = beginAttempt();
  }
  const AuthenticationOperation operation = operationOf(command.kind);
  // The snapshot is changed in place, not started afresh, because a later step builds on what
  // earlier ones left: a command without an e-mail keeps the pending address and the code purpose.
  current.attemptId = id;
  current.state = AuthenticationState::working;
  current.error.reset();
  current.operation = operation;
  if (!command.email.empty()) {
    current.pendingEmail = command.email;
    current.codePurpose = command.purpose;
  }
  std::optional<std::string_view> startedMethod;
  // These three kinds begin a flow of their own, so they drop an old second factor and report a
  // started sign-in. The other kinds continue a flow and do neither.
  switch (command.kind) {
    case InteractiveCommandKind::signUpWithEmail:
      current.flow = AuthenticationFlow::signUp;
      current.secondFactor.reset();
      startedMethod = "email";
      break;
    case InteractiveCommandKind::beginEmailCodeSignIn:
      current.flow = AuthenticationFlow::emailCodeSignIn;
      current.secondFactor.reset();
      startedMethod = "email_code";
      break;
    case InteractiveCommandKind::beginPasswordReset:
      current.flow = AuthenticationFlow::passwordReset;
      current.secondFactor.reset();
      startedMethod = "password_reset";
      break;
    default:
      break;
  }
  publish(lock);
  if (startedMethod) track("user_sign_in_started", {{"auth_method", std::string(*startedMethod)}});
  auto shared = std::make_shared<InteractiveCommand>(std::move(command));
  startChainedWorker(
      [shared](IAuthenticationService& s, std::stop_token stop) { return runInteractive(s, *shared, stop); },
      [id, operation](Impl& impl, InteractiveAuthenticationResult result) {
        postWeakMember(impl.executor, impl.weak_from_this(), &Impl::applyInteractive, id, operation, std::move(result));
      });
}

void AuthenticationController::Impl::applyInteractive(std::uint64_t id, AuthenticationOperation operation,
                                                      InteractiveAuthenticationResult result) {
  std::unique_lock lock(mutex);
  if (id == currentAttemptId) {
    operationInFlight = false;
    currentAttemptId = 0;
  }
  if (!running || !restoreRequested || current.state != AuthenticationState::working || current.attemptId != id) {
    lock.unlock();
    discardLater(std::move(result.sessionId));
    return;
  }
  // Copied first, because `applyOutcome` clears both on signing in and the metrics below still
  // need them.
  const auto flow = current.flow;
  const auto codePurpose = current.codePurpose;
  // A wrong second-factor code keeps the attempt id, and `applyOutcome` keeps the challenge on
  // failure. If attempt 7 fails this way, the next `verifySecondFactor` finds both and goes on as
  // attempt 7.
  const bool failedSecondFactor = operation == AuthenticationOperation::verifySecondFactor &&
                                  result.status == InteractiveAuthenticationStatus::failed;
  if (result.status != InteractiveAuthenticationStatus::needsSecondFactor && !failedSecondFactor)
    current.attemptId.reset();
  current.operation = operation;
  const bool signedIn = applyOutcome(current, outcomeOf(result), result);
  const bool failed = current.state == AuthenticationState::failed;
  const auto failure = current.error;
  lock.unlock();
  if (metrics != nullptr) {
    if (signedIn) identifyAccount(result.userId, result.profile);
    // A sign-up can fail after the account was created; its id then ties the failure event to that
    // account.
    if (failed && result.createdUserId) metrics->identify(*result.createdUserId);
    // A failed second-factor code is not reported, as the attempt is still open. Neither is a
    // result that only waits for more input.
    if (signedIn || (failed && !failedSecondFactor)) {
      std::string name = "user_signed_in";
      std::string method = "email_code";
      // The flow is asked first because the operation alone can mislead: a password sign-in that
      // ends with `verifySecondFactor` still counts as "email".
      if (flow == AuthenticationFlow::passwordSignIn) {
        method = "email";
      } else if (flow == AuthenticationFlow::signUp || operation == AuthenticationOperation::signUpWithEmail ||
                 codePurpose == EmailCodePurpose::signUp) {
        name = "user_registered";
        method = "email";
      } else if (flow == AuthenticationFlow::passwordReset ||
                 operation == AuthenticationOperation::beginPasswordReset ||
                 operation == AuthenticationOperation::setNewPassword ||
                 codePurpose == EmailCodePurpose::passwordReset) {
        method = "password_reset";
      }
      // `user_registered` remains only for a sign-up that failed before an account existed. With a
      // `createdUserId` the same failure goes out as `user_signed_in` with status "failure" and
      // method "email".
      if (name == "user_registered" && (signedIn || result.createdUserId)) name = "user_signed_in";
      TextProperties properties{{"auth_method", method}, {"status", signedIn ? "success" : "failure"}};
      if (!signedIn) properties.emplace_back("failure_reason", std::string(authenticationFailureText(failure)));
      track(std::move(name), std::move(properties));
    }
  }
  lock.lock();
  publish(lock);
}

}  // namespace murmurquill
