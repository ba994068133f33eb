// The two update dialogs: an update that cannot start while a dictation runs, and an update whose
// start the launcher refused because the launcher itself is too old.

#include <memory>
#include <string>
#include <vector>

#include "App/NativeShell/Application/NativeShellApplication.h"
#include "App/NativeShell/Application/NativeShellApplicationState.h"
#include "App/NativeShell/Tray/NativeShellTray.h"
#include "Services/Foundation/Configuration/ServiceSettings.h"
#include "Services/Foundation/Configuration/StringLocalizer.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Threading/PooledSerialExecutor.h"
#include "Services/Foundation/Threading/ThreadSerialExecutor.h"
#include "Views/Shared/Controls/WinUI/ContentDialogs.h"
#include "platform/core/Utf.h"
#include "platform/process/SystemBrowser.h"
#include "platform/winui/ContentDialog.h"
#include "platform/winui/Window.h"

namespace murmurquill {

namespace winui = platform::winui;

namespace {

// Opens the installer's address in the user's browser; the opener blocks, so it runs on a worker.
class BrowserLaunch final : public ISerialWorkItem {
 public:
  BrowserLaunch(std::u16string url, std::u16string host) : url_(std::move(url)), host_(std::move(host)) {}
  void run() override {
    const std::vector<std::u16string> hosts{host_};
    const bool opened = platform::process::launchUriInBrowser(url_, hosts);
    writeRecordingDiagnostic("stage=update_installer_download opened=", opened ? 1 : 0);
  }

 private:
  std::u16string url_;
  std::u16string host_;
};

}  // namespace

std::u16string NativeShellApplication::State::safeInstallerUrl() const {
  // The address comes from another process: only an https address of the download host, as the
  // browser layer checks it, is offered; anything else (a file path, another scheme or host)
  // would run or fetch something else.
  const auto url = platform::utf8ToUtf16(installerUrl);
  if (!url || url->empty()) return {};
  const auto host = platform::utf8ToUtf16(loadServiceSettings(options.environment).downloadHost);
  if (!host || host->empty()) return {};
  const std::vector<std::u16string> hosts{*host};
  return platform::process::isBrowserLaunchAllowed(*url, hosts) ? *url : std::u16string();
}

std::shared_ptr<winui::XamlRoot> NativeShellApplication::State::contentXamlRoot() const {
  const auto content = mainWindow ? mainWindow->content() : nullptr;
  return content ? content->xamlRoot() : nullptr;
}

std::u16string NativeShellApplication::State::localized(std::string_view key) const {
  if (localizer) return localizer->localize(key);
  return platform::utf8ToUtf16(key).value_or(std::u16string());
}

bool NativeShellApplication::openUpdateDialog(std::shared_ptr<winui::ContentDialog> dialog,
                                              std::function<void(winui::ContentDialogResult)> done) {
  State& s = *state_;
  std::weak_ptr<NativeShellApplication> weak = s.self;
  try {
    auto operation = dialog->showAsync();
    s.updateDialog = dialog;
    std::weak_ptr<winui::ContentDialog> shown = dialog;
    // Weak both ways: the dialog holds its completion, and the window's popups hold the dialog.
    operation->setCompleted([weak, shown, done = std::move(done)](
                                const std::shared_ptr<winui::ContentDialogShowOperation>& op, winui::AsyncStatus) {
      auto app = weak.lock();
      if (!app) return;
      State& st = *app->state_;
      st.updateDialogOpen = false;
      if (st.updateDialog == shown.lock()) st.updateDialog.reset();
      if (done) done(op->getResults());
    });
    return true;
  } catch (const winui::hresult_error& e) {
    // Another dialog of the window (the kit's own) is open: this prompt is not shown.
    writeRecordingDiagnostic("stage=update_prompt result=not_shown hr=", static_cast<std::int32_t>(e.code()));
    s.updateDialogOpen = false;
    return false;
  }
}

std::shared_ptr<winui::XamlRoot> NativeShellApplication::beginUpdatePrompt() {
  State& s = *state_;
  if (s.closing || s.updateDialogOpen || !s.mainWindow) return nullptr;
  auto root = s.contentXamlRoot();
  if (!root) return nullptr;
  s.updateDialogOpen = true;
  if (s.tray) s.tray->showAndActivate();
  return root;
}

void NativeShellApplication::promptUpdateBlocked() {
  State& s = *state_;
  const auto root = beginUpdatePrompt();
  if (!root) return;
  winUI::DialogOptions options;
  options.defaultButton = winui::ContentDialogButton::Close;
  options.singleAction = true;
  auto dialog =
      winUI::contentDialog(root, s.localized("ApplicationUpdate_BlockedTitle"),
                           s.localized("ApplicationUpdate_BlockedMessage"), u"", s.localized("Common_Close"), options);
  if (openUpdateDialog(std::move(dialog), {})) writeRecordingDiagnostic("stage=update_prompt kind=blocked shown=1");
}

void NativeShellApplication::promptUpdateStartFailed() {
  State& s = *state_;
  const auto root = beginUpdatePrompt();
  if (!root) return;
  const std::u16string url = s.safeInstallerUrl();
  const std::u16string downloadText = url.empty() ? std::u16string() : s.localized("Common_Download");
  winUI::DialogOptions options;
  options.defaultButton = winui::ContentDialogButton::Primary;
  options.secondaryText = downloadText;
  auto dialog = winUI::contentDialog(root, s.localized("ApplicationUpdate_DownloadFailedTitle"),
                                     s.localized("ApplicationUpdate_StartFailed"), s.localized("Recovery_Retry"),
                                     s.localized("Common_Cancel"), options);
  std::weak_ptr<NativeShellApplication> weak = s.self;
  const bool shown = openUpdateDialog(std::move(dialog), [weak, url](winui::ContentDialogResult result) {
    auto app = State::live(weak);
    if (!app) return;
    if (result == winui::ContentDialogResult::Primary) {
      app->installReadyUpdate();
    } else if (result == winui::ContentDialogResult::Secondary && !url.empty()) {
      State& st = *app->state_;
      if (!st.workerExecutor) return;
      const auto host = platform::utf8ToUtf16(loadServiceSettings(st.options.environment).downloadHost);
      st.workerExecutor->post(std::make_unique<BrowserLaunch>(url, host.value_or(std::u16string())));
    }
  });
  if (shown) writeRecordingDiagnostic("stage=update_prompt kind=start_failed shown=1 download=", url.empty() ? 0 : 1);
}

}  // namespace murmurquill
