/*
 * Runs a web page as a topmost popup widget, from window creation to recovery after a failure.
 * start() makes the window, then environment and web view controller arrive through callbacks, and
 * the page is loaded last. Page requests pass through handleWebMessage() and dispatch() to the
 * session registry, the surface or the receipt window, and replies return through postToPage().
 * Host events are queued, posted to the window and checked against the open session before the
 * page sees them. Failures and a watchdog timer lead to recover(), which retries by reload or full
 * restart. close() undoes everything and can be followed by another start().
 */
#include "App/NativeHost/DesktopWidget/DesktopWidgetHost.h"

#include <cstdio>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "App/NativeHost/DesktopWidget/DesktopWidgetReceiptWindow.h"
#include "App/NativeHost/DesktopWidget/DesktopWidgetSession.h"
#include "App/NativeHost/DesktopWidget/DesktopWidgetSurface.h"
#include "App/NativeHost/DesktopWidget/ViewSessionRegistry.h"
#include "App/NativeHost/DesktopWidget/WidgetComposition.h"
#include "platform/winmsg/NativeWindowHost.h"
#include "platform/winui/Media.h"
#include "platform/core/Clock.h"
#include "platform/core/Utf.h"
#include "platform/input/Input.h"
#include "platform/webview/WebView.h"
#include "platform/winmsg/Window.h"
#include "platform/winmsg/WindowAttributes.h"
#include "platform/winmsg/WindowCursor.h"
#include "platform/winui/HresultError.h"

namespace murmurquill {
namespace {

namespace winmsg = platform::winmsg;
namespace webview = platform::webview;
using nlohmann::json;

constexpr std::uintptr_t hostSubclassId = 0x5150;
constexpr std::uint32_t hostWmMove = 0x0003;
constexpr std::uint32_t hostWmEraseBackground = 0x0014;
constexpr std::uint32_t hostWmSetCursor = 0x0020;
constexpr std::int64_t hostHtClient = 1;
// Serves two timers: the time a page has to activate its view before recovery begins, and the
// longest time events are held for a restarting page.
constexpr std::uint64_t hostWatchdogMs = 10000;
constexpr char hostStateEvent[] = "desktopWidget.stateChanged";
constexpr char hostLevelEvent[] = "desktopWidget.audioLevel";
constexpr char hostThumbnailEvent[] = "desktopWidget.clipboardThumbnail";
constexpr char hostCopyResultEvent[] = "desktopWidget.clipboardCopyResult";
constexpr char hostClearEvent[] = "desktopWidget.clearClipboard";
// Ten minutes: a recovery attempt older than this no longer counts against the budget.
constexpr std::uint64_t hostRecoveryWindowMs = 600000;
// Indexed by the number of attempts still remembered, so it needs at least hostRecoveryBudget
// entries. The first attempt waits 1000 ms, the second 3000 ms and the third 10000 ms.
constexpr std::uint32_t hostRecoveryDelaysMs[] = {1000, 3000, 10000};
constexpr std::size_t hostRecoveryBudget = 3;
constexpr std::uint32_t hostVkLButton = 0x01;
// The same words as the fallback in the page script, so a failure without a text reads alike
// whichever side fills it in.
constexpr char hostDefaultRequestError[] = "Native Widget request failed";

// The cast to 32 bits comes first so that a negative code is not sign-extended where long has 64
// bits: -2147467259 gives "0x80004005". The text takes ten characters and a terminator, which fits
// the buffer.
std::string hostHresultText(std::int32_t code) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08lX", static_cast<unsigned long>(static_cast<std::uint32_t>(code)));
  return buffer;
}

// "[json.exception.type_error.302] type must be string" → "type must be string".
std::string hostWithoutJsonPrefix(std::string text) {
  // rfind with position 0 tests the start of the text only. A text without the prefix, or without
  // the closing "] ", comes back unchanged.
  if (text.rfind("[json.exception.", 0) == 0) {
    const std::size_t end = text.find("] ");
    if (end != std::string::npos) text.erase(0, end + 2);
  }
  return text;
}

// Folds only A to Z, independent of any locale: 'H' (72) becomes 72 - 65 + 97 = 104, which is 'h'.
// The byte goes through unsigned char so that a value above 127 does not turn into a huge
// char32_t.
bool hostAsciiEqualNoCase(std::u16string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char32_t c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
    if (lower(a[i]) != lower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// The page's side of the protocol. Each request gets a rising id as text and a promise kept in
// `pending`; the response with that id settles and removes it, and a response with an unknown id
// is ignored. Three event names go to their own listener sets, and any other event reaches the
// view listeners as the whole message. Method and event names here must match those in dispatch()
// and in the host events. The script returns early in a document of another origin.
constexpr char hostBootstrapTemplate[] = R"JS((() => {
  "use strict";
  if (window.location.origin !== "@ORIGIN@") return;
  const webview = window.chrome && window.chrome.webview;
  if (!webview) return;
  let nextId = 1;
  let rootFocused = false;
  const pending = new Map();
  const viewListeners = new Set();
  const menuListeners = new Set();
  const surfaceListeners = new Set();
  const focusListeners = new Set();
  const send = (method, params) => new Promise((resolve, reject) => {
    const id = String(nextId++);
    pending.set(id, { resolve, reject });
    webview.postMessage({ kind: "request", id, method, params });
  });
  const listen = (set, listener) => {
    set.add(listener);
    return () => { set.delete(listener); };
  };
  const notify = (set, value) => {
    for (const listener of Array.from(set)) {
      try { listener(value); } catch (error) { console.error(error); }
    }
  };
  webview.addEventListener("message", (event) => {
    const message = event.data;
    if (message === null || typeof message !== "object") return;
    if (message.kind === "response") {
      const entry = pending.get(message.id);
      if (!entry) return;
      pending.delete(message.id);
      if (message.ok === true) {
        entry.resolve(message.result);
      } else {
        const text = message.error && message.error.message;
        entry.reject(new Error(text ? String(text) : "Native Widget request failed"));
      }
      return;
    }
    if (message.kind !== "event") return;
    const payload = message.payload !== null && typeof message.payload === "object" ? message.payload : {};
    switch (message.event) {
      case "desktopWidget.surfaceChanged": notify(surfaceListeners, message.payload); return;
      case "desktopWidget.dismissContextMenu": notify(menuListeners, Boolean(payload.pointerInside)); return;
      case "desktopWidget.rootWindowFocusChanged":
        rootFocused = Boolean(payload.focused);
        notify(focusListeners, rootFocused);
        return;
      default: notify(viewListeners, message);
    }
  });
  const api = Object.freeze({
    openView: (viewKind, platform = {}, parentViewSessionId) =>
      send("view.open", { viewKind, platform, parentViewSessionId }),
    activateView: (viewSessionId) => send("view.activate", { viewSessionId }),
    closeView: (viewSessionId) => send("view.close", { viewSessionId }),
    invoke: (viewSessionId, method, params = {}) => send("view.invoke", { viewSessionId, method, params }),
    onViewEvent: (listener) => listen(viewListeners, listener),
    resizeWidget: (capsuleBounds, capsuleBottomInset, surfaceRevision = 0) =>
      send("widget.resize", { capsuleBounds, capsuleBottomInset, surfaceRevision })
        .then((surface) => (surface === null ? undefined : surface)),
    openDesktopWidgetContextMenu: (pointer, toneOnly = false) => send("widget.contextMenu", { pointer, toneOnly }),
    setDesktopWidgetMenuRegions: (regions) => { send("widget.menuRegions", { regions }).catch(() => {}); },
    setClipboardReceipt: (receipt) => send("widget.clipboardReceipt", { receipt }),
    onDesktopWidgetMenuDismissed: (listener) => listen(menuListeners, listener),
    onDesktopWidgetSurfaceChanged: (listener) => listen(surfaceListeners, listener),
    setWidgetPointerRegion: (region) => { send("widget.pointerRegion", { region }).catch(() => {}); },
    beginWidgetDrag: () => { send("widget.dragBegin", {}).catch(() => {}); },
    endWidgetDrag: () => { send("widget.dragEnd", {}).catch(() => {}); },
    getRootWindowFocused: () => Promise.resolve(rootFocused),
    onRootWindowFocusChanged: (listener) => listen(focusListeners, listener),
  });
  Object.defineProperty(window, "murmurQuill", { value: api, enumerable: true, writable: false, configurable: false });
})();
)JS";

