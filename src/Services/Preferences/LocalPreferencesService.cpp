/*
 * Keeps the preference values of one bound account in memory and moves binds, loads, writes and
 * unbinds between two executors: decisions are made on the service executor, store calls on the
 * store executor. A bind posts a load whose result comes back as a completion step; writes wait in
 * a queue and go to the store one at a time, and a value becomes visible only after its save
 * succeeded. Bind, unbind and shutdown raise the revision, and results that come back for an older
 * one are dropped. One mutex guards the shared state; observers and write callbacks are called
 * after it is released, so they may call back into the service.
 */
#include "Services/Preferences/LocalPreferencesService.h"

#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Threading/ExecutorCheck.h"
#include "Services/Foundation/Threading/ObserverList.h"
#include "Services/Foundation/Threading/WeakMemberWorkItem.h"
#include "Services/Preferences/JsonLocalPreferencesStore.h"
#include "platform/core/ExceptionReason.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <stdexcept>

namespace murmurquill {
namespace {

class IgnoreWriteResult final : public ILocalPreferenceWriteCallback {
 public:
  void onWriteCompleted(LocalPreferenceWriteResult) override {}
};

// Takes the callback over, so it is destroyed when this returns, after its one call. Must run
// without the service's mutex held, since the callback may read values or start another write.
void complete(std::unique_ptr<ILocalPreferenceWriteCallback> callback, LocalPreferenceWriteResult result) {
  if (!callback) return;
  try {
    callback->onWriteCompleted(result);
  } catch (...) {
    // A writer's callback cannot stop the queue behind it.
    writeRecordingDiagnostic("stage=preference_write_callback_failed dropped=rest_of_callback");
  }
}

// Lists an observer under a key filter. It is what the service's observer list holds, and what
// the connection handed to the observer's holder reaches (as its IObserverConnectionState).
class FilteredObserverRegistration final : public ILocalPreferencesObserver, public IObserverConnectionState {
 public:
  FilteredObserverRegistration(std::unordered_set<std::string> keys, std::weak_ptr<ILocalPreferencesObserver> observer)
      : keys_(std::move(keys)), observer_(std::move(observer)) {}
  ~FilteredObserverRegistration() override { inner_.reset(); }

  // A separate step because the observer list needs a weak pointer to the finished registration,
  // and the connection exists only after that.
  void setInnerConnection(ObserverConnection connection) {
    std::lock_guard lock(mutex_);
    inner_ = std::move(connection);
  }

  // An every-key change always passes; otherwise one matching key is enough. With the filter
  // {"ui.appearance"}, a saved write of "dictation.language" stops here. The filter is const, so
  // no lock is needed, and none is held while the observer runs.
  void onLocalPreferencesChanged(const LocalPreferencesChange& change) override {
    bool wanted = change.everyKey;
    for (const auto& key : change.changedKeys) {
      if (wanted) break;
      wanted = keys_.count(key) != 0;
    }
    if (!wanted) return;
    // The shared pointer keeps the observer alive for the length of the call; one that is already
    // gone is skipped.
    if (auto observer = observer_.lock()) observer->onLocalPreferencesChanged(change);
  }

  // The inner reset waits for this observer's callbacks on other threads. It runs outside the
  // registration's lock: such a callback may call addObserver, whose pruning takes that lock.
  void disconnect(std::uint64_t id) override {
    // addObserver gives out the single id 1, so other ids do not belong to this registration.
    if (id != 1) return;
    ObserverConnection taken;
    {
      std::lock_guard lock(mutex_);
      taken = std::move(inner_);
    }
    taken.reset();
  }

  bool isConnected(std::uint64_t id) const override {
    if (id != 1) return false;
    std::lock_guard lock(mutex_);
    return inner_.id() != 0 && inner_.isConnected();
  }

  // Judged by the connection alone; an expired observer_ does not count as dead here.
  bool isDead() const { return !isConnected(1); }

