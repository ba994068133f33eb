/*
 * Keeps one account's dictionary in memory in step with the backend and with a cache file. Calls
 * from other threads change the shared state under one mutex, queue an operation and wake the
 * worker; the worker runs its steps in order on a serial executor, calls the backend without the
 * mutex, stores the answer, writes the cache and publishes a copy of the state. The constructor
 * posts begin first, so banner and cache are read before the first request. Once stopped is set,
 * new operations are refused and no file is replaced. Teardown releases the timer, then the
 * executor, then the observers.
 */
#include "Services/Dictionary/DictionaryDataSession.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>

#include "Services/Analytics/Metrics/Metrics.h"
#include "Services/Dictionary/DictionaryBackendClient.h"
#include "Services/Dictionary/DictionaryCache.h"
#include "Services/Dictionary/DictionaryTerms.h"
#include "Services/Dictionary/DictionaryText.h"
#include "Services/Foundation/Configuration/ConfigurationProvider.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Text/Identifiers.h"
#include "Services/Foundation/Threading/ObserverList.h"
#include "Services/Foundation/Threading/PooledDeadlineTimer.h"
#include "Services/Foundation/Threading/PooledSerialExecutor.h"
#include "Services/Growth/Records/GrowthRecords.h"
#include "platform/core/Clock.h"
#include "platform/core/ClockWaits.h"
#include "platform/core/ExceptionReason.h"
#include "platform/fs/FileReplace.h"

namespace murmurquill {
namespace {

using namespace std::chrono_literals;
using SteadyTime = std::chrono::steady_clock::time_point;

// The number goes into the diagnostic of a failed refresh, save or remove, so renumbering changes
// what those recorded lines mean.
enum class OperationKind : std::int32_t {
  refresh = 0,
  save = 1,
  remove = 2,
  learningUpdate = 3,
  learningSettingsFetch = 4,
  persist = 5,
  bannerDismissal = 6,
};

// Save and remove use the whole entry, while learningUpdate carries just its switch in
// entry.count, 1 for on and 0 for off. The requestId is the caller's for save and remove and 0
// otherwise.
struct PendingOperation {
  OperationKind kind = OperationKind::refresh;
  DictionaryEntry entry;
  std::int64_t requestId = 0;
  bool force = false;
};

// Counted from followUpStart and not from one another: the polls fall due 15, 45 and 120 seconds
// after the start.
constexpr std::chrono::seconds kFollowUpDelays[] = {15s, 45s, 120s};
constexpr auto kStaleAfter = std::chrono::seconds(300);
constexpr auto kSettingsPollInterval = std::chrono::seconds(1800);
// Bounds one feed within one poll. Pages beyond it wait for a later poll, which goes on from the
// stored cursor.
constexpr int kMaxFeedPages = 10;

// Shared by the sessions of the process, so two sessions writing the same target use different
// temporary names.
std::atomic<std::uint64_t> gSessionNumbers{0};

// Must be called from inside a catch block, because a bare throw with no exception in flight ends
// the process. A DictionaryFailure keeps its cause and HTTP status; the other two cases report 0
// for both.
DictionaryFailure failureOfCurrentException() {
  try {
    throw;
  } catch (const DictionaryFailure& failure) {
    return failure;
  } catch (DictionaryError error) {
    return {errorNumber(error), 0, 0};
  } catch (...) {
    // Any other failure is an answer this session could not use.
    return {errorNumber(DictionaryError::invalidResponse), 0, 0};
  }
}

bool sameTextIgnoringCase(const std::u16string& a, const std::u16string& b) {
  return lowercaseInvariant(a) == lowercaseInvariant(b);
}

}  // namespace

// Gives whole seconds. The fallback is deliberately a real timestamp and not an empty string,
// because pollFeeds takes an empty since as a feed that has not started.
std::string currentUtcTimestamp() {
  const auto calendar = platform::fileTimeToCalendarTime(platform::systemTimeAsFileTime());
  if (!calendar) return "1970-01-01T00:00:00Z";
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02uZ", unsigned{calendar->year},
                unsigned{calendar->month}, unsigned{calendar->day}, unsigned{calendar->hour},
                unsigned{calendar->minute}, unsigned{calendar->second});
  return text;
}

// Holds both halves of the session: methods callable from other threads and methods for the
// worker. Members are built in declaration order, which matters for requestStop before client and
// executor before timer, since the later one is constructed from the earlier.
struct DictionaryDataSession::Impl {
  Impl(IAccessTokenProvider& tokens, std::string restBaseUrl, std::filesystem::path snapshotPath,
       std::string accountKey, IMetrics* metrics, IGrowthEventSink* growth, std::string accountScope,
       std::string environment, std::filesystem::path bannerPath)
      : snapshotPath(std::move(snapshotPath)),
        bannerPath(std::move(bannerPath)),
        accountKey(std::move(accountKey)),
        accountScope(std::move(accountScope)),
        environment(std::move(environment)),
        metrics(metrics),
        growth(growth),
        client(tokens, restBaseUrl, requestStop.get_token()),
        number(++gSessionNumbers) {}

