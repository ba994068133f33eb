/*
 * Maps a launcher result text to a cause by checking its shape step by step; whatever does not
 * fit, exceptions included, ends as unknown.
 */
#include "App/Startup/StartFailure.h"

#include <nlohmann/json.hpp>

namespace murmurquill {

StartFailureCause startFailureCauseOf(std::string_view resultText) noexcept {
  try {
    // With exceptions turned off, damaged text gives a discarded value, for which is_object() is
    // false.
    const auto result = nlohmann::json::parse(resultText, nullptr, false);
    if (!result.is_object()) return StartFailureCause::unknown;
    const auto ready = result.find("ready");
    const auto diagnostic = result.find("diagnostic");
    if (ready == result.end() || !ready->is_boolean() || ready->get<bool>()) return StartFailureCause::unknown;
    if (diagnostic == result.end() || !diagnostic->is_string()) return StartFailureCause::unknown;
    return diagnostic->get_ref<const std::string&>() == threadStartRefusedDiagnostic
               ? StartFailureCause::threadStartRefused
               : StartFailureCause::unknown;
  } catch (...) {
    return StartFailureCause::unknown;
  }
}

}  // namespace murmurquill
