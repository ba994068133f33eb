#include "Services/Pairs/Capture/PairCaptureCoordinator.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "Services/Dictation/DictationAnalytics.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Text/Identifiers.h"
#include "Services/Foundation/Text/UnicodeText.h"
#include "Services/Foundation/Threading/WeakMemberWorkItem.h"
#include "Services/Pairs/Capture/PairCaptureState.h"
#include "platform/core/Clock.h"

namespace murmurquill::pairs {

namespace {

class StoreCallback final : public IPairStoreCallback {
 public:
  explicit StoreCallback(std::weak_ptr<StoreCallbackGate> gate) : gate_(std::move(gate)) {}
  void complete(PairStoreResult result) override {
    const auto gate = gate_.lock();
    if (!gate) return;
    std::lock_guard guard(gate->mutex);
    if (!gate->open || !gate->executor) return;
    auto coordinator = gate->coordinator.lock();
    if (!coordinator) return;
    postWeakMember<PairCaptureCoordinator>(*gate->executor, coordinator, &PairCaptureCoordinator::handleStoreResult,
                                           std::move(result));
  }

 private:
  std::weak_ptr<StoreCallbackGate> gate_;
};

template <class Handler>
void guarded(const char* stage, Handler&& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    writeRecordingDiagnostic("stage=pair_capture_failure handler=", stage, " error=", e.what());
  }
}

}  // namespace

std::unique_ptr<IPairStoreCallback> makeStoreCallback(std::weak_ptr<StoreCallbackGate> gate) {
  return std::make_unique<StoreCallback>(std::move(gate));
}

std::string appBundleOf(const TargetSnapshot& target) {
  const std::string& path = target.application.normalizedExecutablePath.empty()
                                ? std::string(appIdentityKey(target.application))
                                : target.application.normalizedExecutablePath;
  const auto slash = path.find_last_of("\\/");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name.find(':') != std::string::npos) return "unknown";
  return name;
}

std::int64_t pairSteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(platform::steadyNow().time_since_epoch()).count();
}

std::int64_t pairUnixMs() { return platform::systemTimeMs(); }

std::optional<std::u16string> lowerCanonicalOf(std::u16string_view text) {
  if (!isWellFormedUtf16(text)) return std::nullopt;
  try {
    return canonicalFormOf(toLowercase(text));
  } catch (...) {
    // A text without a canonical form matches nothing, which the caller is told.
    return std::nullopt;
  }
}

bool containsCanonically(std::u16string_view haystack, std::u16string_view needle) {
  const auto h = canonicalFormOf(haystack);
  const auto n = canonicalFormOf(needle);
  return h && n && h->find(*n) != std::u16string::npos;
}

// ---------------------------------------------------------------------------------------------
// The coordinator: posting and lifetime.

PairCaptureCoordinator::PairCaptureCoordinator(ISerialExecutor& executor, IPairObservationService& observation,
                                               IPairCaptureStore& store, IPairCaptureTelemetry& telemetry,
                                               PairCaptureContext context, IPairUploadSink* uploader)
    : state_(std::make_unique<State>(*this, executor, observation, store, telemetry, std::move(context), uploader)),
      executor_(executor) {}

std::shared_ptr<PairCaptureCoordinator> PairCaptureCoordinator::create(
    ISerialExecutor& executor, ITextMutationSource& mutations, IPairObservationService& observation,
    IPairCaptureStore& store, IPairCaptureTelemetry& telemetry, PairCaptureContext context, IPairUploadSink* uploader) {
  std::shared_ptr<PairCaptureCoordinator> coordinator(
      new PairCaptureCoordinator(executor, observation, store, telemetry, std::move(context), uploader));
  {
    std::lock_guard guard(coordinator->state_->gate->mutex);
    coordinator->state_->gate->coordinator = coordinator;
  }
  coordinator->mutationConnection_ =
      mutations.addObserver(std::static_pointer_cast<ITextMutationObserver>(coordinator));
  coordinator->observationConnection_ =
      observation.addObserver(std::static_pointer_cast<IPairObservationObserver>(coordinator));
  postWeakMember<PairCaptureCoordinator>(executor, coordinator, &PairCaptureCoordinator::runStart);
  return coordinator;
}

