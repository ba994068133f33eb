#pragma once
// The authentication page's side of the bridge, played in C++ where the browser would run
// "native-auth.html". On load it finishes loading, asks for its configuration and, once answered,
// calls "ready". Each request envelope the host posts is answered through `answer`, which gives
// the result object (posted as a "response" call) or nothing (the request is withheld). Replies
// to the page's own calls are kept, and a test may make any call itself.
//
// It only talks to its host through web messages, as the real page does; a message it cannot
// read is ignored.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/webview/WebViewPage.h"

namespace murmurquill {

class AuthPageSession;

class AuthPagePeer : public platform::webview::IWebViewPage, public std::enable_shared_from_this<AuthPagePeer> {
 public:
  using Answer = std::function<std::optional<nlohmann::json>(const std::string& operation, const nlohmann::json& params,
                                                             std::uint64_t requestId)>;

  struct Options {
    bool autoReady = true;  // configuration, then "ready"
    Answer answer;          // empty: every request is withheld
  };

  explicit AuthPagePeer(Options options);
  ~AuthPagePeer() override;
  // Before the page loads: the session operations `session` knows are performed against the
  // sign-in service (AuthPageSession.h) instead of being answered by `answer`.
  void setSession(std::shared_ptr<AuthPageSession> session);
  std::shared_ptr<AuthPageSession> session() const;

  void load(std::shared_ptr<platform::webview::WebPageContext> context) override;
  void receiveMessage(const std::u16string& json) override;
  // A page with its message channel and its two scripts (the SDK and its own).
  void executeScript(const std::u16string& script,
                     std::function<void(platform::hresult, std::u16string)> done) override;

  // Makes a call of the page; returns its call id. `envelope` members override the defaults
  // ("version" 1, the page's own generation, the next call id).
  std::uint64_t callHost(const std::string& method, const nlohmann::json& params);
  // The same, and `then` gets the host's reply when it comes (never, when none comes).
  std::uint64_t callHostThen(const std::string& method, const nlohmann::json& params,
                             std::function<void(const nlohmann::json& reply)> then);
  std::uint64_t callHostWith(const nlohmann::json& message);
  // Posts a raw text as the page would.
  void postRaw(const std::u16string& text);

  // The reply to `callId`, when one came.
  std::optional<nlohmann::json> replyTo(std::uint64_t callId) const;
  std::size_t repliesTo(std::uint64_t callId) const;
  // Every request envelope received, and every other event.
  std::vector<nlohmann::json> requests() const;
  std::vector<nlohmann::json> events() const;
  const std::string& generation() const { return generation_; }
  std::shared_ptr<platform::webview::WebPageContext> context() const { return context_; }
  std::optional<nlohmann::json> configuration() const;
  // Answers request `requestId` now (for withheld or late answers).
  void respond(std::uint64_t requestId, const nlohmann::json& result);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::shared_ptr<platform::webview::WebPageContext> context_;
  std::string generation_;
};

// The page the program loads where "native-auth.html" would run: it readies itself, performs the
// session operations against the sign-in service's frontend host of `environment` (through the
// host's interception and proxy), keeps its client token through the host's storage calls, and
// answers anything else failed with the code "auth_page_offline". With a development account
// (MURMURQUILL_DEV_EMAIL and MURMURQUILL_DEV_PASSWORD, which local runs set for their sign-in
// stand-in) it signs that account in when a restore finds no session, as the developer would on
// the sign-in page, but only while the sign-in service is a local stand-in
// (`signInServiceIsLocalStandIn`): against the real service the variables are ignored, so they
// can never sign anyone in at a user's computer. The password variable is removed from the
// process environment once read either way, so no child process inherits it. Installs the
// process's page factory.
void installDefaultAuthPage(std::string_view environment);
// True when this run sends the sign-in service's host to a stand-in on this computer: the
// network overrides (MURMURQUILL_HTTP_REMAP) name a loopback port for `frontendHost` on https's
// port, or on any port.
bool signInServiceIsLocalStandIn(std::string_view frontendHost);
// The same factory, for a caller that serves other pages beside it.
platform::webview::WebViewPageFactory defaultAuthPageFactory(std::string_view environment);

}  // namespace murmurquill
