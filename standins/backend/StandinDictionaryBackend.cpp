#include "standins/backend/StandinDictionaryBackend.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "standins/backend/PathIds.h"

namespace murmurquill::standins {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kItemsPath = "/api/dictionary-items";
constexpr std::string_view kDictionariesPath = "/api/dictionaries";
constexpr std::string_view kLearningPath = "/api/dictionary-learning-settings";

ScriptedResponse dictionaryError(unsigned status, const char* code) {
  return ScriptedResponse::json(status, Json{{"error", code}}.dump());
}

int dictionaryHexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Query pairs, percent-decoded; a malformed escape keeps its characters as they are.
std::map<std::string, std::string> dictionaryQueryPairs(std::string_view query) {
  auto decode = [](std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '%' && i + 2 < text.size()) {
        const int high = dictionaryHexValue(text[i + 1]);
        const int low = dictionaryHexValue(text[i + 2]);
        if (high >= 0 && low >= 0) {
          out.push_back(static_cast<char>(high * 16 + low));
          i += 2;
          continue;
        }
      }
      out.push_back(text[i] == '+' ? ' ' : text[i]);
    }
    return out;
  };
  std::map<std::string, std::string> pairs;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t eq = pair.find('=');
    pairs[decode(pair.substr(0, eq))] = eq == std::string_view::npos ? std::string() : decode(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return pairs;
}

std::optional<std::int64_t> queryNumber(const std::map<std::string, std::string>& pairs, const std::string& name) {
  const auto found = pairs.find(name);
  if (found == pairs.end()) return std::nullopt;
  return parsePathId(found->second);
}

// Opaque on purpose: the reserved characters only come back intact when the client encodes them.
std::string dictionaryCursorText(std::int64_t generation, std::size_t position) {
  return "g" + std::to_string(generation) + "&pos=" + std::to_string(position) + "/ x";
}

std::optional<std::size_t> dictionaryCursorPosition(std::string_view cursor, std::int64_t generation) {
  const std::string prefix = "g" + std::to_string(generation) + "&pos=";
  if (!cursor.starts_with(prefix) || !cursor.ends_with("/ x")) return std::nullopt;
  const auto position = parsePathId(cursor.substr(prefix.size(), cursor.size() - prefix.size() - 3));
  if (!position || *position < 0) return std::nullopt;
  return static_cast<std::size_t>(*position);
}

struct DictionaryAccount {
  bool seeded = false;
  std::int64_t defaultDictionary = 0;
  bool raceCreation = false;
  std::vector<Json> items;
  std::map<std::string, std::vector<Json>> learned;
  bool learningEnabled = true;
  std::int64_t pendingWordCount = 0;
};

}  // namespace

struct StandinDictionaryBackend::Impl {
  mutable std::mutex mutex;
  std::map<std::string, DictionaryAccount> accounts;
  std::vector<Json> seeds;
  std::int64_t nextId = 1;
  std::int64_t nextDictionaryId = 1;
  std::int64_t cursorGeneration = 1;

  Json makeItem(const std::string& type, const Json& key, const std::string& value, std::int64_t dictionary,
                const Json& source, std::int64_t position) {
    return Json{{"id", nextId++},
                {"dictionary_id", dictionary},
                {"type", type},
                {"key", key},
                {"value", value},
                {"position", position},
                {"count", 0},
                {"source", source},
                {"learn_from", nullptr},
                {"created_at", "2026-01-01T00:00:00Z"},
                {"updated_at", "2026-01-01T00:00:00Z"}};
  }

  std::int64_t ensureDefault(DictionaryAccount& account) {
    if (account.defaultDictionary == 0) account.defaultDictionary = nextDictionaryId++;
    return account.defaultDictionary;
  }

  DictionaryAccount& accountOf(const std::string& name) {
    DictionaryAccount& account = accounts[name];
    if (!account.seeded) {
      account.seeded = true;
      if (!seeds.empty()) {
        const std::int64_t dictionary = ensureDefault(account);
        for (const Json& seed : seeds) {
          account.items.push_back(makeItem(seed["type"], seed["key"], seed["value"], dictionary, "manual",
                                           static_cast<std::int64_t>(account.items.size())));
        }
      }
    }
    return account;
  }

  Json dictionaryObject(std::int64_t id) const { return Json{{"id", id}, {"lang", "default"}, {"os", "windows"}}; }

