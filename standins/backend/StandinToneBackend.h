#pragma once
// The tone endpoints of the backend stand-in: one tone catalog per account (the "sub" claim of a
// JWT-shaped bearer token; every other token shares the account ""), the model lists, shared
// tones, learned rules with their evidence, the tone-learning switch and the history entries the
// tone examples are read from.
//
// 1. GET /api/tone-apps answers {"source":"windows","apps":[...],"stats":{...}}. POST
//    /api/tone-apps {"source":"windows","id","name"} adds the application with the built-in
//    presets "default" (in use) and "default_formal". POST, PATCH and DELETE /api/tones take the
//    change body ("app_id" with "id" for a create, "tone_id" otherwise) and apply it; a preset
//    marked in use becomes the only one in use of its application. Every write answers 200 with
//    the whole catalog; a wrong "source", an unknown application or preset, or a create of an
//    existing id answers 400, 404 or 409.
// 2. GET /api/transcription-models and /api/postprocess-models answer the lists set; GET
//    /api/tone-shares/{code} a stored share or 404; POST /api/tone-shares stores a new share and
//    answers {"share_url"}; GET /api/learned-tone-rules {"results"}, GET
//    /api/learned-tone-rules/{id}/evidence {"results"}, DELETE /api/learned-tone-rules/{id} 204
//    without a body (404 when unknown); GET and PATCH /api/tone-learning-settings; GET
//    /api/history-entries {"results"} (the entries set, unfiltered).
// 3. With `countDictationsFrom`, every catalog answered (and `catalog`) counts the account's
//    recorded dictations in its "messages_sent": each adds one to the top-level stats, one to the
//    application whose id its "tone_app_id" was, and one to that application's tone its "tone_id"
//    was, on top of the stats the catalog holds. The stored catalog itself is not changed, so an
//    application registered after its dictations shows them at once.
// 4. Thread-safe: called from the stand-in's server thread and from tests at once.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "standins/common/DictationRecords.h"
#include "standins/common/LoopbackHttpServer.h"

namespace murmurquill::standins {

class StandinToneBackend {
 public:
  StandinToneBackend();
  ~StandinToneBackend();
  StandinToneBackend(const StandinToneBackend&) = delete;
  StandinToneBackend& operator=(const StandinToneBackend&) = delete;

  // The answer for a request under "/api" of `account`, or nothing when the path is not a tone
  // path.
  std::optional<ScriptedResponse> answer(const RecordedRequest& request, const std::string& account);

  // The catalog of `account` as it is answered (a JSON text).
  std::string catalog(const std::string& account = {}) const;
  // Replaces the catalog's "apps" array (a JSON text) of `account`.
  void setApps(const std::string& appsJson, const std::string& account = {});
  // JSON arrays of {"id","name"}.
  void setModels(const std::string& transcriptionJson, const std::string& postprocessJson);
  // The service's records of finished dictations, counted in the catalog from now on (none: not).
  void countDictationsFrom(std::shared_ptr<DictationRecords> records);
  // A stored share answered by GET /api/tone-shares/{code}, as a JSON object text.
  void putShare(const std::string& code, const std::string& shareJson);
  // Bodies of POST /api/tone-shares, in arrival order (JSON texts).
  std::vector<std::string> sharesCreated() const;
  // The "results" of GET /api/learned-tone-rules (a JSON array text) and a rule's evidence.
  void setRules(const std::string& rulesJson);
  void setEvidence(std::int64_t ruleId, const std::string& evidenceJson);
  std::string rules() const;
  // The "results" of GET /api/history-entries (a JSON array text).
  void setHistoryEntries(const std::string& entriesJson);
  void setLearning(bool enabled, int pendingRuleCount);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace murmurquill::standins
