// The authentication-only run: the sign-in host and its validation page in the main window,
// without the composition root, ended by the page's own verdict on its bootstrap.

#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>

#include "App/NativeShell/Auth/ClerkCredentialStore.h"
#include "App/NativeShell/Auth/NativeAuthValidationPage.h"
#include "App/NativeShell/Auth/NativeClerkAuthHost.h"

#include "App/NativeShell/SignInCallbacks/AuthBootstrapStatus.h"
#include "App/NativeShell/Application/NativeShellApplication.h"
#include "App/NativeShell/Application/NativeShellApplicationState.h"
#include "App/UiThread/DispatcherQueueSerialExecutor.h"
#include "Services/Authentication/ClerkJsAuthenticationService.h"
#include "Services/Foundation/Configuration/StringLocalizer.h"
#include "Services/Foundation/Threading/PooledSerialExecutor.h"
#include "platform/webview/WebView.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/Media.h"
#include "platform/winui/Window.h"

namespace murmurquill {

namespace fs = std::filesystem;
namespace webview = platform::webview;

namespace {

constexpr std::int64_t authResultPoll100ns = 1000000;  // 100 ms

// The host's browser processes, once its hidden control has a core.
nlohmann::json hostProcesses(const NativeAuthValidationPage& page) {
  // Stays an empty array when any link is missing: no view, no host area, no control, no core or
  // no environment. The caller can therefore write the result without checking it.
  nlohmann::json processes = nlohmann::json::array();
  const auto& view = page.view();
  if (!view || !view->controls().hostArea) return processes;
  const auto control = view->controls().hostArea->content().get<std::shared_ptr<webview::WebView2Control>>();
  const auto core = control ? control->coreWebView2() : nullptr;
  if (!core || !core->environment()) return processes;
  for (const auto& info : core->environment()->processInfos()) {
    processes.push_back({{"id", info.processId}, {"kind", static_cast<std::int32_t>(info.kind)}});
  }
  return processes;
}

}  // namespace

// Builds from the bottom up, because each part is handed the earlier ones: the executors go to the
// host, the host to the service, and all of them to the page. The page is also given the path of
// `auth-result.json`, the file through which `pollAuthenticationResult` learns its verdict.
void NativeShellApplication::launchAuthentication() {
  State& s = *state_;
  const NativeShellOptions& o = s.options;
  s.uiExecutor = std::make_shared<DispatcherQueueSerialExecutor>(s.uiQueue);
  s.localizer = std::make_unique<JsonStringLocalizer>(o.stringsFile);
  s.workerExecutor = std::make_unique<PooledSerialExecutor>();
  s.viewWorker = std::make_unique<PooledSerialExecutor>();
  // The environment name is part of the path, so browser data of different environments under one
  // state root stays apart.
  const fs::path userDataFolder = o.stateRoot / o.environment / "WebView2";
  const fs::path credentials = o.credentialProfile.empty() ? roamingUserDataDirectory() : o.credentialProfile;
  s.authOnlyHost = NativeClerkAuthHost::create(s.uiQueue, *s.workerExecutor, o.authAssets, userDataFolder, credentials,
                                               o.environment, -1);
  s.trace("launch:authenticationHost");
  s.authOnlyService = std::make_unique<ClerkJsAuthenticationService>(*s.authOnlyHost);
  // Takes the host weakly, so holding the activation does not keep the host alive.
  s.authActivation =
      acquireNativeAuthActivation(o.stateRoot, o.environment, std::weak_ptr<INativeClerkHost>(s.authOnlyHost), {});
  s.authOnlyPage = std::make_unique<NativeAuthValidationPage>(
      s.authOnlyHost, *s.authOnlyService, *s.uiExecutor, *s.viewWorker, *s.localizer, o.stateRoot / "auth-result.json");
  // The same material behind the page as behind the full application's content.
  s.mainWindow->setSystemBackdrop(std::make_shared<platform::winui::DesktopAcrylicBackdrop>());
  s.mainWindow->setContent(s.authOnlyPage->view()->root());
  s.trace("launch:authenticationPage");

  // The state owns the timer and the timer owns its handler, so a strong pointer here would form a
  // cycle that keeps the application alive. `live` also drops ticks that arrive once closing has
  // begun.
  std::weak_ptr<NativeShellApplication> weak = s.self;
  s.authResultTimer = s.uiQueue.createTimer();
  s.authResultTimer.setInterval(authResultPoll100ns);
  s.authResultTimer.setIsRepeating(true);
  s.authResultTimer.tick([weak](const platform::winui::DispatcherQueueTimer&) {
    if (auto app = State::live(weak)) app->pollAuthenticationResult();
  });
  s.authResultTimer.start();
}

// Runs on each timer tick. A file that is absent, unreadable or not yet parseable counts as no
// news, and the run stays open until a completed status is read or something else ends it.
void NativeShellApplication::pollAuthenticationResult() {
  State& s = *state_;
  if (s.closing || !s.authOnlyPage || !s.authOnlyHost) return;
  // Every failure ends this tick only: the page rewrites the file, the next tick reads it again.
  try {
    std::ifstream in(s.options.stateRoot / "auth-result.json", std::ios::binary);
    if (!in) return;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return;
    const auto status = parseAuthBootstrapStatus(text);
    if (!status) return;
    if (s.options.smoke) {
      // Pushes the start of the smoke exit deadline along while the bootstrap is unfinished. If
      // ticks at 4.9 s and 5.0 s report it unfinished and the one at 5.1 s reports it complete,
      // the deadline counts from 5.0 s.
      if (!status->completed) s.smokeFinishTime = s.uiQueue.now();
      nlohmann::json runtime = nlohmann::json::object();
      runtime["closed"] = s.authOnlyHost->isClosed();
      runtime["processes"] = hostProcesses(*s.authOnlyPage);
      // Completion alone is not enough: a bootstrap that completed with a failure is reported as
      // not ready.
      runtime["ready"] = status->completed && status->succeeded;
      runtime["revision"] = s.authOnlyHost->revision();
      writeStateFile(s.options.stateRoot, "auth-runtime.json", runtime.dump());
    }
    // The timer keeps ticking after the verdict, so this check stops a completed status from
    // finishing the run again or replacing a result that a failure or deadline has already set.
    // The smoke report above is still refreshed on those ticks.
    if (!s.finished() && status->completed) {
      finish(status->succeeded, status->succeeded ? 0 : platform::hr::fail, {});
    }
  } catch (const std::exception&) {
  }
}

}  // namespace murmurquill