  // Construction values.
  const std::filesystem::path snapshotPath;
  // May be empty; a dismissal is then kept in memory and neither read nor stored.
  const std::filesystem::path bannerPath;
  // Written into the cache as its scope, so a cache of another account is refused on reading.
  // accountScope is separate and goes into the growth fact.
  const std::string accountKey;
  const std::string accountScope;
  const std::string environment;
  // Both this and growth may be null and are not owned, so they have to outlive the session.
  IMetrics* const metrics;
  IGrowthEventSink* const growth;
  std::stop_source requestStop;
  DictionaryBackendClient client;  // worker only
  const std::uint64_t number;      // names this session's temporary files

  // Guarded by `mutex`.
  std::mutex mutex;
  std::uint64_t wakeups = 0;
  // What snapshot and publish hand out, in both cases as a copy made under the mutex.
  DictionarySnapshot state;
  // The replacement prepared for the entries it holds; made again when they are no longer the
  // snapshot's (transcripts arrive far more often than the dictionary changes).
  std::shared_ptr<const DictionaryReplacement> replacement;
  // Ids of learned entries the user has dealt with. They are kept out of the written queue and are
  // not queued again when a feed page is read twice. The set lives as long as the session and is
  // not stored itself.
  std::set<std::int64_t> acknowledged;
  // Taken from the front. Requests join at the back, while persist operations go to the front so
  // that a user's choice reaches the disk before the next network call.
  std::deque<PendingOperation> queue;
  std::optional<SteadyTime> followUpStart;
  // Once this reaches 3 no follow-up is due, even though followUpStart stays set.
  std::size_t followUpIndex = 0;
  std::optional<SteadyTime> publishDeadline;
  // Set when a fetch is queued, not when it is answered, so a failed fetch also waits out the
  // interval.
  std::optional<SteadyTime> lastSettingsPoll;
  bool active = false;
  bool stopped = false;

  // The next look at the dictionary's age while the window is active.
  std::optional<SteadyTime> periodicAt;
  bool stepQueued = false;

  // Read and written without relying on the mutex, which holds as long as just the worker's
  // methods touch it. The index is that of kLearnedFeedPlatforms.
  LearningFeedCursors feeds;  // worker only
  ObserverList<IDictionaryObserver> observers;

  // The session's work is a few backend calls a day and waits of seconds to minutes: it runs in
  // order on the pool, its waits are one shared deadline, and no thread sleeps for it. Let go by
  // the destructor, the timer first.
  std::unique_ptr<PooledSerialExecutor> executor = std::make_unique<PooledSerialExecutor>();
  std::unique_ptr<PooledDeadlineTimer> timer = std::make_unique<PooledDeadlineTimer>(*executor);

  // Refers to the Impl without owning it; the destructor drains the executor before the Impl goes
  // away.
  class SessionItem final : public ISerialWorkItem {
   public:
    SessionItem(Impl& impl, void (Impl::*member)()) : impl_(impl), member_(member) {}
    void run() override { (impl_.*member_)(); }

   private:
    Impl& impl_;
    void (Impl::*member_)();
  };

  // --- calls from any thread ----------------------------------------------------------------

  // One step posted for however many wakes come before it runs.
  void wakeWorker() {
    std::lock_guard lock(mutex);
    // The executor is tested under the mutex because the destructor moves it out under the same
    // mutex.
    if (stopped || stepQueued || !executor) return;
    stepQueued = true;
    executor->post(std::make_unique<SessionItem>(*this, &Impl::step));
  }

  // Called with the mutex held.
  void noteWake() { ++wakeups; }

  // Observers are told on the calling thread, which may be the worker's or a caller's. The mutex
  // is released first because an observer that calls snapshot would otherwise lock it a second
  // time on the same thread.
  void publish() {
    DictionarySnapshot copy;
    {
      std::lock_guard lock(mutex);
      if (stopped) return;
      copy = state;
    }
    observers.notify(&IDictionaryObserver::onDictionaryChanged, copy);
  }

  // At most one refresh is queued or running, because the flag is set here and cleared when
  // handleChange ends it. Force skips the age test but not that rule. Without force, a list 299
  // seconds old is left alone and one 300 seconds old is fetched; a dictionary not yet loaded is
  // fetched whatever its age.
  bool queueRefresh(bool force) {
    std::lock_guard lock(mutex);
    if (stopped || state.refreshing) return false;
    if (!force && state.loaded) {
      const auto age = platform::systemTimePoint() - state.refreshedAt;
      if (age < kStaleAfter) return false;
    }
    state.refreshing = true;
    queue.push_back({OperationKind::refresh, {}, 0, force});
    noteWake();
    return true;
  }

  void refresh(bool force) {
    if (!queueRefresh(force)) return;
    wakeWorker();
    publish();
  }

  // Lets one save or delete through at a time. After an outcomeUnknown answer mutationsBlocked
  // closes the gate as well, until a refresh succeeds and the list is known again. A refused
  // operation leaves the state untouched.
  bool gateMutation(PendingOperation operation) {
    std::lock_guard lock(mutex);
    if (stopped || state.mutationPending || state.mutationsBlocked) return false;
    state.mutationPending = true;
    state.pendingRequestId = operation.requestId;
    state.mutationFailure = {};
    queue.push_back(std::move(operation));
    noteWake();
    return true;
  }

  // --- worker ---------------------------------------------------------------------------------

  void begin() {
    readBanner();
    readCache();
    publish();
    refresh(true);
    step();
  }

