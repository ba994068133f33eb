/*
 * Stands between the Clipboard settings page and the clipboard-history view model. Entries go out
 * to the page as self-contained records, and the page's commands come back with such a record,
 * whose id is looked up in the view model's current snapshot before anything is forwarded. Removed
 * entries are kept aside, because a restore concerns an entry that is no longer listed. The
 * factory at the end must call start() before handing the model out, since the other methods
 * dereference the view model it creates.
 */
#include <algorithm>
#include <unordered_map>
#include <utility>

#include "ViewModels/RootWindow/Settings/Clipboard/ClipboardSettingsPageServices.h"

namespace murmurquill {

namespace {

ClipboardHistoryAction historyAction(ClipboardPageAction action) {
  switch (action) {
    case ClipboardPageAction::pin:
      return ClipboardHistoryAction::Pin;
    case ClipboardPageAction::unpin:
      return ClipboardHistoryAction::Unpin;
    case ClipboardPageAction::remove:
      return ClipboardHistoryAction::Delete;
    case ClipboardPageAction::restore:
      return ClipboardHistoryAction::Restore;
  }
  // Reached only by a value outside the enumeration. The switch has no default, so a compiler can
  // point out an enumerator added later and not handled.
  return ClipboardHistoryAction::Restore;
}

// Gives nothing both when the row offers no action and when the action is Edit, which has no
// counterpart among the page's actions.
std::optional<ClipboardPageAction> pageAction(std::optional<ClipboardHistoryAction> action) {
  if (!action) return std::nullopt;
  switch (*action) {
    case ClipboardHistoryAction::Pin:
      return ClipboardPageAction::pin;
    case ClipboardHistoryAction::Unpin:
      return ClipboardPageAction::unpin;
    case ClipboardHistoryAction::Delete:
      return ClipboardPageAction::remove;
    case ClipboardHistoryAction::Restore:
      return ClipboardPageAction::restore;
    case ClipboardHistoryAction::Edit:
      break;
  }
  return std::nullopt;
}

// The page model over the clipboard-history view model: it hands the page its own records and
// turns the page's commands back into history entries found by id.
class ClipboardSettingsPageModel final : public IClipboardSettingsPageModel,
                                         public std::enable_shared_from_this<ClipboardSettingsPageModel> {
 public:
  explicit ClipboardSettingsPageModel(ClipboardSettingsPageServices services)
      : service_(services.service),
        copy_(std::move(services.copy)),
        post_(std::move(services.post)),
        shared_(services.presentation != nullptr),
        localizer_(services.localizer),
        pending_(std::move(services.presentation)) {}

  // Made after construction so the change callback can hold a weak reference.
  void start() {
    // Consumes pending_, so it is meant to run once.
    viewModel_ = ClipboardSettingsViewModel::forPresentation(
        service_, localizer_, post_,
        [weak = weak_from_this()] {
          // A change that arrives after the page model is gone, or before the page has set its
          // callback, is dropped.
          const auto self = weak.lock();
          if (self && self->onChanged_) self->onChanged_();
        },
        std::move(pending_));
  }

  void setOnChanged(std::function<void()> onChanged) override { onChanged_ = std::move(onChanged); }

  void open() override {
    // A presentation that was passed in is shown as it stands; without one, opening the page is
    // what loads the data.
    if (!shared_) viewModel_->refresh();
  }

  ClipboardPageState state() const override {
    const ClipboardSettingsViewModel& model = *viewModel_;
    const auto& p = *model.presentation();
    ClipboardPageState state;
    state.on = model.syncEnabled();
    state.ready = model.attached() && model.hasData();
    state.canAdd = model.canAdd();
    state.canEdit = model.canEdit();
    state.canUseEntries = model.canUseEntries();
    // While a policy write is pending its outcome is open, so the account is not yet reported as
    // off.
    state.accountOff = !p.policyWritePending && p.current.awaitingServerDisable;
    // A pending policy counts as a failure only when no write is under way and the device is
    // online. With policyPending set and the other flags clear, offline true gives no failure and
    // offline false gives one. Waiting for the server to disable sets both this and accountOff.
    state.failed =
        model.actionFailed() || p.policyUnconfirmed || p.loadFailed ||
        (!p.policyWritePending && (p.current.awaitingServerDisable || (p.current.policyPending && !p.current.offline)));
    return state;
  }

  std::vector<ClipboardPageClip> visibleClips(std::u16string_view search) const override {
    std::vector<ClipboardPageClip> clips;
    for (const ClipboardHistoryEntry& entry : viewModel_->visibleEntries(search)) {
      ClipboardPageClip clip;
      clip.id = entry.id;
      clip.text = entry.text;
      clip.title = viewModel_->entryText(entry);
      clip.subtitle = viewModel_->entrySubtitle(entry);
      clip.image = entry.image;
      clip.pinned = entry.pinned;
      // The page hands this record back with its commands, and a removal uses the version, text,
      // image and pinned state recorded here to say which content the user saw.
      clip.version = entry.version;
      const ClipboardRowActions actions = viewModel_->rowActions(entry);
      clip.actions = {.canEdit = actions.canEdit,
                      .canDelete = actions.canDelete,
                      .busy = actions.busy,
                      .pinAction = pageAction(actions.pinAction),
                      .pinLabel = actions.pinLabel};
      clips.push_back(std::move(clip));
    }
    return clips;
  }

  std::u16string subtitle(const ClipboardPageClip& clip) const override {
    const auto entry = find(clip.id);
    // Prefers a subtitle computed now over the one stored when the list was read; the stored one
    // serves once the clip is no longer listed.
    return entry ? viewModel_->entrySubtitle(*entry) : clip.subtitle;
  }

  std::u16string pinLimitMessage() const override { return viewModel_->pinLimitMessage(); }
  std::u16string localize(std::string_view key) const override { return localizer_.localize(key); }
  void setSyncEnabled(bool value) override { viewModel_->setSyncEnabled(value); }

  // Chooses between sending the setting again and reloading, and the order of the tests matters.
  // An unconfirmed write repeats the desired value, while a write merely pending is left alone and
  // the data reloaded. A missing server disable sends "off" again. With no policy pending, or
  // offline, it reloads. What remains, a policy pending while online, sends the current value
  // again.
  void retry() override {
    auto& model = *viewModel_;
    const auto& p = *model.presentation();
    if (p.policyUnconfirmed && p.policyWritePending) {
      model.setSyncEnabled(p.desiredEnabled);
    } else if (p.policyWritePending) {
      model.refresh();
    } else if (p.current.awaitingServerDisable) {
      model.setSyncEnabled(false);
    } else if (!p.current.policyPending || p.current.offline) {
      model.refresh();
    } else {
      model.setSyncEnabled(p.current.enabled);
    }
  }

  void save(const ClipboardPageClip& clip, std::u16string text, std::function<void(bool)> completion) override {
    // An empty id marks a clip the user is adding, so it starts from a new pinned entry. An id
    // that is no longer listed fails instead of creating a new clip.
    std::optional<ClipboardHistoryEntry> entry = clip.id.empty() ? newPinnedEntry() : find(clip.id);
    if (!entry) return fail(std::move(completion));
    viewModel_->save(std::move(*entry), std::move(text), std::move(completion));
  }

  void change(ClipboardPageAction action, const ClipboardPageClip& clip,
              std::function<void(bool, std::int64_t)> completion) override {
    std::optional<ClipboardHistoryEntry> entry;
    if (action == ClipboardPageAction::restore) {
      // A removed clip is no longer listed: its undo restores the entry as it was removed.
      if (const auto found = removed_.find(clip.id); found != removed_.end()) entry = found->second;
    } else {
      entry = find(clip.id);
    }
    if (!entry) {
      // Reports failure with a deadline of 0, through post_ like the other failures found here.
      if (completion) post_([completion = std::move(completion)] { completion(false, 0); });
      return;
    }
    if (action == ClipboardPageAction::remove) {
      // The delete is of the row the user saw: the view model refuses it when the listed entry
      // has changed since (another device edited or pinned it), rather than delete the new content.
      entry->pinned = clip.pinned;
      // If the page shows version 3 and the list has moved on to 4, the request carries 3, which
      // lets the view model notice the difference.
      entry->version = clip.version;
      entry->text = clip.text;
      entry->image = clip.image;
      // Stored before the request goes out, so a restore can find the entry as soon as the list
      // drops it. Removing the same id again replaces the stored entry.
      removed_[entry->id] = *entry;
    }
    viewModel_->changeWithReceipt(historyAction(action), std::move(*entry),
                                  [completion = std::move(completion)](bool ok, std::int64_t deadline) {
                                    if (completion) completion(ok, deadline);
                                  });
  }

  void copy(const ClipboardPageClip& clip, std::function<void(bool)> completion) override {
    const auto entry = find(clip.id);
    // The completion is not called in this case, so a caller must not wait for one.
    if (!copy_) return;  // a page without a clipboard to copy to
    if (!entry) return fail(std::move(completion));
    // The callback captures its own copy of post_ and not this object, so an answer can still be
    // delivered after the page model is gone.
    copy_(*entry, SettingsCompletion<bool>::of([post = post_, completion = std::move(completion)](bool ok) mutable {
      post([completion = std::move(completion), ok] {
        if (completion) completion(ok);
      });
    }));
  }

  void readImage(const ClipboardPageClip& clip, std::function<void(std::string)> completion) override {
    const auto entry = find(clip.id);
    if (!entry) {
      // An empty string means there is no image to show; a clip that is no longer listed gets the
      // same kind of answer as a read, through post_.
      post_([completion = std::move(completion)] {
        if (completion) completion({});
      });
      return;
    }
    // The listed entry is first exchanged for the presentation's current one, and that is what the
    // service reads.
    service_.readPinnedImage(viewModel_->presentation()->currentEntry(*entry),
                             SettingsCompletion<std::string>::of([post = post_, completion = std::move(completion)](
                                                                     std::string bytes) mutable {
                               // The bytes are moved at each step to avoid copying a whole image.
                               // Moving out of a capture needs a mutable lambda, and it means the
                               // result can be delivered only once.
                               post([completion = std::move(completion), bytes = std::move(bytes)]() mutable {
                                 if (completion) completion(std::move(bytes));
                               });
                             }).release());
  }

 private:
  // Searches the snapshot without the page's search text, so a command still finds a clip that the
  // current search hides. The result is a copy because the snapshot is local to this call.
  std::optional<ClipboardHistoryEntry> find(const std::string& id) const {
    if (id.empty()) return std::nullopt;
    const ClipboardHistorySnapshot snapshot = viewModel_->displaySnapshot();
    const auto found = std::find_if(snapshot.entries.begin(), snapshot.entries.end(),
                                    [&](const ClipboardHistoryEntry& e) { return e.id == id; });
    if (found == snapshot.entries.end()) return std::nullopt;
    return *found;
  }

  // Hands the failure to post_ instead of calling back directly; an empty completion is ignored.
  void fail(std::function<void(bool)> completion) {
    if (completion) post_([completion = std::move(completion)] { completion(false); });
  }

  IClipboardHistoryService& service_;
  ClipboardSettingsPageServices::Copy copy_;
  ClipboardSettingsViewModel::Post post_;
  // Must stay declared before pending_. Members are initialized in declaration order, and this one
  // tests the presentation that pending_ then moves away; the other way round it would be false
  // every time and open() would always refresh.
  bool shared_;
  const IStringLocalizer& localizer_;
  // Holds the presentation between construction and start(), which passes it on to the view model.
  std::shared_ptr<ClipboardHistoryPresentation> pending_;
  std::shared_ptr<ClipboardSettingsViewModel> viewModel_;
  std::function<void()> onChanged_;
  // Entries by id as they were when the page removed them, read only by a restore.
  std::unordered_map<std::string, ClipboardHistoryEntry> removed_;
};

}  // namespace

std::shared_ptr<IClipboardSettingsPageModel> makeClipboardSettingsPageModel(ClipboardSettingsPageServices services) {
  // Two steps, because weak_from_this() yields an empty pointer until a shared_ptr owns the
  // object; called from the constructor, the change callback would never reach the page.
  auto model = std::make_shared<ClipboardSettingsPageModel>(std::move(services));
  model->start();
  return model;
}

}  // namespace murmurquill
