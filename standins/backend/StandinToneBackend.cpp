/*
 * Answers the tone endpoints from JSON values held in memory, which tests preset and read back
 * through direct calls. One mutex guards it all: `answer` takes it, picks a handler by path, and
 * the handler works on the shared state without locking again. Catalogs of applications and their
 * tones are kept per account and made on first use, while models, shares, rules, evidence, history
 * and learning settings are common to all accounts. Message counts from recorded dictations are
 * added to a copy of the catalog at the time of each answer.
 */
#include "standins/backend/StandinToneBackend.h"

#include <charconv>
#include <map>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "standins/backend/PathIds.h"

namespace murmurquill::standins {
namespace {

using Json = nlohmann::json;

ScriptedResponse error(unsigned status, const char* code) {
  return ScriptedResponse::json(status, Json{{"error", code}}.dump());
}

Json builtInTone(const char* id, const char* name, bool inUse) {
  return Json{{"id", id},
              {"name", name},
              {"prompt", ""},
              {"is_in_use", inUse},
              {"metadata", {{"system", true}}},
              {"stats", {{"messages_sent", 0}}}};
}

// Gives a pointer into the list, which holds only until the list grows or is replaced. An element
// without "id" compares as null, so ids are matched by JSON type as well as by value.
Json* findById(Json& list, const Json& id) {
  for (Json& element : list) {
    if (element.value("id", Json()) == id) return &element;
  }
  return nullptr;
}

void markOnlyInUse(Json& app, const Json& toneId) {
  // Sets the flag on each tone from the comparison, so the former choice is cleared in the same
  // pass.
  for (Json& tone : app["tones"]) tone["is_in_use"] = tone["id"] == toneId;
}

// The preset fields a change body carries, copied onto the stored tone.
void copyPresetFields(const Json& body, Json& tone) {
  // Only these members are taken over; a change body can't alter a tone's id, stats or metadata.
  // Members that are absent leave the stored value alone.
  for (const char* member : {"name", "prompt", "stt_model", "postprocess_model", "model", "is_in_use"}) {
    if (body.contains(member)) tone[member] = body[member];
  }
}

}  // namespace

// The methods in here expect the caller to hold `mutex`.
struct StandinToneBackend::Impl {
  mutable std::mutex mutex;
  std::map<std::string, Json> catalogs;
  // May be null, in which case the catalog is answered with its stored counts.
  std::shared_ptr<DictationRecords> dictations;
  Json transcriptionModels = Json::array({{{"id", "whisper-large"}, {"name", "Whisper Large"}}});
  Json postprocessModels = Json::array({{{"id", "gpt-small"}, {"name", "GPT Small"}}});
  std::map<std::string, Json> shares;
  // Holds the request bodies word for word, and its size numbers the share codes.
  std::vector<std::string> created;
  Json rules = Json::array();
  std::map<std::int64_t, Json> evidence;
  Json historyEntries = Json::array();
  bool learningEnabled = true;
  int pendingRuleCount = 0;

  Json& catalogOf(const std::string& account) {
    // References into the map stay valid when other accounts are added, so handlers may keep the
    // result while they hold the lock.
    auto [found, inserted] = catalogs.try_emplace(account);
    if (inserted)
      found->second = Json{{"source", "windows"}, {"apps", Json::array()}, {"stats", {{"messages_sent", 0}}}};
    return found->second;
  }

  // The catalog with the account's recorded dictations counted in: each adds one message sent to
  // the account, to the application it named and to the tone it named there.
  Json answeredCatalog(const std::string& account) {
    // Counting works on a copy. Were the stored catalog raised instead, each answer would count
    // the same dictations again.
    Json catalog = catalogOf(account);
    if (!dictations) return catalog;
    const auto countOne = [](Json& holder) {
      // Stats of another shape are replaced and a count that is no integer starts from 0, so
      // presets may leave them out. A preset count is added to: 5 stored and two records give 7.
      if (!holder.contains("stats") || !holder["stats"].is_object()) holder["stats"] = Json::object();
      Json& sent = holder["stats"]["messages_sent"];
      sent = (sent.is_number_integer() ? sent.get<std::int64_t>() : 0) + 1;
    };
    for (const auto& record : dictations->of(account)) {
      countOne(catalog);
      Json* app = record.toneAppId.empty() ? nullptr : findById(catalog["apps"], Json(record.toneAppId));
      // A record that names no application, or one not in the catalog, counts for the account
      // alone. Three records of which two name a known application give 3 for the account and 2
      // for the application.
      if (!app) continue;
      countOne(*app);
      Json* tone = record.toneId.empty() || !(*app)["tones"].is_array() ? nullptr
                                                                         : findById((*app)["tones"], Json(record.toneId));
      if (tone) countOne(*tone);
    }
    return catalog;
  }

