#include "Services/Authentication/AuthenticationController.h"

#include "Services/Analytics/Metrics/Metrics.h"
#include "Services/Foundation/Threading/ObserverList.h"
#include "Services/Foundation/Threading/WeakMemberWorkItem.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace murmurquill {
namespace {

// Every property the controller sends is text; a later entry of the same name wins.
using TextProperties = std::vector<std::pair<std::string, std::string>>;

std::map<std::string, std::string> personProperties(const std::optional<AccountProfile>& profile) {
  std::map<std::string, std::string> properties;
  if (!profile) return properties;
  properties.insert_or_assign("update_channel", profile->updateChannel);
  if (!profile->email.empty()) properties.insert_or_assign("email", profile->email);
  if (!profile->firstName.empty()) properties.insert_or_assign("first_name", profile->firstName);
  if (!profile->lastName.empty()) properties.insert_or_assign("last_name", profile->lastName);
  return properties;
}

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

const std::optional<std::string>& sessionOf(const SignInResult& r) { return r.sessionId; }
const std::optional<std::string>& sessionOf(const InteractiveAuthenticationResult& r) { return r.sessionId; }
template <class T>
const std::optional<std::string>& sessionOf(const T&) {
  static const std::optional<std::string> none;
  return none;
}

// What a worker delivers when the service call threw (a malformed page reply): the result the
// operation gives when the page never answered.
RestoreSessionResult failedCall(std::type_identity<RestoreSessionResult>) {
  RestoreSessionResult result;
  result.status = RestoreSessionStatus::network;
  return result;
}
SignInResult failedCall(std::type_identity<SignInResult>) {
  SignInResult result;
  result.status = SignInStatus::network;
  return result;
}
InteractiveAuthenticationResult failedCall(std::type_identity<InteractiveAuthenticationResult>) {
  InteractiveAuthenticationResult result;
  result.status = InteractiveAuthenticationStatus::failed;
  result.failure = AuthenticationFailure::network;
  return result;
}
EmailAuthRouteResult failedCall(std::type_identity<EmailAuthRouteResult>) {
  EmailAuthRouteResult result;
  result.route = EmailAuthRoute::failed;
  result.failure = AuthenticationFailure::network;
  return result;
}
SignOutResult failedCall(std::type_identity<SignOutResult>) { return SignOutResult{}; }
AccountProfileUpdateResult failedCall(std::type_identity<AccountProfileUpdateResult>) {
  AccountProfileUpdateResult result;
  result.status = AccountProfileUpdateStatus::network;
  return result;
}

// Runs a service call on a worker thread, where an escaping exception would end the process.
template <class Call>
auto callCaught(Call& callService, IAuthenticationService& service, std::stop_token stop) {
  using Result = decltype(callService(service, stop));
  try {
    return callService(service, stop);
  } catch (...) {
    return failedCall(std::type_identity<Result>{});
  }
}

}  // namespace

constexpr std::string_view desktopBrowserFlag = "windows-desktop-browser-auth";

enum class InteractiveCommandKind : std::int32_t {
  signUpWithEmail = 0,
  beginEmailCodeSignIn = 1,
  beginPasswordReset = 2,
  verifyEmailCode = 3,
  resendEmailCode = 4,
  verifySecondFactor = 5,
  setNewPassword = 6,
  abandonFlow = 7,
};

