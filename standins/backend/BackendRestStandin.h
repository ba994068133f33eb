#pragma once
// A loopback stand-in of the backend's REST API under "/api": the history entry requests, with
// bearer-token checks and scripted answers, for tests and local runs.
//
// 1. Entries are JSON objects in the backend's own form (snake_case keys), kept in memory by id.
// 2. Every request under "/api" must carry "Authorization: Bearer <token>". With no accepted
//    tokens registered and no business token check any non-empty token passes; otherwise only
//    the registered ones and, with a check (`Options::businessTokens`), business tokens that pass
//    it do, and any other token gets 401.
// 3. Answers queued with `answerNextWith` are used, first in first out, for the next requests
//    under "/api" before any route runs (and before the token check), so tests can script 401,
//    429, 500, dropped connections and malformed replies.
// 4. Routes: DELETE /api/history-entries/{id} (204, or 404 when unknown); PATCH
//    /api/history-entries/{id} with {"metadata":{...}} (merged into the entry's metadata) or
//    {"text": "..."} (new text and word count), answered with the whole entry; POST
//    /api/history-entries/{id}/feedback with {"comment": text or null}, answered with the entry.
//    A body that is not a JSON object gets 400; an unknown id 404. GET /api/user-settings answers
//    {"dictation":{"learned_languages":[...]}}; PATCH with {"dictation":{"remove_learned_languages":
//    [codes]}} removes those codes and answers the same way. POST /api/support-feedback takes a
//    multipart/form-data body whose boundary is "MurmurQuill-" + its "feedback_id" and whose
//    parts are, in this order, "feedback_id", "message", "reply_email", "platform",
//    "app_version" and optionally "screenshot" (with a file name and a content type), closed by
//    the final delimiter; it answers 202 {"feedback_id": id} and keeps the submission, or 400
//    when anything of that shape is wrong. GET /api/dashboard/home-summary answers the summary set
//    with `setHomeSummary`, or, for an account with dictation days or records, the summary
//    computed from them (`setDictationDays`, `countDictationsFrom`). GET and PATCH /api/privacy-data-settings read and change the privacy
//    switches of the token's account ({"privacy_mode_enabled","data_sync_enabled"}, both booleans;
//    a PATCH body holding anything else gets 400). Every request under /api/v1/notes is recorded
//    and served by `notes()` (StandinNotesBackend.h; script other answers per path). The tone endpoints are served by
//    `tones()` (StandinToneBackend.h), the dictionary endpoints by `dictionary()` (StandinDictionaryBackend.h). The
//    desktop sign-in attempts under "/api/auth/desktop/attempts" and their browser page
//    "/auth/desktop/sign-in" are served by `desktopAttempts()` with the attempts' own secrets
//    instead of the token check (StandinDesktopAttempts.h).
//    PUT /api/dictation-pairs/{audio_id} with a JSON object holding a text "pair_id" is kept
//    (`pairUploads`) and answered 200 {"audio_id","pair_id"}; other bodies get 400. Other statuses
//    and replies whose ids differ are scripted with `answerNextOn`.
// 5. `answerNextOn` scripts the next answer of one path (without query) under "/api", after the
//    answers of `answerNextWith` and before the token check. `loseNextReplyOn` lets the next
//    request of that method and path take effect and then drops the connection unanswered.
// 6. Thread-safe: every method may be called from any thread while requests are served.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "standins/backend/StandinClipboardBackend.h"
#include "standins/backend/StandinDesktopAttempts.h"
#include "standins/backend/StandinDictionaryBackend.h"
#include "standins/backend/StandinNotesBackend.h"
#include "standins/backend/StandinToneBackend.h"
#include "standins/common/LoopbackHttpServer.h"