PairCaptureCoordinator::~PairCaptureCoordinator() {
  detach();
  state_.reset();
}

void PairCaptureCoordinator::detach() {
  mutationConnection_.reset();
  observationConnection_.reset();
  const auto gate = state_->gate;
  std::lock_guard guard(gate->mutex);
  gate->open = false;
}

void PairCaptureCoordinator::onTextMutation(const TextMutationEvent& event) {
  postWeakMember<PairCaptureCoordinator>(executor_, weak_from_this(), &PairCaptureCoordinator::handleMutation, event);
}

void PairCaptureCoordinator::onObservation(const PairObservationEvent& event) {
  postWeakMember<PairCaptureCoordinator>(executor_, weak_from_this(), &PairCaptureCoordinator::acceptObservation, event,
                                         generation_.load());
}

void PairCaptureCoordinator::suspend(std::string reason) {
  postWeakMember<PairCaptureCoordinator>(executor_, weak_from_this(), &PairCaptureCoordinator::runSuspend,
                                         std::move(reason));
}

void PairCaptureCoordinator::resume() {
  postWeakMember<PairCaptureCoordinator>(executor_, weak_from_this(), &PairCaptureCoordinator::runStart);
}

void PairCaptureCoordinator::rebindObservation(IPairObservationService& service) {
  observationConnection_.reset();
  generation_.fetch_add(1);
  observationConnection_ = service.addObserver(std::static_pointer_cast<IPairObservationObserver>(shared_from_this()));
  state_->observation = &service;
  observationLost_.store(false);
}

PairCaptureCoordinatorView PairCaptureCoordinator::inspect() const {
  PairCaptureCoordinatorView view;
  view.pendingInsertions = state_->pending.size();
  view.fields = state_->fields.size();
  view.livePairs = state_->livePairs.size();
  view.leftAppEntries = state_->leftApp.size();
  view.rejectedIds = state_->rejectedIds.size();
  view.suspended = state_->suspended;
  return view;
}

void PairCaptureCoordinator::handleMutation(TextMutationEvent event) {
  guarded("text_mutation", [&] { state_->handleTextMutation(adaptTextMutation(std::move(event))); });
}

void PairCaptureCoordinator::acceptObservation(PairObservationEvent event, std::uint64_t generation) {
  if (generation != generation_.load()) return;
  guarded("observation", [&] { state_->handleObservation(event); });
}

void PairCaptureCoordinator::handleStoreResult(PairStoreResult result) {
  guarded("store_result", [&] { state_->storeResult(result); });
}

void PairCaptureCoordinator::runSuspend(std::string reason) {
  guarded("suspend", [&] { state_->suspendAndCloseAll(reason); });
}

void PairCaptureCoordinator::runStart() {
  state_->suspended = false;
  guarded("start", [&] { state_->requestMaintenance(); });
}

// ---------------------------------------------------------------------------------------------
// Dictations.

PairCaptureCoordinator::State::State(PairCaptureCoordinator& owner_, ISerialExecutor& executor_,
                                     IPairObservationService& observation_, IPairCaptureStore& store_,
                                     IPairCaptureTelemetry& telemetry_, PairCaptureContext context_,
                                     IPairUploadSink* uploader_)
    : owner(owner_),
      executor(executor_),
      observation(&observation_),
      store(store_),
      telemetry(telemetry_),
      context(std::move(context_)),
      uploader(uploader_),
      gate(std::make_shared<StoreCallbackGate>()) {
  gate->executor = &executor_;
}

std::shared_ptr<PairCaptureCoordinator::State::Field> PairCaptureCoordinator::State::fieldOf(
    const std::string& key) const {
  const auto found = fields.find(key);
  return found == fields.end() ? nullptr : found->second;
}

namespace {

bool sameTarget(const TargetSnapshot& a, const TargetSnapshot& b) {
  return a.window == b.window && a.application.processId == b.application.processId && a.elementKey == b.elementKey;
}

bool notObservable(const TargetSnapshot& target) { return target.manualRequired; }

}  // namespace

