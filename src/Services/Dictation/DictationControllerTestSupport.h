/*
 * Lets a test run a real DictationController against fakes and decide when each neighbour answers.
 * Harness owns the fakes, make() passes pointers to them into the controller, and makeStarted()
 * also starts it and drains the executor. From there a test alternates between a controller call
 * or a kept callback and run(), then inspects the public fields of the fakes. Most of the fakes
 * write to the one CallLog in Harness, so calls to different services can be put in order. Some
 * answers, such as clipboard copies and history changes, come back inside the call itself instead
 * of waiting for the test.
 */
#pragma once
// Scripted neighbours of the dictation controller for its tests: every service records what it was
// asked, in one shared call log where order matters, and keeps the callbacks it was given so the
// test answers them when it chooses. Time comes from a manual platform clock; the controller's
// executor runs only when the test drains it.

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "Services/Dictionary/DictionarySessionTestSupport.h"
#include "Services/Dictation/DictationController.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnosticTestSupport.h"
#include "Services/Foundation/Threading/ObserverList.h"
#include "Services/Foundation/Threading/SerialExecutorTestSupport.h"
#include "Services/Growth/Records/GrowthRecords.h"
#include "Services/Analytics/Metrics/MetricsTestSupport.h"
#include "platform/core/Clock.h"
#include "platform/core/Utf.h"

namespace murmurquill::dictationtest {

// Entries are matched as whole strings. A save without an error is logged as "history.save:", and
// looking for that text does not find a save whose error follows the colon.
struct CallLog {
  std::vector<std::string> calls;
  void add(std::string call) { calls.push_back(std::move(call)); }
  // Gives the first match, so later repeats go unseen. The -1 for a missing call is smaller than
  // any real index, so an order check with "less than" also needs proof that the earlier call
  // happened.
  std::ptrdiff_t indexOf(const std::string& call) const {
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (calls[i] == call) return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
  }
  int count(const std::string& call) const {
    int n = 0;
    for (const auto& c : calls) n += c == call ? 1 : 0;
    return n;
  }
};

class FakeConfiguration final : public IConfigurationProvider {
 public:
  ServiceConfiguration value;
  FakeConfiguration() {
    value.sttModel = "model-a";
    value.language = "en";
    value.scenario = "dictation";
    value.sttWebSocketUrl = "ws://127.0.0.1:1/stt-v2";
  }
  // Returns a copy of the current value on each call, so a change a test makes to `value` shows at
  // the controller's next read and not in copies it already holds.
  ServiceConfiguration configuration() const override { return value; }
};

class FakeFocus final : public IFocusService {
 public:
  explicit FakeFocus(CallLog& log) : log_(log) {}
  std::optional<ForegroundContext> foreground;
  std::optional<TargetSnapshot> target;  // template; its session id is set per call
  bool answerNothing = false;
  void start() override {}
  void stop() override {}
  ObserverConnection addObserver(const std::weak_ptr<IForegroundObserver>& observer) override {
    return observers.add(observer);
  }
  std::optional<ForegroundContext> currentForeground() const override { return foreground; }
  std::optional<TargetSnapshot> captureTarget(const std::string&, const SessionId& sessionId,
                                              std::chrono::steady_clock::time_point requestTime, bool) override {
    // Logged before the answer is chosen, so a count of zero means the target was never asked for,
    // not that there was none.
    log_.add("focus.captureTarget");
    // `answerNothing` makes the capture fail while keeping the template, so a test can switch it
    // back and get the same target again.
    if (answerNothing || !target) return std::nullopt;
    // The session id and request time go into a copy, which leaves the template free of any
    // session and usable for the next start.
    TargetSnapshot snapshot = *target;
    snapshot.sessionId = sessionId;
    snapshot.requestTime = requestTime;
    return snapshot;
  }
  // Public so that a test can notify the foreground observers itself; changing `foreground` alone
  // tells them nothing.
  ObserverList<IForegroundObserver> observers;