  ScriptedResponse answerList(DictionaryAccount& account, const std::map<std::string, std::string>& query) {
    const auto page = queryNumber(query, "page");
    const auto size = queryNumber(query, "page_size");
    if (!page || !size || *page < 1 || *size < 1) return dictionaryError(400, "invalid_page");
    // The order's keys are read once per item and only the page's items are copied: a list of a
    // thousand entries is asked for page by page, and a test's poll must not be slowed by the
    // stand-in sorting whole JSON objects for every page.
    using Key = std::tuple<std::int64_t, std::int64_t, std::int64_t>;
    std::vector<std::pair<Key, std::size_t>> order;
    order.reserve(account.items.size());
    for (std::size_t i = 0; i < account.items.size(); ++i) {
      const Json& item = account.items[i];
      order.emplace_back(Key{item["dictionary_id"].get<std::int64_t>(), item["position"].get<std::int64_t>(),
                             item["id"].get<std::int64_t>()},
                         i);
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    Json results = Json::array();
    const auto first = static_cast<std::size_t>((*page - 1) * *size);
    for (std::size_t i = first; i < order.size() && i < first + static_cast<std::size_t>(*size); ++i) {
      results.push_back(account.items[order[i].second]);
    }
    return ScriptedResponse::json(
        200, Json{{"count", order.size()}, {"page", *page}, {"page_size", *size}, {"results", results}}.dump());
  }

  ScriptedResponse answerLearned(DictionaryAccount& account, const std::map<std::string, std::string>& query) {
    const auto by = query.find("learned_by");
    const auto size = queryNumber(query, "page_size");
    if (by == query.end() || !size || *size < 1) return dictionaryError(400, "invalid_feed");
    const std::vector<Json>& feed = account.learned[by->second];
    std::size_t position = 0;
    if (const auto cursor = query.find("cursor"); cursor != query.end()) {
      const auto at = dictionaryCursorPosition(cursor->second, cursorGeneration);
      if (!at || *at > feed.size()) return dictionaryError(422, "stale_cursor");
      position = *at;
    } else if (!query.contains("learned_after")) {
      return dictionaryError(400, "invalid_feed");
    }
    Json results = Json::array();
    std::size_t end = std::min(feed.size(), position + static_cast<std::size_t>(*size));
    for (std::size_t i = position; i < end; ++i) results.push_back(feed[i]);
    // The last page names its end too, so the next poll starts after what it has seen.
    const bool more = end < feed.size();
    return ScriptedResponse::json(
        200,
        Json{{"has_more", more}, {"next_cursor", dictionaryCursorText(cursorGeneration, end)}, {"results", results}}
            .dump());
  }

  ScriptedResponse answerDictionaries(DictionaryAccount& account, const RecordedRequest& request,
                                      const std::map<std::string, std::string>& query) {
    const auto lang = query.find("lang");
    const auto os = query.find("os");
    if (lang == query.end() || lang->second != "default" || os == query.end() || os->second != "windows") {
      return dictionaryError(400, "unknown_dictionary");
    }
    if (request.method == "GET") {
      Json list = Json::array();
      if (account.defaultDictionary != 0) list.push_back(dictionaryObject(account.defaultDictionary));
      return ScriptedResponse::json(200, list.dump());
    }
    if (request.method != "POST") return dictionaryError(405, "method_not_allowed");
    if (account.raceCreation) {
      account.raceCreation = false;
      ensureDefault(account);
      return dictionaryError(409, "exists");
    }
    if (account.defaultDictionary != 0) return dictionaryError(409, "exists");
    return ScriptedResponse::json(201, dictionaryObject(ensureDefault(account)).dump());
  }

  ScriptedResponse answerItem(DictionaryAccount& account, const RecordedRequest& request) {
    // "/api/dictionaries/{d}/items" or "/api/dictionaries/{d}/items/{id}"
    std::string_view rest = std::string_view(request.path).substr(kDictionariesPath.size());
    if (!rest.starts_with("/")) return dictionaryError(404, "not_found");
    rest.remove_prefix(1);
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return dictionaryError(404, "not_found");
    const auto dictionary = parsePathId(rest.substr(0, slash));
    rest.remove_prefix(slash);
    if (!rest.starts_with("/items")) return dictionaryError(404, "not_found");
    rest.remove_prefix(6);
    if (!dictionary || *dictionary != account.defaultDictionary || account.defaultDictionary == 0) {
      return dictionaryError(404, "unknown_dictionary");
    }
    if (rest.empty()) {
      if (request.method != "POST") return dictionaryError(405, "method_not_allowed");
      const Json body = Json::parse(request.body, nullptr, false);
      if (!body.is_object() || !body.contains("type") || !body["type"].is_string() || !body.contains("value") ||
          !body["value"].is_string() || !body.contains("key") || body.value("source", Json()) != "manual") {
        return dictionaryError(400, "invalid_body");
      }
      account.items.push_back(makeItem(body["type"], body["key"], body["value"], *dictionary, "manual",
                                       static_cast<std::int64_t>(account.items.size())));
      return ScriptedResponse::json(201, account.items.back().dump());
    }
    if (!rest.starts_with("/")) return dictionaryError(404, "not_found");
    const auto id = parsePathId(rest.substr(1));
    auto item = std::find_if(account.items.begin(), account.items.end(),
                             [&](const Json& element) { return id && element["id"] == *id; });
    if (item == account.items.end()) return dictionaryError(404, "unknown_item");
    if (request.method == "DELETE") {
      account.items.erase(item);
      return ScriptedResponse::text(204, "");
    }
    if (request.method != "PUT") return dictionaryError(405, "method_not_allowed");
    const Json body = Json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("type") || !body.contains("value") || !body["value"].is_string() ||
        !body.contains("key")) {
      return dictionaryError(400, "invalid_body");
    }
    (*item)["type"] = body["type"];
    (*item)["key"] = body["key"];
    (*item)["value"] = body["value"];
    (*item)["updated_at"] = "2026-01-02T00:00:00Z";
    return ScriptedResponse::json(200, item->dump());
  }

