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
//   POST /v1/client/sessions/{id}/tokens      a session token {"jwt","generation"}: a signed token
//                                             ("<header>.<payload>.<signature>", base64url) whose
//                                             payload carries "sub" (the user id), "sid" and "gen";
//                                             generations grow per session from 1; 401
//                                             {"errors":[{"code":"session_ended"}]} once the session
//                                             is ended or revoked
//   POST /v1/client/sessions/{id}/end         ends the session; answers it with the client
//
// Every request but the first two needs the client's bearer token (401 "client_token_invalid"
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
    // The "iss" claim of its tokens.
    std::string issuer = "https://clerk.test.murmurquill.com";
  };

  SignInServiceStandin();
  explicit SignInServiceStandin(Options options);
  ~SignInServiceStandin();
  SignInServiceStandin(const SignInServiceStandin&) = delete;
  SignInServiceStandin& operator=(const SignInServiceStandin&) = delete;

  LoopbackHttpServer& server();
  std::vector<RecordedRequest> requests() const;

  // Adds an account (e-mail addresses compare case-insensitively); returns its user id
  // ("user_" and 24 hexadecimal digits).
  std::string addAccount(const std::string& email, const std::string& password, const std::string& firstName = {},
                         const std::string& lastName = {});
  // Ends a session as the service would revoke it (its tokens are refused from then on).
  void revokeSession(const std::string& sessionId);
  std::vector<std::string> activeSessions() const;
  // The next request of `method` and `path` (without query) gets `response`; first in, first out.
  void answerNextOn(std::string method, std::string path, ScriptedResponse response);

  // The payload (JSON text) of a token this stand-in signed; nullopt for anything else.
  std::optional<std::string> verifyToken(std::string_view token) const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace murmurquill::standins