 private:
  const std::unordered_set<std::string> keys_;
  const std::weak_ptr<ILocalPreferencesObserver> observer_;
  mutable std::mutex mutex_;
  ObserverConnection inner_;
};

// A write that was accepted and waits its turn. reloadTried limits it to one reload, so a store
// that stays unavailable cannot hold it at the head of the queue for ever.
struct QueuedMutation {
  std::uint64_t expectedRevision = 0;
  std::string key;
  std::any value;
  std::unique_ptr<ILocalPreferenceWriteCallback> callback;
  bool reloadTried = false;
};

// The write being saved, with the value and document to adopt if the save succeeds. saveId is the
// revision, so two writes under revision 5 share it; that is unambiguous because the second starts
// only after the first has completed. After an unbind and a new bind the revision is 7, and a late
// answer for 5 matches nothing.
struct WriteInFlight {
  std::uint64_t saveId = 0;
  std::string key;
  std::any value;
  StoredLocalPreferencesDocument document;
  std::unique_ptr<ILocalPreferenceWriteCallback> callback;
};

// Carries its own copy of the document, so the store executor can work on it without the mutex.
struct SaveRequest {
  LocalPreferencesScopeKey key;
  StoredLocalPreferencesDocument document;
  std::uint64_t saveId = 0;
};

// With no entries, adoptLocked gives each key its default.
StoredLocalPreferencesDocument emptyDocument() { return StoredLocalPreferencesDocument{1, {}}; }

}  // namespace

// Shared because posted steps refer to it weakly. A step may still be running while the service is
// being destroyed, so Impl can outlive the service for a moment; open_ marks that time.
class LocalPreferencesService::Impl : public std::enable_shared_from_this<Impl> {
 public:
  Impl(ISerialExecutor& serviceExecutor, ISerialExecutor& storeExecutor, std::unique_ptr<ILocalPreferencesStore> store,
       std::vector<std::shared_ptr<ILocalPreferenceDefinition>> definitions)
      : serviceExecutor_(serviceExecutor), storeExecutor_(storeExecutor), store_(std::move(store)) {
    if (!store_) throw std::invalid_argument("Local preference store is required");
    for (auto& definition : definitions) {
      // A null definition, an empty key or a key used twice refuses the whole service. Keys have
      // to be unique because values, stored entries and writes are all looked up by them.
      if (!definition || definition->key().empty() || definitions_.count(definition->key()) != 0) {
        throw std::invalid_argument("Invalid local preference definition");
      }
      const std::string key = definition->key();
      definitions_.emplace(key, std::move(definition));
    }
  }

  LocalPreferencesStatus status() const {
    std::lock_guard lock(mutex_);
    return status_;
  }

  // Answers from memory and never waits for the store. During a save it still gives the old value,
  // because values_ changes in saveCompleted.
  std::optional<std::any> value(const std::string& key) const {
    std::lock_guard lock(mutex_);
    if (status_.state != LocalPreferencesState::ready) return std::nullopt;
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }

  ObserverConnection addObserver(std::unordered_set<std::string> keys,
                                 std::weak_ptr<ILocalPreferencesObserver> observer) {
    if (keys.empty() || observer.expired()) {
      // An observer that is already gone can never be called; treat it like an empty one.
      return {};
    }
    auto registration = std::make_shared<FilteredObserverRegistration>(std::move(keys), std::move(observer));
    // The list gets only a weak pointer; registrations_ holds the strong one. From here on the
    // observer can already be called, before this function returns.
    registration->setInnerConnection(observers_.add(std::weak_ptr<ILocalPreferencesObserver>(registration)));
    {
      std::lock_guard lock(mutex_);
      // After shutdown nothing would keep the registration. It is destroyed on return, which takes
      // it off the list again.
      if (!open_) return {};
      pruneRegistrationsLocked();
      registrations_.push_back(registration);
    }
    // The connection refers to the registration weakly, so holding it does not keep the
    // registration alive after shutdown.
    return ObserverConnection(std::weak_ptr<IObserverConnectionState>(registration), 1);
  }

  bool onServiceExecutor() const { return serviceExecutor_.isCurrent(); }

  void post(std::unique_ptr<ISerialWorkItem> item, bool toStore) {
    (toStore ? storeExecutor_ : serviceExecutor_).post(std::move(item));
  }