PairSkipDetails PairCaptureCoordinator::State::skipDetails(const PendingInsertion& p, const std::string& detail) const {
  PairSkipDetails details;
  details.reasonDetail = detail;
  if (p.control) {
    details.controlType = p.control->controlType;
    details.keyboardFocusable = p.control->keyboardFocusable;
  }
  const BrowserPageReadResult page = deferredResultStatus(p.target.browserPage);
  details.sourcePage = page.page;
  if (!page.page) details.sourcePageState = page.reason;
  return details;
}

void PairCaptureCoordinator::State::handleTextMutation(const PairMutation& m) {
  if (suspended) return;
  expireStaleInsertions();
  const std::string key = formatUuid(m.sessionId);
  switch (m.kind) {
    case PairMutationCase::editSelection:
    case PairMutationCase::editApplied:
    case PairMutationCase::editVerified: {
      std::vector<std::shared_ptr<Field>> matching;
      for (const auto& [k, field] : fields) {
        if (!field->closeTracker.decided() && sameTarget(field->target, m.target)) matching.push_back(field);
      }
      for (const auto& field : matching) {
        if (!fieldOf(field->key)) continue;
        if (m.kind == PairMutationCase::editSelection) {
          prepareVoiceEdit(*field, m);
        } else if (m.kind == PairMutationCase::editApplied) {
          editApplied(*field, m);
        } else {
          editVerified(*field, m);
        }
      }
      return;
    }
    case PairMutationCase::announced: {
      if (!m.captureRequested || !m.identity) return;
      if (pending.size() >= maxPendingInsertions) {
        if (pending.count(key) != 0) return;
        PendingInsertion refused;
        refused.identity = *m.identity;
        refused.target = m.target;
        telemetry.reportCaptureSkipped(refused.identity, appBundleOf(m.target), "unknown", "capture_capacity",
                                       skipDetails(refused, "unknown"));
        return;
      }
      if (pending.count(key) != 0) return;
      PendingInsertion p;
      p.identity = *m.identity;
      p.target = m.target;
      p.announcedMs = pairSteadyMs();
      if (owner.observationLost_.load()) p.skipReason = "observation_unavailable";
      pending.emplace(key, std::move(p));
      return;
    }
    default:
      break;
  }
  const auto found = pending.find(key);
  if (found == pending.end()) return;
  PendingInsertion& p = found->second;
  switch (m.kind) {
    case PairMutationCase::details: {
      p.target = m.target;
      if (p.skipReason == "observation_unavailable") return;
      p.hasDetails = true;
      p.t0 = m.insertedText;
      p.autoSuffixLength = m.autoSuffixLength;
      p.preContext = m.preContext;
      p.postContext = m.postContext;
      p.fieldWasEmpty = m.fieldWasEmpty;
      p.anchor = m.anchor;
      p.stagedText = m.stagedText;
      p.stagedRange = m.stagedRange;
      p.detailsMs = m.steadyMs();
      p.fieldKey = key;
      if (!m.target.elementKey || notObservable(m.target)) {
        p.skipReason = "no_focused_field";
        return;
      }
      const auto field = makeField(key, m.target, p);
      fields[key] = field;
      observation->observe(key, field->sequence, field->target, p.anchor, p.t0);
      return;
    }
    case PairMutationCase::deliveryFinished: {
      if (!m.target.elementKey && m.target.window != 0) {
        if (!p.fieldKey.empty()) dropFieldIfEmpty(p.fieldKey);
        p.fieldKey.clear();
        p.target = m.target;
        if (p.skipReason != "observation_unavailable") p.skipReason = "no_focused_field";
      }
      p.outcomeKnown = true;
      p.finishedMs = m.steadyMs();
      p.finishedSystemTicks = m.systemTicks;
      p.resultCode = m.resultCode;
      if (!p.pair && p.hasDetails && m.target.elementKey &&
          (m.resultCode == deliveryResultDelivered || isUnconfirmedDelivery(m.resultCode))) {
        for (const auto& [k, field] : fields) {
          if (sameTarget(field->target, m.target)) field->ownership.supersedeAt(p.detailsMs);
        }
      }
      if (m.resultCode == deliveryResultDelivered) openPair(key);
      return;
    }
    case PairMutationCase::readback: {
      if (p.pair) {
        if (m.readback) applyVerificationReadback(*p.pair, *m.readback);
        return;
      }
      if (p.readbacks.size() < maxBufferedReadbacks) p.readbacks.push_back(m.readback);
      return;
    }
    case PairMutationCase::verification: {
      if (!p.hasDetails && m.target.application.processId != 0) p.target = m.target;
      if (m.resultCode == deliveryResultDelivered && !m.error) {
        p.verificationReceived = true;
        if (m.verificationStatus) p.verification = Verification{*m.verificationStatus, m.verificationReason};
        if (p.pair) {
          const auto pair = p.pair;
          if (p.verification) {
            pair->record.insert_verification_status = p.verification->status;
            pair->record.insert_verification_reason = p.verification->reason;
          }
          pair->settled = true;
          submitToStore(PairStoreOperation::insert, pair->record);
          const auto field = fieldOf(pair->fieldKey);
          if (field && p.verification && p.verification->status == "verified") {
            field->ownership.markInsertion(pair->record.pair_id);
          }
          pending.erase(found);
          if (field) runDeferredClose(field->key);
          return;
        }
        if (!p.skipReason.empty()) {
          reportCaptureSkip(key, p.skipReason, p.skipDetail);
        } else {
          openPair(key);
        }
        return;
      }
      reportCaptureSkip(key, isUnconfirmedDelivery(m.resultCode) ? "delivery_unconfirmed" : "paste_not_delivered", {});
      return;
    }
    case PairMutationCase::abandoned:
      abandonInsertion(key);
      return;
    default:
      return;
  }
}