  // Does what is to do now, one thing at a time, then arms the deadline of the next.
  void step() {
    {
      std::lock_guard lock(mutex);
      // Cleared before looking for work: a wake that comes from now on posts another step, so what
      // it queued cannot be missed by a step about to return.
      stepQueued = false;
    }
    for (;;) {
      // Held while choosing and released before the chosen work, whose methods lock the same
      // non-recursive mutex. After each piece the loop starts again from the top with a new time,
      // so due deadlines go ahead of the queue.
      std::unique_lock lock(mutex);
      if (stopped) return;
      const SteadyTime now = platform::steadyNow();
      if (publishDeadline && now >= *publishDeadline) {
        publishDeadline.reset();
        lock.unlock();
        publish();
        continue;
      }
      // Delays missed while the worker was busy are not merged. If it comes back 50 seconds after
      // the start, the polls for 15 and 45 seconds run one after the other, and the third waits
      // for 120.
      if (followUpStart && followUpIndex < std::size(kFollowUpDelays) &&
          now >= *followUpStart + kFollowUpDelays[followUpIndex]) {
        ++followUpIndex;
        lock.unlock();
        pollFeeds();
        continue;
      }
      if (!queue.empty()) {
        PendingOperation operation = std::move(queue.front());
        queue.pop_front();
        lock.unlock();
        handle(operation);
        continue;
      }
      // Looking at the age does not itself mean a request: refresh without force queues one for an
      // old or unloaded dictionary, and the next turn of the loop picks it up.
      if (active && periodicAt && now >= *periodicAt) {
        periodicAt.reset();
        lock.unlock();
        refresh(false);
        continue;
      }
      // The earliest of up to three times wins. With a publish due in 5 seconds, a follow-up in 12
      // and the periodic look in 10, the timer is armed for 5, and the step it runs works out the
      // rest again.
      std::optional<SteadyTime> until = publishDeadline;
      if (followUpStart && followUpIndex < std::size(kFollowUpDelays)) {
        const SteadyTime followUp = *followUpStart + kFollowUpDelays[followUpIndex];
        until = until ? std::min(*until, followUp) : followUp;
      }
      // Only an active window needs the periodic look at the dictionary's age, 10 s after the
      // session last had something to do.
      periodicAt = active ? std::optional<SteadyTime>(now + 10s) : std::nullopt;
      if (periodicAt) until = until ? std::min(*until, *periodicAt) : *periodicAt;
      if (until) {
        timer->arm(*until, [this] { step(); });
      } else {
        timer->cancel();
      }
      return;
    }
  }

  // A dismissal is stored as the application version it was made in, so a different version shows
  // the banner again. With no file the flag stays as it was.
  void readBanner() {
    if (bannerPath.empty()) return;
    try {
      // As for the cache: what a run killed while it wrote the banner left is removed here.
      removeAbandonedDictionaryTemporaries(bannerPath);
      std::ifstream in(bannerPath, std::ios::binary);
      std::string line;
      if (!in || !std::getline(in, line)) return;
      std::lock_guard lock(mutex);
      state.bannerDismissed = line == applicationVersion();
    } catch (...) {
      writeRecordingDiagnostic("stage=dictionary_banner_state_unreadable kept=shown reason=",
                               platform::currentExceptionKind());
    }
  }

  void readCache() {
    // A run killed while writing left its temporary file; nothing else would ever remove it.
    removeAbandonedDictionaryTemporaries(snapshotPath);
    auto content = readDictionaryCache(snapshotPath, accountKey);
    if (!content) return;
    std::lock_guard lock(mutex);
    if (stopped) return;
    DictionarySnapshot next;
    // Callers may have queued work between construction and this step. Its flags must survive the
    // replacement of the state, or a second refresh or mutation could be let in beside the one
    // waiting.
    next.refreshing = state.refreshing;
    next.mutationPending = state.mutationPending;
    next.pendingRequestId = state.pendingRequestId;
    next.learningUpdating = state.learningUpdating;
    next.pendingLearningEnabled = state.pendingLearningEnabled;
    next.bannerDismissed = state.bannerDismissed;
    next.entries = std::move(content->entries);
    next.loaded = content->loaded;
    next.refreshedAt = content->refreshedAt;
    next.learnedQueue = std::move(content->learnedQueue);
    next.suppressLearningPrompts = content->suppressLearningPrompts;
    next.offPromptDismissed = content->offPromptDismissed;
    // A cache without a learning setting leaves learningLoaded false, which keeps an unknown
    // setting apart from one that is switched off.
    if (content->learning) {
      next.learning = *content->learning;
      next.learningLoaded = true;
    }
    state = std::move(next);
    feeds = content->feeds;
  }

  // Replaces `target` with `bytes` through "<target>.<n>.tmp"; throws localWriteFailed. Only the
  // move happens under the mutex, so a stopped session never replaces the file; false then.
  bool replaceFile(const std::filesystem::path& target, const std::string& bytes) {
    const std::filesystem::path temporary = writeDictionaryTemporary(target, number, bytes);
    // stop sets its flag under this mutex, so it either waits for a move in progress or makes this
    // method discard the temporary file.
    std::lock_guard lock(mutex);
    if (stopped) {
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      return false;
    }
    commitDictionaryTemporary(temporary, target);
    return true;
  }