  // --- service executor steps -------------------------------------------------------------

  void bindStep(AccountPreferenceScope scope) {
    expectOnExecutor(serviceExecutor_, "LocalPreferencesService::Impl::bindStep");
    // Derived before the lock and before a field changes, so a scope that makes this throw leaves
    // the service unbound and the revision as it was.
    const LocalPreferencesScopeKey key = localPreferencesFileStem(scope);
    LocalPreferencesChange change;
    std::uint64_t loadId = 0;
    {
      std::lock_guard lock(mutex_);
      if (!open_ || status_.state != LocalPreferencesState::unbound) return;
      ++status_.revision;
      status_.state = LocalPreferencesState::loading;
      boundKey_ = key;
      unavailable_ = LocalPreferencesUnavailableReason::none;
      // The load is known by the revision of its bind. If the bind raises it from 4 to 5, the load
      // carries 5; an unbind makes it 6, and the result for 5 is dropped when it arrives.
      loadId = status_.revision;
      change = everyKeyChangeLocked();
    }
    // An observer may call unbindAccount() from this notice, and that takes effect at once. The
    // load posted next is then already stale, and loadCompleted ignores its result.
    notify(change);
    postWeakMember(storeExecutor_, weak_from_this(), &Impl::loadStep, key, loadId);
  }

  void loadCompleted(std::uint64_t loadId, LocalPreferencesScopeKey key, LocalPreferencesLoadResult result) {
    expectOnExecutor(serviceExecutor_, "LocalPreferencesService::Impl::loadCompleted");
    LocalPreferencesChange change;
    {
      std::lock_guard lock(mutex_);
      // The state, the revision and the key must all still be those of the bind that asked for
      // this load.
      if (!open_ || status_.state != LocalPreferencesState::loading || loadId != status_.revision || !boundKey_ ||
          *boundKey_ != key) {
        return;
      }
      adoptLocked(std::move(result));
      // The revision stays as the bind set it: `ready` is a change of state, not of account.
      status_.state = LocalPreferencesState::ready;
      change = everyKeyChangeLocked();
    }
    notify(change);
  }

  // Ends a reload that writeStep asked for. Unlike a first load, one that finds the store still
  // unavailable keeps the current values and document and only updates the reason.
  void reloadCompleted(std::uint64_t loadId, LocalPreferencesScopeKey key, LocalPreferencesLoadResult result) {
    expectOnExecutor(serviceExecutor_, "LocalPreferencesService::Impl::reloadCompleted");
    std::optional<LocalPreferencesChange> change;
    {
      std::lock_guard lock(mutex_);
      if (!open_ || !reloadInFlight_ || status_.state != LocalPreferencesState::ready || loadId != status_.revision ||
          !boundKey_ || *boundKey_ != key) {
        return;
      }
      // Cleared before writeStep runs below, which returns at once while this is set.
      reloadInFlight_ = false;
      if (result.status == LocalPreferencesLoadStatus::Unavailable) {
        unavailable_ = result.unavailableReason == LocalPreferencesUnavailableReason::none
                           ? LocalPreferencesUnavailableReason::transient
                           : result.unavailableReason;
      } else {
        adoptLocked(std::move(result));
        // The stored values may differ from those shown so far, so observers hear an every-key
        // change. The revision does not move, so the queued writes stay accepted.
        change = everyKeyChangeLocked();
      }
    }
    if (change) notify(*change);
    // The waiting write is still at the head. It now either saves on top of the newly read
    // document or, with the store still unavailable, fails.
    writeStep();
  }

  void applyStep(QueuedMutation mutation) {
    expectOnExecutor(serviceExecutor_, "LocalPreferencesService::Impl::applyStep");
    bool accepted = false;
    {
      std::lock_guard lock(mutex_);
      // The revision test refuses a write prepared for an earlier binding: one made at revision 5
      // is rejected once an unbind and a bind have led to 7, even for the same account.
      if (open_ && status_.state == LocalPreferencesState::ready && status_.revision == mutation.expectedRevision) {
        queue_.push_back(std::move(mutation));
        accepted = true;
      }
    }
    if (!accepted) {
      // The mutation is moved from only when accepted, so its callback is still here.
      complete(std::move(mutation.callback), LocalPreferenceWriteResult::rejected);
      return;
    }
    writeStep();
  }

