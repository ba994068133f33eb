#pragma once
// The tone data outside the catalog, as the Tone page and the settings read it: model choices,
// shared tones, learned rules with their evidence, history examples and the learning switch, with
// the readers of the backend's replies and the paths and bodies the queries send.
//
// Contract
// 1. Readers take a reply whole or not at all: a missing or mistyped required member throws (the
//    JSON library's error, or std::runtime_error), and the query then answers absent.
// 2. Members not marked required are read with `jsonStringOrEmpty`.
// 3. Free functions without shared state: callable from any thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Services/Backend/ToneRecords.h"

namespace murmurquill {

struct ToneModelOption {
  std::string id;
  std::string name;
  friend bool operator==(const ToneModelOption&, const ToneModelOption&) = default;
};

struct ToneModels {
  std::vector<ToneModelOption> transcriptionModels;
  std::vector<ToneModelOption> postprocessModels;
};

// A text before and after the tone was applied.
struct ToneTextExample {
  std::string before;
  std::string after;
  std::string createdAt;  // as the backend sends it, or empty
  friend bool operator==(const ToneTextExample&, const ToneTextExample&) = default;
};

struct LearnedToneRule {
  std::int64_t id = 0;
  std::string appName;
  std::string description;
  std::string toneAppId;
  friend bool operator==(const LearnedToneRule&, const LearnedToneRule&) = default;
};

struct ToneLearningSetting {
  bool enabled = false;
  std::int32_t pendingRuleCount = 0;
};

// A tone another user shared, ready to be imported.
struct SharedToneDraft {
  std::string appId;
  std::string appDisplayName;
  TonePreset tone;  // no id, not built in, not in use, zero counters
  ToneTextExample example;
  std::string appSource;
};

// The backend has no share with that code.
struct UnavailableToneShare {};
// The backend refuses to create more share links for now. Also thrown inside the client to carry
// the refusal from the exchange to the query.
struct ToneShareRateLimited {};

using SharedToneResult = std::variant<SharedToneDraft, UnavailableToneShare>;
using ToneShareResult = std::variant<std::string, ToneShareRateLimited>;

// Share codes are upper-case letters and digits. Anything else (a code from a crafted link) would
// change the path or query of an authenticated request, so it is never sent.
bool isToneShareCode(std::string_view code);

// An array, the values of an object, or nothing for null, each element an object with the
// required strings "id" and "name".
std::vector<ToneModelOption> parseToneModelList(const nlohmann::json& reply);
// The required objects "app", "tone" and "example"; "tone"/"name" is a required string.
SharedToneDraft parseSharedToneDraft(std::string_view body);
// "results": each with "app" (any type), "id" (number, truncated) and "description" (string).
std::vector<LearnedToneRule> parseLearnedToneRules(const nlohmann::json& reply);
// "results": each with the strings "before" and "after"; "closed_at" as the time.
std::vector<ToneTextExample> parseToneEvidence(const nlohmann::json& reply);
// The booleans "enabled" and the number "pending_rule_count".
ToneLearningSetting parseToneLearningSetting(const nlohmann::json& reply);
// History entries of this source, application and tone with a non-empty raw transcription and
// text, each trimmed of white space and cut at 2000 code points; at most 10, in reply order.
std::vector<ToneTextExample> parseToneExamples(const nlohmann::json& reply, std::string_view appId,
                                               std::string_view toneId);
// White space (29 code points) trimmed at both ends, then at most `limit` code points kept.
// Throws "Invalid UTF-8" for text that does not convert.
std::string trimmedExampleText(std::string_view text, std::size_t limit = 2000);

// "/history-entries?page=1&page_size=10&source=windows&tone_app_id=<app>&tone_id=<tone>", both
// ids percent-encoded as query values.
std::string toneExamplesPath(std::string_view appId, std::string_view toneId);
// {"source":"windows","app_id","tone_id","example_raw_text","example_polished_text"}.
nlohmann::json toneShareBody(std::string_view appId, std::string_view toneId, const ToneTextExample& example);

}  // namespace murmurquill