std::shared_ptr<PairCaptureCoordinator::State::Field> PairCaptureCoordinator::State::makeField(
    const std::string& key, const TargetSnapshot& target, const PendingInsertion&) {
  auto field = std::make_shared<Field>();
  field->key = key;
  field->sequence = nextFieldSequence++;
  field->target = target;
  return field;
}

void PairCaptureCoordinator::State::dropFieldIfEmpty(const std::string& key) {
  const auto field = fieldOf(key);
  if (!field || !field->pairs.empty()) return;
  observation->stopObserving(key);
  fields.erase(key);
}

void PairCaptureCoordinator::State::handleObservation(const PairObservationEvent& e) {
  switch (e.kind) {
    case PairObservationKind::minuteTick:
      if (suspended) return;
      expireStaleInsertions();
      requestMaintenance();
      expireLeftAppEntries();
      return;
    case PairObservationKind::observationLost:
      observationLost(e);
      return;
    case PairObservationKind::appReturned:
      appReturned(e);
      return;
    default:
      break;
  }
  if (suspended || owner.observationLost_.load()) return;
  expireStaleInsertions();
  const auto field = fieldOf(e.key);
  if (!field || field->sequence != e.fieldSequence) return;
  if (e.kind == PairObservationKind::bindFailed) {
    const auto found = pending.find(e.key);
    const std::string reason = e.reason.empty() ? "no_focused_field" : e.reason;
    if (found == pending.end() || found->second.verificationReceived) {
      if (found != pending.end()) {
        found->second.control = e.control;
        reportCaptureSkip(e.key, reason, e.fieldRole);
      } else {
        dropFieldIfEmpty(e.key);
      }
      return;
    }
    found->second.control = e.control;
    found->second.skipReason = reason;
    found->second.skipDetail = e.fieldRole;
    dropFieldIfEmpty(e.key);
    runAllPendingReads();
    return;
  }
  if (e.kind == PairObservationKind::bound) {
    std::shared_ptr<Field> older;
    if (!e.elementIdentity.empty()) {
      for (const auto& [k, other] : fields) {
        if (other != field && other->elementIdentity == e.elementIdentity) older = other;
      }
    }
    if (older && field->pairs.empty()) {
      observation->stopObserving(field->key);
      fields.erase(field->key);
      const auto p = pending.find(e.key);
      if (p != pending.end()) {
        p->second.fieldKey = older->key;
        openPair(e.key);
      }
    } else {
      field->elementIdentity = e.elementIdentity;
      field->appBundle = e.appBundle.empty() ? field->appBundle : e.appBundle;
      field->appName = e.appName;
      if (!e.fieldRole.empty()) field->fieldRole = e.fieldRole;
      field->processCreationTime = e.processCreationTime;
      field->boundRole = e.boundRole;
      field->closeTracker.setFieldRole(field->fieldRole);
      openPair(e.key);
    }
  } else {
    processFieldRead(*field, e.read);
  }
  if (!lastMaintenanceMs || pairSteadyMs() - *lastMaintenanceMs >= maintenanceIntervalMs) requestMaintenance();
  expireLeftAppEntries();
}

