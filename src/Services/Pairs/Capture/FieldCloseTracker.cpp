#include "Services/Pairs/Capture/FieldCloseTracker.h"

#include <algorithm>
#include <set>

#include "Services/Hotkeys/Shortcuts/OwnInputMarker.h"
#include "Services/Pairs/Capture/PairText.h"

namespace murmurquill::pairs {
namespace {

constexpr std::int64_t sendWindowMs = 500;
constexpr std::int64_t resetCandidateMs = 3000;
constexpr std::int64_t focusLossMs = 2000;
constexpr std::int64_t appSwitchMs = 300;
constexpr std::int64_t freshReadMs = 2000;
constexpr std::uint32_t unreadableLimit = 6;

bool isTypingKey(std::uint32_t vk) {
  return (vk >= 0x30 && vk <= 0x5A) || (vk >= 0x60 && vk <= 0x6F) || vk == 0x20 || (vk >= 0xBA && vk <= 0xE2) ||
         vk == 0xE5 || vk == 0xE7;
}

bool isModifierKey(std::uint32_t vk) { return (vk >= 16 && vk <= 18) || (vk >= 160 && vk <= 165); }

bool onlyLineBreaks(std::u16string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char16_t u) { return u == u'\r' || u == u'\n'; });
}

// What `after` holds beyond `before` once their common prefix and then common suffix are removed.
std::u16string_view changedPart(std::u16string_view before, std::u16string_view after) {
  std::size_t prefix = 0;
  while (prefix < before.size() && prefix < after.size() && before[prefix] == after[prefix]) ++prefix;
  before.remove_prefix(prefix);
  after.remove_prefix(prefix);
  std::size_t suffix = 0;
  while (suffix < before.size() && suffix < after.size() &&
         before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix]) {
    ++suffix;
  }
  return after.substr(0, after.size() - suffix);
}

}  // namespace

PairKeyKind classifyKey(std::uint32_t vk, KeyModifiers m) {
  if (vk == 0x0D) return (m.shift || m.alt) ? PairKeyKind::newline : PairKeyKind::send;
  if (vk == 0x08 || vk == 0x2E) return PairKeyKind::deletion;
  if (vk == 0x58 && m.ctrl && !m.shift && !m.alt && !m.altGr) return PairKeyKind::deletion;
  if (m.ctrl && !m.alt) {
    if (vk == 0x5A || vk == 0x59) return PairKeyKind::undo;
    if (vk == 0x56) return PairKeyKind::paste;
  }
  if (vk == 0x2D && m.shift && !m.ctrl && !m.alt && !m.altGr) return PairKeyKind::paste;
  if ((m.ctrl || m.alt) && !m.altGr) return PairKeyKind::command;
  if (vk >= 0x70 && vk <= 0x87) return PairKeyKind::command;
  if (isTypingKey(vk)) return PairKeyKind::typing;
  return PairKeyKind::other;
}

PairKeyKind classifyPairKey(std::uint32_t virtualKey, std::uint32_t bits) {
  return classifyKey(virtualKey, KeyModifiers{(bits & (1u << 0)) != 0, (bits & (1u << 8)) != 0,
                                              (bits & (1u << 16)) != 0, (bits & (1u << 24)) != 0});
}

std::optional<PairKeyKind> classifyUserKey(std::uint32_t virtualKey, KeyModifiers modifiers,
                                           std::uint64_t extraInformation) {
  // The application's own pastes and typing carry the marker that text delivery puts on them.
  if (extraInformation == ownInputMarker || isModifierKey(virtualKey)) return std::nullopt;
  return classifyKey(virtualKey, modifiers);
}

FieldCloseTracker::FieldCloseTracker(bool enterMaySend, bool chatRole, std::int64_t interval,
                                     std::vector<std::u16string> openT0Texts)
    : enterMaySend_(enterMaySend), chatRole_(chatRole), interval_(interval), openT0Texts_(std::move(openT0Texts)) {}