 private:
  CallLog& log_;
};

// A start is only written down: no capture begins, fails or yields audio until the test calls the
// kept callback. Stop and cancel likewise note just the id, so a test that stops a recording still
// has to hand over the audio.
class FakeCapture final : public IAudioCaptureService {
 public:
  explicit FakeCapture(CallLog& log) : log_(log) {}
  struct Started {
    AudioCaptureRequest request;
    std::unique_ptr<IAudioCaptureCallback> callback;
  };
  // Entries stay after a stop or cancel, so the callback of an ended capture can still be called
  // to play a late answer.
  std::vector<Started> starts;
  std::vector<SessionId> confirmed, stopped, cancelled;
  ObserverList<IAudioLevelObserver> levels;

  ObserverConnection addObserver(std::weak_ptr<IAudioLevelObserver> observer) override { return levels.add(observer); }
  void start(AudioCaptureRequest request, std::unique_ptr<IAudioCaptureCallback> callback) override {
    log_.add("capture.start");
    starts.push_back({std::move(request), std::move(callback)});
  }
  void confirmCapture(SessionId id) override { confirmed.push_back(id); }
  void stop(SessionId id) override {
    log_.add("capture.stop");
    stopped.push_back(id);
  }
  void cancel(SessionId id) override {
    log_.add("capture.cancel");
    cancelled.push_back(id);
  }
  // Needs at least one start, because back() on an empty vector is undefined. After a second start
  // this means the newer capture, so a test about the older one has to index `starts`.
  IAudioCaptureCallback& last() { return *starts.back().callback; }
  SessionId lastId() const { return starts.back().request.sessionId; }

 private:
  CallLog& log_;
};

// The optional fields double as proof of calls: `startRequest` is empty until start() and
// `finished` is empty until finish(). Closing sets a flag and leaves both in place, so they can
// still be read afterwards.
class FakeStream final : public IStreamingTranscription {
 public:
  explicit FakeStream(CallLog& log) : log_(log) {}
  std::optional<TranscriptionRequest> startRequest;
  std::unique_ptr<ITranscriptionCallback> callback;
  std::optional<CapturedAudio> finished;
  bool closed = false;
  // Live chunks are dropped; the audio a test can inspect is the complete recording given to
  // finish().
  void push(SessionId, std::vector<std::int16_t>) override {}
  void start(TranscriptionRequest request, std::unique_ptr<ITranscriptionCallback> cb) override {
    log_.add("stream.start");
    // A second start on the same stream would replace the first request and destroy its callback;
    // the number of starts is then visible only in the log.
    startRequest = std::move(request);
    callback = std::move(cb);
  }
  void finish(CapturedAudio audio, bool) override {
    log_.add("stream.finish");
    finished = std::move(audio);
  }
  void close() override {
    log_.add("stream.close");
    closed = true;
  }

 private:
  CallLog& log_;
};

class FakeTranscription final : public ITranscriptionService {
 public:
  explicit FakeTranscription(CallLog& log) : log_(log) {}
  // Ownership is shared with the controller, so a stream can still be inspected here after the
  // controller has let go of it.
  std::vector<std::shared_ptr<FakeStream>> streams;
  std::vector<std::pair<TranscriptionRequest, std::unique_ptr<ITranscriptionCallback>>> oneShots;
  std::vector<SessionId> cancelled;
  std::vector<TranscriptionRequest> prepared;
  int closeAllCalls = 0;
  int closePreparedCalls = 0;
  bool refuseStreams = false;
  // As the service does when closing its streams needs a thread the system refuses.
  bool refuseClosing = false;

