#include "Services/Authentication/AuthenticationController.h"

#include <map>
#include <string>
#include <utility>

#include "Services/Analytics/Metrics/Metrics.h"
#include "Services/Authentication/AuthenticationControllerImpl.h"
#include "Services/Authentication/AuthenticationOutcome.h"
#include "platform/core/ThreadStart.h"

namespace murmurquill {
namespace {

std::map<std::string, std::string> personProperties(const std::optional<AccountProfile>& profile) {
  std::map<std::string, std::string> properties;
  if (!profile) return properties;
  properties.insert_or_assign("update_channel", profile->updateChannel);
  if (!profile->email.empty()) properties.insert_or_assign("email", profile->email);
  if (!profile->firstName.empty()) properties.insert_or_assign("first_name", profile->firstName);
  if (!profile->lastName.empty()) properties.insert_or_assign("last_name", profile->lastName);
  return properties;
}

}  // namespace

void AuthenticationController::Impl::publish(std::unique_lock<std::mutex>& lock) {
  if (!running) {
    lock.unlock();
    return;
  }
  AuthenticationSnapshot copy = current;
  lock.unlock();
  observers.notify(&IAuthenticationStateObserver::onAuthenticationStateChanged, copy);
}

void AuthenticationController::Impl::identifyAccount(const std::optional<std::string>& userId,
                                                     const std::optional<AccountProfile>& profile) {
  if (metrics == nullptr || !userId) return;
  metrics->identify(*userId, personProperties(profile));
}

void AuthenticationController::Impl::track(std::string name, TextProperties properties) {
  if (metrics == nullptr) return;
  MetricEvent event;
  event.name = std::move(name);
  for (auto& [key, value] : properties)
    event.properties.insert_or_assign(std::move(key), MetricValue(std::move(value)));
  metrics->track(std::move(event));
}

std::uint64_t AuthenticationController::Impl::beginAttempt() {
  const std::uint64_t id = nextAttemptId++;
  currentAttemptId = id;
  operationInFlight = true;
  return id;
}

void AuthenticationController::Impl::discard(const std::optional<std::string>& sessionId) {
  if (sessionId && !sessionId->empty()) service.discardSession(*sessionId, std::stop_token{});
}

void AuthenticationController::Impl::discardLater(std::optional<std::string> sessionId) {
  if (!sessionId || sessionId->empty()) return;
  std::lock_guard lock(mutex);
  worker = platform::startJThread(platform::ThreadRole::worker, [weak = weak_from_this(), previous = std::move(worker),
                         sessionId = std::move(*sessionId)](std::stop_token) mutable {
    if (previous.joinable()) previous.join();
    if (const auto impl = weak.lock()) impl->discard(sessionId);
  });
}

void AuthenticationController::Impl::handOverDiscard(std::optional<std::string> sessionId) {
  if (!sessionId || sessionId->empty()) return;
  std::lock_guard lock(mutex);
  handedDiscard = platform::startJThread(platform::ThreadRole::worker, [weak = weak_from_this(), previous = std::move(handedDiscard),
                                sessionId = std::move(*sessionId)](std::stop_token) mutable {
    if (previous.joinable()) previous.join();
    if (const auto impl = weak.lock()) impl->discard(sessionId);
  });
}

void AuthenticationController::Impl::awaitHandedDiscard() {
  std::jthread discarding;
  {
    std::lock_guard lock(mutex);
    discarding = std::move(handedDiscard);
  }
  if (discarding.joinable()) discarding.join();
}

void AuthenticationController::Impl::stopWorker() {
  std::jthread finished;
  {
    std::lock_guard lock(mutex);
    finished = std::move(worker);
  }
  if (finished.joinable()) {
    finished.request_stop();
    if (finished.get_id() == std::this_thread::get_id()) {
      // Stopped from its own work: it ends as that work returns, and cannot join itself.
      finished.detach();
    } else {
      finished.join();
    }
  }
}

void AuthenticationController::Impl::restore() {
  std::unique_lock lock(mutex);
  if (!running || restoreRequested || operationInFlight) return;
  restoreRequested = true;
  const std::uint64_t id = beginAttempt();
  current = AuthenticationSnapshot{};
  current.state = AuthenticationState::restoring;
  current.attemptId = id;
  publish(lock);
  startChainedWorker([](IAuthenticationService& s, std::stop_token stop) { return s.restoreSession(stop); },
                     [id](Impl& impl, RestoreSessionResult result) {
                       postWeakMember(impl.executor, impl.weak_from_this(), &Impl::applyRestore, id, std::move(result));
                     });
}

void AuthenticationController::Impl::applyRestore(std::uint64_t id, RestoreSessionResult result) {
  std::unique_lock lock(mutex);
  if (id == currentAttemptId) operationInFlight = false;
  if (!running || !restoreRequested || current.state != AuthenticationState::restoring || current.attemptId != id)
    return;
  AuthenticationSnapshot next;
  next.attemptId = id;
  next.operation = AuthenticationOperation::restoreSession;
  const bool signedIn = applyOutcome(next, outcomeOf(result.status), result);
  current = std::move(next);
  lock.unlock();
  if (signedIn) identifyAccount(result.userId, result.profile);
  lock.lock();
  publish(lock);
}

void AuthenticationController::Impl::retryRestore() {
  {
    std::lock_guard lock(mutex);
    if (!baseGuard() || current.state != AuthenticationState::failed ||
        current.operation != AuthenticationOperation::restoreSession)
      return;
    restoreRequested = false;
  }
  restore();
}

void AuthenticationController::Impl::invalidate() {
  {
    std::lock_guard lock(mutex);
    // After a clean sign-out the runtime's token calls may still hear "signed out" from the page;
    // that is the sign-out itself, not an expired session.
    if (!running || !restoreRequested || current.state == AuthenticationState::signingOut ||
        current.state == AuthenticationState::signedOut)
      return;
  }
  stopWorker();
  if (metrics != nullptr) metrics->reset();
  std::unique_lock lock(mutex);
  if (!running || !restoreRequested) return;
  operationInFlight = false;
  currentAttemptId = 0;
  current = AuthenticationSnapshot{};
  current.state = AuthenticationState::failed;
  current.error = AuthenticationFailure::sessionExpired;
  current.operation = AuthenticationOperation::sessionInvalidated;
  publish(lock);
}

void AuthenticationController::Impl::signOut() {
  std::unique_lock lock(mutex);
  if (!baseGuard() || current.state != AuthenticationState::signedIn) return;
  currentAttemptId = 0;
  operationInFlight = true;
  current.state = AuthenticationState::signingOut;
  current.attemptId.reset();
  current.error.reset();
  current.operation = AuthenticationOperation::signOut;
  publish(lock);
  startDirectWorker([](IAuthenticationService& s, std::stop_token stop) { return s.signOut(stop); },
                    [](Impl& impl, SignOutResult result) {
                      postWeakMember(impl.executor, impl.weak_from_this(), &Impl::applySignOut, result);
                    });
}

void AuthenticationController::Impl::applySignOut(SignOutResult result) {
  std::unique_lock lock(mutex);
  if (!running || !restoreRequested || current.state != AuthenticationState::signingOut) return;
  operationInFlight = false;
  currentAttemptId = 0;
  if (result.status == SignOutStatus::signedOut) {
    current = AuthenticationSnapshot{};
    current.state = AuthenticationState::signedOut;
    current.operation = AuthenticationOperation::signOut;
  } else {
    current.state = AuthenticationState::signedIn;
    current.error = result.status == SignOutStatus::sessionStillActive
                        ? AuthenticationFailure::signOutSessionStillActive
                        : AuthenticationFailure::signOutOutcomeUnknown;
    if (result.authorizationBlocked) {
      const auto error = current.error;
      current = AuthenticationSnapshot{};
      current.state = AuthenticationState::signedOut;
      current.operation = AuthenticationOperation::signOut;
      current.error = error;
    }
  }
  const bool resetIdentity = result.status == SignOutStatus::signedOut || result.authorizationBlocked;
  lock.unlock();
  if (resetIdentity && metrics != nullptr) metrics->reset();
  lock.lock();
  publish(lock);
}

void AuthenticationController::Impl::updateProfile(AccountProfileUpdate update) {
  std::unique_lock lock(mutex);
  if (!baseGuard() || current.state != AuthenticationState::signedIn) return;
  const std::uint64_t id = beginAttempt();
  current.attemptId = id;
  current.error.reset();
  current.operation = AuthenticationOperation::updateProfile;
  current.profileUpdateInProgress = true;
  current.profileImageUpdateInProgress = update.image.has_value();
  publish(lock);
  startDirectWorker(
      [update = std::move(update)](IAuthenticationService& s, std::stop_token stop) mutable {
        return s.updateProfile(std::move(update), stop);
      },
      [id](Impl& impl, AccountProfileUpdateResult result) {
        postWeakMember(impl.executor, impl.weak_from_this(), &Impl::applyProfileUpdate, id, std::move(result));
      });
}

void AuthenticationController::Impl::applyProfileUpdate(std::uint64_t id, AccountProfileUpdateResult result) {
  std::unique_lock lock(mutex);
  if (id == currentAttemptId) {
    operationInFlight = false;
    currentAttemptId = 0;
  }
  if (!running || !restoreRequested || current.state != AuthenticationState::signedIn ||
      current.operation != AuthenticationOperation::updateProfile || current.attemptId != id)
    return;
  current.attemptId.reset();
  current.profileUpdateInProgress = false;
  current.profileImageUpdateInProgress = false;
  const bool updated = result.status == AccountProfileUpdateStatus::updated && result.profile;
  if (updated) {
    current.profile = result.profile;
    current.error.reset();
    current.operation = AuthenticationOperation::none;
  } else {
    current.error = AuthenticationFailure::accountProfileUpdateFailed;
  }
  const auto accountId = current.accountId;
  lock.unlock();
  if (updated) identifyAccount(accountId, result.profile);
  lock.lock();
  publish(lock);
}

void AuthenticationController::Impl::reportBrowserStage(BrowserAuthenticationStage stage,
                                                        std::weak_ptr<IBrowserAuthenticationCommands> commands) {
  std::unique_lock lock(mutex);
  if (!running || current.state != AuthenticationState::working ||
      current.operation != AuthenticationOperation::signInWithBrowser)
    return;
  current.browserStage = stage;
  browserCommands = stage == BrowserAuthenticationStage::waiting ? std::move(commands)
                                                                 : std::weak_ptr<IBrowserAuthenticationCommands>{};
  publish(lock);
}

void AuthenticationController::Impl::recordSignInViewed() {
  {
    std::lock_guard lock(mutex);
    if (!running || signInViewedRecorded || current.accountId) return;
    signInViewedRecorded = true;
  }
  track("user_sign_in_viewed");
}

void AuthenticationController::Impl::stop() {
  {
    std::lock_guard lock(mutex);
    if (!running) return;
    running = false;
    restoreRequested = false;
  }
  stopWorker();
  observers.close();
}

AuthenticationController::AuthenticationController(ISerialExecutor& executor, IAuthenticationService& service,
                                                   IMetrics* metrics, const IAuthenticationFlagSource* flags)
    : impl_(std::make_shared<Impl>(executor, service, metrics, flags)) {
  impl_->invalidationConnection =
      service.addInvalidationObserver(std::weak_ptr<IAuthenticationInvalidationObserver>(impl_));
}

AuthenticationController::~AuthenticationController() {
  impl_->invalidationConnection.reset();
  impl_->stop();
}

AuthenticationSnapshot AuthenticationController::snapshot() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->current;
}