  // For the worker alone, since it reads feeds. The state is copied under the mutex, and
  // serializing and writing happen after its release, so callers do not wait for the disk.
  void writeCache() {
    DictionaryCacheContent content;
    {
      std::lock_guard lock(mutex);
      content.loaded = state.loaded;
      content.refreshedAt = state.refreshedAt;
      content.entries = state.entries;
      content.suppressLearningPrompts = state.suppressLearningPrompts;
      content.offPromptDismissed = state.offPromptDismissed;
      // acknowledgeLearned leaves the entry in the queue in memory; this filter is what drops it
      // from the file, so it is not offered after a restart.
      for (const auto& entry : state.learnedQueue) {
        if (!acknowledged.contains(entry.id)) content.learnedQueue.push_back(entry);
      }
      if (state.learningLoaded) content.learning = state.learning;
    }
    content.feeds = feeds;
    std::string text;
    // Serializing fails on text that is not UTF-8. Turning that into localWriteFailed gives
    // callers the same error as a failed write.
    try {
      text = serializeDictionaryCache(content, accountKey);
    } catch (...) {
      throw DictionaryError::localWriteFailed;
    }
    replaceFile(snapshotPath, text);
  }

  // Handles its own failures, so a refresh goes on to fetch the list even when the setting cannot
  // be had. A notFound marks the setting unavailable and keeps the last known value.
  void fetchLearningSettings() {
    try {
      const DictionaryLearningSettings settings = client.learningSettings();
      std::lock_guard lock(mutex);
      state.learning = settings;
      state.learningLoaded = true;
      state.learningUnavailable = false;
      // With learning on, an earlier dismissal of the off prompt is forgotten, so the prompt can
      // appear again if learning is switched off later.
      if (settings.enabled) state.offPromptDismissed = false;
    } catch (DictionaryError error) {
      if (error == DictionaryError::notFound) {
        std::lock_guard lock(mutex);
        state.learningUnavailable = true;
      }
    } catch (...) {
      writeRecordingDiagnostic("stage=dictionary_learning_settings_failed reason=", platform::currentExceptionKind());
    }
  }

  void doRefresh() {
    fetchLearningSettings();
    std::vector<DictionaryEntry> entries = client.listItems();
    std::lock_guard lock(mutex);
    std::set<std::int64_t> ids;
    for (const auto& entry : entries) ids.insert(entry.id);
    // Learned entries that the backend no longer lists leave the queue, so no prompt is shown for
    // a deleted one. The ids were collected before the list is moved away below.
    std::erase_if(state.learnedQueue, [&](const DictionaryEntry& entry) { return !ids.contains(entry.id); });
    state.entries = std::move(entries);
    state.loaded = true;
    state.refreshedAt = platform::systemTimePoint();
  }

  // Key and value are trimmed before the checks, so a value of blanks alone counts as empty and is
  // refused without a request. An empty key is refused for a mapping; other types may lack one.
  void doSave(DictionaryEntry entry) {
    entry.key = trimWhitespace(entry.key);
    entry.value = trimWhitespace(entry.value);
    if (!isSupportedEntry(entry) || entry.value.empty() || (entry.type == "mapping" && entry.key.empty()) ||
        !withinTermLimit(entry)) {
      throw DictionaryError::invalidArgument;
    }
    bool loaded = false;
    {
      std::lock_guard lock(mutex);
      loaded = state.loaded;
    }
    // The checks below need the list. refreshedAt is left alone here, and the forced refresh that
    // follows a successful save brings it up to date.
    if (!loaded) {
      std::vector<DictionaryEntry> fetched = client.listItems();
      std::lock_guard lock(mutex);
      state.entries = std::move(fetched);
      state.loaded = true;
    }
    std::vector<DictionaryEntry> current;
    {
      std::lock_guard lock(mutex);
      current = state.entries;
    }
    // A nonzero id means an edit, which must find an entry of the same type. Id 0 means a new
    // entry, which is compared with the existing ones of its type.
    if (entry.id != 0) {
      const auto found = std::find_if(current.begin(), current.end(), [&](const auto& e) { return e.id == entry.id; });
      if (found == current.end()) throw DictionaryError::notFound;
      if (found->type != entry.type || !isSupportedEntry(*found)) throw DictionaryError::invalidArgument;
    } else {
      const bool mapping = entry.type == "mapping";
      for (const auto& existing : current) {
        if (existing.type != entry.type) continue;
        // Mappings clash by key and other types by value. A new mapping for "Btw" is refused when
        // one for "btw" exists, even if their values differ.
        if (sameTextIgnoringCase(mapping ? existing.key : existing.value, mapping ? entry.key : entry.value)) {
          throw DictionaryError::conflict;
        }
      }
    }
    DictionaryEntry saved = client.saveItem(entry);
    std::lock_guard lock(mutex);
    // Removing by id and then adding covers edits and new entries alike and cannot leave the id
    // twice. The sort then puts the backend's copy in its place by dictionary, position and id.
    std::erase_if(state.entries, [&](const DictionaryEntry& e) { return e.id == saved.id; });
    state.entries.push_back(std::move(saved));
    std::stable_sort(state.entries.begin(), state.entries.end(), [](const auto& a, const auto& b) {
      return std::tie(a.dictionaryId, a.position, a.id) < std::tie(b.dictionaryId, b.position, b.id);
    });
  }