  TranscriptionCapabilities capabilities() const override { return {true, true, true}; }
  void transcribe(TranscriptionRequest request, std::unique_ptr<ITranscriptionCallback> callback) override {
    log_.add("transcription.transcribe");
    oneShots.emplace_back(std::move(request), std::move(callback));
  }
  void cancel(SessionId id) override { cancelled.push_back(id); }
  std::shared_ptr<IStreamingTranscription> createStream(SessionId) override {
    log_.add("transcription.createStream");
    // The refusal comes after the log entry: a refused stream counts as asked for but adds nothing
    // to `streams`, so indexes there follow the created streams and not the requests.
    if (refuseStreams) return nullptr;
    streams.push_back(std::make_shared<FakeStream>(log_));
    return streams.back();
  }
  void closeAll() override {
    // Counted before a possible throw, so a test can tell a refused close from one that was never
    // attempted.
    ++closeAllCalls;
    if (refuseClosing) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  }
  void closePreparedStreams() override {
    ++closePreparedCalls;
    if (refuseClosing) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  }
  void openPreparedStream(TranscriptionRequest request) override { prepared.push_back(std::move(request)); }
  // The callback that answers the attempt: the started stream's, else the last one-shot's.
  ITranscriptionCallback* answering() {
    // Only the newest stream is considered, and it must have both its callback and its audio. If
    // it has started but not finished while a one-shot is waiting, the one-shot's callback is
    // returned; with neither, the result is null. The fake keeps ownership of the callback.
    if (!streams.empty() && streams.back()->callback && streams.back()->finished) return streams.back()->callback.get();
    if (!oneShots.empty()) return oneShots.back().second.get();
    return nullptr;
  }

 private:
  CallLog& log_;
};

class FakeInjection final : public ITextInjectionService {
 public:
  explicit FakeInjection(CallLog& log) : log_(log) {}
  std::vector<std::pair<DeliveryRequest, std::unique_ptr<ITextDeliveryCallback>>> deliveries;
  std::vector<std::u16string> copies;
  // The two ways of ending work go into separate lists, so a test can check which of them the
  // controller chose for a session.
  std::vector<SessionId> softCancels, hardCancels;
  void deliver(DeliveryRequest request, std::unique_ptr<ITextDeliveryCallback> callback) override {
    log_.add("injection.deliver");
    // The delivery stays open until the test calls the kept callback, for instance with
    // verifiedPaste().
    deliveries.emplace_back(std::move(request), std::move(callback));
  }
  void copyTextToClipboard(std::u16string text, std::unique_ptr<IClipboardCopyCallback> callback) override {
    copies.push_back(std::move(text));
    // Unlike a delivery, a copy succeeds before this call returns, so the controller must cope
    // with the answer arriving inside its own request.
    if (callback) callback->onCopied(true);
  }
  void cancelPendingWork(const SessionId& id) override { softCancels.push_back(id); }
  void abortPendingWork(const SessionId& id) override { hardCancels.push_back(id); }

 private:
  CallLog& log_;
};

class FakeEdits final : public IEditApplicationService {
 public:
  explicit FakeEdits(CallLog& log) : log_(log) {}
  std::optional<EditSelection> selection;
  std::vector<std::pair<EditPlan, std::unique_ptr<IEditApplyCallback>>> plans;
  std::vector<std::unique_ptr<IEditUndoCallback>> undos;
  std::vector<SessionId> cancels;
  ObserverList<IEditUndoAvailabilityObserver> observers;
  // Answers at once with the selection set at that moment, whatever the target is. Left unset, it
  // reports that there is none.
  std::optional<EditSelection> captureSelection(const TargetSnapshot&) override {
    log_.add("edits.captureSelection");
    return selection;
  }
  ObserverConnection addObserver(const std::weak_ptr<IEditUndoAvailabilityObserver>& observer) override {
    return observers.add(observer);
  }
  void applyEdit(EditPlan plan, std::unique_ptr<IEditApplyCallback> callback) override {
    log_.add("edits.applyEdit");
    plans.emplace_back(std::move(plan), std::move(callback));
  }
  void undoEdit(EditUndoRecord, std::unique_ptr<IEditUndoCallback> callback) override {
    // The undo record is dropped and nothing is logged; the kept callback is the only trace of the
    // request.
    undos.push_back(std::move(callback));
  }
  void cancelPendingWork(const SessionId& id) override { cancels.push_back(id); }

