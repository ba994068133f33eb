#include "App/NativeShell/Auth/AuthPageReplies.h"

namespace murmurquill::authpage {

json failed(std::string_view failure) { return {{"status", "failed"}, {"failure", failure}}; }

json failureOf(const ServiceReply& reply) {
  if (!reply.reached || reply.status >= 500) return failed("network");
  if (reply.status == 429) return failed("rateLimited");
  return failed("provider");
}

std::string errorCode(const ServiceReply& reply) {
  if (!reply.body.is_object() || !reply.body.contains("errors") || !reply.body["errors"].is_array() ||
      reply.body["errors"].empty() || !reply.body["errors"][0].is_object()) {
    return {};
  }
  return reply.body["errors"][0].value("code", std::string());
}

json serviceAttemptOf(const json& body) {
  if (!body.is_object()) return json::object();
  const auto it = body.find("response");
  return it != body.end() && it->is_object() ? *it : json::object();
}

std::string text(const json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

json profileOf(const json& user) {
  std::string email;
  if (user.contains("email_addresses") && user["email_addresses"].is_array() && !user["email_addresses"].empty()) {
    email = text(user["email_addresses"][0], "email_address");
  }
  const std::string first = text(user, "first_name");
  const std::string last = text(user, "last_name");
  std::string display = first + (first.empty() || last.empty() ? "" : " ") + last;
  if (display.empty()) display = email;
  json profile = {{"userId", text(user, "id")},
                  {"displayName", display},
                  {"email", email},
                  {"firstName", first},
                  {"lastName", last},
                  {"imageUrl", text(user, "image_url")},
                  {"updateChannel", "stable"},
                  {"connectedAccounts", json::array()}};
  if (user.contains("created_at") && user["created_at"].is_number_integer()) {
    profile["createdAtUnixMilliseconds"] = user["created_at"];
  }
  return profile;
}

json sessionIn(const json& client, const std::string& sessionId) {
  if (!client.is_object() || !client.contains("sessions") || !client["sessions"].is_array()) return nullptr;
  for (const auto& session : client["sessions"]) {
    if (text(session, "id") == sessionId && text(session, "status") == "active") return session;
  }
  return nullptr;
}

bool isTemplateName(const std::string& name) {
  if (name.empty() || name.size() > 128) return false;
  for (const char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) {
      return false;
    }
  }
  return true;
}

bool hostFailed(const json& reply) { return !reply.is_object() || reply.value("error", true); }

json hostResult(const json& reply) {
  if (!reply.is_object()) return nullptr;
  const auto it = reply.find("result");
  return it == reply.end() ? json() : *it;
}

bool isAttemptId(const std::string& id) {
  if (id.size() != 36) return false;
  for (const char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-')) return false;
  }
  return true;
}

bool isUrlSafeToken(const std::string& text, std::size_t size) {
  if (text.size() != size) return false;
  for (const char c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  }
  return true;
}

bool isSignInAttemptId(const std::string& id) {
  if (!id.starts_with("sia_") || id.size() > 256) return false;
  for (const char c : id) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

bool isSessionId(const std::string& id) {
  if (!id.starts_with("sess_") || id.size() > 256) return false;
  for (const char c : id) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

}  // namespace murmurquill::authpage