  void doRemove(const DictionaryEntry& entry) {
    // deleteEntry may hand over an entry it could not find, holding little but the id. The
    // notFound raised here sends no delete request, and handleChange answers it with a forced
    // refresh.
    if (entry.dictionaryId < 1) throw DictionaryError::notFound;
    client.deleteItem(entry.id, entry.dictionaryId);
    std::lock_guard lock(mutex);
    std::erase_if(state.entries, [&](const DictionaryEntry& e) { return e.id == entry.id; });
  }

  void handle(const PendingOperation& operation) {
    switch (operation.kind) {
      case OperationKind::bannerDismissal:
        dismissBannerNow();
        return;
      case OperationKind::persist:
        try {
          // A failed write is recorded and nothing more: the choice still holds in memory, and a
          // later cache write stores it.
          writeCache();
        } catch (...) {
          writeRecordingDiagnostic("stage=dictionary_cache_write_failed operation=persist reason=",
                                   platform::currentExceptionKind());
        }
        publish();
        return;
      case OperationKind::learningUpdate:
        updateLearning(operation.entry.count != 0);
        return;
      case OperationKind::learningSettingsFetch:
        fetchLearningSettings();
        try {
          writeCache();
        } catch (...) {
          writeRecordingDiagnostic("stage=dictionary_cache_write_failed operation=learning_settings reason=",
                                   platform::currentExceptionKind());
        }
        publish();
        return;
      case OperationKind::refresh:
      case OperationKind::save:
      case OperationKind::remove:
        handleChange(operation);
        return;
    }
  }

  void dismissBannerNow() {
    // Shown dismissed once stored: a session stopped before its write keeps showing the banner,
    // as the next start would, instead of showing a dismissal that is then lost.
    if (!bannerPath.empty()) {
      try {
        // False means the session was stopped, and the banner stays as it is. A failed write is
        // different: it is recorded, and the banner is still dismissed for this session.
        if (!replaceFile(bannerPath, std::string(applicationVersion()))) return;
      } catch (...) {
        writeRecordingDiagnostic("dictionary banner preference persistence failed");
      }
    }
    {
      std::lock_guard lock(mutex);
      state.bannerDismissed = true;
    }
    publish();
  }

  void updateLearning(bool enabled) {
    std::optional<DictionaryLearningSettings> settings;
    try {
      settings = client.setLearningEnabled(enabled);
    } catch (...) {
      writeRecordingDiagnostic("stage=dictionary_learning_switch_failed reason=", platform::currentExceptionKind());
    }
    {
      // Success and failure both clear the updating flag, without which setSelfLearning would
      // refuse further changes. On failure the old setting stays and the counter rises, so
      // observers can tell a second failure from the first.
      std::lock_guard lock(mutex);
      if (settings) {
        state.learning = *settings;
        state.learningLoaded = true;
        state.learningUnavailable = false;
        if (settings->enabled) state.offPromptDismissed = false;
      } else {
        ++state.learningUpdateFailures;
      }
      state.learningUpdating = false;
      state.pendingLearningEnabled.reset();
    }
    if (settings && metrics) {
      metrics->track(MetricEvent{"dashboard",
                                 {{"action", std::string("config")},
                                  {"config_key", std::string("self_learning_dictionary_enabled")},
                                  {"config_value", std::string(settings->enabled ? "true" : "false")},
                                  {"scope", std::string("account_platform")}}});
    }
    publish();
    // The setting is not written to the cache here; the refresh does that when it succeeds.
    refresh(true);
  }

  // Runs a refresh, save or remove through the same stages: the request, the cache write, the
  // state, the publication, the metrics and then the follow-on work. The pending flag is cleared
  // before the follow-on work, or the refresh queued there would be refused.
  void handleChange(const PendingOperation& operation) {
    DictionaryFailure result;
    bool success = false;
    try {
      if (operation.kind == OperationKind::refresh) doRefresh();
      if (operation.kind == OperationKind::save) doSave(operation.entry);
      if (operation.kind == OperationKind::remove) doRemove(operation.entry);
      success = true;
    } catch (...) {
      result = failureOfCurrentException();
    }
    if (success) {
      try {
        writeCache();
      } catch (...) {
        writeRecordingDiagnostic("stage=dictionary_cache_write_failed operation=mutation reason=",
                                 platform::currentExceptionKind());
        // The backend has accepted the operation, so success stays true. A save or delete then
        // shows localWriteFailed beside its completed request id, while a refresh reports no
        // failure.
        result.error = errorNumber(DictionaryError::localWriteFailed);
      }
    } else {
      writeRecordingDiagnostic("dictionary request failed operation=", static_cast<std::int32_t>(operation.kind),
                               " error=", result.error, " cause=", result.cause, " http_status=", result.httpStatus);
    }
    bool stoppedNow = false;
    {
      std::lock_guard lock(mutex);
      if (operation.kind == OperationKind::refresh) {
        if (success) state.mutationsBlocked = false;
        const std::int32_t previous = state.refreshFailure.error;
        state.refreshFailure = success ? DictionaryFailure{} : result;
        // A forced refresh counts whenever it fails; an unforced one counts when its error differs
        // from the last. Three unforced failures in a row with the same error, after a success,
        // raise the count once.
        if (!success && (result.error != previous || operation.force)) ++state.refreshFailureCount;
        state.refreshing = false;
      } else {
        // The backend may or may not have carried out the change. Further mutations wait until a
        // refresh has shown which.
        if (result.error == errorNumber(DictionaryError::outcomeUnknown)) state.mutationsBlocked = true;
        state.mutationFailure = result;
        state.mutationPending = false;
        if (success) state.completedRequestId = operation.requestId;
      }
      // Read under the same lock as the result, so a session stopped before this point sends
      // neither metric nor growth fact.
      stoppedNow = stopped;
    }
    publish();
    if (!stoppedNow) {
      if (metrics) {
        const char* name = operation.kind == OperationKind::refresh ? "refresh"
                           : operation.kind == OperationKind::save  ? "save"
                                                                    : "delete";
        metrics->track(MetricEvent{"dictionary_operation",
                                   {{"operation", std::string(name)},
                                    {"success", success},
                                    {"error", std::int64_t{result.error}},
                                    {"error_cause", std::int64_t{result.cause}},
                                    {"http_status", std::int64_t{result.httpStatus}}}});
      }
      if (success && operation.kind == OperationKind::save && growth) {
        GrowthFact fact;
        fact.account = accountScope;
        fact.environment = environment;
        fact.operationId = formatUuid(randomUuid());
        fact.kind = GrowthFactKind::dictionarySaved;
        fact.confirmation = 0;
        fact.occurredAtMs = platform::systemTimeMs();
        if (!growth->recordFact(fact)) writeRecordingDiagnostic("dictionary save fact persistence failed");
      }
    }
    // Feeds are polled after a failed refresh too. A save or delete forces a refresh when the list
    // may differ from the backend's: after success, notFound or an unknown outcome. Other errors,
    // such as invalidArgument, queue none.
    if (operation.kind == OperationKind::refresh) {
      pollFeeds();
    } else if (success || result.error == errorNumber(DictionaryError::notFound) ||
               result.error == errorNumber(DictionaryError::outcomeUnknown)) {
      refresh(true);
    }
  }