 private:
  CallLog& log_;
};

class FakeHistory final : public IHistoryStore {
 public:
  explicit FakeHistory(CallLog& log) : log_(log) {}
  std::vector<HistoryItem> saved;
  bool refuseSaves = false;
  std::vector<std::string> discarded, cancelledEntries;
  int notifications = 0;
  std::vector<HistoryItem> entries() const override { return saved; }
  // The limit is ignored and the order is that of saving, oldest first, so a test must not rely on
  // this fake for truncation or sorting.
  std::vector<HistoryItem> recentEntries(std::uint32_t) const override { return saved; }
  std::u16string latestText() const override { return {}; }
  std::optional<HistoryItem> findEntry(const std::string& id) const override {
    // Saving appends without replacing, so two saves under one id leave two entries. Searching
    // from the back finds the newer one.
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
      if (it->id == id) return *it;
    }
    return std::nullopt;
  }
  ObserverConnection addObserver(std::weak_ptr<IHistoryStoreObserver>) override { return {}; }
  void saveEntry(HistoryItem entry, std::unique_ptr<IHistoryMutationCallback> callback) override {
    // As the store's writer does when the system refuses it a thread.
    if (refuseSaves) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    // A refused save has thrown by now, so it leaves neither a log entry nor a stored item.
    log_.add("history.save:" + entry.transcriptionError.value_or(""));
    saved.push_back(entry);
    // Runs after the entry is stored, so a callback that looks it up finds it, and before
    // saveEntry() returns.
    if (callback) callback->onHistoryMutation(HistoryMutationResult{entry, HistoryMutationStatus::succeeded});
  }
  void deleteLocalEntry(std::string, std::unique_ptr<IHistoryMutationCallback>) override {}
  void discardEntry(std::string id) override { discarded.push_back(std::move(id)); }
  void markCancelled(std::string id) override {
    // The cancellation is only noted. The saved entry keeps its status, so tests check
    // `cancelledEntries` and not the item.
    log_.add("history.cancel:" + id);
    cancelledEntries.push_back(std::move(id));
  }
  void notifyChanged() override { ++notifications; }
  void assignServerEntryId(std::string, std::int64_t) override {}
  void mergeMetadata(std::string, HistoryMetadata) override {}
  // The three transcription updates change the stored entry and answer at once, unless
  // `failUpdates` (a store failure, nothing changed).
  bool failUpdates = false;
  std::vector<std::string> updates;  // "pending:<id>", "completed:<id>:<text>", "failed:<id>:<error>:<key>"
  // Sets the status and the error but leaves an earlier error key in place; the completed update
  // below is the one that clears both.
  void updateTranscription(std::string id, std::unique_ptr<IHistoryMutationCallback> callback) override {
    update("pending:" + id, id, std::move(callback), [](HistoryItem& e) {
      e.transcriptionStatus = HistoryTranscriptionStatus::pendingRetry;
      e.transcriptionError = std::string(historyWords::retryPending);
    });
  }
  void updateTranscription(std::string id, std::u16string text, std::unique_ptr<IHistoryMutationCallback> callback,
                           std::optional<std::int64_t> audioEndToProcessedMs) override {
    // Capturing the arguments by reference works because update() applies the change before it
    // returns and does not keep it.
    update("completed:" + id + ":" + platform::utf16ToUtf8OrThrow(text), id, std::move(callback), [&](HistoryItem& e) {
      e.transcriptionStatus = HistoryTranscriptionStatus::completed;
      e.text = text;
      e.transcriptionError.reset();
      e.transcriptionErrorKey.reset();
      // Without a measured time, any value already in the metadata stays. A time of 250 is stored
      // as the text "250".
      if (audioEndToProcessedMs) {
        e.metadata[std::string(historyWords::clientAudioEndToProcessedMs)] = std::to_string(*audioEndToProcessedMs);
      }
    });
  }
  void updateTranscription(std::string id, std::string error, std::string key,
                           std::unique_ptr<IHistoryMutationCallback> callback) override {
    update("failed:" + id + ":" + error + ":" + key, id, std::move(callback), [&](HistoryItem& e) {
      e.transcriptionStatus = HistoryTranscriptionStatus::failedRetryable;
      e.transcriptionError = error;
      e.transcriptionErrorKey = key;
    });
  }

