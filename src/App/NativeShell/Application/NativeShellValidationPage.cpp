// The validation page run: a web view as the main window's whole content, a page served from the
// state folder under a virtual host that never resolves on a network, and the page's one message
// that proves its script reached us.

#include <filesystem>
#include <memory>
#include <string>

#include "App/NativeShell/Application/NativeShellApplication.h"
#include "App/NativeShell/Application/NativeShellApplicationState.h"
#include "App/NativeShell/Application/ValidationPage.h"
#include "Services/Foundation/Configuration/ConfigurationProvider.h"
#include "platform/core/Utf.h"
#include "platform/fs/FileReplace.h"
#include "platform/webview/WebView.h"
#include "platform/winui/HresultError.h"

namespace murmurquill {

namespace fs = std::filesystem;
namespace winui = platform::winui;
namespace webview = platform::webview;

// Builds the page served by serveValidationPage. Its policy forbids everything but inline script,
// which is all the page needs to post "native-shell-ready"; that text must match the one the
// message handler compares, or the run never succeeds. A display name that cannot be converted to
// UTF-8 is left empty.
std::string validationPageText() {
  std::string text = "<!doctype html><meta charset=utf-8><meta http-equiv='Content-Security-Policy' content=";
  text += "\"default-src 'none'; script-src 'unsafe-inline'\"";
  text += "><p>";
  text += platform::utf16ToUtf8(applicationDisplayName()).value_or(std::string());
  text += "</p><script>chrome.webview.postMessage('native-shell-ready')</script>";
  return text;
}

// Creates the browser environment, then the control's core, then hands both to
// serveValidationPage. The steps finish later through callbacks, which hold the application
// strongly so that it outlives them. Each callback has its own guard, because an exception thrown
// there would not reach the guard around the first call.
void NativeShellApplication::initializeWebView() {
  auto self = state_->self.lock();
  if (!self) return;
  // A failed step ends the run, unless the window is closing: its close has ended it or will.
  const auto guarded = [self](const auto& step) {
    try {
      step();
    } catch (const winui::hresult_error& e) {
      if (!self->state_->closing) self->finish(false, e.code(), {});
    } catch (...) {
      // The page is reported failed with the generic code, as the smoke run reads it.
      if (!self->state_->closing) self->finish(false, platform::hr::fail, {});
    }
  };
  // Asked again after each asynchronous step, since the window may have closed or the run may have
  // ended while the browser was starting.
  const auto stopped = [self] { return self->state_->closing || self->state_->finished(); };

  guarded([&] {
    State& s = *self->state_;
    // With missingRuntime the browser is looked for in a folder of its own under the state root,
    // so the run can go through the failure path on a machine that has the browser.
    const std::u16string browserFolder =
        s.options.missingRuntime ? (s.options.stateRoot / "missing-browser").u16string() : std::u16string();
    const std::u16string userDataFolder = (s.options.stateRoot / "WebView2").u16string();
    webview::CoreWebView2Environment::createWithOptionsAsync(
        browserFolder, userDataFolder, webview::CoreWebView2EnvironmentOptions{},
        [self, guarded, stopped](platform::hresult created, std::shared_ptr<webview::CoreWebView2Environment> env) {
          guarded([&] {
            if (platform::failed(created))
              throw winui::hresult_error(created, u"Cannot create the browser environment");
            if (!env) throw winui::hresult_error(platform::hr::fail, u"No browser environment");
            State& s = *self->state_;
            // The stage is written before the stop check, so the file shows how far the browser
            // came even when the run ends here.
            s.stage("webview-environment-ready");
            if (stopped() || !s.validationWebView) return;
            // The inner callback also captures `env`, which keeps the environment alive until its
            // version is read in serveValidationPage.
            s.validationWebView->ensureCoreWebView2Async(
                env, [self, guarded, stopped, env](platform::hresult ensured, platform::crash::ErrorInformationPtr) {
                  guarded([&] {
                    if (platform::failed(ensured)) throw winui::hresult_error(ensured, u"Cannot create the browser");
                    State& st = *self->state_;
                    st.stage("webview-control-ready");
                    if (stopped() || !st.validationWebView) return;
                    auto core = st.validationWebView->coreWebView2();
                    if (!core) throw winui::hresult_error(platform::hr::pointer, u"The browser has no core");
                    self->serveValidationPage(*core, *env);
                  });
                });
          });
        });
  });
}

// Settings, page file, host mapping and handlers all come before navigate(): a handler added later
// could miss its event, and the address leads nowhere without the mapping. Exceptions go to the
// caller's guard, which ends the run as failed.
void NativeShellApplication::serveValidationPage(webview::CoreWebView2& core,
                                                 const webview::CoreWebView2Environment& environment) {
  State& s = *state_;
  webview::CoreWebView2Settings& settings = core.settings();
  settings.areDevToolsEnabled = false;
  settings.areDefaultContextMenusEnabled = false;
  settings.isStatusBarEnabled = false;
  // Web messages and script must both stay on, as the page proves itself by a message sent from
  // its script.
  settings.isWebMessageEnabled = true;
  settings.isScriptEnabled = true;

  const fs::path folder = s.options.stateRoot / "Page";
  fs::create_directories(folder);
  if (platform::fs::replaceFileDurably(folder / "index.html", validationPageText()) != platform::win32::success) {
    throw winui::hresult_error(platform::hr::fail, u"Cannot create validation page");
  }
  core.setVirtualHostNameToFolderMapping(std::u16string(validationPageHost), folder.u16string(),
                                         webview::HostResourceAccessKind::denyCors);

  const std::u16string address(validationPageAddress);
  core.navigationStarting.add(
      [address](const std::shared_ptr<webview::CoreWebView2>&, webview::NavigationStartingEventArgs& e) {
        // Only the exact page address may load; any other navigation, a redirect or a link for
        // instance, is cancelled.
        if (e.uri != address) e.cancel = true;
      });
  const std::filesystem::path stateRoot = s.options.stateRoot;
  core.navigationCompleted.add(
      [stateRoot](const std::shared_ptr<webview::CoreWebView2>&, const webview::NavigationCompletedEventArgs& e) {
        // Only recorded. A loaded page does not end the run; the script's message does.
        writeStartupStage(stateRoot, e.isSuccess ? "webview-navigation-completed" : "webview-navigation-failed");
      });
  // Marking the request handled without supplying a window means that none opens.
  core.newWindowRequested.add(
      [](const std::shared_ptr<webview::CoreWebView2>&, webview::NewWindowRequestedEventArgs& e) { e.handled = true; });
  core.permissionRequested.add(
      [](const std::shared_ptr<webview::CoreWebView2>&, webview::PermissionRequestedEventArgs& e) {
        e.state = webview::PermissionState::deny;
      });
  const std::u16string version = environment.browserVersionString();
  // The handler is stored in the browser core, which the application's own web view holds; a
  // strong reference here would form a cycle and keep both alive.
  std::weak_ptr<NativeShellApplication> weak = s.self;
  core.webMessageReceived.add([weak, address, version, stateRoot](const std::shared_ptr<webview::CoreWebView2>&,
                                                                  const webview::WebMessageReceivedEventArgs& e) {
    writeStartupStage(stateRoot, "webview-message-received");
    auto app = weak.lock();
    // A message counts only while the application exists and when it comes from the page's own
    // address.
    if (!app || e.source != address) return;
    std::u16string text;
    try {
      text = e.tryGetWebMessageAsString();
    } catch (const winui::hresult_error&) {
      // Not a string: the failure is the browser's to take; the run goes on.
      return;
    }
    // Other texts are ignored and the run keeps waiting. On the expected one it succeeds with code
    // 0 and the browser version, or an empty version if that cannot be converted.
    if (text == u"native-shell-ready") app->finish(true, 0, platform::utf16ToUtf8(version).value_or(std::string()));
  });
  core.navigate(address);
  s.stage("webview-navigating");
}

}  // namespace murmurquill