ObserverConnection AuthenticationController::addObserver(std::weak_ptr<IAuthenticationStateObserver> observer) {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->running) return {};
  return impl_->observers.add(observer);
}

void AuthenticationController::restoreSession() { postWeakMember(impl_->executor, impl_, &Impl::restore); }
void AuthenticationController::retrySessionRestore() { postWeakMember(impl_->executor, impl_, &Impl::retryRestore); }
void AuthenticationController::handleSessionInvalidated() { postWeakMember(impl_->executor, impl_, &Impl::invalidate); }
void AuthenticationController::signOut() { postWeakMember(impl_->executor, impl_, &Impl::signOut); }

void AuthenticationController::updateProfile(AccountProfileUpdate update) {
  postWeakMember(impl_->executor, impl_, &Impl::updateProfile, std::move(update));
}

void AuthenticationController::reportBrowserAuthenticationStage(
    BrowserAuthenticationStage stage, std::weak_ptr<IBrowserAuthenticationCommands> commands) {
  postWeakMember(impl_->executor, impl_, &Impl::reportBrowserStage, stage, std::move(commands));
}

void AuthenticationController::signInWithGoogle() { postWeakMember(impl_->executor, impl_, &Impl::signInWithGoogle); }
void AuthenticationController::reopenBrowserSignIn() { postWeakMember(impl_->executor, impl_, &Impl::reopenBrowser); }
void AuthenticationController::cancelGoogleSignIn() {
  postWeakMember(impl_->executor, impl_, &Impl::cancelBrowserSignIn);
}

