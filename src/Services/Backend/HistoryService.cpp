#include "Services/Backend/HistoryService.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "Services/Authentication/AccessTokenProvider.h"
#include "Services/Backend/BackendExchange.h"
#include "Services/Backend/ClipboardRequests.h"
#include "Services/Backend/ClipboardSide.h"
#include "Services/Backend/HistoryEntryFormat.h"
#include "Services/Backend/PrivacySession.h"
#include "Services/Backend/ToneSession.h"
#include "Services/Backend/SerialisedTokenProvider.h"
#include "Services/Analytics/Metrics/Metrics.h"
#include "Services/Foundation/Configuration/ConfigurationProvider.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "platform/core/Clock.h"
#include "platform/core/ExceptionReason.h"
#include "platform/core/Utf.h"
#include "platform/crypto/SecureZero.h"
#include "platform/core/ThreadStart.h"

namespace murmurquill {
namespace {

using FieldMap = std::unordered_map<std::string, std::string>;
constexpr std::size_t jsonResponseLimit = 4194304;

struct WorkerTask {
  std::function<void()> run;
};
struct EntryUpdateRequest {
  std::string entryKey;
  std::int64_t serverEntryId = 0;
  FieldMap fields;
};
struct EntryDeleteRequest {
  std::int64_t serverEntryId = 0;
  std::unique_ptr<IHistoryMutationCallback> callback;
};
struct EntryFeedbackRequest {
  std::int64_t serverEntryId = 0;
  std::optional<std::u16string> feedback;
  std::unique_ptr<IHistoryMutationCallback> callback;
};
struct EntryTextRequest {
  std::int64_t serverEntryId = 0;
  std::u16string text;
  std::unique_ptr<IHistoryMutationCallback> callback;
};

struct NotesExchangeRequest {
  NotesRequest request;
  std::unique_ptr<INotesResponseCallback> callback;
};
struct PrivacySettingsRequest {
  std::optional<PrivacySettingChange> change;  // none: read only
  std::unique_ptr<PrivacySettingsCallback> callback;
};
struct ToneChangeRequest {
  ToneChange change;
};
struct HomeSummaryRequest {
  std::int32_t days = 0;
  std::int32_t recentLimit = 0;
  std::unique_ptr<IHomeSummaryCallback> callback;
};

struct LearnedLanguagesRequest {
  std::vector<std::string> codes;
  std::unique_ptr<ILearnedLanguagesResponseCallback> callback;
};
struct SupportFeedbackRequest {
  std::string feedbackId;
  SupportFeedback feedback;
  std::unique_ptr<ISupportFeedbackCallback> completion;
};

// Alternatives in the order of the request kinds; later kinds join at their place.
using HistoryRequest =
    std::variant<NotesExchangeRequest, LearnedLanguagesRequest, ToneChangeRequest, WorkerTask, ClipboardPolicyRequest,
                 PinnedImageRequest, ClipboardActionRequest, ClipUploadRequest, ClipboardNoticeRequest,
                 ClipQueueRequest, OutboxReadRequest, PinnedPhraseRequest, PrivacySettingsRequest,
                 SupportFeedbackRequest, EntryUpdateRequest, HomeSummaryRequest, EntryDeleteRequest,
                 EntryFeedbackRequest, EntryTextRequest>;

// The entry update's outcome.
enum class UpdateResult { sent = 0, rejectedToken = 1, forbidden = 2, failed = 3 };

void wipe(std::string& text) noexcept {
  platform::crypto::secureZero(text.data(), text.size());
  text.clear();
}

// A server entry id that is not positive names no backend entry.
bool namesNoEntry(std::int64_t serverEntryId) { return serverEntryId <= 0; }

HistoryMutationResult notFound() {
  HistoryMutationResult result;
  result.status = HistoryMutationStatus::notFound;
  return result;
}

void complete(std::unique_ptr<IHistoryMutationCallback> callback, HistoryMutationResult result) {
  if (!callback) return;
  try {
    callback->onHistoryMutation(std::move(result));
  } catch (...) {
    // A callback that throws must not take the worker down with it.
    writeRecordingDiagnostic("stage=history_callback_failed callback=mutation dropped=rest_of_callback");
  }
}

// The worker threads of the clients. A client is made again with every sign-in and every
// account switch, and a thread started for each cost its start and its end every time (under a
// memory checker, most of a short-lived client's time); a worker whose client is gone waits for
// the loop of the next client instead of ending. There are never more threads than clients that
// were alive at the same time; a waiting thread is never ended, so that a client alive while the
// process exits still finds its own.
class WorkerThreads {
 public:
  static WorkerThreads& instance() {
    static WorkerThreads* const threads = new WorkerThreads();
    return *threads;
  }

  // Runs `loop` on a waiting worker or a new one. Throws std::system_error when no thread was
  // waiting and none can be started; nothing is run then.
  void start(std::function<void()> loop) {
    {
      std::lock_guard lock(mutex_);
      if (waiting_ == 0) {
        platform::startThread(platform::ThreadRole::worker, [this] { serve(); }).detach();
      } else {
        --waiting_;
      }
      loops_.push_back(std::move(loop));
    }
    handedOver_.notify_one();
  }

 private:
  void serve() {
    for (;;) {
      std::function<void()> loop;
      {
        std::unique_lock lock(mutex_);
        handedOver_.wait(lock, [this] { return !loops_.empty(); });
        loop = std::move(loops_.front());
        loops_.erase(loops_.begin());
      }
      loop();
      loop = nullptr;
      std::lock_guard lock(mutex_);
      ++waiting_;
    }
  }

