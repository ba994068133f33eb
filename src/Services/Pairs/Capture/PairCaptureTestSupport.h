#pragma once
// Small fakes around the pair capture coordinator for tests: an observation service, a store, a
// telemetry sink and an uploader that record every call, a text-mutation source, and a fixture
// that drives a coordinator on a manual executor and manual clock.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "Services/Foundation/Diagnostics/RecordingDiagnosticTestSupport.h"
#include "Services/Foundation/Text/Identifiers.h"
#include "Services/Foundation/Threading/ObserverList.h"
#include "Services/Foundation/Threading/SerialExecutorTestSupport.h"
#include "Services/Pairs/Capture/PairCaptureCoordinator.h"
#include "Services/Pairs/Capture/PairCaptureState.h"
#include "platform/core/Clock.h"

namespace murmurquill::pairs::testing {

class FakeMutationSource final : public ITextMutationSource {
 public:
  ObserverConnection addObserver(const std::weak_ptr<ITextMutationObserver>& observer) override {
    return observers.add(observer);
  }
  void publish(const TextMutationEvent& event) { observers.notify(&ITextMutationObserver::onTextMutation, event); }
  ObserverList<ITextMutationObserver> observers;
};

class FakeObservation final : public IPairObservationService {
 public:
  struct Observe {
    std::string key;
    std::uint64_t sequence = 0;
    std::optional<std::uint64_t> anchor;
    std::u16string t0;
  };
  struct Read {
    std::string key;
    std::string reason;
    std::int64_t delayMs = 0;
  };
  bool isAvailable() const override { return true; }
  ObserverConnection addObserver(const std::weak_ptr<IPairObservationObserver>& observer) override {
    return observers.add(observer);
  }
  void observe(const std::string& key, std::uint64_t sequence, const TargetSnapshot&,
               std::optional<std::uint64_t> anchor, const std::u16string& t0) override {
    observed.push_back({key, sequence, anchor, t0});
  }
  void requestRead(const std::string& key, const std::string& reason, std::int64_t delayMs) override {
    reads.push_back({key, reason, delayMs});
  }
  void setReadWindow(const std::string& key, std::uint64_t, PairReadWindow window) override {
    windows.emplace_back(key, window);
  }
  void stopObserving(const std::string& key) override { stopped.push_back(key); }
  void watchAppReturn(const PairAppReturnWatch& watch) override { returns.push_back(watch); }
  void stop() override {}
  void emit(const PairObservationEvent& event) { observers.notify(&IPairObservationObserver::onObservation, event); }

  ObserverList<IPairObservationObserver> observers;
  std::vector<Observe> observed;
  std::vector<Read> reads;
  std::vector<std::pair<std::string, PairReadWindow>> windows;
  std::vector<std::string> stopped;
  std::vector<PairAppReturnWatch> returns;
};

class FakeStore final : public IPairCaptureStore {
 public:
  struct Submitted {
    PairStoreRequest request;
    std::unique_ptr<IPairStoreCallback> callback;
  };
  void submit(PairStoreRequest request, std::unique_ptr<IPairStoreCallback> callback) override {
    if (refuse) {
      PairStoreResult result;
      result.requestId = request.requestId;
      result.operation = request.operation;
      result.record = request.record;
      callback->complete(std::move(result));
      return;
    }
    requests.push_back({std::move(request), std::move(callback)});
  }
  void shutdown() override {}

  std::vector<const PairStoreRequest*> of(PairStoreOperation operation) const {
    std::vector<const PairStoreRequest*> found;
    for (const auto& s : requests) {
      if (s.request.operation == operation) found.push_back(&s.request);
    }
    return found;
  }
  // Answers every unanswered request of the operation with the status.
  void answer(PairStoreOperation operation, PairStoreStatus status, std::vector<PairRecord> list = {}) {
    for (auto& s : requests) {
      if (s.request.operation != operation || !s.callback) continue;
      PairStoreResult result;
      result.requestId = s.request.requestId;
      result.operation = operation;
      result.status = status;
      result.record = s.request.record;
      result.list = list;
      auto callback = std::move(s.callback);
      callback->complete(std::move(result));
    }
  }

  // Answers the one unanswered insert of the pair that opened for the dictation.
  void answerInsertOf(const std::string& dictationId, PairStoreStatus status) {
    for (auto& s : requests) {
      if (s.request.operation != PairStoreOperation::insert || !s.callback ||
          s.request.record.dictation_id != dictationId) {
        continue;
      }
      PairStoreResult result;
      result.requestId = s.request.requestId;
      result.operation = PairStoreOperation::insert;
      result.status = status;
      result.record = s.request.record;
      auto callback = std::move(s.callback);
      callback->complete(std::move(result));
    }
  }

