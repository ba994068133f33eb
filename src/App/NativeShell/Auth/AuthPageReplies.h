#pragma once
// What the sign-in page's session reads in the sign-in service's replies and the host's answers,
// and the shapes of the ids it puts into request paths (only the service's and the backend's own
// shapes are accepted there).

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace murmurquill::authpage {

using nlohmann::json;

struct ServiceReply {
  bool reached = false;  // false: the request failed (no answer, or the transport's 503)
  std::int32_t status = 0;
  json body;
  std::string authorization;
};

// The page's answer of a call that failed, naming why.
json failed(std::string_view failure);

// The failure an unsuccessful reply stands for.
json failureOf(const ServiceReply& reply);

// The code of the reply's first error; empty when it names none.
std::string errorCode(const ServiceReply& reply);

// The attempt a reply of the service carries; an empty object when the body is not one.
json serviceAttemptOf(const json& body);

// The string at `key` of an object; empty when there is none.
std::string text(const json& object, const char* key);

// The page's profile of a user as the service describes it.
json profileOf(const json& user);

// The active session `sessionId` of a client description, or null.
json sessionIn(const json& client, const std::string& sessionId);

// Template names go into request paths too: letters, digits, "-" and "_" only.
bool isTemplateName(const std::string& name);

// The host's answer to one of the page's calls: whether it failed, and the result it carries.
bool hostFailed(const json& reply);
json hostResult(const json& reply);

// Attempt ids go into request paths: only the backend's own shape is accepted.
bool isAttemptId(const std::string& id);

// Exactly `size` characters of the URL-safe base64 alphabet.
bool isUrlSafeToken(const std::string& text, std::size_t size);

// Sign-in attempt ids of the service go into request paths too.
bool isSignInAttemptId(const std::string& id);

// Session ids go into request paths: only the service's own shape is accepted.
bool isSessionId(const std::string& id);

}  // namespace murmurquill::authpage
