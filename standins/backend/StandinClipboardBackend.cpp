/*
 * Answers clipboard-sync and pinned-phrase requests from memory, keeping separate state per
 * account name. A request enters through the public answer, which takes the lock and finds the
 * account, then Impl::answer matches path and method and either replies or returns nullopt for a
 * route it does not know. The other public methods let calling code seed or inspect the same state
 * without a request. One mutex guards all accounts, and the Impl methods rely on their caller
 * already holding it.
 */
#include "standins/backend/StandinClipboardBackend.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace murmurquill::standins {
namespace {

using Json = nlohmann::json;

constexpr std::string_view policyPath = "/api/clipboard-sync";
constexpr std::string_view clipsPrefix = "/api/clipboard-sync/clips/";
constexpr std::string_view pinsPath = "/api/pinned-phrases";

// One account's whole state. A clip lives in two places under the same id, its metadata in items
// and its bytes in contents, so code that adds or removes a clip has to touch both.
struct Account {
  // These defaults are also what policy() reports for an account nobody has touched yet.
  Json policy = {{"revision", 1},
                 {"enabled", true},
                 {"data_sync_enabled", true},
                 {"can_enable_by_default", false},
                 {"server_time", "2025-03-01T10:00:00Z"}};
  // Starts as an explicit array because a default Json is null, and an account without clips would
  // then be sent as null instead of [].
  Json items = Json::array();
  std::map<std::string, std::string> contents;
  Json pins = Json::array();
  std::map<std::string, std::string> images;  // pinned images by phrase id
  // Counts unpins and is never reset, so each unpin on the account gets a new clip id.
  int unpinned = 0;
};

ScriptedResponse jsonAnswer(unsigned status, const Json& body) { return ScriptedResponse::json(status, body.dump()); }

}  // namespace

struct StandinClipboardBackend::Impl {
  // Mutable so the const queries can lock it. It is not recursive: calling a public method while
  // holding it would deadlock.
  mutable std::mutex mutex;
  std::map<std::string, Account> accounts;

  // The items go into a copy, so the stored policy, and with it what policy() returns, stays free
  // of them.
  Json answerPolicy(const Account& account) const {
    Json answer = account.policy;
    answer["items"] = account.items;
    return answer;
  }

  // PUT /api/clipboard-sync/clips/{id}?device_id=&platform=&kind=&revision=&captured_at=&replay=
  ScriptedResponse upload(Account& account, const std::string& id, const RecordedRequest& request) {
    std::map<std::string, std::string> query;
    std::size_t start = 0;
    // For "kind=text&replay=true" the first '&' is at 9, giving "kind=text" and a new start of 10.
    // The last pair finds no '&', so min turns npos into the size, 21, and start becomes 22, which
    // ends the loop. A pair without '=' is dropped, a repeated key keeps its last value, and
    // values are stored without decoding.
    while (start < request.query.size()) {
      const std::size_t end = std::min(request.query.find('&', start), request.query.size());
      const std::string pair = request.query.substr(start, end - start);
      const std::size_t equals = pair.find('=');
      if (equals != std::string::npos) query[pair.substr(0, equals)] = pair.substr(equals + 1);
      start = end + 1;
    }
    for (const char* key : {"device_id", "platform", "kind", "revision", "captured_at", "replay"}) {
      if (!query.contains(key)) return jsonAnswer(400, {{"error", "bad_request"}});
    }
    // Compared as text, so with revision 1 only "1" matches, not "01". The check precedes the
    // duplicate check, so repeating an upload with an outdated revision gets 409 even if the clip
    // is stored.
    if (query["revision"] != std::to_string(account.policy["revision"].get<std::int64_t>())) {
      return jsonAnswer(409, {{"error", "revision_moved"}});
    }
    // A repeated upload succeeds but keeps the first body and adds no second item.
    if (account.contents.contains(id)) return jsonAnswer(200, {{"clip_id", id}});
    account.contents[id] = request.body;
    // No clock is read: received_at simply repeats the client's captured_at, which keeps answers
    // repeatable.
    account.items.push_back({{"clip_id", id},
                             {"platform", query["platform"]},
                             {"device_id", query["device_id"]},
                             {"received_at", query["captured_at"]},
                             {"mime", request.header("Content-Type").value_or("")},
                             {"id", static_cast<std::int64_t>(account.items.size() + 1)},
                             {"replay", query["replay"] == "true"},
                             {"captured_at", query["captured_at"]},
                             {"kind", query["kind"]},
                             {"byte_count", request.body.size()}});
    return jsonAnswer(200, {{"clip_id", id}});
  }

