// The launch context the launcher leaves in the environment (MURMURQUILL_INSTALL_CONTEXT, with the
// launcher's pid and the run's job that name the process it is meant for), as the analytics client
// reads it into the properties of its launch and sign-in events. The input is the three values,
// separated by zero bytes (a missing part: the variable is unset).
//
// Besides memory and undefined-behaviour faults, a finding is: an exception leaving the reader (a
// context it cannot use counts as none); properties taken from a context meant for another run;
// an accepted context without "launch_trigger" or with one outside the five words; a property
// value that the property checks refuse.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Services/Analytics/Client/CommonEventProperties.h"
#include "Services/Analytics/Client/LaunchContext.h"

namespace {

[[noreturn]] void finding(const char* what, const std::string& detail) {
  std::fprintf(stderr, "launch_context: %s: %s\n", what, detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace murmurquill;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::optional<std::string>> values;
  while (values.size() < 3) {
    if (text.empty() && !values.empty()) {
      values.emplace_back();
      continue;
    }
    const auto zero = text.find('\0');
    values.emplace_back(std::string(text.substr(0, zero)));
    text.remove_prefix(zero == std::string_view::npos ? text.size() : zero + 1);
  }
  MetricProperties properties;
  try {
    properties = readLaunchContextProperties(values[0], values[1], values[2]);
  } catch (const std::exception& e) {
    finding("an exception left the reader", e.what());
  }
  if (properties.empty()) return 0;
  if (!values[2] || values[2]->empty()) finding("properties without the run's job", "");
  const auto runId = properties.find("app_run_id");
  if (runId != properties.end() && std::get<std::string>(runId->second) != *values[2]) {
    finding("properties of another run", std::get<std::string>(runId->second));
  }
  const auto trigger = properties.find("launch_trigger");
  if (trigger == properties.end() || !isLaunchTrigger(std::get<std::string>(trigger->second))) {
    finding("an accepted context without a launch trigger of the five words", "");
  }
  for (const auto& [key, value] : properties) {
    const auto* textValue = std::get_if<std::string>(&value);
    if (textValue == nullptr) finding("a property that is no text", key);
    if (key.starts_with("web_") && !isValidLaunchContextValue(key, *textValue)) finding("a refused value", key);
  }
  return 0;
}