void FieldCloseTracker::setFieldRole(std::string_view fieldRole) {
  enterMaySend_ = fieldRole == "chat" || fieldRole == "browser_text" || fieldRole == "code_app";
  chatRole_ = fieldRole == "chat";
}

void FieldCloseTracker::setOpenT0Texts(std::vector<std::u16string> texts) { openT0Texts_ = std::move(texts); }

std::optional<CloseRequest> FieldCloseTracker::candidate() const {
  if (!candidate_) return std::nullopt;
  return candidate_->request;
}

void FieldCloseTracker::record(const FieldReading& reading, bool cleared) {
  lastRead_ = reading;
  lastReadCleared_ = cleared;
}

bool FieldCloseTracker::openT0Present(std::u16string_view text) const {
  const auto canonical = decodeReadbackText(text);
  if (canonical.empty()) return false;
  return std::any_of(openT0Texts_.begin(), openT0Texts_.end(), [&](const std::u16string& t0) {
    const auto open = decodeReadbackText(t0);
    return !open.empty() && canonical.find(open) != std::u16string::npos;
  });
}

CloseRequest FieldCloseTracker::makeDecision(std::string finalSource, std::string closeReason,
                                             const std::optional<FieldReading>& read, std::string timing,
                                             std::int64_t time) const {
  CloseRequest d;
  d.final_source = std::move(finalSource);
  d.close_reason = std::move(closeReason);
  d.read = read;
  d.t1_read_timing = read ? std::move(timing) : std::string("none");
  if (!read) {
    d.read_status = d.final_source == "send" ? "no_trusted_body" : "read_unavailable";
    return d;
  }
  d.read_status = degraded_ ? "degraded" : (time - read->endMs <= freshReadMs ? "ok" : "stale");
  if (lastReadCleared_ && read->isBlank()) {
    d.empty_shape = "confirmed_cleared";
  } else if (read->isPlaceholder()) {
    d.empty_shape = "placeholder";
  } else {
    d.empty_shape = classifyBlankText(read->text);
  }
  return d;
}

TrackerStep FieldCloseTracker::finish(CloseRequest decision) {
  decided_ = true;
  pendingSend_.reset();
  candidate_.reset();
  TrackerStep step;
  step.decision = std::move(decision);
  return step;
}

TrackerStep FieldCloseTracker::confirmSend(std::string_view shape, std::optional<std::string> confirmedBy) {
  auto d = makeDecision("send", "sent", pendingSend_->snapshot, pendingSend_->timing, pendingSend_->sendTime);
  d.send_evidence = "send_key";
  d.send_confirmed_by = std::move(confirmedBy);
  if (shape != "none") d.empty_shape = std::string(shape);
  return finish(std::move(d));
}

TrackerStep FieldCloseTracker::decideCandidate(std::string confirmedBy) {
  auto d = candidate_->request;
  d.send_confirmed_by = std::move(confirmedBy);
  return finish(std::move(d));
}

TrackerStep FieldCloseTracker::handleFieldRead(const FieldRead& event) {
  if (decided_) return {};
  const std::int64_t eventTime =
      event.kind == FieldReadKind::readFinished && event.reading ? event.reading->endMs : event.time;
  if (pendingSend_ && !pendingSend_->late && eventTime >= pendingSend_->sendTime + sendWindowMs) {
    pendingSend_->late = true;
    count("send_chord_dismissed");
  }
  switch (event.kind) {
    case FieldReadKind::readFinished:
      return event.reading ? trackReading(*event.reading) : TrackerStep{};
    case FieldReadKind::keyPress:
      return onKey(event.keyKind, event.time);
    case FieldReadKind::focusReturned:
      focusLoss_.reset();
      focusLossSnapshot_.reset();
      return {};
    case FieldReadKind::focusLeft:
      pendingSend_.reset();
      if (!focusLoss_) {
        focusLoss_ = event.time;
        focusLossSnapshot_ = lastRead_;
      }
      return {};
    case FieldReadKind::destroyed:
      return onDestroyed(event.time);
    case FieldReadKind::otherApplication: {
      if (candidate_) return decideCandidate("left_app");
      if (appSwitch_) return {};
      appSwitch_ = event.time;
      switchSnapshot_ = lastRead_;
      TrackerStep step;
      step.readNow = true;
      return step;
    }
    case FieldReadKind::processQuit:
      if (candidate_) return decideCandidate("app_quit");
      return finish(makeDecision("none", "app_quit", std::nullopt, "none", event.time));
    case FieldReadKind::newDictation:
      pendingSend_.reset();
      if (candidate_) return decideCandidate("new_dictation");
      return {};
    case FieldReadKind::tick:
      return onTick(event.time);
    case FieldReadKind::closeFor:
      return finish(makeDecision("none", event.text, std::nullopt, "none", event.time));
    case FieldReadKind::mouseInput:
      pendingSend_.reset();
      return {};
  }
  return {};
}