 private:
  // Common path of the three updates: record the call, change the newest entry with that id, then
  // answer. Recording comes first, so updates for unknown ids and failed ones are listed as well.
  template <class Change>
  void update(std::string call, const std::string& id, std::unique_ptr<IHistoryMutationCallback> callback,
              Change change) {
    log_.add("history.update:" + call);
    updates.push_back(std::move(call));
    HistoryMutationResult result;
    // Assumed until the loop finds the entry, so an unknown id is answered as not found and
    // without an entry.
    result.status = HistoryMutationStatus::notFound;
    // Testing `failUpdates` in the condition skips the whole search, which is what leaves the
    // stored entry unchanged on a store failure.
    for (auto it = saved.rbegin(); it != saved.rend() && !failUpdates; ++it) {
      if (it->id != id) continue;
      change(*it);
      // Copied after the change, so the callback receives the entry as it now stands.
      result.entry = *it;
      result.status = HistoryMutationStatus::succeeded;
      break;
    }
    // Takes the place of "not found", so with `failUpdates` set even an unknown id is answered as
    // a store failure.
    if (failUpdates) result.status = HistoryMutationStatus::storeFailed;
    if (callback) callback->onHistoryMutation(std::move(result));
  }
  CallLog& log_;
};

class FakeHistoryEvents final : public IHistoryService {
 public:
  std::vector<std::pair<std::string, std::unordered_map<std::string, std::string>>> metadata;
  void historyEntryCreated(std::string, std::int64_t) override {}
  void historyMetadataChanged(std::string key, std::unordered_map<std::string, std::string> fields) override {
    metadata.emplace_back(std::move(key), std::move(fields));
  }
};

class FakeArtifacts final : public IRecordingArtifactStore {
 public:
  std::vector<std::string> removed, leased;
  std::vector<std::pair<std::string, std::unique_ptr<IRecordingArtifactLoadCallback>>> loads;
  // Answers the oldest outstanding load: a one-second recording, or nothing when `gone`.
  void answerLoad(bool gone = false, std::size_t samples = 16000) {
    // Moved out and erased before the callback runs, because the callback may ask for another load
    // and so change the vector. There must be an outstanding load: front() on an empty vector is
    // undefined.
    auto [id, callback] = std::move(loads.front());
    loads.erase(loads.begin());
    RecordingArtifactLoadResult result;
    if (gone) {
      result.status = RecordingArtifactLoadStatus::unavailable;
    } else {
      LoadedRecordingArtifact artifact;
      artifact.artifactId = id;
      artifact.sampleCount = samples;
      // Based on 16000 samples a second: the default 16000 gives 1.0 seconds and 8000 gives 0.5.
      artifact.durationSeconds = static_cast<double>(samples) / 16000.0;
      artifact.samples.assign(samples, 700);
      result.artifact = std::move(artifact);
      result.status = RecordingArtifactLoadStatus::loaded;
    }
    callback->onLoaded(std::move(result));
  }
  std::unique_ptr<IRecordingArtifactWriter> createWriter(std::string, std::uint32_t, std::uint16_t,
                                                         std::uint16_t) override {
    return nullptr;
  }
  bool exists(std::string) override { return true; }
  std::vector<RecordingArtifactInfo> listArtifacts() override { return {}; }
  void load(std::string id, std::unique_ptr<IRecordingArtifactLoadCallback> callback) override {
    loads.emplace_back(std::move(id), std::move(callback));
  }
  void remove(std::string id) override { removed.push_back(std::move(id)); }
  std::vector<RecordingArtifactRetentionEntry> listRetentionEntries() override { return {}; }
  std::shared_ptr<IRecordingArtifactLease> lease(std::string id) override {
    // The lease handed back protects nothing here, and remove() does not look at it; tests compare
    // the two lists of ids instead.
    leased.push_back(id);
    return std::make_shared<IRecordingArtifactLease>();
  }
  bool expire(std::string, std::unique_ptr<IRecordingArtifactRetentionCallback>) override { return false; }
};