  bool refuse = false;
  std::vector<Submitted> requests;
};

class FakeTelemetry final : public IPairCaptureTelemetry {
 public:
  struct Skip {
    std::string dictation;
    std::string appBundle;
    std::string fieldRole;
    std::string reason;
  };
  void reportDiagnostic(const PairCaptureDiagnostic& diagnostic) override { diagnostics.push_back(diagnostic); }
  PairDeliveryOutcome reportPairClosed(const PairRecord& pair) override {
    closed.push_back(pair);
    return closedAnswer;
  }
  PairDeliveryOutcome reportPairFlagged(const PairRecord& pair) override {
    flagged.push_back(pair);
    return flaggedAnswer;
  }
  void reportCaptureSkipped(const DictationObservationContext& request, std::string appBundle, std::string fieldRole,
                            std::string reason, PairSkipDetails) override {
    skips.push_back({formatUuid(request.sessionId), std::move(appBundle), std::move(fieldRole), std::move(reason)});
  }
  void reportLeftAppReturn(const PairRecord& pair, std::int64_t secondsAway) override {
    returns.emplace_back(pair.pair_id, secondsAway);
  }
  std::vector<std::string> skipReasons() const {
    std::vector<std::string> reasons;
    for (const auto& s : skips) reasons.push_back(s.reason);
    return reasons;
  }