TrackerStep FieldCloseTracker::onDestroyed(std::int64_t time) {
  if (candidate_) return decideCandidate("element_destroyed");
  if (pendingSend_ && time <= pendingSend_->sendTime + sendWindowMs) return confirmSend("none", std::nullopt);
  return finish(makeDecision("left_field", "element_destroyed", lastRead_, "pre_destroy_snapshot", time));
}

TrackerStep FieldCloseTracker::onTick(std::int64_t time) {
  if (candidate_ && time >= candidate_->deadline) return decideCandidate("timeout");
  if (appSwitch_ && time - *appSwitch_ >= appSwitchMs) {
    return finish(makeDecision("left_app", "app_switched", switchSnapshot_, "pre_switch_snapshot", *appSwitch_));
  }
  if (focusLoss_ && time - *focusLoss_ >= focusLossMs) {
    if (candidate_) return decideCandidate("timeout");
    return finish(makeDecision("left_field", "focus_left", focusLossSnapshot_, "pre_focus_loss_snapshot", *focusLoss_));
  }
  return {};
}

TrackerStep FieldCloseTracker::onKey(PairKeyKind kind, std::int64_t time) {
  TrackerStep step;
  switch (kind) {
    case PairKeyKind::send: {
      if (candidate_) return decideCandidate("send_key");
      if (focusLoss_) return {};
      PendingSend send;
      send.sendTime = time;
      if (lastRead_ && lastRead_->isContent()) send.snapshot = lastRead_;
      send.timing = "pre_key_snapshot";
      pendingSend_ = std::move(send);
      step.readNow = true;
      step.followUpDelaysMs = {150, 400};
      return step;
    }
    case PairKeyKind::deletion:
    case PairKeyKind::undo:
      pendingSend_.reset();
      lastEditKey_ = time;
      count(kind == PairKeyKind::deletion ? "deletion_key_count" : "undo_key_count");
      step.followUpDelaysMs = {100};
      return step;
    case PairKeyKind::command:
      pendingSend_.reset();
      shortcut_ = time;
      return {};
    case PairKeyKind::paste:
    case PairKeyKind::typing:
    case PairKeyKind::newline:
      pendingSend_.reset();
      if (kind == PairKeyKind::newline) {
        lineBreakChord_ = time;
      } else {
        lineBreakChord_.reset();
      }
      typing_ = time;
      if (candidate_) candidate_->typedSince = true;
      step.followUpDelaysMs = {100};
      return step;
    case PairKeyKind::other:
      return {};
  }
  return {};
}

