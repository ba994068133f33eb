// Readings of another application's field as the pair capture coordinator hears them after a
// dictation: the input's units (FuzzText's decoding, so lone surrogates and every other unit are
// reachable), split at zero units, give the dictated text and then the texts of successive
// readings, readbacks, value texts and voice-edit selections; the units' values also choose key
// presses, application switches, a second dictation into the field, bind failures, store answers,
// the loss and rebinding of the observation service, and suspension.
//
// Besides memory and undefined-behaviour faults, a finding is: a handler that failed (the
// coordinator writes "stage=pair_capture_failure"); a pair that is open but whose field is gone or
// does not hold it; a field holding a pair the coordinator does not count as live; more pending
// insertions, live pairs or pairs per field than the limits allow.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "FuzzText.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Text/Identifiers.h"
#include "Services/Foundation/Threading/ObserverConnection.h"
#include "Services/Pairs/Capture/PairCaptureCoordinator.h"
#include "Services/Pairs/Capture/PairCaptureState.h"
#include "platform/core/Clock.h"

namespace {

using namespace murmurquill;
using namespace murmurquill::pairs;

[[noreturn]] void captureFinding(const char* what) {
  std::fprintf(stderr, "pair_capture_readings: %s\n", what);
  std::abort();
}

class FailureSink final : public IRecordingDiagnosticSink {
 public:
  void write(std::string line) override {
    if (line.find("stage=pair_capture_failure") != std::string::npos) captureFinding(line.c_str());
  }
};

// The rig's sources' listeners, called in registration order on the rig's one thread. A thread-safe
// observer list took a snapshot, a lock and a per-thread call record on every event, several
// allocations an event that were the rig's cost, not the coordinator's.
template <class Observer>
class Listeners final : public IObserverConnectionState {
 public:
  static std::shared_ptr<Listeners> make() { return std::make_shared<Listeners>(); }
  ObserverConnection add(const std::shared_ptr<Listeners>& self, const std::weak_ptr<Observer>& o) {
    entries.emplace_back(++lastId, o);
    return ObserverConnection(std::weak_ptr<IObserverConnectionState>(self), lastId);
  }
  void disconnect(std::uint64_t id) override {
    std::erase_if(entries, [&](const auto& entry) { return entry.first == id; });
  }
  bool isConnected(std::uint64_t id) const override {
    return std::any_of(entries.begin(), entries.end(),
                       [&](const auto& entry) { return entry.first == id && !entry.second.expired(); });
  }
  // The coordinator's handlers only post, so no call adds or removes a listener meanwhile.
  template <class Method, class Event>
  void notify(Method method, const Event& event) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (const auto observer = entries[i].second.lock()) (observer.get()->*method)(event);
    }
  }
  std::vector<std::pair<std::uint64_t, std::weak_ptr<Observer>>> entries;
  std::uint64_t lastId = 0;
};

class Mutations final : public ITextMutationSource {
 public:
  ObserverConnection addObserver(const std::weak_ptr<ITextMutationObserver>& o) override { return list->add(list, o); }
  std::shared_ptr<Listeners<ITextMutationObserver>> list = Listeners<ITextMutationObserver>::make();
};

class Observation final : public IPairObservationService {
 public:
  bool isAvailable() const override { return true; }
  ObserverConnection addObserver(const std::weak_ptr<IPairObservationObserver>& o) override {
    return list->add(list, o);
  }
  void observe(const std::string& key, std::uint64_t sequence, const TargetSnapshot&, std::optional<std::uint64_t>,
               const std::u16string&) override {
    observed.emplace_back(key, sequence);
  }
  void requestRead(const std::string&, const std::string&, std::int64_t) override {}
  void setReadWindow(const std::string&, std::uint64_t, PairReadWindow) override {}
  void stopObserving(const std::string&) override {}
  void watchAppReturn(const PairAppReturnWatch& watch) override { returns.push_back(watch); }
  void stop() override {}
  std::uint64_t sequenceOf(const std::string& key) const {
    for (auto it = observed.rbegin(); it != observed.rend(); ++it) {
      if (it->first == key) return it->second;
    }
    return 0;
  }
  std::shared_ptr<Listeners<IPairObservationObserver>> list = Listeners<IPairObservationObserver>::make();
  std::vector<std::pair<std::string, std::uint64_t>> observed;
  std::vector<PairAppReturnWatch> returns;
};

class Store final : public IPairCaptureStore {
 public:
  // Room for the requests of a few answers' worth of events: growing from nothing after every
  // answer moved each waiting request (a whole pair record) once per doubling.
  Store() {
    waiting.reserve(32);
    answering.reserve(32);
  }
  void submit(PairStoreRequest request, std::unique_ptr<IPairStoreCallback> callback) override {
    waiting.emplace_back(std::move(request), std::move(callback));
  }
  void shutdown() override {}
  void answerAll(PairStoreStatus status) {
    answering.clear();
    std::swap(answering, waiting);
    for (auto& [request, callback] : answering) {
      PairStoreResult result;
      result.requestId = request.requestId;
      result.operation = request.operation;
      result.status = status;
      result.record = std::move(request.record);
      callback->complete(std::move(result));
    }
    answering.clear();
  }
  std::vector<std::pair<PairStoreRequest, std::unique_ptr<IPairStoreCallback>>> waiting;
  std::vector<std::pair<PairStoreRequest, std::unique_ptr<IPairStoreCallback>>> answering;
};

