#pragma once
// The host's pure text rules: diagnostic cleaning, the page's user agent, the generation token
// and the reading of the page's script exceptions.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "App/NativeShell/Auth/NativeClerkHostObserver.h"

namespace murmurquill {

// The record that leaves the host for `record` (an object; anything else: nullopt): the
// desktop-browser outcome rule, "codes"[0] as "providerCode", then only the listed keys whose
// values pass (texts of at most 96 characters of [A-Za-z0-9._]; integers 0..2^53 - 1).
std::optional<nlohmann::json> cleanAuthDiagnostic(const nlohmann::json& record);
// Compact, keys sorted.
std::string serializeAuthDiagnostic(const nlohmann::json& cleaned);
NativeAuthDiagnostic nativeAuthDiagnosticOf(const nlohmann::json& cleaned);

// "Mozilla/5.0 " + the default's first parenthesised part + " Gecko/20100101 " + `appAgent`;
// `appAgent` alone when the default has none.
std::u16string browserLikeUserAgent(std::u16string_view defaultAgent, std::u16string_view appAgent);

// 32 random bytes as 64 lowercase hexadecimal characters; a failing generator raises
// winui::hresult_error E_FAIL.
std::string newGenerationToken();

struct ScriptExceptionRecord {
  std::int64_t line = 0;    // lineNumber + 1
  std::int64_t column = 0;  // columnNumber + 1
  std::int64_t scriptId = 0;
  std::int64_t kind = 0;  // ReferenceError 1, TypeError 2, SyntaxError 3, else 0
};

// A "Runtime.exceptionThrown" event of one of the page's own scripts under `pagePrefix` (the page
// URL up to its last "/"); nullopt for anything else (too long, another script, unreadable).
std::optional<ScriptExceptionRecord> readScriptException(std::u16string_view parametersJson,
                                                         std::string_view pagePrefix);

}  // namespace murmurquill
