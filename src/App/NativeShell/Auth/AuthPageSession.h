#pragma once
// The sign-in page's session operations, performed as the page's own script performs them: each
// one is one or more requests of the page to the sign-in service's frontend host, marked native
// ("_is_native=1", "Origin: null") so that the host intercepts them and its proxy carries them
// out. The page keeps what a page keeps: the client token the service handed out, the signed-in
// session and user, and the last session token with its generation.
//
// Operations and their answers (the replies the authentication service reads):
//   restoreSession        signedIn with "profile" and "sessionId" | noSession | failed (failure
//                         network/provider)
//   signInWithPassword    signedIn with "profile", "sessionId" and "freshlyAuthenticated" true (a
//                         password sign-in always makes a new session) | failed
//                         (invalidCredentials, rateLimited, network, provider)
//   getToken              token {"token","generation"} | signedOut | failed (network)
//   recoverRejectedToken  a token newer than the rejected generation | signedOut | failed
//   confirmRejectedToken  sessionActive | signedOut | failed
//   signOut               signedOut | failed
//   discardSession        discarded (the named session is ended at the service)
//   abandonFlow           abandoned (the page's half-finished sign-in is dropped)
//   issueBusinessToken    {"version","epoch","userId","sessionId","template"}: token {"token",
//                         and "epoch", "userId", "sessionId" as asked} minted through the
//                         template | sessionTerminated (the session is ended or unknown at the
//                         service, with the asked "epoch", "userId", "sessionId") | failed
//
// The client token is kept only through the host's storage calls ("cache.get" when the page first
// needs a client, "cache.save" when the service hands out a new one), so a page loaded after a
// restart finds its client, and with it its session, again.
//
// Everything runs on the UI thread; answers come later through `respond`.

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <memory>
#include <string>

#include "Services/Foundation/Text/SensitiveString.h"
#include "platform/webview/WebViewPage.h"

namespace murmurquill {

class AuthPageSession : public std::enable_shared_from_this<AuthPageSession> {
 public:
  using Respond = std::function<void(const nlohmann::json& result)>;
  // A call of the page to its host; `then` gets the host's reply {"callId","result","error",...}.
  using HostCall = std::function<void(const std::string& method, const nlohmann::json& params,
                                      std::function<void(const nlohmann::json& reply)> then)>;

  // An account a local run signs in when a restore finds no session, as its developer would.
  struct DevelopmentAccount {
    std::string email;
    SensitiveString password;
  };

  explicit AuthPageSession(std::u16string frontendHost);
  ~AuthPageSession();

  // The page that now runs and its calls to the host (a new load forgets nothing: the page keeps
  // its client).
  void attach(std::shared_ptr<platform::webview::WebPageContext> context, HostCall hostCall = {});
  void setDevelopmentAccount(std::shared_ptr<const DevelopmentAccount> account);
  // True when `operation` is one of the operations above; `respond` is then called once, later.
  bool perform(const std::string& operation, const nlohmann::json& params, Respond respond);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace murmurquill