  std::mutex mutex_;
  std::condition_variable handedOver_;
  std::vector<std::function<void()>> loops_;  // handed over, not yet taken by a thread
  std::size_t waiting_ = 0;                   // threads that took no loop since they became free
};

}  // namespace

struct HistoryService::Impl {
  Impl(IAccessTokenProvider& tokenProvider, std::string base, IMetrics& sink, std::stop_token stopToken,
       HistoryServiceOptions serviceOptions)
      : serialTokens(tokenProvider),
        tokens(serialTokens),
        restBase(normaliseRestBase(base)),
        metrics(sink),
        stop(std::move(stopToken)),
        options(std::move(serviceOptions)),
        exchange(exchangeSettings(options)),
        tones(toneLinks()),
        privacy(PrivacySessionLinks{tokens, restBase, stop, exchange, options.clipboardDirectory,
                                    options.clipboardPolicy, queueLock,
                                    [this](std::uint64_t generation) { rejectToken(generation); }}) {
    updateUserAgent = httpUserAgent() + u" History";
    ClipboardSideSettings clipboardSettings{
        restBase,
        stop,
        options.clipboardPolicy,
        exchange,
        options.clipboardDirectory,
        options.clipboardRetryPause,
        &metrics,
        [this](std::function<void()> task) { return submitUnlessStopping(WorkerTask{std::move(task)}); }};
    clipboard = std::make_unique<ClipboardSide>(tokens, std::move(clipboardSettings),
                                                [this](const std::string& id, std::int64_t revision, std::int64_t due) {
                                                  return hasQueuedRestore(id, revision, due);
                                                });
  }

  static BackendExchangeSettings exchangeSettings(const HistoryServiceOptions& options) {
    BackendExchangeSettings settings;
    settings.userAgent = httpUserAgent() + u" Home";
    settings.overallLimitMs = options.exchangeLimitMs;
    settings.synchronousStepLimitMs = options.synchronousStepLimitMs;
    settings.asynchronousStepLimitMs = options.asynchronousStepLimitMs;
    return settings;
  }

  ToneSessionLinks toneLinks() {
    return ToneSessionLinks{
        tokens,
        restBase,
        stop,
        exchange,
        options.signedInAccountCheck,
        options.toneSelectionsPath,
        queueLock,
        [this] { return stopFlag; },
        [this](ToneChange change) {
          queue.push_back(ToneChangeRequest{std::move(change)});
          queueSignal.notify_one();
        },
        [this](std::function<void()> task) { submit(WorkerTask{std::move(task)}); },
        [this](std::uint64_t generation) { rejectToken(generation); },
    };
  }

  SerialisedTokenProvider serialTokens;
  IAccessTokenProvider& tokens;
  const std::string restBase;
  IMetrics& metrics;
  const std::stop_token stop;
  const HistoryServiceOptions options;
  const BackendExchangeSettings exchange;
  std::u16string updateUserAgent;

  std::mutex queueLock;
  std::condition_variable queueSignal;
  ToneSession tones;       // its state is guarded by the queue lock
  PrivacySession privacy;  // so are its last known settings and pending change
  std::unordered_map<std::string, std::int64_t> serverEntryIds;
  std::unordered_map<std::string, FieldMap> pendingFields;
  std::unordered_set<std::string> entriesInFlight;
  std::deque<HistoryRequest> queue;
  bool stopFlag = false;
  // Whether the client's loop still runs on its worker thread (guarded by loopLock).
  std::mutex loopLock;
  std::condition_variable loopEnded;
  bool loopRunning = true;
  // A request the worker runs, and a background pass begun on the caller's thread: never both at
  // once (guarded by the queue lock).
  bool workerBusy = false;
  bool callerPass = false;
  // What the clipboard polls that go on by themselves hold of the client: each next poll is begun
  // through it while the client lives, and none once the client is ending.
  struct PollCarrier {
    std::mutex mutex;
    std::condition_variable idle;
    Impl* impl = nullptr;              // null once the client is ending
    int inside = 0;                        // calls of `with` still running
    std::stop_source stop;                 // drops the next polls already timed

    // Runs `use` with the client while it lives; false when it is ending. Nests.
    template <typename Use>
    bool with(Use&& use) {
      Impl* client = nullptr;
      {
        std::lock_guard lock(mutex);
        if (impl == nullptr) return false;
        client = impl;
        ++inside;
      }
      try {
        use(*client);
      } catch (...) {
        writeRecordingDiagnostic("stage=clipboard_quiet_pass_failed reason=", platform::currentExceptionKind());
      }
      // Notified under the lock: the destruction waiting for this frees both once it sees the count.
      std::lock_guard lock(mutex);
      --inside;
      idle.notify_all();
      return true;
    }
    void close() {
      {
        std::lock_guard lock(mutex);
        impl = nullptr;
      }
      // Outside the lock: a timed poll dropped here may be in the middle of its turn.
      stop.request_stop();
      std::unique_lock lock(mutex);
      idle.wait(lock, [this] { return inside == 0; });
    }
  };

  // The next poll of a repetition, timed on the transfer thread: dropped unrun, it ends the
  // repetition, so that the caller polls by itself.
  class NextPoll {
   public:
    NextPoll(std::shared_ptr<PollCarrier> carrier, std::shared_ptr<IClipboardPollRepeat> repeat,
             std::chrono::milliseconds interval)
        : carrier_(std::move(carrier)), repeat_(std::move(repeat)), interval_(interval) {}
    NextPoll(const NextPoll&) = delete;
    NextPoll& operator=(const NextPoll&) = delete;
    ~NextPoll() {
      if (repeat_) repeat_->ended();
    }
    void run() {
      if (auto repeat = std::move(repeat_)) repeatPoll(carrier_, std::move(repeat), interval_);
    }