  ScriptedResponse put(Account& account, const std::string& body) {
    // With exceptions turned off, malformed JSON yields a discarded value, which is not an object
    // and so ends in the 400 below. The contains checks matter too, because operator[] on a const
    // Json requires the key to exist.
    const Json change = Json::parse(body, nullptr, false);
    if (!change.is_object() || !change.contains("enabled") || !change.contains("revision")) {
      return jsonAnswer(400, {{"error", "bad_request"}});
    }
    // This compares JSON values, so the string "1" does not match the number 1.
    if (change["revision"] != account.policy["revision"]) return jsonAnswer(409, {{"error", "revision_moved"}});
    account.policy["enabled"] = change["enabled"];
    // This key is not among the defaults; it is kept equal to enabled only where changePolicy has
    // added it.
    if (account.policy.contains("clipboard_enabled")) account.policy["clipboard_enabled"] = change["enabled"];
    account.policy["revision"] = account.policy["revision"].get<std::int64_t>() + 1;
    return jsonAnswer(200, answerPolicy(account));
  }

  std::optional<ScriptedResponse> answer(const RecordedRequest& request, Account& account) {
    if (request.path == policyPath) {
      if (request.method == "GET") return jsonAnswer(200, answerPolicy(account));
      if (request.method == "PUT") return put(account, request.body);
      return jsonAnswer(405, {{"error", "method_not_allowed"}});
    }
    if (request.path == std::string(policyPath) + "/default" && request.method == "PUT") {
      // Acts only on a disabled policy that allows it, so a repeated call leaves the revision
      // alone. The answer is 200 with the current policy either way.
      if (account.policy.value("can_enable_by_default", false) && !account.policy["enabled"].get<bool>()) {
        account.policy["enabled"] = true;
        account.policy["revision"] = account.policy["revision"].get<std::int64_t>() + 1;
      }
      return jsonAnswer(200, answerPolicy(account));
    }
    if (request.path.starts_with(clipsPrefix)) {
      const std::string id = request.path.substr(clipsPrefix.size());
      // PUT is handled before the lookup because a new clip's id is not stored yet. For other
      // methods an unknown id gives 404 before the method is considered.
      if (request.method == "PUT") return upload(account, id, request);
      const auto content = account.contents.find(id);
      if (content == account.contents.end()) return jsonAnswer(404, {{"error", "not_found"}});
      if (request.method == "GET") return ScriptedResponse::text(200, content->second, "application/octet-stream");
      if (request.method == "DELETE") {
        account.contents.erase(content);
        for (auto item = account.items.begin(); item != account.items.end(); ++item) {
          if ((*item)["clip_id"] == id) {
            account.items.erase(item);
            // Erasing invalidates the iterator, so the loop must stop here.
            break;
          }
        }
        return jsonAnswer(200, {{"clip_id", id}, {"deleted", true}});
      }
      return jsonAnswer(405, {{"error", "method_not_allowed"}});
    }
    if (request.path == pinsPath && request.method == "GET") return jsonAnswer(200, {{"items", account.pins}});
    if (request.path.starts_with(std::string(pinsPath) + "/") && request.path.ends_with("/unpin") &&
        request.method == "POST") {
      // The 7 is the slash after pinsPath plus the six characters of "/unpin". For
      // "/api/pinned-phrases/p1/unpin" that is substr(20, 28 - 19 - 7), which gives "p1".
      const std::string id = request.path.substr(pinsPath.size() + 1, request.path.size() - pinsPath.size() - 7);
      for (auto pin = account.pins.begin(); pin != account.pins.end(); ++pin) {
        if ((*pin)["item_id"] != id) continue;
        char clipId[40];
        // The prefix has 24 characters and the padded counter 12, so 36 plus the terminator fit in
        // 40. The first unpin gives an id ending in 000000000001.
        std::snprintf(clipId, sizeof clipId, "feed0000-0000-4000-8000-%012d", ++account.unpinned);
        // The presence of image_mime tells an image pin from a text pin; an image's bytes are in
        // images, a text is in the pin itself.
        const bool image = pin->contains("image_mime");
        const std::string content = image ? account.images[id] : (*pin)["text"].get<std::string>();
        account.contents[clipId] = content;
        account.items.push_back({{"clip_id", clipId},
                                 {"platform", "windows"},
                                 {"device_id", "standin"},
                                 {"received_at", (*pin)["created_at"]},
                                 {"mime", image ? (*pin)["image_mime"] : Json("text/plain")},
                                 {"id", static_cast<std::int64_t>(account.items.size() + 1)},
                                 {"replay", false},
                                 {"captured_at", (*pin)["created_at"]},
                                 {"kind", image ? "image" : "text"},
                                 {"byte_count", content.size()}});
        // Erased last, because the new item is built from fields read through this iterator.
        account.pins.erase(pin);
        return jsonAnswer(200, {{"clip_id", clipId}});
      }
      return jsonAnswer(404, {{"error", "not_found"}});
    }
    // Must come before the general PUT and DELETE branches, which would otherwise take "p1/image"
    // as a phrase id.
    if (request.path.starts_with(std::string(pinsPath) + "/") && request.path.ends_with("/image")) {
      const std::string id = request.path.substr(pinsPath.size() + 1, request.path.size() - pinsPath.size() - 7);
      if (request.method == "GET") {
        const auto image = account.images.find(id);
        if (image == account.images.end()) return jsonAnswer(404, {{"error", "not_found"}});
        return ScriptedResponse::text(200, image->second, "application/octet-stream");
      }
      if (request.method != "PUT") return jsonAnswer(405, {{"error", "method_not_allowed"}});
      account.images[id] = request.body;
      Json pin = {{"item_id", id},
                  {"version", 1},
                  {"created_at", account.policy.value("server_time", "")},
                  {"image_mime", request.header("Content-Type").value_or("")}};
      account.pins.push_back(pin);
      return jsonAnswer(200, {{"item", pin}});
    }
    if (request.path.starts_with(std::string(pinsPath) + "/") && request.method == "PUT") {
      const std::string id = request.path.substr(pinsPath.size() + 1);
      const Json save = Json::parse(request.body, nullptr, false);
      if (!save.is_object() || !save.contains("base_version") || !save.contains("text")) {
        return jsonAnswer(400, {{"error", "bad_request"}});
      }
      for (Json& pin : account.pins) {
        if (pin["item_id"] != id) continue;
        // The save must name the version it was based on. At version 1, a save with base_version 1
        // moves the phrase to 2, and sending the same save again gets 409.
        if (pin["version"] != save["base_version"]) return jsonAnswer(409, {{"error", "version_moved"}});
        pin["version"] = pin["version"].get<std::int64_t>() + 1;
        pin["text"] = save["text"];
        return jsonAnswer(200, {{"item", pin}});
      }
      // No phrase has this id, so one is created at version 1; base_version has to be present but
      // its value is not compared.
      Json pin = {
          {"item_id", id}, {"version", 1}, {"created_at", save.value("created_at", "")}, {"text", save["text"]}};
      account.pins.push_back(pin);
      return jsonAnswer(200, {{"item", pin}});
    }
    if (request.path.starts_with(std::string(pinsPath) + "/") && request.method == "DELETE") {
      const std::string id = request.path.substr(pinsPath.size() + 1);
      for (auto pin = account.pins.begin(); pin != account.pins.end(); ++pin) {
        if ((*pin)["item_id"] == id) {
          account.pins.erase(pin);
          return jsonAnswer(200, {{"item_id", id}, {"deleted", true}});
        }
      }
      return jsonAnswer(404, {{"item_id", id}, {"deleted", true}});
    }
    return std::nullopt;
  }
};

