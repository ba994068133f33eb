#pragma once
// Ties the flag service to the rest of the application: account-scoped flags follow the
// signed-in account and its update channel, and a refresh is asked for after each finished
// dictation and on request (window activation). Every effect is a setAccount, clearAccount or
// refreshNow on the flag service's owner executor.
//
//  1. Cached account values are loaded only for the account the start-up session restore brought
//     back, until the first sign-out or switch.
//  2. Notifications may come from any thread; they only post to the owner executor, under a
//     mutex that `stop` takes, so once `stop` returned nothing new is posted and queued work
//     does nothing.
//  3. `create`, `bindDictationOperations` and `requestRefresh` throw std::logic_error
//     "Feature flag lifecycle requires owner executor" off the owner executor.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Services/Authentication/AuthenticationStateSource.h"
#include "Services/FeatureFlags/DictationOperationSource.h"
#include "Services/FeatureFlags/FeatureFlagService.h"
#include "Services/Foundation/Threading/SerialExecutor.h"

namespace murmurquill {

class FeatureFlagLifecycleAdapter final : public IAuthenticationStateObserver,
                                          public IDictationOperationObserver,
                                          public std::enable_shared_from_this<FeatureFlagLifecycleAdapter> {
 public:
  // Subscribes to the authentication state and applies its current snapshot at once.
  static std::shared_ptr<FeatureFlagLifecycleAdapter> create(ISerialExecutor& owner, IFeatureFlagAccountControl& flags,
                                                             IAuthenticationStateSource& authentication);
  ~FeatureFlagLifecycleAdapter() override;
  FeatureFlagLifecycleAdapter(const FeatureFlagLifecycleAdapter&) = delete;
  FeatureFlagLifecycleAdapter& operator=(const FeatureFlagLifecycleAdapter&) = delete;

  // Null only unbinds.
  void bindDictationOperations(IDictationOperationSource* source);
  void requestRefresh();
  // Any thread; idempotent; no way back.
  void stop();

  void onAuthenticationStateChanged(const AuthenticationSnapshot& snapshot) override;
  void onDictationOperationFinished(SessionId sessionId) override;

 private:
  struct Token {};

 public:
  FeatureFlagLifecycleAdapter(Token, ISerialExecutor& owner, IFeatureFlagAccountControl& flags);

 private:
  void requireOwner() const;
  bool isStopped();
  void applyAuthenticationSnapshot(AuthenticationSnapshot snapshot);
  void refreshAfterDictation(SessionId sessionId);

  ISerialExecutor& owner_;
  IFeatureFlagAccountControl& flags_;
  ObserverConnection authenticationSubscription_;
  ObserverConnection dictationSubscription_;
  std::mutex mutex_;
  bool stopped_ = false;
  bool awaitingFirstSignedIn_ = true;
  std::optional<std::string> rememberedAccountId_;
};

}  // namespace murmurquill