   private:
    std::shared_ptr<PollCarrier> carrier_;
    std::shared_ptr<IClipboardPollRepeat> repeat_;
    std::chrono::milliseconds interval_;
  };

  // The answer of one poll of a repetition: it goes to the caller, and the next poll is timed on the
  // transfer thread when the caller keeps the answer.
  class RepeatingPollAnswer final : public ClipboardSnapshotCallback {
   public:
    RepeatingPollAnswer(std::shared_ptr<PollCarrier> carrier, std::shared_ptr<IClipboardPollRepeat> repeat,
                        std::chrono::milliseconds interval, std::chrono::steady_clock::time_point startedAt)
        : carrier_(std::move(carrier)), repeat_(std::move(repeat)), interval_(interval), startedAt_(startedAt) {}
    ~RepeatingPollAnswer() override {
      // Dropped unanswered (the client is ending): the caller polls by itself again.
      if (!answered_) repeat_->ended();
    }
    void onResult(std::optional<ClipboardHistorySnapshot> result) override {
      answered_ = true;
      if (!repeat_->answered(std::move(result), true)) return;
      // However the timed poll fails to run (no transfer thread, or dropped by the client's end
      // before or after it was timed), the caller is told and polls by itself again: else its
      // polls at rest would stop for the session.
      try {
        runOnTransferThreadAt(
            startedAt_ + interval_,
            [next = std::make_shared<NextPoll>(carrier_, repeat_, interval_)] { next->run(); },
            carrier_->stop.get_token());
      } catch (...) {
        writeRecordingDiagnostic("stage=clipboard_quiet_pass_failed reason=", platform::currentExceptionKind());
      }
    }

   private:
    std::shared_ptr<PollCarrier> carrier_;
    std::shared_ptr<IClipboardPollRepeat> repeat_;
    std::chrono::milliseconds interval_;
    std::chrono::steady_clock::time_point startedAt_;
    bool answered_ = false;
  };

  // Begins the next poll of a repetition (the caller's thread for the first, then the transfer thread).
  static void repeatPoll(const std::shared_ptr<PollCarrier>& carrier, std::shared_ptr<IClipboardPollRepeat> repeat,
                         std::chrono::milliseconds interval) {
    const auto startedAt = platform::steadyNow();
    if (!repeat->beginning()) return;
    auto answer = std::make_unique<RepeatingPollAnswer>(carrier, std::move(repeat), interval, startedAt);
    // A client that is ending drops the answer, which tells the caller.
    carrier->with([&](Impl& impl) { impl.beginPoll(std::move(answer)); });
  }

  std::shared_ptr<PollCarrier> pollCarrier = std::make_shared<PollCarrier>();
  // Last: destroyed first, beginning with the pinned-list read it may still wait for.
  std::unique_ptr<ClipboardSide> clipboard;

  // A background pass takes the pinned list the last one read; that answer waits on the wire until
  // asked for, so the pass begins where it is taken.
  void beginPoll(std::unique_ptr<ClipboardSnapshotCallback> callback) {
    auto held = std::make_shared<std::unique_ptr<ClipboardSnapshotCallback>>(std::move(callback));
    clipboard->whenPinReadAnswered([carrier = pollCarrier, held] {
      carrier->with([&](Impl& impl) { impl.beginBackgroundPass(std::move(*held)); });
    });
  }

  void beginBackgroundPass(std::unique_ptr<ClipboardSnapshotCallback> callback) {
    ClipboardPolicyRequest request{{}, std::move(callback), clipboard->localChangeCounter(), true, nullptr};
    // At rest the pass is begun here, so that the worker does not wake for it; only while the
    // worker is idle with nothing queued, which keeps the order of requests and the side's state to
    // one thread at a time.
    bool here = false;
    {
      std::lock_guard lock(queueLock);
      if (!stopFlag && !workerBusy && !callerPass && queue.empty()) {
        callerPass = true;
        here = true;
      }
    }
    bool taken = false;
    if (here) {
      try {
        taken = clipboard->startQuietPassHere(request);
      } catch (...) {
        // Taken or not, the request is whole only when the pass did not begin: it goes to the worker.
        writeRecordingDiagnostic("stage=clipboard_quiet_pass_failed reason=", platform::currentExceptionKind());
      }
    }
    bool queued = false;
    {
      std::lock_guard lock(queueLock);
      callerPass = false;
      if (!taken && request.callback) queue.push_back(std::move(request));
      queued = !queue.empty();
    }
    // A worker with nothing to take is left asleep.
    if (queued) queueSignal.notify_one();
  }

  void submit(HistoryRequest request) {
    {
      std::lock_guard lock(queueLock);
      queue.push_back(std::move(request));
    }
    queueSignal.notify_one();
  }

  // For work handed over from another thread once the client may be ending: the loop ends only
  // once it saw the stop flag with the queue empty, so what is queued before the flag still runs.
  bool submitUnlessStopping(HistoryRequest request) {
    {
      std::lock_guard lock(queueLock);
      if (stopFlag) return false;
      queue.push_back(std::move(request));
    }
    queueSignal.notify_one();
    return true;
  }