  // To be called from a catch block, since it rethrows to learn the type. The failure ends here,
  // so the poll goes on with the next platform.
  void reportFeedFailure(const char* stage, std::size_t platform) {
    try {
      throw;
    } catch (const DictionaryFailure& failure) {
      writeRecordingDiagnostic("stage=dictionary_learning operation=", stage, " result=failed error=", failure.error,
                               " http_status=", failure.httpStatus);
      LearningFeedCursor& feed = feeds[platform];
      // A 422 for a stored cursor drops that cursor and restarts the feed from now. With no cursor
      // there is nothing to drop, and the position stays, which avoids a cache write for each
      // repeat.
      if (failure.httpStatus == 422 && !feed.cursor.empty()) {
        feed = {std::string(), currentUtcTimestamp()};
        try {
          writeCache();
        } catch (...) {
          writeRecordingDiagnostic("stage=dictionary_cache_write_failed operation=feed_reset reason=",
                                   platform::currentExceptionKind());
        }
      }
    } catch (DictionaryError error) {
      writeRecordingDiagnostic("stage=dictionary_learning operation=", stage,
                               " result=failed error=", errorNumber(error));
    } catch (...) {
      writeRecordingDiagnostic("stage=dictionary_learning operation=", stage, " result=failed reason=unexpected");
    }
  }

  // Queues the page's entries unless the queue would grow past its limit; false when refused.
  bool takeWindowsPage(const std::vector<DictionaryEntry>& page) {
    std::lock_guard lock(mutex);
    // Counts the whole page before filtering. With 990 queued, a page of 10 fits and one of 11 is
    // refused; nothing of a refused page is taken, and its cursor stays put so it can be read
    // again.
    if (state.learnedQueue.size() + page.size() > kMaxLearnedQueue) return false;
    // Reported as taken although nothing is queued, so the feed moves on while prompts are
    // suppressed.
    if (state.suppressLearningPrompts) return true;
    for (const DictionaryEntry& entry : page) {
      if (entry.source != std::optional<std::string>("learned")) continue;
      if (learnedEvidence(entry).correctedText.empty() || acknowledged.contains(entry.id)) continue;
      const bool queued = std::any_of(state.learnedQueue.begin(), state.learnedQueue.end(),
                                      [&](const DictionaryEntry& e) { return e.id == entry.id; });
      if (!queued) state.learnedQueue.push_back(entry);
    }
    // Oldest first by createdAt; the stable sort keeps entries of equal age in the order they
    // arrived.
    std::stable_sort(state.learnedQueue.begin(), state.learnedQueue.end(),
                     [](const DictionaryEntry& a, const DictionaryEntry& b) { return a.createdAt < b.createdAt; });
    return true;
  }

