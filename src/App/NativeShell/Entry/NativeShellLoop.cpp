#include "App/NativeShell/Entry/NativeShellLoop.h"

#include "App/NativeShell/Auth/AuthPagePeer.h"

#include <chrono>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>

#include "App/NativeHost/DesktopWidget/DesktopWidgetHost.h"
#include "App/NativeHost/DesktopWidget/WidgetPagePeer.h"
#include "platform/webview/ChromiumWebPage.h"
#include "platform/webview/HeadlessBrowser.h"
#include "App/NativeShell/RootWindow/DesktopWidgetComposition.h"
#include "App/NativeShell/Application/NativeShellApplication.h"
#include "App/NativeShell/Entry/NativeShellEntry.h"
#include "App/NativeShell/RootWindow/ShellRootWindow.h"
#include "App/NativeShell/Application/ValidationPage.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "platform/process/StopDeadline.h"
#include "platform/process/TerminationRequests.h"
#include "platform/webview/WebViewPage.h"
#include "platform/winmsg/DispatcherMessagePump.h"
#include "platform/winmsg/MessageQueue.h"
#include "platform/winui/DispatcherQueue.h"

namespace murmurquill {
namespace {

namespace winmsg = platform::winmsg;

// How long an orderly stop may take once SIGINT or SIGTERM asked for it. The request is carried
// out on the UI thread; while that thread is busy (a long handler), the process ends when the
// bound has passed, as the launcher's own wait for a stopping application does.
constexpr std::chrono::milliseconds stopBound{5000};

// The shell's last step of launch or shut-down, named by the line of an overdue stop: what the
// UI thread was doing when the bound passed, so a stop that hangs says where.
class LastShellStep {
 public:
  void set(std::string_view step) {
    std::lock_guard lock(mutex_);
    step_.assign(step);
  }
  std::string get() {
    std::lock_guard lock(mutex_);
    return step_;
  }

 private:
  std::mutex mutex_;
  std::string step_ = "none";
};

LastShellStep& lastShellStep() {
  static LastShellStep step;
  return step;
}

// Undoes the loop's hooks and releases the application on every way out, also when the loop
// rethrows an error that no handler took.
struct LoopScope {
  // Last to go: the release of the services still counts against the bound of a stop.
  std::unique_ptr<platform::process::StopDeadline> stopDeadline;
  std::unique_ptr<winmsg::DispatcherMessagePump> messages;
  std::unique_ptr<platform::process::TerminationRequests> termination;
  std::shared_ptr<NativeShellApplication> app;
  ~LoopScope() {
    lastShellStep().set("loop:termination");
    termination.reset();
    lastShellStep().set("loop:messages");
    messages.reset();
    try {
      if (app) app->releaseServices();
    } catch (const std::exception& e) {
      writeRecordingDiagnostic("stage=native_release_services result=failed reason=", e.what());
    }
    lastShellStep().set("loop:application");  // the application's own end, after this body
  }
};

}  // namespace

void runShellEventLoop(NativeShellRun& run) {
  LoopScope scope;
  platform::winui::Application::start([&]() -> std::shared_ptr<platform::winui::Application> {
    const platform::winui::DispatcherQueue queue = platform::winui::DispatcherQueue::getForCurrentThread();
    // Window messages and window timers run from the UI queue; it also dispatches the messages
    // that arrived before the loop existed.
    scope.messages = winmsg::DispatcherMessagePump::attach(winmsg::MessageQueue::forCurrentThread(), queue);
    // The authentication page and the validation page are played by their peers. The widget's
    // page runs in the headless browser when it is installed, and is played by its peer otherwise.
    platform::webview::setWebViewPageFactory(
        [auth = defaultAuthPageFactory(run.options.environment),
         engine = platform::webview::installedHeadlessBrowser()](
            const std::u16string& uri) -> std::shared_ptr<platform::webview::IWebViewPage> {
          if (auto page = validationPagePeerFor(uri)) return page;
          if (isWidgetPageUri(uri, defaultWidgetVirtualHost)) {
            if (engine)
              return std::make_shared<platform::webview::ChromiumWebPage>(
                  platform::webview::ChromiumWebPageOptions{*engine});
            return std::make_shared<WidgetPagePeer>();
          }
          // Documents given as text (the entry screens' animation wrapper) play in the real
          // engine; without one they load nothing and the screens show their fallback.
          if (uri == u"about:blank" && engine)
            return std::make_shared<platform::webview::ChromiumWebPage>(
                platform::webview::ChromiumWebPageOptions{*engine});
          return auth(uri);
        });
    NativeShellApplicationHooks hooks;
    hooks.trace = [](std::string_view step) { lastShellStep().set(step); };
    hooks.compositionTrace = hooks.trace;
    hooks.nativeAuthenticationHost = true;
    hooks.createRootWindow = createShellRootWindow;
    hooks.createWidgetView = createNativeDesktopWidgetView;
    scope.app = NativeShellApplication::create(run.options, run.instanceGuard, std::move(hooks));
    std::weak_ptr<NativeShellApplication> weak = scope.app;
    scope.stopDeadline = std::make_unique<platform::process::StopDeadline>(stopBound, [] {
      writeRecordingDiagnostic("stage=native_termination_overdue last_step=", lastShellStep().get());
      // The log writes from a thread of its own, which the exit would end with the line still
      // queued: its release, when this is its last holder, waits until its lines are written.
      recordingDiagnosticSink.exchange(nullptr).reset();
      // The requested stop, without the orderly part the busy UI thread could not do.
      std::_Exit(0);
    });
    scope.termination = platform::process::TerminationRequests::start([queue, weak, deadline = scope.stopDeadline.get()](
                                                                          const platform::process::TerminationRequest& request) {
      deadline->requested();
      queue.tryEnqueue([weak, who = platform::process::describe(request)] {
        writeRecordingDiagnostic("stage=native_termination_requested ", who);
        if (auto app = weak.lock()) app->endSession();
      });
    });
    writeRecordingDiagnostic("stage=native_loop_started");
    return scope.app;
  });
  writeRecordingDiagnostic("stage=native_loop_ended exit_code=", run.options.exitCode);
}

}  // namespace murmurquill