  // Called with the queue lock held.
  void flushEntryMetadata(const std::string& key) {
    if (entriesInFlight.contains(key)) return;
    const auto id = serverEntryIds.find(key);
    const auto fields = pendingFields.find(key);
    if (id == serverEntryIds.end() || fields == pendingFields.end() || fields->second.empty()) return;
    queue.push_back(EntryUpdateRequest{key, id->second, std::move(fields->second)});
    pendingFields.erase(fields);
    entriesInFlight.insert(key);
    queueSignal.notify_one();
  }

  void runRequests() {
    for (;;) {
      std::unique_lock lock(queueLock);
      queueSignal.wait(lock, [&] { return !callerPass && (stopFlag || !queue.empty()); });
      if (queue.empty()) return;  // stop flag set and nothing left
      HistoryRequest request = std::move(queue.front());
      queue.pop_front();
      workerBusy = true;
      lock.unlock();
      try {
        dispatch(std::move(request));
      } catch (...) {
        // Every routine maps its own failures; nothing may end the worker.
        writeRecordingDiagnostic("stage=history_request_failed dropped=rest_of_request");
      }
      lock.lock();
      workerBusy = false;
    }
  }

  void dispatch(HistoryRequest request) {
    // Whatever else the worker does may change what the last background pass saw.
    const auto* poll = std::get_if<ClipboardPolicyRequest>(&request);
    if (poll == nullptr || !poll->background || poll->reads) clipboard->noteWorkerRequest();
    std::visit(
        [this](auto& alternative) {
          using T = std::decay_t<decltype(alternative)>;
          if constexpr (std::is_same_v<T, NotesExchangeRequest>) {
            exchangeNotes(std::move(alternative));
          } else if constexpr (std::is_same_v<T, PrivacySettingsRequest>) {
            privacy.exchange(alternative.change, std::move(alternative.callback));
          } else if constexpr (std::is_same_v<T, LearnedLanguagesRequest>) {
            removeLearnedLanguages(std::move(alternative));
          } else if constexpr (std::is_same_v<T, ToneChangeRequest>) {
            tones.applyChange(std::move(alternative.change));
          } else if constexpr (std::is_same_v<T, HomeSummaryRequest>) {
            readHomeSummary(std::move(alternative));
          } else if constexpr (std::is_same_v<T, WorkerTask>) {
            if (alternative.run) alternative.run();
          } else if constexpr (std::is_same_v<T, ClipboardPolicyRequest>) {
            clipboard->applyPolicy(std::move(alternative));
          } else if constexpr (std::is_same_v<T, PinnedImageRequest>) {
            clipboard->fetchPinnedImage(std::move(alternative));
          } else if constexpr (std::is_same_v<T, ClipboardActionRequest>) {
            clipboard->runAction(std::move(alternative));
          } else if constexpr (std::is_same_v<T, ClipUploadRequest>) {
            clipboard->uploadClip(std::move(alternative));
          } else if constexpr (std::is_same_v<T, ClipboardNoticeRequest>) {
            clipboard->setNotice(std::move(alternative));
          } else if constexpr (std::is_same_v<T, ClipQueueRequest>) {
            clipboard->recordCapture(std::move(alternative));
          } else if constexpr (std::is_same_v<T, OutboxReadRequest>) {
            clipboard->readOutbox(std::move(alternative));
          } else if constexpr (std::is_same_v<T, PinnedPhraseRequest>) {
            clipboard->savePin(std::move(alternative));
          } else if constexpr (std::is_same_v<T, SupportFeedbackRequest>) {
            sendSupportFeedback(std::move(alternative));
          } else if constexpr (std::is_same_v<T, EntryUpdateRequest>) {
            sendEntryUpdate(std::move(alternative));
          } else if constexpr (std::is_same_v<T, EntryDeleteRequest>) {
            deleteServerEntry(std::move(alternative));
          } else if constexpr (std::is_same_v<T, EntryFeedbackRequest>) {
            postEntryFeedback(std::move(alternative));
          } else if constexpr (std::is_same_v<T, EntryTextRequest>) {
            patchEntryText(std::move(alternative));
          }
        },
        request);
  }

  // Whether a Restore of a clip's deletion, queued under the current generation before the
  // deletion became due, still waits. Takes the queue lock; never called under the store lock.
  bool hasQueuedRestore(const std::string& id, std::int64_t revision, std::int64_t due) {
    const std::uint64_t generation = clipboardGeneration(options.clipboardPolicy);
    std::lock_guard lock(queueLock);
    return std::any_of(queue.begin(), queue.end(), [&](const HistoryRequest& queued) {
      const auto* action = std::get_if<ClipboardActionRequest>(&queued);
      return action && action->action == ClipboardHistoryAction::Restore && !action->entry.pinned &&
             action->entry.id == id && action->expectedRevision == revision && action->generation == generation &&
             action->requestedAtMs < due;
    });
  }

  std::string entryUrl(std::int64_t serverEntryId) const {
    return restBase + "/history-entries/" + std::to_string(serverEntryId);
  }

  void rejectToken(std::uint64_t generation) {
    try {
      RejectedTokenResult result = tokens.recoverRejectedToken(generation);
      (void)result;  // a renewed token is wiped when the result goes
    } catch (...) {
      writeRecordingDiagnostic("stage=history_token_recovery_failed dropped=token_recovery");
    }
  }

  // --- entry updates -------------------------------------------------------------------------