void PairCaptureCoordinator::State::openPair(const std::string& key) {
  const auto found = pending.find(key);
  if (found == pending.end()) return;
  PendingInsertion& p = found->second;
  if (p.pair || !p.skipReason.empty() || !p.hasDetails || !p.outcomeKnown || p.resultCode != deliveryResultDelivered) {
    return;
  }
  auto field = fieldOf(p.fieldKey);
  if (!field || field->elementIdentity.empty()) return;

  if (!field->pairs.empty()) {
    const bool candidatePending = field->closeTracker.hasCandidate();
    processFieldRead(*field, coordinatorFieldRead(FieldReadKind::newDictation, p.finishedMs));
    if (candidatePending) {
      const auto own = makeField(key, p.target, p);
      p.fieldKey = key;
      fields[key] = own;
      observation->observe(key, own->sequence, own->target, p.anchor, p.t0);
      return;
    }
    field = fieldOf(p.fieldKey);
    if (!field) return;
  }
  if (livePairs.size() >= maxLivePairs || field->pairs.size() >= maxPairsPerField) {
    reportCaptureSkip(key, "capture_capacity", {});
    return;
  }

  // Everything the pair needs is computed before any state changes.
  auto pair = std::make_shared<Pair>();
  pair->identity = p.identity;
  pair->target = p.target;
  pair->openedMs = p.finishedMs;
  pair->insertionStartMs = p.detailsMs;
  pair->fieldKey = field->key;
  pair->counterBaseline = field->closeTracker.counters();
  if (p.stagedText && isWellFormedUtf16(*p.stagedText)) pair->stagedText = p.stagedText;
  pair->anchor = p.anchor;
  pair->capturedElement = field->elementIdentity;
  pair->settled = p.verificationReceived;
  PairRecord& r = pair->record;
  r.capture_version = 3;
  r.pair_id = formatUuid(randomUuid());
  r.event_uuid = formatUuid(randomUuid());
  r.dictation_id = key;
  r.audio_id = p.identity.audioId;
  r.process_run_id = context.processRunId;
  r.opened_at_ms = p.finishedSystemTicks / 10000;
  r.app_bundle = field->appBundle;
  if (field->appName && !field->appName->empty()) r.app_name = field->appName;
  r.field_role = field->fieldRole;
  r.bound_role = field->boundRole;
  r.recording_app_bundle = p.identity.applicationKey;
  r.language = p.identity.language;
  r.tone_enabled = p.identity.toneContextEnabled;
  r.t0 = p.t0;
  r.t0_len = p.t0.size();
  if (isWellFormedUtf16(p.t0)) {
    try {
      r.word_count_t0 = pairTokenTexts(p.t0).size();
    } catch (...) {
      // A text that cannot be split into words is counted as none; the pair is still recorded.
      r.word_count_t0 = 0;
    }
  }
  r.t0_auto_suffix_len = p.autoSuffixLength;
  if (p.preContext && isWellFormedUtf16(*p.preContext)) r.pre_context = p.preContext;
  if (p.postContext && isWellFormedUtf16(*p.postContext)) r.post_context = p.postContext;
  r.field_empty_at_insert = p.fieldWasEmpty;
  r.anchor_context_source = r.pre_context && r.post_context ? "verification" : "unknown";
  r.insert_verification_status = "unverifiable";
  r.insert_verification_reason = "observation_ended";
  if (p.verification) {
    r.insert_verification_status = p.verification->status;
    r.insert_verification_reason = p.verification->reason;
  }

  TrackedInsertion insertion;
  insertion.pairId = r.pair_id;
  insertion.t0 = p.t0;
  insertion.stagedText = pair->stagedText;
  insertion.stagedRange = p.stagedRange;
  insertion.preContext = r.pre_context;
  insertion.postContext = r.post_context;
  insertion.fieldEmptyAtInsert = p.fieldWasEmpty;
  insertion.openedMs = pair->openedMs;
  insertion.insertionStartMs = pair->insertionStartMs;
  insertion.baselineRevision = r.baseline_revision;
  insertion.verified = p.verification && p.verification->status == "verified";

  // A refused insertion leaves the field as it was; once accepted, the tracker's budget counts the
  // new texts, so the queued readings are trimmed against it.
  if (!field->ownership.registerInsertion(std::move(insertion))) {
    reportCaptureSkip(key, "capture_capacity", {});
    return;
  }
  forgetRecentTextsContaining(*field, p.t0);
  trimPendingReads(*field, 0);
  for (const auto& earlier : field->pairs) {
    ++earlier->record.counters["nested_pair_count"];
    if (earlier->anchor && pair->anchor && *earlier->anchor >= *pair->anchor) *earlier->anchor += p.t0.size();
  }
  field->pairs.push_back(pair);
  livePairs[r.pair_id] = pair;
  p.pair = pair;
  updateReadWindow(*field);
  if (pair->settled) submitToStore(PairStoreOperation::insert, r);
  auto readbacks = std::move(p.readbacks);
  p.readbacks.clear();
  if (p.verificationReceived) pending.erase(found);
  runAllPendingReads();
  for (const auto& readback : readbacks) {
    if (readback) applyVerificationReadback(*pair, *readback);
  }
}