TrackerStep FieldCloseTracker::trackReading(const FieldReading& r) {
  if (r.sequence <= maxSequence_) return {};
  maxSequence_ = r.sequence;
  if (r.isUnreadable()) {
    count("unavailable_reads");
    ++unavailableCount_;
    invalidElementCount_ = r.statusReason == "invalid_element" ? invalidElementCount_ + 1 : 0;
    // An element that stopped being valid twice in a row is gone.
    if (invalidElementCount_ >= 2) return onDestroyed(r.endMs);
    if (unavailableCount_ < unreadableLimit) return {};
    degraded_ = true;
    if (lastRead_ || candidate_ || (pendingSend_ && (pendingSend_->snapshot || !pendingSend_->late)) || appSwitch_) {
      return {};
    }
    return finish(makeDecision("none", "field_unreadable", std::nullopt, "none", r.endMs));
  }
  unavailableCount_ = 0;
  invalidElementCount_ = 0;
  const std::int64_t grace = std::max<std::int64_t>(interval_ + 500, 1000);
  std::optional<std::int64_t> relevantKey = lastEditKey_;
  if (r.isBlank() && r.text.find_first_of(u"\r\n") != std::u16string::npos && lineBreakChord_ &&
      (!lastEditKey_ || *lastEditKey_ < *lineBreakChord_)) {
    relevantKey = lineBreakChord_;
  }

  if (appSwitch_) {
    const bool onSwitch = r.isBlank() && r.completeRead && relevantKey && *relevantKey <= *appSwitch_ &&
                          r.startMs >= *relevantKey && r.endMs - *relevantKey <= grace;
    if (onSwitch) {
      record(r, true);
      count("empty_reads");
    }
    const bool useRead = r.isContent() || onSwitch;
    return finish(makeDecision("left_app", "app_switched", useRead ? std::optional<FieldReading>(r) : switchSnapshot_,
                               useRead ? "on_switch_read" : "pre_switch_snapshot", *appSwitch_));
  }

  if (candidate_) {
    if (!r.isContent()) return {};
    if (openT0Present(r.text)) {
      candidate_.reset();
      record(r, false);
      count("draft_restored");
      return {};
    }
    if (candidate_->typedSince) return decideCandidate("new_input");
    auto d = makeDecision("none", "context_switch", std::nullopt, "none", r.endMs);
    d.provisional = true;
    return finish(std::move(d));
  }

  if (!r.isContent()) {
    count("empty_reads");
    const std::string shape = r.isPlaceholder() ? std::string("placeholder") : std::string(classifyBlankText(r.text));
    if (pendingSend_ && r.startMs >= pendingSend_->sendTime && !focusLoss_) {
      return confirmSend(shape, pendingSend_->late ? std::optional<std::string>("delayed_reset") : std::nullopt);
    }
    if (relevantKey && r.endMs - *relevantKey <= grace) {
      record(r, true);
      return {};
    }
    if (shortcut_ && r.endMs - *shortcut_ <= grace) {
      unexplainedEmpty_ = r.endMs;
      count("unexplained_empty_ignored");
      return {};
    }
    if (focusLoss_ || !lastRead_ || !lastRead_->isContent()) return {};
    // The field was emptied without a key: a chat composer that sent its draft, or something else.
    Candidate c;
    if (chatRole_) {
      c.request = makeDecision("send", "sent", lastRead_, "pre_reset_snapshot", r.endMs);
      c.request.send_evidence = "reset_without_key";
    } else {
      c.request = makeDecision("none", "field_reset_unexplained", std::nullopt, "none", r.endMs);
    }
    c.deadline = r.endMs + resetCandidateMs;
    candidate_ = std::move(c);
    return {};
  }
  return trackContent(r);
}

