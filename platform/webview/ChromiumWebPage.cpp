#include "platform/webview/ChromiumWebPage.h"

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <sstream>
#include <locale>
#include <iomanip>
#include <map>
#include <optional>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/crypto/Base64.h"
#include "platform/core/Utf.h"
#include "platform/webview/HeadlessBrowser.h"
#include "platform/webview/ScreencastFrames.h"
#include "platform/winui/Media.h"

namespace murmurquill::platform::webview {

using nlohmann::json;

namespace {

// The binding the browser defines in every document; only the shim below uses it.
constexpr char postBinding[] = "__murmurQuillPost";
// The binding the pointer shape comes back by; only the cursor script uses it.
constexpr char cursorBinding[] = "__murmurQuillCursor";

// Reports the computed cursor of the element under the pointer when a move changes it. The
// browser draws no pointer of its own here, so the host asks for the shape the page wants.
constexpr char cursorScript[] = R"JS((() => {
  "use strict";
  const binding = "__murmurQuillCursor";
  let last = "";
  const report = (x, y) => {
    const element = document.elementFromPoint(x, y);
    const cursor = element ? getComputedStyle(element).cursor : "default";
    if (cursor === last) return;
    const send = globalThis[binding];
    if (typeof send !== "function") return;
    last = cursor;
    send(cursor);
  };
  addEventListener("mousemove", (event) => report(event.clientX, event.clientY), { capture: true, passive: true });
})();
)JS";

// The browser's button name and its bit in "buttons" (none for moves without a button).
struct MouseButton {
  const char* name;
  int bit;
};

MouseButton buttonOfKind(MouseEventKind kind, std::int32_t data) {
  switch (kind) {
    case MouseEventKind::leftButtonDown:
    case MouseEventKind::leftButtonUp:
    case MouseEventKind::leftButtonDoubleClick:
      return {"left", 1};
    case MouseEventKind::rightButtonDown:
    case MouseEventKind::rightButtonUp:
    case MouseEventKind::rightButtonDoubleClick:
      return {"right", 2};
    case MouseEventKind::middleButtonDown:
    case MouseEventKind::middleButtonUp:
    case MouseEventKind::middleButtonDoubleClick:
      return {"middle", 4};
    case MouseEventKind::xButtonDown:
    case MouseEventKind::xButtonUp:
    case MouseEventKind::xButtonDoubleClick:
      return data == 2 ? MouseButton{"forward", 16} : MouseButton{"back", 8};
    default:
      return {"none", 0};
  }
}

int buttonsHeld(std::uint32_t keys) {
  int buttons = 0;
  if (keys & mouseKeys::leftButton) buttons |= 1;
  if (keys & mouseKeys::rightButton) buttons |= 2;
  if (keys & mouseKeys::middleButton) buttons |= 4;
  if (keys & mouseKeys::xButton1) buttons |= 8;
  if (keys & mouseKeys::xButton2) buttons |= 16;
  return buttons;
}

// The button a move drags with: the first one held, in the browser's order.
const char* heldButtonName(std::uint32_t keys) {
  if (keys & mouseKeys::leftButton) return "left";
  if (keys & mouseKeys::rightButton) return "right";
  if (keys & mouseKeys::middleButton) return "middle";
  if (keys & mouseKeys::xButton1) return "back";
  if (keys & mouseKeys::xButton2) return "forward";
  return "none";
}

int modifiersOf(std::uint32_t keys) {
  int modifiers = 0;  // Alt 1, Ctrl 2, Meta 4, Shift 8
  if (keys & mouseKeys::control) modifiers |= 2;
  if (keys & mouseKeys::shift) modifiers |= 8;
  return modifiers;
}

constexpr char16_t shimScript[] =
    uR"JS((() => {
  "use strict";
  // The browser's binding may come into the document after this script: it is looked up when
  // a message goes.
  const binding = "__murmurQuillPost";
  const post = (text) => {
    const send = globalThis[binding];
    if (typeof send === "function") send(text);
  };
  const listeners = new Set();
  const webview = Object.freeze({
    postMessage(message) { post(JSON.stringify(message === undefined ? null : message)); },
    addEventListener(type, listener) {
      if (type === "message" && typeof listener === "function") listeners.add(listener);
    },
    removeEventListener(type, listener) { if (type === "message") listeners.delete(listener); },
  });
  Object.defineProperty(globalThis, "__murmurQuillHostMessage", {
    value: (data) => {
      for (const listener of Array.from(listeners)) {
        try { listener({ data }); } catch (error) { console.error(error); }
      }
    },
  });
  if (typeof window.chrome !== "object" || window.chrome === null) window.chrome = {};
  Object.defineProperty(window.chrome, "webview", { value: webview, enumerable: true });
})();
)JS";

