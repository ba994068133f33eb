#include "Services/Backend/ToneQueries.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "Services/Backend/BackendConventions.h"
#include "Services/Foundation/Text/JsonNumbers.h"
#include "Services/Foundation/Text/PercentEncoding.h"
#include "platform/core/Utf.h"

namespace murmurquill {
namespace {

using Json = nlohmann::json;

// Calls `visit` for each element: an array's elements, an object's values, nothing for null.
template <class Visit>
void walkList(const Json& list, Visit visit) {
  if (list.is_null()) return;
  if (!list.is_array() && !list.is_object()) throw std::runtime_error("Invalid tone list");
  for (const Json& element : list) visit(element);
}

const Json& requiredToneObject(const Json& parent, const char* member) {
  const Json& value = parent.at(member);
  if (!value.is_object()) throw std::runtime_error("Invalid tone reply");
  return value;
}

const Json& objectElement(const Json& element) {
  if (!element.is_object()) throw std::runtime_error("Invalid tone reply");
  return element;
}

bool isExampleWhiteSpace(char16_t unit) {
  return (unit >= 0x09 && unit <= 0x0D) || (unit >= 0x1C && unit <= 0x20) || unit == 0x85 || unit == 0xA0 ||
         unit == 0x1680 || (unit >= 0x2000 && unit <= 0x200A) || unit == 0x2028 || unit == 0x2029 || unit == 0x202F ||
         unit == 0x205F || unit == 0x3000;
}

}  // namespace

bool isToneShareCode(std::string_view code) {
  if (code.empty()) return false;
  for (const char c : code) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

std::vector<ToneModelOption> parseToneModelList(const Json& reply) {
  std::vector<ToneModelOption> options;
  walkList(reply, [&](const Json& element) {
    const Json& option = objectElement(element);
    options.push_back({option.at("id").get<std::string>(), option.at("name").get<std::string>()});
  });
  return options;
}

SharedToneDraft parseSharedToneDraft(std::string_view body) {
  const Json reply = Json::parse(body);
  if (!reply.is_object()) throw std::runtime_error("Invalid tone reply");
  const Json& app = requiredToneObject(reply, "app");
  const Json& tone = requiredToneObject(reply, "tone");
  const Json& example = requiredToneObject(reply, "example");
  SharedToneDraft draft;
  draft.appId = jsonStringOrEmpty(app, "app_id");
  draft.appDisplayName = jsonStringOrEmpty(app, "display_name");
  draft.appSource = jsonStringOrEmpty(app, "source");
  draft.tone.name = tone.at("name").get<std::string>();
  draft.tone.prompt = jsonStringOrEmpty(tone, "prompt");
  draft.tone.sttModel = jsonStringOrEmpty(tone, "stt_model");
  draft.tone.postprocessModel = jsonStringOrEmpty(tone, "postprocess_model");
  if (draft.tone.postprocessModel.empty()) draft.tone.postprocessModel = jsonStringOrEmpty(tone, "model");
  draft.example.before = jsonStringOrEmpty(example, "raw_text");
  draft.example.after = jsonStringOrEmpty(example, "polished_text");
  return draft;
}

std::vector<LearnedToneRule> parseLearnedToneRules(const Json& reply) {
  std::vector<LearnedToneRule> rules;
  walkList(reply.at("results"), [&](const Json& element) {
    const Json& rule = objectElement(element);
    const Json& app = rule.at("app");
    LearnedToneRule read;
    read.id = truncatedInt64(rule.at("id"));
    read.description = rule.at("description").get<std::string>();
    read.appName = jsonStringOrEmpty(app, "name");
    if (read.appName.empty()) read.appName = jsonStringOrEmpty(app, "key");
    read.toneAppId = jsonStringOrEmpty(app, "tone_app_id");
    rules.push_back(std::move(read));
  });
  return rules;
}

std::vector<ToneTextExample> parseToneEvidence(const Json& reply) {
  std::vector<ToneTextExample> evidence;
  walkList(reply.at("results"), [&](const Json& element) {
    const Json& item = objectElement(element);
    evidence.push_back({item.at("before").get<std::string>(), item.at("after").get<std::string>(),
                        jsonStringOrEmpty(item, "closed_at")});
  });
  return evidence;
}

ToneLearningSetting parseToneLearningSetting(const Json& reply) {
  ToneLearningSetting setting;
  setting.enabled = reply.at("enabled").get<bool>();
  const Json& pending = reply.at("pending_rule_count");
  if (!pending.is_number()) throw std::runtime_error("Invalid JSON number");
  setting.pendingRuleCount = truncatedInt32(pending);
  return setting;
}

std::vector<ToneTextExample> parseToneExamples(const Json& reply, std::string_view appId, std::string_view toneId) {
  constexpr std::size_t exampleLimit = 10;
  std::vector<ToneTextExample> examples;
  walkList(reply.at("results"), [&](const Json& element) {
    const Json& entry = objectElement(element);
    const Json& metadata = entry.at("metadata");
    if (examples.size() >= exampleLimit) return;
    if (jsonStringOrEmpty(entry, "source") != "windows") return;
    if (jsonStringOrEmpty(metadata, "tone_app_id") != appId || jsonStringOrEmpty(metadata, "tone_id") != toneId) return;
    ToneTextExample example;
    example.before = trimmedExampleText(jsonStringOrEmpty(metadata, "raw_transcription"));
    example.after = trimmedExampleText(jsonStringOrEmpty(entry, "text"));
    example.createdAt = jsonStringOrEmpty(entry, "created_at");
    if (example.before.empty() || example.after.empty()) return;
    examples.push_back(std::move(example));
  });
  return examples;
}

std::string trimmedExampleText(std::string_view text, std::size_t limit) {
  const std::u16string wide = platform::utf8ToUtf16OrThrow(text);
  std::size_t first = 0;
  while (first < wide.size() && isExampleWhiteSpace(wide[first])) ++first;
  std::size_t end = wide.size();
  while (end > first && isExampleWhiteSpace(wide[end - 1])) --end;
  std::size_t cut = first;
  for (std::size_t codePoints = 0; cut < end && codePoints < limit; ++codePoints) {
    const bool pair = wide[cut] >= 0xD800 && wide[cut] <= 0xDBFF && cut + 1 < end;
    cut += pair ? 2 : 1;
  }
  return platform::utf16ToUtf8OrThrow(std::u16string_view(wide).substr(first, cut - first));
}

std::string toneExamplesPath(std::string_view appId, std::string_view toneId) {
  return "/history-entries?page=1&page_size=10&source=windows&tone_app_id=" + percentEncodeComponent(appId) +
         "&tone_id=" + percentEncodeComponent(toneId);
}

Json toneShareBody(std::string_view appId, std::string_view toneId, const ToneTextExample& example) {
  return Json{{"source", "windows"},
              {"app_id", appId},
              {"tone_id", toneId},
              {"example_raw_text", example.before},
              {"example_polished_text", example.after}};
}

}  // namespace murmurquill
