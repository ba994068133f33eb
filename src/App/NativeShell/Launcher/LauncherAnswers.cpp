#include "App/NativeShell/Launcher/LauncherAnswers.h"

#include <nlohmann/json.hpp>

namespace murmurquill {

using json = nlohmann::json;

std::optional<json> takeLauncherAnswer(std::string& buffer, std::string_view id) {
  for (auto end = buffer.find('\n'); end != std::string::npos; end = buffer.find('\n')) {
    const std::string text = buffer.substr(0, end);
    buffer.erase(0, end + 1);
    const json answer = json::parse(text);
    if (!answer.is_object()) throw std::runtime_error("Launcher answer is not an object");
    const auto idIt = answer.find("id");
    const std::string answerId = idIt == answer.end() ? std::string() : idIt->get<std::string>();
    if (answerId != id) continue;  // a launcher event line, or a stale answer
    const auto ok = answer.find("ok");
    if (ok == answer.end() || !ok->get<bool>()) throw LauncherRejected("Launcher request rejected");
    return answer.at("result");
  }
  return std::nullopt;
}

std::string checkLauncherHandshake(const json& result, std::uint32_t launcherProcessId, const std::string& created,
                                   const std::string& runtimeJob) {
  if (result.at("protocolVersion") != json(3) || result.at("pid") != json(launcherProcessId) ||
      result.at("created") != json(created) || result.at("runId") != json(runtimeJob)) {
    throw std::runtime_error("Launcher run identity mismatch");
  }
  return result.at("runId").get<std::string>();
}

std::string checkLauncherLinkAnswer(std::string_view answer, std::uint32_t serverProcessId,
                                    const std::string& serverCreated) {
  const json document = json::parse(answer, nullptr, false);
  const auto field = [&](const char* name) {
    if (!document.is_object()) return json();
    const auto it = document.find(name);
    return it == document.end() ? json() : *it;
  };
  const json pid = field("pid"), created = field("created"), nonce = field("nonce");
  const bool valid = pid.is_number_unsigned() && pid.get<std::uint64_t>() == serverProcessId && created.is_string() &&
                     created.get<std::string>() == serverCreated && nonce.is_string() &&
                     nonce.get<std::string>().size() == 32 &&
                     nonce.get<std::string>().find_first_not_of("0123456789abcdef") == std::string::npos;
  if (!valid) throw std::runtime_error("Launcher link answer mismatch");
  return nonce.get<std::string>();
}

}  // namespace murmurquill