std::string mimeTypeFor(std::string_view path) {
  const std::size_t query = path.find_first_of("?#");
  path = path.substr(0, query);
  const std::size_t dot = path.rfind('.');
  const std::string_view extension = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
  if (extension == "html" || extension == "htm") return "text/html; charset=utf-8";
  if (extension == "css") return "text/css; charset=utf-8";
  if (extension == "js" || extension == "mjs") return "text/javascript; charset=utf-8";
  if (extension == "json") return "application/json";
  if (extension == "svg") return "image/svg+xml";
  if (extension == "png") return "image/png";
  if (extension == "woff2") return "font/woff2";
  return "application/octet-stream";
}

// How long the screencast stays quiet before the page's picture is taken once more.
constexpr auto settleDelay = std::chrono::milliseconds(250);

std::u16string widen(const std::string& text) {
  auto wide = platform::utf8ToUtf16(text);
  return wide ? std::move(*wide) : std::u16string();
}

}  // namespace

struct ChromiumWebPage::State : std::enable_shared_from_this<ChromiumWebPage::State> {
  ChromiumWebPageOptions options;
  std::shared_ptr<WebPageContext> context;
  std::shared_ptr<HeadlessBrowser> browser;
  std::filesystem::path profile;
  std::string targetId;
  std::string sessionId;
  std::map<std::int64_t, std::string> origins;  // execution context id → origin
  std::vector<std::function<void()>> waiting;   // calls made before the page's target was ready
  bool failed = false;
  bool navigated = false;
  bool framesWanted = false;
  // The browser holds a picture back while earlier ones wait for their acknowledgements and never
  // sends it later: the last change of a page whose host was slow to take its pictures (a large
  // window composed on a busy UI thread, while a spinner turned) could stay unsent, its window
  // showing the spinner long after the page hid it. A while after the pictures stop, the page's
  // picture is taken once more. Armed only by a picture that changed, so a page at rest (and the
  // picture taken this way) wakes nothing.
  winui::DispatcherQueueTimer settleTimer;
  // What the host was last handed, kept as the part that shows anything (the widget's page is
  // a small capsule on a large transparent canvas): the host keeps what it needs of the picture
  // itself, and a copy of megabytes kept here only to compare would stay all day.
  struct ShownPicture {
    int width = 0, height = 0;
    winui::PixelRect shown;
    std::vector<std::uint32_t> pixels;
  };
  std::optional<ShownPicture> lastPicture;
  std::uint64_t pictureSerial = 0;
  std::uint32_t frameBackground = 0;
  // The browser streams a page only once it is shown: from its first load on.
  bool loaded = false;
  // The click count of the press in progress, per button bit (a double-click message presses
  // with 2, and its release keeps it).
  std::map<int, int> clickCounts;

  ~State() {
    if (settleTimer) settleTimer.stop();
    browser.reset();  // ends the browser before its profile goes
    if (!profile.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(profile, ec);
    }
  }

  void whenReady(std::function<void()> action) {
    if (navigated) {
      action();
    } else {
      waiting.push_back(std::move(action));
    }
  }

  void page(const std::string& method, const json& params, HeadlessBrowser::Reply reply = {}) {
    if (browser) browser->call(method, params, sessionId, std::move(reply));
  }

  void fail(ProcessFailedKind kind, int exitCode) {
    if (failed) return;
    failed = true;
    context->failProcess(kind, exitCode);
  }