winmsg::SystemCursor hostSystemCursor(webview::WebViewCursor cursor) {
  using Shape = webview::WebViewCursor;
  // Arrow, and any value without a case, leaves the switch and gets the arrow below, so a new
  // shape needs a case of its own to show differently.
  switch (cursor) {
    case Shape::Cross:
      return winmsg::SystemCursor::cross;
    case Shape::Hand:
      return winmsg::SystemCursor::hand;
    case Shape::Help:
      return winmsg::SystemCursor::help;
    case Shape::IBeam:
      return winmsg::SystemCursor::ibeam;
    case Shape::SizeAll:
      return winmsg::SystemCursor::sizeAll;
    case Shape::SizeNortheastSouthwest:
      return winmsg::SystemCursor::sizeNesw;
    case Shape::SizeNorthSouth:
      return winmsg::SystemCursor::sizeNs;
    case Shape::SizeNorthwestSoutheast:
      return winmsg::SystemCursor::sizeNwse;
    case Shape::SizeWestEast:
      return winmsg::SystemCursor::sizeWe;
    case Shape::UniversalNo:
      return winmsg::SystemCursor::no;
    case Shape::UpArrow:
      return winmsg::SystemCursor::upArrow;
    case Shape::Wait:
      return winmsg::SystemCursor::wait;
    case Shape::Arrow:
      break;
  }
  return winmsg::SystemCursor::arrow;
}

}  // namespace

void writeWidgetLog(std::string_view text) {
  // The line is put together first and then written with one insertion, so its parts are not
  // separate writes.
  std::string line = "[MurmurQuill widget] ";
  line.append(text);
  line.push_back('\n');
  // There is no debugger output on this desktop; stderr is where the line is read.
  std::cerr << line;
  std::cerr.flush();
}

// Rethrows the exception being handled to find its type, so it may be called only inside a catch
// block; with no exception in flight the bare throw ends the process. An HRESULT error is matched
// first and gives its code as hex text, other standard exceptions give their message.
std::string currentWidgetExceptionText() {
  try {
    throw;
  } catch (const platform::winui::hresult_error& error) {
    return hostHresultText(error.code());
  } catch (const std::exception& error) {
    return hostWithoutJsonPrefix(error.what());
  } catch (...) {
    // Nothing more can be said of an exception of an unknown type.
    return "unknown native exception";
  }
}

std::u16string widgetBootstrapScript(std::string_view origin) {
  std::string script = hostBootstrapTemplate;
  const std::string marker = "@ORIGIN@";
  // The origin is our own setting; it is still written as a JSON string body so that no
  // character of it can end the literal.
  std::string quoted = json(std::string(origin)).dump();
  // Removes the quotes that dump() puts around the string, because the template has its own. An
  // origin containing a"b is inserted as a\"b and stays inside the literal.
  quoted = quoted.substr(1, quoted.size() - 2);
  // Replaces one occurrence only, and the template must contain the marker, since replace() throws
  // when find() returns npos.
  script.replace(script.find(marker), marker.size(), quoted);
  return platform::utf8ToUtf16OrThrow(script);
}

// Only stores its arguments. The window and web view wait for start(), because the callbacks need
// weak_from_this(), which is still empty while the constructor runs.
DesktopWidgetHost::DesktopWidgetHost(ViewSessionRegistry& registry, IHostEventSink& sink,
                                     IDesktopWidgetReceiptContent& receiptContent, std::u16string webContentFolder,
                                     std::u16string userDataFolder, DesktopWidgetHostOptions options)
    : registry_(registry),
      sink_(sink),
      receiptContent_(receiptContent),
      webContentFolder_(std::move(webContentFolder)),
      userDataFolder_(std::move(userDataFolder)),
      options_(std::move(options)) {}