  // Works through the queue until it is empty or the store is needed. Writes that can be decided
  // from memory are answered in the loop; a save or reload is posted and ends it, and its
  // completion step calls this again. Writes are therefore answered in the order they were
  // accepted.
  void writeStep() {
    for (;;) {
      std::unique_ptr<ILocalPreferenceWriteCallback> finished;
      LocalPreferenceWriteResult result = LocalPreferenceWriteResult::failed;
      std::optional<SaveRequest> save;
      std::optional<std::pair<LocalPreferencesScopeKey, std::uint64_t>> reload;
      {
        std::lock_guard lock(mutex_);
        // One save at a time, because each carries the whole document. A second one built before
        // the first was adopted would lack the first one's entry and undo it in the store.
        if (!open_ || inFlight_ || reloadInFlight_ || queue_.empty()) return;
        QueuedMutation& head = queue_.front();
        std::optional<LocalPreferenceWriteResult> decided;
        std::optional<std::any> normalized;
        auto definition = definitions_.find(head.key);
        try {
          if (definition == definitions_.end()) {
            decided = LocalPreferenceWriteResult::failed;
          } else if (!(normalized = definition->second->normalize(&head.value))) {
            decided = LocalPreferenceWriteResult::failed;
          } else if (auto current = values_.find(head.key);
                     current != values_.end() && definition->second->equals(&*normalized, &current->second)) {
            // A value equal to the current one needs no save and causes no change notice.
            decided = LocalPreferenceWriteResult::written;
          } else if (unavailable_ == LocalPreferencesUnavailableReason::transient && !head.reloadTried) {
            // The failure may have passed, so the store is read once more before this write is
            // given up. The write stays at the head meanwhile. If the reload fails too, the next
            // pass takes the branch below, and the write behind it gets a reload of its own.
            head.reloadTried = true;
            reloadInFlight_ = true;
            reload.emplace(*boundKey_, status_.revision);
          } else if (unavailable_ != LocalPreferencesUnavailableReason::none) {
            // Without a successful load, document_ may lack entries the store still holds, and
            // saving it would replace them.
            decided = LocalPreferenceWriteResult::failed;
          } else {
            // Changes one entry in a copy. Entries whose key has no definition are carried along
            // untouched, and document_ stays as it is in case the save fails.
            StoredLocalPreferencesDocument document = document_;
            // Encoding may throw, so it comes before the callback is moved out of the queue; the
            // failure path below still finds it at the head.
            document.entries[head.key] = definition->second->encode(*normalized);
            save = SaveRequest{*boundKey_, document, status_.revision};
            inFlight_ = WriteInFlight{status_.revision, head.key, std::move(*normalized), std::move(document),
                                      std::move(head.callback)};
            // `head` refers into the queue and must not be used after this.
            queue_.pop_front();
          }
        } catch (...) {
          // A definition that throws (a value that cannot be encoded) fails this write only.
          save.reset();
          inFlight_.reset();
          reload.reset();
          reloadInFlight_ = false;
          decided = LocalPreferenceWriteResult::failed;
        }
        if (decided) {
          result = *decided;
          finished = std::move(queue_.front().callback);
          queue_.pop_front();
        }
      }
      if (reload) {
        postWeakMember(storeExecutor_, weak_from_this(), &Impl::reloadStep, reload->first, reload->second);
        return;
      }
      if (save) {
        postWeakMember(storeExecutor_, weak_from_this(), &Impl::saveStep, std::move(*save));
        return;
      }
      // Outside the lock, because the callback may call the service. The next pass reads the state
      // afresh, so an unbind made by the callback is noticed.
      complete(std::move(finished), result);
    }
  }

