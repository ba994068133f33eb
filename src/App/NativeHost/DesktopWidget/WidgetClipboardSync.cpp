#include "App/NativeHost/DesktopWidget/WidgetClipboardSync.h"

#include <utility>

#include "Services/Backend/ClipboardHistoryPresentation.h"
#include "Services/Backend/HistoryService.h"

namespace murmurquill {
namespace {

class RuntimeClipboardSync final : public IWidgetClipboardSync {
 public:
  RuntimeClipboardSync(std::weak_ptr<ClipboardSyncRuntime> runtime, HistoryService* history, IMetrics& metrics)
      : runtime_(std::move(runtime)), history_(history), metrics_(metrics) {}

  bool syncAllowed() override {
    const auto runtime = runtime_.lock();
    return runtime && runtime->isSyncActive();
  }
  ClipboardHistorySnapshot snapshot() override {
    const auto runtime = runtime_.lock();
    if (!runtime) return {};
    // `presentation` brings it up to the account's current generation first.
    return runtime->presentation()->snapshot();
  }
  ClipboardHistoryEntry currentEntry(const ClipboardHistoryEntry& entry) override {
    const auto runtime = runtime_.lock();
    if (!runtime) return entry;
    return runtime->presentation()->currentEntry(entry);
  }
  void readPinnedImage(const ClipboardHistoryEntry& entry, std::function<void(std::string)> completion) override {
    if (history_ == nullptr) return;
    history_->readPinnedImage(entry, SettingsCompletion<std::string>::of(std::move(completion)).release());
  }
  bool copyEntry(const ClipboardHistoryEntry& entry, SettingsCompletion<bool> completion) override {
    const auto runtime = runtime_.lock();
    if (!runtime) {
      completion.complete(false);
      return false;
    }
    return runtime->copyEntry(entry, std::move(completion), ClipboardSyncRuntime::CopyOrigin::ballMenu);
  }
  void markIntroductionSeen() override {
    if (history_ != nullptr) history_->updateClipboardNotices(false);
    if (const auto runtime = runtime_.lock()) runtime->markIntroSeen();
  }
  void muteNotifications() override {
    if (const auto runtime = runtime_.lock()) runtime->muteNotifications();
    if (history_ != nullptr) history_->updateClipboardNotices(true);
  }
  IMetrics& metrics() override { return metrics_; }
  ObserverConnection addWidgetObserver(std::weak_ptr<IClipboardWidgetObserver> observer) override {
    const auto runtime = runtime_.lock();
    if (!runtime) return {};
    return runtime->addWidgetObserver(std::move(observer));
  }

 private:
  std::weak_ptr<ClipboardSyncRuntime> runtime_;
  HistoryService* history_;
  IMetrics& metrics_;
};

}  // namespace

std::shared_ptr<IWidgetClipboardSync> widgetClipboardSyncOf(std::weak_ptr<ClipboardSyncRuntime> runtime,
                                                            HistoryService* history, IMetrics& metrics) {
  return std::make_shared<RuntimeClipboardSync>(std::move(runtime), history, metrics);
}

}  // namespace murmurquill
