// The context menu's paste into the field that had the focus before the menu opened, the saved
// recording of a dictation, and the copy of a transcript that could not be delivered.

#include "ViewModels/DesktopWidget/DesktopWidgetViewModel.h"

#include <utility>

#include "Services/Foundation/Text/Identifiers.h"
#include "platform/core/Clock.h"
#include "platform/core/Utf.h"

namespace murmurquill {
namespace {

class PasteCompletion final : public ITextDeliveryCallback {
 public:
  void onDeliveryResult(DeliveryResult) override {}
};

bool sameIdentity(const TargetSnapshot& a, const TargetSnapshot& b) {
  return a.application.processId == b.application.processId && a.window == b.window && a.targetId == b.targetId &&
         a.elementKey == b.elementKey && a.application.executablePath == b.application.executablePath;
}

}  // namespace

class DesktopWidgetViewModel::FallbackCopyCallbackAdapter final : public IClipboardCopyCallback {
 public:
  FallbackCopyCallbackAdapter(std::weak_ptr<DesktopWidgetViewModel> owner, std::u16string text, std::string id)
      : owner_(std::move(owner)), text_(std::move(text)), id_(std::move(id)) {}
  void onCopied(bool copied) override {
    if (!copied) return;
    if (auto owner = owner_.lock()) owner->markFallbackCopied(text_, id_);
  }

 private:
  std::weak_ptr<DesktopWidgetViewModel> owner_;
  std::u16string text_;
  std::string id_;
};

// ---- Paste target and fallback ----

void DesktopWidgetViewModel::prepareContextMenuPaste() {
  {
    std::lock_guard lock(mutex_);
    pasteTarget_.reset();
  }
  if (history_ == nullptr || preferences_ == nullptr) return;
  PasteTarget capture;
  capture.generation = preferences_->status().revision;
  capture.captureId = randomUuid();
  if (const auto foreground = focus_.currentForeground()) {
    capture.request = foreground->targetId;
    capture.target = focus_.captureTarget(capture.request, capture.captureId, platform::steadyNow(), false);
  }
  std::lock_guard lock(mutex_);
  pasteTarget_ = std::move(capture);
}

bool DesktopWidgetViewModel::pasteContextMenuText(const std::u16string& text, std::uint64_t bindingGeneration) {
  std::optional<PasteTarget> capture;
  {
    std::lock_guard lock(mutex_);
    capture = std::exchange(pasteTarget_, std::nullopt);  // a capture is used at most once
  }
  if (!capture || capture->generation != bindingGeneration || text.empty() || preferences_ == nullptr) return false;
  const LocalPreferencesStatus status = preferences_->status();
  if (status.state != LocalPreferencesState::ready || status.revision != bindingGeneration || !capture->target)
    return false;
  TargetSnapshot target = *capture->target;
  // A target that needs the user's own paste refuses; a keyboard field is checked once more.
  if (target.manualRequired) return false;
  std::int32_t mode = 2;
  if (target.traits.acceptsKeyboard) {
    mode = 1;
    auto again = focus_.captureTarget(capture->request, capture->captureId, platform::steadyNow(), false);
    if (!again || !sameIdentity(*again, target)) return false;
    target = std::move(*again);
  }
  DeliveryRequest request;
  request.sessionId = capture->captureId;
  request.target = std::move(target);
  request.text = platform::utf16ToUtf8(text).value_or(std::string());
  if (request.text.empty()) return false;
  request.mode = mode;
  textInjection_.deliver(std::move(request), std::make_unique<PasteCompletion>());
  return true;
}

std::optional<std::string> DesktopWidgetViewModel::openSavedRecording() {
  std::string audioId;
  {
    std::lock_guard lock(mutex_);
    if (!uiState_.showsErrorCard || !uiState_.showsOpenHistory || !savedRecording_) return std::nullopt;
    audioId = savedRecording_->audioId;
  }
  dictationCommands_.cancelFromWidget();
  return audioId;
}

bool DesktopWidgetViewModel::requestFallbackCopy(const std::string& dictationId) {
  std::u16string copied;
  std::string id;
  {
    std::lock_guard lock(mutex_);
    if (uiState_.contentKind != DesktopWidgetViewKind::lastDictationFallback || uiState_.fallbackText.empty())
      return false;
    if (!dictationId.empty() && dictationId != uiState_.fallbackDictationId) return false;
    copied = uiState_.fallbackText;
    id = dictationId;
  }
  if (!id.empty()) dictationCommands_.copyLastDictation(id);
  textInjection_.copyTextToClipboard(copied,
                                     std::make_unique<FallbackCopyCallbackAdapter>(weak_from_this(), copied, id));
  return true;
}

void DesktopWidgetViewModel::markFallbackCopied(const std::u16string& copied, const std::string& dictationId) {
  {
    std::lock_guard lock(mutex_);
    if (stopped_ || uiState_.contentKind != DesktopWidgetViewKind::lastDictationFallback ||
        uiState_.fallbackText != copied || (!dictationId.empty() && uiState_.fallbackDictationId != dictationId))
      return;
    fallbackCopied_ = true;
    rebuildUiState();
  }
  publishUiState();
}

}  // namespace murmurquill