class FakeNetwork final : public INetworkConnectivityService {
 public:
  bool connected = true;
  ObserverList<INetworkConnectivityObserver> observers;
  bool isConnected() override { return connected; }
  ObserverConnection addObserver(std::shared_ptr<INetworkConnectivityObserver> observer) override {
    return observers.add(observer);
  }
  void set(bool value) {
    // Set before notifying, so an observer that calls isConnected() from its callback sees the new
    // state. Observers are told even when the value did not change.
    connected = value;
    observers.notify(&INetworkConnectivityObserver::onNetworkConnectivityChanged, value);
  }
};

class FakeDevices final : public IAudioInputDevicePresence {
 public:
  AudioInputDevicePresence presence{1, true};
  AudioInputDevicePresence devicePresence() override { return presence; }
};

// Only `applyTerms` matters to the controller; the rest of the session does nothing here.
class FakeDictionary final : public testing::NullDictionarySession {
 public:
  // Looked up by the whole text, not word by word: an entry for "teh" leaves "teh cat" as it is.
  std::map<std::string, std::string> replacements;
  bool throws = false;
  // Runs inside every `applyTerms`, as a service the controller calls would.
  std::function<void()> whileApplying;
  std::string applyTerms(const std::string& text) override {
    // Runs before `throws` and `replacements` are read, so the hook can still change how this very
    // call ends.
    if (whileApplying) whileApplying();
    if (throws) throw std::runtime_error("dictionary failed");
    auto it = replacements.find(text);
    return it == replacements.end() ? text : it->second;
  }
};

class RecordingGrowth final : public IGrowthEventSink {
 public:
  std::vector<GrowthFact> facts;
  bool refuse = false;
  bool recordFact(const GrowthFact& fact) override {
    // Kept even when the sink refuses it, so the list counts what was offered and not what was
    // accepted.
    facts.push_back(fact);
    return !refuse;
  }
};

// What each history retry answered, in order.
struct RetryAnswers {
  std::vector<std::pair<std::string, HistoryRetryError>> answers;
  std::unique_ptr<IHistoryRetryCallback> callback() {
    struct Callback final : IHistoryRetryCallback {
      // A plain pointer, so the RetryAnswers object has to stay at its address until the last
      // callback it gave out is done.
      RetryAnswers* owner;
      explicit Callback(RetryAnswers* o) : owner(o) {}
      void onRetryFinished(std::string id, HistoryRetryError error) override {
        owner->answers.emplace_back(std::move(id), error);
      }
    };
    return std::make_unique<Callback>(this);
  }
};

// A delivery whose paste went through and was verified in the field.
inline DeliveryResult verifiedPaste(SessionId id) {
  DeliveryResult result;
  result.sessionId = id;
  result.outcome = DeliveryOutcome::delivered;
  result.verification = DeliveryVerification::verified;
  result.inputDispatched = true;
  return result;
}

// The text value of an event's property: "<absent>" without it, "<not text>" for another kind.
inline std::string text(const MetricEvent& event, const std::string& name) {
  const auto it = event.properties.find(name);
  if (it == event.properties.end()) return "<absent>";
  // get_if gives null for another kind instead of throwing, so a wrong type shows up as a readable
  // mismatch in the test's comparison.
  const auto* value = std::get_if<std::string>(&it->second);
  return value ? *value : "<not text>";
}