void AuthenticationController::recordSignInViewed() { impl_->recordSignInViewed(); }
void AuthenticationController::stop() { impl_->stop(); }

void AuthenticationController::resolveEmailAuthRoute(std::string email) {
  postWeakMember(impl_->executor, impl_, &Impl::resolveRoute, std::move(email));
}

void AuthenticationController::signInWithPassword(SignInCredentials credentials) {
  postWeakMember(impl_->executor, impl_, &Impl::signInWithPassword, std::move(credentials));
}

namespace {
using Command = AuthenticationController::Impl::InteractiveCommand;
}

void AuthenticationController::signUpWithEmail(SignUpRequest request) {
  postWeakMember(impl_->executor, impl_, &Impl::interactive,
                 Command{InteractiveCommandKind::signUpWithEmail, EmailCodePurpose::signUp, std::move(request.email),
                         std::move(request.fullName), std::move(request.password)});
}

void AuthenticationController::beginEmailCodeSignIn(std::string email) {
  postWeakMember(
      impl_->executor, impl_, &Impl::interactive,
      Command{InteractiveCommandKind::beginEmailCodeSignIn, EmailCodePurpose::signIn, std::move(email), {}, {}});
}

void AuthenticationController::beginPasswordReset(std::string email) {
  postWeakMember(
      impl_->executor, impl_, &Impl::interactive,
      Command{InteractiveCommandKind::beginPasswordReset, EmailCodePurpose::passwordReset, std::move(email), {}, {}});
}