  ScriptedResponse catalogReply(const std::string& account) {
    return ScriptedResponse::json(200, answeredCatalog(account).dump());
  }

  ScriptedResponse answerApps(const RecordedRequest& request, const std::string& account) {
    if (request.method == "GET") return catalogReply(account);
    if (request.method != "POST") return error(405, "method_not_allowed");
    const Json body = Json::parse(request.body, nullptr, false);
    if (!body.is_object() || body.value("source", "") != "windows" || !body.contains("id") || !body["id"].is_string() ||
        !body.contains("name") || !body["name"].is_string()) {
      return error(400, "invalid_body");
    }
    Json& apps = catalogOf(account)["apps"];
    // Adding an application twice is no error: the stored entry keeps its name and tones, and the
    // reply is the same full catalog.
    if (!findById(apps, body["id"])) {
      apps.push_back(Json{{"id", body["id"]},
                          {"name", body["name"]},
                          {"image_url", ""},
                          {"metadata", {{"prompts_placeholders", Json::array()}}},
                          {"stats", {{"messages_sent", 0}}},
                          {"tones", Json::array({builtInTone("default", "Default", true),
                                                 builtInTone("default_formal", "Formal", false)})}});
    }
    return catalogReply(account);
  }

  ScriptedResponse answerTones(const RecordedRequest& request, const std::string& account) {
    const Json body = Json::parse(request.body, nullptr, false);
    // The body is checked before the method, so a GET without a body gets 400 rather than 405.
    if (!body.is_object() || body.value("source", "") != "windows" || !body.contains("app_id")) {
      return error(400, "invalid_body");
    }
    Json* app = findById(catalogOf(account)["apps"], body["app_id"]);
    if (!app) return error(404, "unknown_app");
    Json& tones = (*app)["tones"];
    if (request.method == "POST") {
      if (!body.contains("id") || !body["id"].is_string() || !body.contains("name")) return error(400, "invalid_body");
      // Ids need to be unique only within one application, as just this application's tones are
      // searched.
      if (findById(tones, body["id"])) return error(409, "exists");
      Json tone{{"id", body["id"]}, {"stats", {{"messages_sent", 0}}}};
      copyPresetFields(body, tone);
      tones.push_back(std::move(tone));
    } else if (request.method == "PATCH") {
      Json* tone = body.contains("tone_id") ? findById(tones, body["tone_id"]) : nullptr;
      if (!tone) return error(404, "unknown_tone");
      copyPresetFields(body, *tone);
    } else if (request.method == "DELETE") {
      const std::size_t before = tones.size();
      Json kept = Json::array();
      for (Json& tone : tones) {
        // Keeps the order of the remaining tones. The id is compared before the tone is moved out.
        if (tone["id"] != body.value("tone_id", Json())) kept.push_back(std::move(tone));
      }
      // Put back before the sizes are compared, because the tones were moved out of the list even
      // when none matched; the 404 then leaves the list as it was.
      tones = std::move(kept);
      if (tones.size() == before) return error(404, "unknown_tone");
      return catalogReply(account);
    } else {
      return error(405, "method_not_allowed");
    }
    // Reading "tone_id" is valid here: only POST and PATCH get this far, and a PATCH without it
    // was refused above.
    const Json& changedId = request.method == "POST" ? body["id"] : body["tone_id"];
    // Runs after the new tone is in the list, so that it is marked along with the others. A body
    // with false changes only its own tone.
    if (body.value("is_in_use", false)) markOnlyInUse(*app, changedId);
    return catalogReply(account);
  }

