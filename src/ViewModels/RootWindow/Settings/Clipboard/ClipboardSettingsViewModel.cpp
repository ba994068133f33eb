/*
 * Decides what the Clipboard page may show and do, and turns its commands into requests to the
 * history service. The history and the switch's state live in a shared presentation; busy ids,
 * queued actions and the in-flight flag belong to the view model. Service callbacks go through
 * `post_` first, so they touch that state in posted work. Flipping the switch shows the wanted
 * value at once and keeps a baseline until the write is settled. Edits asked for meanwhile are
 * queued, then run or failed by `runDeferred`.
 */
#include "ViewModels/RootWindow/Settings/Clipboard/ClipboardSettingsViewModel.h"

#include <algorithm>
#include <chrono>
#include <cwctype>
#include <sstream>
#include <utility>

#include <date/date.h>

#include "Services/Backend/SettingsCompletion.h"
#include "Services/Foundation/Configuration/StringLocalizer.h"
#include "Services/Foundation/Text/Identifiers.h"
#include "platform/core/Clock.h"
#include "platform/core/TextCase.h"
#include "platform/core/Utf.h"

namespace murmurquill {

namespace {

// Applies to UTF-16 units and to UTF-8 bytes alike: 65,536 letters "a" fit, while 21,846
// characters of three bytes each make 65,538 bytes and do not.
constexpr std::size_t clipTextLimit = 65536;
constexpr std::size_t pinnedLimit = 100;

bool isSpace(char16_t unit) { return std::iswspace(static_cast<wint_t>(unit)) != 0; }

// Text of white space alone comes out empty: the first loop moves `begin` up to `end`, and the
// second has nothing left to do.
std::u16string trimmed(std::u16string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && isSpace(text[begin])) ++begin;
  while (end > begin && isSpace(text[end - 1])) --end;
  return std::u16string(text.substr(begin, end - begin));
}

// Replaces the first "{count}" of `text`; a text without one is used as it is.
std::u16string withCount(std::u16string text, long long count) {
  static constexpr std::u16string_view placeholder = u"{count}";
  const auto at = text.find(placeholder);
  if (at == std::u16string::npos) return text;
  const std::string digits = std::to_string(count);
  return text.replace(at, placeholder.size(), std::u16string(digits.begin(), digits.end()));
}

// An unknown or empty platform gives an empty label, and the subtitle then starts with the age.
std::u16string_view platformLabel(std::string_view platform) {
  if (platform == "windows") return u"Windows";
  if (platform == "mac") return u"Mac";
  if (platform == "android") return u"Android";
  if (platform == "ios") return u"iOS";
  return {};
}

// The capture time's first 19 characters as UTC, in ms since 1970.
std::optional<std::int64_t> captureTimeMs(const std::string& at) {
  // Fractions and the zone suffix are cut off before parsing: "1970-01-02T00:00:00.500Z" gives
  // 86,400,000. A shorter text has no full date and time, so it gives nothing.
  if (at.size() < 19) return std::nullopt;
  std::istringstream in(at.substr(0, 19));
  date::sys_time<std::chrono::seconds> time;
  in >> date::parse("%FT%T", time);
  if (in.fail()) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

// A service answer handed to the UI thread, holding only what it captured.
template <typename Step>
std::unique_ptr<ClipboardSnapshotCallback> postedResult(ClipboardSettingsViewModel::Post post, Step step) {
  // The step is moved into the posted job, so a callback is good for one answer. `release` passes
  // ownership to the returned pointer.
  return SettingsCompletion<std::optional<ClipboardHistorySnapshot>>::of(
             [post = std::move(post), step = std::move(step)](std::optional<ClipboardHistorySnapshot> result) mutable {
               post([step = std::move(step), result = std::move(result)]() mutable { step(std::move(result)); });
             })
      .release();
}

}  // namespace

// The time is written in UTC with milliseconds, a form whose first 19 characters `captureTimeMs`
// can read back.
ClipboardHistoryEntry newPinnedEntry() {
  ClipboardHistoryEntry entry;
  entry.id = formatUuid(randomUuid());
  const date::sys_time<std::chrono::milliseconds> now{std::chrono::milliseconds(platform::systemTimeMs())};
  entry.at = date::format("%FT%T", now) + "Z";
  entry.pinned = true;
  return entry;
}

// The cheap checks come first, so text over the limit is never converted. Text that `utf16ToUtf8`
// gives no result for is refused as well.
bool isValidClipText(std::u16string_view text) {
  if (text.empty() || text.size() > clipTextLimit) return false;
  if (text.find(u'\0') != std::u16string_view::npos) return false;
  if (std::all_of(text.begin(), text.end(), isSpace)) return false;
  const auto utf8 = platform::utf16ToUtf8(text);
  return utf8 && !utf8->empty() && utf8->size() <= clipTextLimit;
}

std::shared_ptr<ClipboardSettingsViewModel> ClipboardSettingsViewModel::forPresentation(
    IClipboardHistoryService& service, const IStringLocalizer& localizer, Post post, std::function<void()> onChanged,
    std::shared_ptr<ClipboardHistoryPresentation> presentation) {
  if (presentation) {
    // One presentation has one live view model: a second caller gets the same object with its
    // `post_` and `onChanged_` replaced. The service and localizer passed in are not used then,
    // and the earlier page is no longer notified.
    if (auto live = presentation->viewModel.lock()) {
      live->post_ = std::move(post);
      live->onChanged_ = std::move(onChanged);
      presentation->listener = live->onChanged_;
      return live;
    }
  }
  if (!presentation) presentation = std::make_shared<ClipboardHistoryPresentation>();
  std::shared_ptr<ClipboardSettingsViewModel> model(
      new ClipboardSettingsViewModel(service, localizer, std::move(post), std::move(onChanged), presentation));
  presentation->listener = model->onChanged_;
  // Held weakly, because the model owns the presentation and a strong pointer back would keep both
  // alive for good.
  presentation->viewModel = model;
  // Fails the queued actions and clears the in-flight flag. The flag has to be cleared here
  // because the answer handler in `writePolicy` returns early once the epoch has moved on, leaving
  // it set.
  presentation->detachHook = [weak = std::weak_ptr<ClipboardSettingsViewModel>(model)] {
    if (const auto self = weak.lock()) {
      self->runDeferred(false);
      self->policyWriteInFlight_ = false;
    }
  };
  return model;
}

// `attachedEpoch_` is read through the member `presentation_`, since the parameter has been moved
// from by then; `presentation_` must therefore stay declared before it in the class.
ClipboardSettingsViewModel::ClipboardSettingsViewModel(IClipboardHistoryService& service,
                                                       const IStringLocalizer& localizer, Post post,
                                                       std::function<void()> onChanged,
                                                       std::shared_ptr<ClipboardHistoryPresentation> presentation)
    : localizer_(localizer),
      service_(service),
      post_(std::move(post)),
      onChanged_(std::move(onChanged)),
      presentation_(std::move(presentation)),
      attachedEpoch_(presentation_->epoch) {}

bool ClipboardSettingsViewModel::attached() const noexcept { return presentation_->epoch == attachedEpoch_; }

bool ClipboardSettingsViewModel::hasData() const noexcept {
  return presentation_->hasSnapshot || presentation_->policyBaseline.has_value();
}

// While a write is pending the switch shows what the user asked for, not what the history last
// reported.
bool ClipboardSettingsViewModel::syncEnabled() const noexcept {
  return presentation_->policyWritePending ? presentation_->desiredEnabled : presentation_->current.enabled;
}

bool ClipboardSettingsViewModel::canEdit() const noexcept { return attached() && hasData() && syncEnabled(); }

bool ClipboardSettingsViewModel::canAdd() const noexcept {
  if (!canEdit()) return false;
  const auto& p = *presentation_;
  // During a switch change the baseline answers for data sync, so the value stays the one seen
  // when the change began.
  return p.policyBaseline ? p.policyBaseline->dataSyncEnabled : p.current.dataSyncEnabled;
}

// Stricter than `canEdit`: using entries needs history that is really on, so a switch still being
// written does not count.
bool ClipboardSettingsViewModel::canUseEntries() const noexcept {
  return attached() && hasData() && !presentation_->policyWritePending && presentation_->current.enabled;
}

bool ClipboardSettingsViewModel::canChange(const ClipboardHistoryEntry& entry) const {
  if (busyIds_.contains(entry.id) || presentation_->hasPendingChange(entry)) return false;
  // The condition covers the whole `&&`: an existing unpinned clip needs `canEdit`, while a pinned
  // clip or a new phrase with an empty id needs `canAdd`.
  return !entry.id.empty() && !entry.pinned ? canEdit() : canAdd();
}

// Without a switch change this is the current snapshot. During one, the baseline stands in until a
// snapshot exists; after that the snapshot is shown, with the set-aside entries as its list while
// it still reports history as off.
ClipboardHistorySnapshot ClipboardSettingsViewModel::displaySnapshot() const {
  const auto& p = *presentation_;
  if (!p.policyBaseline) return p.snapshot();
  if (!p.hasSnapshot) return *p.policyBaseline;
  ClipboardHistorySnapshot shown = p.snapshot();
  if (!shown.enabled) shown.entries = shown.setAsideEntries;
  return shown;
}

std::vector<ClipboardHistoryEntry> ClipboardSettingsViewModel::visibleEntries(std::u16string_view search) const {
  if (!syncEnabled()) return {};
  const std::u16string query = trimmed(search);
  std::vector<ClipboardHistoryEntry> entries = displaySnapshot().orderedEntries();
  if (query.empty()) return entries;
  // An image is searched by its localized label, so a query for that word finds pictures. An entry
  // whose comparison gives no result is left out.
  std::erase_if(entries, [&](const ClipboardHistoryEntry& entry) {
    return !platform::findIgnoringCase(entryText(entry), query).value_or(false);
  });
  return entries;
}

ClipboardRowActions ClipboardSettingsViewModel::rowActions(const ClipboardHistoryEntry& entry) const {
  ClipboardRowActions actions;
  actions.busy = busyIds_.contains(entry.id) || presentation_->hasPendingChange(entry);
  // The permissions ignore `busy`, so the page has to look at both before it offers an action.
  actions.canDelete = entry.pinned ? canAdd() : canEdit();
  actions.canEdit = actions.canDelete && !entry.image;
  if (canAdd()) {
    actions.pinAction = entry.pinned ? ClipboardHistoryAction::Unpin : ClipboardHistoryAction::Pin;
    actions.pinLabel = localizer_.localize(entry.pinned ? "Clipboard_Unpin" : "Clipboard_Pin");
  }
  return actions;
}

std::u16string ClipboardSettingsViewModel::entryText(const ClipboardHistoryEntry& entry) const {
  return entry.image ? localizer_.localize("Clipboard_Image") : entry.text;
}

std::u16string ClipboardSettingsViewModel::entrySubtitle(const ClipboardHistoryEntry& entry) const {
  std::u16string subtitle(platformLabel(entry.platform));
  const auto captured = captureTimeMs(entry.at);
  if (!captured) return subtitle;
  // A capture time ahead of this clock counts as zero minutes and reads as just now. Whole units
  // are cut, not rounded: 59 minutes stay minutes, 125 minutes become 2 hours, and three days read
  // as 72 hours.
  const long long minutes = std::max<long long>(0, (platform::systemTimeMs() - *captured) / 60000);
  std::u16string age;
  if (minutes == 0) {
    age = localizer_.localize("Clipboard_JustNow");
  } else if (minutes < 60) {
    age = withCount(localizer_.localize("Clipboard_MinutesAgo"), minutes);
  } else {
    age = withCount(localizer_.localize("Clipboard_HoursAgo"), minutes / 60);
  }
  if (!subtitle.empty()) subtitle += u" \u00B7 ";
  return subtitle + age;
}

std::u16string ClipboardSettingsViewModel::pinLimitMessage() const {
  const auto entries = displaySnapshot().entries;
  const auto pinned = std::count_if(entries.begin(), entries.end(), [](const auto& e) { return e.pinned; });
  return static_cast<std::size_t>(pinned) < pinnedLimit ? std::u16string()
                                                        : localizer_.localize("Clipboard_PinnedFull");
}

// One refresh runs at a time; a call made while another is waiting is dropped, and the flag falls
// when the answer is handled.
void ClipboardSettingsViewModel::refresh() {
  if (refreshing_) return;
  refreshing_ = true;
  service_.updateClipboardSettings(
      ClipboardPolicyChange{},
      postedResult(post_, [weak = weak_from_this()](std::optional<ClipboardHistorySnapshot> r) {
        const auto self = weak.lock();
        if (!self) return;
        self->refreshing_ = false;
        auto& p = *self->presentation_;
        if (r) {
          // The failure mark lives in this model and not in the snapshot, so the page is told
          // separately when it goes away.
          const bool hadFailed = std::exchange(self->actionFailed_, false);
          p.update(*r);
          if (hadFailed) self->onChanged_();
        } else if (!p.hasSnapshot && !p.loadFailed) {
          // A failed read counts only while there is no snapshot to show, and it is announced once
          // until `loadFailed` is cleared.
          p.loadFailed = true;
          if (p.listener) p.listener();
        }
      }));
}

// Marks the clip busy and clears the last failure before the caller sends its request. A new
// phrase uses the empty id as its key, so a second one is refused by `canChange` until the first
// is answered.
std::unique_ptr<ClipboardSnapshotCallback> ClipboardSettingsViewModel::begin(
    const std::string& entryId, std::function<void(bool, std::int64_t)> completion) {
  busyIds_.insert(entryId);
  actionFailed_ = false;
  onChanged_();
  return postedResult(post_, [weak = weak_from_this(), entryId,
                              completion = std::move(completion)](std::optional<ClipboardHistorySnapshot> r) {
    const auto self = weak.lock();
    if (!self) return;
    self->busyIds_.erase(entryId);
    // An answer served after a failure does not prove that the action took effect, so it is
    // treated like no answer and its snapshot is not applied.
    if (r && r->servedAfterFailure) r.reset();
    if (!r) self->actionFailed_ = true;
    if (r) self->presentation_->update(*r);
    self->onChanged_();
    // Runs last, so the completion already finds the clip free and the new snapshot in place.
    if (completion) {
      if (r) {
        completion(true, r->undoDeadline);
      } else {
        completion(false, 0);
      }
    }
  });
}

void ClipboardSettingsViewModel::changeWithReceipt(ClipboardHistoryAction action, ClipboardHistoryEntry entry,
                                                   std::function<void(bool, std::int64_t)> completion) {
  // Holds `completion` by reference, so it may be called only before `completion` is moved into a
  // request.
  const auto fail = [&completion] {
    if (completion) completion(false, 0);
  };
  // `canChange` asks only for `canEdit` on an unpinned clip, so pinning one needs the extra
  // `canAdd` check.
  if (presentation_->policyUnconfirmed || !canChange(entry) || (action == ClipboardHistoryAction::Pin && !canAdd())) {
    fail();
    return;
  }
  if (presentation_->policyWritePending) {
    // The queued action calls this method again, so every check is repeated against the state
    // after the switch has settled. The model is held weakly; if it is gone, the completion gets
    // false.
    deferredActions_.push_back([weak = weak_from_this(), action, entry, completion](bool ok) mutable {
      const auto self = weak.lock();
      if (ok && self) {
        self->changeWithReceipt(action, std::move(entry), std::move(completion));
      } else if (completion) {
        completion(false, 0);
      }
    });
    return;
  }
  if (action == ClipboardHistoryAction::Pin || action == ClipboardHistoryAction::Unpin) {
    changePin(action, entry, [completion = std::move(completion)](bool ok) {
      if (completion) completion(ok, 0);
    });
    return;
  }
  // Only a delete is compared with the list. A restore is for an entry that is no longer listed,
  // and an edit already carries its new text, so neither would match.
  if (action == ClipboardHistoryAction::Delete) {
    // A row drawn from an older state of the entry is not deleted.
    const auto listed = displaySnapshot().orderedEntries();
    const auto found = std::find_if(listed.begin(), listed.end(), [&](const auto& e) { return e.id == entry.id; });
    if (found == listed.end() || found->pinned != entry.pinned || found->version != entry.version ||
        found->text != entry.text || found->image != entry.image) {
      fail();
      return;
    }
  }
  // `begin` copies the id, so it has to come before the entry is moved into the request.
  auto callback = begin(entry.id, std::move(completion));
  const std::int64_t revision = presentation_->current.revision;
  service_.applyClipboardAction(action, std::move(entry), revision, std::move(callback));
}

void ClipboardSettingsViewModel::change(ClipboardHistoryAction action, ClipboardHistoryEntry entry,
                                        std::function<void(bool)> completion) {
  changeWithReceipt(action, std::move(entry), [completion = std::move(completion)](bool ok, std::int64_t) {
    if (completion) completion(ok);
  });
}

// Pinning a text sends a new phrase with its own id and time, taking over only the text. Pinning
// an image or unpinning acts on the given entry. Completion waits for a result that settles the
// pending change.
void ClipboardSettingsViewModel::changePin(ClipboardHistoryAction action, const ClipboardHistoryEntry& entry,
                                           std::function<void(bool)> completion) {
  ClipboardHistoryEntry target = entry;
  const bool newPhrase = action == ClipboardHistoryAction::Pin && !entry.image;
  if (newPhrase) {
    target = newPinnedEntry();
    target.text = entry.text;
  }
  // Registered before the request is sent, so the answer can find the change by its token whenever
  // it arrives.
  const std::uint64_t token = presentation_->addPendingChange(entry, target.id, std::move(completion));
  // The result settles the change on the presentation even when this view model is gone.
  auto callback = postedResult(post_, [weak = std::weak_ptr<ClipboardHistoryPresentation>(presentation_),
                                       token](std::optional<ClipboardHistorySnapshot> r) {
    const auto p = weak.lock();
    if (!p) return;
    const auto change = std::find_if(p->pendingChanges.begin(), p->pendingChanges.end(),
                                     [&](const auto& c) { return c.token == token; });
    if (change == p->pendingChanges.end()) return;
    // Settles on a failure, on a normal answer, or when a fresh pin list newer than the answer is
    // already held. With an answer of sequence 5 served after a failure, a fresh current sequence
    // of 6 settles it now, while 4 leaves it waiting.
    if (!r || !r->servedAfterFailure || (p->current.pinListFresh && r->sequence < p->current.sequence)) {
      // Moved out before the erase destroys it; the update, listener and completion that follow
      // may also alter the list.
      auto settled = std::move(*change);
      p->pendingChanges.erase(change);
      ++p->changeCount;
      if (r) p->update(*r);
      if (p->listener) p->listener();
      // An answer alone is not success: the change is checked against the snapshot held after the
      // update.
      if (settled.completion) settled.completion(r ? settled.succeeded(p->current) : false);
      return;
    }
    // Not settled yet: the change stays in the list, marked with the sequence of the answer that
    // left it open.
    change->awaitingSnapshot = true;
    change->receiptSequence = r->sequence;
  });
  if (newPhrase) {
    service_.savePinnedPhrase(std::move(target), entry.text, std::move(callback));
  } else {
    service_.applyClipboardAction(action, entry, presentation_->current.revision, std::move(callback));
  }
}

void ClipboardSettingsViewModel::save(ClipboardHistoryEntry entry, std::u16string text,
                                      std::function<void(bool)> completion) {
  // Invalid text is refused here, before anything is queued or sent.
  if (presentation_->policyUnconfirmed || !canChange(entry) || !isValidClipText(text)) {
    if (completion) completion(false);
    return;
  }
  if (presentation_->policyWritePending) {
    deferredActions_.push_back([weak = weak_from_this(), entry, text, completion](bool ok) mutable {
      const auto self = weak.lock();
      if (ok && self) {
        self->save(std::move(entry), std::move(text), std::move(completion));
      } else if (completion) {
        completion(false);
      }
    });
    return;
  }
  // New and pinned phrases are stored through `savePinnedPhrase`; an unpinned clip goes on as an
  // ordinary edit with its text replaced.
  if (entry.id.empty() || entry.pinned) {
    auto callback = begin(entry.id, [completion = std::move(completion)](bool ok, std::int64_t) {
      if (completion) completion(ok);
    });
    service_.savePinnedPhrase(std::move(entry), std::move(text), std::move(callback));
    return;
  }
  entry.text = std::move(text);
  change(ClipboardHistoryAction::Edit, std::move(entry), std::move(completion));
}

void ClipboardSettingsViewModel::setSyncEnabled(bool value) {
  if (!attached() || !hasData()) return;
  auto& p = *presentation_;
  // Repeating the wanted value does nothing while its write is pending, but once that write is
  // unconfirmed the same value is sent again.
  if (p.policyWritePending && p.desiredEnabled == value && !p.policyUnconfirmed) return;
  // Taken at the first flip and kept through later ones, so switching on, off and on again still
  // starts from the same entries.
  if (!p.policyBaseline) {
    p.policyBaseline = p.snapshot();
    // Switching on shows the kept entries at once.
    if (!p.policyBaseline->enabled) p.policyBaseline->entries = p.policyBaseline->setAsideEntries;
  }
  // After an unconfirmed write, an online snapshot supplies the revision for the next attempt; the
  // baseline's entries stay as they are.
  if (p.policyUnconfirmed && p.hasSnapshot && !p.current.offline) {
    p.policyBaseline->revision = p.current.revision;
    p.policyBaseline->generation = p.current.generation;
    p.policyBaseline->sequence = p.current.sequence;
  }
  p.desiredEnabled = value;
  p.policyWritePending = true;
  p.policyUnconfirmed = false;
  p.policyRequestSuperseded = false;
  // With a write in flight no second one is started. The new value is handed to
  // `setClipboardSyncEnabled`, and the running write's answer decides whether to write again; if
  // the call returns false, the change is marked unconfirmed.
  if (policyWriteInFlight_ && !service_.setClipboardSyncEnabled(value, p.policyBaseline->revision)) {
    p.policyUnconfirmed = true;
  }
  // The queued actions need history to be on, so switching off fails them at once.
  if (!value) runDeferred(false);
  onChanged_();
  if (!policyWriteInFlight_) writePolicy();
}

void ClipboardSettingsViewModel::writePolicy() {
  auto& p = *presentation_;
  // Remembered for this write, because `desiredEnabled` may change before the answer comes and the
  // two are compared then.
  const bool requested = p.desiredEnabled;
  policyWriteInFlight_ = true;
  const std::int64_t revision = p.policyBaseline ? p.policyBaseline->revision : p.current.revision;
  // Held strongly: the switch's outcome is applied even when the page let the model go.
  service_.updateClipboardSettings(
      ClipboardPolicyChange{requested, revision, true},
      postedResult(post_, [self = shared_from_this(), requested](std::optional<ClipboardHistorySnapshot> r) {
        auto& p = *self->presentation_;
        if (!self->attached()) return;
        if (!r) {
          self->policyWriteInFlight_ = false;
          p.policyUnconfirmed = true;
          p.policyRequestSuperseded = !p.policyWritePending || p.desiredEnabled != requested;
          // Without an answer, queued actions run only if `confirmPolicyWrite` returns true and
          // the current history is on; otherwise they fail.
          const bool ok = p.confirmPolicyWrite() && p.current.enabled;
          self->runDeferred(ok);
          self->onChanged_();
          return;
        }
        // An answer of an older generation than the one held is not applied. The change ends here,
        // so the switch falls back to the current snapshot's value.
        if (r->generation < p.current.generation) {
          self->policyWriteInFlight_ = false;
          p.policyWritePending = false;
          p.policyBaseline.reset();
          self->runDeferred(false);
          self->onChanged_();
          return;
        }
        p.update(*r);
        self->policyWriteInFlight_ = false;
        // The user changed their mind during the write: on was sent, off was chosen, and the
        // answer says on, so off is written next, based on the answer's revision. If the last
        // choice already matches the answer, no second write is needed.
        if ((!p.policyWritePending || requested != p.desiredEnabled) && p.desiredEnabled != p.current.enabled) {
          if (p.policyBaseline) {
            p.policyBaseline->revision = p.current.revision;
            p.policyBaseline->generation = p.current.generation;
            p.policyBaseline->sequence = p.current.sequence;
          }
          self->writePolicy();
        } else if (p.current.policyPending) {
          // The answer says the policy is still pending, so the switch keeps showing the wanted
          // value, while further changes are refused until it is confirmed.
          p.policyUnconfirmed = true;
          self->runDeferred(false);
          self->onChanged_();
        } else {
          // Cleared before the queue runs: an action that still found the write pending would only
          // queue itself again.
          p.policyWritePending = false;
          p.policyBaseline.reset();
          self->runDeferred(p.current.enabled);
          self->onChanged_();
        }
      }));
}

void ClipboardSettingsViewModel::runDeferred(bool ok) {
  // The queue is emptied first, so an action that queues itself again lands in the new list and
  // does not disturb this loop.
  auto actions = std::exchange(deferredActions_, {});
  for (auto& action : actions) action(ok);
}

}  // namespace murmurquill