  PairDeliveryOutcome closedAnswer = PairDeliveryOutcome::queued;
  PairDeliveryOutcome flaggedAnswer = PairDeliveryOutcome::queued;
  std::vector<PairCaptureDiagnostic> diagnostics;
  std::vector<PairRecord> closed;
  std::vector<PairRecord> flagged;
  std::vector<Skip> skips;
  std::vector<std::pair<std::string, std::int64_t>> returns;
};

class FakeUploader final : public IPairUploadSink {
 public:
  void upload(const PairRecord& pair) override { uploaded.push_back(pair); }
  std::vector<PairRecord> uploaded;
};

inline SessionId pairSession(std::uint32_t n) {
  SessionId id;
  id.bytes[0] = static_cast<std::uint8_t>(n);
  id.bytes[1] = static_cast<std::uint8_t>(n >> 8);
  id.bytes[15] = 0x77;
  return id;
}

// A coordinator on a manual executor and clock, with helpers that play text delivery's events for
// one dictation into one field and the observation service's answers.
class CoordinatorFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    recordingDiagnosticSink.store(diagnosticLines);
    clock.advance(std::chrono::hours(1));
    coordinator =
        PairCaptureCoordinator::create(executor, mutations, observation, store, telemetry,
                                       PairCaptureContext{"distinct", "test", "account", "run-1", 0}, &uploader);
    drain();
  }
  void TearDown() override {
    coordinator.reset();
    recordingDiagnosticSink.store(nullptr);
  }
  std::vector<std::string> linesWith(const std::string& part) const {
    std::vector<std::string> found;
    for (const auto& line : diagnosticLines->lines()) {
      if (line.find(part) != std::string::npos) found.push_back(line);
    }
    return found;
  }
  PairCaptureCoordinator::State& state() { return coordinator->internals(); }
  std::shared_ptr<PairCaptureCoordinator::State::Field> field(const std::string& fieldKey) {
    return state().fieldOf(fieldKey);
  }

  void drain() {
    while (executor.runOne()) {
    }
  }
  std::int64_t nowMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.steadyNow().time_since_epoch()).count();
  }
  void advance(std::int64_t ms) { clock.advance(std::chrono::milliseconds(ms)); }

  TargetSnapshot target(std::uint32_t process = 40, WindowHandle window = 0x100,
                        std::optional<std::string> element = std::string("el-1")) const {
    TargetSnapshot t;
    t.application.processId = process;
    t.application.normalizedExecutablePath = "c:\\apps\\chat.exe";
    t.window = window;
    t.elementKey = std::move(element);
    return t;
  }
  TextMutationEvent event(TextMutationKind kind, std::uint32_t session, const TargetSnapshot& t) const {
    TextMutationEvent e;
    e.kind = kind;
    e.sessionId = pairSession(session);
    e.target = t;
    e.pairContext = DictationObservationContext{e.sessionId, true, "en", "audio", "recorder.exe"};
    e.observedAt = clock.steadyNow();
    e.observedAtSystemTime = platform::systemTimeUnixTicks();
    return e;
  }
  void send(const TextMutationEvent& e) {
    mutations.publish(e);
    drain();
  }
  void announce(std::uint32_t session, const TargetSnapshot& t) {
    send(event(TextMutationKind::deliveryStarted, session, t));
  }
  void details(std::uint32_t session, const TargetSnapshot& t, std::u16string t0,
               std::optional<std::int64_t> caret = std::nullopt) {
    auto e = event(TextMutationKind::textInserted, session, t);
    e.insertedText = std::move(t0);
    e.caretOffset = caret;
    send(e);
  }
  void dispatched(std::uint32_t session, const TargetSnapshot& t, DispatchStatus status = DispatchStatus::dispatched) {
    auto e = event(TextMutationKind::deliveryObserved, session, t);
    e.dispatchStatus = status;
    send(e);
  }
  void finished(std::uint32_t session, const TargetSnapshot& t, DispatchStatus status = DispatchStatus::dispatched,
                DeliveryOutcome outcome = DeliveryOutcome::delivered, std::string verification = "verified") {
    auto e = event(TextMutationKind::deliveryFinished, session, t);
    e.dispatchStatus = status;
    e.result = static_cast<std::int32_t>(outcome);
    DeliveryTelemetry telemetryRecord;
    telemetryRecord.verification = std::move(verification);
    telemetryRecord.verificationReason.reset();
    e.telemetry = telemetryRecord;
    send(e);
  }
  std::string key(std::uint32_t session) const { return formatUuid(pairSession(session)); }
  std::uint64_t sequenceOf(const std::string& fieldKey) const {
    for (auto it = observation.observed.rbegin(); it != observation.observed.rend(); ++it) {
      if (it->key == fieldKey) return it->sequence;
    }
    return 0;
  }
  void bind(const std::string& fieldKey, std::string element = "element-A", std::string role = "chat") {
    PairObservationEvent e;
    e.kind = PairObservationKind::bound;
    e.key = fieldKey;
    e.fieldSequence = sequenceOf(fieldKey);
    e.elementIdentity = std::move(element);
    e.appBundle = "chat.exe";
    e.fieldRole = std::move(role);
    e.processCreationTime = 777;
    observation.emit(e);
    drain();
  }
  // One whole dictation: announced, inserted, bound, dispatched and verified.
  void dictate(std::uint32_t session, std::u16string t0, const TargetSnapshot& t, std::string element = "element-A") {
    announce(session, t);
    details(session, t, std::move(t0));
    bind(key(session), std::move(element));
    dispatched(session, t);
    finished(session, t);
  }
  FieldReading reading(std::u16string text, std::int64_t startMs, std::int64_t endMs, bool complete = true) const {
    FieldReading r;
    r.status = 0;
    r.text = std::move(text);
    r.startMs = startMs;
    r.endMs = endMs;
    r.completeRead = complete;
    r.reason = "poll";
    return r;
  }
  void read(const std::string& fieldKey, FieldReading r) {
    PairObservationEvent e;
    e.kind = PairObservationKind::fieldRead;
    e.key = fieldKey;
    e.fieldSequence = sequenceOf(fieldKey);
    e.read.kind = FieldReadKind::readFinished;
    e.read.time = r.endMs;
    e.read.reading = std::move(r);
    observation.emit(e);
    drain();
  }
  void fieldEvent(const std::string& fieldKey, FieldReadKind kind, std::int64_t time, std::string text = {},
                  PairKeyKind keyKind = PairKeyKind::other) {
    PairObservationEvent e;
    e.kind = PairObservationKind::fieldRead;
    e.key = fieldKey;
    e.fieldSequence = sequenceOf(fieldKey);
    e.read.kind = kind;
    e.read.time = time;
    e.read.keyKind = keyKind;
    e.read.text = std::move(text);
    observation.emit(e);
    drain();
  }

  std::shared_ptr<murmurquill::testing::CollectedDiagnosticLines> diagnosticLines =
      std::make_shared<murmurquill::testing::CollectedDiagnosticLines>();
  platform::ManualClock clock;
  platform::ScopedClockOverride clockOverride{clock};
  ManualSerialExecutor executor;
  FakeMutationSource mutations;
  FakeObservation observation;
  FakeStore store;
  FakeTelemetry telemetry;
  FakeUploader uploader;
  std::shared_ptr<PairCaptureCoordinator> coordinator;
};

}  // namespace murmurquill::pairs::testing