class Telemetry final : public IPairCaptureTelemetry {
 public:
  void reportDiagnostic(const PairCaptureDiagnostic&) override {}
  PairDeliveryOutcome reportPairClosed(const PairRecord&) override { return PairDeliveryOutcome::queued; }
  PairDeliveryOutcome reportPairFlagged(const PairRecord&) override { return PairDeliveryOutcome::queued; }
  void reportCaptureSkipped(const DictationObservationContext&, std::string, std::string, std::string,
                            PairSkipDetails) override {}
  void reportLeftAppReturn(const PairRecord&, std::int64_t) override {}
};

class Executor final : public ISerialExecutor {
 public:
  void post(std::unique_ptr<ISerialWorkItem> item) override {
    if (item) queue.push_back(std::move(item));
  }
  bool isCurrent() const override { return true; }
  void drain() {
    while (!queue.empty()) {
      auto item = std::move(queue.front());
      queue.pop_front();
      item->run();
    }
  }
  std::deque<std::unique_ptr<ISerialWorkItem>> queue;
};

void checkState(PairCaptureCoordinator& coordinator) {
  auto& s = coordinator.internals();
  if (s.pending.size() > maxPendingInsertions) captureFinding("too many pending insertions");
  if (s.livePairs.size() > maxLivePairs) captureFinding("too many live pairs");
  for (const auto& [key, field] : s.fields) {
    if (field->pairs.size() > maxPairsPerField) captureFinding("too many pairs in a field");
    if (field->pendingReads.size() > maxQueuedReadings) captureFinding("too many queued readings");
    for (const auto& pair : field->pairs) {
      if (s.livePairs.count(pair->record.pair_id) == 0) captureFinding("a field holds a pair that is not live");
    }
  }
  for (const auto& [id, pair] : s.livePairs) {
    if (pair->closed) continue;
    const auto field = s.fieldOf(pair->fieldKey);
    if (!field) captureFinding("an open pair without its field");
    if (std::find(field->pairs.begin(), field->pairs.end(), pair) == field->pairs.end()) {
      captureFinding("an open pair its field does not hold");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = murmurquill::fuzz::unitPartsFromBytes(data, size, 24);
  platform::ManualClock clock;
  platform::ScopedClockOverride clockOverride{clock};
  // Pair ids the same on every run of an input: random ones ordered the live pairs differently each
  // time, and the map's branches added coverage of their own to every run.
  ScopedSequentialUuids uuids;
  clock.advance(std::chrono::hours(1));
  recordingDiagnosticSink.store(std::make_shared<FailureSink>());
  {
    Executor executor;
    Mutations mutations;
    Observation observation;
    Observation replacement;
    Store store;
    Telemetry telemetry;
    auto coordinator = PairCaptureCoordinator::create(executor, mutations, observation, store, telemetry,
                                                      PairCaptureContext{"d", "test", "a", "run", 0}, nullptr);
    Observation* current = &observation;
    TargetSnapshot target;
    target.application.processId = 7;
    target.window = 0x70;
    target.elementKey = "element";
    const auto now = [&] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(clock.steadyNow().time_since_epoch()).count();
    };
    const auto mutation = [&](TextMutationKind kind, std::uint8_t session) {
      TextMutationEvent e;
      e.kind = kind;
      e.sessionId.bytes[0] = session;
      e.target = target;
      e.pairContext = DictationObservationContext{e.sessionId, true, "en", std::nullopt, "app.exe"};
      e.observedAt = clock.steadyNow();
      e.observedAtSystemTime = platform::systemTimeUnixTicks();
      e.dispatchStatus = DispatchStatus::dispatched;
      e.result = 0;
      // Delivery's verdict rides only on the events text delivery attaches it to, its last ones:
      // the coordinator reads it from nothing else, and copying it through every other event
      // was the rig's cost.
      if (kind == TextMutationKind::deliveryFinished || kind == TextMutationKind::editApplied) {
        e.telemetry.emplace();
        e.telemetry->verification = "verified";
      }
      return e;
    };
    const auto publish = [&](const TextMutationEvent& e) {
      mutations.list->notify(&ITextMutationObserver::onTextMutation, e);
      executor.drain();
    };
    const auto emit = [&](const PairObservationEvent& e) {
      current->list->notify(&IPairObservationObserver::onObservation, e);
      executor.drain();
    };
    const auto keyOf = [](std::uint8_t session) {
      SessionId id;
      id.bytes[0] = session;
      return formatUuid(id);
    };
    const auto dictate = [&](std::uint8_t session, const std::u16string& t0, bool bindFails) {
      publish(mutation(TextMutationKind::deliveryStarted, session));
      auto inserted = mutation(TextMutationKind::textInserted, session);
      inserted.insertedText = t0;
      inserted.baselineFieldText = t0.substr(0, t0.size() / 2);
      inserted.baselineExtents = std::pair<std::int64_t, std::int64_t>{0, static_cast<std::int64_t>(t0.size() / 3)};
      inserted.textBeforeCaret = t0.substr(t0.size() / 2);
      publish(inserted);
      PairObservationEvent bound;
      bound.kind = bindFails ? PairObservationKind::bindFailed : PairObservationKind::bound;
      bound.key = keyOf(session);
      bound.fieldSequence = current->sequenceOf(bound.key);
      bound.elementIdentity = "element-identity";
      bound.fieldRole = "chat";
      emit(bound);
      clock.advance(std::chrono::milliseconds(3));
      publish(mutation(TextMutationKind::deliveryObserved, session));
      publish(mutation(TextMutationKind::deliveryFinished, session));
    };

    dictate(1, parts[0], false);
    checkState(*coordinator);
    std::uint8_t nextSession = 2;
    for (std::size_t i = 1; i < parts.size(); ++i) {
      const auto& text = parts[i];
      const std::size_t choice = text.empty() ? i : text.front() + i;
      clock.advance(std::chrono::milliseconds(7 + choice % 50));
      const std::string fieldKey =
          coordinator->internals().fields.empty() ? keyOf(1) : coordinator->internals().fields.begin()->first;
      PairObservationEvent e;
      e.kind = PairObservationKind::fieldRead;
      e.key = fieldKey;
      e.fieldSequence = current->sequenceOf(fieldKey);
      e.read.time = now();
      switch (choice % 11) {
        case 0:
          e.read.kind = FieldReadKind::keyPress;
          e.read.keyKind = static_cast<PairKeyKind>(choice % 8);
          emit(e);
          break;
        case 1:
          e.read.kind = static_cast<FieldReadKind>((choice / 11) % 12);
          e.read.text = "secure_input";
          emit(e);
          break;
        case 2:
          dictate(nextSession++, text, choice % 3 == 0);
          break;
        case 3: {
          auto edit = mutation(TextMutationKind::editDispatching, 200);
          edit.editText = text.substr(0, text.size() / 2);
          edit.insertedText = text.substr(text.size() / 2);
          edit.editRange = EditRange{static_cast<std::int64_t>(choice % 7), static_cast<std::int64_t>(choice % 5),
                                     choice % 2 == 0 ? editRangeKnown : std::uint8_t{0}};
          publish(edit);
          auto applied = edit;
          applied.kind = TextMutationKind::editDispatched;
          publish(applied);
          applied.kind = TextMutationKind::editApplied;
          applied.telemetry = mutation(TextMutationKind::editApplied, 200).telemetry;
          publish(applied);
          break;
        }
        case 4:
          store.answerAll(static_cast<PairStoreStatus>(choice % 4));
          executor.drain();
          break;
        case 5: {
          PairObservationEvent lost;
          lost.kind = PairObservationKind::observationLost;
          emit(lost);
          if (choice % 2 == 0) {
            Observation& next = current == &observation ? replacement : observation;
            coordinator->rebindObservation(next);
            current = &next;
          }
          break;
        }
        case 6:
          coordinator->suspend(choice % 2 == 0 ? "mq_terminating" : "account_changed");
          executor.drain();
          coordinator->resume();
          executor.drain();
          break;
        case 7: {
          auto readback = mutation(TextMutationKind::readbackObserved, static_cast<std::uint8_t>(nextSession - 1));
          ReadbackObservation o;
          murmurquill::FieldRead r;
          r.text = text;
          r.startedAt = clock.steadyNow();
          r.readAt = clock.steadyNow();
          r.complete = choice % 2 == 0;
          o.fieldRead = r;
          readback.readback = o;
          publish(readback);
          break;
        }
        default: {
          FieldReading reading;
          reading.status = static_cast<std::int32_t>(choice % 13 == 0 ? 3 : choice % 17 == 0 ? 1 : 0);
          reading.text = text;
          reading.startMs = now() - static_cast<std::int64_t>(choice % 9);
          reading.endMs = now();
          reading.completeRead = choice % 5 != 0;
          if (!reading.completeRead) reading.windowOffset = choice % 3;
          if (choice % 4 == 0) reading.valueText = text.substr(0, text.size() / 2);
          if (choice % 6 == 0) reading.caret = TextSelection{choice % (text.size() + 2), choice % 3};
          reading.rebind = choice % 19 == 0;
          if (reading.rebind) {
            reading.elementKey = "element";
            reading.elementIdentity = "rebound";
          }
          reading.reason = choice % 2 == 0 ? "poll" : "notification";
          e.read.kind = FieldReadKind::readFinished;
          e.read.reading = std::move(reading);
          emit(e);
          break;
        }
      }
      checkState(*coordinator);
    }
    coordinator.reset();
    store.answerAll(PairStoreStatus::ok);
    executor.drain();
  }
  recordingDiagnosticSink.store(nullptr);
  return 0;
}
