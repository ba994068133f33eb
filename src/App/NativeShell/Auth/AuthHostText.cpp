#include "App/NativeShell/Auth/AuthHostText.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>

#include "platform/core/Errors.h"
#include "platform/core/Utf.h"
#include "platform/crypto/Random.h"
#include "platform/winui/HresultError.h"

namespace murmurquill {
namespace {

constexpr std::array<std::string_view, 8> textKeys = {"phase", "stage",        "kind",      "failure",
                                                      "code",  "providerCode", "operation", "outcome"};
constexpr std::array<std::string_view, 6> numberKeys = {"status",        "requestId",   "durationMs",
                                                        "scriptStartMs", "scriptEndMs", "bootstrapMs"};
constexpr std::uint64_t maxSafeInteger = 9007199254740991ULL;

bool isDiagnosticText(const std::string& text) {
  if (text.size() > 96) return false;
  for (char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::uint64_t> diagnosticNumber(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n <= maxSafeInteger) return n;
    return std::nullopt;
  }
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    if (n >= 0 && static_cast<std::uint64_t>(n) <= maxSafeInteger) return static_cast<std::uint64_t>(n);
  }
  return std::nullopt;
}

bool startsWithAsciiNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(text[i]) != lower(prefix[i])) return false;
  }
  return true;
}

}  // namespace

std::optional<nlohmann::json> cleanAuthDiagnostic(const nlohmann::json& record) {
  if (!record.is_object()) return std::nullopt;
  nlohmann::json work = record;
  if (auto op = work.find("operation"); op != work.end() && op->is_string() && *op == "signInWithBrowser") {
    if (auto code = work.find("code"); code != work.end() && code->is_string()) {
      const std::string c = code->get<std::string>();
      if (c == "auth_request_cancelled" || c == "desktop_auth_cancelled") {
        work["outcome"] = "cancelled";
      } else if (c == "auth_request_timeout" || c == "auth_host_ready_timeout" || c == "desktop_auth_timeout" ||
                 c == "desktop_auth_expired") {
        work["outcome"] = "timeout";
      }
    }
  }
  if (auto codes = record.find("codes"); codes != record.end() && codes->is_array() && !codes->empty()) {
    work["providerCode"] = codes->front();
  }
  nlohmann::json cleaned = nlohmann::json::object();
  for (std::string_view key : textKeys) {
    auto it = work.find(std::string(key));
    if (it != work.end() && it->is_string() && isDiagnosticText(it->get<std::string>()))
      cleaned[std::string(key)] = *it;
  }
  for (std::string_view key : numberKeys) {
    auto it = work.find(std::string(key));
    if (it == work.end()) continue;
    if (auto n = diagnosticNumber(*it)) cleaned[std::string(key)] = *n;
  }
  return cleaned;
}

std::string serializeAuthDiagnostic(const nlohmann::json& cleaned) {
  return cleaned.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

NativeAuthDiagnostic nativeAuthDiagnosticOf(const nlohmann::json& cleaned) {
  auto text = [&](const char* key) { return cleaned.contains(key) ? cleaned[key].get<std::string>() : std::string(); };
  auto number = [&](const char* key) { return cleaned.contains(key) ? cleaned[key].get<std::uint64_t>() : 0; };
  NativeAuthDiagnostic d;
  d.phase = text("phase");
  d.code = text("code");
  d.providerCode = text("providerCode");
  d.failure = text("failure");
  d.operation = text("operation");
  d.outcome = text("outcome");
  d.requestId = number("requestId");
  d.durationMs = number("durationMs");
  d.status = number("status");
  d.stage = text("stage");
  return d;
}

std::u16string browserLikeUserAgent(std::u16string_view defaultAgent, std::u16string_view appAgent) {
  const auto open = defaultAgent.find(u'(');
  if (open != std::u16string_view::npos) {
    const auto close = defaultAgent.find(u')', open);
    if (close != std::u16string_view::npos) {
      return u"Mozilla/5.0 " + std::u16string(defaultAgent.substr(open, close - open + 1)) + u" Gecko/20100101 " +
             std::u16string(appAgent);
    }
  }
  return std::u16string(appAgent);
}

std::string newGenerationToken() {
  std::array<std::uint8_t, 32> bytes{};
  if (!platform::crypto::fillRandom(bytes).ok()) {
    throw platform::winui::hresult_error(platform::hr::fail, u"Random generator failed");
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string token;
  token.reserve(64);
  for (std::uint8_t b : bytes) {
    token.push_back(hex[b >> 4]);
    token.push_back(hex[b & 15]);
  }
  return token;
}

std::optional<ScriptExceptionRecord> readScriptException(std::u16string_view parametersJson,
                                                         std::string_view pagePrefix) {
  if (parametersJson.size() > 131072) return std::nullopt;
  const auto utf8 = platform::utf16ToUtf8(parametersJson);
  if (!utf8) return std::nullopt;
  const nlohmann::json params = nlohmann::json::parse(*utf8, nullptr, false);
  if (!params.is_object()) return std::nullopt;
  auto details = params.find("exceptionDetails");
  if (details == params.end() || !details->is_object()) return std::nullopt;
  std::string url;
  if (auto u = details->find("url"); u != details->end() && u->is_string()) url = u->get<std::string>();
  if (url.empty()) {
    auto trace = details->find("stackTrace");
    if (trace != details->end() && trace->is_object()) {
      auto frames = trace->find("callFrames");
      if (frames != trace->end() && frames->is_array() && !frames->empty() && frames->front().is_object()) {
        auto u = frames->front().find("url");
        if (u != frames->front().end() && u->is_string()) url = u->get<std::string>();
      }
    }
  }
  if (!startsWithAsciiNoCase(url, pagePrefix) || !url.ends_with(".js")) return std::nullopt;
  const std::string relative = url.substr(pagePrefix.size());
  if (relative.empty() || relative.find("..") != std::string::npos) return std::nullopt;
  for (char c : relative) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '.' || c == '/' || c == '-';
    if (!ok) return std::nullopt;
  }
  std::uint32_t hash = 0x811C9DC5u;
  for (unsigned char c : relative) {
    hash ^= c;
    hash *= 16777619u;
  }
  std::string kindName;
  if (auto ex = details->find("exception"); ex != details->end() && ex->is_object()) {
    if (auto cls = ex->find("className"); cls != ex->end() && cls->is_string()) {
      const std::string name = cls->get<std::string>();
      if (!name.empty() && name != "Error") kindName = name;
    }
  }
  if (kindName.empty()) {
    std::string text;
    if (auto t = details->find("text"); t != details->end() && t->is_string()) text = t->get<std::string>();
    if (text.starts_with("Uncaught ")) text.erase(0, 9);
    if (text.starts_with("(in promise) ")) text.erase(0, 13);
    kindName = text.substr(0, text.find(':'));
  }
  ScriptExceptionRecord record;
  // The browser's zero-based position, one-based; the largest number stays the largest (adding
  // one to it would overflow).
  auto position = [&](const char* key) -> std::int64_t {
    auto it = details->find(key);
    const std::int64_t value = (it != details->end() && it->is_number_integer()) ? it->get<std::int64_t>() : 0;
    return value == INT64_MAX ? value : value + 1;
  };
  record.line = position("lineNumber");
  record.column = position("columnNumber");
  record.scriptId = static_cast<std::int64_t>(hash & 0x7FFFFFFFu);
  record.kind = kindName == "ReferenceError" ? 1 : kindName == "TypeError" ? 2 : kindName == "SyntaxError" ? 3 : 0;
  return record;
}

}  // namespace murmurquill
