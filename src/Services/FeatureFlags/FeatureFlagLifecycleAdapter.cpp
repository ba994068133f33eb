/*
 * Turns authentication snapshots and finished dictations into account and refresh calls on the
 * flag service. Notifications check stopped_ under the mutex and post to the owner executor, where
 * the posted method checks it again before acting. The account fields are used only in that
 * owner-side work, so the mutex guards just stopped_ and the posting.
 */
#include "Services/FeatureFlags/FeatureFlagLifecycleAdapter.h"

#include <stdexcept>

#include "Services/Foundation/Threading/WeakMemberWorkItem.h"

namespace murmurquill {

FeatureFlagLifecycleAdapter::FeatureFlagLifecycleAdapter(Token, ISerialExecutor& owner,
                                                         IFeatureFlagAccountControl& flags)
    : owner_(owner), flags_(flags) {}

std::shared_ptr<FeatureFlagLifecycleAdapter> FeatureFlagLifecycleAdapter::create(
    ISerialExecutor& owner, IFeatureFlagAccountControl& flags, IAuthenticationStateSource& authentication) {
  if (!owner.isCurrent()) throw std::logic_error("Feature flag lifecycle requires owner executor");
  auto adapter = std::make_shared<FeatureFlagLifecycleAdapter>(Token{}, owner, flags);
  // Subscribing before reading the snapshot means a change in between is not lost. It needs a weak
  // pointer to the finished object, which is why the constructor does not do it.
  adapter->authenticationSubscription_ = authentication.addObserver(
      std::weak_ptr<IAuthenticationStateObserver>(std::static_pointer_cast<IAuthenticationStateObserver>(adapter)));
  adapter->applyAuthenticationSnapshot(authentication.snapshot());
  return adapter;
}

FeatureFlagLifecycleAdapter::~FeatureFlagLifecycleAdapter() { stop(); }

bool FeatureFlagLifecycleAdapter::isStopped() {
  std::lock_guard lock(mutex_);
  return stopped_;
}

void FeatureFlagLifecycleAdapter::requireOwner() const {
  if (!owner_.isCurrent()) throw std::logic_error("Feature flag lifecycle requires owner executor");
}

void FeatureFlagLifecycleAdapter::bindDictationOperations(IDictationOperationSource* source) {
  requireOwner();
  // Drops the old source first, so that binding again does not refresh twice per dictation.
  dictationSubscription_.reset();
  if (isStopped() || source == nullptr) return;
  dictationSubscription_ = source->addObserver(std::weak_ptr<IDictationOperationObserver>(
      std::static_pointer_cast<IDictationOperationObserver>(shared_from_this())));
}

void FeatureFlagLifecycleAdapter::requestRefresh() {
  requireOwner();
  if (!isStopped()) flags_.refreshNow(2, false);
}

void FeatureFlagLifecycleAdapter::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  // The lock is already released here, so a notification that is just arriving can take it, see
  // stopped_ and return.
  dictationSubscription_.reset();
  authenticationSubscription_.reset();
}

void FeatureFlagLifecycleAdapter::onAuthenticationStateChanged(const AuthenticationSnapshot& snapshot) {
  // Held across the post as well, so stop cannot return between the check and the post.
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  postWeakMember(owner_, weak_from_this(), &FeatureFlagLifecycleAdapter::applyAuthenticationSnapshot, snapshot);
}

void FeatureFlagLifecycleAdapter::onDictationOperationFinished(SessionId sessionId) {
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  postWeakMember(owner_, weak_from_this(), &FeatureFlagLifecycleAdapter::refreshAfterDictation, sessionId);
}

void FeatureFlagLifecycleAdapter::refreshAfterDictation(SessionId /*sessionId*/) {
  if (!isStopped()) flags_.refreshNow(3, false);
}

void FeatureFlagLifecycleAdapter::applyAuthenticationSnapshot(AuthenticationSnapshot snapshot) {
  if (isStopped()) return;
  // Leaves awaitingFirstSignedIn_ set, so the sign-in that ends the restore still counts as the
  // first.
  if (snapshot.state == AuthenticationState::restoring) {
    flags_.clearAccount();
    return;
  }
  if (snapshot.state == AuthenticationState::signedIn && snapshot.accountId) {
    const std::string& accountId = *snapshot.accountId;
    if (awaitingFirstSignedIn_) {
      awaitingFirstSignedIn_ = false;
      if (snapshot.operation == AuthenticationOperation::restoreSession) rememberedAccountId_ = accountId;
    }
    // After a restored A, a switch to B forgets A, and a later return to A is set without cached
    // values.
    if (rememberedAccountId_ && *rememberedAccountId_ != accountId) rememberedAccountId_.reset();
    // A channel is taken only from a profile that belongs to the signed-in account.
    if (snapshot.profile && snapshot.profile->userId == accountId) {
      const std::string& channel = snapshot.profile->updateChannel;
      // The match is exact, so "Beta" or an empty channel clears the account.
      if (channel == "stable" || channel == "beta") {
        flags_.setAccount(FeatureFlagAccountContext{accountId, channel, rememberedAccountId_.has_value()});
      } else {
        flags_.clearAccount();
      }
    } else {
      flags_.clearAccount();
    }
    return;
  }
  // Reaching any other state ends the chance to remember an account, even if no sign-in came
  // before.
  awaitingFirstSignedIn_ = false;
  rememberedAccountId_.reset();
  flags_.clearAccount();
}

}  // namespace murmurquill
