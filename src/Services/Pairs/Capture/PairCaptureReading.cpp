// Reading processing and voice-edit tracking of the pair capture coordinator: what one
// observation of a watched field changes in the field, its pairs and its trackers.

#include <algorithm>

#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Text/UnicodeText.h"
#include "Services/Pairs/Capture/PairCaptureState.h"
#include "Services/Pairs/Capture/PairTextCapture.h"

namespace murmurquill::pairs {

namespace {

constexpr std::size_t contextGraphemes = 40;
constexpr std::size_t maxStagedGraphemes = 200;
constexpr std::int64_t afterInputDelayMs = 100;
constexpr std::uint64_t minReadWindowBudget = 4000;

bool keySetsUserEdited(PairKeyKind kind) {
  return kind == PairKeyKind::undo || kind == PairKeyKind::paste || kind == PairKeyKind::typing ||
         kind == PairKeyKind::newline;
}

bool keyDiscardsEdit(PairKeyKind kind) { return kind == PairKeyKind::deletion || keySetsUserEdited(kind); }

std::u16string canonicalOrEmpty(std::u16string_view text) { return canonicalFormOf(text).value_or(u""); }

std::size_t graphemeCount(std::u16string_view text) {
  try {
    const auto boundaries = graphemeBoundaries(text);
    return boundaries.empty() ? 0 : boundaries.size() - 1;
  } catch (...) {
    // Without grapheme boundaries each UTF-16 unit counts as one: never fewer than there are.
    return text.size();
  }
}

}  // namespace

bool PairCaptureCoordinator::State::isAwaitingNestedInsertion(const Field& field) const {
  for (const auto& [key, p] : pending) {
    if (p.hasDetails && !p.pair && p.skipReason.empty() && p.target.window == field.target.window &&
        p.target.application.processId == field.target.application.processId) {
      return true;
    }
  }
  return false;
}

void PairCaptureCoordinator::State::processFieldRead(Field& field, FieldRead r) {
  if (field.closeTracker.decided()) return;
  if (field.pairs.empty() || (r.kind != FieldReadKind::newDictation && isAwaitingNestedInsertion(field))) {
    if (field.pendingReads.size() >= maxQueuedReadings) {
      field.pendingReads.erase(field.pendingReads.begin());
      field.overflow = true;
    }
    field.pendingReads.push_back(std::move(r));
    trimPendingReads(field, 0);
    return;
  }
  if (r.kind == FieldReadKind::keyPress) {
    field.ownership.noteInput(r.keyKind, r.time);
    if (keySetsUserEdited(r.keyKind)) field.userEdited = true;
    if (r.keyKind != PairKeyKind::send && r.keyKind != PairKeyKind::other) field.lastKeyMs = r.time;
  } else if (r.kind == FieldReadKind::mouseInput) {
    field.ownership.noteInput(PairKeyKind::other, r.time);
  }
  if (r.kind == FieldReadKind::newDictation || (r.kind == FieldReadKind::keyPress && keyDiscardsEdit(r.keyKind))) {
    field.pendingEdit.reset();
  }

  if (r.reading) {
    FieldReading& reading = *r.reading;
    const auto& edit = field.pendingEdit;
    const bool overlapsEdit =
        edit && (!edit->applied || !(reading.startMs > edit->appliedMs || reading.endMs < edit->preparedMs));
    bool spansInsertion = false;
    for (const auto& pair : field.pairs) {
      if (pair->openedMs >= reading.startMs && reading.endMs >= pair->insertionStartMs) spansInsertion = true;
    }
    if (overlapsEdit || reading.startMs < field.pairs.front()->openedMs ||
        (field.lastReadingStart && reading.startMs < *field.lastReadingStart) || spansInsertion) {
      return;
    }
    field.lastReadingStart = reading.startMs;
    reading.sequence = ++field.readingSequence;

    if (reading.rebind && reading.elementKey && !reading.elementIdentity.empty()) {
      field.elementIdentity = reading.elementIdentity;
      field.target.elementKey = reading.elementKey;
    }
    if (!reading.fieldRole.empty()) {
      field.fieldRole = reading.fieldRole;
      field.closeTracker.setFieldRole(field.fieldRole);
    }
    if (!reading.boundRole.empty()) field.boundRole = reading.boundRole;
    if (!isWellFormedUtf16(reading.text)) {
      reading.text.clear();
      reading.caret.reset();
      reading.status = 3;
      reading.statusReason = "invalid_text";
    } else if (reading.status == 0 && classifyBlankText(reading.text) != "none") {
      reading.status = 1;
    }
    if (reading.valueText && !isWellFormedUtf16(*reading.valueText)) reading.valueText.reset();
    filterRestoredDraft(field, reading);
    const std::u16string h = reading.status == 0 ? canonicalOrEmpty(reading.text) : std::u16string();
    reading.ownershipFrame = field.ownership.update(reading);
    checkStagedTexts(field, reading, h);
    if (field.pendingEdit && reading.startMs >= field.pendingEdit->preparedMs && reading.status <= 1 &&
        field.ownership.isCompletedEditKey(field.pendingEdit->session)) {
      const PendingEdit e = *field.pendingEdit;
      applyVoiceEdit(field, e.session, e.selected, e.replacement, reading);
      if (!fieldOf(field.key)) return;
    }
    if (reading.ownershipFrame && field.ownership.currentFrame() &&
        field.ownership.currentFrame()->sequence == reading.sequence) {
      reading.ownershipFrame = field.ownership.currentFrame();
    }

    bool anchorsChanged = false;
    for (const auto& pair : field.pairs) {
      if (pair->openedMs > reading.startMs) continue;
      PairRecord& rec = pair->record;
      if (reading.ownershipFrame && reading.ownershipFrame->soleOwner == rec.pair_id) pair->wholeField = true;
      rec.bound_role = field.boundRole;
      rec.field_role = field.fieldRole;
      ++rec.counters["value_reads"];
      if (reading.rebind) ++rec.counters["rebind_count"];
      if (reading.reason == "poll") ++rec.counters["poll_ticks"];
      rec.read_latency_ms_max = std::max(rec.read_latency_ms_max, reading.endMs - reading.startMs);
      if (!reading.readPath.empty()) {
        rec.read_path = reading.readPath;
        rec.element_role = reading.elementRole;
      }
      if (reading.reason == "notification") rec.observe_mode = "uia_observer_with_polling";
      if (reading.status != 0 || !rec.t0 || rec.t0->empty()) continue;
      const std::u16string t = canonicalOrEmpty(*rec.t0);
      // The staged text's canonical form, for both tests of it below.
      const std::u16string s = pair->stagedText ? canonicalOrEmpty(*pair->stagedText) : std::u16string();
      const bool noKeySinceOpen = !field.lastKeyMs || *field.lastKeyMs < pair->openedMs;
      if (pair->stagedPresent && reading.completeRead && !t.empty() && h == t && noKeySinceOpen &&
          pair->target.text.selectedText.empty()) {
        const bool contained = t.find(s) != std::u16string::npos;
        const bool reset = (s.size() > t.size() || !contained) || !rec.pre_context;
        if (reset) {
          // The whole reading is the dictation: empty contexts say nothing on their own, so the
          // pair is marked as the field's only content, or words typed after it later would fall
          // outside its final text.
          rec.pre_context = u"";
          rec.post_context = u"";
          rec.anchor_context_source = "baseline_search";
          pair->wholeField = true;
        }
      }
      if (!pair->stagedText || s != h) {
        pair->stagedPresent = false;
        pair->stagedText.reset();
      }
      if (!rec.t0_seen && !t.empty() && h.find(t) != std::u16string::npos) {
        rec.t0_seen = true;
        rec.t0_first_seen_ms = std::max<std::int64_t>(0, reading.endMs - pair->openedMs);
      }
      const auto unique = findUniqueOccurrence(reading.text, *rec.t0);
      if (unique && unique->length == rec.t0->size() && !rec.pre_context) {
        const std::uint64_t n = unique->start;
        const std::uint64_t end = n + rec.t0->size();
        const std::u16string_view text = reading.text;
        if (!(n == 0 && !reading.completeRead))
          rec.pre_context = trailingGraphemes(text.substr(0, n), contextGraphemes);
        if (!(end == text.size() && !reading.completeRead)) {
          rec.post_context = leadingGraphemes(text.substr(end), contextGraphemes);
        }
        rec.anchor_context_source = "baseline_search";
        const std::optional<std::uint64_t> anchor =
            reading.windowOffset ? std::optional(n + *reading.windowOffset) : std::nullopt;
        if (anchor != pair->anchor) anchorsChanged = true;
        pair->anchor = anchor;
        pair->wholeField = reading.completeRead && n == 0 && end == text.size();
      }
    }
    if (anchorsChanged) updateReadWindow(field);
  }

  const std::optional<CloseRequest> candidate = field.closeTracker.candidate();
  const TrackerStep step = field.closeTracker.handleFieldRead(r);
  if (step.readNow) {
    observation->requestRead(field.key, r.kind == FieldReadKind::otherApplication ? "on_switch" : "on_key", 0);
  }
  for (const auto delay : step.followUpDelaysMs) {
    observation->requestRead(field.key, delay == afterInputDelayMs ? "after_input" : "reconcile", delay);
  }
  if (step.decision) {
    const auto self = fieldOf(field.key);
    if (self.get() == &field) closeField(self, *step.decision, candidate, r.time);
  }
}

void PairCaptureCoordinator::State::trimPendingReads(Field& field, std::uint64_t extra) {
  std::uint64_t total = field.ownership.budgetInUse() + extra;
  for (auto& queued : field.pendingReads) {
    if (!queued.reading || queued.reading->text.empty()) continue;
    FieldReading& reading = *queued.reading;
    if (reading.text.size() > maxQueuedReadingUnits || total + reading.text.size() > maxQueuedBudgetUnits) {
      reading.text.clear();
      reading.caret.reset();
      reading.status = 3;
      field.overflow = true;
    } else {
      total += reading.text.size();
    }
  }
}

void PairCaptureCoordinator::State::runPendingReads(Field& field) {
  if (isAwaitingNestedInsertion(field)) return;
  auto queued = std::move(field.pendingReads);
  field.pendingReads.clear();
  if (field.overflow) {
    field.overflow = false;
    FieldReading lost;
    lost.status = 3;
    field.ownership.update(lost);
  }
  const std::string key = field.key;
  for (auto& r : queued) {
    const auto self = fieldOf(key);
    if (!self || self.get() != &field || field.pairs.empty()) return;
    if (r.time < field.pairs.front()->openedMs) continue;
    processFieldRead(field, std::move(r));
  }
}

void PairCaptureCoordinator::State::runAllPendingReads() {
  std::vector<std::string> keys;
  for (const auto& [key, field] : fields) keys.push_back(key);
  for (const auto& key : keys) {
    if (const auto field = fieldOf(key)) runPendingReads(*field);
  }
}

void PairCaptureCoordinator::State::applyVerificationReadback(Pair& pair, const PairReadback& readback) {
  const auto field = fieldOf(pair.fieldKey);
  if (!field) return;
  FieldReading reading;
  reading.status = 0;
  if (isWellFormedUtf16(readback.text) && classifyBlankText(readback.text) != "none") reading.status = 1;
  reading.text = readback.text;
  reading.windowOffset = readback.offset;
  reading.completeRead = readback.complete;
  reading.startMs = readback.startNs / 1000000;
  reading.endMs = readback.endNs / 1000000;
  reading.readPath = readback.readPath;
  if (readback.elementIdentity) {
    reading.elementIdentity = *readback.elementIdentity;
    reading.matchedElement = pair.capturedElement && *pair.capturedElement == *readback.elementIdentity;
  }
  reading.reason = "verification";
  FieldRead r;
  r.kind = FieldReadKind::readFinished;
  r.time = reading.endMs;
  r.keyKind = PairKeyKind::other;
  r.reading = std::move(reading);
  processFieldRead(*field, std::move(r));
}

void PairCaptureCoordinator::State::updateReadWindow(Field& field) {
  std::vector<std::u16string> texts;
  std::uint64_t longest = 0;
  for (const auto& pair : field.pairs) {
    if (!pair->record.t0) continue;
    texts.push_back(*pair->record.t0);
    longest = std::max<std::uint64_t>(longest, pair->record.t0->size());
  }
  field.closeTracker.setOpenT0Texts(std::move(texts));
  if (field.pairs.empty()) return;
  observation->setReadWindow(field.key, field.sequence,
                             PairReadWindow{field.pairs.back()->anchor, std::max(minReadWindowBudget, 4 * longest)});
}

void PairCaptureCoordinator::State::filterRestoredDraft(Field& field, FieldReading& reading) {
  if (reading.rebind) {
    field.recentTexts.clear();
    field.lastValueText.reset();
  }
  if (!reading.completeRead || reading.status != 0) return;
  const auto r = lowerCanonicalOf(reading.text);
  if (!r) return;
  const auto& last = field.closeTracker.lastRead();
  if (reading.valueText && reading.valueText != field.lastValueText) {
    const auto v = lowerCanonicalOf(*reading.valueText);
    if (v && !v->empty()) {
      const auto lastLower = last ? lowerCanonicalOf(last->text) : std::nullopt;
      const bool suppressed = field.recentArmed && lastLower && lastLower->find(*v) != std::u16string::npos;
      bool inT0 = false;
      for (const auto& pair : field.pairs) {
        const auto t = pair->record.t0 ? lowerCanonicalOf(*pair->record.t0) : std::nullopt;
        if (t && t->find(*v) != std::u16string::npos) inT0 = true;
      }
      if (!suppressed && !inT0) rememberRecentText(field, *v);
    }
    field.lastValueText = reading.valueText;
  }
  if (field.userEdited) {
    forgetRecentTextsContaining(field, reading.text);
    field.recentArmed = true;
    const bool afterKey = !field.lastKeyMs || reading.startMs >= *field.lastKeyMs;
    const bool differs = !last || canonicalOrEmpty(last->text) != canonicalOrEmpty(reading.text);
    if (afterKey && differs) field.userEdited = false;
  }
  if (std::find(field.recentTexts.begin(), field.recentTexts.end(), *r) != field.recentTexts.end()) {
    reading.text.clear();
    reading.caret.reset();
    reading.status = 1;
    reading.restoredDraft = true;
  }
}

void PairCaptureCoordinator::State::checkStagedTexts(Field& field, const FieldReading& reading,
                                                     const std::u16string& canonicalReading) {
  if (!reading.completeRead || reading.status != 0) return;
  const auto r = lowerCanonicalOf(reading.text);
  if (!r) return;
  for (const auto& pair : field.pairs) {
    if (!pair->stagedPresent || !pair->stagedText || !pair->record.t0) continue;
    if (field.lastKeyMs && *field.lastKeyMs >= pair->openedMs) continue;
    if (graphemeCount(*pair->stagedText) > maxStagedGraphemes) continue;
    const auto t0Form = canonicalFormOf(*pair->record.t0);
    if (!t0Form || *t0Form != canonicalReading) continue;
    const auto s = lowerCanonicalOf(*pair->stagedText);
    const auto t = lowerCanonicalOf(*pair->record.t0);
    if (!s || !t || s->empty() || *s == *t) continue;
    if (s->size() > r->size() || r->find(*s) == std::u16string::npos) {
      rememberRecentText(field, *s);
      pair->wholeField = true;
    }
  }
}

void PairCaptureCoordinator::State::rememberRecentText(Field& field, const std::u16string& text) {
  if (std::find(field.recentTexts.begin(), field.recentTexts.end(), text) != field.recentTexts.end()) return;
  if (field.recentTexts.size() >= maxRecentTexts) field.recentTexts.erase(field.recentTexts.begin());
  field.recentTexts.push_back(text);
}

void PairCaptureCoordinator::State::forgetRecentTextsContaining(Field& field, const std::u16string& text) {
  const auto needle = lowerCanonicalOf(text);
  if (!needle) return;
  std::erase_if(field.recentTexts, [&](const std::u16string& t) { return t.find(*needle) != std::u16string::npos; });
}

void PairCaptureCoordinator::State::prepareVoiceEdit(Field& field, const PairMutation& m) {
  const std::string session = formatUuid(m.sessionId);
  if (session == field.lastAppliedEdit) return;
  forgetRecentTextsContaining(field, m.insertedText);
  field.pendingEdit.reset();
  const auto& body = field.closeTracker.lastRead();
  const std::int64_t editMs = m.steadyMs();
  std::string result = "ready";
  std::optional<TextSpan> range;
  if (!body || body->status != 0 || editMs < body->endMs || !(body->completeRead || body->windowOffset) ||
      !body->ownershipFrame || body->ownershipFrame != field.ownership.currentFrame()) {
    result = "no_current_body";
  } else if (m.selectionRange) {
    const std::uint64_t base = body->completeRead ? 0 : body->windowOffset.value_or(0);
    const std::uint64_t start = m.selectionRange->start;
    const std::uint64_t length = m.selectionRange->length;
    const std::uint64_t bodyEnd = base + body->text.size();
    if (start < base || start > bodyEnd || length > bodyEnd - start) {
      result = "range_outside_body";
    } else {
      range = TextSpan{start - base, length};
      if (std::u16string_view(body->text).substr(range->start, range->length) != m.selectedText) {
        result = "selected_text_mismatch";
      }
    }
  } else {
    if (isWellFormedUtf16(m.selectedText)) range = findUniqueOccurrence(body->text, m.selectedText);
    if (!range) result = "selection_not_unique";
  }
  if (result == "ready" && !field.ownership.prepareEdit(session, *range, m.insertedText, editMs)) {
    result = "ownership_unavailable";
  }
  if (result == "ready") {
    field.pendingEdit = PendingEdit{session, m.selectedText, m.insertedText, editMs, 0, false};
    observation->requestRead(field.key, "after_input", afterInputDelayMs);
  }
  writeRecordingDiagnostic("stage=pair_edit_prepare session=", session, " result=", result,
                           " body_utf16=", body ? body->text.size() : std::size_t{0},
                           " selected_utf16=", m.selectedText.size(), " replacement_utf16=", m.insertedText.size(),
                           " range_known=", m.selectionRange ? 1 : 0,
                           " range_start=", m.selectionRange ? m.selectionRange->start : 0,
                           " range_length=", m.selectionRange ? m.selectionRange->length : 0);
}

void PairCaptureCoordinator::State::editApplied(Field& field, const PairMutation& m) {
  const std::string session = formatUuid(m.sessionId);
  if (m.resultCode == deliveryResultDelivered || isUnconfirmedDelivery(m.resultCode)) {
    field.userEdited = true;
    field.ownership.supersedeAt(field.pendingEdit ? field.pendingEdit->preparedMs : m.steadyMs());
  }
  if (!field.pendingEdit || field.pendingEdit->session != session) return;
  if (m.resultCode == deliveryResultDelivered) {
    field.pendingEdit->appliedMs = m.steadyMs();
    field.pendingEdit->applied = true;
    field.closeTracker.noteOwnMutation(std::nullopt, field.pendingEdit->preparedMs,
                                       field.pendingEdit->replacement != field.pendingEdit->selected);
    observation->requestRead(field.key, "after_input", afterInputDelayMs);
  } else {
    field.pendingEdit.reset();
    field.ownership.cancelEdit(session);
  }
}

void PairCaptureCoordinator::State::editVerified(Field& field, const PairMutation& m) {
  const std::string session = formatUuid(m.sessionId);
  if (!field.pendingEdit || field.pendingEdit->session != session || !field.pendingEdit->applied) return;
  if (m.verificationStatus == "verified") {
    applyVoiceEdit(field, session, m.selectedText, m.insertedText, std::nullopt);
  } else {
    field.closeTracker.noteOwnMutation(std::nullopt, field.pendingEdit->preparedMs,
                                       field.pendingEdit->replacement != field.pendingEdit->selected);
  }
}

void PairCaptureCoordinator::State::applyVoiceEdit(Field& field, const std::string& session,
                                                   const std::u16string& selected, const std::u16string& replacement,
                                                   std::optional<FieldReading> reading) {
  const bool samePending = field.pendingEdit && field.pendingEdit->session == session;
  if (session == field.lastAppliedEdit) {
    if (reading && samePending) {
      field.closeTracker.noteOwnMutation(reading, field.pendingEdit->preparedMs, selected != replacement);
      field.pendingEdit.reset();
    }
    return;
  }
  const std::int64_t editMs = samePending ? field.pendingEdit->preparedMs : pairSteadyMs();
  if (!reading) field.closeTracker.noteOwnMutation(std::nullopt, editMs, selected != replacement);
  field.lastAppliedEdit = session;
  const std::optional<std::string> target =
      reading ? field.ownership.editTargetFor(session) : [&]() -> std::optional<std::string> {
    const auto owner = field.ownership.pendingEditOwner(session);
    if (!owner) return std::nullopt;
    return owner->pairId;
  }();
  const auto touched = field.ownership.pairsEditedBy(session);
  for (const auto& pair : field.pairs) {
    const bool isTarget = target && *target == pair->record.pair_id;
    const bool isTouched = std::find(touched.begin(), touched.end(), pair->record.pair_id) != touched.end();
    if (isTarget && isWellFormedUtf16(selected) && isWellFormedUtf16(replacement) &&
        applyEditToT0(pair->record, selected, replacement)) {
      field.ownership.setBaselineRevision(pair->record.pair_id, pair->record.baseline_revision);
    }
    if (isTouched) pair->record.edit_mode_used = true;
    if ((isTarget || isTouched) && pair->settled && !pair->failed) {
      submitToStore(PairStoreOperation::update, pair->record);
    }
  }
  if (!reading && selected == replacement && field.closeTracker.lastRead()) reading = field.closeTracker.lastRead();
  if (reading) {
    const auto current = field.ownership.currentFrame();
    if (current && current->sequence == reading->sequence) reading->ownershipFrame = current;
    field.closeTracker.noteOwnMutation(reading, editMs, selected != replacement);
    field.pendingEdit.reset();
  }
  updateReadWindow(field);
}

}  // namespace murmurquill::pairs