void AuthenticationController::verifyEmailCode(EmailCodePurpose purpose, SensitiveString code) {
  postWeakMember(impl_->executor, impl_, &Impl::interactive,
                 Command{InteractiveCommandKind::verifyEmailCode, purpose, {}, {}, std::move(code)});
}

void AuthenticationController::resendEmailCode(EmailCodePurpose purpose) {
  postWeakMember(impl_->executor, impl_, &Impl::interactive,
                 Command{InteractiveCommandKind::resendEmailCode, purpose, {}, {}, {}});
}

void AuthenticationController::verifySecondFactor(SensitiveString code) {
  postWeakMember(
      impl_->executor, impl_, &Impl::interactive,
      Command{InteractiveCommandKind::verifySecondFactor, EmailCodePurpose::signIn, {}, {}, std::move(code)});
}

void AuthenticationController::setNewPassword(SensitiveString password) {
  postWeakMember(
      impl_->executor, impl_, &Impl::interactive,
      Command{InteractiveCommandKind::setNewPassword, EmailCodePurpose::passwordReset, {}, {}, std::move(password)});
}

void AuthenticationController::abandonFlow() {
  postWeakMember(impl_->executor, impl_, &Impl::interactive,
                 Command{InteractiveCommandKind::abandonFlow, EmailCodePurpose::signIn, {}, {}, {}});
}

}  // namespace murmurquill