  // Reads the feeds in turn from their stored positions. Pages of the "windows" feed fill the
  // prompt queue; pages of the others serve as a sign that the dictionary changed.
  void pollFeeds() {
    bool broughtEntries = false;
    // Every feed read for the first time starts from now, kept by one write before any is read:
    // the cache holds the whole dictionary, and a write for each feed cost as much as the poll.
    bool started = false;
    for (LearningFeedCursor& feed : feeds) {
      if (!feed.since.empty()) continue;
      feed.since = currentUtcTimestamp();
      started = true;
    }
    if (started) {
      try {
        writeCache();
      } catch (...) {
        writeRecordingDiagnostic("stage=dictionary_learning operation=persist result=failed");
      }
    }
    for (std::size_t platform = 0; platform < kLearnedFeedPlatforms.size(); ++platform) {
      if (requestStop.stop_requested()) break;
      const char* name = kLearnedFeedPlatforms[platform];
      LearningFeedCursor& feed = feeds[platform];
      const char* stage = "feed";
      // Inside the loop over platforms, so one failing feed does not keep the rest from being
      // read.
      try {
        for (int page = 0; page < kMaxFeedPages; ++page) {
          stage = "feed";
          const LearnedItemsPage read = client.learnedItemsPage(feed.cursor, feed.since, name);
          const bool advanced = !read.nextCursor.empty() && read.nextCursor != feed.cursor;
          if (!read.entries.empty() || advanced) {
            writeRecordingDiagnostic("stage=dictionary_learning operation=feed result=ok item_count=",
                                     static_cast<std::uint64_t>(read.entries.size()), " platform=", name,
                                     " cursor_advanced=", advanced, " has_more=", read.hasMore);
          }
          // A refused page is read again by every later poll; counting it would make the forced
          // refresh and its poll repeat for as long as the queue stays full.
          if (platform == kWindowsFeed && !takeWindowsPage(read.entries)) break;
          // Only a page that moves the feed on is news: a feed that names no position after its
          // last page hands the same page to every poll, and counting it would refresh for ever.
          if (!read.entries.empty() && advanced) broughtEntries = true;
          // A page that neither moves the feed on nor queues anything leaves the cache as it was.
          const bool queued = platform == kWindowsFeed && !read.entries.empty();
          // The cursor moves after takeWindowsPage has queued the entries, and one cache write
          // stores both. A process killed before that write reads the page again instead of losing
          // its entries.
          if (advanced) feed.cursor = read.nextCursor;
          if (advanced || queued) {
            stage = "persist";
            writeCache();
          }
          if (!read.hasMore) break;
        }
      } catch (...) {
        reportFeedFailure(stage, platform);
      }
    }
    publish();
    // The refresh polls again when it ends. The circle closes once a poll finds no page that both
    // has entries and moves its feed on.
    if (broughtEntries) refresh(true);
  }
};

DictionaryDataSession::DictionaryDataSession(IAccessTokenProvider& tokenProvider, std::string restBaseUrl,
                                             std::filesystem::path snapshotPath, std::string accountKey,
                                             IMetrics* metrics, IGrowthEventSink* growth, std::string accountScope,
                                             std::string environment, std::filesystem::path bannerPath)
    : impl_(std::make_unique<Impl>(tokenProvider, std::move(restBaseUrl), std::move(snapshotPath),
                                   std::move(accountKey), metrics, growth, std::move(accountScope),
                                   std::move(environment), std::move(bannerPath))) {
  // Posted before the constructor returns, so it precedes any step a caller's wake could post, and
  // the file reads stay off the constructing thread.
  impl_->executor->post(std::make_unique<Impl::SessionItem>(*impl_, &Impl::begin));
}

DictionaryDataSession::~DictionaryDataSession() {
  stop();
  // The timer first: it waits for a step in progress and posts nothing after it; then what is
  // queued drains (finding the session stopped).
  impl_->timer.reset();
  std::unique_ptr<PooledSerialExecutor> draining;
  {
    std::lock_guard lock(impl_->mutex);
    draining = std::move(impl_->executor);
  }
  // Drained without the mutex, because the remaining steps lock it to find the session stopped.
  draining.reset();
  impl_->observers.close();
}

// May be called more than once; the destructor calls it again. The flag is set before the stop
// request, so a backend call that ends because of it finds the session already stopped.
void DictionaryDataSession::stop() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->active = false;
    impl_->stopped = true;
    impl_->queue.clear();
    impl_->noteWake();
  }
  // Made after the mutex is released, since callbacks registered on the token run on this thread.
  impl_->requestStop.request_stop();
  impl_->wakeWorker();
}

DictionarySnapshot DictionaryDataSession::snapshot() {
  std::lock_guard lock(impl_->mutex);
  return impl_->state;
}

ObserverConnection DictionaryDataSession::addObserver(std::weak_ptr<IDictionaryObserver> observer) {
  return impl_->observers.add(observer);
}

void DictionaryDataSession::refresh(bool force) { impl_->refresh(force); }

void DictionaryDataSession::setLearningSessionId(std::string id) {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopped) return;
    impl_->state.learningSessionId = std::move(id);
  }
  impl_->publish();
}

// A call during a running series starts it over. When it comes 20 seconds after the first, the
// polls fall at 35, 65 and 140 seconds counted from that first call.
void DictionaryDataSession::scheduleLearningFollowUp() {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopped) return;
    impl_->followUpStart = platform::steadyNow();
    impl_->followUpIndex = 0;
    impl_->noteWake();
  }
  impl_->wakeWorker();
}

void DictionaryDataSession::refreshLearningSettings() {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopped) return;
    const auto now = platform::steadyNow();
    // Observers are told again 5 seconds from now whether or not a fetch is queued, and a further
    // call within that time pushes the moment back.
    impl_->publishDeadline = now + 5s;
    if (!impl_->lastSettingsPoll || now - *impl_->lastSettingsPoll >= kSettingsPollInterval) {
      impl_->lastSettingsPoll = now;
      impl_->queue.push_back({OperationKind::learningSettingsFetch, {}, 0, false});
    }
    impl_->noteWake();
  }
  impl_->wakeWorker();
}