  UpdateResult patchHistoryEntry(std::int64_t serverEntryId, const FieldMap& fields, SensitiveString token) {
    const auto status = sendSynchronousPatch(entryUrl(serverEntryId), entryMetadataBody(fields), std::move(token),
                                             updateUserAgent, options.synchronousStepLimitMs);
    if (!status) return UpdateResult::failed;
    switch (*status) {
      case 200:
        return UpdateResult::sent;
      case 401:
        return UpdateResult::rejectedToken;
      case 403:
        return UpdateResult::forbidden;
      default:
        return UpdateResult::failed;
    }
  }

  void sendEntryUpdate(EntryUpdateRequest request) {
    UpdateResult result = UpdateResult::failed;
    std::uint64_t generation = 0;
    try {
      std::optional<AccessToken> token = tokens.getToken();
      if (token && !token->token.empty()) {
        generation = token->generation;
        result = patchHistoryEntry(request.serverEntryId, request.fields, std::move(token->token));
      }
    } catch (...) {
      writeRecordingDiagnostic("stage=history_update_failed reason=", platform::currentExceptionKind());
      result = UpdateResult::failed;
    }
    if (result == UpdateResult::rejectedToken) rejectToken(generation);

    std::lock_guard lock(queueLock);
    entriesInFlight.erase(request.entryKey);
    if (result == UpdateResult::sent) {
      flushEntryMetadata(request.entryKey);
      return;
    }
    // Fields that arrived meanwhile are newer than the failed request's values.
    FieldMap& pending = pendingFields[request.entryKey];
    for (auto& [name, value] : request.fields) pending.try_emplace(name, std::move(value));
  }

  // --- mutations -----------------------------------------------------------------------------

  struct MutationExchange {
    HistoryMutationStatus status = HistoryMutationStatus::requestFailed;
    RequestOutcome outcome;
  };

  // Takes the token, sends, and maps the statuses every mutation shares. `success` tells which
  // statuses succeed; the caller reads the reply of a success.
  template <typename IsSuccess>
  MutationExchange mutate(const std::u16string& method, const std::string& url,
                          const std::function<std::string()>& body, IsSuccess isSuccess) {
    MutationExchange out;
    try {
      std::optional<AccessToken> token = tokens.getToken();
      if (!token || token->token.empty()) {
        out.status = HistoryMutationStatus::unauthorized;
        return out;
      }
      BackendRequest request;
      request.url = url;
      request.method = method;
      if (body) request.body = body();
      request.responseLimit = jsonResponseLimit;
      const std::uint64_t generation = token->generation;
      out.outcome = execute(request, std::move(token->token), stop, exchange);
      if (out.outcome.missingToken) {
        out.status = HistoryMutationStatus::unauthorized;
      } else if (!out.outcome.response) {
        out.status = HistoryMutationStatus::networkFailure;
      } else if (out.outcome.response->status == 401) {
        rejectToken(generation);
        out.status = HistoryMutationStatus::unauthorized;
      } else if (out.outcome.response->status == 403) {
        out.status = HistoryMutationStatus::unauthorized;
      } else if (isSuccess(out.outcome.response->status)) {
        out.status = HistoryMutationStatus::succeeded;
      } else {
        out.status = HistoryMutationStatus::requestFailed;
      }
    } catch (...) {
      writeRecordingDiagnostic("stage=history_mutation_failed reason=", platform::currentExceptionKind());
      out.status = HistoryMutationStatus::requestFailed;
    }
    return out;
  }

  void deleteServerEntry(EntryDeleteRequest request) {
    if (namesNoEntry(request.serverEntryId)) return complete(std::move(request.callback), notFound());
    const MutationExchange done = mutate(u"DELETE", entryUrl(request.serverEntryId), {}, [](std::uint32_t status) {
      return status == 200 || status == 204 || status == 404;  // an entry already gone counts as deleted
    });
    HistoryMutationResult result;
    result.status = done.status;
    complete(std::move(request.callback), std::move(result));
  }

  HistoryMutationResult readReturnedEntry(const MutationExchange& done) {
    HistoryMutationResult result;
    result.status = done.status;
    if (done.status != HistoryMutationStatus::succeeded) return result;
    try {
      result.entry = parseHistoryEntry(done.outcome.response->body);
    } catch (...) {
      writeRecordingDiagnostic("stage=history_entry_reply_unreadable reason=", platform::currentExceptionKind());
      result.entry.reset();
      result.status = HistoryMutationStatus::requestFailed;
    }
    return result;
  }

  void postEntryFeedback(EntryFeedbackRequest request) {
    if (namesNoEntry(request.serverEntryId)) return complete(std::move(request.callback), notFound());
    const auto body = [&] {
      nlohmann::json object = nlohmann::json::object();
      object["comment"] =
          request.feedback ? nlohmann::json(platform::utf16ToUtf8OrThrow(*request.feedback)) : nlohmann::json(nullptr);
      return object.dump();
    };
    const MutationExchange done = mutate(u"POST", entryUrl(request.serverEntryId) + "/feedback", body,
                                         [](std::uint32_t status) { return status == 200; });
    HistoryMutationResult result = readReturnedEntry(done);
    if (result.status == HistoryMutationStatus::networkFailure && done.outcome.networkFailure) {
      trackNetworkFailure(done.outcome.systemError);
    }
    complete(std::move(request.callback), std::move(result));
  }

  void patchEntryText(EntryTextRequest request) {
    if (namesNoEntry(request.serverEntryId)) return complete(std::move(request.callback), notFound());
    const auto body = [&] {
      nlohmann::json object = nlohmann::json::object();
      object["text"] = platform::utf16ToUtf8OrThrow(request.text);
      return object.dump();
    };
    const MutationExchange done =
        mutate(u"PATCH", entryUrl(request.serverEntryId), body, [](std::uint32_t status) { return status == 200; });
    complete(std::move(request.callback), readReturnedEntry(done));
  }