  void saveCompleted(std::uint64_t saveId, LocalPreferencesSaveResult saveResult) {
    expectOnExecutor(serviceExecutor_, "LocalPreferencesService::Impl::saveCompleted");
    std::unique_ptr<ILocalPreferenceWriteCallback> callback;
    LocalPreferenceWriteResult result = LocalPreferenceWriteResult::failed;
    std::optional<LocalPreferencesChange> change;
    {
      std::lock_guard lock(mutex_);
      // Unbind and shutdown empty inFlight_, so a result that arrives after them stops here; its
      // writer has already been told `rejected`.
      if (!inFlight_ || inFlight_->saveId != saveId) return;
      callback = std::move(inFlight_->callback);
      if (saveResult.status == LocalPreferencesSaveStatus::Saved) {
        // Value and document are adopted together and only after a successful save. A failed one
        // leaves both as they were, so memory never runs ahead of the store.
        values_[inFlight_->key] = std::move(inFlight_->value);
        document_ = std::move(inFlight_->document);
        change = LocalPreferencesChange{status_, {inFlight_->key}, false};
        result = LocalPreferenceWriteResult::written;
      }
      inFlight_.reset();
    }
    // Observers hear of the value before the writer gets its result, and value() already returns
    // it to both. After a failed save observers hear nothing.
    if (change) notify(*change);
    complete(std::move(callback), result);
    writeStep();
  }

  void unbindStep() {
    expectOnExecutor(serviceExecutor_, "LocalPreferencesService::Impl::unbindStep");
    LocalPreferencesChange change;
    std::vector<std::unique_ptr<ILocalPreferenceWriteCallback>> dropped;
    {
      std::lock_guard lock(mutex_);
      if (!open_ || status_.state == LocalPreferencesState::unbound) return;
      // Raised before the change is built, so observers see the new revision, and results still
      // under way for the old one become stale.
      ++status_.revision;
      clearBindingLocked();
      dropped = takeCallbacksLocked();
      change = everyKeyChangeLocked();
    }
    notify(change);
    // The writers are told last, when the service is already unbound and observers know it.
    for (auto& callback : dropped) complete(std::move(callback), LocalPreferenceWriteResult::rejected);
  }

  // --- store executor steps ---------------------------------------------------------------

  void loadStep(LocalPreferencesScopeKey key, std::uint64_t loadId) {
    expectOnExecutor(storeExecutor_, "LocalPreferencesService::Impl::loadStep");
    // Runs without the mutex, so readers on other threads are not held up by the store.
    auto result = store_->load(key);
    postWeakMember(serviceExecutor_, weak_from_this(), &Impl::loadCompleted, loadId, std::move(key), std::move(result));
  }

  // Reads as loadStep does but reports to reloadCompleted, because the service stays `ready` and
  // its values remain readable meanwhile.
  void reloadStep(LocalPreferencesScopeKey key, std::uint64_t loadId) {
    expectOnExecutor(storeExecutor_, "LocalPreferencesService::Impl::reloadStep");
    auto result = store_->load(key);
    postWeakMember(serviceExecutor_, weak_from_this(), &Impl::reloadCompleted, loadId, std::move(key),
                   std::move(result));
  }

  // Does not check whether the binding still holds: a save posted before an unbind may still reach
  // the store, and saveCompleted then ignores the result.
  void saveStep(SaveRequest request) {
    expectOnExecutor(storeExecutor_, "LocalPreferencesService::Impl::saveStep");
    const auto result = store_->save(request.key, request.document);
    postWeakMember(serviceExecutor_, weak_from_this(), &Impl::saveCompleted, request.saveId, result);
  }

  // --- shutdown, on the destroying thread ---------------------------------------------------

  void shutdown() {
    std::vector<std::unique_ptr<ILocalPreferenceWriteCallback>> dropped;
    std::vector<std::shared_ptr<FilteredObserverRegistration>> registrations;
    {
      std::lock_guard lock(mutex_);
      // A second call finds the service closed and does nothing.
      if (!open_) return;
      open_ = false;
      ++status_.revision;
      clearBindingLocked();
      dropped = takeCallbacksLocked();
      registrations.swap(registrations_);
    }
    // Destroying a registration resets its connection, which can wait for a callback on another
    // thread. That callback may need mutex_, so this has to happen after the lock is released.
    // Observers are not told of the shutdown.
    registrations.clear();
    for (auto& callback : dropped) complete(std::move(callback), LocalPreferenceWriteResult::rejected);
  }