DesktopWidgetHost::~DesktopWidgetHost() { close(); }

// The status is one of "recovering", "failed" or "healthy", sent to the application as a request
// and not to the page.
void DesktopWidgetHost::reportStatus(const char* status) {
  sink_.onApplicationRequest("application.widgetRecoveryChanged", json{{"status", status}});
}

// Does nothing when already started. started_ is set before any work because the creation
// callbacks give up while it is false. If a step throws, close() removes what was built so far,
// the application hears "failed" and the caller still gets the exception.
void DesktopWidgetHost::start() {
  if (started_) return;
  started_ = true;
  try {
    createWindow();
    initializeWebView();
  } catch (...) {
    close();
    reportStatus("failed");
    throw;
  }
}

// Builds the window, its subclass, the surface and the receipt window, in that order, since the
// later ones take the window handle. A throw halfway is cleaned up by start().
void DesktopWidgetHost::createWindow() {
  static std::once_flag once;
  static bool registered = false;
  // Registration runs once per process and its outcome is kept, so later hosts reuse the class,
  // and a failure is reported again to each of them without another try. A class that already
  // exists counts as registered.
  std::call_once(once, [] {
    const auto result = winmsg::registerWindowClass(
        desktopWidgetHostClass, [](winmsg::MessageOnlyWindow& window, const winmsg::Message& message) {
          return winmsg::defaultWindowProcedure(window, message);
        });
    registered = result == platform::win32::success || result == platform::win32::classAlreadyExists;
  });
  if (!registered) throw std::runtime_error("Unable to register Desktop Widget window class");
  window_ = winmsg::createWindow(
      desktopWidgetHostClass, desktopWidgetHostTitle,
      winmsg::wsExNoActivate | winmsg::wsExNoRedirectionBitmap | winmsg::wsExToolWindow | winmsg::wsExTopmost,
      winmsg::wsPopup, {0, 0, 32, 32});
  if (window_ == 0) {
    throw std::runtime_error("Unable to create Desktop Widget window (Win32 " + std::to_string(winmsg::getLastError()) +
                             ")");
  }
  // The class procedure only does the default handling; this host's behaviour comes in through the
  // subclass. The lambda holds a bare `this`, so close() removes the subclass before it destroys
  // the window.
  winmsg::setWindowSubclass(
      window_,
      [this](winmsg::WindowHandle, std::uint32_t message, std::uint64_t wParam, std::int64_t lParam,
             const winmsg::NextProcedure& next) { return windowProcedure(message, wParam, lParam, next); },
      hostSubclassId);
  // The composition paints what lies behind the window into the capsule and the menu.
  if (platform::failed(winmsg::dwmSetWindowAttribute(window_, winmsg::dwmwaUseHostBackdropBrush, true))) {
    writeWidgetLog("host backdrop unavailable");
  }

  // The hooks let the surface reach the page, the controller and the composition without knowing
  // the host. They hold a bare `this`, which holds because the host owns the surface and close()
  // releases it. They can run before the controller or composition exists, hence the null checks.
  WidgetSurfaceHooks hooks;
  hooks.postToPage = [this](const json& envelope) { postToPage(envelope); };
  hooks.log = [](std::string_view text) { writeWidgetLog(text); };
  hooks.leftButtonDown = [] { return platform::input::asyncKeyState(hostVkLButton); };
  hooks.focusWebView = [this] {
    if (controller_) controller_->moveFocus();
  };
  hooks.clientBoundsChanged = [this] { sizeController(); };
  hooks.mouseInput = [this](std::uint32_t kind, std::uint32_t keys, std::int32_t data, winmsg::Point point) {
    if (controller_ && !controller_->isClosed()) controller_->sendMouseInput(kind, keys, data, point.x, point.y);
  };
  hooks.capsuleChanged = [this] {
    updateCapsuleVisuals();
    presentWindowFrame();
  };
  hooks.menuBackdrops = [this](const std::vector<MenuBackdrop>& panels) {
    if (!composition_) return;
    if (panels.empty()) {
      composition_->clearMenuBackdrops();
    } else {
      // surface_ is still null while the surface's own constructor runs, so a scale of 1.0 stands
      // in until it is set.
      composition_->setMenuBackdrops(panels, surface_ ? surface_->scale() : 1.0);
    }
    presentWindowFrame();
  };
  surface_ = std::make_unique<DesktopWidgetSurface>(window_, registry_, std::move(hooks));
  receipt_ = std::make_unique<DesktopWidgetReceiptWindow>(
      window_, receiptContent_, [](std::uint32_t vk) { return platform::input::asyncKeyState(vk); });
}

void DesktopWidgetHost::initializeWebView() {
  std::weak_ptr<DesktopWidgetHost> weak = weak_from_this();
  // The callbacks below keep only a weak pointer to the host, and that works only if a shared_ptr
  // owns it. A host created any other way would never see its environment arrive, so it fails here
  // at once.
  if (weak.expired()) throw std::runtime_error("Desktop Widget host is not shared");
  // Marks this attempt. close() raises the counter too, so a callback from an earlier attempt
  // finds a different number and drops its result.
  const std::uint64_t generation = ++generation_;
  // Armed before the asynchronous work, so it covers every later stage: if no view is activated
  // within 10000 ms, the timer starts a recovery, even when no callback ever comes.
  winmsg::setTimer(window_, widgetWatchdogTimer, hostWatchdogMs);
  try {
    webview::CoreWebView2Environment::createWithOptionsAsync(
        u"", userDataFolder_, {},
        [weak, generation](platform::hresult result, std::shared_ptr<webview::CoreWebView2Environment> environment) {
          if (auto self = weak.lock()) self->environmentCreated(generation, result, std::move(environment));
        });
  } catch (const platform::winui::hresult_error& error) {
    throw std::runtime_error("Unable to initialize WebView2 environment (" + hostHresultText(error.code()) + ")");
  }
}

