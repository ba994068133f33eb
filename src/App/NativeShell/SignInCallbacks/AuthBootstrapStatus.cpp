#include "App/NativeShell/SignInCallbacks/AuthBootstrapStatus.h"

#include <nlohmann/json.hpp>

namespace murmurquill {

std::optional<AuthBootstrapStatus> parseAuthBootstrapStatus(std::string_view text) {
  const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  if (!document.is_object()) return std::nullopt;
  const auto completed = document.find("bootstrapCompleted");
  if (completed == document.end() || !completed->is_boolean()) return std::nullopt;
  AuthBootstrapStatus status;
  status.completed = completed->get<bool>();
  if (!status.completed) return status;
  const auto succeeded = document.find("bootstrapSucceeded");
  if (succeeded == document.end() || !succeeded->is_boolean()) return std::nullopt;
  status.succeeded = succeeded->get<bool>();
  return status;
}

}  // namespace murmurquill