 private:
  // Copies status_, so callers update state and revision first.
  LocalPreferencesChange everyKeyChangeLocked() const { return LocalPreferencesChange{status_, {}, true}; }

  // Must be called without mutex_: it takes the lock itself afterwards, and observers may read
  // values while they are told.
  void notify(const LocalPreferencesChange& change) {
    observers_.notify(&ILocalPreferencesObserver::onLocalPreferencesChanged, change);
    std::lock_guard lock(mutex_);
    pruneRegistrationsLocked();
  }

  // Takes each registration's own mutex while mutex_ is held. The opposite order must not occur
  // elsewhere, or two threads could block each other.
  void pruneRegistrationsLocked() {
    std::erase_if(registrations_, [](const std::shared_ptr<FilteredObserverRegistration>& r) { return r->isDead(); });
  }

  // Takes a load result as the current document and values: each key gets its stored value when
  // that decodes and normalizes, else its default, and an entry that failed leaves the document.
  void adoptLocked(LocalPreferencesLoadResult result) {
    document_ = result.document ? std::move(*result.document) : emptyDocument();
    // A store that is unavailable without giving a reason counts as transient, so a later write
    // will try a reload.
    unavailable_ = result.status != LocalPreferencesLoadStatus::Unavailable ? LocalPreferencesUnavailableReason::none
                   : result.unavailableReason == LocalPreferencesUnavailableReason::none
                       ? LocalPreferencesUnavailableReason::transient
                       : result.unavailableReason;
    values_.clear();
    for (const auto& [key, definition] : definitions_) {
      std::any value;
      try {
        // Set first, so a decode or normalize that refuses or throws leaves the default in place.
        value = definition->defaultValue();
        if (auto entry = document_.entries.find(key); entry != document_.entries.end()) {
          std::optional<std::any> normalized;
          if (auto decoded = definition->decode(entry->second)) normalized = definition->normalize(&*decoded);
          if (normalized) {
            value = std::move(*normalized);
          } else {
            // Removed from memory only; the store keeps the damaged entry until the next
            // successful save writes the document without it.
            document_.entries.erase(entry);
          }
        }
      } catch (...) {
        writeRecordingDiagnostic("stage=preference_decode_failed key=", key,
                                 " reason=", platform::currentExceptionKind(), " kept=default");
        document_.entries.erase(key);
      }
      values_[key] = std::move(value);
    }
  }

  // Leaves the revision, the queue and the write in flight alone. Both callers raise the revision
  // and call takeCallbacksLocked themselves, under the same lock.
  void clearBindingLocked() {
    status_.state = LocalPreferencesState::unbound;
    boundKey_.reset();
    unavailable_ = LocalPreferencesUnavailableReason::none;
    reloadInFlight_ = false;
    values_.clear();
    document_ = emptyDocument();
  }

  // Empties the queue and gives back the callbacks in the order the writes were accepted, the one
  // being saved first. The caller completes them after releasing the lock.
  std::vector<std::unique_ptr<ILocalPreferenceWriteCallback>> takeCallbacksLocked() {
    std::vector<std::unique_ptr<ILocalPreferenceWriteCallback>> callbacks;
    if (inFlight_) callbacks.push_back(std::move(inFlight_->callback));
    inFlight_.reset();
    for (auto& queued : queue_) callbacks.push_back(std::move(queued.callback));
    queue_.clear();
    return callbacks;
  }

