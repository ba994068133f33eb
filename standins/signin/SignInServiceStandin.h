#pragma once
// A loopback stand-in of the hosted sign-in service's frontend API, as the sign-in page reaches
// it through the application's native proxy. Its API is our own and small:
//
//   GET  /v1/environment                      no authorization; the instance's description
//   GET  /v1/client                           with "Authorization: Bearer <client token>": that
//                                             client; without (or with an unknown token): a new
//                                             client, its token in the answer's "Authorization"
//                                             header
//   POST /v1/client/sign_ins                  {"identifier","password"}: 200 with the attempt
//                                             {"status":"complete","created_session_id":"sess_…"}
//                                             and the client; 422 {"errors":[{"code":
//                                             "form_identifier_not_found" | "form_password_incorrect"}]}
//                                             {"strategy":"ticket","ticket"}: a sign-in ticket
//                                             (SignInTicket.h) signed with the run's ticket key,
//                                             not expired and not used before, signs its account in
//                                             as above; 422 "ticket_invalid" | "ticket_expired" |
//                                             "ticket_used" otherwise
//                                             {"strategy":"oauth_google","redirect_url":
//                                             "murmurquill://auth/"}: 200 with the attempt
//                                             {"id":"sia_…","status":"needs_first_factor",
//                                             "first_factor_verification":{"strategy":
//                                             "oauth_google","external_verification_redirect_url":
//                                             the provider page on the host the request was sent to}};
//                                             400 "redirect_url_invalid" for another redirect
//   GET  /oauth/google/authorize?attempt=…&state=…&redirect_uri=…
//                                             the provider's page, as the user's browser opens it
//                                             (no authorization): with a Google account chosen
//                                             (`setGoogleAccount`) 302 to the attempt's redirect
//                                             URL with "?code=…&state=…"; with consent refused
//                                             302 with "?error=access_denied&state=…"; with
//                                             neither 200 and a page that waits for the user;
//                                             400 for an unknown attempt or state
//   POST /v1/client/sign_ins/{id}/attempt_first_factor
//                                             {"strategy":"oauth_google","code","state"}: the
//                                             provider's answer; 200 complete as above (the code
//                                             is good once, for 10 minutes, for this client's
//                                             attempt); 422 "oauth_code_invalid"
//   POST /v1/client/sessions/{id}/tokens      a session token {"jwt","generation"}: a signed token
//                                             ("<header>.<payload>.<signature>", base64url) whose
//                                             payload carries "sub" (the user id), "sid" and "gen";
//                                             generations grow per session from 1; 401
//                                             {"errors":[{"code":"session_ended"}]} once the session
//                                             is ended or revoked
//   POST /v1/client/sessions/{id}/tokens/{template}
//                                             a business token {"jwt"} of that token template: an
//                                             RS256 JWT signed with the stand-in's own RSA key,
//                                             with "iss" ("https://" + the host the request was
//                                             sent to), "aud" and "token_use" of the template,
//                                             "sub" (the user id), "jti", "claims_version" 1,
//                                             "iat", "nbf" and "exp" (the template's lifetime
//                                             later); 404 {"errors":[{"code":"template_not_found"}]}
//                                             for a template it does not know; 401 "session_ended"
//                                             as above
//   POST /v1/client/sessions/{id}/end         ends the session; answers it with the client
//
// Every request but the first two and the provider page needs the client's bearer token (401 "client_token_invalid"
// otherwise); a session of another client is unknown (404 "resource_not_found"). Bodies are JSON
// objects (400 "invalid_body" otherwise). A client holds at most one active session: a sign-in
// ends the one before. Every answer carries the service's own CORS lines and a "set-cookie", which
// the application's proxy must keep from the page.
//
// Every request is recorded (method, path, query, headers, body). `answerNextOn` scripts the next
// answer of a method and path (status, header lines, large bodies, delays, dropped connections),
// before any route runs.
//
// Thread-safe: every method may be called from any thread while requests are served.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "standins/common/LoopbackHttpServer.h"

namespace murmurquill::standins {

class SignInServiceStandin {
 public:
  struct Options {
    // TLS when set (see LoopbackHttpServer::Options).
    const TestCertificateAuthority* authority = nullptr;
    std::vector<std::string> hostNames{"127.0.0.1", "localhost"};
    // The "iss" claim of its tokens when a request names no host.
    std::string issuer = "https://clerk.test.murmurquill.com";
    // The token templates it mints business tokens for, by name.
    struct TokenTemplate {
      std::string audience;
      std::string tokenUse = "murmurquill_api";
      std::int64_t lifetimeSeconds = 7 * 24 * 3600;
    };
    std::map<std::string, TokenTemplate> templates{{"murmurquill-api-v1", {"murmurquill-api:prod"}},
                                                   {"murmurquill-api-test-v1", {"murmurquill-api:test"}}};
    // The key its sign-in tickets are checked with (SignInTicket.h); empty: a new one of this run.
    std::string signInTicketKey;
    // The stand-in's own log: each code it "e-mails" is written here as one line (the program's
    // standard output), so a person or a test can type it in. Never the application's log.
    std::function<void(const std::string& line)> log;
  };

  // Changes every business token minted from now on, so tests can break each rule a token must
  // keep: members of `header` and `claims` replace the minted ones (a null member removes one),
  // and `badSignature` signs the token with another key. Both are JSON object texts. An empty
  // adjustment mints them as they are.
  struct BusinessTokenAdjustment {
    std::string header = "{}";
    std::string claims = "{}";
    bool badSignature = false;
  };

  SignInServiceStandin();
  explicit SignInServiceStandin(Options options);
  ~SignInServiceStandin();
  SignInServiceStandin(const SignInServiceStandin&) = delete;
  SignInServiceStandin& operator=(const SignInServiceStandin&) = delete;

  LoopbackHttpServer& server();
  std::vector<RecordedRequest> requests() const;

  // Adds an account (e-mail addresses compare case-insensitively); returns its user id
  // ("user_" and 24 hexadecimal digits). The id follows from the address alone, so every stand-in
  // (and every run of one) gives an address the same id, as a sign-up of it does too.
  std::string addAccount(const std::string& email, const std::string& password, const std::string& firstName = {},
                         const std::string& lastName = {});
  // From now on a password sign-in of the account asks for a second factor: a code e-mailed to it.
  void requireSecondFactor(const std::string& email);
  // The last code e-mailed to `email` (sign-up verification or second factor), if any.
  std::optional<std::string> lastEmailedCode(const std::string& email) const;
  // Ends a session as the service would revoke it (its tokens are refused from then on).
  void revokeSession(const std::string& sessionId);
  std::vector<std::string> activeSessions() const;
  // The next request of `method` and `path` (without query) gets `response`; first in, first out.
  void answerNextOn(std::string method, std::string path, ScriptedResponse response);

  // The key sign-in tickets must be signed with, for the backend stand-in that mints them.
  std::string signInTicketKey() const;
  // What the provider page does: sign the account of `email` in (empty: wait for the user), or
  // answer that the user refused (a refusal wins over an account).
  void setGoogleAccount(std::string email);
  void setGoogleConsentRefused(bool refused);

  // The payload (JSON text) of a token this stand-in signed; nullopt for anything else.
  std::optional<std::string> verifyToken(std::string_view token) const;

  void adjustBusinessTokens(BusinessTokenAdjustment adjustment);
  // The public half of the key business tokens are signed with (PEM), for whoever checks them.
  std::string businessTokenPublicKeyPem() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace murmurquill::standins
