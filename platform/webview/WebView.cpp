/*
 * Runs the browser objects inside the process: an environment, a control or a composition
 * controller leads to a core, and the core drives a page peer made by the installed factory. Host
 * calls are mostly queued on the core's dispatcher queue and reach the peer from there; what the
 * page does comes back through WebPageContext::raise, which queues it and drops it once the page
 * was replaced. The factory, the scripted results, the held completions and the recorded objects
 * are shared process-wide behind one mutex. Detaching a core lets go of page, peer and sinks, and
 * queued work checks for that before it goes on.
 */
#include "platform/webview/WebView.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <utility>

#include "platform/core/Environment.h"
#include "platform/core/Uri.h"
#include "platform/core/Utf.h"
#include "platform/webview/WebViewPage.h"
#include "platform/webview/WebViewTestControl.h"
#include "platform/winui/Drawing.h"
#include "platform/winui/HresultError.h"
#include "platform/winui/Media.h"
#include "platform/winui/VisualRevision.h"
#include "platform/winui/XamlRoot.h"

namespace murmurquill::platform::webview {
namespace {

// State shared by all browsers in the process. Each held job is stored with the queue it has to
// run on. The controls and controllers are strong references, filled only while recording is set,
// so a recorded object lives at least until the scoped runtime gives it up.
struct RuntimeState {
  std::mutex mutex;
  WebViewPageFactory factory;
  WebViewRuntimeScript script;
  std::vector<std::pair<winui::DispatcherQueue, std::function<void()>>> held;
  std::vector<std::shared_ptr<WebView2Control>> controls;
  std::vector<std::shared_ptr<CoreWebView2CompositionController>> compositionControllers;
  bool recording = false;
  int environments = 0;
  std::vector<WebFetchRequest> networkRequests;
};

RuntimeState& runtime() {
  static RuntimeState* state = new RuntimeState();  // never destroyed: controls may outlive main
  return *state;
}

WebViewRuntimeScript currentScript() {
  // The copy lets callers work from one consistent snapshot and call out without holding the
  // mutex.
  std::lock_guard lock(runtime().mutex);
  return runtime().script;
}

// Queues `job` on `queue`, or holds it when the test says so.
void complete(const winui::DispatcherQueue& queue, bool hold, std::function<void()> job) {
  if (hold) {
    std::lock_guard lock(runtime().mutex);
    // Held jobs keep their order, and keep what they captured alive, until they are released or
    // dropped.
    runtime().held.emplace_back(queue, std::move(job));
    return;
  }
  queue.tryEnqueue(std::move(job));
}

// Greedy match that returns to the last star on a mismatch. For "abcb" against "a*b" the star
// first takes nothing and 'b' matches, but the pattern is then used up at 'c'; the star grows to
// "b", then to "bc", and the final 'b' completes the match.
bool matchesPattern(std::u16string_view text, std::u16string_view pattern) {
  // '*' matches any run of characters; everything else matches itself.
  std::size_t t = 0, p = 0, star = std::u16string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == u'*') {
      // The star starts with an empty run; mark is where the text after that run begins.
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::u16string_view::npos) {
      // Lets the last star take one more character and tries the rest of the pattern again.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

// Changes A to Z only, so the result does not depend on a locale. Used for host names, which
// compare without regard to case.
std::u16string asciiLower(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return out;
}

}  // namespace

// Shared by all environment objects made from one creation, so a second handle costs no copy and
// reports the same values.
struct CoreWebView2Environment::Impl {
  std::u16string userDataFolder;
  std::u16string reportedUserDataFolder;
  std::u16string browserVersion;
  std::vector<std::uint32_t> processIds;
  std::vector<ProcessKind> processKinds;
};

CoreWebView2Environment::CoreWebView2Environment(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

void CoreWebView2Environment::createWithOptionsAsync(std::u16string browserExecutableFolder,
                                                     std::u16string userDataFolder,
                                                     const CoreWebView2EnvironmentOptions&, Completion completion) {
  auto queue = winui::DispatcherQueue::getForCurrentThread();
  if (!queue) throw winui::hresult_error(hr::illegalMethodCall, u"No dispatcher queue on this thread");
  // The script is read when the call is made, not when the completion runs: a held completion
  // reports the result that was set at the time of the call.
  const WebViewRuntimeScript script = currentScript();
  {
    std::lock_guard lock(runtime().mutex);
    // Counts requests, including the ones that fail below.
    ++runtime().environments;
  }
  auto impl = std::make_shared<Impl>();
  impl->userDataFolder = std::move(userDataFolder);
  impl->reportedUserDataFolder = script.reportedUserDataFolder;
  impl->browserVersion = script.browserVersion;
  impl->processIds = script.processIds;
  impl->processKinds = script.processKinds;
  hresult result = script.environmentResult;
  // A named browser folder is where the runtime must be; an empty or missing folder has none.
  if (!failed(result) && !browserExecutableFolder.empty()) {
    // The error_code overloads keep a bad path from throwing here, so the failure goes to the
    // completion like the scripted ones.
    std::error_code ec;
    const std::filesystem::path folder(browserExecutableFolder);
    if (!std::filesystem::is_directory(folder, ec) || std::filesystem::is_empty(folder, ec)) {
      result = hr::fileNotFound;
    }
  }
  if (!failed(result)) {
    // The browser keeps its profile in the user-data folder and makes it when it is missing.
    std::error_code ec;
    // An error ends in ec and does not change the result; an empty or unusable path does not throw
    // either.
    std::filesystem::create_directories(std::filesystem::path(impl->userDataFolder), ec);
  }
  complete(queue, script.holdEnvironment, [impl, result, completion = std::move(completion)] {
    if (failed(result)) {
      completion(result, nullptr);
    } else {
      completion(0, std::make_shared<CoreWebView2Environment>(impl));
    }
  });
}

std::u16string CoreWebView2Environment::browserVersionString() const { return impl_->browserVersion; }
std::u16string CoreWebView2Environment::userDataFolder() const {
  // A script can make the environment report another folder than the one that was asked for and
  // created.
  return impl_->reportedUserDataFolder.empty() ? impl_->userDataFolder : impl_->reportedUserDataFolder;
}
std::vector<std::uint32_t> CoreWebView2Environment::processIds() const { return impl_->processIds; }
std::vector<ProcessInfo> CoreWebView2Environment::processInfos() const {
  std::vector<ProcessInfo> infos;
  // Kinds are matched to ids by index, and an id without a kind counts as a renderer: with three
  // ids and one kind, the second and third are renderers.
  for (std::size_t i = 0; i < impl_->processIds.size(); ++i) {
    infos.push_back(
        {impl_->processIds[i], i < impl_->processKinds.size() ? impl_->processKinds[i] : ProcessKind::renderer});
  }
  return infos;
}

// The message is kept as JSON text, so "hi" with its quotes yields hi, while {"a":1} throws.
// Parsing runs without exceptions and gives a discarded value for broken JSON or text that is not
// valid UTF-16; that value is no string, so these cases end in the same error.
std::u16string WebMessageReceivedEventArgs::tryGetWebMessageAsString() const {
  const std::optional<std::string> utf8 = utf16ToUtf8(webMessageAsJson);
  const nlohmann::json message =
      utf8 ? nlohmann::json::parse(*utf8, nullptr, false) : nlohmann::json(nlohmann::json::value_t::discarded);
  if (!message.is_string()) throw winui::hresult_error(hr::invalidArg, u"The message is not a string");
  auto text = utf8ToUtf16(message.get<std::string>());
  if (!text) throw winui::hresult_error(hr::invalidArg, u"The message is not a string");
  return *text;
}

std::shared_ptr<CoreWebView2WebResourceResponse> CoreWebView2Environment::createWebResourceResponse(
    std::shared_ptr<WebResourceStream> content, std::int32_t statusCode, std::u16string reasonPhrase,
    std::u16string headers) const {
  // Accepts three-digit codes only: 100 and 999 pass, 99 and 1000 throw.
  if (statusCode < 100 || statusCode > 999) throw winui::hresult_error(hr::invalidArg, u"Invalid status code");
  auto response = std::make_shared<CoreWebView2WebResourceResponse>();
  // The stream is stored, not read. The page reads it when the answer is delivered, from wherever
  // its position is then.
  response->content = std::move(content);
  response->statusCode = statusCode;
  response->reasonPhrase = std::move(reasonPhrase);
  response->headers = std::move(headers);
  return response;
}

// ---- core ----

struct CoreWebView2::Access {
  static bool navigate(CoreWebView2& core, const std::u16string& uri, bool userInitiated = false) {
    return core.beginNavigation(uri, userInitiated);
  }
  static void setDocument(WebPageContext& page, std::optional<std::u16string> document) {
    page.document_ = std::move(document);
  }
  static void deliverMessage(CoreWebView2& core, const std::u16string& source, const std::u16string& json) {
    core.webMessageReceived.invoke(core.shared_from_this(), WebMessageReceivedEventArgs{source, json});
  }
  static void devToolsEvent(CoreWebView2& core, const std::u16string& name, const std::u16string& params) {
    // Works on a copy because a handler may register another receiver meanwhile. Receivers that
    // their owner let go of are skipped.
    auto receivers = core.receivers_;
    for (auto& [eventName, weak] : receivers) {
      if (eventName != name) continue;
      if (auto receiver = weak.lock()) receiver->received.invoke(params);
    }
  }
  static const winui::DispatcherQueue& queue(const CoreWebView2& core) { return core.queue_; }
  static std::shared_ptr<CoreWebView2> make(winui::DispatcherQueue queue,
                                            std::shared_ptr<CoreWebView2Environment> environment,
                                            std::uint32_t browserProcessId) {
    std::shared_ptr<CoreWebView2> core(new CoreWebView2(std::move(queue), std::move(environment)));
    core->browserProcessId_ = browserProcessId;
    return core;
  }
  // One matching filter is enough; with no filters nothing is raised to the host.
  static bool filtered(const CoreWebView2& core, const std::u16string& uri) {
    for (const auto& filter : core.filters_) {
      if (matchesPattern(uri, filter)) return true;
    }
    return false;
  }
  // The test that decides whether a page may still act: a context is current from the navigation
  // that made it until the next one replaces it or the core is detached.
  static bool current(const CoreWebView2& core, const WebPageContext* page) {
    return !core.detached_ && core.page_.get() == page;
  }
  static void mouseInput(CoreWebView2& core, const MouseInput& input) {
    // The peer may replace the page while it handles the input; it is held until it returns.
    if (auto peer = core.peer_; peer && !core.detached_) peer->receiveMouseInput(input);
  }
  static void cursor(CoreWebView2& core, WebViewCursor cursor) {
    if (auto sink = core.cursorSink_) sink(cursor);
  }
  static void setCursorSink(CoreWebView2& core, std::function<void(WebViewCursor)> sink) {
    core.cursorSink_ = std::move(sink);
  }
  static void frame(CoreWebView2& core, const std::shared_ptr<const winui::DecodedImage>& picture) {
    if (auto sink = core.frameSink_) sink(picture);
  }
  static void resize(CoreWebView2& core, std::int32_t width, std::int32_t height) {
    // An empty size is ignored, so the last usable one stays for the next page, and a repeated
    // size does not make the page lay out again.
    if (width <= 0 || height <= 0 || (width == core.viewWidth_ && height == core.viewHeight_)) return;
    // Stored even without a peer: beginNavigation passes the size on to the page it loads.
    core.viewWidth_ = width;
    core.viewHeight_ = height;
    if (auto peer = core.peer_; peer && !core.detached_) peer->resizeView(width, height);
  }
  static std::uint64_t scaleChanges(const CoreWebView2& core) { return core.scaleChanges_; }
  static void rescale(CoreWebView2& core, double scale) {
    // The same scale again is no change and must not raise the count, or pictures that are still
    // right would be dropped.
    if (scale == core.viewScale_) return;
    core.viewScale_ = scale;
    // presentFrame compares this count rather than the scale itself: going from 1 to 2 and back to
    // 1 raises it by two, so a picture from before is still recognised as old.
    ++core.scaleChanges_;
    if (auto peer = core.peer_; peer && !core.detached_) peer->setDeviceScale(scale);
  }
  static void setFrameSink(CoreWebView2& core,
                           std::function<void(const std::shared_ptr<const winui::DecodedImage>&)> sink,
                           std::uint32_t background) {
    // The peer is told when frames start, continue with a new sink or stop, but not when there was
    // no sink before and there is none now. Sink and background stay stored for the next page.
    const bool was = static_cast<bool>(core.frameSink_);
    core.frameSink_ = std::move(sink);
    core.frameBackground_ = background;
    const bool wanted = static_cast<bool>(core.frameSink_);
    if (auto peer = core.peer_; peer && !core.detached_ && (wanted || was)) peer->setFramesWanted(wanted, background);
  }
};

CoreWebView2::CoreWebView2(winui::DispatcherQueue queue, std::shared_ptr<CoreWebView2Environment> environment)
    : queue_(std::move(queue)), environment_(std::move(environment)) {}

CoreWebView2::~CoreWebView2() = default;

void CoreWebView2::detach() {
  // Set first, so that whatever runs while page and peer are released already finds the core
  // closed. A second call changes nothing, which lets both close and a destructor make it.
  detached_ = true;
  cursorSink_ = nullptr;
  frameSink_ = nullptr;
  page_.reset();
  peer_.reset();
  receivers_.clear();
}

void CoreWebView2::navigate(std::u16string uri) {
  if (detached_) throw winui::hresult_error(hr::illegalMethodCall, u"The browser was closed");
  // The queued job must not keep the core alive, and the core may be detached before the job runs,
  // so it checks both again.
  std::weak_ptr<CoreWebView2> weak = weak_from_this();
  queue_.tryEnqueue([weak, uri = std::move(uri)] {
    if (auto self = weak.lock(); self && !self->detached_) self->beginNavigation(uri);
  });
}

void CoreWebView2::navigateToString(std::u16string html) {
  if (detached_) throw winui::hresult_error(hr::illegalMethodCall, u"The browser was closed");
  // Text with a lone surrogate is refused at the call, where the host can see the error, not later
  // in the queued job.
  if (!utf16ToUtf8(html)) throw winui::hresult_error(hr::invalidArg, u"The document is not valid text");
  std::weak_ptr<CoreWebView2> weak = weak_from_this();
  queue_.tryEnqueue([weak, html = std::move(html)] {
    // A document given as text has no address of its own and is reported under about:blank.
    if (auto self = weak.lock(); self && !self->detached_) self->beginNavigation(u"about:blank", false, html);
  });
}

// Returns false when the navigation was cancelled.
bool CoreWebView2::beginNavigation(const std::u16string& uri, bool userInitiated,
                                   std::optional<std::u16string> document) {
  // Handlers may drop the last outside reference; this one keeps the core alive until the
  // navigation is done.
  auto self = shared_from_this();
  NavigationStartingEventArgs starting{uri, false, userInitiated};
  navigationStarting.invoke(self, starting);
  // A handler may have closed the browser. Going on would give a detached core a new page.
  if (detached_) return false;
  // Cancelling happens before source, peer and page change, so the page that was shown stays
  // current and keeps working.
  if (starting.cancel) {
    navigationCompleted.invoke(self, NavigationCompletedEventArgs{false, WebErrorStatus::operationCanceled});
    return false;
  }
  source_ = uri;
  WebViewPageFactory factory;
  {
    std::lock_guard lock(runtime().mutex);
    // Copied so that it is called without the mutex: a factory that asks the runtime for something
    // would otherwise deadlock.
    factory = runtime().factory;
  }
  peer_ = factory ? factory(uri) : nullptr;
  // From here on the previous context is no longer current, and what it had queued is dropped.
  // This happens even when there is no new peer.
  page_ = std::make_shared<WebPageContext>(weak_from_this(), uri);
  Access::setDocument(*page_, std::move(document));
  // No factory, or one that returns null, means that nothing answers at the address. The result is
  // still true, since false is kept for navigations that did not go ahead.
  if (!peer_) {
    navigationCompleted.invoke(self, NavigationCompletedEventArgs{false, WebErrorStatus::cannotConnect});
    return true;
  }
  // The peer may be replaced while it loads; the one that loaded is told.
  auto peer = peer_;
  // The scale goes first so that the page loads with it; 1.0 is what a peer is taken to start
  // with.
  if (viewScale_ != 1.0) peer->setDeviceScale(viewScale_);
  peer->load(page_);
  // Loading can start another navigation or close the browser, and setting the size can too, so
  // each step checks that this peer is still the core's. A newer peer gets these values from its
  // own navigation.
  if (viewWidth_ > 0 && peer == peer_ && !detached_) peer->resizeView(viewWidth_, viewHeight_);
  if (frameSink_ && peer == peer_ && !detached_) peer->setFramesWanted(true, frameBackground_);
  return true;
}

void CoreWebView2::postWebMessageAsJson(const std::u16string& json) {
  if (detached_) throw winui::hresult_error(hr::illegalMethodCall, u"The browser was closed");
  // A scripted failure comes before the check of the text, so it is thrown for valid and invalid
  // messages alike.
  const hresult scripted = currentScript().postResult;
  if (failed(scripted)) throw winui::hresult_error(scripted, u"PostWebMessageAsJson failed");
  const std::optional<std::string> utf8 = utf16ToUtf8(json);
  // Validated before queueing, because the host can only be told of a bad message while its call
  // is still running.
  if (!utf8 || utf8->empty() || !nlohmann::json::accept(*utf8)) {
    throw winui::hresult_error(hr::invalidArg, u"The message is not JSON");
  }
  std::weak_ptr<CoreWebView2> weak = weak_from_this();
  // The message belongs to the peer that is loaded now. If another one has taken its place when
  // the job runs, the message is dropped instead of reaching the wrong page.
  std::weak_ptr<IWebViewPage> peer = peer_;
  queue_.tryEnqueue([weak, peer, json] {
    auto self = weak.lock();
    auto page = peer.lock();
    if (self && page && !self->detached_ && self->peer_ == page) page->receiveMessage(json);
  });
}

void CoreWebView2::executeScriptAsync(std::u16string script, std::function<void(hresult, std::u16string)> completion) {
  if (detached_) throw winui::hresult_error(hr::illegalMethodCall, u"The browser was closed");
  std::weak_ptr<CoreWebView2> weak = weak_from_this();
  complete(queue_, currentScript().holdScripts, [weak, script = std::move(script), completion = std::move(completion)] {
    auto self = weak.lock();
    // After a close the completion is not called at all, so callers must not count on hearing
    // back.
    if (!self || self->detached_) return;
    if (!self->peer_) {
      // Without a page the script counts as run and yields the JSON value null.
      completion(0, u"null");
      return;
    }
    // The peer may answer much later, so the core is checked once more before the host hears of
    // it.
    self->peer_->executeScript(script, [weak, completion](hresult result, std::u16string json) {
      auto core = weak.lock();
      if (core && !core->detached_) completion(result, std::move(json));
    });
  });
}

std::shared_ptr<DevToolsProtocolEventReceiver> CoreWebView2::getDevToolsProtocolEventReceiver(
    const std::u16string& eventName) {
  if (detached_) throw winui::hresult_error(hr::illegalMethodCall, u"The browser was closed");
  auto receiver = std::make_shared<DevToolsProtocolEventReceiver>();
  // The list does not keep the receiver alive: the caller has to hold on to it for as long as it
  // wants events.
  receivers_.emplace_back(eventName, receiver);
  return receiver;
}

void CoreWebView2::callDevToolsProtocolMethodAsync(std::u16string method, std::u16string parametersJson,
                                                   std::function<void(hresult, std::u16string)> completion) {
  if (detached_) throw winui::hresult_error(hr::illegalMethodCall, u"The browser was closed");
  // Recorded at the call, so calls that fail or are never completed are listed as well.
  devToolsCalls_.push_back(method);
  // Both the holding and the failure are taken from this snapshot; a later change to the script
  // does not reach this call.
  const WebViewRuntimeScript script = currentScript();
  std::weak_ptr<CoreWebView2> weak = weak_from_this();
  complete(queue_, script.holdScripts,
           [weak, failure = script.devToolsFailure, method = std::move(method),
            parametersJson = std::move(parametersJson), completion = std::move(completion)] {
             auto self = weak.lock();
             if (!self || self->detached_) return;
             // The scripted failure wins even when there is no page; otherwise a missing page
             // yields an empty JSON object.
             if (failed(failure)) {
               completion(failure, u"");
               return;
             }
             if (!self->peer_) {
               completion(0, u"{}");
               return;
             }
             self->peer_->callDevToolsMethod(method, parametersJson,
                                             [weak, completion](hresult result, std::u16string json) {
                                               auto core = weak.lock();
                                               if (core && !core->detached_) completion(result, std::move(json));
                                             });
           });
}

void CoreWebView2::addWebResourceRequestedFilter(std::u16string uri, WebResourceContext) {
  if (detached_) throw winui::hresult_error(hr::illegalMethodCall, u"The browser was closed");
  // Filters add up, and each applies to requests handled after this call.
  filters_.push_back(std::move(uri));
}

void CoreWebView2::setVirtualHostNameToFolderMapping(std::u16string hostName, std::u16string folder,
                                                     HostResourceAccessKind accessKind) {
  if (detached_) throw winui::hresult_error(hr::illegalMethodCall, u"The browser was closed");
  if (hostName.empty()) throw winui::hresult_error(hr::invalidArg, u"The host name is empty");
  // Keys are lower case, so App.Example and app.example are one host, and mapping it again
  // replaces the earlier folder.
  virtualHosts_[asciiLower(hostName)] = {std::filesystem::path(folder), accessKind};
}

std::optional<std::pair<std::filesystem::path, HostResourceAccessKind>> CoreWebView2::virtualHostMapping(
    std::u16string_view hostName) const {
  const auto it = virtualHosts_.find(asciiLower(hostName));
  if (it == virtualHosts_.end()) return std::nullopt;
  return it->second;
}

void CoreWebView2::addScriptToExecuteOnDocumentCreated(std::u16string script) {
  if (detached_) throw winui::hresult_error(hr::illegalMethodCall, u"The browser was closed");
  // A page copies these scripts when its context is made, so a script added now first applies to
  // the next navigation.
  documentScripts_.push_back(std::move(script));
}

void CoreWebView2::reload() {
  if (detached_) throw winui::hresult_error(hr::illegalMethodCall, u"The browser was closed");
  // The source is set once a navigation has passed navigationStarting, so a first navigation that
  // was cancelled leaves nothing to reload.
  if (source_.empty()) throw winui::hresult_error(hr::illegalMethodCall, u"Nothing was loaded");
  // A reload is an ordinary navigation: it is queued, can be cancelled and gives the page a new
  // context.
  navigate(source_);
}

// ---- composition controller ----

bool isMouseEventKind(std::uint32_t kind) {
  // Tests the raw number before anyone casts it to the enum. The kinds from move to
  // horizontalWheel form one range, and leave stands apart from it.
  return (kind >= static_cast<std::uint32_t>(MouseEventKind::move) &&
          kind <= static_cast<std::uint32_t>(MouseEventKind::horizontalWheel)) ||
         kind == static_cast<std::uint32_t>(MouseEventKind::leave);
}

void CoreWebView2Environment::createCompositionControllerAsync(
    std::uint64_t parentWindow,
    std::function<void(hresult, std::shared_ptr<CoreWebView2CompositionController>)> completion) {
  auto queue = winui::DispatcherQueue::getForCurrentThread();
  if (!queue) throw winui::hresult_error(hr::illegalMethodCall, u"No dispatcher queue on this thread");
  const WebViewRuntimeScript script = currentScript();
  // A new handle on the same shared state, so the job does not depend on this environment object
  // still being there.
  auto environment = std::make_shared<CoreWebView2Environment>(impl_);
  complete(queue, script.holdCompositionController,
           [queue, parentWindow, script, environment, completion = std::move(completion)] {
             if (failed(script.compositionControllerResult)) {
               completion(script.compositionControllerResult, nullptr);
               return;
             }
             auto core = CoreWebView2::Access::make(queue, environment, script.browserProcessId);
             // The controller gets a core of its own, which it detaches when it ends or is closed.
             auto controller = std::make_shared<CoreWebView2CompositionController>(core, parentWindow);
             {
               std::lock_guard lock(runtime().mutex);
               // Recorded before the completion runs, so the controller can already be found from
               // inside it.
               if (runtime().recording) runtime().compositionControllers.push_back(controller);
             }
             completion(0, controller);
           });
}

CoreWebView2CompositionController::CoreWebView2CompositionController(std::shared_ptr<CoreWebView2> core,
                                                                     std::uint64_t parentWindow)
    : core_(std::move(core)), parentWindow_(parentWindow) {
  // The core clears the sink when it is detached, which this controller's end and close do.
  if (core_) {
    CoreWebView2::Access::setCursorSink(*core_, [this](WebViewCursor cursor) {
      // Only a real change is raised; a page may report the same cursor with every mouse move.
      if (closed_ || cursor == cursor_) return;
      cursor_ = cursor;
      cursorChanged.invoke();
    });
  }
}

CoreWebView2CompositionController::~CoreWebView2CompositionController() {
  // The host may still hold the core, which would go on calling a sink that points to this
  // controller.
  if (core_) core_->detach();
}

void CoreWebView2CompositionController::check() const {
  // The methods below call this before anything else. The exception is close, which may be called
  // again.
  if (closed_) throw winui::hresult_error(hr::illegalMethodCall, u"The controller was closed");
}

bool CoreWebView2CompositionController::isVisible() const {
  check();
  return visible_;
}
void CoreWebView2CompositionController::setIsVisible(bool visible) {
  check();
  visible_ = visible;
}
CoreWebView2CompositionController::Bounds CoreWebView2CompositionController::bounds() const {
  check();
  return bounds_;
}
void CoreWebView2CompositionController::setBounds(Bounds bounds) {
  check();
  bounds_ = bounds;
  // The core ignores empty sizes, so after bounds of width 0 this controller reports 0 while the
  // page keeps its last usable size.
  if (core_) CoreWebView2::Access::resize(*core_, bounds.width, bounds.height);
}
double CoreWebView2CompositionController::rasterizationScale() const {
  check();
  return rasterizationScale_;
}
void CoreWebView2CompositionController::setRasterizationScale(double scale) {
  check();
  // Refuses zero, negative numbers, infinity and NaN before anything is stored, so the former
  // scale stays in force.
  if (!std::isfinite(scale) || scale <= 0) throw winui::hresult_error(hr::invalidArg, u"The scale is not positive");
  rasterizationScale_ = scale;
  if (core_) CoreWebView2::Access::rescale(*core_, scale);
}
void CoreWebView2CompositionController::notifyParentWindowPositionChanged() {
  check();
  ++parentMoves_;
}
void CoreWebView2CompositionController::moveFocus() {
  check();
  ++focusMoves_;
}
void CoreWebView2CompositionController::setDefaultBackgroundColor(std::uint32_t argb) {
  check();
  // Only stored here. The page learns of the colour through setFrameSink, so set it before the
  // sink.
  background_ = argb;
}
std::uint32_t CoreWebView2CompositionController::defaultBackgroundColor() const {
  check();
  return background_;
}
void CoreWebView2CompositionController::setRootVisualTarget(std::shared_ptr<winui::Object> target) {
  check();
  rootVisualTarget_ = std::move(target);
}
std::shared_ptr<winui::Object> CoreWebView2CompositionController::rootVisualTarget() const {
  check();
  return rootVisualTarget_;
}
void CoreWebView2CompositionController::sendMouseInput(std::uint32_t kind, std::uint32_t virtualKeys,
                                                       std::int32_t mouseData, std::int32_t x, std::int32_t y) {
  check();
  // The number comes unchecked from the caller and must be a known kind before the cast below.
  if (!isMouseEventKind(kind)) throw winui::hresult_error(hr::invalidArg, u"Unknown mouse event kind");
  if (core_) {
    CoreWebView2::Access::mouseInput(*core_,
                                     MouseInput{static_cast<MouseEventKind>(kind), virtualKeys, mouseData, x, y});
  }
}
WebViewCursor CoreWebView2CompositionController::cursor() const {
  check();
  return cursor_;
}
void CoreWebView2CompositionController::setFrameSink(
    std::function<void(const std::shared_ptr<const winui::DecodedImage>&)> sink) {
  check();
  // An empty sink stops the frames. The core passes sink and background on to each page it loads
  // later.
  if (core_) CoreWebView2::Access::setFrameSink(*core_, std::move(sink), background_);
}

void CoreWebView2CompositionController::close() {
  // Set before the detach, so that anything it triggers finds the controller closed.
  closed_ = true;
  rootVisualTarget_.reset();
  if (core_) core_->detach();
}

// ---- control ----

const winui::TypeInfo& WebView2Control::staticType() noexcept {
  static const winui::TypeInfo t(u"WebView2", &winui::FrameworkElement::staticType(),
                                 &winui::makeObject<WebView2Control>, {});
  return t;
}

// The queue is that of the thread that makes the control. Without one, ensureCoreWebView2Async
// throws.
WebView2Control::WebView2Control() : queue_(winui::DispatcherQueue::getForCurrentThread()) {}

WebView2Control::~WebView2Control() {
  // A host that kept the core can go on holding it, but the page and the sinks end with the
  // control.
  if (core_) core_->detach();
}

void WebView2Control::ensureCoreWebView2Async(
    std::shared_ptr<CoreWebView2Environment> environment,
    std::function<void(hresult, platform::crash::ErrorInformationPtr)> completion) {
  if (closed_) throw winui::hresult_error(hr::illegalMethodCall, u"The control was closed");
  if (!queue_) throw winui::hresult_error(hr::illegalMethodCall, u"No dispatcher queue on this thread");
  auto self = std::static_pointer_cast<WebView2Control>(shared_from_this());
  const WebViewRuntimeScript script = currentScript();
  {
    std::lock_guard lock(runtime().mutex);
    if (runtime().recording) runtime().controls.push_back(self);
  }
  // A pending job does not keep the control alive. When the control is gone or closed by then,
  // neither the event nor the completion is raised.
  std::weak_ptr<WebView2Control> weak = self;
  complete(queue_, script.holdEnsureCore,
           [weak, script, environment = std::move(environment), completion = std::move(completion)] {
             auto control = weak.lock();
             if (!control || control->closed_) return;
             // The event can be scripted apart from the completion: with ensureResult 0 and a
             // failing initializedResult, the event reports the failure while the completion
             // reports 0.
             const hresult initialized = script.initializedResult.value_or(script.ensureResult);
             if (failed(script.ensureResult)) {
               // On failure as on success, the event comes before the completion.
               control->coreWebView2Initialized.invoke(control, CoreWebView2InitializedEventArgs{initialized});
               completion(script.ensureResult, script.ensureErrorInformation);
               return;
             }
             // With coreMissing set, the control reports success but creates no core.
             if (!script.coreMissing) {
               control->core_.reset(new CoreWebView2(control->queue_, environment));
               control->core_->browserProcessId_ = script.browserProcessId;
               // Loading and arranging may have happened before there was a core, when both of
               // these calls do nothing, so they are made up for here.
               control->wantPictures(control->isLoaded());
               control->resizePage(control->renderSize());
             }
             control->coreWebView2Initialized.invoke(control, CoreWebView2InitializedEventArgs{initialized});
             completion(0, nullptr);
           });
}

void WebView2Control::ensureCoreWebView2Async(
    std::function<void(hresult, platform::crash::ErrorInformationPtr)> completion) {
  if (closed_) throw winui::hresult_error(hr::illegalMethodCall, u"The control was closed");
  const auto variable = [](std::string_view name) {
    const std::optional<std::string> value = platform::environmentVariable(name);
    // An unset variable and one that is not valid UTF-8 both become an empty string; for the
    // browser folder that means no folder is checked.
    return value ? utf8ToUtf16(*value).value_or(std::u16string()) : std::u16string();
  };
  std::weak_ptr<WebView2Control> weak = std::static_pointer_cast<WebView2Control>(shared_from_this());
  CoreWebView2Environment::createWithOptionsAsync(
      variable("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"), variable("WEBVIEW2_USER_DATA_FOLDER"), {},
      [weak, completion = std::move(completion)](hresult result,
                                                 std::shared_ptr<CoreWebView2Environment> environment) mutable {
        auto control = weak.lock();
        if (!control || control->closed_) return;
        // Without an environment the attempt ends here: the completion hears of it, but
        // coreWebView2Initialized is not raised.
        if (failed(result)) {
          completion(result, nullptr);
          return;
        }
        // The second half of the work; the lambda is mutable so that the completion can be moved
        // on.
        control->ensureCoreWebView2Async(std::move(environment), std::move(completion));
      });
}

winui::Size WebView2Control::arrangeOverride(winui::Size finalSize) {
  // Runs on every arrange; the core filters out sizes that did not change.
  resizePage(finalSize);
  return winui::FrameworkElement::arrangeOverride(finalSize);
}

void WebView2Control::onLoaded() {
  winui::FrameworkElement::onLoaded();
  wantPictures(true);
}

void WebView2Control::onUnloaded() {
  winui::FrameworkElement::onUnloaded();
  // Loading asks for pictures by itself, so a pause left over from before must not make the next
  // drawing ask as well.
  paused_ = false;
  wantPictures(false);
}

// Starts or stops the page's pictures by setting or clearing the core's frame sink. Does nothing
// before there is a core, and ensureCoreWebView2Async calls it again once there is one.
void WebView2Control::wantPictures(bool wanted) {
  if (!core_ || closed_) return;
  if (!wanted) {
    CoreWebView2::Access::setFrameSink(*core_, {}, background_);
    return;
  }
  // The page's pictures are what the control draws: each one is drawn once it came.
  std::weak_ptr<WebView2Control> drawn = std::static_pointer_cast<WebView2Control>(shared_from_this());
  CoreWebView2::Access::setFrameSink(
      *core_,
      [drawn](const std::shared_ptr<const winui::DecodedImage>& picture) {
        auto self = drawn.lock();
        if (!self || self->closed_) return;
        // A picture for a hidden control is dropped and the page stops making them; draw asks
        // again once the control is drawn. This replaces the sink while it runs, which works
        // because the core calls a copy of it.
        if (!self->shown()) {
          self->paused_ = true;
          self->wantPictures(false);
          return;
        }
        self->picture_ = picture;
        winui::invalidateRendering();
      },
      background_);
}

// True only when the control is loaded and neither it nor an ancestor is collapsed or fully
// transparent. A visible control inside a collapsed panel is therefore not shown.
bool WebView2Control::shown() const {
  if (!isLoaded()) return false;
  for (const winui::UIElement* at = this; at; at = at->visualParent().get())
    if (at->visibility() != winui::Visibility::Visible || at->opacity() <= 0) return false;
  return true;
}

void WebView2Control::resizePage(winui::Size size) {
  if (!core_ || closed_) return;
  const auto root = xamlRoot();
  // Layout units become pixels, with a scale of 1 while there is no root. A width of 301 at scale
  // 1.5 is 451.5, which rounds to 452 pixels.
  const double scale = root && root->rasterizationScale() > 0 ? root->rasterizationScale() : 1.0;
  CoreWebView2::Access::resize(*core_, static_cast<std::int32_t>(std::lround(size.width * scale)),
                               static_cast<std::int32_t>(std::lround(size.height * scale)));
}

void WebView2Control::draw(winui::DrawingContext& context) const {
  if (paused_ && !closed_) {
    // Drawn means shown again: the page's pictures once more, after this drawing.
    paused_ = false;
    std::weak_ptr<const WebView2Control> weak = std::static_pointer_cast<const WebView2Control>(shared_from_this());
    queue_.tryEnqueue([weak] {
      // The control may have been destroyed or unloaded since; casting an empty pointer just gives
      // an empty one.
      if (auto self = std::const_pointer_cast<WebView2Control>(weak.lock()); self && self->isLoaded())
        self->wantPictures(true);
    });
  }
  // The last picture stays in use while new ones are paused, stretched over the current size, so a
  // control that is shown again is not blank.
  if (picture_ && !closed_) {
    context.drawPicture(*picture_, renderSize(), winui::Stretch::Fill);
    return;
  }
  // Until a first picture came, and after closing, a faint grey box with a thin border marks the
  // control's place.
  auto fill = std::make_shared<winui::SolidColorBrush>(winui::Color::fromArgb(0x14808080u));
  auto border = std::make_shared<winui::SolidColorBrush>(winui::Color::fromArgb(0x66808080u));
  context.drawBox(renderSize(), fill, border, {1, 1, 1, 1}, {});
}

void WebView2Control::close() {
  // Set first, since queued completions and the frame sink look at it before they touch the
  // control.
  closed_ = true;
  picture_.reset();
  if (core_) core_->detach();
}

// ---- page context ----

WebPageContext::WebPageContext(std::weak_ptr<CoreWebView2> core, std::u16string uri)
    : core_(std::move(core)), uri_(std::move(uri)) {
  // A snapshot: scripts the host adds later do not change a page that has already started.
  if (auto c = core_.lock()) documentScripts_ = c->documentCreatedScripts();
}

bool WebPageContext::attached() const {
  auto core = core_.lock();
  // False once another navigation replaced this page, the browser was closed or the core is gone.
  return core && CoreWebView2::Access::current(*core, this);
}

// The one way for a page to reach its core. The action is queued, so host handlers do not run
// inside the page's own call, and it is dropped without notice when the page is not current.
void WebPageContext::raise(std::function<void(CoreWebView2&)> action) {
  auto core = core_.lock();
  if (!core || !CoreWebView2::Access::current(*core, this)) return;
  std::weak_ptr<CoreWebView2> weak = core;
  // The context stays alive while its action runs, even when the action replaces the page.
  auto self = shared_from_this();
  CoreWebView2::Access::queue(*core).tryEnqueue([weak, self, action = std::move(action)] {
    auto c = weak.lock();
    // Checked a second time because a job that ran in between may have navigated or closed the
    // browser.
    if (c && CoreWebView2::Access::current(*c, self.get())) action(*c);
  });
}

std::optional<std::string> WebPageContext::mappedFileText() const { return mappedFileTextFor(uri_); }

std::filesystem::path WebPageContext::userDataFolder() const {
  auto core = core_.lock();
  // A page whose core is gone gets an empty path, not an error.
  if (!core || !core->environment()) return {};
  return std::filesystem::path(core->environment()->userDataFolder());
}

std::optional<std::string> WebPageContext::mappedFileTextFor(std::u16string_view address) const {
  auto core = core_.lock();
  if (!core) return std::nullopt;
  const auto uri = parseUri(std::u16string(address));
  // Mappings are for plain https hosts; an address that names a port is not mapped, even with a
  // mapped host.
  if (!uri || uri->scheme != u"https" || uri->portGiven) return std::nullopt;
  const auto mapping = core->virtualHostMapping(uri->host);
  if (!mapping) return std::nullopt;
  std::filesystem::path file = mapping->first;
  std::u16string_view rest(uri->path);
  // Only plain segments below the folder: no way up and no absolute part.
  while (!rest.empty()) {
    const std::size_t slash = rest.find(u'/');
    const std::u16string_view segment = rest.substr(0, slash);
    // A backslash separates folders on Windows and a colon marks a drive. Appending a segment such
    // as "C:" to a path would replace the mapped folder instead of going below it.
    if (segment == u".." || segment.find(u'\\') != std::u16string_view::npos ||
        segment.find(u':') != std::u16string_view::npos) {
      return std::nullopt;
    }
    // Empty segments come from the leading slash and from doubled ones: /js//a.js adds just js and
    // a.js.
    if (!segment.empty() && segment != u".") file /= std::filesystem::path(std::u16string(segment));
    if (slash == std::u16string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  std::error_code ec;
  // Folders and missing files yield nullopt, whereas an empty file yields an empty string.
  if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

void WebPageContext::domContentLoaded() {
  raise([](CoreWebView2& core) { core.domContentLoaded.invoke(core.shared_from_this()); });
}

void WebPageContext::completeNavigation(bool success, WebErrorStatus status) {
  raise([success, status](CoreWebView2& core) {
    core.navigationCompleted.invoke(core.shared_from_this(), NavigationCompletedEventArgs{success, status});
  });
}

// A message without a stated source is reported under the address this page was loaded from.
void WebPageContext::postMessage(std::u16string json) { postMessageFrom(uri_, std::move(json)); }

void WebPageContext::postMessageFrom(std::u16string source, std::u16string json) {
  raise([source = std::move(source), json = std::move(json)](CoreWebView2& core) {
    CoreWebView2::Access::deliverMessage(core, source, json);
  });
}

void WebPageContext::navigate(std::u16string uri, bool userInitiated) {
  // Using this inside the action is sound because raise keeps the context alive in the queued job,
  // even when the navigation replaces the page.
  raise([this, uri = std::move(uri), userInitiated](CoreWebView2& core) {
    // False also covers a handler that closed the browser in navigationStarting, so that counts as
    // cancelled too.
    if (!CoreWebView2::Access::navigate(core, uri, userInitiated)) ++navigationsCancelled_;
  });
}

void WebPageContext::startDownload(std::u16string uri) {
  raise([this, uri = std::move(uri)](CoreWebView2& core) {
    // Starts as not cancelled; a handler changes that in args, which is read again after the
    // event.
    DownloadStartingEventArgs args{uri, false};
    core.downloadStarting.invoke(core.shared_from_this(), args);
    if (args.cancel) ++downloadsCancelled_;
  });
}

void WebPageContext::openWindow(std::u16string uri) {
  raise([this, uri = std::move(uri)](CoreWebView2& core) {
    NewWindowRequestedEventArgs args{uri, false};
    core.newWindowRequested.invoke(core.shared_from_this(), args);
    // A window the host does not handle counts as opened; only the count is kept.
    if (!args.handled) ++windowsOpened_;
  });
}

void WebPageContext::requestPermission(PermissionKind kind) {
  raise([this, kind](CoreWebView2& core) {
    // The state stays at defaultState unless a handler decides, and the page then reads back that
    // value.
    PermissionRequestedEventArgs args{uri_, kind, PermissionState::defaultState};
    core.permissionRequested.invoke(core.shared_from_this(), args);
    lastPermissionState_ = args.state;
  });
}

void WebPageContext::failProcess(ProcessFailedKind kind, std::int32_t exitCode) {
  raise([kind, exitCode](CoreWebView2& core) {
    core.processFailed.invoke(core.shared_from_this(), ProcessFailedEventArgs{kind, exitCode});
  });
}

void WebPageContext::raiseDevToolsEvent(std::u16string eventName, std::u16string parametersJson) {
  raise([eventName = std::move(eventName), parametersJson = std::move(parametersJson)](CoreWebView2& core) {
    CoreWebView2::Access::devToolsEvent(core, eventName, parametersJson);
  });
}

void WebPageContext::presentFrame(std::shared_ptr<const winui::DecodedImage> frame) {
  if (!frame) return;
  const auto core = core_.lock();
  if (!core) return;
  // A picture on its way when the scale changes shows the page laid out at the old scale (a page
  // started anew at the new one keeps this context): the host, which let go of the old picture
  // for the new scale, never gets it.
  const std::uint64_t scale = CoreWebView2::Access::scaleChanges(*core);
  raise([frame = std::move(frame), scale](CoreWebView2& core) {
    if (CoreWebView2::Access::scaleChanges(core) != scale) return;
    CoreWebView2::Access::frame(core, frame);
    winui::invalidateVisuals();
  });
}

void WebPageContext::setCursor(WebViewCursor cursor) {
  raise([cursor](CoreWebView2& core) { CoreWebView2::Access::cursor(core, cursor); });
}

namespace {

// What the page reads of an answer: the body from the stream's position to its end.
WebFetchResult readResponse(const CoreWebView2WebResourceResponse& response) {
  WebFetchResult result;
  result.intercepted = true;
  result.status = response.statusCode;
  result.reasonPhrase = response.reasonPhrase;
  result.headers = parseHeaderBlock(response.headers);
  // A response without a stream has an empty body. Reading moves the stream's position, so a
  // stream used for a second answer has to be rewound first.
  if (response.content) {
    char buffer[8192];
    while (const std::size_t n = response.content->read(buffer, sizeof buffer)) result.body.append(buffer, n);
  }
  return result;
}

WebFetchResult askNetwork(const WebFetchRequest& request) {
  WebNetwork network;
  {
    std::lock_guard lock(runtime().mutex);
    // Recorded before the answer is known, so failed requests are listed too.
    runtime().networkRequests.push_back(request);
    // Copied so that the scripted network runs without the mutex and may itself use the runtime.
    network = runtime().script.network;
  }
  std::optional<WebFetchResult> answer;
  if (network) answer = network(request);
  // No scripted network and one that returns nullopt both mean that the request fails.
  if (!answer) {
    WebFetchResult failure;
    failure.failed = true;
    return failure;
  }
  // Set here whatever the script filled in, so that only answers from the host count as
  // intercepted.
  answer->intercepted = false;
  return *answer;
}

}  // namespace

void WebPageContext::fetch(WebFetchRequest request, std::function<void(WebFetchResult)> done) {
  // Weak, so that an unanswered request does not keep a replaced page alive.
  std::weak_ptr<WebPageContext> page = weak_from_this();
  raise([page, request = std::move(request), done = std::move(done)](CoreWebView2& core) mutable {
    auto self = core.shared_from_this();
    std::weak_ptr<CoreWebView2> weak = self;
    // The answer reaches the page on the UI thread, and only while it is still the core's page.
    auto deliver = [weak, page, done](WebFetchResult result) {
      auto c = weak.lock();
      if (!c) return;
      // Queued once more, so even an answer that is ready at once arrives in a later job. If the
      // page was replaced by then, done is not called.
      CoreWebView2::Access::queue(*c).tryEnqueue([weak, page, done, result = std::move(result)]() mutable {
        auto cc = weak.lock();
        auto context = page.lock();
        if (cc && context && CoreWebView2::Access::current(*cc, context.get())) done(std::move(result));
      });
    };
    if (!CoreWebView2::Access::filtered(core, request.uri)) {
      deliver(askNetwork(request));
      return;
    }
    auto resource = std::make_shared<CoreWebView2WebResourceRequest>();
    resource->uri = request.uri;
    resource->method = request.method;
    resource->headers = request.headers;
    // A request without a body has null content, which a handler can tell from an empty body.
    if (request.body) resource->content = std::make_shared<WebResourceStream>(*request.body);
    auto args = std::make_shared<WebResourceRequestedEventArgs>(resource);
    core.webResourceRequested.invoke(self, args);
    // The args keep the callback below; a strong reference inside it would be a cycle that is
    // never freed.
    std::weak_ptr<WebResourceRequestedEventArgs> weakArgs = args;
    // Set after the event, so handlers have had their chance to respond or take a deferral. The
    // request is copied in, because a deferred answer can come long after this action has ended.
    args->onAnswer([weakArgs, request, deliver] {
      auto answered = weakArgs.lock();
      if (!answered) return;
      const auto response = answered->response();
      // A host that gave no response lets the request go on to the network, just like one that no
      // filter matched.
      deliver(response ? readResponse(*response) : askNetwork(request));
    });
  });
}

void setWebViewPageFactory(WebViewPageFactory factory) {
  std::lock_guard lock(runtime().mutex);
  // Applies to navigations that begin from now on; pages already loaded keep their peers.
  runtime().factory = std::move(factory);
}

// ---- test control ----

ScopedWebViewRuntime::ScopedWebViewRuntime(WebViewPageFactory factory) {
  // Starts from a clean state, whatever ran before. All scopes share that state, so a second one
  // made while the first is alive would wipe the first one's script and held jobs.
  std::lock_guard lock(runtime().mutex);
  runtime().factory = std::move(factory);
  runtime().script = {};
  runtime().held.clear();
  runtime().controls.clear();
  runtime().compositionControllers.clear();
  runtime().recording = true;
  runtime().environments = 0;
  runtime().networkRequests.clear();
}

ScopedWebViewRuntime::~ScopedWebViewRuntime() {
  // Declared outside the lock so that the objects are destroyed after it is released: ending a
  // control detaches its core and destroys pages, and code run from there may need the mutex.
  std::vector<std::shared_ptr<WebView2Control>> controls;
  std::vector<std::shared_ptr<CoreWebView2CompositionController>> compositionControllers;
  std::vector<std::pair<winui::DispatcherQueue, std::function<void()>>> held;
  {
    std::lock_guard lock(runtime().mutex);
    runtime().factory = {};
    runtime().script = {};
    // Jobs still held are dropped without running, so their completions are not called.
    held.swap(runtime().held);
    controls.swap(runtime().controls);
    compositionControllers.swap(runtime().compositionControllers);
    runtime().recording = false;
  }
}

// Changes are seen by calls made afterwards, since each call copies what it needs from the script
// when it starts.
WebViewRuntimeScript& ScopedWebViewRuntime::script() { return runtime().script; }

void ScopedWebViewRuntime::releaseHeld() {
  // Takes the jobs out first so that none is queued under the mutex. They go back to their own
  // queues in the order they were held and run when those queues do; jobs held later wait for the
  // next release.
  std::vector<std::pair<winui::DispatcherQueue, std::function<void()>>> held;
  {
    std::lock_guard lock(runtime().mutex);
    held.swap(runtime().held);
  }
  for (auto& [queue, job] : held) queue.tryEnqueue(std::move(job));
}

std::size_t ScopedWebViewRuntime::heldCount() const {
  std::lock_guard lock(runtime().mutex);
  return runtime().held.size();
}

std::vector<std::shared_ptr<WebView2Control>> ScopedWebViewRuntime::controls() const {
  std::lock_guard lock(runtime().mutex);
  return runtime().controls;
}

std::vector<WebFetchRequest> ScopedWebViewRuntime::networkRequests() const {
  // A copy in the order the requests were made, including the ones that failed.
  std::lock_guard lock(runtime().mutex);
  return runtime().networkRequests;
}

std::vector<std::shared_ptr<CoreWebView2CompositionController>> ScopedWebViewRuntime::compositionControllers() const {
  std::lock_guard lock(runtime().mutex);
  return runtime().compositionControllers;
}

int ScopedWebViewRuntime::environmentsRequested() const {
  std::lock_guard lock(runtime().mutex);
  // Counts since this scope began, including requests that failed or are still held.
  return runtime().environments;
}

bool webResourceFilterMatches(std::u16string_view uri, std::u16string_view pattern) {
  // The same matching the filters use: the whole address has to match, and letter case counts.
  return matchesPattern(uri, pattern);
}

}  // namespace murmurquill::platform::webview