  ISerialExecutor& serviceExecutor_;
  ISerialExecutor& storeExecutor_;
  // Used by the three store executor steps and nowhere else after construction, so the store is
  // not called from two steps at once.
  const std::unique_ptr<ILocalPreferencesStore> store_;
  mutable std::mutex mutex_;
  LocalPreferencesStatus status_;
  std::optional<LocalPreferencesScopeKey> boundKey_;
  // `none` means the last load was usable and saves are allowed. Otherwise a write that changes a
  // value first needs a reload or fails.
  LocalPreferencesUnavailableReason unavailable_ = LocalPreferencesUnavailableReason::none;
  bool open_ = true;
  // Filled by the constructor and not changed afterwards.
  std::unordered_map<std::string, std::shared_ptr<ILocalPreferenceDefinition>> definitions_;
  std::unordered_map<std::string, std::any> values_;
  // The stored text of the entries as last loaded or saved; values_ holds the decoded values
  // beside it. Keys at their default may be missing here but are present in values_.
  StoredLocalPreferencesDocument document_ = emptyDocument();
  ObserverList<ILocalPreferencesObserver> observers_;
  std::vector<std::shared_ptr<FilteredObserverRegistration>> registrations_;
  std::deque<QueuedMutation> queue_;
  std::optional<WriteInFlight> inFlight_;
  bool reloadInFlight_ = false;
};

// Keeps references to both executors, so they must outlive the service. Throws
// std::invalid_argument for a missing store or an invalid definition.
LocalPreferencesService::LocalPreferencesService(ISerialExecutor& serviceExecutor, ISerialExecutor& storeExecutor,
                                                 std::unique_ptr<ILocalPreferencesStore> store,
                                                 std::vector<std::shared_ptr<ILocalPreferenceDefinition>> definitions)
    : impl_(std::make_shared<Impl>(serviceExecutor, storeExecutor, std::move(store), std::move(definitions))) {}

// Closes Impl explicitly instead of relying on its destructor, since a running step may still hold
// it. Writers still waiting are told `rejected` on this thread.
LocalPreferencesService::~LocalPreferencesService() { impl_->shutdown(); }

LocalPreferencesStatus LocalPreferencesService::status() const { return impl_->status(); }

std::optional<std::any> LocalPreferencesService::value(const std::string& key) const { return impl_->value(key); }

ObserverConnection LocalPreferencesService::addObserver(std::unordered_set<std::string> keys,
                                                        std::weak_ptr<ILocalPreferencesObserver> observer) {
  return impl_->addObserver(std::move(keys), std::move(observer));
}

// Posts even when called on the service executor, so the callback is never called from inside this
// function. The revision is checked when the step runs, not here.
void LocalPreferencesService::apply(std::uint64_t expectedRevision, PendingMutation mutation,
                                    std::unique_ptr<ILocalPreferenceWriteCallback> callback) {
  if (!callback) callback = std::make_unique<IgnoreWriteResult>();
  QueuedMutation queued{expectedRevision, std::move(mutation.key), std::move(mutation.value), std::move(callback),
                        false};
  impl_->post(makeWeakMemberWorkItem<Impl>(std::weak_ptr<Impl>(impl_), &Impl::applyStep, std::move(queued)), false);
}

// On the service executor the step runs at once: a reader on that executor (the signed-in
// runtime starting in the same sign-in notification) must never get the previous account's values
// after the binding switched accounts. Every item posted earlier for the previous binding carries
// its revision and is dropped as stale when it runs, so running ahead of them changes no outcome.
void LocalPreferencesService::bindAccount(AccountPreferenceScope scope) {
  if (impl_->onServiceExecutor()) {
    try {
      impl_->bindStep(std::move(scope));
    } catch (...) {
      // The scope key could not be derived: as for a posted step, the service stays unbound.
    }
    return;
  }
  impl_->post(makeWeakMemberWorkItem<Impl>(std::weak_ptr<Impl>(impl_), &Impl::bindStep, std::move(scope)), false);
}

// On the service executor the values are gone and the waiting writers have been told before this
// returns.
void LocalPreferencesService::unbindAccount() {
  if (impl_->onServiceExecutor()) {
    impl_->unbindStep();
    return;
  }
  impl_->post(makeWeakMemberWorkItem<Impl>(std::weak_ptr<Impl>(impl_), &Impl::unbindStep), false);
}

}  // namespace murmurquill