void DesktopWidgetHost::environmentCreated(std::uint64_t generation, std::int32_t result,
                                           std::shared_ptr<webview::CoreWebView2Environment> environment) {
  // The host may have been closed, or closed and started again, while the environment was being
  // created.
  if (!started_ || generation != generation_) return;
  try {
    if (platform::failed(result) || !environment) throw platform::winui::hresult_error(result, u"environment");
    environment_ = std::move(environment);
    std::weak_ptr<DesktopWidgetHost> weak = weak_from_this();
    environment_->createCompositionControllerAsync(
        window_, [weak, generation](platform::hresult code,
                                    std::shared_ptr<webview::CoreWebView2CompositionController> controller) {
          auto self = weak.lock();
          if (!self) {
            // Nobody else would close a controller that arrives after its host is gone.
            // controllerCreated() does the same for one that belongs to an earlier attempt.
            if (controller) controller->close();
            return;
          }
          self->controllerCreated(generation, code, std::move(controller));
        });
  } catch (...) {
    reportStartupFailure(currentWidgetExceptionText());
  }
}

// Wires the page up and navigates last. Members and tokens are stored as they are obtained, so
// after a failure partway close() can take back exactly what was registered. Any exception ends in
// a posted recovery and does not reach the caller.
void DesktopWidgetHost::controllerCreated(std::uint64_t generation, std::int32_t result,
                                          std::shared_ptr<webview::CoreWebView2CompositionController> controller) {
  if (!started_ || generation != generation_) {
    if (controller) controller->close();
    return;
  }
  try {
    if (platform::failed(result) || !controller) throw platform::winui::hresult_error(result, u"controller");
    controller_ = std::move(controller);
    webView_ = controller_->coreWebView2();
    if (!webView_) throw platform::winui::hresult_error(platform::hr::noInterface, u"no web view");
    std::weak_ptr<DesktopWidgetHost> weak = weak_from_this();

    failureToken_ = webView_->processFailed.add(
        [weak](const std::shared_ptr<webview::CoreWebView2>& sender, const webview::ProcessFailedEventArgs& args) {
          auto self = weak.lock();
          // The sender check ignores a failure of a web view that has since been replaced.
          if (!self || !self->started_ || sender != self->webView_) return;
          if (args.kind == webview::ProcessFailedKind::renderProcessUnresponsive) return;
          // Only the exit of the browser process asks for a new environment; after other failures
          // recoveryStep() tries a reload. Recovery is posted so that it runs from the message
          // loop and not inside this event, whose web view it may release. If posting fails, no
          // recovery can come, so the host closes.
          self->recreateEnvironment_ = args.kind == webview::ProcessFailedKind::browserProcessExited;
          if (!winmsg::postMessage(self->window_, widgetRecoveryMessage, 0, 0)) self->close();
        });
    // This handler and those for navigation and the cursor hold a bare `this`, so close() must
    // remove them by their tokens before the host goes away.
    messageToken_ = webView_->webMessageReceived.add(
        [this](const std::shared_ptr<webview::CoreWebView2>&, const webview::WebMessageReceivedEventArgs& args) {
          // A document of any other origin is never answered: it could otherwise drive the widget.
          if (!trustedSource(args.source)) {
            writeWidgetLog("message from a foreign origin refused");
            return;
          }
          handleWebMessage(args.webMessageAsJson);
        });
    startingToken_ = webView_->navigationStarting.add(
        [this](const std::shared_ptr<webview::CoreWebView2>&, webview::NavigationStartingEventArgs& args) {
          if (!trustedSource(args.uri)) {
            args.cancel = true;
            writeWidgetLog("navigation to a foreign origin cancelled");
          }
        });
    // Marking the request as handled without giving it a web view means that no new window opens.
    newWindowToken_ =
        webView_->newWindowRequested.add([](const std::shared_ptr<webview::CoreWebView2>&,
                                            webview::NewWindowRequestedEventArgs& args) { args.handled = true; });
    cursorToken_ = controller_->cursorChanged.add([this] { applyWebViewCursor(); });
    navigationToken_ = webView_->navigationCompleted.add(
        [this](const std::shared_ptr<webview::CoreWebView2>&, const webview::NavigationCompletedEventArgs& args) {
          // A cancelled navigation to a foreign origin leaves the widget's page where it was.
          if (!args.isSuccess && args.webErrorStatus == webview::WebErrorStatus::operationCanceled) return;
          if (!args.isSuccess) {
            reportStartupFailure("widget renderer navigation failed");
            return;
          }
          // A new document starts with rootFocused false, so the stored focus is sent again after
          // each successful load.
          setRootWindowFocused(rootFocused_);
        });

    controller_->setDefaultBackgroundColor(0);
    auto& settings = webView_->settings();
    settings.areDefaultContextMenusEnabled = false;
    settings.areDevToolsEnabled = false;
    settings.isStatusBarEnabled = false;
    // The folder mapping and the bootstrap script have to be in place before navigate(): the start
    // page is served from the mapping, and the script runs only in documents created after it was
    // added.
    webView_->setVirtualHostNameToFolderMapping(platform::utf8ToUtf16OrThrow(options_.virtualHostName),
                                                webContentFolder_, webview::HostResourceAccessKind::denyCors);
    webView_->addScriptToExecuteOnDocumentCreated(widgetBootstrapScript(origin()));
    // Released first, because the assignment alone would build the new composition while the old
    // one for the same window still exists.
    composition_.reset();
    composition_ = std::make_unique<WidgetComposition>(window_, static_cast<float>(surface_->scale()));
    controller_->setRootVisualTarget(composition_->webContent());
    // Only a real display shows the window's picture; headless nobody asks the page for one.
    if (winmsg::nativeWindowHost()) {
      controller_->setFrameSink([this](const std::shared_ptr<const platform::winui::DecodedImage>& frame) {
        if (composition_ && frame) composition_->setPageFrame(*frame);
        presentWindowFrame();
      });
    }
    updateCapsuleVisuals();
    // Sets the drawing scale before the first navigation. No session is open yet, so a change of
    // scale here is not taken for a page restart with a session to keep.
    sizeController();
    controller_->setIsVisible(true);
    webView_->navigate(platform::utf8ToUtf16OrThrow(startPage()));
  } catch (...) {
    reportStartupFailure(currentWidgetExceptionText());
  }
}