TrackerStep FieldCloseTracker::trackContent(const FieldReading& r) {
  bool predates = false;
  bool outdated = false;
  if (pendingSend_ && pendingSend_->snapshot) {
    const auto& snapshot = *pendingSend_->snapshot;
    const std::int64_t sendTime = pendingSend_->sendTime;
    predates = r.endMs <= sendTime;
    if (r.text != snapshot.text) {
      const std::int64_t m = std::max(lastEditKey_.value_or(0), typing_.value_or(0));
      outdated = snapshot.endMs < m && m <= sendTime && r.startMs >= m;
      if (r.startMs >= sendTime) {
        const bool lineBreakOnly = onlyLineBreaks(changedPart(snapshot.text, r.text));
        const auto mine = r.fieldLength();
        const auto theirs = snapshot.fieldLength();
        const bool shrank = !pendingSend_->late && enterMaySend_ && mine && theirs && *mine < *theirs;
        // Enter that only made a new line did not send; a changed text drops the send unless an
        // edit made the snapshot outdated or the field shrank right after the key.
        if (lineBreakOnly || (!outdated && !shrank)) pendingSend_.reset();
      }
    }
  }
  if (lineBreakChord_ && lastRead_ && r.startMs >= *lineBreakChord_ && r.text != lastRead_->text) {
    lineBreakChord_.reset();
  }
  if (unexplainedEmpty_) {
    const std::int64_t emptiedAt = *unexplainedEmpty_;
    unexplainedEmpty_.reset();
    if (!(typing_ && *typing_ > emptiedAt) && !openT0Present(r.text)) {
      return finish(makeDecision("none", "context_switch", std::nullopt, "none", r.endMs));
    }
  }
  if (pendingSend_ && pendingSend_->snapshot && r.startMs >= pendingSend_->sendTime &&
      r.endMs <= pendingSend_->sendTime + sendWindowMs && r.fieldLength()) {
    const std::uint64_t length = *r.fieldLength();
    const auto previous = pendingSend_->snapshot->fieldLength();
    bool collapsed = false;
    if (previous && *previous != 0 && length <= *previous / 5) {
      collapsed = true;
    } else if (previous && length < *previous && length <= 64 && !openT0Present(r.text)) {
      const auto mine = pairTokenTexts(r.text);
      const auto theirsList = pairTokenTexts(pendingSend_->snapshot->text);
      const std::set<std::u16string> distinct(mine.begin(), mine.end());
      const std::set<std::u16string> theirs(theirsList.begin(), theirsList.end());
      const auto shared =
          std::count_if(distinct.begin(), distinct.end(), [&](const std::u16string& t) { return theirs.contains(t); });
      collapsed = distinct.empty() || static_cast<double>(shared) / static_cast<double>(distinct.size()) < 0.3;
    }
    if (collapsed && !outdated) {
      if (enterMaySend_) return confirmSend("none", std::nullopt);
      count("collapse_ignored");
      return {};
    }
  }
  record(r, false);
  if (pendingSend_ && (predates || outdated || (r.reason == "on_key" && r.startMs >= pendingSend_->sendTime))) {
    pendingSend_->snapshot = r;
    pendingSend_->timing = predates ? "pre_key_snapshot" : "on_key_read";
  }
  return {};
}

void FieldCloseTracker::noteOwnMutation(const std::optional<FieldReading>& read, std::int64_t time, bool changed) {
  if (decided_) return;
  const bool cleared = read && read->isBlank();
  const auto startedBefore = [time](const std::optional<FieldReading>& r) { return r && r->startMs < time; };
  if (read) {
    record(*read, false);
  } else if (changed && startedBefore(lastRead_)) {
    lastRead_.reset();
  }
  if (lastRead_ && lastRead_->isBlank()) lastReadCleared_ = true;
  if (pendingSend_) {
    if (!cleared && time <= pendingSend_->sendTime) {
      if (read) {
        pendingSend_->snapshot = read;
        pendingSend_->timing = "on_key_read";
      } else if (changed && startedBefore(pendingSend_->snapshot)) {
        pendingSend_->snapshot.reset();
      }
    } else {
      pendingSend_.reset();
    }
  }
  const auto follow = [&](const std::optional<std::int64_t>& since, std::optional<FieldReading>& snapshot) {
    if (!since) return;
    if (changed && time > *since) {
      snapshot.reset();
    } else if (read) {
      snapshot = read;
    } else if (changed && startedBefore(snapshot)) {
      snapshot.reset();
    }
  };
  follow(focusLoss_, focusLossSnapshot_);
  follow(appSwitch_, switchSnapshot_);
  if (candidate_) {
    if (cleared) {
      candidate_.reset();
    } else if (read) {
      candidate_->request.read = read;
    } else if (changed && startedBefore(candidate_->request.read)) {
      candidate_->request.read.reset();
    }
  }
}

}  // namespace murmurquill::pairs