class StateRecorder final : public IDictationStateObserver {
 public:
  std::vector<ControllerSnapshot> seen;
  void onDictationStateChanged(const ControllerSnapshot& snapshot) override { seen.push_back(snapshot); }
  // Repeats are kept: two notifications in the same phase give two elements, so an expected list
  // has to name each notification.
  std::vector<ControllerPhase> phases() const {
    std::vector<ControllerPhase> out;
    for (const auto& s : seen) out.push_back(s.phase);
    return out;
  }
};

// One controller with every neighbour scripted; `make` builds it with the chosen services.
struct Harness {
  // Members are built in this order and destroyed in reverse. The clock precedes the override that
  // refers to it, the log precedes the fakes that hold a reference to it, and the controller comes
  // last because it uses them all.
  platform::ManualClock clock;
  platform::ScopedClockOverride clockOverride{clock};
  std::shared_ptr<testing::CollectedDiagnosticLines> diagnostics =
      std::make_shared<testing::CollectedDiagnosticLines>();
  CallLog log;
  ManualSerialExecutor executor;
  FakeConfiguration configuration;
  DictationSessionFactory factory;
  FakeFocus focus{log};
  FakeCapture capture{log};
  FakeTranscription transcription{log};
  FakeInjection injection{log};
  FakeEdits edits{log};
  testing::RecordingMetrics metrics;
  FakeHistoryEvents historyEvents;
  FakeHistory history{log};
  FakeArtifacts artifacts;
  FakeDevices devices;
  FakeDictionary dictionary;
  RecordingGrowth growth;
  FakeNetwork network;
  std::unique_ptr<DictationController> controller;

  // Switching an option off passes null for that service, which lets a test run the controller
  // without it. The fake itself still exists and simply stays unused. Connectivity is the one that
  // must be asked for.
  struct Options {
    bool capture = true;
    bool transcription = true;
    bool injection = true;
    bool edits = true;
    bool devices = true;
    bool analytics = true;
    bool artifacts = true;
    bool network = false;
  };

  // Sets up an editor in the foreground with an editable field that can report its selection. The
  // controller is not built yet, so a test can still alter any fake before calling make().
  Harness() {
    // The sink lies outside the harness and holds one collection at a time, so with two harnesses
    // alive the lines go to the one built last.
    recordingDiagnosticSink.store(diagnostics);
    ForegroundContext context;
    context.processId = 4242;
    context.displayName = u"Editor";
    context.normalizedExecutablePath = "c:\\apps\\editor.exe";
    context.executablePath = u"C:\\Apps\\editor.exe";
    context.targetId = "4242:10";
    context.window = 0x10;
    focus.foreground = context;
    TargetSnapshot target;
    // Taken from the foreground context so that both describe the same window. They are copies: a
    // test that later changes one and needs them to agree has to change the other too.
    target.application = context.identity();
    target.window = context.window;
    target.targetId = context.targetId;
    target.traits.editability = Editability::editable;
    target.traits.acceptsKeyboard = true;
    target.traits.canReadSelection = true;
    target.text.precedingText = "Dear team, ";
    focus.target = target;
  }
  ~Harness() {
    // Destroyed while the sink and the fakes are still in place, so what the controller logs or
    // calls on its way out still has somewhere to go. Only then is the sink cleared.
    controller.reset();
    recordingDiagnosticSink.store(nullptr);
  }