bool DesktopWidgetHost::trustedSource(std::u16string_view uri) const {
  // "https://<host>" followed by the end, a path, a query or a fragment; no user or port part.
  constexpr std::u16string_view scheme = u"https://";
  if (uri.size() < scheme.size() || !hostAsciiEqualNoCase(uri.substr(0, scheme.size()), "https://")) return false;
  std::u16string_view rest = uri.substr(scheme.size());
  const std::size_t end = rest.find_first_of(u"/?#");
  return hostAsciiEqualNoCase(rest.substr(0, end), options_.virtualHostName);
}

// Used for failures before the page is running, where a reload is not enough, so the next recovery
// step makes a full restart. The recovery is posted because callers are inside web view callbacks.
void DesktopWidgetHost::reportStartupFailure(const std::string& text) {
  recreateEnvironment_ = true;
  writeWidgetLog("startup failed: " + text);
  if (!winmsg::postMessage(window_, widgetRecoveryMessage, 0, 0)) close();
}

// Ends the session, hides the window and sets a timer for the next attempt; recoveryStep() does
// the actual work. Several failures reported during one recovery count as one, because recovering_
// makes the later calls return.
void DesktopWidgetHost::recover() {
  if (!started_ || recovering_) return;
  recovering_ = true;
  healthyReported_ = false;
  reportStatus("recovering");
  winmsg::killTimer(window_, widgetWatchdogTimer);
  closeSession();
  winmsg::showWindow(window_, winmsg::ShowCommand::hide);
  const std::uint64_t now = platform::tickCount64();
  // With attempts at 0, 100000 and 200000 ms and a failure at 650000 ms, the first is 650000 ms
  // old and is dropped. Two remain, so a further attempt is allowed and waits
  // hostRecoveryDelaysMs[2] = 10000 ms.
  std::erase_if(recoveryTimes_, [now](std::uint64_t at) { return now - at >= hostRecoveryWindowMs; });
  if (recoveryTimes_.size() >= hostRecoveryBudget) {
    writeWidgetLog("recovery budget exhausted");
    reportStatus("failed");
    // recovering_ stays true here, so further failure reports are ignored and the window stays
    // hidden until close() resets the flag.
    return;
  }
  // Read before the new time is added: the budget check has just shown that the size is below 3,
  // which keeps the index in range.
  const std::uint32_t delay = hostRecoveryDelaysMs[recoveryTimes_.size()];
  recoveryTimes_.push_back(now);
  winmsg::setTimer(window_, widgetRecoveryTimer, delay);
}

void DesktopWidgetHost::recoveryStep() {
  // Window timers repeat until they are killed.
  winmsg::killTimer(window_, widgetRecoveryTimer);
  if (recreateEnvironment_ || !webView_) {
    // close() clears recovering_ but keeps recoveryTimes_, so restarts go on using up the same
    // budget. If start() throws, it has already reported "failed" and destroyed the window, and
    // with it the timers, so no further attempt follows.
    close();
    try {
      start();
    } catch (...) {
      writeWidgetLog("recovery startup failed");
    }
    return;
  }
  // Cleared before the reload, since recover() in the handler below would otherwise return at
  // once. The watchdog is armed again because the reloaded page must also activate its view in
  // time.
  recovering_ = false;
  winmsg::setTimer(window_, widgetWatchdogTimer, hostWatchdogMs);
  try {
    webView_->reload();
  } catch (...) {
    writeWidgetLog("reload failed, recreating the environment: " + currentWidgetExceptionText());
    recreateEnvironment_ = true;
    recover();
  }
}

void DesktopWidgetHost::setRootWindowFocused(bool focused) {
  // Kept even when there is no page to tell; the completed navigation sends it on.
  rootFocused_ = focused;
  postToPage(
      json{{"kind", "event"}, {"event", "desktopWidget.rootWindowFocusChanged"}, {"payload", {{"focused", focused}}}});
}

// A window message carries only integers, so the event waits in queued_ and the posted message
// carries its sequence number. The entry goes in before posting, and comes out again if posting
// fails, since nothing would ever collect it. Messages that are not objects, or whose event lacks
// the "desktopWidget." prefix, are ignored.
void DesktopWidgetHost::postHostEvent(const json& message) {
  const std::string event = message.is_object() ? message.value("event", std::string()) : std::string();
  if (event.rfind("desktopWidget.", 0) != 0) return;
  if (window_ == 0) return;
  const std::uint64_t sequence = nextEvent_++;
  queued_.emplace(sequence, message);
  if (!winmsg::postMessage(window_, widgetPageEventMessage, sequence, 0)) queued_.erase(sequence);
}

void DesktopWidgetHost::dispatchPageEvent(std::uint64_t sequence) {
  const auto it = queued_.find(sequence);
  // Absent when close() emptied the queue after the message was posted.
  if (it == queued_.end()) return;
  json message = std::move(it->second);
  queued_.erase(it);
  try {
    if (!openSession_) return;
    const std::string session = message.value("viewSessionId", std::string());
    const std::uint64_t generation = message.value("generation", std::uint64_t{0});
    // Both the session id and the generation must match, so an event queued for an earlier session
    // never reaches the page or the surface of the current one.
    if (session != *openSession_ || generation != openGeneration_) return;
    const std::string event = message.value("event", std::string());
    if (event == hostStateEvent && message.contains("payload")) {
      // The surface takes the new state before the page is told of it.
      surface_->applyViewState(message["payload"], true);
    }
    // The restarted page takes the newest state up itself, and a level it missed is stale.
    if (holdingEvents_ && event != hostStateEvent && event != hostLevelEvent) {
      holdForRestartedPage(std::move(message));
      return;
    }
    postToPage(message);
  } catch (...) {
    writeWidgetLog("event dispatch failed: " + currentWidgetExceptionText());
  }
}