void PairCaptureCoordinator::State::reportCaptureSkip(const std::string& key, const std::string& reason,
                                                      std::string detail) {
  const auto found = pending.find(key);
  if (found == pending.end()) return;
  const PendingInsertion& p = found->second;
  if (p.pair) detail = p.pair->record.field_role;
  if (detail.empty()) detail = p.skipDetail;
  if (detail.empty()) detail = "unknown";
  telemetry.reportCaptureSkipped(p.identity, appBundleOf(p.target), detail, reason, skipDetails(p, detail));
  abandonInsertion(key);
}

void PairCaptureCoordinator::State::abandonInsertion(const std::string& key) {
  const auto found = pending.find(key);
  if (found == pending.end()) return;
  const auto pair = found->second.pair;
  std::string fieldKey = found->second.fieldKey;
  std::shared_ptr<Field> field;
  if (pair) {
    fieldKey = pair->fieldKey;
    livePairs.erase(pair->record.pair_id);
    field = fieldOf(fieldKey);
    if (field) {
      field->ownership.removePair(pair->record.pair_id);
      std::erase(field->pairs, pair);
    }
  } else {
    field = fieldOf(fieldKey);
  }
  pending.erase(found);
  if (field && fieldOf(field->key) == field) {
    if (field->pairs.empty()) {
      dropFieldIfEmpty(field->key);
    } else {
      updateReadWindow(*field);
      runPendingReads(*field);
      runDeferredClose(field->key);
    }
  }
  runAllPendingReads();
}

void PairCaptureCoordinator::State::expireStaleInsertions() {
  const std::int64_t now = pairSteadyMs();
  std::vector<std::string> stale;
  for (const auto& [key, p] : pending) {
    if (now - p.announcedMs > pendingInsertionLimitMs) stale.push_back(key);
  }
  for (const auto& key : stale) {
    const auto found = pending.find(key);
    if (found == pending.end()) continue;
    const std::string reason = found->second.skipReason.empty() ? "delivery_unconfirmed" : found->second.skipReason;
    reportCaptureSkip(key, reason, found->second.skipDetail);
  }
}

}  // namespace murmurquill::pairs
