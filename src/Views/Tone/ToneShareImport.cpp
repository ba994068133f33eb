// Received share links: links of one code are opened together, the shared preset is read and
// offered in the editor for the matching application, and the opened links are reported to the
// receipts so they are not handed over again.

#include <algorithm>
#include <utility>

#include "Views/Shared/Controls/WinUI/ContentDialogs.h"
#include "Views/Tone/ToneView.h"
#include "platform/winui/ContentDialog.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/XamlRoot.h"

namespace murmurquill {
namespace {

namespace winui = platform::winui;

// Text made of blanks alone gives an empty string. For two spaces, "Mail" and a space, first is 2
// and last is 5, so four characters are kept.
std::string trimBlanks(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

}  // namespace

void ToneView::receiveShareLink(const std::string& code, const std::string& name) {
  if (render_.isClosed()) return;
  const ReceivedLink link{code, name};
  // A link is a duplicate only if both code and name match one in the open group or in the queue.
  if (std::find(shareGroup_.begin(), shareGroup_.end(), link) != shareGroup_.end() ||
      std::find(pendingShares_.begin(), pendingShares_.end(), link) != pendingShares_.end()) {
    return;
  }
  // A further link of the code being handled joins its group without a new read. If the group has
  // already been reported, this link is reported here, since the loop in markShareOpened has
  // already run.
  if (!shareGroup_.empty() && shareGroup_.front().code == code) {
    shareGroup_.push_back(link);
    if (shareOpened_) model_->markShareOpened(code, name);
    return;
  }
  pendingShares_.push_back(link);
  openPendingShare();
}

// Moves the import on by one step. Without an open group it takes the next code from the queue and
// starts its read; with one it presents the result once that and the catalog are ready. Calling it
// too early changes nothing, so it can be called whenever a condition may have changed.
void ToneView::openPendingShare() {
  if (render_.isClosed() || !active_ || !root_ || !root_->xamlRoot()) return;
  // While some other dialog is open the links simply stay queued.
  if (dialog_ && dialog_ != shareDialog_) return;
  if (shareGroup_.empty()) {
    if (pendingShares_.empty()) return;
    const std::string code = pendingShares_.front().code;
    std::vector<ReceivedLink> rest;
    // Codes A, B, A split into a group of both A links and a rest of B, each in order of arrival.
    // The code was copied first because the loop moves the links out of the queue.
    for (auto& link : pendingShares_) (link.code == code ? shareGroup_ : rest).push_back(std::move(link));
    pendingShares_ = std::move(rest);
    shareOpened_ = false;
    readOpenShare();
    return;
  }
  if (!shareResultReady_) return;
  const tonepage::ToneCatalog catalog = catalog_;
  // A failed catalog change passes too, so that the user gets an error instead of waiting forever.
  // A pending change holds the result back.
  if ((catalog.loaded || catalog.lastChangeFailed) && !catalog.changePending) presentShareResult(catalog);
}

// Needs a group that is not empty. The catalog is refreshed along with the read because
// presentShareResult matches the shared preset against its applications.
void ToneView::readOpenShare() {
  const std::uint64_t generation = ++shareReadGeneration_;
  submitRefresh();
  std::weak_ptr<ToneView> weak = weak_from_this();
  const winui::DispatcherQueue queue = queue_;
  model_->readSharedTone(shareGroup_.front().code,
                         [weak, queue, generation](std::optional<tonepage::SharedToneResult> result) {
                           queue.tryEnqueue([weak, generation, result = std::move(result)]() mutable {
                             auto view = weak.lock();
                             // An empty group means the user closed the dialog in the meantime,
                             // and a different generation means a newer read has replaced this
                             // one.
                             if (!view || view->render_.isClosed() || !view->model_->isAvailable() || view->shareGroup_.empty() ||
                                 view->shareReadGeneration_ != generation) {
                               return;
                             }
                             view->shareResult_ = std::move(result);
                             view->shareResultReady_ = true;
                             view->openPendingShare();
                           });
                         });
}

void ToneView::presentShareResult(const tonepage::ToneCatalog& catalog) {
  // The result is taken out and the flag cleared, so each result is presented once.
  shareResultReady_ = false;
  std::optional<tonepage::SharedToneResult> result = std::exchange(shareResult_, std::nullopt);
  if (!result) return showShareMessage(text("Common_ErrorGeneric"), true);
  // Checked before the catalog's failure because an unavailable share is final whatever the
  // catalog holds.
  if (std::holds_alternative<tonepage::UnavailableToneShare>(*result))
    return showShareMessage(text("Tone_ShareUnavailable"), false);
  if (catalog.lastChangeFailed) return showShareMessage(text("Common_ErrorGeneric"), true);
  const tonepage::SharedToneDraft& draft = std::get<tonepage::SharedToneDraft>(*result);

  const tonepage::ToneApp* target = nullptr;
  if (draft.appSource == "windows" && !draft.appId.empty()) {
    const auto found = std::find_if(catalog.apps.begin(), catalog.apps.end(),
                                    [&](const tonepage::ToneApp& app) { return app.id == draft.appId; });
    if (found != catalog.apps.end()) target = &*found;
  }
  if (!target) {
    const std::string name = trimBlanks(draft.appDisplayName);
    if (name.empty()) return showShareMessage(text("Tone_ShareMissingApp"), false);
    // The name must fit exactly one application. With two called "Mail" the first is remembered,
    // but the count of 2 ends in a message instead of a guess.
    std::size_t matches = 0;
    for (const auto& app : catalog.apps) {
      if (app.name != name) continue;
      if (++matches == 1) target = &app;
    }
    if (matches > 1)
      return showShareMessage(tonepage::fillPlaceholders(text("Tone_ShareAmbiguous"), tonepage::widen(name), u""),
                              false);
    if (matches == 0)
      return showShareMessage(tonepage::fillPlaceholders(text("Tone_ShareNoMatch"), tonepage::widen(name), u""), true);
  }
  // Copies, because the editor may be opened later through transition, when the catalog and the
  // result passed in here are gone.
  const tonepage::ToneApp app = *target;
  const tonepage::TonePreset preset = draft.tone;
  const tonepage::ToneTextExample example{draft.example.before, draft.example.after, ""};
  const auto openEditor = [app, preset, example](ToneView& view) {
    view.edit(app, preset, true, example);
    // Without a dialog the editor did not open, and the links must not be reported as opened.
    if (!view.dialog_) return;
    std::weak_ptr<ToneView> weak = view.weak_from_this();
    // The editor shows from `edit` on (its Opened has been raised by then).
    if (view.model_->isAvailable()) view.markShareOpened();
    view.handlers_.on(*view.dialog_, view.dialog_->closed, [weak](const std::shared_ptr<winui::Object>&, const winui::ContentDialogClosedEventArgs&) {
      if (auto page = weak.lock()) page->shareGroup_.clear();
    });
  };
  if (shareDialog_) {
    // Released before the transition, so the closing handler no longer recognises its sender and
    // leaves the group alone; the editor still needs it.
    shareDialog_.reset();
    transition(openEditor);
  } else {
    openEditor(*this);
  }
}

// The flag is set for links that join the group later, which receiveShareLink then reports on
// arrival.
void ToneView::markShareOpened() {
  shareOpened_ = true;
  for (const auto& link : shareGroup_) model_->markShareOpened(link.code, link.name);
}

// Shows a message in the share dialog and reuses that dialog when it is already open, as after a
// retry. With retry the links stay unreported; without it they are marked as opened.
void ToneView::showShareMessage(const std::u16string& message, bool retry) {
  if (!shareDialog_) {
    winUI::DialogOptions options;
    auto dialog = winUI::contentDialog(root_->xamlRoot(), text("Tone_Import"), u"", u"", text("Common_Close"), options);
    std::weak_ptr<ToneView> weak = weak_from_this();
    handlers_.on(*dialog, dialog->closing, [weak](const std::shared_ptr<winui::Object>& sender,
                               const std::shared_ptr<winui::ContentDialogClosingEventArgs>& args) {
      auto view = weak.lock();
      // A cancelled close changes nothing. Otherwise the group is emptied, which also makes
      // readOpenShare drop an answer still on its way.
      if (!view || args->cancel() || sender != view->shareDialog_) return;
      view->shareDialog_.reset();
      view->shareGroup_.clear();
      view->shareResultReady_ = false;
    });
    shareDialog_ = dialog;
  }
  shareDialog_->setContent(tonepage::themedText(message, 14));
  if (!dialog_) showDialog(shareDialog_);
  // Undoes the disabling done by a retry, whose outcome arrives here again.
  shareDialog_->setIsPrimaryButtonEnabled(true);
  if (retry) {
    offerRetry([weak = weak_from_this()] {
      auto view = weak.lock();
      if (!view || view->render_.isClosed() || view->shareGroup_.empty()) return;
      // The button stays disabled while the read runs, so Retry cannot be pressed twice.
      if (view->shareDialog_) {
        view->shareDialog_->setPrimaryButtonText(view->text("History_Retrying"));
        view->shareDialog_->setIsPrimaryButtonEnabled(false);
      }
      view->readOpenShare();
    });
    return;
  }
  // A final outcome: the link has been answered and is not handed over again.
  shareDialog_->setPrimaryButtonText(u"");
  markShareOpened();
}

}  // namespace murmurquill