  ScriptedResponse answerRules(const RecordedRequest& request) {
    std::string_view rest = std::string_view(request.path).substr(std::string_view("/api/learned-tone-rules").size());
    if (rest.empty()) {
      if (request.method != "GET") return error(405, "method_not_allowed");
      return ScriptedResponse::json(200, Json{{"results", rules}}.dump());
    }
    // For "/api/learned-tone-rules/12/evidence" the rest goes from "/12/evidence" to "12/evidence"
    // and then to "12".
    rest.remove_prefix(1);
    const bool wantsEvidence = rest.ends_with("/evidence");
    if (wantsEvidence) rest.remove_suffix(std::string_view("/evidence").size());
    const auto id = parsePathId(rest);
    if (!id) return error(404, "not_found");
    if (wantsEvidence) {
      // A rule without evidence, or one that does not exist, answers an empty list and not 404.
      const auto found = evidence.find(*id);
      return ScriptedResponse::json(200,
                                    Json{{"results", found == evidence.end() ? Json::array() : found->second}}.dump());
    }
    if (request.method != "DELETE") return error(405, "method_not_allowed");
    Json kept = Json::array();
    for (const Json& rule : rules) {
      // The path's id is compared as a number, so a preset rule whose id is the text "12" is not
      // matched by 12.
      if (rule.value("id", Json()) != Json(*id)) kept.push_back(rule);
    }
    // An unchanged size means that no rule had the id. Evidence stored for a removed rule stays.
    if (kept.size() == rules.size()) return error(404, "not_found");
    rules = std::move(kept);
    return ScriptedResponse::text(204, "", "application/json");
  }

  ScriptedResponse answerLearning(const RecordedRequest& request) {
    if (request.method == "PATCH") {
      const Json body = Json::parse(request.body, nullptr, false);
      if (!body.is_object() || !body.contains("enabled") || !body["enabled"].is_boolean())
        return error(400, "invalid_body");
      learningEnabled = body["enabled"].get<bool>();
    } else if (request.method != "GET") {
      return error(405, "method_not_allowed");
    }
    // A PATCH falls through to here and so answers the settings as they are after the change.
    return ScriptedResponse::json(200,
                                  Json{{"enabled", learningEnabled}, {"pending_rule_count", pendingRuleCount}}.dump());
  }

