#pragma once
// The backend's desktop sign-in attempts, as the stand-in serves them: the application's sign-in
// page creates an attempt, the user completes it on the backend's sign-in page in a browser, and
// the page exchanges it for a sign-in ticket, acknowledges it, or cancels it. The answers' shapes
// are the stand-in's own (the application's native code only forwards them); they are small:
//
//   POST /api/auth/desktop/attempts (no authorization)
//        201 {"attempt_id": 36 lower-case hex and "-", "secret": 43 of [A-Za-z0-9_-],
//             "browser_key": 43 of [A-Za-z0-9_-]}
//   GET  /api/auth/desktop/attempts/{id}              200 {"status": "pending" | "completed" |
//                                                         "exchanged" | "acknowledged" | "cancelled"}
//   POST /api/auth/desktop/attempts/{id}/exchange     200 {"ticket", "user_id", "expires_in_ms"} once
//                                                     completed, 409 {"error":"not_completed"} before;
//                                                     the ticket is a one-time sign-in ticket of the
//                                                     attempt's account (standins/signin/SignInTicket.h),
//                                                     good for 60 s, signed with the ticket key the
//                                                     sign-in stand-in of the run checks
//   POST /api/auth/desktop/attempts/{id}/ack          200 {"status":"acknowledged"} after an exchange
//   POST /api/auth/desktop/attempts/{id}/cancel       body {"contract_version":2,"reason": "app_exit" |
//                                                     "runtime_reset" | "superseded" |
//                                                     "credential_redeem_failed"}: 200
//                                                     {"status":"cancelled"}, 400 for another body
//   GET  /auth/desktop/sign-in?browser_key=<key>      200 a small page for a known key, 404 else
//   POST /auth/desktop/sign-in?browser_key=<key>      the user continues on that page as the browser's
//                                                     signed-in account (`setBrowserAccount`): 200 and
//                                                     the attempt completed for it; 409 when no account
//                                                     is signed in there or the attempt is not pending
//
// Everything but the create needs "Authorization: Bearer <the attempt's secret>" (401 otherwise;
// 404 for an unknown id). A query on an attempts path is refused (400). Scripted statuses,
// "Retry-After" and delays come from the stand-in's per-path answers (BackendRestStandin).
// Thread-safe.

#include <optional>
#include <string>
#include <vector>

#include "standins/common/LoopbackHttpServer.h"

namespace murmurquill::standins {

struct StandinDesktopAttempt {
  std::string id;
  std::string secret;
  std::string browserKey;
  std::string status;  // as GET answers it
  std::string userId;  // set when completed
  std::vector<std::string> cancelReasons;
};

class StandinDesktopAttempts {
 public:
  StandinDesktopAttempts();
  ~StandinDesktopAttempts();
  StandinDesktopAttempts(const StandinDesktopAttempts&) = delete;
  StandinDesktopAttempts& operator=(const StandinDesktopAttempts&) = delete;

  // The answer for `request`, or nothing when its path is not an attempts path or the browser page.
  std::optional<ScriptedResponse> answer(const RecordedRequest& request);

  // The key the exchanged tickets are signed with; until set, one of this instance's own (which no
  // sign-in stand-in accepts).
  void setSignInTicketKey(std::string key);
  // The account the user's browser is signed in to on the sign-in page (a sign-in service account
  // id, "user_..."); empty: none, and the page's continue button is refused.
  void setBrowserAccount(std::string userId);

  // What the user does on the sign-in page: the attempt of `browserKey` is completed for `userId`
  // (an account id of the sign-in service, "user_..."). False for an unknown key or an attempt
  // that is no longer pending.
  bool completeInBrowser(const std::string& browserKey, const std::string& userId);

  std::vector<StandinDesktopAttempt> attempts() const;
  std::optional<StandinDesktopAttempt> attempt(const std::string& id) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace murmurquill::standins
