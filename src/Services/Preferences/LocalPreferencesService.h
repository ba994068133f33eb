#pragma once
// The typed preferences of the signed-in account, one JSON document per account scope.
//
// Threads:
//  1. Every state change, observer notification and write callback runs on the service executor
//     (the UI executor in the application); the store's load and save run only on the store
//     executor, without the service's lock. status(), value() and addObserver() may be called
//     from any thread; apply() only posts. bindAccount() and unbindAccount() called on the
//     service executor run their step before returning (they are state changes on that
//     executor, and observers are told inside the call; the caller must hold no lock an observer
//     takes); called from another thread they post it. So on an account switch the status and
//     values stop answering for the previous account the moment the binding's call returns, not
//     only once a posted step got its turn: whatever the same notification starts next (the
//     signed-in runtime) sees `loading` for the new account. Work posted earlier for the previous
//     binding (loads, saves, writes) carries its revision and is dropped as stale.
//  2. Definitions run under the service's lock and must not call back into it. Observers and
//     write callbacks run without it and may call status, value, addObserver and apply.
//  3. Destruction shuts the service down at once on the destroying thread: pending writes
//     complete `rejected` there, observers are not told, and work still queued on either executor
//     does nothing once the implementation is gone.
//
// Writes are strictly serial (one save in flight, the rest queued in arrival order). A value equal
// to the current one completes `written` without a save. The revision grows by one on every
// accepted bind, unbind and at shutdown; loads and writes leave it alone.
//
// An unreadable file (load Unavailable) blocks changing writes, so it is never overwritten. When
// the store said the failure was transient, the next changing write first reads the file again:
// if it is readable now, its values are adopted (observers hear an every-key change) and the
// write proceeds; otherwise that write completes `failed` and the next one tries again.

#include "Services/Foundation/Threading/SerialExecutor.h"
#include "Services/Preferences/LocalPreferenceDefinition.h"
#include "Services/Preferences/LocalPreferences.h"
#include "Services/Preferences/LocalPreferencesStore.h"

#include <memory>
#include <vector>

namespace murmurquill {

class LocalPreferencesService final : public ILocalPreferencesSource,
                                      public ILocalPreferencesCommands,
                                      public ILocalPreferencesAccountBinding {
 public:
  // Throws std::invalid_argument "Local preference store is required" for an empty store and
  // "Invalid local preference definition" for an empty definition, an empty key or a repeated key.
  // Reads and posts nothing; the service starts unbound.
  LocalPreferencesService(ISerialExecutor& serviceExecutor, ISerialExecutor& storeExecutor,
                          std::unique_ptr<ILocalPreferencesStore> store,
                          std::vector<std::shared_ptr<ILocalPreferenceDefinition>> definitions);
  ~LocalPreferencesService() override;
  LocalPreferencesService(const LocalPreferencesService&) = delete;
  LocalPreferencesService& operator=(const LocalPreferencesService&) = delete;

  LocalPreferencesStatus status() const override;
  std::optional<std::any> value(const std::string& key) const override;
  ObserverConnection addObserver(std::unordered_set<std::string> keys,
                                 std::weak_ptr<ILocalPreferencesObserver> observer) override;

  // A null callback is allowed and means the caller does not care about the result.
  void apply(std::uint64_t expectedRevision, PendingMutation mutation,
             std::unique_ptr<ILocalPreferenceWriteCallback> callback) override;

  void bindAccount(AccountPreferenceScope scope) override;
  void unbindAccount() override;

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace murmurquill
