// The end of fields and pairs in the pair capture coordinator (close, deferral, suspension, the
// loss of the observation service, returns to a left application) and the coordinator's side of
// the pair store and of pair telemetry.

#include <algorithm>

#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Pairs/Capture/PairCaptureState.h"
#include "Services/Pairs/Capture/PairOwnershipOutcome.h"

namespace murmurquill::pairs {

namespace {

constexpr const char* terminatingReason = "mq_terminating";

bool readAtOrAfter(const std::optional<FieldReading>& read, std::int64_t openedMs) {
  return read && read->startMs >= openedMs;
}

}  // namespace

void PairCaptureCoordinator::State::closeField(const std::shared_ptr<Field>& field, const CloseRequest& request,
                                               const std::optional<CloseRequest>& candidate, std::int64_t value) {
  const bool unsettled =
      std::any_of(field->pairs.begin(), field->pairs.end(), [](const auto& pair) { return !pair->settled; });
  if (unsettled) {
    field->deferredClose = DeferredClose{request, candidate, value, pairUnixMs()};
    observation->stopObserving(field->key);
    return;
  }
  const std::int64_t closeMs = field->deferredClose ? field->deferredClose->unixMs : pairUnixMs();
  const auto& c = field->ownership.counters();
  writeRecordingDiagnostic("stage=pair_ownership updates=", c.updates, " gaps=", c.gaps,
                           " ambiguous_frames=", c.ambiguousFrames, " budget_failures=", c.budgetFailures,
                           " last_update_us=", c.lastUpdateMicros);

  std::vector<TextSpan> claimed;
  std::vector<TextSpan> candidateClaimed;
  for (auto it = field->pairs.rbegin(); it != field->pairs.rend(); ++it) {
    const auto pair = *it;
    if (pair->closed) continue;
    PairRecord& rec = pair->record;
    rec.closed_at_ms = closeMs;
    rec.final_source = request.final_source;
    rec.close_reason = request.close_reason;
    rec.t1_read_timing = request.t1_read_timing;
    rec.read_status = request.read_status;
    rec.empty_shape = request.empty_shape;
    rec.send_evidence = request.send_evidence;
    rec.send_confirmed_by = request.send_confirmed_by;
    rec.degraded = field->closeTracker.degraded();
    for (const auto& [name, count] : field->closeTracker.counters()) {
      const auto base = pair->counterBaseline.find(name);
      const std::uint64_t from = base == pair->counterBaseline.end() ? 0 : base->second;
      rec.counters[name] = count >= from ? count - from : 0;
    }
    if (readAtOrAfter(request.read, pair->openedMs)) {
      const FieldReading& reading = *request.read;
      finishOwnershipOutcome(rec, reading, claimed, pair->anchor, pair->wholeField);
      if (!reading.readPath.empty()) rec.read_path = reading.readPath;
      if (!reading.elementRole.empty()) rec.element_role = reading.elementRole;
      if (pair->capturedElement && !reading.elementIdentity.empty()) {
        rec.matched_captured_element = *pair->capturedElement == reading.elementIdentity;
      } else {
        rec.matched_captured_element = reading.matchedElement;
      }
    } else {
      rec.outcome = "no_final";
      if (request.read) {
        rec.read_status = "no_trusted_body";
        rec.t1_read_timing = "none";
      }
    }
    if (request.provisional && candidate) {
      if (readAtOrAfter(candidate->read, pair->openedMs)) {
        PairRecord copy = rec;
        finishOwnershipOutcome(copy, *candidate->read, candidateClaimed, pair->anchor, pair->wholeField);
        rec.provisional_outcome = copy.outcome;
      } else {
        rec.provisional_outcome = "no_final";
      }
    }
    pair->closed = true;
    pair->closedByTermination = request.close_reason == terminatingReason;
    if (!pair->failed && (pair->stored || suspended) && !pair->closeSubmitted) {
      pair->closeSubmitted = true;
      submitToStore(PairStoreOperation::close, rec);
    } else if (pair->failed) {
      livePairs.erase(rec.pair_id);
    }
  }

  // The close tracker says "left_app" as the final source of an application switch.
  if (request.close_reason == "left_app" || request.final_source == "left_app") {
    const auto newest =
        std::find_if(field->pairs.rbegin(), field->pairs.rend(), [](const auto& p) { return !p->failed; });
    if (newest != field->pairs.rend()) {
      const auto& pair = **newest;
      LeftAppEntry entry;
      entry.record.pair_id = pair.record.pair_id;
      entry.record.app_bundle = pair.record.app_bundle;
      entry.record.flag_source = pair.record.flag_source;
      entry.record.capture_version = pair.record.capture_version;
      entry.pairId = pair.record.pair_id;
      entry.fieldSequence = field->sequence;
      entry.processId = field->target.application.processId;
      entry.processCreationTime = field->processCreationTime;
      entry.leftAtMs = value;
      std::erase_if(leftApp, [&](const auto& item) { return item.second.processId == entry.processId; });
      leftApp[entry.pairId] = entry;
      observation->watchAppReturn(PairAppReturnWatch{entry.pairId, entry.fieldSequence, entry.processId,
                                                     entry.processCreationTime, entry.leftAtMs});
    }
  }

  observation->stopObserving(field->key);
  fields.erase(field->key);
  std::erase_if(pending,
                [&](const auto& item) { return item.second.pair && item.second.pair->fieldKey == field->key; });
}

void PairCaptureCoordinator::State::runDeferredClose(const std::string& fieldKey) {
  const auto field = fieldOf(fieldKey);
  if (!field || !field->deferredClose) return;
  const DeferredClose deferred = *field->deferredClose;
  closeField(field, deferred.request, deferred.candidate, deferred.value);
}

void PairCaptureCoordinator::State::suspendAndCloseAll(const std::string& reason) {
  suspended = true;
  const std::int64_t now = pairSteadyMs();
  std::vector<std::shared_ptr<Field>> all;
  for (const auto& [key, field] : fields) all.push_back(field);
  for (const auto& field : all) {
    std::vector<std::shared_ptr<Pair>> kept;
    for (const auto& pair : field->pairs) {
      if (pair->settled) {
        kept.push_back(pair);
      } else {
        livePairs.erase(pair->record.pair_id);
        field->ownership.removePair(pair->record.pair_id);
      }
    }
    field->pairs = std::move(kept);
    if (field->pairs.empty()) {
      observation->stopObserving(field->key);
      continue;
    }
    if (field->deferredClose) {
      CloseRequest request;
      request.final_source = "none";
      request.close_reason = reason;
      request.read_status = "read_unavailable";
      request.t1_read_timing = "none";
      request.empty_shape = "none";
      closeField(field, request, std::nullopt, now);
    } else if (fieldOf(field->key) == field) {
      processFieldRead(*field, coordinatorFieldRead(FieldReadKind::closeFor, now, reason));
      if (fieldOf(field->key) == field) {
        // The close tracker had decided already or the read waited in the queue: the pairs still
        // close now, without a final reading.
        CloseRequest request;
        request.close_reason = reason;
        closeField(field, request, std::nullopt, now);
      }
    }
  }
  for (const auto& [key, field] : fields) observation->stopObserving(key);
  fields.clear();
  pending.clear();
  leftApp.clear();
}

void PairCaptureCoordinator::State::observationLost(const PairObservationEvent& e) {
  if (owner.observationLost_.exchange(true)) return;
  PairCaptureDiagnostic diagnostic;
  diagnostic.stage = "runtime";
  diagnostic.status = "failed";
  diagnostic.reason = "observation_lost";
  diagnostic.operationFault = e.fault;
  telemetry.reportDiagnostic(diagnostic);

  auto kept = std::move(pending);
  pending.clear();
  for (auto& [key, p] : kept) {
    if (p.pair) {
      p.skipDetail = p.pair->record.field_role;
    } else if (p.skipDetail.empty()) {
      if (const auto field = fieldOf(p.fieldKey)) p.skipDetail = field->fieldRole;
    }
  }
  const bool wasSuspended = suspended;
  suspendAndCloseAll("accessibility_lost");
  suspended = wasSuspended;
  std::vector<std::string> toReport;
  for (auto& [key, p] : kept) {
    p.fieldKey.clear();
    p.pair.reset();
    if (p.skipReason.empty()) p.skipReason = "observation_unavailable";
    if (p.verificationReceived) toReport.push_back(key);
  }
  pending = std::move(kept);
  for (const auto& key : toReport) {
    const auto found = pending.find(key);
    if (found != pending.end()) reportCaptureSkip(key, found->second.skipReason, found->second.skipDetail);
  }
}

void PairCaptureCoordinator::State::appReturned(const PairObservationEvent& e) {
  if (suspended || owner.observationLost_.load()) return;
  const auto found = leftApp.find(e.key);
  if (found == leftApp.end()) return;
  const LeftAppEntry entry = found->second;
  if (entry.fieldSequence != e.fieldSequence || entry.processCreationTime != e.processCreationTime) return;
  leftApp.erase(found);
  const std::int64_t away = e.returnTimeMs - entry.leftAtMs;
  if (away >= 0 && away <= leftAppWatchMs) telemetry.reportLeftAppReturn(entry.record, (away + 500) / 1000);
}

void PairCaptureCoordinator::State::expireLeftAppEntries() {
  const std::int64_t now = pairSteadyMs();
  std::erase_if(leftApp, [&](const auto& item) { return now - item.second.leftAtMs > leftAppWatchMs; });
}

// ---------------------------------------------------------------------------------------------
// Storage and reporting.

void PairCaptureCoordinator::State::submitToStore(PairStoreOperation operation, PairRecord record) {
  store.submit(PairStoreRequest{.requestId = nextRequestId++,
                                .operation = operation,
                                .record = std::move(record),
                                .requestedAtMs = pairUnixMs(),
                                .listLimit = pairStoreListLimit},
               makeStoreCallback(gate));
}

void PairCaptureCoordinator::State::storeResult(const PairStoreResult& result) {
  if (result.operation == PairStoreOperation::repairAndList) {
    if (suspended || result.status != PairStoreStatus::ok) return;
    for (const auto& record : result.list) reportClosedPair(record);
    return;
  }
  const auto found = livePairs.find(result.record.pair_id);
  if (found == livePairs.end()) return;
  const auto pair = found->second;
  switch (result.operation) {
    case PairStoreOperation::insert: {
      if (result.status == PairStoreStatus::ok) {
        pair->stored = true;
        PairCaptureDiagnostic diagnostic;
        diagnostic.stage = "opened";
        diagnostic.status = "ok";
        diagnostic.reason = "none";
        diagnostic.dictationId = pair->record.dictation_id;
        diagnostic.audioId = pair->record.audio_id;
        diagnostic.pairId = pair->record.pair_id;
        telemetry.reportDiagnostic(diagnostic);
        finishPairStorage(pair);
        return;
      }
      PendingInsertion forPage;
      forPage.target = pair->target;
      const auto page = skipDetails(forPage, pair->record.field_role);
      telemetry.reportCaptureSkipped(pair->identity, pair->record.app_bundle, pair->record.field_role, "store_failed",
                                     page);
      pair->failed = true;
      leftApp.erase(pair->record.pair_id);
      const auto field = fieldOf(pair->fieldKey);
      if (field && std::all_of(field->pairs.begin(), field->pairs.end(), [](const auto& p) { return p->failed; })) {
        for (const auto& p : field->pairs) livePairs.erase(p->record.pair_id);
        observation->stopObserving(field->key);
        fields.erase(field->key);
        return;
      }
      finishPairStorage(pair);
      return;
    }
    case PairStoreOperation::close: {
      PairRecord record = result.record;
      if (result.status == PairStoreStatus::ok && uploader) uploader->upload(record);
      if (result.status != PairStoreStatus::unchanged) {
        record.store_close = result.status == PairStoreStatus::ok      ? "ok"
                             : result.status == PairStoreStatus::noRow ? "no_row"
                                                                       : "error";
        if (result.status != PairStoreStatus::ok) {
          PairCaptureDiagnostic diagnostic;
          diagnostic.stage = "store_close";
          diagnostic.status = "failed";
          diagnostic.reason = "store_error";
          diagnostic.dictationId = record.dictation_id;
          diagnostic.audioId = record.audio_id;
          diagnostic.pairId = record.pair_id;
          telemetry.reportDiagnostic(diagnostic);
        }
        if (!pair->closedByTermination) reportClosedPair(record);
      }
      livePairs.erase(pair->record.pair_id);
      return;
    }
    default:
      return;
  }
}

void PairCaptureCoordinator::State::finishPairStorage(const std::shared_ptr<Pair>& pair) {
  if (pair->failed && pair->closed) {
    livePairs.erase(pair->record.pair_id);
    return;
  }
  if (!pair->failed && pair->closed && (pair->stored || suspended) && !pair->closeSubmitted) {
    pair->closeSubmitted = true;
    submitToStore(PairStoreOperation::close, pair->record);
  }
}

void PairCaptureCoordinator::State::rememberRejected(const std::string& id) {
  if (rejectedIds.size() < maxRejectedEventIds) rejectedIds.insert(id);
  writeRecordingDiagnostic("stage=pair_transport result=rejected");
}

void PairCaptureCoordinator::State::reportClosedPair(PairRecord record) {
  if (!record.enqueued_at_ms && rejectedIds.count(record.event_uuid) == 0) {
    const auto status = static_cast<std::uint32_t>(telemetry.reportPairClosed(record));
    if (status == 0) {
      record.enqueued_at_ms = pairUnixMs();
      submitToStore(PairStoreOperation::markEnqueued, record);
    } else {
      PairCaptureDiagnostic diagnostic;
      diagnostic.stage = "upload";
      diagnostic.status = "failed";
      diagnostic.reason = status == 1   ? "disabled"
                          : status == 2 ? "identity_changed"
                          : status == 3 ? "queue_full"
                                        : "rejected";
      diagnostic.dictationId = record.dictation_id;
      diagnostic.audioId = record.audio_id;
      diagnostic.pairId = record.pair_id;
      telemetry.reportDiagnostic(diagnostic);
      if (status == 4) rememberRejected(record.event_uuid);
    }
  }
  if (record.flagged_at_ms && !record.flag_enqueued_at_ms && record.flag_event_uuid &&
      rejectedIds.count(*record.flag_event_uuid) == 0) {
    const auto status = static_cast<std::uint32_t>(telemetry.reportPairFlagged(record));
    if (status == 0) {
      record.flag_enqueued_at_ms = pairUnixMs();
      submitToStore(PairStoreOperation::markFlagEnqueued, std::move(record));
    } else if (status == 4) {
      rememberRejected(*record.flag_event_uuid);
    }
  }
}

void PairCaptureCoordinator::State::requestMaintenance() {
  lastMaintenanceMs = pairSteadyMs();
  submitToStore(PairStoreOperation::purge, PairRecord{});
  submitToStore(PairStoreOperation::repairAndList, PairRecord{});
}

}  // namespace murmurquill::pairs