// Does nothing without a web view. Strict dumping throws on text that is not valid UTF-8; that
// message is logged and lost, but the caller carries on.
void DesktopWidgetHost::postToPage(const json& message) {
  if (!webView_) return;
  try {
    webView_->postWebMessageAsJson(
        platform::utf8ToUtf16OrThrow(message.dump(-1, ' ', false, json::error_handler_t::strict)));
  } catch (...) {
    writeWidgetLog("posting to the page failed: " + currentWidgetExceptionText());
  }
}

void DesktopWidgetHost::respond(const std::string& id, bool ok, const json& value) {
  json response{{"kind", "response"}, {"id", id}, {"ok", ok}};
  if (ok) {
    response["result"] = value;
  } else {
    // A failure needs a text that is not empty: json("") or a value that is no string is replaced
    // by the default message.
    response["error"] = {{"message", value.is_string() && !value.get_ref<const std::string&>().empty()
                                         ? value
                                         : json(hostDefaultRequestError)}};
  }
  postToPage(response);
}

void DesktopWidgetHost::handleWebMessage(const std::u16string& text) {
  // Stands in until the real id has been read, so a message that cannot be parsed still gets a
  // failure reply. The page numbers its requests "1", "2" and so on, finds no entry for "invalid"
  // and drops that reply.
  std::string id = "invalid";
  try {
    const std::optional<std::string> utf8 = platform::utf16ToUtf8(text);
    if (!utf8 || utf8->empty()) throw std::runtime_error("Invalid WebView message encoding");
    const json message = json::parse(*utf8);
    id = message.value("id", std::string("invalid"));
    if (message.value("kind", std::string()) != "request") throw std::runtime_error("Invalid Desktop Widget request");
    const std::string method = message.at("method").get<std::string>();
    const json params = message.value("params", json::object());
    // dispatch() sets this when the reply will be sent later; sending one here as well would
    // settle the promise too early with an empty result.
    bool answered = false;
    json result = dispatch(id, method, params, answered);
    if (!answered) respond(id, true, result);
    // The two microphone actions concern the application and not only the page, so they are passed
    // on after the page has its reply. Both open the settings; only "openMicrophoneSelector" sets
    // openSelector to true.
    if (method == "view.invoke" && params.value("method", std::string()) == "desktopWidget.activateWidgetAction" &&
        result.is_object()) {
      const std::string action = result.value("action", std::string());
      if (action == "openMicrophoneSettings" || action == "openMicrophoneSelector") {
        sink_.onApplicationRequest("application.openMicrophoneSettings",
                                   json{{"openSelector", action == "openMicrophoneSelector"}});
      }
    }
  } catch (...) {
    const std::string failure = currentWidgetExceptionText();
    respond(id, false, json(failure));
    writeWidgetLog("request " + id + " failed: " + failure);
  }
}

// Returns the result for the page, or throws, which handleWebMessage() turns into a failure reply.
// at() throws on a missing parameter, so required ones need no check of their own.
json DesktopWidgetHost::dispatch(const std::string& id, const std::string& method, const json& params, bool& answered) {
  if (method == "view.open") {
    const std::string viewKind = params.at("viewKind").get<std::string>();
    if (viewKind == "desktopWidget" && openSession_ && sessionAwaitsPage_) {
      // The page started again at a new scale and takes up its session as it is now; what the
      // old page showed and laid out (a receipt, its surface) went with it.
      json state = registry_.snapshot(*openSession_);
      sessionAwaitsPage_ = false;
      if (receipt_) receipt_->close();
      surface_->sessionClosed();
      surface_->sessionOpened(*openSession_, openGeneration_);
      surface_->applyViewState(state, false);
      return json{{"viewSessionId", *openSession_}, {"generation", openGeneration_}, {"initialState", state}};
    }
    // One widget session at a time: a second "view.open" is refused unless the restart case above
    // has taken it.
    if (viewKind != "desktopWidget" || openSession_) throw std::runtime_error("Invalid Desktop Widget View session");
    json platformParams = params.value("platform", json::object());
    // The window handle is passed as decimal text and replaces any "hwnd" the page may have sent.
    platformParams["hwnd"] = std::to_string(window_);
    const OpenedView opened = registry_.open("desktopWidget", platformParams);
    openSession_ = opened.viewSessionId;
    openGeneration_ = opened.generation;
    surface_->sessionOpened(opened.viewSessionId, opened.generation);
    surface_->applyViewState(opened.initialState, false);
    if (opened.initialState.is_object() && opened.initialState.value("isVisible", false)) writeWidgetLog("ready");
    return json{{"viewSessionId", opened.viewSessionId},
                {"generation", opened.generation},
                {"initialState", opened.initialState}};
  }
  if (method == "view.activate") {
    const std::string session = params.at("viewSessionId").get<std::string>();
    registry_.activate(session);
    // The restarted page has its state and listens: what it missed meanwhile follows.
    if (holdingEvents_ && !sessionAwaitsPage_ && openSession_ && session == *openSession_) deliverHeldEvents();
    // The first activation with an open session proves that the page works, so the watchdog stops.
    // healthyReported_ keeps later activations from reporting again until recover() or close()
    // resets it.
    if (openSession_ && !healthyReported_) {
      winmsg::killTimer(window_, widgetWatchdogTimer);
      healthyReported_ = true;
      reportStatus("healthy");
    }
    return json::object();
  }
  if (method == "view.close") {
    const std::string session = params.at("viewSessionId").get<std::string>();
    // The widget's own session goes through closeSession() so that the surface, receipt and held
    // events end with it. Any other id concerns the registry alone.
    if (openSession_ && session == *openSession_) {
      closeSession();
    } else {
      registry_.close(session);
    }
    return json::object();
  }
  if (method == "view.invoke") {
    return registry_.invoke(params.at("viewSessionId").get<std::string>(), params.at("method").get<std::string>(),
                            params.value("params", json::object()));
  }
  if (method == "widget.contextMenu") return surface_->openContextMenu(params);
  if (method == "widget.resize") return surface_->resize(params);
  if (method == "widget.menuRegions") {
    surface_->applyMenuRegions(params);
    return json::object();
  }
  if (method == "widget.pointerRegion") {
    surface_->applyPointerRegion(params);
    return json::object();
  }
  if (method == "widget.dragBegin") {
    surface_->beginDrag();
    return json::object();
  }
  if (method == "widget.dragEnd") {
    surface_->endDrag();
    return json::object();
  }
  if (method == "widget.clipboardReceipt") {
    std::weak_ptr<DesktopWidgetHost> weak = weak_from_this();
    const std::weak_ptr<webview::CoreWebView2> page = webView_;
    // Set before the request, so the reply comes from the callback alone, even if the callback
    // runs before request() returns.
    answered = true;
    receipt_->request(params, surface_->capsuleShown(), [weak, page, id](bool shown) {
      auto self = weak.lock();
      // An answer for a web view that was replaced meanwhile has no page left to reach.
      if (!self || page.expired() || self->webView_ != page.lock()) return;
      self->respond(id, true, json(shown));
    });
    return json();
  }
  throw std::runtime_error("Unsupported Desktop Widget request");
}