  // --- notes --------------------------------------------------------------------------------

  void exchangeNotes(NotesExchangeRequest request) {
    NotesReply reply = murmurquill::exchangeNotes(tokens, restBase, options.accountId, request.request, stop, exchange,
                                                  [this](std::uint64_t generation) { rejectToken(generation); });
    if (!request.callback) return;
    try {
      request.callback->complete(reply.status, std::move(reply.body));
    } catch (...) {
      // A callback that throws must not take the worker down with it.
      writeRecordingDiagnostic("stage=history_callback_failed callback=notes dropped=rest_of_callback");
    }
  }

  // --- home summary --------------------------------------------------------------------------

  void readHomeSummary(HomeSummaryRequest request) {
    HomeSummaryResult result = fetchHomeSummary(tokens, restBase, request.days, request.recentLimit, stop, exchange);
    if (!request.callback) return;
    try {
      request.callback->complete(std::move(result));
    } catch (...) {
      // A callback that throws must not take the worker down with it.
      writeRecordingDiagnostic("stage=history_callback_failed callback=home_summary dropped=rest_of_callback");
    }
  }

  // --- support feedback ----------------------------------------------------------------------

  bool exchangeSupportFeedback(const SupportFeedbackRequest& request) {
    std::optional<AccessToken> token = tokens.getToken();
    // Unlike every other request, a present but empty token still goes out.
    if (!token || stop.stop_requested()) return false;
    BackendRequest post;
    post.url = restBase + "/support-feedback";
    post.method = u"POST";
    post.body = supportFeedbackBody(request.feedbackId, request.feedback, applicationVersion());
    post.contentType =
        u"multipart/form-data; boundary=" + platform::utf8ToUtf16OrThrow(supportFeedbackBoundary(request.feedbackId));
    post.responseLimit = jsonResponseLimit;
    const std::uint64_t generation = token->generation;
    const RequestOutcome outcome = execute(post, std::move(token->token), stop, exchange);
    if (!outcome.response) return false;
    if (outcome.response->status == 401) {
      rejectToken(generation);
      return false;
    }
    return outcome.response->status == 202 && feedbackAccepted(outcome.response->body, request.feedbackId);
  }

  void sendSupportFeedback(SupportFeedbackRequest request) {
    bool accepted = false;
    try {
      accepted = exchangeSupportFeedback(request);
    } catch (...) {
      writeRecordingDiagnostic("stage=history_support_feedback_failed reason=", platform::currentExceptionKind());
      accepted = false;
    }
    // The message and the screenshot are wiped before their memory goes.
    wipe(request.feedback.message);
    wipe(request.feedback.replyEmail);
    if (request.feedback.attachment) wipe(request.feedback.attachment->bytes);
    if (!request.completion) return;
    try {
      request.completion->complete(accepted);
    } catch (...) {
      // A completion that throws must not take the worker down with it.
      writeRecordingDiagnostic("stage=history_callback_failed callback=support_feedback dropped=rest_of_callback");
    }
  }

  // --- learned languages ---------------------------------------------------------------------

  std::vector<LearnedDictationLanguage> requestLearnedLanguages(const std::vector<std::string>& codes,
                                                                std::chrono::steady_clock::time_point& sentAt) {
    std::optional<AccessToken> token = tokens.getToken();
    if (!token || token->token.empty() || stop.stop_requested() ||
        !tokenMatchesAccount(token->token.view(), options.accountId)) {
      throw std::runtime_error("Account language settings are unavailable");
    }
    BackendRequest request;
    request.url = restBase + "/user-settings";
    request.method = codes.empty() ? u"GET" : u"PATCH";
    if (!codes.empty()) request.body = learnedLanguagesRemovalBody(codes);
    request.responseLimit = 65536;
    const std::uint64_t generation = token->generation;
    sentAt = platform::steadyNow();
    const RequestOutcome outcome = execute(request, std::move(token->token), stop, exchange);
    if (outcome.hasStatus(401)) rejectToken(generation);
    if (!outcome.response || outcome.response->status < 200 || outcome.response->status > 299) {
      throw std::runtime_error("Account language settings request failed");
    }
    return parseLearnedLanguages(outcome.response->body);
  }

  void removeLearnedLanguages(LearnedLanguagesRequest request) {
    std::optional<std::vector<LearnedDictationLanguage>> languages;
    std::chrono::steady_clock::time_point sentAt{};
    try {
      languages = requestLearnedLanguages(request.codes, sentAt);
      for (const auto& code : request.codes) {
        const bool stillListed = std::any_of(languages->begin(), languages->end(),
                                             [&](const LearnedDictationLanguage& l) { return l.code == code; });
        if (stillListed) {
          languages.reset();  // the removal did not take effect
          break;
        }
      }
    } catch (...) {
      writeRecordingDiagnostic("stage=history_learned_languages_failed reason=", platform::currentExceptionKind());
      languages.reset();
    }
    if (!request.callback) return;
    try {
      request.callback->complete(std::move(languages), sentAt);
    } catch (...) {
      // An exception from the callback is ignored.
      writeRecordingDiagnostic("stage=history_callback_failed callback=learned_languages dropped=rest_of_callback");
    }
  }

