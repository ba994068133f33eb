#include "Services/Pairs/Capture/PairOwnershipTracker.h"

#include <algorithm>
#include <map>

#include "Services/Foundation/Text/UnicodeText.h"
#include "platform/core/Clock.h"

namespace murmurquill::pairs {
namespace {

using State = PairOwnershipState;

bool hasState(const PairOwnershipFrame& frame, State state) {
  return std::any_of(frame.entries.begin(), frame.entries.end(), [&](const auto& e) { return e.state == state; });
}

bool fitsText(std::size_t size, std::uint64_t start, std::uint64_t length) {
  return start <= size && length <= size - start;
}

bool sameWindow(const std::optional<std::uint64_t>& a, const std::optional<std::uint64_t>& b) { return a == b; }

bool isGraphemeBoundary(std::u16string_view text, std::size_t at) {
  const auto bounds = graphemeBoundaries(text);
  return std::binary_search(bounds.begin(), bounds.end(), at);
}

bool ownsAny(const OwnerMap& map, std::int64_t owner) { return std::find(map.begin(), map.end(), owner) != map.end(); }

// Per owner value 0 … entries, the text of the units it owns; -1 units are skipped.
std::vector<std::u16string> ownedTexts(std::u16string_view text, const OwnerMap& map, std::size_t entries) {
  std::vector<std::u16string> texts(entries + 1);
  for (std::size_t u = 0; u < map.size() && u < text.size(); ++u) {
    if (map[u] >= 0 && static_cast<std::size_t>(map[u]) <= entries) texts[map[u]].push_back(text[u]);
  }
  return texts;
}

class MicrosTimer {
 public:
  explicit MicrosTimer(std::int64_t& out) : out_(out), start_(platform::steadyNowNs()) {}
  ~MicrosTimer() { out_ = (platform::steadyNowNs() - start_) / 1000; }
  MicrosTimer(const MicrosTimer&) = delete;
  MicrosTimer& operator=(const MicrosTimer&) = delete;

