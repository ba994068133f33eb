#pragma once
// The three faces of the local preferences service and the two callbacks it calls.
//
//  - ILocalPreferencesSource: read the status and values, observe changes (any thread).
//  - ILocalPreferencesCommands: write one value against the revision the writer saw (posts).
//  - ILocalPreferencesAccountBinding: switch the account whose file is in use (takes effect at
//    once on the service executor, posts from any other thread).
//
// Writers read status() while the state is ready and pass its revision to apply(); any bind or
// unbind in between makes the write `rejected`. Observers register with a non-empty set of keys
// and hear every every-key change (bind, load, unbind) and the saved writes of their keys.

#include "Services/Foundation/Threading/ObserverConnection.h"
#include "Services/Preferences/LocalPreferencesTypes.h"

#include <memory>

namespace murmurquill {

class ILocalPreferencesObserver {
 public:
  virtual ~ILocalPreferencesObserver() = default;
  virtual void onLocalPreferencesChanged(const LocalPreferencesChange& change) = 0;
};

// Called exactly once per apply(), then destroyed; an exception it throws is ignored.
class ILocalPreferenceWriteCallback {
 public:
  virtual ~ILocalPreferenceWriteCallback() = default;
  virtual void onWriteCompleted(LocalPreferenceWriteResult result) = 0;
};

class ILocalPreferencesSource {
 public:
  virtual ~ILocalPreferencesSource() = default;
  virtual LocalPreferencesStatus status() const = 0;
  // A copy of the key's value while ready; nothing while unbound or loading, or for an unknown key.
  virtual std::optional<std::any> value(const std::string& key) const = 0;
  // Runs on the caller's thread and delivers nothing at registration. An empty key set or observer
  // gives an empty connection.
  virtual ObserverConnection addObserver(std::unordered_set<std::string> keys,
                                         std::weak_ptr<ILocalPreferencesObserver> observer) = 0;
};

class ILocalPreferencesCommands {
 public:
  virtual ~ILocalPreferencesCommands() = default;
  // Posts the write and returns at once; the result arrives through the callback.
  virtual void apply(std::uint64_t expectedRevision, PendingMutation mutation,
                     std::unique_ptr<ILocalPreferenceWriteCallback> callback) = 0;
};

// Called on the service executor, both take effect before they return (observers are told inside
// the call), so a read right after an account switch never answers for the previous account.
// Called from any other thread, they post and take effect when the service executor runs them.
class ILocalPreferencesAccountBinding {
 public:
  virtual ~ILocalPreferencesAccountBinding() = default;
  // Ignored while an account is bound: switching accounts takes an unbind first.
  virtual void bindAccount(AccountPreferenceScope scope) = 0;
  virtual void unbindAccount() = 0;
};

}  // namespace murmurquill
