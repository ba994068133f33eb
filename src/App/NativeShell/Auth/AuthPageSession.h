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
//   signInWithGoogle      the Google sign-in through the user's browser: the page asks the host
//                         for its callback address ("oauth.redirect"), starts a Google sign-in
//                         at the service, has the host open the provider's page ("oauth.open")
//                         and finishes with the provider's answer from the callback: signedIn
//                         with "profile", "sessionId" and "freshlyAuthenticated" true | failed
//                         (authorizationCancelled when the user refused or the host cancelled,
//                         network when the browser did not open or no answer came, provider)
//   signInWithBrowser     the desktop-browser sign-in: the page names the request
//                         ("desktop.options"), creates an attempt at the backend through the host
//                         ("desktop.http"), has the host track it and open its sign-in page
//                         ("desktop.track", "desktop.launch"), reports waiting, polls the attempt
//                         every second until the user completed it, reports exchanging, exchanges
//                         it for a one-time ticket, names the account and the ticket's deadline
//                         ("desktop.prepared", "desktop.delivered"), signs in with the ticket,
//                         keeps the new session as the recovery state ("desktop.storage.begin")
//                         and acknowledges the attempt: signedIn with "freshlyAuthenticated" true
//                         | failed (authorizationCancelled when the attempt was cancelled,
//                         network, provider). "desktop.reopen" opens the sign-in page again;
//                         "desktop.cancelled" ends the polling without an answer.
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

#include <cstdint>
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
  bool hasDevelopmentAccount() const;
  // True when `operation` is one of the operations above; `respond` is then called once, later.
  // `requestId` is the host's id of the request (the browser sign-ins name it in their calls).
  bool perform(const std::string& operation, const nlohmann::json& params, Respond respond,
               std::uint64_t requestId = 0);
  // An event the host posted to the page ({"event": name, ...}).
  void event(const nlohmann::json& message);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace murmurquill