class AuthenticationController::Impl final : public IAuthenticationInvalidationObserver,
                                             public std::enable_shared_from_this<AuthenticationController::Impl> {
 public:
  struct InteractiveCommand {
    InteractiveCommandKind kind = InteractiveCommandKind::abandonFlow;
    EmailCodePurpose purpose = EmailCodePurpose::signIn;
    std::string email;
    std::string fullName;
    SensitiveString secret;
  };

  Impl(ISerialExecutor& e, IAuthenticationService& s, IMetrics* m, const IAuthenticationFlagSource* f)
      : executor(e), service(s), metrics(m), flags(f) {}

  ~Impl() override {
    // The last strong reference may be dropped on the worker itself; it cannot join itself.
    if (worker.joinable() && worker.get_id() == std::this_thread::get_id()) worker.detach();
  }

  void onAuthenticationInvalidated() override { postWeakMember(executor, weak_from_this(), &Impl::invalidate); }

  // ---- publishing -------------------------------------------------------------------------

  // Always leaves the mutex released.
  void publish(std::unique_lock<std::mutex>& lock) {
    if (!running) {
      lock.unlock();
      return;
    }
    AuthenticationSnapshot copy = current;
    lock.unlock();
    observers.notify(&IAuthenticationStateObserver::onAuthenticationStateChanged, copy);
  }

  void identifyAccount(const std::optional<std::string>& userId, const std::optional<AccountProfile>& profile) {
    if (metrics == nullptr || !userId) return;
    metrics->identify(*userId, personProperties(profile));
  }

  void track(std::string name, TextProperties properties = {}) {
    if (metrics == nullptr) return;
    MetricEvent event;
    event.name = std::move(name);
    for (auto& [key, value] : properties)
      event.properties.insert_or_assign(std::move(key), MetricValue(std::move(value)));
    metrics->track(std::move(event));
  }

  // ---- workers ----------------------------------------------------------------------------

  bool baseGuard() const { return running && restoreRequested && !operationInFlight; }

  static bool interactiveStateAccepted(AuthenticationState state) {
    return state != AuthenticationState::restoring && state != AuthenticationState::signingOut &&
           state != AuthenticationState::signedIn;
  }

  std::uint64_t beginAttempt() {
    const std::uint64_t id = nextAttemptId++;
    currentAttemptId = id;
    operationInFlight = true;
    return id;
  }

  // Drops a session the page created for a caller that gave up. Its own, unstopped token: a stopped
  // one would end the bridge call before the page ever heard of the discard.
  void discard(const std::optional<std::string>& sessionId) {
    if (sessionId && !sessionId->empty()) service.discardSession(*sessionId, std::stop_token{});
  }

  // The same from the executor, which must not block on the page: a chained worker does it.
  void discardLater(std::optional<std::string> sessionId) {
    if (!sessionId || sessionId->empty()) return;
    std::lock_guard lock(mutex);
    worker = std::jthread([weak = weak_from_this(), previous = std::move(worker),
                           sessionId = std::move(*sessionId)](std::stop_token) mutable {
      if (previous.joinable()) previous.join();
      if (const auto impl = weak.lock()) impl->discard(sessionId);
    });
  }

  // Runs `callService(service, token)` on a new worker that first waits for `previous`, and hands
  // the result to `deliver(impl, result)` on this thread, unless stopped meanwhile.
  template <class Call, class Deliver>
  std::jthread makeWorker(std::jthread previous, Call callService, Deliver deliver) {
    return std::jthread([weak = weak_from_this(), previous = std::move(previous), callService = std::move(callService),
                         deliver = std::move(deliver)](std::stop_token stop) mutable {
      if (previous.joinable()) {
        std::stop_callback forward(stop, [source = previous.get_stop_source()]() mutable { source.request_stop(); });
        previous.join();
      }
      if (stop.stop_requested()) return;
      const std::shared_ptr<Impl> impl = weak.lock();
      if (!impl) return;
      auto result = callCaught(callService, impl->service, stop);
      if (stop.stop_requested()) {
        impl->discard(sessionOf(result));
        return;
      }
      deliver(*impl, std::move(result));
    });
  }

  template <class Call, class Deliver>
  void startChainedWorker(Call callService, Deliver deliver) {
    std::unique_lock lock(mutex);
    std::jthread previous = std::move(worker);
    worker = makeWorker(std::move(previous), std::move(callService), std::move(deliver));
  }

  // Asks the running worker to stop and waits for it; never under the mutex.
  void stopWorker() {
    std::jthread finished;
    {
      std::lock_guard lock(mutex);
      finished = std::move(worker);
    }
    if (finished.joinable()) {
      finished.request_stop();
      if (finished.get_id() == std::this_thread::get_id()) {
        finished.detach();
      } else {
        finished.join();
      }
    }
  }

  template <class Call, class Deliver>
  void startDirectWorker(Call callService, Deliver deliver) {
    stopWorker();
    std::jthread next = makeWorker(std::jthread{}, std::move(callService), std::move(deliver));
    std::lock_guard lock(mutex);
    worker = std::move(next);
  }

  // ---- restore, invalidation, sign-out, profile --------------------------------------------

  void restore() {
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
                         postWeakMember(impl.executor, impl.weak_from_this(), &Impl::applyRestore, id,
                                        std::move(result));
                       });
  }

  void applyRestore(std::uint64_t id, RestoreSessionResult result) {
    std::unique_lock lock(mutex);
    if (id == currentAttemptId) operationInFlight = false;
    if (!running || !restoreRequested || current.state != AuthenticationState::restoring || current.attemptId != id)
      return;
    AuthenticationSnapshot next;
    next.attemptId = id;
    next.operation = AuthenticationOperation::restoreSession;
    const bool signedIn = result.status == RestoreSessionStatus::signedIn && result.profile && result.userId;
    switch (result.status) {
      case RestoreSessionStatus::signedIn:
        if (signedIn) {
          next.state = AuthenticationState::signedIn;
          next.profile = result.profile;
          next.accountId = result.userId;
        } else {
          // A signed-in result without an account cannot be shown as signed in.
          next.state = AuthenticationState::failed;
          next.error = AuthenticationFailure::provider;
        }
        break;
      case RestoreSessionStatus::noSession:
        next.state = AuthenticationState::signedOut;
        break;
      case RestoreSessionStatus::network:
        next.state = AuthenticationState::failed;
        next.error = AuthenticationFailure::network;
        break;
      case RestoreSessionStatus::configuration:
        next.state = AuthenticationState::failed;
        next.error = AuthenticationFailure::configuration;
        break;
      default:
        next.state = AuthenticationState::failed;
        next.error = AuthenticationFailure::provider;
        break;
    }
    current = std::move(next);
    lock.unlock();
    if (signedIn) identifyAccount(result.userId, result.profile);
    lock.lock();
    publish(lock);
  }

  void retryRestore() {
    {
      std::lock_guard lock(mutex);
      if (!baseGuard() || current.state != AuthenticationState::failed ||
          current.operation != AuthenticationOperation::restoreSession)
        return;
      restoreRequested = false;
    }
    restore();
  }

  void invalidate() {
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

  void signOut() {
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

  void applySignOut(SignOutResult result) {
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

  void updateProfile(AccountProfileUpdate update) {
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

  void applyProfileUpdate(std::uint64_t id, AccountProfileUpdateResult result) {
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

  void reportBrowserStage(BrowserAuthenticationStage stage, std::weak_ptr<IBrowserAuthenticationCommands> commands) {
    std::unique_lock lock(mutex);
    if (!running || current.state != AuthenticationState::working ||
        current.operation != AuthenticationOperation::signInWithBrowser)
      return;
    current.browserStage = stage;
    browserCommands = stage == BrowserAuthenticationStage::waiting ? std::move(commands)
                                                                   : std::weak_ptr<IBrowserAuthenticationCommands>{};
    publish(lock);
  }

  // ---- Google and desktop-browser sign-in ---------------------------------------------------

  static bool isBrowserOperation(AuthenticationOperation operation) {
    return operation == AuthenticationOperation::signInWithGoogle ||
           operation == AuthenticationOperation::signInWithBrowser;
  }

  // The variant is decided before the attempt starts: a flag source that cannot answer (no flags
  // yet, a key it does not know) must not leave an attempt in flight that nothing ever ends.
  bool desktopBrowserVariant() const {
    if (flags == nullptr) return false;
    try {
      return flags->isEnabled(desktopBrowserFlag);
    } catch (...) {
      return false;
    }
  }

  void signInWithGoogle() {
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
    std::jthread previous = std::move(worker);
    worker = std::jthread([weak = weak_from_this(), previous = std::move(previous), browser, id,
                           operation](std::stop_token stop) mutable {
      if (previous.joinable()) {
        std::stop_callback forward(stop, [source = previous.get_stop_source()]() mutable { source.request_stop(); });
        previous.join();
      }
      if (stop.stop_requested()) return;
      const std::shared_ptr<Impl> impl = weak.lock();
      if (!impl) return;
      auto call = [browser](IAuthenticationService& s, std::stop_token token) {
        return browser ? s.signInWithBrowser(token) : s.signInWithGoogle(token);
      };
      SignInResult result = callCaught(call, impl->service, stop);
      // A session the host already committed natively is the account's now: it is delivered even
      // to a worker asked to stop, and never discarded.
      const bool committed = browser && result.desktopCommitted && result.status == SignInStatus::signedIn;
      if (committed) {
        std::lock_guard guard(impl->mutex);
        impl->committedBrowserAttempt = id;
      }
      if (stop.stop_requested() && !committed) {
        impl->discard(result.sessionId);
        return;
      }
      postWeakMember(impl->executor, impl->weak_from_this(), &Impl::applyBrowserSignIn, id, operation,
                     std::move(result));
    });
  }

  void applyBrowserSignIn(std::uint64_t id, AuthenticationOperation operation, SignInResult result) {
    std::unique_lock lock(mutex);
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
    const BrowserAuthenticationStage stage = current.browserStage;
    writeSignInSnapshot(id, operation, result);
    current.browserStage = stage;
    browserCommands.reset();
    const bool signedIn = current.state == AuthenticationState::signedIn;
    lock.unlock();
    if (metrics != nullptr) {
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

  void reopenBrowser() {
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

  void cancelBrowserSignIn() {
    const auto applies = [this] {
      return running && restoreRequested && current.state == AuthenticationState::working &&
             isBrowserOperation(current.operation);
    };
    {
      std::lock_guard lock(mutex);
      if (!applies()) return;
    }
    stopWorker();
    {
      std::lock_guard lock(mutex);
      // The host committed the attempt before the stop: its result is on its way and is applied.
      if (current.attemptId && committedBrowserAttempt == current.attemptId) return;
      if (!applies()) return;
      operationInFlight = false;
      currentAttemptId = 0;
      current.state = AuthenticationState::signedOut;
      current.attemptId.reset();
      current.error.reset();
      browserCommands.reset();
    }
    interactive(InteractiveCommand{InteractiveCommandKind::abandonFlow, EmailCodePurpose::signIn, {}, {}, {}});
  }

  // ---- e-mail flows ------------------------------------------------------------------------

  void resolveRoute(std::string email) {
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

  void applyRoute(std::uint64_t id, std::string email, EmailAuthRouteResult result) {
    std::unique_lock lock(mutex);
    if (id == currentAttemptId) {
      operationInFlight = false;
      currentAttemptId = 0;
    }
    if (!running || !restoreRequested || current.state != AuthenticationState::working ||
        current.operation != AuthenticationOperation::resolveEmailAuthRoute || current.attemptId != id)
      return;
    current.attemptId.reset();
    current.error.reset();
    current.pendingEmail = std::move(email);
    current.emailRoute.reset();
    bool signedIn = false;
    switch (result.route) {
      case EmailAuthRoute::existingAccount:
      case EmailAuthRoute::newAccount:
        current.emailRoute = result.route;
        current.state = AuthenticationState::signedOut;
        break;
      case EmailAuthRoute::signedIn:
        if (result.profile && result.userId) {
          signedIn = true;
          current.state = AuthenticationState::signedIn;
          current.profile = result.profile;
          current.accountId = result.userId;
          current.flow = AuthenticationFlow::none;
          current.codePurpose.reset();
          current.pendingEmail.reset();
          current.emailRoute.reset();
          break;
        }
        [[fallthrough]];
      default:
        current.state = AuthenticationState::failed;
        current.error = result.failure.value_or(AuthenticationFailure::provider);
        break;
    }
    lock.unlock();
    if (signedIn) identifyAccount(result.userId, result.profile);
    lock.lock();
    publish(lock);
  }

  void signInWithPassword(SignInCredentials credentials) {
    std::unique_lock lock(mutex);
    if (!baseGuard() || current.state == AuthenticationState::working) return;
    if (credentials.email.empty() || credentials.password.empty()) {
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
    current.pendingEmail = credentials.email;
    publish(lock);
    track("user_sign_in_started", {{"auth_method", "email"}});
    auto shared = std::make_shared<SignInCredentials>(std::move(credentials));
    startChainedWorker([shared](IAuthenticationService& s,
                                std::stop_token stop) { return s.signInWithPassword(std::move(*shared), stop); },
                       [id](Impl& impl, SignInResult result) {
                         postWeakMember(impl.executor, impl.weak_from_this(), &Impl::applyPasswordSignIn, id,
                                        std::move(result));
                       });
  }

  void writeSignInSnapshot(std::uint64_t id, AuthenticationOperation operation, const SignInResult& result) {
    AuthenticationSnapshot next;
    next.attemptId = id;
    next.operation = operation;
    switch (result.status) {
      case SignInStatus::signedIn:
        if (result.profile && result.userId) {
          next.state = AuthenticationState::signedIn;
          next.profile = result.profile;
          next.accountId = result.userId;
        } else {
          next.state = AuthenticationState::failed;
          next.error = AuthenticationFailure::provider;
        }
        break;
      case SignInStatus::needsSecondFactor:
        next.state = AuthenticationState::awaitingInput;
        next.challenge = AuthenticationChallenge::secondFactor;
        next.secondFactor = result.secondFactor;
        break;
      case SignInStatus::authorizationCancelled:
        next.state = AuthenticationState::signedOut;
        break;
      case SignInStatus::unsupportedRequirements:
        next.state = AuthenticationState::unsupported;
        next.error = AuthenticationFailure::unsupportedRequirements;
        break;
      case SignInStatus::invalidCredentials:
        next.state = AuthenticationState::failed;
        next.error = AuthenticationFailure::invalidCredentials;
        break;
      case SignInStatus::network:
        next.state = AuthenticationState::failed;
        next.error = AuthenticationFailure::network;
        break;
      case SignInStatus::configuration:
        next.state = AuthenticationState::failed;
        next.error = AuthenticationFailure::configuration;
        break;
      case SignInStatus::sessionToken:
      case SignInStatus::missingSession:
        next.state = AuthenticationState::failed;
        next.error = AuthenticationFailure::sessionToken;
        break;
      default:
        next.state = AuthenticationState::failed;
        next.error = AuthenticationFailure::provider;
        break;
    }
    current = std::move(next);
  }

  void applyPasswordSignIn(std::uint64_t id, SignInResult result) {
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
    if (result.status == SignInStatus::needsSecondFactor) {
      current.flow = flow;
      current.codePurpose = codePurpose;
      current.pendingEmail = pendingEmail;
      current.emailRoute = emailRoute;
    }
    lock.unlock();
    if (metrics != nullptr && result.status != SignInStatus::needsSecondFactor) {
      if (signedIn) identifyAccount(result.userId, result.profile);
      TextProperties properties{{"auth_method", "email"}, {"status", signedIn ? "success" : "failure"}};
      if (!signedIn) {
        properties.emplace_back("failure_reason", std::string(signInStatusText(result.status).value_or("provider")));
      }
      track("user_signed_in", std::move(properties));
    }
    lock.lock();
    publish(lock);
  }

  static AuthenticationOperation operationOf(InteractiveCommandKind kind) {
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

  static InteractiveAuthenticationResult runInteractive(IAuthenticationService& s, InteractiveCommand& command,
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

  void interactive(InteractiveCommand command) {
    std::unique_lock lock(mutex);
    const bool abandon = command.kind == InteractiveCommandKind::abandonFlow;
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
      if (wasInFlight && previous.joinable()) previous.request_stop();
      lock.lock();
      worker = std::jthread([weak = weak_from_this(), previous = std::move(previous)](std::stop_token stop) mutable {
        if (previous.joinable()) {
          std::stop_callback forward(stop, [source = previous.get_stop_source()]() mutable { source.request_stop(); });
          previous.join();
        }
        if (stop.stop_requested()) return;
        if (const auto impl = weak.lock()) impl->service.abandonFlow(stop);
      });
      return;
    }
    std::uint64_t id = 0;
    if (command.kind == InteractiveCommandKind::verifySecondFactor) {
      if (current.challenge != AuthenticationChallenge::secondFactor || !current.attemptId) return;
      id = *current.attemptId;
      currentAttemptId = id;
      operationInFlight = true;
    } else {
      id = beginAttempt();
    }
    const AuthenticationOperation operation = operationOf(command.kind);
    current.attemptId = id;
    current.state = AuthenticationState::working;
    current.error.reset();
    current.operation = operation;
    if (!command.email.empty()) {
      current.pendingEmail = command.email;
      current.codePurpose = command.purpose;
    }
    std::optional<std::string_view> startedMethod;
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
          postWeakMember(impl.executor, impl.weak_from_this(), &Impl::applyInteractive, id, operation,
                         std::move(result));
        });
  }

  void applyInteractive(std::uint64_t id, AuthenticationOperation operation, InteractiveAuthenticationResult result) {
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
    const auto flow = current.flow;
    const auto codePurpose = current.codePurpose;
    const bool failedSecondFactor = operation == AuthenticationOperation::verifySecondFactor &&
                                    result.status == InteractiveAuthenticationStatus::failed;
    if (result.status != InteractiveAuthenticationStatus::needsSecondFactor && !failedSecondFactor)
      current.attemptId.reset();
    current.operation = operation;
    current.error.reset();
    bool signedIn = false;
    switch (result.status) {
      case InteractiveAuthenticationStatus::signedIn:
        if (result.profile && result.userId) {
          signedIn = true;
          current.state = AuthenticationState::signedIn;
          current.profile = result.profile;
          current.accountId = result.userId;
          current.flow = AuthenticationFlow::none;
          current.codePurpose.reset();
          current.pendingEmail.reset();
          current.emailRoute.reset();
          current.secondFactor.reset();
          current.challenge = AuthenticationChallenge::none;
          break;
        }
        current.state = AuthenticationState::failed;
        current.error = AuthenticationFailure::provider;
        break;
      case InteractiveAuthenticationStatus::emailCodeSent:
        current.state = AuthenticationState::awaitingInput;
        current.challenge = AuthenticationChallenge::emailCode;
        current.secondFactor.reset();
        break;
      case InteractiveAuthenticationStatus::needsSecondFactor:
        current.state = AuthenticationState::awaitingInput;
        current.challenge = AuthenticationChallenge::secondFactor;
        current.secondFactor = result.secondFactor;
        break;
      case InteractiveAuthenticationStatus::needsNewPassword:
        current.state = AuthenticationState::awaitingInput;
        current.challenge = AuthenticationChallenge::newPassword;
        break;
      default:
        current.state = AuthenticationState::failed;
        current.error = result.failure.value_or(AuthenticationFailure::provider);
        break;
    }
    const bool failed = current.state == AuthenticationState::failed;
    const auto failure = current.error;
    lock.unlock();
    if (metrics != nullptr) {
      if (signedIn) identifyAccount(result.userId, result.profile);
      if (failed && result.createdUserId) metrics->identify(*result.createdUserId);
      if (signedIn || (failed && !failedSecondFactor)) {
        std::string name = "user_signed_in";
        std::string method = "email_code";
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
        if (name == "user_registered" && (signedIn || result.createdUserId)) name = "user_signed_in";
        TextProperties properties{{"auth_method", method}, {"status", signedIn ? "success" : "failure"}};
        if (!signedIn) properties.emplace_back("failure_reason", std::string(authenticationFailureText(failure)));
        track(std::move(name), std::move(properties));
      }
    }
    lock.lock();
    publish(lock);
  }

  // ---- stop ----------------------------------------------------------------------------------

  void recordSignInViewed() {
    {
      std::lock_guard lock(mutex);
      if (!running || signInViewedRecorded || current.accountId) return;
      signInViewedRecorded = true;
    }
    track("user_sign_in_viewed");
  }

  void stop() {
    {
      std::lock_guard lock(mutex);
      if (!running) return;
      running = false;
      restoreRequested = false;
    }
    stopWorker();
    observers.close();
  }

  ISerialExecutor& executor;
  IAuthenticationService& service;
  IMetrics* metrics;
  const IAuthenticationFlagSource* flags;

  mutable std::mutex mutex;
  AuthenticationSnapshot current;
  ObserverList<IAuthenticationStateObserver> observers;
  ObserverConnection invalidationConnection;
  std::uint64_t nextAttemptId = 1;
  std::uint64_t currentAttemptId = 0;
  std::jthread worker;
  bool operationInFlight = false;
  bool restoreRequested = false;
  bool signInViewedRecorded = false;
  bool running = true;
  std::weak_ptr<IBrowserAuthenticationCommands> browserCommands;
  std::optional<std::uint64_t> committedBrowserAttempt;
};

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