  bool makeProfile() {
    std::filesystem::path base = context->userDataFolder();
    std::error_code ec;
    if (base.empty()) base = std::filesystem::temp_directory_path(ec);
    if (ec) return false;
    std::filesystem::create_directories(base, ec);
    std::string pattern = (base / "browser-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return false;
    profile = pattern;
    return true;
  }

  void start() {
    std::string error;
    if (!makeProfile()) {
      context->completeNavigation(false, WebErrorStatus::cannotConnect);
      return;
    }
    // The browser draws its pictures at the scale it starts with, whatever the page's emulated
    // metrics say: a page on a scaled screen starts its browser at that scale.
    std::vector<std::string> arguments;
    if (options.deviceScaleFactor > 0 && options.deviceScaleFactor != 1.0) {
      std::ostringstream scale;
      scale.imbue(std::locale::classic());
      scale << "--force-device-scale-factor=" << std::setprecision(6) << options.deviceScaleFactor;
      arguments.push_back(scale.str());
    }
    browser = HeadlessBrowser::start({options.program, profile, std::move(arguments)},
                                     winui::DispatcherQueue::getForCurrentThread(), &error);
    if (!browser) {
      context->completeNavigation(false, WebErrorStatus::cannotConnect);
      return;
    }
    std::weak_ptr<State> weak = weak_from_this();
    browser->setExitHandler([weak](int code) {
      if (auto self = weak.lock()) self->fail(ProcessFailedKind::browserProcessExited, code);
    });
    browser->setEventHandler([weak](const std::string& method, const json& params, const std::string& session) {
      if (auto self = weak.lock()) self->event(method, params, session);
    });
    browser->call("Target.setDiscoverTargets", {{"discover", true}}, {});
    browser->call("Target.createTarget", {{"url", "about:blank"}}, {}, [weak](bool ok, const json& value) {
      auto self = weak.lock();
      if (!self) return;
      if (!ok || !value.contains("targetId") || !value["targetId"].is_string()) {
        self->context->completeNavigation(false, WebErrorStatus::unexpectedError);
        return;
      }
      self->targetId = value["targetId"].get<std::string>();
      self->browser->call("Target.attachToTarget", {{"targetId", self->targetId}, {"flatten", true}}, {},
                          [weak](bool attached, const json& reply) {
                            if (auto s = weak.lock()) s->attached(attached, reply);
                          });
    });
  }

  void attached(bool ok, const json& value) {
    if (!ok || !value.contains("sessionId") || !value["sessionId"].is_string()) {
      context->completeNavigation(false, WebErrorStatus::unexpectedError);
      return;
    }
    sessionId = value["sessionId"].get<std::string>();
    // The browser answers the domains in its own order; the page is loaded only once every
    // one of them is in place, or its first document could run without the scripts.
    std::vector<std::pair<std::string, json>> setup = {
        {"Page.enable", json::object()},
        {"Runtime.enable", json::object()},
        {"Runtime.addBinding", {{"name", postBinding}}},
        {"Runtime.addBinding", {{"name", cursorBinding}}},
        {"Fetch.enable", {{"patterns", json::array({{{"urlPattern", "*"}, {"requestStage", "Request"}}})}}},
        {"Emulation.setDefaultBackgroundColorOverride", {{"color", {{"r", 0}, {"g", 0}, {"b", 0}, {"a", 0}}}}},
        {"Emulation.setDeviceMetricsOverride",
         {{"width", options.width},
          {"height", options.height},
          {"deviceScaleFactor", options.deviceScaleFactor},
          {"mobile", false}}},
        {"Page.addScriptToEvaluateOnNewDocument", {{"source", platform::utf16ToUtf8OrThrow(shimScript)}}},
        {"Page.addScriptToEvaluateOnNewDocument", {{"source", cursorScript}}},
    };
    for (const auto& script : context->documentCreatedScripts()) {
      if (auto text = platform::utf16ToUtf8(script))
        setup.push_back({"Page.addScriptToEvaluateOnNewDocument", {{"source", *text}}});
    }
    auto remaining = std::make_shared<std::size_t>(setup.size());
    std::weak_ptr<State> weak = weak_from_this();
    for (const auto& [method, params] : setup) {
      page(method, params, [weak, remaining](bool, const json&) {
        if (--*remaining != 0) return;
        if (auto self = weak.lock()) self->ready();
      });
    }
  }

  void ready() {
    auto address = platform::utf16ToUtf8(context->uri());
    std::weak_ptr<State> weak = weak_from_this();
    page("Page.navigate", {{"url", address ? *address : std::string("about:blank")}},
         [weak](bool navigated, const json& reply) {
           auto self = weak.lock();
           if (!self) return;
           if (!navigated || (reply.contains("errorText") && reply["errorText"].is_string())) {
             self->context->completeNavigation(false, WebErrorStatus::cannotConnect);
             return;
           }
           // A document given as text replaces the blank page it was loaded over.
           const auto& document = self->context->documentText();
           if (!document) return;
           auto html = platform::utf16ToUtf8(*document);
           if (!html) return;
           self->page("Page.setDocumentContent", {{"frameId", self->targetId}, {"html", *html}},
                      [weak](bool set, const json&) {
                        auto state = weak.lock();
                        if (state && !set) state->context->completeNavigation(false, WebErrorStatus::unexpectedError);
                      });
         });
    navigated = true;
    auto waitingCalls = std::move(waiting);
    waiting.clear();
    for (auto& call : waitingCalls) call();
  }

  void event(const std::string& method, const json& params, const std::string& session) {
    if (method == "Target.targetCreated") {
      const json info = params.value("targetInfo", json::object());
      // The core was asked (Page.windowOpen); whatever it said, there is nowhere to draw a window.
      if (info.is_object() && info.value("openerId", std::string()) == targetId && !targetId.empty()) {
        const std::string opened = info.value("targetId", std::string());
        if (!opened.empty()) browser->call("Target.closeTarget", {{"targetId", opened}}, {});
      }
      return;
    }
    if (method == "Target.detachedFromTarget") {
      if (!sessionId.empty() && params.value("sessionId", std::string()) == sessionId) {
        fail(ProcessFailedKind::renderProcessExited, 1);
      }
      return;
    }
    if (session != sessionId || sessionId.empty()) return;
    if (method == "Page.windowOpen") {
      context->openWindow(widen(params.value("url", std::string())));
    } else if (method == "Page.domContentEventFired") {
      context->domContentLoaded();
    } else if (method == "Page.loadEventFired") {
      const bool first = !loaded;
      loaded = true;
      if (first && framesWanted) streamFrames(true, frameBackground);
      context->completeNavigation(true);
    } else if (method == "Inspector.targetCrashed") {
      fail(ProcessFailedKind::renderProcessExited, 1);
    } else if (method == "Runtime.executionContextCreated") {
      const json described = params.value("context", json::object());
      if (described.is_object() && described.contains("id") && described["id"].is_number_integer()) {
        std::string origin = described.value("origin", std::string());
        // A document given as text is addressed as "about:blank", as the embedded browser names
        // its source; only the top frame's context is that document.
        const json aux = described.value("auxData", json::object());
        if (context->documentText() && aux.is_object() && aux.value("frameId", std::string()) == targetId) {
          origin = "about:blank";
        }
        origins[described["id"].get<std::int64_t>()] = origin;
      }
    } else if (method == "Runtime.executionContextDestroyed") {
      const auto id = params.find("executionContextId");
      if (id != params.end() && id->is_number_integer()) origins.erase(id->get<std::int64_t>());
    } else if (method == "Runtime.executionContextsCleared") {
      origins.clear();
    } else if (method == "Runtime.bindingCalled") {
      bindingCalled(params);
    } else if (method == "Fetch.requestPaused") {
      requestPaused(params);
    } else if (method == "Page.screencastFrame") {
      screencastFrame(params);
    }
  }

  // The browser sends the next picture only after this one is acknowledged, so every frame is,
  // even one that is dropped.
  void screencastFrame(const json& params) {
    const auto id = params.find("sessionId");
    if (id != params.end() && id->is_number_integer()) {
      page("Page.screencastFrameAck", {{"sessionId", id->get<std::int64_t>()}});
    }
    if (!framesWanted) return;
    const auto data = params.find("data");
    if (data == params.end() || !data->is_string()) return;
    const int maxWidth = static_cast<int>(std::ceil(options.width * options.deviceScaleFactor));
    const int maxHeight = static_cast<int>(std::ceil(options.height * options.deviceScaleFactor));
    if (auto picture = screencastFramePicture(data->get_ref<const std::string&>(), maxWidth, maxHeight)) {
      if (present(std::move(picture))) armSettle();
    }
  }

  // Hands the host a picture unless it is the one it has; whether it was new.
  bool present(std::shared_ptr<const winui::DecodedImage> picture) {
    ++pictureSerial;
    const winui::PixelRect shown = winui::visiblePixelBounds(*picture);
    if (lastPicture && lastPicture->width == picture->width && lastPicture->height == picture->height &&
        lastPicture->shown == shown && sameShownPixels(*lastPicture, *picture))
      return false;
    lastPicture = ShownPicture{picture->width, picture->height, shown, winui::cropImage(*picture, shown).pixels};
    context->presentFrame(std::move(picture));
    return true;
  }

  // Whether `picture`, whose shown part lies where `last`'s does, holds the same pixels there
  // (outside it both are transparent).
  static bool sameShownPixels(const ShownPicture& last, const winui::DecodedImage& picture) {
    const winui::PixelRect& r = last.shown;
    for (int y = 0; y < r.height; ++y) {
      const auto row = picture.pixels.begin() + static_cast<std::ptrdiff_t>(r.y + y) * picture.width + r.x;
      if (!std::equal(row, row + r.width, last.pixels.begin() + static_cast<std::ptrdiff_t>(y) * r.width)) return false;
    }
    return true;
  }

  void armSettle() {
    if (!settleTimer) {
      settleTimer = winui::DispatcherQueue::getForCurrentThread().createTimer();
      settleTimer.setIsRepeating(false);
      settleTimer.setInterval(settleDelay);
      settleTimer.setTicksDrawNothing(true);
      std::weak_ptr<State> weak = weak_from_this();
      settleTimer.tick([weak] {
        if (auto self = weak.lock()) self->takeSettledPicture();
      });
    }
    settleTimer.start();
  }

  void takeSettledPicture() {
    if (!framesWanted || !loaded || failed) return;
    const std::uint64_t serial = pictureSerial;
    std::weak_ptr<State> weak = weak_from_this();
    page("Page.captureScreenshot", {{"format", "png"}}, [weak, serial](bool ok, const json& value) {
      auto self = weak.lock();
      // A picture of the screencast came meanwhile: it arms another look if it changed anything.
      if (!self || !ok || !self->framesWanted || serial != self->pictureSerial) return;
      const auto data = value.find("data");
      if (data == value.end() || !data->is_string()) return;
      const int maxWidth = static_cast<int>(std::ceil(self->options.width * self->options.deviceScaleFactor));
      const int maxHeight = static_cast<int>(std::ceil(self->options.height * self->options.deviceScaleFactor));
      if (auto picture = screencastFramePicture(data->get_ref<const std::string&>(), maxWidth, maxHeight)) {
        self->present(std::move(picture));
      }
    });
  }

  void streamFrames(bool wanted, std::uint32_t background) {
    if (!wanted) {
      page("Page.stopScreencast", json::object());
      return;
    }
    if ((background >> 24) == 0) {
      page("Emulation.setDefaultBackgroundColorOverride", {{"color", {{"r", 0}, {"g", 0}, {"b", 0}, {"a", 0}}}});
    }
    page("Page.startScreencast",
         {{"format", "png"},
          {"maxWidth", static_cast<int>(std::ceil(options.width * options.deviceScaleFactor))},
          {"maxHeight", static_cast<int>(std::ceil(options.height * options.deviceScaleFactor))}});
  }

  void bindingCalled(const json& params) {
    const std::string name = params.value("name", std::string());
    if (name == cursorBinding) {
      const auto value = params.find("payload");
      if (value != params.end() && value->is_string()) context->setCursor(cursorForCssValue(value->get<std::string>()));
      return;
    }
    if (name != postBinding) return;
    const auto payload = params.find("payload");
    const auto id = params.find("executionContextId");
    if (payload == params.end() || !payload->is_string()) return;
    // A document's text is only a message when it is JSON, as the embedded browser posts it.
    if (!json::accept(payload->get<std::string>())) return;
    std::string source;
    if (id != params.end() && id->is_number_integer()) {
      if (const auto it = origins.find(id->get<std::int64_t>()); it != origins.end()) source = it->second;
    }
    auto text = platform::utf8ToUtf16(payload->get<std::string>());
    if (!text) return;
    context->postMessageFrom(widen(source), std::move(*text));
  }

  void requestPaused(const json& params) {
    const std::string requestId = params.value("requestId", std::string());
    if (requestId.empty()) return;
    const json request = params.value("request", json::object());
    const std::string url = request.is_object() ? request.value("url", std::string()) : std::string();
    const std::string resourceType = params.value("resourceType", std::string());
    const std::string frame = params.value("frameId", std::string());
    const std::u16string address = widen(url);
    if (resourceType == "Document" && frame == targetId && address != context->uri()) {
      // The page navigates itself: the core decides, and a page it allows loads as its own peer.
      page("Fetch.failRequest", {{"requestId", requestId}, {"errorReason", "Aborted"}});
      context->navigate(address);
      return;
    }
    if (auto body = address.empty() ? std::nullopt : context->mappedFileTextFor(address)) {
      page("Fetch.fulfillRequest",
           {{"requestId", requestId},
            {"responseCode", 200},
            {"responseHeaders", json::array({{{"name", "Content-Type"}, {"value", mimeTypeFor(url)}},
                                             {{"name", "Cache-Control"}, {"value", "no-store"}}})},
            {"body", platform::crypto::encodeBase64(*body)}});
      return;
    }
    // Nothing outside the mapped folders: no network, no file system.
    page("Fetch.failRequest", {{"requestId", requestId}, {"errorReason", "BlockedByClient"}});
  }
};

ChromiumWebPage::ChromiumWebPage(ChromiumWebPageOptions options) : options_(std::move(options)) {}

WebViewCursor cursorForCssValue(std::string_view value) {
  // "url(a.png) 2 2, pointer": the keyword after the last image is what a system pointer shows.
  if (const std::size_t comma = value.rfind(','); comma != std::string_view::npos) value = value.substr(comma + 1);
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
  static const std::map<std::string_view, WebViewCursor, std::less<>> shapes = {
      {"pointer", WebViewCursor::Hand},
      {"text", WebViewCursor::IBeam},
      {"vertical-text", WebViewCursor::IBeam},
      {"crosshair", WebViewCursor::Cross},
      {"help", WebViewCursor::Help},
      {"move", WebViewCursor::SizeAll},
      {"all-scroll", WebViewCursor::SizeAll},
      {"wait", WebViewCursor::Wait},
      {"progress", WebViewCursor::Wait},
      {"not-allowed", WebViewCursor::UniversalNo},
      {"no-drop", WebViewCursor::UniversalNo},
      {"ns-resize", WebViewCursor::SizeNorthSouth},
      {"n-resize", WebViewCursor::SizeNorthSouth},
      {"s-resize", WebViewCursor::SizeNorthSouth},
      {"row-resize", WebViewCursor::SizeNorthSouth},
      {"ew-resize", WebViewCursor::SizeWestEast},
      {"e-resize", WebViewCursor::SizeWestEast},
      {"w-resize", WebViewCursor::SizeWestEast},
      {"col-resize", WebViewCursor::SizeWestEast},
      {"nesw-resize", WebViewCursor::SizeNortheastSouthwest},
      {"ne-resize", WebViewCursor::SizeNortheastSouthwest},
      {"sw-resize", WebViewCursor::SizeNortheastSouthwest},
      {"nwse-resize", WebViewCursor::SizeNorthwestSoutheast},
      {"nw-resize", WebViewCursor::SizeNorthwestSoutheast},
      {"se-resize", WebViewCursor::SizeNorthwestSoutheast},
  };
  const auto it = shapes.find(value);
  return it == shapes.end() ? WebViewCursor::Arrow : it->second;
}

void ChromiumWebPage::receiveMouseInput(const MouseInput& input) {
  if (!state_) return;
  const double scale = options_.deviceScaleFactor > 0 ? options_.deviceScaleFactor : 1.0;
  json params{{"x", input.x / scale},
              {"y", input.y / scale},
              {"modifiers", modifiersOf(input.virtualKeys)},
              {"buttons", buttonsHeld(input.virtualKeys)}};
  const MouseButton button = buttonOfKind(input.kind, input.mouseData);
  switch (input.kind) {
    case MouseEventKind::move:
      params["type"] = "mouseMoved";
      params["button"] = heldButtonName(input.virtualKeys);
      break;
    case MouseEventKind::leave:
      // The browser has no leave of its own: the pointer goes to a point outside the page, which
      // ends every hover as a real pointer leaving does.
      params["type"] = "mouseMoved";
      params["button"] = "none";
      params["x"] = -1;
      params["y"] = -1;
      break;
    case MouseEventKind::wheel:
    case MouseEventKind::horizontalWheel: {
      params["type"] = "mouseWheel";
      params["button"] = "none";
      // The window's wheel is positive away from the user; the page's deltaY is positive down.
      // The browser, started at the page's scale, takes deltas in CSS pixels: a notch of 120 is
      // 120 CSS pixels at any scale.
      const bool vertical = input.kind == MouseEventKind::wheel;
      const double delta = input.mouseData;
      params["deltaX"] = vertical ? 0.0 : delta;
      params["deltaY"] = vertical ? -delta : 0.0;
      break;
    }
    case MouseEventKind::leftButtonDown:
    case MouseEventKind::rightButtonDown:
    case MouseEventKind::middleButtonDown:
    case MouseEventKind::xButtonDown:
    case MouseEventKind::leftButtonDoubleClick:
    case MouseEventKind::rightButtonDoubleClick:
    case MouseEventKind::middleButtonDoubleClick:
    case MouseEventKind::xButtonDoubleClick: {
      const bool twice =
          input.kind == MouseEventKind::leftButtonDoubleClick || input.kind == MouseEventKind::rightButtonDoubleClick ||
          input.kind == MouseEventKind::middleButtonDoubleClick || input.kind == MouseEventKind::xButtonDoubleClick;
      state_->clickCounts[button.bit] = twice ? 2 : 1;
      params["type"] = "mousePressed";
      params["button"] = button.name;
      params["buttons"] = params["buttons"].get<int>() | button.bit;
      params["clickCount"] = state_->clickCounts[button.bit];
      break;
    }
    default: {  // the releases
      const auto it = state_->clickCounts.find(button.bit);
      const int count = it == state_->clickCounts.end() ? 1 : it->second;
      if (it != state_->clickCounts.end()) state_->clickCounts.erase(it);
      params["type"] = "mouseReleased";
      params["button"] = button.name;
      params["buttons"] = params["buttons"].get<int>() & ~button.bit;
      params["clickCount"] = count;
      break;
    }
  }
  std::weak_ptr<State> weak = state_;
  state_->whenReady([weak, params = std::move(params)] {
    if (auto self = weak.lock()) self->page("Input.dispatchMouseEvent", params);
  });
}

ChromiumWebPage::~ChromiumWebPage() = default;

const std::u16string& chromiumWebViewShimScript() {
  static const std::u16string script(shimScript);
  return script;
}

std::uint32_t ChromiumWebPage::browserProcessId() const {
  return state_ && state_->browser ? state_->browser->processId() : 0;
}

void ChromiumWebPage::load(std::shared_ptr<WebPageContext> context) {
  state_ = std::make_shared<State>();
  state_->options = options_;
  state_->context = std::move(context);
  state_->start();
}

void ChromiumWebPage::receiveMessage(const std::u16string& text) {
  if (!state_) return;
  const auto utf8 = platform::utf16ToUtf8(text);
  if (!utf8) return;
  // Written back from the parsed value, so that nothing but one JSON value reaches the script.
  const json message = json::parse(*utf8, nullptr, false);
  if (message.is_discarded()) return;
  const std::string expression = "globalThis.__murmurQuillHostMessage && globalThis.__murmurQuillHostMessage(" +
                                 message.dump(-1, ' ', false, json::error_handler_t::replace) + ")";
  std::weak_ptr<State> weak = state_;
  state_->whenReady([weak, expression] {
    if (auto self = weak.lock()) self->page("Runtime.evaluate", {{"expression", expression}});
  });
}

void ChromiumWebPage::executeScript(const std::u16string& script, std::function<void(hresult, std::u16string)> done) {
  const auto utf8 = platform::utf16ToUtf8(script);
  if (!state_ || !utf8) {
    done(hr::invalidArg, u"null");
    return;
  }
  std::weak_ptr<State> weak = state_;
  state_->whenReady([weak, expression = *utf8, done = std::move(done)]() mutable {
    auto self = weak.lock();
    if (!self) return;
    self->page("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}},
               [done](bool ok, const json& value) {
                 if (!ok || value.contains("exceptionDetails")) {
                   done(hr::fail, u"null");
                   return;
                 }
                 const json result = value.value("result", json::object());
                 const auto it = result.find("value");
                 done(0, widen(it == result.end() ? std::string("null") : it->dump()));
               });
  });
}

void ChromiumWebPage::setFramesWanted(bool wanted, std::uint32_t backgroundArgb) {
  if (!state_ || state_->framesWanted == wanted) return;
  state_->framesWanted = wanted;
  // Whoever wants the pictures now has none of them yet.
  state_->lastPicture.reset();
  state_->frameBackground = backgroundArgb;
  if (state_->loaded) state_->streamFrames(wanted, backgroundArgb);
}

void ChromiumWebPage::resizeView(std::int32_t width, std::int32_t height) {
  if (width <= 0 || height <= 0) return;
  viewPixelWidth_ = width;
  viewPixelHeight_ = height;
  applyViewMetrics();
}

void ChromiumWebPage::setDeviceScale(double scale) {
  if (!std::isfinite(scale) || scale <= 0 || scale == options_.deviceScaleFactor) return;
  options_.deviceScaleFactor = scale;
  if (!state_) {
    applyViewMetrics();
    return;
  }
  // A running browser keeps drawing at the scale it started with: the page starts again, the
  // same address in the same context, in a browser at the new one.
  applyViewMetrics();
  auto context = state_->context;
  const bool frames = state_->framesWanted;
  const std::uint32_t background = state_->frameBackground;
  state_.reset();
  load(std::move(context));
  state_->framesWanted = frames;
  state_->frameBackground = background;
}

void ChromiumWebPage::applyViewMetrics() {
  const double scale = options_.deviceScaleFactor > 0 ? options_.deviceScaleFactor : 1.0;
  if (viewPixelWidth_ > 0 && viewPixelHeight_ > 0) {
    options_.width = static_cast<std::int32_t>(std::ceil(viewPixelWidth_ / scale));
    options_.height = static_cast<std::int32_t>(std::ceil(viewPixelHeight_ / scale));
  }
  // A page loaded later (a recovery) starts at these metrics.
  if (!state_ || (state_->options.width == options_.width && state_->options.height == options_.height &&
                  state_->options.deviceScaleFactor == options_.deviceScaleFactor))
    return;
  state_->options.width = options_.width;
  state_->options.height = options_.height;
  state_->options.deviceScaleFactor = options_.deviceScaleFactor;
  std::weak_ptr<State> weak = state_;
  state_->whenReady([weak] {
    auto self = weak.lock();
    if (!self) return;
    self->page("Emulation.setDeviceMetricsOverride", {{"width", self->options.width},
                                                      {"height", self->options.height},
                                                      {"deviceScaleFactor", self->options.deviceScaleFactor},
                                                      {"mobile", false}});
    // The pictures follow the new size.
    if (self->loaded && self->framesWanted) {
      self->page("Page.stopScreencast", json::object());
      self->streamFrames(true, self->frameBackground);
    }
  });
}

void ChromiumWebPage::callDevToolsMethod(const std::u16string& method, const std::u16string& parametersJson,
                                         std::function<void(hresult, std::u16string)> done) {
  const auto name = platform::utf16ToUtf8(method);
  const auto text = platform::utf16ToUtf8(parametersJson);
  json params = text ? json::parse(*text, nullptr, false) : json();
  if (!state_ || !name || !params.is_object()) {
    done(hr::invalidArg, u"{}");
    return;
  }
  std::weak_ptr<State> weak = state_;
  state_->whenReady([weak, name = *name, params = std::move(params), done = std::move(done)]() mutable {
    auto self = weak.lock();
    if (!self) return;
    self->page(name, params, [done](bool ok, const json& value) {
      done(ok ? 0 : hr::fail, widen(value.dump(-1, ' ', false, json::error_handler_t::replace)));
    });
  });
}

}  // namespace murmurquill::platform::webview