namespace murmurquill::standins {

struct ReceivedFeedback {
  std::string feedbackId;
  std::string message;
  std::string replyEmail;
  std::string platform;
  std::string appVersion;
  struct Screenshot {
    std::string fileName;
    std::string contentType;
    std::string bytes;
  };
  std::optional<Screenshot> screenshot;
};

// Parses a support-feedback body as the stand-in checks it; nullopt when the boundary, a part's
// name or order, its headers or the closing line is wrong.
std::optional<ReceivedFeedback> parseSupportFeedback(std::string_view contentType, std::string_view body);

// How the backend judges the business token the sign-in service mints for it: an RS256 JWT whose
// signature verifies with `publicKeyPem` (the sign-in service's key), whose "iss" and "aud" are
// the pair of one environment, "token_use" is `tokenUse`, "sub" is not empty, and which is
// valid now ("nbf" <= now < "exp", on `nowUnixSeconds`; empty: the system clock).
struct BusinessTokenCheck {
  std::string publicKeyPem;
  std::vector<std::pair<std::string, std::string>> issuerAudiences{
      {"https://clerk.murmurquill.com", "murmurquill-api:prod"},
      {"https://clerk.test.murmurquill.com", "murmurquill-api:test"}};
  std::string tokenUse = "murmurquill_api";
  std::function<std::int64_t()> nowUnixSeconds;
};

// The token's account ("sub") when it passes `check`; nothing otherwise. Never throws.
std::optional<std::string> checkBusinessToken(const BusinessTokenCheck& check, std::string_view token);

// One dictation pair as the stand-in received it.
struct ReceivedPairUpload {
  std::string audioId;
  std::string body;
};

class BackendRestStandin {
 public:
  struct Options {
    const TestCertificateAuthority* authority = nullptr;  // TLS when set
    std::vector<std::string> hostNames{"127.0.0.1", "localhost"};
    std::optional<BusinessTokenCheck> businessTokens;
  };

  BackendRestStandin();
  explicit BackendRestStandin(Options options);
  ~BackendRestStandin();
  BackendRestStandin(const BackendRestStandin&) = delete;
  BackendRestStandin& operator=(const BackendRestStandin&) = delete;

  // "http://127.0.0.1:<port>/api" (https with TLS).
  std::string restBase() const;
  LoopbackHttpServer& server() noexcept;

  void acceptToken(std::string token);
  // Stores (replaces) an entry; `entryJson` must be a JSON object with an integer "id".
  void putEntry(const std::string& entryJson);
  // A well-formed entry with the given id and text, as the backend returns it.
  static std::string sampleEntry(std::int64_t id, const std::string& text);
  std::optional<std::string> entry(std::int64_t id) const;
  void answerNextWith(ScriptedResponse response);
  // `path` as requested, e.g. "/api/tone-shares", without the query.
  void answerNextOn(std::string path, ScriptedResponse response);
  void loseNextReplyOn(std::string method, std::string path);
  // The reply of GET /api/dashboard/home-summary (a JSON text), for accounts without dictation
  // days of their own.
  void setHomeSummary(std::string summaryJson);
  // One day of an account's dictations, as the home summary counts them.
  struct DictationDay {
    std::string date;  // YYYY-MM-DD (UTC)
    std::int64_t dictations = 0;
    std::int64_t words = 0;
    double durationSeconds = 0;
  };
  // From now on the account's home summary is computed from these days (replacing earlier ones)
  // for whatever window it asks: "days" of 1 to 182 ending today (UTC, the platform clock), the
  // heat map listing every day of the window oldest first, the totals those of the window, the
  // streak the run of days with words that ends today or yesterday. Another "days" answers 400.
  // `statsUpdatedAt` is the reply's stamp (null when empty). `account` as for the privacy switches.
  void setDictationDays(std::vector<DictationDay> days, std::string statsUpdatedAt = {},
                        const std::string& account = {});
  // The service's records of finished dictations (DictationRecords.h), which the speech-to-text
  // stand-in writes: from now on each counts in its account's home summary, on top of the days
  // set (its day, one dictation, its words and duration; the stamp, unless set, is the newest
  // record's instant), and in the tone counts (`StandinToneBackend::countDictationsFrom`).
  void countDictationsFrom(std::shared_ptr<DictationRecords> records);
  StandinToneBackend& tones() noexcept;
  StandinClipboardBackend& clipboard() noexcept;
  StandinDictionaryBackend& dictionary() noexcept;
  // The notes API under "/api/v1/notes" (StandinNotesBackend.h).
  StandinNotesBackend& notes() noexcept;
  // The desktop sign-in attempts and their browser page (StandinDesktopAttempts.h).
  StandinDesktopAttempts& desktopAttempts() noexcept;
  // The privacy switches of an account ("sub" of its tokens; "" for plain tokens), a JSON text.
  std::string privacySettings(const std::string& account = {}) const;
  void setPrivacySettings(const std::string& settingsJson, const std::string& account = {});
  // The learned languages, a JSON array of {"code","learned_by"} objects.
  void setLearnedLanguages(const std::string& arrayJson);

  // Support feedback accepted so far, in arrival order.
  std::vector<ReceivedFeedback> feedback() const;

  // Dictation pairs accepted so far, in arrival order.
  std::vector<ReceivedPairUpload> pairUploads() const;

  // Requests under "/api" in arrival order.
  std::vector<RecordedRequest> requests() const;
  bool waitForRequests(std::size_t count, std::chrono::milliseconds bound) const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace murmurquill::standins