void DesktopWidgetHost::keepSessionForRestart() {
  // An engine that changes the scale in place goes on with the page as it is; one that starts
  // the page again has the new page ask "view.open", which takes the session up. States and levels
  // go on to the page meanwhile (a new page that has not opened its view yet drops them; the state
  // it takes up is the newest); one-shot events are held for it.
  if (!openSession_) return;
  sessionAwaitsPage_ = true;
  // The old page is gone: one-shot events wait for the new one, as long as a page start may take.
  holdingEvents_ = true;
  // Setting the timer again restarts its countdown, so a second change of scale gives the next
  // page the full time. Events already held are kept.
  winmsg::setTimer(window_, widgetRestartTimer, hostWatchdogMs);
}

// Keeps the list short by dropping events that the new one makes obsolete. With thumbnail 1, a
// copy result and thumbnail 2 held, a new thumbnail 1 leaves copy result, thumbnail 2, thumbnail
// 1; a clear after that leaves only the clear. Events of other names are simply added.
void DesktopWidgetHost::holdForRestartedPage(json message) {
  const std::string event = message.value("event", std::string());
  // The conditional yields a copy of the payload, which the reference keeps alive, so moving the
  // message at the end does not affect it.
  const json& payload = message.contains("payload") ? message["payload"] : json();
  if (event == hostThumbnailEvent) {
    const json id = payload.is_object() ? payload.value("id", json()) : json();
    std::erase_if(held_, [&](const json& old) {
      return old.value("event", std::string()) == hostThumbnailEvent && old.contains("payload") &&
             old["payload"].is_object() && old["payload"].value("id", json()) == id;
    });
  } else if (event == hostCopyResultEvent) {
    std::erase_if(held_, [](const json& old) { return old.value("event", std::string()) == hostCopyResultEvent; });
  } else if (event == hostClearEvent) {
    // A clear removes the clips that earlier thumbnails and copy results were about.
    std::erase_if(held_, [](const json& old) {
      const std::string name = old.value("event", std::string());
      return name == hostThumbnailEvent || name == hostCopyResultEvent || name == hostClearEvent;
    });
  }
  // Checked after the obsolete events are gone, so an event that replaces another does not push
  // out a third. The front is the oldest, and the rest keep their order of arrival.
  if (held_.size() >= widgetHeldEventLimit) {
    writeWidgetLog("page restart: more than " + std::to_string(widgetHeldEventLimit) +
                   " events held, the oldest dropped: " + held_.front().value("event", std::string()));
    held_.erase(held_.begin());
  }
  held_.push_back(std::move(message));
}

void DesktopWidgetHost::deliverHeldEvents() {
  holdingEvents_ = false;
  if (window_ != 0) winmsg::killTimer(window_, widgetRestartTimer);
  // The list is taken out before posting, which leaves held_ empty for the next restart. The
  // events go out in the order they were held.
  std::vector<json> held = std::exchange(held_, {});
  for (const json& message : held) postToPage(message);
}

// Can be called at any stage, with or without a window, surface or session. The surface and
// receipt finish before the registry closes the session. An exception from the registry is logged,
// so the id and generation are reset either way and a new session can be opened.
void DesktopWidgetHost::closeSession() {
  sessionAwaitsPage_ = false;
  // What was held belongs to the session that ends.
  holdingEvents_ = false;
  held_.clear();
  if (window_ != 0) winmsg::killTimer(window_, widgetRestartTimer);
  if (receipt_) receipt_->close();
  if (surface_) surface_->sessionClosed();
  if (openSession_) {
    try {
      registry_.close(*openSession_);
    } catch (...) {
      writeWidgetLog("close session failed: " + currentWidgetExceptionText());
    }
    openSession_.reset();
    openGeneration_ = 0;
  }
}

// Returns true only when it has set the cursor itself. It runs when the web view changes its
// cursor and on hostWmSetCursor, where false leaves the message to the default handling.
bool DesktopWidgetHost::applyWebViewCursor() {
  if (window_ == 0 || !controller_ || controller_->isClosed() || !surface_) return false;
  if (!surface_->cursorInInteractiveRegion()) return false;
  winmsg::setCursor(winmsg::loadSystemCursor(hostSystemCursor(controller_->cursor())));
  return true;
}

void DesktopWidgetHost::presentWindowFrame() {
  const auto host = winmsg::nativeWindowHost();
  // Nothing is presented until the page has delivered a frame, nor when there is no native host to
  // show it.
  if (!host || !composition_ || !composition_->hasPageFrame() || window_ == 0) return;
  const auto rect = winmsg::getWindowRect(window_);
  if (!rect || rect->width() <= 0 || rect->height() <= 0) return;
  // What is behind the window is the display's to show; only the part that shows anything crosses.
  const auto picture = composition_->drawWindowPart(rect->width(), rect->height());
  const auto& at = picture.part;
  // The part is given by its edges, not its size: x 10, y 20, width 100 and height 50 become {10,
  // 20, 110, 70}. The full window size goes along with it.
  host->windowFramePart(window_, picture.pixels.pixels, {at.x, at.y, at.x + at.width, at.y + at.height}, rect->width(),
                        rect->height());
}