  ScriptedResponse answerLearning(DictionaryAccount& account, const RecordedRequest& request) {
    if (request.method == "PATCH") {
      const Json body = Json::parse(request.body, nullptr, false);
      if (!body.is_object() || !body.contains("enabled") || !body["enabled"].is_boolean()) {
        return dictionaryError(400, "invalid_body");
      }
      account.learningEnabled = body["enabled"].get<bool>();
    } else if (request.method != "GET") {
      return dictionaryError(405, "method_not_allowed");
    }
    return ScriptedResponse::json(
        200, Json{{"enabled", account.learningEnabled}, {"pending_word_count", account.pendingWordCount}}.dump());
  }
};

StandinDictionaryBackend::StandinDictionaryBackend() : impl_(std::make_unique<Impl>()) {}
StandinDictionaryBackend::~StandinDictionaryBackend() = default;

std::optional<ScriptedResponse> StandinDictionaryBackend::answer(const RecordedRequest& request,
                                                                 const std::string& account) {
  const std::string_view path = request.path;
  const bool items = path == kItemsPath;
  const bool dictionaries = path == kDictionariesPath || path.starts_with(std::string(kDictionariesPath) + "/");
  const bool learning = path == kLearningPath;
  if (!items && !dictionaries && !learning) return std::nullopt;
  std::lock_guard lock(impl_->mutex);
  DictionaryAccount& state = impl_->accountOf(account);
  const auto query = dictionaryQueryPairs(request.query);
  if (learning) return impl_->answerLearning(state, request);
  if (items) {
    if (request.method != "GET") return dictionaryError(405, "method_not_allowed");
    if (query.contains("source")) {
      if (query.at("source") != "learned") return dictionaryError(400, "invalid_feed");
      return impl_->answerLearned(state, query);
    }
    return impl_->answerList(state, query);
  }
  if (path == kDictionariesPath) return impl_->answerDictionaries(state, request, query);
  return impl_->answerItem(state, request);
}

void StandinDictionaryBackend::seedMapping(const std::string& key, const std::string& value) {
  std::lock_guard lock(impl_->mutex);
  impl_->seeds.push_back(Json{{"type", "mapping"}, {"key", key}, {"value", value}});
}

void StandinDictionaryBackend::seedWord(const std::string& value) {
  std::lock_guard lock(impl_->mutex);
  impl_->seeds.push_back(Json{{"type", "word"}, {"key", nullptr}, {"value", value}});
}

std::int64_t StandinDictionaryBackend::addEntry(const std::string& type, const std::string& key,
                                                const std::string& value, const std::string& account,
                                                const std::string& source) {
  std::lock_guard lock(impl_->mutex);
  DictionaryAccount& state = impl_->accountOf(account);
  const std::int64_t dictionary = impl_->ensureDefault(state);
  state.items.push_back(impl_->makeItem(type, type == "mapping" ? Json(key) : Json(), value, dictionary, source,
                                        static_cast<std::int64_t>(state.items.size())));
  return state.items.back()["id"].get<std::int64_t>();
}

std::string StandinDictionaryBackend::items(const std::string& account) const {
  std::lock_guard lock(impl_->mutex);
  const auto found = impl_->accounts.find(account);
  if (found == impl_->accounts.end()) return "[]";
  return Json(found->second.items).dump();
}

void StandinDictionaryBackend::addLearned(const std::string& platform, const std::string& itemJson,
                                          const std::string& account) {
  std::lock_guard lock(impl_->mutex);
  DictionaryAccount& state = impl_->accountOf(account);
  Json item = Json::parse(itemJson);
  if (!item.contains("id")) item["id"] = impl_->nextId++;
  if (!item.contains("dictionary_id")) item["dictionary_id"] = impl_->ensureDefault(state);
  // What the backend learned is in the dictionary as well.
  state.items.push_back(item);
  state.learned[platform].push_back(std::move(item));
}

void StandinDictionaryBackend::expireCursors() {
  std::lock_guard lock(impl_->mutex);
  ++impl_->cursorGeneration;
}

void StandinDictionaryBackend::raceNextDefaultCreation(const std::string& account) {
  std::lock_guard lock(impl_->mutex);
  impl_->accountOf(account).raceCreation = true;
}

void StandinDictionaryBackend::setLearning(bool enabled, std::int64_t pendingWordCount, const std::string& account) {
  std::lock_guard lock(impl_->mutex);
  DictionaryAccount& state = impl_->accountOf(account);
  state.learningEnabled = enabled;
  state.pendingWordCount = pendingWordCount;
}

bool StandinDictionaryBackend::learningEnabled(const std::string& account) const {
  std::lock_guard lock(impl_->mutex);
  const auto found = impl_->accounts.find(account);
  return found == impl_->accounts.end() ? true : found->second.learningEnabled;
}

}  // namespace murmurquill::standins
