#pragma once
// The shared state of `AuthenticationController` and the parts that act on it, each in its own file:
//  - AuthenticationController.cpp: publication, the worker chain, the session's lifecycle (restore,
//    invalidation, sign-out, profile, stop) and the public commands;
//  - AuthenticationSignInFlows.cpp: the interactive sign-ins (Google and the desktop browser, the
//    e-mail route, password, e-mail codes, sign-up, second factor and password reset).
// Private to the authentication area; the contract is the controller's (AuthenticationController.h).

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "Services/Authentication/AuthenticationController.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Threading/ObserverList.h"
#include "Services/Foundation/Threading/WeakMemberWorkItem.h"
#include "platform/core/ExceptionReason.h"
#include "platform/core/ThreadStart.h"

namespace murmurquill {

// What the controller's workers need to carry a service call's result home.
namespace authworker {

inline const std::optional<std::string>& sessionOf(const SignInResult& r) { return r.sessionId; }
inline const std::optional<std::string>& sessionOf(const InteractiveAuthenticationResult& r) { return r.sessionId; }
template <class T>
const std::optional<std::string>& sessionOf(const T&) {
  static const std::optional<std::string> none;
  return none;
}

// What a worker delivers when the service call threw (a malformed page reply): the result the
// operation gives when the page never answered.
inline RestoreSessionResult failedCall(std::type_identity<RestoreSessionResult>) {
  RestoreSessionResult result;
  result.status = RestoreSessionStatus::network;
  return result;
}
inline SignInResult failedCall(std::type_identity<SignInResult>) {
  SignInResult result;
  result.status = SignInStatus::network;
  return result;
}
inline InteractiveAuthenticationResult failedCall(std::type_identity<InteractiveAuthenticationResult>) {
  InteractiveAuthenticationResult result;
  result.status = InteractiveAuthenticationStatus::failed;
  result.failure = AuthenticationFailure::network;
  return result;
}
inline EmailAuthRouteResult failedCall(std::type_identity<EmailAuthRouteResult>) {
  EmailAuthRouteResult result;
  result.route = EmailAuthRoute::failed;
  result.failure = AuthenticationFailure::network;
  return result;
}
inline SignOutResult failedCall(std::type_identity<SignOutResult>) { return SignOutResult{}; }
inline AccountProfileUpdateResult failedCall(std::type_identity<AccountProfileUpdateResult>) {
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
    writeRecordingDiagnostic("stage=authentication_call_failed reason=", platform::currentExceptionKind());
    return failedCall(std::type_identity<Result>{});
  }
}

}  // namespace authworker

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
  // Every property the controller sends is text; a later entry of the same name wins.
  using TextProperties = std::vector<std::pair<std::string, std::string>>;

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
    // Detached, that thread only returns: the reference it dropped was all it held of this object.
    if (worker.joinable() && worker.get_id() == std::this_thread::get_id()) worker.detach();
    if (handedDiscard.joinable() && handedDiscard.get_id() == std::this_thread::get_id()) handedDiscard.detach();
  }

  void onAuthenticationInvalidated() override { postWeakMember(executor, weak_from_this(), &Impl::invalidate); }

  // ---- publishing -------------------------------------------------------------------------

  // Always leaves the mutex released.
  void publish(std::unique_lock<std::mutex>& lock);
  void identifyAccount(const std::optional<std::string>& userId, const std::optional<AccountProfile>& profile);
  void track(std::string name, TextProperties properties = {});

  // ---- workers ----------------------------------------------------------------------------

  std::uint64_t beginAttempt();
  // Drops a session the page created for a caller that gave up. Its own, unstopped token: a stopped
  // one would end the bridge call before the page ever heard of the discard.
  void discard(const std::optional<std::string>& sessionId);
  // The same from the executor, which must not block on the page: a chained worker does it.
  void discardLater(std::optional<std::string> sessionId);
  // The same from a stopped worker, which the thread that stopped it may be waiting for on a thread
  // the discard needs: a thread of its own does it, and the workers that follow the stopped one
  // let it finish before their own call (`awaitHandedDiscard`), so the page still hears of the
  // discard before anything asked after it.
  void handOverDiscard(std::optional<std::string> sessionId);
  void awaitHandedDiscard();
  // Asks the running worker to stop and waits for it; never under the mutex.
  void stopWorker();

  bool baseGuard() const { return running && restoreRequested && !operationInFlight; }

  static bool interactiveStateAccepted(AuthenticationState state) {
    return state != AuthenticationState::restoring && state != AuthenticationState::signingOut &&
           state != AuthenticationState::signedIn;
  }

  // A worker of the chain first waits for the one before it; a stop asked of the waiting worker
  // reaches the one it waits for, so a stopped chain ends from its oldest call.
  static void awaitPrevious(std::jthread& previous, const std::stop_token& stop) {
    if (!previous.joinable()) return;
    std::stop_callback forward(stop, [source = previous.get_stop_source()]() mutable { source.request_stop(); });
    previous.join();
  }

  // Runs `callService(service, token)` on a new worker that first waits for `previous`, and hands
  // the result to `deliver(impl, result)` on this thread, unless stopped meanwhile.
  template <class Call, class Deliver>
  std::jthread makeWorker(std::jthread previous, Call callService, Deliver deliver) {
    return platform::startJThread(platform::ThreadRole::worker, [weak = weak_from_this(), previous = std::move(previous), callService = std::move(callService),
                         deliver = std::move(deliver)](std::stop_token stop) mutable {
      awaitPrevious(previous, stop);
      if (stop.stop_requested()) return;
      const std::shared_ptr<Impl> impl = weak.lock();
      if (!impl) return;
      impl->awaitHandedDiscard();
      auto result = authworker::callCaught(callService, impl->service, stop);
      if (stop.stop_requested()) {
        // Whoever stopped this worker may wait for it on a thread the discard needs.
        impl->handOverDiscard(authworker::sessionOf(result));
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

  template <class Call, class Deliver>
  void startDirectWorker(Call callService, Deliver deliver) {
    stopWorker();
    std::lock_guard lock(mutex);
    std::jthread previous = std::move(worker);
    worker = makeWorker(std::move(previous), std::move(callService), std::move(deliver));
  }

  // ---- restore, invalidation, sign-out, profile --------------------------------------------

  void restore();
  void applyRestore(std::uint64_t id, RestoreSessionResult result);
  void retryRestore();
  void invalidate();
  void signOut();
  void applySignOut(SignOutResult result);
  void updateProfile(AccountProfileUpdate update);
  void applyProfileUpdate(std::uint64_t id, AccountProfileUpdateResult result);
  void reportBrowserStage(BrowserAuthenticationStage stage, std::weak_ptr<IBrowserAuthenticationCommands> commands);

  // ---- Google and desktop-browser sign-in ---------------------------------------------------

  static bool isBrowserOperation(AuthenticationOperation operation);
  // The variant is decided before the attempt starts: a flag source that cannot answer (no flags
  // yet, a key it does not know) must not leave an attempt in flight that nothing ever ends.
  bool desktopBrowserVariant() const;
  void signInWithGoogle();
  void applyBrowserSignIn(std::uint64_t id, AuthenticationOperation operation, SignInResult result);
  void reopenBrowser();
  void cancelBrowserSignIn();

  // ---- e-mail flows ------------------------------------------------------------------------

  void resolveRoute(std::string email);
  void applyRoute(std::uint64_t id, std::string email, EmailAuthRouteResult result);
  void signInWithPassword(SignInCredentials credentials);
  void writeSignInSnapshot(std::uint64_t id, AuthenticationOperation operation, const SignInResult& result);
  void applyPasswordSignIn(std::uint64_t id, SignInResult result);
  static AuthenticationOperation operationOf(InteractiveCommandKind kind);
  static InteractiveAuthenticationResult runInteractive(IAuthenticationService& s, InteractiveCommand& command,
                                                        std::stop_token stop);
  void interactive(InteractiveCommand command);
  void applyInteractive(std::uint64_t id, AuthenticationOperation operation, InteractiveAuthenticationResult result);

  // ---- stop ----------------------------------------------------------------------------------

  void recordSignInViewed();
  void stop();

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
  // A discard a stopped worker handed over, still running (guarded by `mutex`).
  std::jthread handedDiscard;
  bool operationInFlight = false;
  bool restoreRequested = false;
  bool signInViewedRecorded = false;
  bool running = true;
  std::weak_ptr<IBrowserAuthenticationCommands> browserCommands;
  std::optional<std::uint64_t> committedBrowserAttempt;
};

}  // namespace murmurquill