StandinClipboardBackend::StandinClipboardBackend() : impl_(std::make_unique<Impl>()) {}
// Defaulted here, where Impl is a complete type, so that its owner can destroy it.
StandinClipboardBackend::~StandinClipboardBackend() = default;

std::optional<ScriptedResponse> StandinClipboardBackend::answer(const RecordedRequest& request,
                                                                const std::string& account) {
  // Tested before the account lookup, since accounts[account] creates a missing entry and
  // unrelated requests should not. A path that merely shares the prefix passes and gets nullopt
  // from Impl::answer.
  if (!request.path.starts_with(policyPath) && !request.path.starts_with(pinsPath)) return std::nullopt;
  std::lock_guard lock(impl_->mutex);
  return impl_->answer(request, impl_->accounts[account]);
}

std::string StandinClipboardBackend::policy(const std::string& account) const {
  std::lock_guard lock(impl_->mutex);
  // Uses find so that asking about an unknown account does not create it.
  const auto found = impl_->accounts.find(account);
  return found == impl_->accounts.end() ? Account{}.policy.dump() : found->second.policy.dump();
}

void StandinClipboardBackend::changePolicy(const std::string& changesJson, const std::string& account) {
  // Unlike request bodies, malformed JSON throws here, before the lock is taken or any state
  // changes.
  const Json changes = Json::parse(changesJson);
  std::lock_guard lock(impl_->mutex);
  Json& policy = impl_->accounts[account].policy;
  // Computed before the loop, which may overwrite revision. From revision 1, a change without that
  // key leads to 2, while a revision given in the changes is kept as given.
  const std::int64_t next = policy["revision"].get<std::int64_t>() + 1;
  for (const auto& [key, value] : changes.items()) policy[key] = value;  // a null is kept as null
  if (!changes.contains("revision")) policy["revision"] = next;
}