 private:
  std::int64_t& out_;
  std::int64_t start_;
};

}  // namespace

void PairOwnershipTracker::addLive(const PairOwnershipFramePtr& frame) { live_.push_back(frame); }

std::uint64_t PairOwnershipTracker::liveFrameUnits() {
  std::erase_if(live_, [](const auto& weak) { return weak.expired(); });
  std::uint64_t units = 0;
  for (const auto& weak : live_) {
    if (const auto frame = weak.lock()) units += frame->text.size();
  }
  return units;
}

std::uint64_t PairOwnershipTracker::budgetInUse() {
  std::uint64_t units = pendingEdit_ ? pendingEdit_->replacement.size() : 0;
  for (const auto& insertion : insertions_) {
    units += insertion.t0.size() + (insertion.stagedText ? insertion.stagedText->size() : 0);
  }
  return units + liveFrameUnits();
}

std::uint64_t PairOwnershipTracker::updateSum(const PairOwnershipFrame& f) {
  std::uint64_t units = (pendingEdit_ ? pendingEdit_->replacement.size() : 0) + f.text.size() + liveFrameUnits();
  for (std::size_t i = 0; i < insertions_.size() && i < f.entries.size(); ++i) {
    if (f.entries[i].state != State::awaitingEvidence) continue;
    units += insertions_[i].t0.size() + (insertions_[i].stagedText ? insertions_[i].stagedText->size() : 0);
  }
  return units;
}

void PairOwnershipTracker::loseContinuityForBudget() {
  continuityLost_ = true;
  ++counters_.budgetFailures;
}

std::size_t PairOwnershipTracker::awaitingCount() const {
  std::size_t count = 0;
  for (std::size_t i = 0; i < insertions_.size(); ++i) {
    if (insertions_[i].supersededAtMs) continue;
    if (!current_ || i >= current_->entries.size() || current_->entries[i].state == State::awaitingEvidence) ++count;
  }
  return count;
}

bool PairOwnershipTracker::registerInsertion(TrackedInsertion insertion) {
  if (insertions_.size() >= maxTrackedInsertions || insertion.t0.size() > maxOwnershipTextUnits) {
    loseContinuityForBudget();
    return false;
  }
  if (insertion.t0.empty() || insertion.pairId.empty() || !isWellFormedUtf16(insertion.t0)) {
    continuityLost_ = true;
    return false;
  }
  if (insertion.stagedText &&
      (insertion.stagedText->size() > maxOwnershipTextUnits || !isWellFormedUtf16(*insertion.stagedText))) {
    insertion.stagedText.reset();
  }
  if (insertion.stagedRange &&
      (!insertion.stagedText ||
       !fitsText(insertion.stagedText->size(), insertion.stagedRange->start, insertion.stagedRange->length))) {
    insertion.stagedRange.reset();
  }
  if (insertion.preContext && insertion.preContext->size() > maxContextUnits) insertion.preContext.reset();
  if (insertion.postContext && insertion.postContext->size() > maxContextUnits) insertion.postContext.reset();
  for (const auto& existing : insertions_) {
    if (existing.pairId == insertion.pairId) return false;
  }
  if (awaitingCount() >= maxAwaitingInsertions) {
    loseContinuityForBudget();
    return false;
  }
  const auto staged = insertion.stagedText ? insertion.stagedText->size() : 0;
  if (budgetInUse() + insertion.t0.size() + staged > maxOwnershipBudgetUnits) {
    loseContinuityForBudget();
    return false;
  }
  const auto start = insertion.insertionStartMs.value_or(insertion.openedMs);
  for (auto& existing : insertions_) {
    if (existing.openedMs <= start && !existing.supersededAtMs) existing.supersededAtMs = start;
  }
  insertion.supersededAtMs.reset();
  insertions_.push_back(std::move(insertion));
  pendingEdit_.reset();
  evidence_.reset();
  undoPending_ = false;
  return true;
}

void PairOwnershipTracker::noteInput(PairKeyKind kind, std::int64_t timeMs) {
  const bool quiet = kind == PairKeyKind::send || kind == PairKeyKind::other;
  if (!current_) {
    if (!quiet) lastTypingMs_ = timeMs;
  } else if (kind == PairKeyKind::undo) {
    lastTypingMs_ = timeMs;
  } else if (!quiet) {
    if (hasState(*current_, State::uncertain)) undo_.clear();
    lastTypingMs_ = timeMs;
  }
  const auto evidenceKind = kind == PairKeyKind::send ? PairKeyKind::newline : kind;
  const bool usable = evidenceKind == PairKeyKind::deletion || evidenceKind == PairKeyKind::paste ||
                      evidenceKind == PairKeyKind::typing || evidenceKind == PairKeyKind::newline;
  if (usable && current_ && !continuityLost_ && lastInputMs_ <= current_->endMs && current_->endMs <= timeMs) {
    if (!(kind == PairKeyKind::send && evidence_)) evidence_ = InputEvidence{current_, timeMs, evidenceKind};
  } else if (!(usable && (kind == PairKeyKind::send ||
                          (evidence_ && evidence_->kind == PairKeyKind::typing && kind == PairKeyKind::typing)))) {
    evidence_.reset();
  }
  lastInputMs_ = timeMs;
  if (kind == PairKeyKind::undo) {
    undoMs_ = timeMs;
    undoPending_ = true;
    return;
  }
  if (!quiet) {
    undoPending_ = false;
    pendingEdit_.reset();
  }
}

PairOwnershipFramePtr PairOwnershipTracker::update(const FieldReading& reading) {
  ++counters_.updates;
  MicrosTimer timer(counters_.lastUpdateMicros);
  return runUpdate(reading);
}

bool PairOwnershipTracker::applyKeyEvidence(const PairOwnershipFrame& c, PairOwnershipFrame& f, OwnerMap& m) const {
  const auto k = evidence_->kind;
  const std::u16string_view oldText = c.text;
  const std::u16string_view newText = f.text;
  std::optional<std::size_t> caret;
  if (f.caret && f.caret->length == 0) caret = f.caret->start;
  if (k == PairKeyKind::newline && !f.caret) {
    for (const std::u16string_view needle : {u"\r\n", u"\n", u"\r"}) {
      if (const auto hit = locateInsertedNeedle(oldText, newText, needle)) {
        caret = hit->end();
        break;
      }
    }
  }
  if (oldText == newText || (!caret && !oldText.empty())) return false;
  const std::size_t at = caret.value_or(newText.size());
  if (at > newText.size()) return false;
  std::size_t newlines = 0;
  if (k == PairKeyKind::newline) {
    if (at >= 2 && newText.substr(at - 2, 2) == u"\r\n") {
      newlines = 2;
    } else if (at >= 1 && (newText[at - 1] == u'\n' || newText[at - 1] == u'\r')) {
      newlines = 1;
    }
  }
  std::size_t start = 0;
  std::size_t inserted = at;
  if (k == PairKeyKind::deletion) {
    start = at;
    inserted = 0;
  } else if (k == PairKeyKind::newline) {
    start = at - newlines;
    inserted = newlines;
  }
  const auto signedEnd = static_cast<std::int64_t>(oldText.size()) - static_cast<std::int64_t>(newText.size()) +
                         static_cast<std::int64_t>(at);
  if (signedEnd < 0) return false;
  const auto end = static_cast<std::size_t>(signedEnd);
  if ((k == PairKeyKind::newline && newlines == 0) || start > end || end > oldText.size() || start > at ||
      !isGraphemeBoundary(oldText, end) || !isGraphemeBoundary(newText, at) ||
      newText.substr(0, start) != oldText.substr(0, start) || newText.substr(at) != oldText.substr(end)) {
    return false;
  }
  const OwnerMap p = ownerMap(c);
  OwnerCandidates candidates;
  const bool edgeIsNone = !p.empty() && k != PairKeyKind::newline;
  if (end == start) {
    if (start > 0) {
      candidates.add(p[start - 1]);
    } else if (edgeIsNone) {
      candidates.add(noOwner);
    }
    if (start < p.size()) {
      candidates.add(p[start]);
    } else if (edgeIsNone) {
      candidates.add(noOwner);
    }
    if (p.empty()) {
      for (std::size_t i = 0; i < f.entries.size(); ++i) {
        if (f.entries[i].cleared) candidates.add(static_cast<std::int64_t>(i + 1));
      }
    }
  } else {
    for (auto u = start; u < end; ++u) candidates.add(p[u]);
  }
  if (k != PairKeyKind::deletion && k != PairKeyKind::newline && end <= at &&
      newText.substr(0, end) == oldText.substr(0, end)) {
    if (end > 0) {
      candidates.add(p[end - 1]);
    } else if (!p.empty()) {
      candidates.add(noOwner);
    }
    if (end < p.size()) {
      candidates.add(p[end]);
    } else if (!p.empty()) {
      candidates.add(noOwner);
    }
  }
  const auto owner = candidates.resolve();
  if (owner == unknownOwner) {
    for (const auto pair : candidates.pairs()) markUncertain(f, pair);
  }
  m = p;
  spliceOwnerMap(m, start, end - start, inserted, owner);
  return true;
}

bool PairOwnershipTracker::applyVoiceEdit(const FieldReading& reading, PairOwnershipFrame& f, OwnerMap& m) {
  const auto& edit = *pendingEdit_;
  const auto& b = *edit.base;
  if (b.completeRead != f.completeRead || !sameWindow(b.windowOffset, f.windowOffset) ||
      b.entries.size() != f.entries.size() || reading.startMs < edit.timeMs) {
    return false;
  }
  const std::u16string_view oldText = b.text;
  const std::u16string_view newText = f.text;
  const auto s = edit.selection.start;
  const auto l = edit.selection.length;
  const auto t = oldText.size() - (s + l);
  if (newText.size() < s + t || newText.substr(0, s) != oldText.substr(0, s) ||
      !newText.ends_with(oldText.substr(s + l))) {
    return false;
  }
  const auto middle = newText.substr(s, newText.size() - t - s);
  bool match = equalByLineBreakForm(middle, edit.replacement);
  if (!match && f.completeRead && t == 0) {
    const auto trimmed = withoutTrailingLineBreak(edit.replacement);
    match = trimmed && !trimmed->empty() && equalByLineBreakForm(middle, *trimmed);
  }
  if (!match || (oldText == newText && oldText.substr(s, l) != edit.replacement)) return false;
  const OwnerMap p = ownerMap(b);
  f.entries = b.entries;
  lastEditPairs_ = pairsEditedBy(edit.sessionKey);
  completedEditKey_ = edit.sessionKey;
  editTarget_.reset();
  std::int64_t owner = unknownOwner;
  if (l > 0) {
    const bool same = std::all_of(p.begin() + s, p.begin() + s + l, [&](auto o) { return o == p[s]; });
    if (!same) {
      for (auto u = s; u < s + l; ++u) markUncertain(f, p[u]);
    } else {
      owner = p[s];
      if (owner >= 1) editTarget_ = f.entries[static_cast<std::size_t>(owner - 1)].pairId;
    }
  }
  m = p;
  spliceOwnerMap(m, s, l, middle.size(), owner);
  pendingEdit_.reset();
  return true;
}

bool PairOwnershipTracker::mayAnchor(std::size_t i, const FieldReading& reading, const PairOwnershipFrame& f) const {
  const auto& insertion = insertions_[i];
  return f.entries[i].state == State::awaitingEvidence &&
         (!insertion.supersededAtMs || reading.endMs < *insertion.supersededAtMs) &&
         insertion.openedMs <= reading.startMs && (!lastTypingMs_ || *lastTypingMs_ < insertion.openedMs);
}

bool PairOwnershipTracker::anchorAgainstCurrent(const FieldReading& reading, PairOwnershipFrame& f, OwnerMap& m) {
  const auto& c = *current_;
  for (std::size_t i = 0; i < insertions_.size(); ++i) {
    const auto& insertion = insertions_[i];
    if (!mayAnchor(i, reading, f)) continue;
    if (!(c.endMs <= insertion.openedMs || !insertion.stagedText || *insertion.stagedText == c.text)) continue;
    const auto location = locateInsertion(insertion, c.text, reading);
    if (!location) continue;
    m = ownerMap(c);
    spliceOwnerMap(m, location->start, location->baseLength, location->newLength, static_cast<std::int64_t>(i + 1));
    f.entries[i].state = State::tracking;
    undo_.clear();
    return true;
  }
  return false;
}

void PairOwnershipTracker::anchoringPass(const FieldReading& reading, PairOwnershipFrame& f, OwnerMap& m) {
  if (current_ && continuityLost_) return;
  for (std::size_t i = 0; i < insertions_.size(); ++i) {
    const auto& insertion = insertions_[i];
    if (!mayAnchor(i, reading, f)) continue;
    std::optional<TextSpan> span;
    if (insertion.stagedText) {
      if (const auto location = locateInsertion(insertion, *insertion.stagedText, reading)) {
        span = TextSpan{location->start, location->newLength};
      }
    }
    if (!span && insertion.fieldEmptyAtInsert.value_or(false) && reading.completeRead &&
        canonicallyEqual(insertion.t0, f.text)) {
      span = TextSpan{0, f.text.size()};
    }
    if (!span && insertion.verified && reading.completeRead && canonicallyEqual(insertion.t0, f.text) &&
        (!insertion.stagedText || !canonicallyEqual(*insertion.stagedText, insertion.t0))) {
      span = TextSpan{0, f.text.size()};
    }
    if (!span && insertion.verified) span = locateByNeighbours(insertion, reading);
    if (!span || !fitsText(m.size(), span->start, span->length)) continue;
    const auto first = m.begin() + static_cast<std::ptrdiff_t>(span->start);
    const auto last = first + static_cast<std::ptrdiff_t>(span->length);
    if (!std::all_of(first, last, [](auto o) { return o == noOwner; })) continue;
    std::fill(first, last, static_cast<std::int64_t>(i + 1));
    f.entries[i].state = State::tracking;
  }
}

void PairOwnershipTracker::conflictCheck(const PairOwnershipFrame& c, PairOwnershipFrame& f, const OwnerMap& m) const {
  const OwnerMap p = ownerMap(c);
  const auto entries = f.entries.size();
  const auto before = ownedTexts(c.text, p, entries);
  const auto after = ownedTexts(f.text, m, entries);
  std::size_t differing = 0;
  for (std::size_t k = 0; k <= entries; ++k) differing += before[k] != after[k] ? 1 : 0;
  if (differing > 1) {
    for (std::size_t k = 1; k <= entries; ++k) {
      if (before[k] != after[k]) markUncertain(f, static_cast<std::int64_t>(k));
    }
  }
  for (std::size_t k = 1; k <= entries; ++k) {
    if (f.entries[k - 1].state != State::tracking) continue;
    const auto canonical = canonicalFormOf(after[k]);
    if (!canonical || !canonical->empty()) continue;
    const auto owner = static_cast<std::int64_t>(k);
    const auto first = std::find(p.begin(), p.end(), owner);
    if (first == p.end()) continue;
    const auto last = std::find(p.rbegin(), p.rend(), owner);
    markUncertain(f, owner);
    if (first != p.begin()) markUncertain(f, *(first - 1));
    if (last != p.rbegin()) markUncertain(f, *(last - 1));
  }
}

PairOwnershipFramePtr PairOwnershipTracker::runUpdate(const FieldReading& reading) {
  if (reading.status >= 2) {
    continuityLost_ = true;
    ++counters_.gaps;
    evidence_.reset();
    undoPending_ = false;
    return nullptr;
  }
  if (reading.text.size() > maxOwnershipTextUnits || !isWellFormedUtf16(reading.text) ||
      reading.endMs < reading.startMs) {
    continuityLost_ = true;
    ++counters_.gaps;
    return nullptr;
  }
  const PairOwnershipFrame* c = current_.get();
  if (c && !(c->sequence < reading.sequence && c->startMs <= reading.startMs)) return nullptr;

  auto f = std::make_shared<PairOwnershipFrame>();
  f->text = reading.text;
  f->sequence = reading.sequence;
  f->startMs = reading.startMs;
  f->endMs = reading.endMs;
  f->windowOffset = reading.windowOffset;
  f->completeRead = reading.completeRead;
  f->elementIdentity = reading.elementIdentity;
  if (reading.caret && fitsText(f->text.size(), reading.caret->start, reading.caret->length)) f->caret = reading.caret;
  const bool sameEntryCount = c && c->entries.size() == insertions_.size();
  for (std::size_t i = 0; i < insertions_.size(); ++i) {
    PairOwnershipEntry entry{insertions_[i].pairId, insertions_[i].baselineRevision, State::awaitingEvidence, false};
    if (c && i < c->entries.size()) {
      entry.state = c->entries[i].state;
      if (sameEntryCount) entry.cleared = c->entries[i].cleared;
    }
    f->entries.push_back(std::move(entry));
  }

  const bool continues =
      c && c->completeRead == f->completeRead &&
      (f->completeRead || (f->windowOffset && c->windowOffset && *f->windowOffset == *c->windowOffset)) &&
      !(!c->elementIdentity.empty() && !f->elementIdentity.empty() && c->elementIdentity != f->elementIdentity);
  if (c && !continues) {
    pendingEdit_.reset();
    evidence_.reset();
    undo_.clear();
  }
  OwnerMap m(f->text.size(), noOwner);
  const bool torn = reading.startMs < lastInputMs_ && lastInputMs_ <= reading.endMs;
  if (torn) f->caret.reset();
  bool assigned = false;
  bool explained = false;

  if (!pendingEdit_ && continues && !continuityLost_ && f->completeRead && f->entries.size() == 1 && c->soleOwner &&
      *c->soleOwner == f->entries[0].pairId) {
    m.assign(f->text.size(), 1);
    f->entries[0].state = f->text.empty() ? State::deletedConfirmed : State::tracking;
    assigned = explained = true;
  } else if (!torn && !continuityLost_ && continues && evidence_ && evidence_->frame == current_ &&
             evidence_->timeMs <= reading.startMs && applyKeyEvidence(*c, *f, m)) {
    assigned = explained = true;
  }

  if (!explained) {
    if (!continues) {
      if (c) {
        ++counters_.gaps;
        m.assign(f->text.size(), unknownOwner);
        for (auto& entry : f->entries) {
          if (entry.state != State::awaitingEvidence) entry.state = State::uncertain;
        }
      }
    } else if (pendingEdit_ && applyVoiceEdit(reading, *f, m)) {
      assigned = true;
    } else if (!continuityLost_ && anchorAgainstCurrent(reading, *f, m)) {
      assigned = true;
    } else if (c->text == f->text) {
      m = ownerMap(*c);
    } else if (!continuityLost_ && undoPending_ && undoMs_ <= reading.startMs && !undo_.empty() &&
               undo_.back()->text == f->text && undo_.back()->entries.size() == f->entries.size()) {
      m = ownerMap(*undo_.back());
      f->entries = undo_.back()->entries;
      undo_.pop_back();
      assigned = true;
    } else {
      transferOwnership(*c, *f, m, continuityLost_, counters_);
    }
  }

  anchoringPass(reading, *f, m);

  if (continues && !assigned && !f->text.empty() && c->text != f->text &&
      (hasState(*c, State::tracking) || hasState(*c, State::deletedConfirmed))) {
    conflictCheck(*c, *f, m);
  }

  for (std::size_t k = 1; k <= f->entries.size(); ++k) {
    auto& entry = f->entries[k - 1];
    const auto owner = static_cast<std::int64_t>(k);
    if (entry.state == State::tracking && !ownsAny(m, owner)) {
      entry.state = State::deletedConfirmed;
      const OwnerMap p = c ? ownerMap(*c) : OwnerMap{};
      entry.cleared = continues && f->completeRead && f->text.empty() && !continuityLost_ &&
                      std::all_of(p.begin(), p.end(), [&](auto o) { return o == owner; });
    } else if (entry.state == State::deletedConfirmed && ownsAny(m, owner)) {
      entry.state = State::tracking;
    }
    if (!f->text.empty()) entry.cleared = false;
  }

  const auto bounds = graphemeBoundaries(f->text);
  for (std::size_t g = 0; g + 1 < bounds.size(); ++g) {
    const auto first = m.begin() + static_cast<std::ptrdiff_t>(bounds[g]);
    const auto last = m.begin() + static_cast<std::ptrdiff_t>(bounds[g + 1]);
    if (std::all_of(first, last, [&](auto o) { return o == *first; })) continue;
    for (auto it = first; it != last; ++it) markUncertain(*f, *it);
    std::fill(first, last, unknownOwner);
  }

  f->runs = buildOwnerRuns(m);
  if (f->runs.size() > maxOwnerRuns) {
    ++counters_.budgetFailures;
    for (auto& entry : f->entries) {
      if (entry.state != State::awaitingEvidence) entry.state = State::uncertain;
    }
    f->runs = {PairOwnershipRun{0, f->text.size(), unknownOwner}};
  }

  const bool fUncertain = hasState(*f, State::uncertain);
  if (fUncertain) {
    ++counters_.ambiguousFrames;
    if (!c || c->text != f->text) undo_.clear();
  }
  if (c && continues && c->text != f->text && (explained || !assigned) && !continuityLost_ &&
      (!fUncertain || (evidence_ && evidence_->frame == current_ &&
                       (evidence_->kind == PairKeyKind::deletion || evidence_->kind == PairKeyKind::paste))) &&
      !hasState(*c, State::uncertain)) {
    undo_.push_back(current_);
  }
  while (undo_.size() > maxUndoFrames) undo_.pop_front();

  if (f->completeRead && f->entries.size() == 1 && !continuityLost_) {
    if (continues && c->soleOwner && *c->soleOwner == f->entries[0].pairId) {
      f->soleOwner = c->soleOwner;
    } else if (f->entries[0].state == State::tracking && !insertions_.front().t0.empty()) {
      const auto& first = insertions_.front();
      bool blankStaged = false;
      if (first.stagedText) {
        std::u16string staged = *first.stagedText;
        std::erase(staged, u'\uFFFC');
        blankStaged = classifyBlankText(staged) != "none";
      }
      if (canonicallyEqual(first.t0, f->text) && (first.fieldEmptyAtInsert.value_or(false) || blankStaged)) {
        f->soleOwner = f->entries[0].pairId;
      }
    }
  }

  while (!undo_.empty() && updateSum(*f) > maxOwnershipBudgetUnits) undo_.pop_front();
  if (updateSum(*f) > maxOwnershipBudgetUnits) {
    loseContinuityForBudget();
    pendingEdit_.reset();
    return nullptr;
  }
  if (!(evidence_ && continues && c->text == f->text && reading.endMs - evidence_->timeMs <= evidenceCarryMs)) {
    evidence_.reset();
  }
  PairOwnershipFramePtr published = f;
  if (evidence_) evidence_->frame = published;
  current_ = published;
  addLive(published);
  for (std::size_t i = 0; i < insertions_.size(); ++i) {
    if (f->entries[i].state == State::awaitingEvidence) continue;
    auto& insertion = insertions_[i];
    insertion.t0.clear();
    insertion.stagedText.reset();
    insertion.stagedRange.reset();
    insertion.preContext.reset();
    insertion.postContext.reset();
  }
  continuityLost_ = false;
  undoPending_ = false;
  return published;
}

bool PairOwnershipTracker::prepareEdit(std::string sessionKey, TextSpan selection, std::u16string replacement,
                                       std::int64_t timeMs) {
  pendingEdit_.reset();
  if (!current_ || continuityLost_ || current_->endMs > timeMs || replacement.size() > maxOwnershipTextUnits) {
    return false;
  }
  if (!fitsText(current_->text.size(), selection.start, selection.length)) return false;
  undo_.clear();
  evidence_.reset();
  if (current_->text.size() - selection.length + replacement.size() > maxOwnershipTextUnits ||
      budgetInUse() + replacement.size() > maxOwnershipBudgetUnits) {
    ++counters_.budgetFailures;
    return false;
  }
  pendingEdit_ = PendingVoiceEdit{std::move(sessionKey), selection, std::move(replacement), timeMs, current_};
  return true;
}

void PairOwnershipTracker::cancelEdit(const std::string& sessionKey) {
  if (pendingEdit_ && pendingEdit_->sessionKey == sessionKey) pendingEdit_.reset();
}

std::optional<PairOwnershipEntry> PairOwnershipTracker::pendingEditOwner(const std::string& sessionKey) const {
  if (!pendingEdit_ || pendingEdit_->sessionKey != sessionKey || pendingEdit_->selection.length == 0) {
    return std::nullopt;
  }
  const auto& base = *pendingEdit_->base;
  const OwnerMap p = ownerMap(base);
  const auto s = pendingEdit_->selection.start;
  const auto k = p[s];
  if (k < 1 || static_cast<std::size_t>(k) > base.entries.size()) return std::nullopt;
  const auto& entry = base.entries[static_cast<std::size_t>(k - 1)];
  if (entry.state != State::tracking) return std::nullopt;
  for (auto u = s; u < s + pendingEdit_->selection.length; ++u) {
    if (p[u] != k) return std::nullopt;
  }
  return entry;
}

std::vector<std::string> PairOwnershipTracker::pairsEditedBy(const std::string& sessionKey) const {
  if (sessionKey == completedEditKey_) return lastEditPairs_;
  std::vector<std::string> pairs;
  if (!pendingEdit_ || pendingEdit_->sessionKey != sessionKey) return pairs;
  const auto& base = *pendingEdit_->base;
  const OwnerMap p = ownerMap(base);
  const auto s = pendingEdit_->selection.start;
  for (auto u = s; u < s + pendingEdit_->selection.length && u < p.size(); ++u) {
    if (p[u] < 1 || static_cast<std::size_t>(p[u]) > base.entries.size()) continue;
    const auto& id = base.entries[static_cast<std::size_t>(p[u] - 1)].pairId;
    if (std::find(pairs.begin(), pairs.end(), id) == pairs.end()) pairs.push_back(id);
  }
  return pairs;
}

std::optional<std::string> PairOwnershipTracker::editTargetFor(const std::string& sessionKey) const {
  if (sessionKey == completedEditKey_ && editTarget_) return editTarget_;
  return std::nullopt;
}

void PairOwnershipTracker::supersedeAt(std::int64_t timeMs) {
  for (auto& insertion : insertions_) {
    if (insertion.openedMs <= timeMs && !insertion.supersededAtMs) insertion.supersededAtMs = timeMs;
  }
}

void PairOwnershipTracker::markInsertion(const std::string& pairId) {
  for (auto& insertion : insertions_) {
    if (insertion.pairId == pairId) insertion.verified = true;
  }
}

void PairOwnershipTracker::setBaselineRevision(const std::string& pairId, std::uint64_t revision) {
  undo_.clear();
  for (auto& insertion : insertions_) {
    if (insertion.pairId == pairId) insertion.baselineRevision = revision;
  }
  if (!current_) return;
  auto copy = std::make_shared<PairOwnershipFrame>(*current_);
  for (auto& entry : copy->entries) {
    if (entry.pairId == pairId) entry.baselineRevision = revision;
  }
  if (copy->text.size() + budgetInUse() <= maxOwnershipBudgetUnits) {
    PairOwnershipFramePtr published = std::move(copy);
    if (pendingEdit_ && pendingEdit_->base == current_) pendingEdit_->base = published;
    current_ = published;
    addLive(published);
  } else {
    current_.reset();
    loseContinuityForBudget();
  }
}

void PairOwnershipTracker::removePair(std::string pairId) {
  const auto removed = std::find_if(insertions_.begin(), insertions_.end(),
                                    [&](const auto& insertion) { return insertion.pairId == pairId; });
  if (removed == insertions_.end()) return;
  insertions_.erase(removed);
  std::map<const PairOwnershipFrame*, PairOwnershipFramePtr> memo;
  auto remap = [&](const PairOwnershipFramePtr& frame) -> PairOwnershipFramePtr {
    if (!frame) return frame;
    const auto& old = frame->entries;
    if (std::none_of(old.begin(), old.end(), [&](const auto& e) { return e.pairId == pairId; })) return frame;
    if (const auto found = memo.find(frame.get()); found != memo.end()) return found->second;
    auto copy = std::make_shared<PairOwnershipFrame>(*frame);
    copy->entries.clear();
    for (const auto& insertion : insertions_) {
      const auto match =
          std::find_if(old.begin(), old.end(), [&](const auto& e) { return e.pairId == insertion.pairId; });
      copy->entries.push_back(match != old.end() ? *match
                                                 : PairOwnershipEntry{insertion.pairId, insertion.baselineRevision,
                                                                      State::awaitingEvidence, false});
    }
    for (auto& run : copy->runs) {
      if (run.owner < 1) continue;
      const auto index = static_cast<std::size_t>(run.owner - 1);
      run.owner = unknownOwner;
      if (index >= old.size()) continue;
      for (std::size_t i = 0; i < insertions_.size(); ++i) {
        if (insertions_[i].pairId == old[index].pairId) {
          run.owner = static_cast<std::int64_t>(i + 1);
          break;
        }
      }
    }
    PairOwnershipFramePtr published = std::move(copy);
    memo.emplace(frame.get(), published);
    addLive(published);
    return published;
  };
  current_ = remap(current_);
  for (auto& frame : undo_) frame = remap(frame);
  if (pendingEdit_) pendingEdit_->base = remap(pendingEdit_->base);
  if (evidence_) evidence_->frame = remap(evidence_->frame);
  while (!undo_.empty() && budgetInUse() > maxOwnershipBudgetUnits) undo_.pop_front();
  if (budgetInUse() > maxOwnershipBudgetUnits) {
    current_.reset();
    pendingEdit_.reset();
    evidence_.reset();
    loseContinuityForBudget();
  }
}

}  // namespace murmurquill::pairs
