#include "platform/webview/ChromiumWebPage.h"

#include <stdlib.h>

#include <map>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/crypto/Base64.h"
#include "platform/core/Utf.h"
#include "platform/webview/HeadlessBrowser.h"

namespace murmurquill::platform::webview {

using nlohmann::json;

namespace {

// The binding the browser defines in every document; only the shim below uses it.
constexpr char postBinding[] = "__murmurQuillPost";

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

  ~State() {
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
    browser =
        HeadlessBrowser::start({options.program, profile, {}}, winui::DispatcherQueue::getForCurrentThread(), &error);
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
        {"Fetch.enable", {{"patterns", json::array({{{"urlPattern", "*"}, {"requestStage", "Request"}}})}}},
        {"Emulation.setDefaultBackgroundColorOverride", {{"color", {{"r", 0}, {"g", 0}, {"b", 0}, {"a", 0}}}}},
        {"Emulation.setDeviceMetricsOverride",
         {{"width", options.width},
          {"height", options.height},
          {"deviceScaleFactor", options.deviceScaleFactor},
          {"mobile", false}}},
        {"Page.addScriptToEvaluateOnNewDocument", {{"source", platform::utf16ToUtf8OrThrow(shimScript)}}},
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
    }
  }

  void bindingCalled(const json& params) {
    if (params.value("name", std::string()) != postBinding) return;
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
