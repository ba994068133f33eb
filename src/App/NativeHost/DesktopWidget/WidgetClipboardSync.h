#pragma once
// What a widget session needs of the signed-in clipboard sync, in one place so that tests can
// script it: the sync's state and history, copies, the pinned-image read, the two notice marks and
// the analytics sink. Everything is called on the UI thread, where the sync runs.
//
// The real form (`widgetClipboardSyncOf`) holds the runtime weakly: once the application has ended
// its clipboard sync, `syncAllowed` is false and nothing else is asked of it.

#include <functional>
#include <memory>
#include <string>

#include "App/Composition/ClipboardSyncRuntime.h"
#include "Services/Backend/ClipboardHistory.h"
#include "Services/Backend/SettingsCompletion.h"
#include "Services/Foundation/Threading/ObserverList.h"

namespace murmurquill {

class HistoryService;
class IMetrics;

class IWidgetClipboardSync {
 public:
  virtual ~IWidgetClipboardSync() = default;
  // The runtime still runs and its presentation, account state and running state permit sync.
  virtual bool syncAllowed() = 0;
  // The shared presentation brought up to the account's generation, then copied.
  virtual ClipboardHistorySnapshot snapshot() = 0;
  // The presentation's current version of `entry` (after the same generation check).
  virtual ClipboardHistoryEntry currentEntry(const ClipboardHistoryEntry& entry) = 0;
  // The image bytes of `entry`; `completion` runs once, on the history service's worker.
  virtual void readPinnedImage(const ClipboardHistoryEntry& entry, std::function<void(std::string)> completion) = 0;
  // Puts the entry on the system clipboard for the widget; false when refused at once (the
  // completion then still learns false).
  virtual bool copyEntry(const ClipboardHistoryEntry& entry, SettingsCompletion<bool> completion) = 0;
  // Stores that the introduction was seen, and marks it so in the runtime.
  virtual void markIntroductionSeen() = 0;
  // Marks delivery notices muted in the runtime, and stores that.
  virtual void muteNotifications() = 0;
  // Where the clipboard's analytics go.
  virtual IMetrics& metrics() = 0;
  virtual ObserverConnection addWidgetObserver(std::weak_ptr<IClipboardWidgetObserver> observer) = 0;
};

// `history` may be null (no stored marks, no images); `metrics` outlives the result.
std::shared_ptr<IWidgetClipboardSync> widgetClipboardSyncOf(std::weak_ptr<ClipboardSyncRuntime> runtime,
                                                            HistoryService* history, IMetrics& metrics);

}  // namespace murmurquill