  void make(Options options) {
    DictationControllerServices services{executor, configuration, factory};
    services.focus = &focus;
    services.capture = options.capture ? &capture : nullptr;
    services.transcription = options.transcription ? &transcription : nullptr;
    services.textInjection = options.injection ? &injection : nullptr;
    services.metrics = options.analytics ? &metrics : nullptr;
    services.editApplication = options.edits ? &edits : nullptr;
    services.historyEvents = &historyEvents;
    services.history = &history;
    services.artifacts = options.artifacts ? &artifacts : nullptr;
    services.network = options.network ? &network : nullptr;
    services.growth = &growth;
    services.inputDevices = options.devices ? &devices : nullptr;
    services.accountId = "account-1";
    services.serviceEnvironment = "test";
    controller = std::make_unique<DictationController>(services);
    // The dictionary is not part of the services struct, so it is handed over here, before
    // makeStarted() calls start().
    controller->setDictionaryDataSession(&dictionary);
  }
  void makeStarted(Options options) {
    make(options);
    controller->start();
    // start() may leave work on the executor; draining it here means tests begin with a controller
    // that has settled.
    run();
  }
  void makeStarted() { makeStarted(Options{}); }
  void run() { executor.runUntilIdle(); }
  ControllerSnapshot snapshot() const { return controller->snapshot(); }
  std::vector<MetricEvent> eventsNamed(const std::string& name) const {
    std::vector<MetricEvent> out;
    for (auto& event : metrics.events()) {
      if (event.name == name) out.push_back(event);
    }
    return out;
  }
  // The one event of that name; fails the test when there is not exactly one.
  MetricEvent onlyEvent(const std::string& name) const {
    const auto events = eventsNamed(name);
    // EXPECT is used because ASSERT needs a function that returns void. The test therefore goes
    // on: with no event it gets a default one, whose properties read as "<absent>", and with
    // several it gets the first.
    EXPECT_EQ(events.size(), 1u) << name;
    return events.empty() ? MetricEvent{} : events.front();
  }
  ControllerPhase phase() const { return controller->snapshot().phase; }

  // A capture that reports its start at once.
  void reportCaptureStarted() {
    // The start request must have been drained already, since the callback and the id both come
    // from the newest entry in `starts`.
    capture.last().onCaptureStarted(capture.lastId(), StageFailure{});
    run();
  }
  CapturedAudio speech(SessionId id, std::size_t samples = 16000, std::uint64_t activeFrames = 100) const {
    CapturedAudio audio;
    audio.sessionId = id;
    audio.samples.assign(samples, 1000);
    audio.levels.frameCount = samples;
    // Set apart from the sample count, so a test can describe a long recording with little
    // activity in it.
    audio.levels.activeFrameCount = activeFrames;
    audio.levels.durationSeconds = static_cast<double>(samples) / 16000.0;
    RecordingArtifactInfo artifact;
    // The artifact id is the session id as text, so ids that turn up in the artifact or history
    // lists can be matched to the recording.
    artifact.artifactId = formatUuid(id);
    artifact.sampleCount = samples;
    artifact.durationSeconds = audio.levels.durationSeconds;
    audio.artifact = artifact;
    return audio;
  }
  // Starts from the widget, reports the capture start and records for `held`.
  SessionId startRecordingFor(std::chrono::milliseconds held) {
    controller->startRecording(ActivationSource::toolkitClick, RecordingInteraction::handsFree);
    run();
    reportCaptureStarted();
    // Advanced after the capture start was handled, so `held` counts as recorded time and not as
    // time spent arming. No drain follows; the caller's next run() does that.
    clock.advance(held);
    return capture.lastId();
  }
  // A widget-started recording of `held`, stopped, whose speech went to transcription.
  SessionId recordAndTranscribe(std::chrono::milliseconds held = std::chrono::seconds(1)) {
    const SessionId id = startRecordingFor(held);
    controller->stopRecording(StopSource::widget, nullptr);
    run();
    // The audio has the default 16000 samples whatever `held` is: after five seconds on the clock
    // it still lasts one second. A test that needs both to agree must call speech() itself.
    capture.last().onCapturedAudio(speech(id));
    run();
    return id;
  }
  // Only builds the result; the test passes it to the callback from answering() and then drains.
  TranscriptionResult finalText(SessionId id, std::string text) const {
    TranscriptionResult result;
    result.sessionId = id;
    result.text = std::move(text);
    result.transport = "websocket";
    return result;
  }
};

}  // namespace murmurquill::dictationtest