  void trackNetworkFailure(std::uint32_t systemError) {
    try {
      MetricEvent event;
      event.name = "network_failure";
      event.properties["surface"] = std::string("feedback");
      event.properties["operation"] = std::string("submit_feedback");
      event.properties["error_type"] = std::string(networkErrorType(systemError));
      event.properties["error"] = std::system_category().message(static_cast<int>(systemError));
      event.properties["network_error_code"] = static_cast<std::int64_t>(systemError);
      metrics.track(std::move(event));
    } catch (...) {
      writeRecordingDiagnostic("stage=history_metric_failed dropped=network_failure_event");
    }
  }
};

HistoryService::HistoryService(IAccessTokenProvider& tokens, std::string restBase, IMetrics& metrics,
                               std::stop_token stop, HistoryServiceOptions options)
    : impl_(std::make_unique<Impl>(tokens, std::move(restBase), metrics, std::move(stop), std::move(options))) {
  impl_->pollCarrier->impl = impl_.get();
  WorkerThreads::instance().start([impl = impl_.get()] {
    impl->runRequests();
    // Notified under the lock: the destruction this lets go frees the lock and the signal, so the
    // worker must be done with both before the waiting thread can see the change. Nothing of the
    // loop is allocated, so no memory of the client is freed on the worker after it is gone.
    std::lock_guard lock(impl->loopLock);
    impl->loopRunning = false;
    impl->loopEnded.notify_all();
  });
}

HistoryService::~HistoryService() {
  // First: no poll that goes on by itself begins from here on.
  impl_->pollCarrier->close();
  {
    std::lock_guard lock(impl_->queueLock);
    impl_->stopFlag = true;
  }
  impl_->queueSignal.notify_all();
  std::unique_lock lock(impl_->loopLock);
  impl_->loopEnded.wait(lock, [impl = impl_.get()] { return !impl->loopRunning; });
}

void HistoryService::historyEntryCreated(std::string entryKey, std::int64_t serverEntryId) {
  if (entryKey.empty() || serverEntryId <= 0) return;
  std::lock_guard lock(impl_->queueLock);
  // The first id reported for an entry stays: updates already sent went to it.
  const auto [stored, inserted] = impl_->serverEntryIds.try_emplace(entryKey, serverEntryId);
  if (!inserted && stored->second != serverEntryId) {
    writeRecordingDiagnostic("stage=history_entry_id_conflict kept=", stored->second, " ignored=", serverEntryId);
  }
  impl_->flushEntryMetadata(entryKey);
}

void HistoryService::historyMetadataChanged(std::string entryKey, std::unordered_map<std::string, std::string> fields) {
  if (entryKey.empty() || fields.empty()) return;
  std::lock_guard lock(impl_->queueLock);
  FieldMap& pending = impl_->pendingFields[entryKey];
  for (auto& [name, value] : fields) pending[name] = std::move(value);
  impl_->flushEntryMetadata(entryKey);
}

PrivacySettingsSnapshot HistoryService::privacySettings() { return impl_->privacy.snapshot(); }

void HistoryService::updatePrivacySettings(std::optional<PrivacySettingChange> change,
                                           std::unique_ptr<PrivacySettingsCallback> callback) {
  {
    std::lock_guard lock(impl_->queueLock);
    impl_->privacy.acceptLocked(change);
    impl_->queue.push_back(PrivacySettingsRequest{change, std::move(callback)});
  }
  impl_->queueSignal.notify_one();
}

void HistoryService::syncNotes(std::u16string method, std::string path, std::optional<std::string> body,
                               std::unique_ptr<INotesResponseCallback> callback, std::u16string contentType) {
  impl_->submit(NotesExchangeRequest{
      NotesRequest{std::move(method), std::move(path), std::move(body), std::move(contentType)}, std::move(callback)});
}

void HistoryService::readHomeSummary(std::int32_t days, std::int32_t recentLimit,
                                     std::unique_ptr<IHomeSummaryCallback> callback) {
  impl_->submit(HomeSummaryRequest{days, recentLimit, std::move(callback)});
}

void HistoryService::deleteEntry(std::int64_t serverEntryId, std::unique_ptr<IHistoryMutationCallback> callback) {
  impl_->submit(EntryDeleteRequest{serverEntryId, std::move(callback)});
}

void HistoryService::sendEntryFeedback(std::int64_t serverEntryId, std::optional<std::u16string> feedback,
                                       std::unique_ptr<IHistoryMutationCallback> callback) {
  impl_->submit(EntryFeedbackRequest{serverEntryId, std::move(feedback), std::move(callback)});
}

void HistoryService::updateEntryText(std::int64_t serverEntryId, std::u16string text,
                                     std::unique_ptr<IHistoryMutationCallback> callback) {
  impl_->submit(EntryTextRequest{serverEntryId, std::move(text), std::move(callback)});
}

void HistoryService::submitFeedback(std::string feedbackId, SupportFeedback feedback,
                                    std::unique_ptr<ISupportFeedbackCallback> completion) {
  if (!completion) throw std::invalid_argument("Feedback completion is required");
  impl_->submit(SupportFeedbackRequest{std::move(feedbackId), std::move(feedback), std::move(completion)});
}

void HistoryService::syncLearnedLanguages(std::vector<std::string> codes,
                                          std::unique_ptr<ILearnedLanguagesResponseCallback> callback) {
  impl_->submit(LearnedLanguagesRequest{std::move(codes), std::move(callback)});
}

ToneCatalog HistoryService::toneState() { return impl_->tones.toneState(); }
bool HistoryService::isToneSessionAvailable() { return impl_->tones.isAvailable(); }
ObserverConnection HistoryService::addObserver(std::weak_ptr<IToneObserver> observer) {
  return impl_->tones.addObserver(std::move(observer));
}
void HistoryService::submitToneChange(ToneChange change) { impl_->tones.submitToneChange(std::move(change)); }
ToneSelection HistoryService::toneForApp(const std::string& appId) { return impl_->tones.toneForApp(appId); }
void HistoryService::readToneModels(ToneQueryCallback<ToneModels> callback) {
  impl_->tones.readToneModels(std::move(callback));
}
void HistoryService::readSharedTone(std::string code, ToneQueryCallback<SharedToneResult> callback) {
  impl_->tones.readSharedTone(std::move(code), std::move(callback));
}
void HistoryService::readToneRules(ToneQueryCallback<std::vector<LearnedToneRule>> callback) {
  impl_->tones.readToneRules(std::move(callback));
}
void HistoryService::readToneEvidence(std::int64_t ruleId, ToneQueryCallback<std::vector<ToneTextExample>> callback) {
  impl_->tones.readToneEvidence(ruleId, std::move(callback));
}
void HistoryService::removeToneRule(std::int64_t ruleId, ToneQueryCallback<bool> callback) {
  impl_->tones.removeToneRule(ruleId, std::move(callback));
}
void HistoryService::toneLearningSetting(std::optional<bool> enabled, ToneQueryCallback<ToneLearningSetting> callback) {
  impl_->tones.toneLearningSetting(enabled, std::move(callback));
}
void HistoryService::readToneExamples(std::string appId, std::string toneId,
                                      ToneQueryCallback<std::vector<ToneTextExample>> callback) {
  impl_->tones.readToneExamples(std::move(appId), std::move(toneId), std::move(callback));
}
void HistoryService::shareTone(std::string appId, std::string toneId, ToneTextExample example,
                               ToneQueryCallback<ToneShareResult> callback) {
  impl_->tones.shareTone(std::move(appId), std::move(toneId), std::move(example), std::move(callback));
}

bool HistoryService::setClipboardSyncEnabled(bool enabled, std::int64_t reversalRevision) {
  return impl_->clipboard->storePendingPolicy(enabled, reversalRevision);
}

void HistoryService::updateClipboardSettings(ClipboardPolicyChange change,
                                             std::unique_ptr<ClipboardSnapshotCallback> callback) {
  {
    std::lock_guard lock(impl_->queueLock);
    if (const auto& policy = impl_->options.clipboardPolicy; policy && change.userChange) {
      policy->localDisablePending = !change.enabled;
      ++policy->generation;
      if (!change.enabled) policy->enabled = false;
    }
    impl_->queue.push_back(
        ClipboardPolicyRequest{change, std::move(callback), impl_->clipboard->localChangeCounter(), false, nullptr});
  }
  // After the lock, as in `submit`: woken under it, the worker would sleep again on the lock.
  impl_->queueSignal.notify_one();
}

void HistoryService::syncClipboardPolicy(std::unique_ptr<ClipboardSnapshotCallback> callback) {
  impl_->beginPoll(std::move(callback));
}

void HistoryService::syncClipboardPolicyRepeating(std::shared_ptr<IClipboardPollRepeat> repeat,
                                                  std::chrono::milliseconds interval) {
  Impl::repeatPoll(impl_->pollCarrier, std::move(repeat), interval);
}

void HistoryService::savePinnedPhrase(ClipboardHistoryEntry entry, std::u16string text,
                                      std::unique_ptr<ClipboardSnapshotCallback> callback) {
  const std::uint64_t generation = clipboardGeneration(impl_->options.clipboardPolicy);
  impl_->submit(PinnedPhraseRequest{std::move(entry), std::move(text), std::move(callback), generation});
}

void HistoryService::readPinnedImage(ClipboardHistoryEntry entry, std::unique_ptr<ClipboardImageCallback> callback) {
  impl_->submit(PinnedImageRequest{std::move(entry), std::move(callback)});
}

void HistoryService::applyClipboardAction(ClipboardHistoryAction action, ClipboardHistoryEntry entry,
                                          std::int64_t expectedRevision,
                                          std::unique_ptr<ClipboardSnapshotCallback> callback) {
  const std::uint64_t generation = clipboardGeneration(impl_->options.clipboardPolicy);
  impl_->submit(ClipboardActionRequest{action, std::move(entry), expectedRevision, std::move(callback), generation,
                                       clipboardNowMilliseconds()});
}

void HistoryService::uploadClipboardClip(ClipboardTransfer transfer, std::function<bool()> stillWanted,
                                         std::unique_ptr<ClipboardUploadCallback> callback) {
  impl_->submit(ClipUploadRequest{std::move(transfer), std::move(stillWanted), std::move(callback)});
}

void HistoryService::updateClipboardNotices(bool muted) { impl_->submit(ClipboardNoticeRequest{muted}); }

void HistoryService::queueClipboardClip(ClipboardTransfer transfer) {
  {
    std::lock_guard lock(impl_->queueLock);
    const auto& policy = impl_->options.clipboardPolicy;
    impl_->queue.push_back(ClipQueueRequest{std::move(transfer), !policy || policy->syncActive.load()});
  }
  impl_->queueSignal.notify_one();
}

void HistoryService::readOutboxClips(std::int64_t revision, std::unique_ptr<ClipboardOutboxCallback> callback) {
  impl_->submit(OutboxReadRequest{revision, std::move(callback)});
}

void HistoryService::runOnWorker(std::function<void()> task) { impl_->submit(WorkerTask{std::move(task)}); }

const std::string& HistoryService::restBase() const noexcept { return impl_->restBase; }

}  // namespace murmurquill