  ScriptedResponse answerShares(const RecordedRequest& request) {
    if (request.path == "/api/tone-shares") {
      if (request.method != "POST") return error(405, "method_not_allowed");
      const Json body = Json::parse(request.body, nullptr, false);
      if (!body.is_object() || body.value("source", "") != "windows") return error(400, "invalid_body");
      // Stored before the code is formed, so the first share is "SHARE1". A share preset under the
      // same code would be replaced.
      created.push_back(request.body);
      const std::string code = "SHARE" + std::to_string(created.size());
      shares[code] = Json{{"app", {{"app_id", body.value("app_id", "")}, {"display_name", ""}, {"source", "windows"}}},
                          {"tone", {{"name", "Shared"}, {"prompt", ""}}},
                          {"example",
                           {{"raw_text", body.value("example_raw_text", "")},
                            {"polished_text", body.value("example_polished_text", "")}}}};
      return ScriptedResponse::json(200, Json{{"share_url", "https://share.invalid/t/" + code}}.dump());
    }
    const std::string code = request.path.substr(std::string_view("/api/tone-shares/").size());
    const auto found = shares.find(code);
    // Tested before the lookup's result is used, so another method gets 405 for unknown codes too.
    if (request.method != "GET") return error(405, "method_not_allowed");
    if (found == shares.end()) return error(404, "not_found");
    return ScriptedResponse::json(200, found->second.dump());
  }
};

StandinToneBackend::StandinToneBackend() : impl_(std::make_unique<Impl>()) {}
StandinToneBackend::~StandinToneBackend() = default;

std::optional<ScriptedResponse> StandinToneBackend::answer(const RecordedRequest& request, const std::string& account) {
  // Held until the answer is built, so a request sees no half-made change from a test thread.
  std::lock_guard lock(impl_->mutex);
  const std::string& path = request.path;
  if (path == "/api/tone-apps") return impl_->answerApps(request, account);
  if (path == "/api/tones") return impl_->answerTones(request, account);
  // Another method on this path is not refused here but falls through to the end, as if the path
  // were unknown.
  if (path == "/api/transcription-models" && request.method == "GET") {
    return ScriptedResponse::json(200, impl_->transcriptionModels.dump());
  }
  if (path == "/api/postprocess-models" && request.method == "GET") {
    return ScriptedResponse::json(200, impl_->postprocessModels.dump());
  }
  if (path == "/api/tone-shares" || path.starts_with("/api/tone-shares/")) return impl_->answerShares(request);
  if (path == "/api/learned-tone-rules" || path.starts_with("/api/learned-tone-rules/"))
    return impl_->answerRules(request);
  if (path == "/api/tone-learning-settings") return impl_->answerLearning(request);
  if (path == "/api/history-entries" && request.method == "GET") {
    return ScriptedResponse::json(200, Json{{"results", impl_->historyEntries}}.dump());
  }
  return std::nullopt;
}

std::string StandinToneBackend::catalog(const std::string& account) const {
  std::lock_guard lock(impl_->mutex);
  // Includes the counted dictations, as the endpoint does, and creates the catalog of an account
  // not seen before.
  return impl_->answeredCatalog(account).dump();
}

void StandinToneBackend::setApps(const std::string& appsJson, const std::string& account) {
  // Parsed before the lock is taken, as in the other setters: malformed text throws while the
  // state is still untouched.
  Json apps = Json::parse(appsJson);
  std::lock_guard lock(impl_->mutex);
  // Replaces the applications with their tones and stats; the account's own stats stay.
  impl_->catalogOf(account)["apps"] = std::move(apps);
}

void StandinToneBackend::setModels(const std::string& transcriptionJson, const std::string& postprocessJson) {
  Json transcription = Json::parse(transcriptionJson);
  // Both texts are parsed before either is stored, so a malformed second one leaves both lists as
  // they were.
  Json postprocess = Json::parse(postprocessJson);
  std::lock_guard lock(impl_->mutex);
  impl_->transcriptionModels = std::move(transcription);
  impl_->postprocessModels = std::move(postprocess);
}

void StandinToneBackend::countDictationsFrom(std::shared_ptr<DictationRecords> records) {
  std::lock_guard lock(impl_->mutex);
  // Passing null ends the counting, and the records seen so far vanish from the next answer
  // because they were never stored.
  impl_->dictations = std::move(records);
}

void StandinToneBackend::putShare(const std::string& code, const std::string& shareJson) {
  Json share = Json::parse(shareJson);
  std::lock_guard lock(impl_->mutex);
  impl_->shares[code] = std::move(share);
}

std::vector<std::string> StandinToneBackend::sharesCreated() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->created;
}

void StandinToneBackend::setRules(const std::string& rulesJson) {
  Json rules = Json::parse(rulesJson);
  std::lock_guard lock(impl_->mutex);
  impl_->rules = std::move(rules);
}

void StandinToneBackend::setEvidence(std::int64_t ruleId, const std::string& evidenceJson) {
  Json evidence = Json::parse(evidenceJson);
  std::lock_guard lock(impl_->mutex);
  // The rule need not exist, so rules and evidence can be set in either order.
  impl_->evidence[ruleId] = std::move(evidence);
}

std::string StandinToneBackend::rules() const {
  std::lock_guard lock(impl_->mutex);
  // Shows removals made by DELETE requests, since these rewrite the same list.
  return impl_->rules.dump();
}

void StandinToneBackend::setHistoryEntries(const std::string& entriesJson) {
  Json entries = Json::parse(entriesJson);
  std::lock_guard lock(impl_->mutex);
  impl_->historyEntries = std::move(entries);
}

void StandinToneBackend::setLearning(bool enabled, int pendingRuleCount) {
  std::lock_guard lock(impl_->mutex);
  // Both values change under one lock, so an answer never pairs the new flag with the old count.
  impl_->learningEnabled = enabled;
  impl_->pendingRuleCount = pendingRuleCount;
}

}  // namespace murmurquill::standins