void StandinClipboardBackend::putClip(const std::string& itemJson, const std::string& content,
                                      const std::string& account) {
  Json item = Json::parse(itemJson);
  std::lock_guard lock(impl_->mutex);
  Account& state = impl_->accounts[account];
  // The id must be read before the item is moved into the list below.
  state.contents[item["clip_id"].get<std::string>()] = content;
  state.items.push_back(std::move(item));
}

bool StandinClipboardBackend::hasClip(const std::string& clipId, const std::string& account) const {
  std::lock_guard lock(impl_->mutex);
  const auto found = impl_->accounts.find(account);
  // Looks at the stored bytes, not at the items list.
  return found != impl_->accounts.end() && found->second.contents.contains(clipId);
}

void StandinClipboardBackend::putPinnedPhrase(const std::string& itemJson, const std::string& account) {
  Json item = Json::parse(itemJson);
  std::lock_guard lock(impl_->mutex);
  // The pin is stored as given; later requests find it by its item_id.
  impl_->accounts[account].pins.push_back(std::move(item));
}

bool StandinClipboardBackend::hasPinnedPhrase(const std::string& itemId, const std::string& account) const {
  std::lock_guard lock(impl_->mutex);
  const auto found = impl_->accounts.find(account);
  if (found == impl_->accounts.end()) return false;
  for (const Json& pin : found->second.pins) {
    if (pin["item_id"] == itemId) return true;
  }
  return false;
}

}  // namespace murmurquill::standins
