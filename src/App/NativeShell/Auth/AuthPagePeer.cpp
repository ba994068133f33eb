#include "App/NativeShell/Auth/AuthPagePeer.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>

#include "App/NativeShell/Auth/AuthPageSession.h"
#include "App/NativeShell/Auth/SecretText.h"
#include "Services/Foundation/Configuration/ServiceSettings.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Text/SensitiveString.h"
#include "platform/core/Environment.h"
#include "platform/core/Uri.h"
#include "platform/core/Utf.h"
#include "platform/http/HttpClient.h"

namespace murmurquill {
namespace {

// Host names compare without regard to ASCII case.
bool asciiCaseInsensitiveEqual(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

}  // namespace

struct AuthPagePeer::Impl {
  Options options;
  std::uint64_t nextCallId = 1;
  std::uint64_t configurationCall = 0;
  std::map<std::uint64_t, std::vector<nlohmann::json>> replies;
  std::map<std::uint64_t, std::function<void(const nlohmann::json&)>> waiting;
  std::vector<nlohmann::json> requests;
  std::vector<nlohmann::json> events;
  std::optional<nlohmann::json> configuration;
  std::shared_ptr<AuthPageSession> session;
};

AuthPagePeer::AuthPagePeer(Options options) : impl_(std::make_unique<Impl>()) { impl_->options = std::move(options); }
AuthPagePeer::~AuthPagePeer() = default;

void AuthPagePeer::setSession(std::shared_ptr<AuthPageSession> session) { impl_->session = std::move(session); }
std::shared_ptr<AuthPageSession> AuthPagePeer::session() const { return impl_->session; }

void AuthPagePeer::load(std::shared_ptr<platform::webview::WebPageContext> context) {
  context_ = std::move(context);
  const std::u16string& uri = context_->uri();
  const auto hash = uri.rfind(u'#');
  generation_ = hash == std::u16string::npos ? std::string()
                                             : platform::utf16ToUtf8(uri.substr(hash + 1)).value_or(std::string());
  if (impl_->session) {
    std::weak_ptr<AuthPagePeer> weak = weak_from_this();
    impl_->session->attach(context_, [weak](const std::string& method, const nlohmann::json& params,
                                            std::function<void(const nlohmann::json&)> then) {
      if (auto peer = weak.lock()) peer->callHostThen(method, params, std::move(then));
    });
  }
  context_->domContentLoaded();
  context_->completeNavigation(true);
  if (impl_->options.autoReady) impl_->configurationCall = callHost("configuration", nlohmann::json::object());
}

void AuthPagePeer::executeScript(const std::u16string&, std::function<void(platform::hresult, std::u16string)> done) {
  done(0, u"{\"channel\":true,\"declared\":2,\"resources\":2}");
}

std::uint64_t AuthPagePeer::callHost(const std::string& method, const nlohmann::json& params) {
  return callHostWith({{"method", method}, {"params", params}});
}

std::uint64_t AuthPagePeer::callHostWith(const nlohmann::json& message) {
  nlohmann::json envelope = {{"version", 1}, {"generation", generation_}, {"callId", impl_->nextCallId++}};
  for (auto it = message.begin(); it != message.end(); ++it) envelope[it.key()] = it.value();
  if (envelope.contains("generation") && envelope["generation"].is_null()) envelope.erase("generation");
  if (envelope.contains("callId") && envelope["callId"].is_null()) envelope.erase("callId");
  postRaw(platform::utf8ToUtf16(envelope.dump()).value_or(u""));
  return envelope.contains("callId") && envelope["callId"].is_number_unsigned()
             ? envelope["callId"].get<std::uint64_t>()
             : 0;
}

std::uint64_t AuthPagePeer::callHostThen(const std::string& method, const nlohmann::json& params,
                                         std::function<void(const nlohmann::json& reply)> then) {
  const std::uint64_t callId = impl_->nextCallId;
  impl_->waiting[callId] = std::move(then);
  callHost(method, params);
  return callId;
}

void AuthPagePeer::postRaw(const std::u16string& text) {
  if (context_) context_->postMessage(text);
}

void AuthPagePeer::receiveMessage(const std::u16string& json) {
  const auto text = platform::utf16ToUtf8(json);
  if (!text) return;
  const nlohmann::json message = nlohmann::json::parse(*text, nullptr, false);
  if (!message.is_object()) return;
  if (message.contains("callId")) {
    const auto callId = message["callId"].get<std::uint64_t>();
    impl_->replies[callId].push_back(message);
    if (callId == impl_->configurationCall && !message.value("error", true)) {
      impl_->configuration = message["result"];
      callHost("ready", nlohmann::json::object());
    }
    if (auto waiting = impl_->waiting.extract(callId)) waiting.mapped()(message);
    return;
  }
  if (message.value("event", std::string()) == "request" && message.contains("request")) {
    impl_->requests.push_back(message);
    const auto& request = message["request"];
    const auto requestId = request.value("requestId", std::uint64_t{0});
    if (impl_->session) {
      std::weak_ptr<AuthPagePeer> weak = weak_from_this();
      const bool performed = impl_->session->perform(
          request.value("operation", std::string()), request.value("params", nlohmann::json::object()),
          [weak, requestId](const nlohmann::json& result) {
            if (auto peer = weak.lock()) peer->respond(requestId, result);
          },
          requestId);
      if (performed) return;
    }
    if (impl_->options.answer) {
      if (auto result = impl_->options.answer(request.value("operation", std::string()),
                                              request.value("params", nlohmann::json::object()), requestId)) {
        respond(requestId, *result);
      }
    }
    return;
  }
  impl_->events.push_back(message);
  if (impl_->session) impl_->session->event(message);
}

void AuthPagePeer::respond(std::uint64_t requestId, const nlohmann::json& result) {
  callHost("response", {{"requestId", requestId}, {"result", result}});
}

std::optional<nlohmann::json> AuthPagePeer::replyTo(std::uint64_t callId) const {
  auto it = impl_->replies.find(callId);
  if (it == impl_->replies.end() || it->second.empty()) return std::nullopt;
  return it->second.front();
}

std::size_t AuthPagePeer::repliesTo(std::uint64_t callId) const {
  auto it = impl_->replies.find(callId);
  return it == impl_->replies.end() ? 0 : it->second.size();
}

std::vector<nlohmann::json> AuthPagePeer::requests() const { return impl_->requests; }
std::vector<nlohmann::json> AuthPagePeer::events() const { return impl_->events; }
std::optional<nlohmann::json> AuthPagePeer::configuration() const { return impl_->configuration; }

platform::webview::WebViewPageFactory defaultAuthPageFactory(std::string_view environment) {
  const std::u16string frontendHost =
      platform::utf8ToUtf16(loadServiceSettings(environment).authFrontendHost).value_or(std::u16string());
  std::shared_ptr<const AuthPageSession::DevelopmentAccount> developmentAccount;
  const auto email = platform::environmentVariable("MURMURQUILL_DEV_EMAIL");
  auto password = platform::environmentVariable("MURMURQUILL_DEV_PASSWORD");
  platform::removeEnvironmentVariable("MURMURQUILL_DEV_PASSWORD");
  if (email && password) {
    if (signInServiceIsLocalStandIn(loadServiceSettings(environment).authFrontendHost)) {
      developmentAccount = std::make_shared<const AuthPageSession::DevelopmentAccount>(
          AuthPageSession::DevelopmentAccount{*email, SensitiveString(std::move(*password))});
    } else {
      writeRecordingDiagnostic("stage=auth_development_account_ignored reason=sign_in_service_not_local");
    }
  }
  if (password) wipeSecret(*password);
  return [frontendHost,
          developmentAccount](const std::u16string& uri) -> std::shared_ptr<platform::webview::IWebViewPage> {
    auto parsed = platform::parseUri(uri);
    if (!parsed || parsed->scheme != u"file" || !parsed->path.ends_with(u"/native-auth.html")) return nullptr;
    AuthPagePeer::Options options;
    options.answer = [](const std::string&, const nlohmann::json&, std::uint64_t) -> std::optional<nlohmann::json> {
      return nlohmann::json{{"status", "failed"}, {"code", "auth_page_offline"}};
    };
    auto page = std::make_shared<AuthPagePeer>(std::move(options));
    // A page that loads again starts from what the host's storage holds (its client token).
    auto session = std::make_shared<AuthPageSession>(frontendHost);
    if (developmentAccount) session->setDevelopmentAccount(developmentAccount);
    page->setSession(std::move(session));
    return page;
  };
}

bool signInServiceIsLocalStandIn(std::string_view frontendHost) {
  if (frontendHost.empty()) return false;
  const auto overrides = platform::http::networkOverrides();
  return std::any_of(overrides.remaps.begin(), overrides.remaps.end(), [&](const platform::http::HostRemap& remap) {
    return remap.loopbackPort != 0 && (remap.port == 0 || remap.port == 443) &&
           asciiCaseInsensitiveEqual(remap.host, frontendHost);
  });
}

void installDefaultAuthPage(std::string_view environment) {
  platform::webview::setWebViewPageFactory(defaultAuthPageFactory(environment));
}

}  // namespace murmurquill
