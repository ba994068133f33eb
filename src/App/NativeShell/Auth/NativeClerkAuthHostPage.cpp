// The page's start-up: the view, its environment and core, the handlers installed on them and the
// start-up reports.

#include "App/NativeShell/Auth/NativeClerkAuthHost.h"
#include "App/NativeShell/Auth/NativeClerkAuthHostImpl.h"

#include <thread>
#include <utility>

#include "App/NativeShell/Auth/AuthHostText.h"
#include "Services/Foundation/Configuration/ConfigurationProvider.h"
#include "App/NativeShell/Auth/NativeAuthInterception.h"
#include "Services/Foundation/Configuration/ServiceSettings.h"
#include "Services/Foundation/CrashReporting/HandledErrorReports.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "platform/core/Clock.h"
#include "platform/core/ExceptionReason.h"
#include "platform/core/Uri.h"
#include "platform/core/Utf.h"
#include "platform/fs/FileAttributes.h"
#include "platform/winui/HresultError.h"
#include "platform/core/ThreadStart.h"

namespace murmurquill {

namespace fs = std::filesystem;
namespace webview = platform::webview;
using platform::hresult;
using namespace auth_host_detail;

namespace {

// The outer parentheses make the braces an object literal instead of a block, so the script's
// value is the object itself. probePage reads these three names and their types: `!!` makes
// `channel` a real boolean, and the other two are integers.
constexpr char16_t probeScript[] =
    u"({\n            channel: !!window.chrome?.webview, declared: document.scripts.length,\n"
    u"            resources: performance.getEntriesByType(\"resource\").filter(r => r.initiatorType === "
    u"\"script\").length\n        })";

}  // namespace

namespace auth_host_detail {

std::u16string buildAuthPageUrl(const fs::path& assets, const std::string& generation) {
  // The generation travels as the fragment: for a generation "g1" the address ends in
  // "native-auth.html#g1". It is therefore part of the text that the navigation check compares.
  const std::u16string url =
      platform::fileUrlFromPath(assets / "native-auth.html") + u"#" + platform::utf8ToUtf16OrThrow(generation);
  auto parsed = platform::parseUri(url);
  // The normalised spelling is preferred because the navigation check compares whole strings with
  // the address the browser reports. An address that does not parse is returned as it was built.
  return parsed ? parsed->absoluteUri() : url;
}

}  // namespace auth_host_detail

// ---- the page's start-up ----

void NativeClerkAuthHost::attachHostElement(std::shared_ptr<platform::winui::ContentControl> container) {
  State& s = *state_;
  // The host attaches once. A second call throws before it touches the element or the view already
  // in place.
  if (s.hostElement) {
    throw platform::winui::hresult_error(platform::hr::illegalMethodCall,
                                         u"The authentication host is already attached");
  }
  s.hostElement = std::move(container);
  // Sent before the view exists, because createView can already fail inside this call and
  // observers should hear of the start first.
  notifyHostState(static_cast<std::int32_t>(NativeClerkHostState::starting));
  createView();
}

// Begins one start-up attempt, on the UI thread. The rest is a chain of callbacks: initialize,
// onEnvironmentCreated, onCoreEnsured, then the navigation. Each link carries the revision it
// began under, so an answer that arrives after the revision has moved on is not applied to a newer
// attempt.
void NativeClerkAuthHost::createView() {
  State& s = *state_;
  {
    std::lock_guard lock(s.mutex);
    s.recovering = false;
  }
  s.control = std::make_shared<webview::WebView2Control>();
  if (s.hostElement) s.hostElement->setContent(s.control);
  s.viewTime = platform::steadyNow();
  // `stage` is set ahead of the step it names, since both the timeout and failInitialization
  // report whatever it holds when they run.
  s.stage = "environment";
  recordStage("environment.start", 0);
  const std::uint64_t rev = revision();
  std::weak_ptr<NativeClerkAuthHost> weak = weak_from_this();
  s.readinessTimer = s.uiQueue.createTimer();
  // The interval counts units of 100 ns, 10000 to the millisecond: the default limit of 35000 ms
  // becomes 350000000 units, or 35 s.
  s.readinessTimer.setInterval(platform::winui::TimeSpan{s.readinessLimitMs * 10000});
  s.readinessTimer.setIsRepeating(false);
  // One deadline covers the whole chain, not each step. The stage is read when the timer fires, so
  // the report names the step that was then under way.
  s.readinessTimer.tick([weak, rev] {
    auto host = weak.lock();
    if (host && host->isCurrent(rev))
      host->reportInitializationFailure(rev, host->state_->stage, platform::hr::timeout);
  });
  // Started before initialize, so that an environment callback that never comes still ends in a
  // timeout report.
  s.readinessTimer.start();
  initialize();
}

void NativeClerkAuthHost::initialize() {
  State& s = *state_;
  const std::uint64_t rev = revision();
  std::weak_ptr<NativeClerkAuthHost> weak = weak_from_this();
  // The callback keeps this attempt's control alive and passes it on, because `s.control` may hold
  // a later view by the time the environment is ready. The host itself is held only weakly.
  auto control = s.control;
  try {
    webview::CoreWebView2Environment::createWithOptionsAsync(
        u"", s.userDataFolder.u16string(), webview::CoreWebView2EnvironmentOptions{},
        [weak, rev, control](hresult result, std::shared_ptr<webview::CoreWebView2Environment> environment) {
          if (auto host = weak.lock()) host->onEnvironmentCreated(rev, control, result, std::move(environment));
        });
  } catch (...) {
    // Reported, with what was thrown, by failInitialization.
    failInitialization(rev);
  }
}

// Inside a catch block: the start-up of `rev` ends with the error's HRESULT (E_FAIL for others).
void NativeClerkAuthHost::failInitialization(std::uint64_t rev) {
  hresult hr = platform::hr::fail;
  try {
    // Rethrows the exception being handled so that it can be sorted by type. With no exception in
    // flight this statement would end the process, hence the need to call from a catch block.
    throw;
  } catch (const platform::winui::hresult_error& e) {
    hr = e.code();
  } catch (...) {
    writeRecordingDiagnostic("domain=auth_webview stage=initialization_failed reason=",
                             platform::currentExceptionKind());
  }
  reportInitializationFailure(rev, state_->stage, hr);
}

void NativeClerkAuthHost::onEnvironmentCreated(std::uint64_t rev, std::shared_ptr<webview::WebView2Control> control,
                                               hresult result,
                                               std::shared_ptr<webview::CoreWebView2Environment> environment) {
  State& s = *state_;
  // A late environment is dropped before anything is stored, so it cannot replace `webEnvironment`
  // or `stage` of the current attempt.
  if (!isCurrent(rev)) return;
  try {
    // Failures are thrown, not returned, so that a bad result, a null environment and an exception
    // from the calls below all reach the one catch block.
    if (platform::failed(result)) throw platform::winui::hresult_error(result, u"Environment creation failed");
    if (!environment) throw platform::winui::hresult_error(platform::hr::fail, u"No environment");
    // Must be stored before the profile inspection below, which returns at once without it;
    // installCoreHandlers later hands it to the interception as well.
    s.webEnvironment = environment;
    recordStage("environment.ready", 0);
    writeRecordingDiagnostic("domain=auth_webview runtime_version=",
                             platform::utf16ToUtf8(environment->browserVersionString()).value_or("(not UTF-16)"));
    s.stage = "controller";
    recordStage("controller.start", 0);
    if (startupReportsEnabled()) inspectControllerProfile(rev);
    std::weak_ptr<NativeClerkAuthHost> weak = weak_from_this();
    // Added before the core is requested, so the event cannot be raised ahead of its handler.
    control->coreWebView2Initialized.add([weak, rev](const std::shared_ptr<webview::WebView2Control>&,
                                                     const webview::CoreWebView2InitializedEventArgs& e) {
      auto host = weak.lock();
      // This stage records the code unsigned, while the failure stages use the signed form:
      // 0x80004005 appears here as 2147500037 and there as -2147467259.
      if (host && host->isCurrent(rev))
        host->recordStage("controller.initialized_result", widenedUnsigned(e.exception));
    });
    control->ensureCoreWebView2Async(environment,
                                     [weak, rev, control](hresult hr, platform::crash::ErrorInformationPtr info) {
                                       if (auto host = weak.lock())
                                         host->onCoreEnsured(rev, control, hr, std::move(info));
                                     });
  } catch (...) {
    // Reported, with what was thrown, by failInitialization.
    failInitialization(rev);
  }
}

void NativeClerkAuthHost::onCoreEnsured(std::uint64_t rev, std::shared_ptr<webview::WebView2Control> control,
                                        hresult result, platform::crash::ErrorInformationPtr errorInfo) {
  State& s = *state_;
  try {
    if (platform::failed(result)) {
      // Only the records depend on the revision. The throw below happens either way, and
      // failInitialization passes on the revision this attempt started with.
      if (isCurrent(rev)) {
        recordStage("controller.ensure_failed", widenedSigned(result));
        const int frames = reportWebViewControllerError(result, errorInfo, s.options.startupReportsEnabled);
        recordStage("controller.error_frames", frames);
      }
      throw platform::winui::hresult_error(result, u"The browser core could not be created");
    }
    // The core arrived for an attempt that is over. The control captured by the callback is closed
    // here so that its browser does not stay behind unused.
    if (!isCurrent(rev)) {
      control->close();
      return;
    }
    auto core = control->coreWebView2();
    // A successful result does not rule out a null core, and everything below dereferences it.
    if (!core) {
      recordStage("controller.core_missing", widenedSigned(platform::hr::unexpected));
      throw platform::winui::hresult_error(platform::hr::unexpected, u"The browser core is missing");
    }
    recordStage("controller.ready", core->browserProcessId());
    // The exception stream and the handlers go in before navigate. Otherwise the page could load,
    // or its first script could throw, with nothing listening, and the navigation check would miss
    // the very navigation it has to admit.
    if (startupReportsEnabled()) observeScriptExceptions(rev, core);
    installCoreHandlers(rev, core);
    // A timeout during the page load, or after it while the stage is unchanged, is reported under
    // "bridge".
    s.stage = "bridge";
    recordStage("navigation.start", 0);
    core->navigate(pageUrl());
  } catch (...) {
    // Reported, with what was thrown, by failInitialization.
    failInitialization(rev);
  }
}

void NativeClerkAuthHost::installCoreHandlers(std::uint64_t rev, const std::shared_ptr<webview::CoreWebView2>& core) {
  using Core = std::shared_ptr<webview::CoreWebView2>;
  // The handlers live in the core, which the host keeps alive through its control. Capturing the
  // host strongly would form a cycle that never frees either of them.
  std::weak_ptr<NativeClerkAuthHost> weak = weak_from_this();
  // Returns a strong pointer, so the host outlives the handler body that uses it, or null when the
  // host is gone or its revision has changed.
  auto current = [weak, rev]() -> std::shared_ptr<NativeClerkAuthHost> {
    auto host = weak.lock();
    return host && host->isCurrent(rev) ? host : nullptr;
  };
  core->domContentLoaded.add([current](const Core&) {
    if (auto host = current()) host->recordStage("dom.loaded", 0);
  });
  core->navigationCompleted.add([current, rev](const Core&, const webview::NavigationCompletedEventArgs& e) {
    auto host = current();
    if (!host) return;
    host->recordStage(e.isSuccess ? "navigation.completed" : "navigation.failed",
                      static_cast<std::int64_t>(e.webErrorStatus));
    // The probe runs only after a successful load, as a failed one leaves no page of ours to
    // question.
    if (e.isSuccess && host->startupReportsEnabled()) host->probePage(rev);
  });

  auto& settings = core->settings();
  // The settings are changed before navigate because the browser applies such changes from the
  // next navigation on.
  settings.userAgent = browserLikeUserAgent(settings.userAgent, httpUserAgent());
  settings.areDevToolsEnabled = false;
  settings.areDefaultContextMenusEnabled = false;
  settings.areHostObjectsAllowed = false;
  settings.isStatusBarEnabled = false;
  settings.isPasswordAutosaveEnabled = false;
  settings.isGeneralAutofillEnabled = false;

  // Only the first navigation to this revision's own page address goes ahead; reloads, links
  // and redirects are cancelled whatever the state of the host.
  auto navigated = std::make_shared<bool>(false);
  // The address is copied now, so a later change of the host's page address does not widen what
  // this core may open. The flag is shared because the handler itself is const; the first match
  // sets it, and a second navigation to the same address is then cancelled.
  core->navigationStarting.add(
      [weak, navigated, url = pageUrl()](const Core&, webview::NavigationStartingEventArgs& e) {
        if (e.uri != url || *navigated) {
          e.cancel = true;
          return;
        }
        *navigated = true;
        if (auto host = weak.lock()) host->recordStage("navigation.starting", 0);
      });
  // Marking the request handled without supplying a window means that none opens.
  core->newWindowRequested.add([](const Core&, webview::NewWindowRequestedEventArgs& e) { e.handled = true; });
  core->permissionRequested.add(
      [](const Core&, webview::PermissionRequestedEventArgs& e) { e.state = webview::PermissionState::deny; });
  // The page's requests to the sign-in service leave only through the native proxy.
  std::u16string frontendHost = platform::utf8ToUtf16OrThrow(loadServiceSettings(state_->environment).authFrontendHost);
  // Folds ASCII letters only, whatever the locale: u'A' (65) becomes u'a' (97), and other
  // characters stay as they are.
  for (auto& c : frontendHost) c = c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
  installAuthInterception(
      core, AuthInterceptionHooks{state_->environment, std::move(frontendHost), state_->uiQueue, state_->webEnvironment,
                                  [weak] {
                                    // The hooks ask the host each time they are called and do not
                                    // keep a copy. Once the host is gone this one answers with an
                                    // empty address.
                                    auto host = weak.lock();
                                    return host ? host->pageUrl() : std::u16string();
                                  },
                                  [weak, rev] {
                                    auto host = weak.lock();
                                    return host && host->isCurrent(rev);
                                  },
                                  [weak] {
                                    auto host = weak.lock();
                                    if (!host) {
                                      // With the host gone the caller gets a token that is already
                                      // stopped, so its work counts as cancelled from the start.
                                      // The token keeps the stop state after this local source is
                                      // destroyed.
                                      std::stop_source stopped;
                                      stopped.request_stop();
                                      return stopped.get_token();
                                    }
                                    // `stopSource` belongs to the host mutex; the token is taken
                                    // under it and remains usable after the lock is released.
                                    std::lock_guard lock(host->state_->mutex);
                                    return host->state_->stopSource.get_token();
                                  }});
  core->processFailed.add([current, weak, rev](const Core&, const webview::ProcessFailedEventArgs& e) {
    auto host = current();
    if (!host) return;
    host->recordStage("process.failed", static_cast<std::int64_t>(e.kind));
    host->recordStage("process.exit", static_cast<std::int64_t>(e.exitCode));
    const auto kind = static_cast<std::int32_t>(e.kind);
    // Every failure is recorded above, but only kinds 0 to 3 lead to recovery: a kind of 4 stops
    // here.
    if (kind < 0 || kind > 3) return;
    // Queued so that recovery runs after this handler has returned, not inside the core's own
    // event. The revision is checked again because it may change while the item waits.
    host->state_->uiQueue.tryEnqueue([weak, rev] {
      auto h = weak.lock();
      if (h && h->isCurrent(rev)) h->recoverOrStop();
    });
  });
  installBridgeHandlers(rev, core);
}

void NativeClerkAuthHost::inspectControllerProfile(std::uint64_t rev) {
  State& s = *state_;
  if (!s.webEnvironment) return;
  const fs::path reported(s.webEnvironment->userDataFolder());
  // An exact text comparison: a different letter case or a trailing separator counts as another
  // folder, and then the subfolder is not examined.
  const bool configured = reported.u16string() == s.userDataFolder.u16string();
  std::weak_ptr<NativeClerkAuthHost> weak = weak_from_this();
  auto queue = s.uiQueue;
  // File queries can block, so they run off the UI thread on copies of what they need. Only the
  // finding returns to the queue, and its name is a string literal, so the pointer stays valid
  // between threads.
  auto job = [weak, rev, reported, configured, queue] {
    std::vector<fs::path> paths{reported};
    if (configured) paths.push_back(reported / "EBWebView");
    std::optional<std::pair<const char*, std::int64_t>> report;
    // Stops at the first finding, so at most one stage is recorded.
    for (std::size_t i = 0; i < paths.size() && !report; ++i) {
      const auto attributes = platform::fs::fileAttributes(paths[i]);
      // A path that does not exist yet is no finding, and nothing below it can exist either, so
      // the search ends.
      if (attributes.error == platform::win32::fileNotFound || attributes.error == platform::win32::pathNotFound) break;
      if (attributes.error != platform::win32::success) {
        report.emplace("controller.profile_query_error", attributes.error);
      } else if (!attributes.directory) {
        // The value tells which path is a file: 1 for the reported folder, 2 for "EBWebView"
        // inside it.
        report.emplace("controller.profile_is_file", static_cast<std::int64_t>(i + 1));
      }
    }
    if (!report) return;
    queue.tryEnqueue([weak, rev, report] {
      auto host = weak.lock();
      if (host && host->isCurrent(rev) && host->startupReportsEnabled())
        host->recordStage(report->first, report->second);
    });
  };
  runInBackground(std::move(job));
}

void NativeClerkAuthHost::probePage(std::uint64_t rev) {
  State& s = *state_;
  if (!s.control || !s.control->coreWebView2()) return;
  recordStage("page.probe_started", 0);
  std::weak_ptr<NativeClerkAuthHost> weak = weak_from_this();
  // The one exit for the script's answer, a refused call and an exception, so each of them passes
  // the same revision check and is recorded in the same form.
  auto finish = [weak, rev](hresult hr, const std::u16string& json) {
    auto host = weak.lock();
    if (!host || !host->isCurrent(rev)) return;
    if (platform::failed(hr)) {
      host->recordStage("page.probe_failed", widenedSigned(hr));
      return;
    }
    try {
      // A reply that is not UTF-16 fails like one that is not JSON.
      const auto result = nlohmann::json::parse(platform::utf16ToUtf8OrThrow(json));
      // All three values are read before any is recorded. A missing or wrongly typed member
      // therefore gives "page.probe_failed" alone, not half a result.
      const bool channel = result.at("channel").get<bool>();
      const auto declared = result.at("declared").get<std::int64_t>();
      const auto resources = result.at("resources").get<std::int64_t>();
      host->recordStage("page.channel", channel ? 1 : 0);
      host->recordStage("page.scripts_declared", declared);
      host->recordStage("page.script_resources", resources);
    } catch (...) {
      host->recordStage("page.probe_failed", widenedSigned(platform::hr::fail));
    }
  };
  try {
    s.control->coreWebView2()->executeScriptAsync(probeScript, finish);
  } catch (const platform::winui::hresult_error& e) {
    finish(e.code(), u"");
  } catch (...) {
    // The probe's answer is the generic failure code.
    finish(platform::hr::fail, u"");
  }
}

void NativeClerkAuthHost::observeScriptExceptions(std::uint64_t rev,
                                                  const std::shared_ptr<webview::CoreWebView2>& core) {
  State& s = *state_;
  const std::u16string url = pageUrl();
  const std::string prefix = platform::utf16ToUtf8OrThrow(url.substr(0, url.rfind(u'/') + 1));
  std::weak_ptr<NativeClerkAuthHost> weak = weak_from_this();
  try {
    s.exceptionReceiver = core->getDevToolsProtocolEventReceiver(u"Runtime.exceptionThrown");
    // Shared by copies of the handler and set only once a record has been read, so an exception
    // that yields none does not use up the single report.
    auto reported = std::make_shared<bool>(false);
    s.exceptionReceiver->received.add([weak, rev, prefix, reported](const std::u16string& params) {
      if (*reported) return;
      auto host = weak.lock();
      if (!host || !host->isCurrent(rev) || !host->startupReportsEnabled()) return;
      const auto record = readScriptException(params, prefix);
      if (!record) return;
      host->recordStage("page.script_exception", record->line);
      host->recordStage("page.error_column", record->column);
      host->recordStage("page.script_id", record->scriptId);
      host->recordStage("page.exception_kind", record->kind);
      *reported = true;
    });
    // The protocol sends Runtime events only once that domain is enabled, so the receiver is
    // subscribed first. The reply matters only when it is a failure.
    core->callDevToolsProtocolMethodAsync(u"Runtime.enable", u"{}", [weak, rev](hresult hr, const std::u16string&) {
      auto host = weak.lock();
      if (platform::failed(hr) && host && host->isCurrent(rev))
        host->recordStage("page.exception_stream", widenedSigned(hr));
    });
  } catch (const platform::winui::hresult_error& e) {
    // Unlike the other start-up steps this does not call failInitialization: the failure is
    // recorded and onCoreEnsured goes on to load the page.
    if (isCurrent(rev)) recordStage("page.exception_stream", widenedSigned(e.code()));
  } catch (...) {
    // Without the exception stream the page runs on; its script exceptions go unrecorded.
  }
}

}  // namespace murmurquill
