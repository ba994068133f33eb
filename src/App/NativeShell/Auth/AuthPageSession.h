#pragma once
// The sign-in page's session operations, performed as the page's own script performs them: each
// one is one or more requests of the page to the sign-in service's frontend host, marked native
// ("_is_native=1", "Origin: null") so that the host intercepts them and its proxy carries them
// out. The page keeps what a page keeps: the client token the service handed out, the signed-in
// session and user, and the last session token with its generation.
//
// Operations and their answers (the replies the authentication service reads):
//   restoreSession        signedIn with "profile" | noSession | failed (failure network/provider)
//   signInWithPassword    signedIn with "profile" and "sessionId" | failed (invalidCredentials,
//                         rateLimited, network, provider)
//   getToken              token {"token","generation"} | signedOut | failed (network)
//   recoverRejectedToken  a token newer than the rejected generation | signedOut | failed
//   confirmRejectedToken  sessionActive | signedOut | failed
//   signOut               signedOut | failed
//   discardSession        discarded (the named session is ended at the service)
//   abandonFlow           abandoned (the page's half-finished sign-in is dropped)
//
// Everything runs on the UI thread; answers come later through `respond`.

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <memory>
#include <string>

#include "platform/webview/WebViewPage.h"

namespace murmurquill {

class AuthPageSession : public std::enable_shared_from_this<AuthPageSession> {
 public:
  using Respond = std::function<void(const nlohmann::json& result)>;

  explicit AuthPageSession(std::u16string frontendHost);
  ~AuthPageSession();

  // The page that now runs (a new load forgets nothing: the page keeps its client).
  void attach(std::shared_ptr<platform::webview::WebPageContext> context);
  // True when `operation` is one of the operations above; `respond` is then called once, later.
  bool perform(const std::string& operation, const nlohmann::json& params, Respond respond);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace murmurquill