// The id is remembered for the session and the cache rewritten. An id of 0 is ignored, as it marks
// an entry not yet saved.
void DictionaryDataSession::acknowledgeLearned(std::int64_t entryId) {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopped || entryId == 0) return;
    impl_->acknowledged.insert(entryId);
    impl_->queue.push_front({OperationKind::persist, {}, 0, false});
    impl_->noteWake();
  }
  impl_->wakeWorker();
}

// One change at a time: a second call before the answer is ignored, even with the opposite value.
// The wanted value is published straight away as pendingLearningEnabled, while the known setting
// stays until the backend answers.
void DictionaryDataSession::setSelfLearning(bool enabled) {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopped || impl_->state.learningUpdating) return;
    impl_->state.learningUpdating = true;
    impl_->state.pendingLearningEnabled = enabled;
    PendingOperation operation{OperationKind::learningUpdate, {}, 0, false};
    operation.entry.count = enabled ? 1 : 0;
    impl_->queue.push_back(std::move(operation));
    impl_->noteWake();
  }
  impl_->wakeWorker();
  impl_->publish();
}

void DictionaryDataSession::dismissLearningPrompt(const DictionaryLearningPrompt* prompt, bool suppressPrompts,
                                                  bool dismissOffPrompt) {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopped) return;
    DictionarySnapshot& state = impl_->state;
    // The prompt may be null. One about a learned entry removes that entry and remembers its id,
    // so a page read again does not bring it back; in the other cases dismissOffPrompt decides.
    if (prompt && !prompt->learningOff) {
      std::erase_if(state.learnedQueue, [&](const DictionaryEntry& e) { return e.id == prompt->entryId; });
      impl_->acknowledged.insert(prompt->entryId);
    } else if (dismissOffPrompt) {
      state.offPromptDismissed = true;
    }
    // Independent of the prompt given. Clearing the queue drops what is waiting, and the flag
    // keeps takeWindowsPage from adding more.
    if (suppressPrompts) {
      state.suppressLearningPrompts = true;
      state.learnedQueue.clear();
    }
    impl_->queue.push_front({OperationKind::persist, {}, 0, false});
    impl_->noteWake();
  }
  impl_->wakeWorker();
  impl_->publish();
}

// Nothing is published here, because the flag changes when the worker has dealt with the file.
void DictionaryDataSession::dismissBanner() {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopped) return;
    impl_->queue.push_back({OperationKind::bannerDismissal, {}, 0, false});
    impl_->noteWake();
  }
  impl_->wakeWorker();
}

// Ignored when the gate is closed. The outcome arrives through the snapshot, as completedRequestId
// or mutationFailure.
void DictionaryDataSession::saveEntry(DictionaryEntry entry, std::int64_t requestId) {
  if (!impl_->gateMutation({OperationKind::save, std::move(entry), requestId, false})) return;
  impl_->wakeWorker();
  impl_->publish();
}

// True means the delete was queued, not that it succeeded. The lookup prefers a listed entry with
// a dictionaryId, then the learned queue, then a listed entry without one, because the backend
// call needs that id.
bool DictionaryDataSession::deleteEntry(std::int64_t entryId, std::int64_t requestId) {
  DictionaryEntry target;
  target.id = entryId;
  {
    std::lock_guard lock(impl_->mutex);
    const auto& entries = impl_->state.entries;
    const auto found = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.id == entryId; });
    if (found != entries.end() && found->dictionaryId != 0) {
      target = *found;
    } else {
      const auto& queue = impl_->state.learnedQueue;
      const auto learned = std::find_if(queue.begin(), queue.end(), [&](const auto& e) { return e.id == entryId; });
      if (learned != queue.end()) {
        target = *learned;
      } else if (found != entries.end()) {
        target = *found;
      }
    }
  }
  // gateMutation locks the mutex itself, so the lookup's lock has to be gone by now.
  if (!impl_->gateMutation({OperationKind::remove, std::move(target), requestId, false})) return false;
  impl_->wakeWorker();
  impl_->publish();
  return true;
}

std::string DictionaryDataSession::applyTerms(const std::string& transcript) {
  try {
    std::shared_ptr<const DictionaryReplacement> replacement;
    std::vector<DictionaryEntry> entries;
    {
      std::lock_guard lock(impl_->mutex);
      // Comparing the entries decides whether the prepared replacement still fits, so changes to
      // the dictionary need not reset it.
      if (impl_->replacement && impl_->replacement->entries() == impl_->state.entries) {
        replacement = impl_->replacement;
      } else {
        entries = impl_->state.entries;
      }
    }
    if (!replacement) {
      // Built without the mutex. Two threads may both build one and the later stays; if the
      // entries have changed meanwhile, the next call's comparison notices and builds anew.
      replacement = std::make_shared<const DictionaryReplacement>(std::move(entries));
      std::lock_guard lock(impl_->mutex);
      impl_->replacement = replacement;
    }
    // The shared pointer keeps this replacement alive even if another thread swaps the stored one
    // during the call.
    return replacement->apply(transcript);
  } catch (...) {
    writeRecordingDiagnostic("dictionary local replacement failed; retaining transcription");
    return transcript;
  }
}

void DictionaryDataSession::setActive(bool active) {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopped) return;
    impl_->active = active;
    impl_->noteWake();
  }
  if (active) impl_->refresh(false);
  // Needed even when no refresh was queued: the step arms the periodic look for an active window
  // and drops it for an inactive one.
  impl_->wakeWorker();
}

}  // namespace murmurquill
