#pragma once
// The model behind the Clipboard section of the Settings page: the history switch written as a
// clipboard policy, the listed entries (pinned first, searched, with their row actions and
// subtitles) and the entry actions (add, edit, pin, unpin, delete with an undo deadline, undo),
// over the shared clipboard-history presentation.
//
// Contract
// 1. UI thread only. Service results arrive on the service's worker and are handed to `post`
//    before they touch anything; `onChanged` asks the page to render again.
// 2. A refused command calls its completion with false (and 0) at once and asks the service
//    nothing. While a switch write is under way entry actions wait, and fail when history turns
//    off or the runtime detaches.
// 3. Once the presentation is detached from its runtime every guard is false and switch
//    results are ignored.
// 4. Clip texts never reach a log line.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "Services/Backend/ClipboardHistory.h"
#include "Services/Backend/ClipboardHistoryPresentation.h"
#include "Services/Backend/SettingsCompletion.h"
#include "Services/Foundation/Configuration/StringLocalizer.h"
#include "ViewModels/RootWindow/Settings/Clipboard/ClipboardSettingsPageModel.h"

namespace murmurquill {

// What one listed entry offers.
struct ClipboardRowActions {
  bool canEdit = false;
  bool canDelete = false;
  bool busy = false;  // an action on the entry is in flight, or a pin change is pending
  std::optional<ClipboardHistoryAction> pinAction;
  std::u16string pinLabel;
  friend bool operator==(const ClipboardRowActions&, const ClipboardRowActions&) = default;
};

// A fresh pinned phrase for the Add dialog: a new id, created now.
ClipboardHistoryEntry newPinnedEntry();

class ClipboardSettingsViewModel final : public std::enable_shared_from_this<ClipboardSettingsViewModel> {
 public:
  using Post = std::function<void(std::function<void()>)>;

  // Reuses the live view model of `presentation` (taking the new `post` and `onChanged`) or makes
  // one; without a presentation it makes a private one that only its own reads feed. The service
  // and localizer must outlive the view model.
  static std::shared_ptr<ClipboardSettingsViewModel> forPresentation(
      IClipboardHistoryService& service, const IStringLocalizer& localizer, Post post, std::function<void()> onChanged,
      std::shared_ptr<ClipboardHistoryPresentation> presentation);
  ClipboardSettingsViewModel(const ClipboardSettingsViewModel&) = delete;
  ClipboardSettingsViewModel& operator=(const ClipboardSettingsViewModel&) = delete;

  bool attached() const noexcept;
  bool hasData() const noexcept;
  bool syncEnabled() const noexcept;
  bool canEdit() const noexcept;
  bool canAdd() const noexcept;
  // Copy, images and the row's main button.
  bool canUseEntries() const noexcept;
  bool canChange(const ClipboardHistoryEntry& entry) const;
  ClipboardHistorySnapshot displaySnapshot() const;
  std::vector<ClipboardHistoryEntry> visibleEntries(std::u16string_view search) const;
  ClipboardRowActions rowActions(const ClipboardHistoryEntry& entry) const;
  std::u16string entryText(const ClipboardHistoryEntry& entry) const;
  std::u16string entrySubtitle(const ClipboardHistoryEntry& entry) const;
  // Empty while fewer than 100 entries are pinned.
  std::u16string pinLimitMessage() const;

  void refresh();
  void setSyncEnabled(bool value);
  // Adds a pinned phrase (an entry without id, or a pinned one) or edits a clip's text.
  void save(ClipboardHistoryEntry entry, std::u16string text, std::function<void(bool)> completion);
  void change(ClipboardHistoryAction action, ClipboardHistoryEntry entry, std::function<void(bool)> completion);
  // As `change`; the completion also gets the result's undo deadline (ms since 1970, 0 on failure).
  void changeWithReceipt(ClipboardHistoryAction action, ClipboardHistoryEntry entry,
                         std::function<void(bool, std::int64_t)> completion);

  const std::shared_ptr<ClipboardHistoryPresentation>& presentation() const noexcept { return presentation_; }
  const IStringLocalizer& localizer() const noexcept { return localizer_; }
  std::uint64_t attachedEpoch() const noexcept { return attachedEpoch_; }
  bool actionFailed() const noexcept { return actionFailed_; }
  bool refreshing() const noexcept { return refreshing_; }
  bool policyWriteInFlight() const noexcept { return policyWriteInFlight_; }
  std::size_t deferredActionCount() const noexcept { return deferredActions_.size(); }

 private:
  ClipboardSettingsViewModel(IClipboardHistoryService& service, const IStringLocalizer& localizer, Post post,
                             std::function<void()> onChanged,
                             std::shared_ptr<ClipboardHistoryPresentation> presentation);
  std::unique_ptr<ClipboardSnapshotCallback> begin(const std::string& entryId,
                                                   std::function<void(bool, std::int64_t)> completion);
  void changePin(ClipboardHistoryAction action, const ClipboardHistoryEntry& entry,
                 std::function<void(bool)> completion);
  void writePolicy();
  void runDeferred(bool ok);

  const IStringLocalizer& localizer_;
  IClipboardHistoryService& service_;
  Post post_;
  std::function<void()> onChanged_;
  std::shared_ptr<ClipboardHistoryPresentation> presentation_;
  std::uint64_t attachedEpoch_ = 0;
  std::vector<std::function<void(bool)>> deferredActions_;
  std::unordered_set<std::string> busyIds_;
  bool actionFailed_ = false;
  bool refreshing_ = false;
  bool policyWriteInFlight_ = false;
};

}  // namespace murmurquill