void DesktopWidgetHost::updateCapsuleVisuals() {
  if (composition_ && surface_)
    composition_->updateCapsule(surface_->capsuleShown(), surface_->capsule(), surface_->scale());
}

// Runs on every size change and when the surface reports new bounds. The scale is set only when it
// differs, because each change may restart the page.
void DesktopWidgetHost::sizeController() {
  if (!controller_ || controller_->isClosed()) return;
  const auto rect = winmsg::getWindowRect(window_);
  if (!rect) return;
  // The page lays out in DIPs and draws in the window's pixels. Our engine starts the page again
  // to change its drawing scale: the session waits for the new page, and the picture of the old
  // scale goes.
  const double scale = surface_ ? surface_->scale() : 1.0;
  if (controller_->rasterizationScale() != scale) {
    // Must come before the scale is set: the new page's "view.open" would otherwise be refused, as
    // a session is already open.
    keepSessionForRestart();
    if (composition_) composition_->clearPageFrame();
    controller_->setRasterizationScale(scale);
  }
  controller_->setBounds({0, 0, rect->width(), rect->height()});
}

// Returns directly for messages dealt with here and passes the rest to the next procedure.
// Exceptions are logged and answered with 0, so none escapes into the system's message dispatch.
std::intptr_t DesktopWidgetHost::windowProcedure(std::uint32_t message, std::uint64_t wParam, std::int64_t lParam,
                                                 const winmsg::NextProcedure& next) {
  try {
    switch (message) {
      // close() removes the subclass before destroying the window, so this is reached only when
      // something else destroys it.
      case winmsg::wmDestroy:
        return 0;
      case hostWmMove:
        if (controller_ && !controller_->isClosed()) controller_->notifyParentWindowPositionChanged();
        return 0;
      case winmsg::wmSize:
        sizeController();
        return 0;
      case hostWmEraseBackground:
        // Says that the background is taken care of, so the default procedure does not paint over
        // it.
        return 1;
      case hostWmSetCursor:
        // The low 16 bits of lParam hold the hit-test code: 0x02000001 & 0xFFFF is 1, the client
        // area. Elsewhere the default cursor handling applies.
        if ((lParam & 0xFFFF) == hostHtClient && applyWebViewCursor()) return 1;
        break;
      case winmsg::wmTimer:
        if (wParam == widgetRecoveryTimer) {
          recoveryStep();
          return 0;
        }
        if (wParam == widgetRestartTimer) {
          // No new page took the session up: the engine kept its page (or lost it, which the
          // watchdog and recovery see to); the page as it is gets what was held.
          if (!held_.empty()) writeWidgetLog("no page took the session up after a scale change; held events sent");
          deliverHeldEvents();
          return 0;
        }
        if (wParam == widgetWatchdogTimer) {
          winmsg::killTimer(window_, widgetWatchdogTimer);
          // A page that stayed silent for the whole period is not trusted to come back by a
          // reload, so a full restart is requested.
          recreateEnvironment_ = true;
          recover();
          return 0;
        }
        break;
      case widgetPageEventMessage:
        dispatchPageEvent(wParam);
        return 0;
      case widgetRecoveryMessage:
        recover();
        return 0;
      default:
        break;
    }
  } catch (...) {
    writeWidgetLog("window message failed: " + currentWidgetExceptionText());
    return 0;
  }
  return next(message, wParam, lParam);
}

// Safe to repeat: without a window and not started it returns early. recoveryTimes_, rootFocused_
// and nextEvent_ survive, so a restart keeps its recovery budget, the known focus and sequence
// numbers that do not repeat.
void DesktopWidgetHost::close() {
  if (surface_) surface_->dismissContextMenu(false);
  if (!started_ && window_ == 0) return;
  started_ = false;
  // Makes creation callbacks that are still under way stale, even if start() runs again before
  // they arrive.
  ++generation_;
  recovering_ = false;
  healthyReported_ = false;
  if (window_ != 0) {
    winmsg::killTimer(window_, widgetRecoveryTimer);
    winmsg::killTimer(window_, widgetWatchdogTimer);
  }
  // Done while the window, surface and receipt still exist, since ending the session uses all
  // three.
  closeSession();
  if (webView_) {
    // exchange() empties the token as it is handed over, so a handler is removed only once.
    if (failureToken_) webView_->processFailed.remove(std::exchange(failureToken_, {}));
    if (messageToken_) webView_->webMessageReceived.remove(std::exchange(messageToken_, {}));
    if (navigationToken_) webView_->navigationCompleted.remove(std::exchange(navigationToken_, {}));
    if (startingToken_) webView_->navigationStarting.remove(std::exchange(startingToken_, {}));
    if (newWindowToken_) webView_->newWindowRequested.remove(std::exchange(newWindowToken_, {}));
  }
  if (controller_) {
    if (cursorToken_) controller_->cursorChanged.remove(std::exchange(cursorToken_, {}));
    // The controller lets go of the composition's visual before composition_ is released below.
    if (!controller_->isClosed()) controller_->setRootVisualTarget(nullptr);
    controller_->close();
  }
  webView_.reset();
  controller_.reset();
  environment_.reset();
  composition_.reset();
  // Events still queued for the window are dropped with it.
  queued_.clear();
  // Both were created with the window's handle, so they go before the window does.
  receipt_.reset();
  surface_.reset();
  if (window_ != 0) {
    // Removed first, so the messages sent during destruction no longer reach this half-dismantled
    // host.
    winmsg::removeWindowSubclass(window_, hostSubclassId);
    winmsg::destroyWindow(window_);
    window_ = 0;
  }
}

}  // namespace murmurquill
