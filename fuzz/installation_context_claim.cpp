// The installation context the installer leaves for the launcher ("state/installation-context.json"),
// as the launcher claims it into the launch context of its first start. The input is the file.
//
// Besides memory and undefined-behaviour faults, a finding is: an exception leaving the claim; the
// file or its claimed copy left behind; a launch context that gained anything but the two ids,
// "created" and accepted web attribution, or gained ids of the wrong form; a context the
// application refuses once the launcher has published it.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "FuzzScratch.h"
#include "Services/Analytics/Client/LaunchContext.h"
#include "launcher/Analytics/LaunchAnalytics.h"
#include "platform/core/Thread.h"

namespace {

[[noreturn]] void finding(const char* what, const std::string& detail) {
  std::fprintf(stderr, "installation_context_claim: %s: %s\n", what, detail.c_str());
  std::abort();
}

bool isId(const nlohmann::json& value) {
  if (!value.is_string() || value.get_ref<const std::string&>().size() != 36) return false;
  for (const char c : value.get_ref<const std::string&>()) {
    if (!std::isxdigit(static_cast<unsigned char>(c)) && c != '-') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fs = std::filesystem;
  using namespace murmurquill;
  static const fs::path root = fuzz::makeScratchFolder("installation-context");
  fs::create_directories(root / "state");
  const fs::path file = root / "state" / "installation-context.json";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  nlohmann::json context = {{"schemaVersion", 1}};
  try {
    launcher::claimInstallationContext(root, context);
  } catch (const std::exception& e) {
    finding("an exception left the claim", e.what());
  }
  if (fs::exists(file) || fs::exists(fs::path(file) += ".claimed")) finding("a file was left behind", "");
  for (const auto& [key, value] : context.items()) {
    if (key == "schemaVersion") continue;
    if (key == "install_flow_id" || key == "attempt_id") {
      if (!isId(value)) finding("an id of the wrong form", key);
    } else if (key == "created") {
      if (!value.is_number()) finding("a created that is no number", value.dump());
    } else if (!key.starts_with("web_") || !value.is_string() ||
               !isValidLaunchContextValue(key, value.get<std::string>())) {
      finding("a member the claim must not add", key);
    }
  }
  if (context.size() > 1 && !(context.contains("install_flow_id") && context.contains("attempt_id"))) {
    finding("installation fields without both ids", context.dump());
  }
  // Published as the launcher does, the application takes it.
  context["app_run_id"] = "Local\\MurmurQuill.Runtime.0123456789abcdef0123456789abcdef";
  context["launcherPid"] = platform::currentProcessId();
  context["launch_trigger"] = "installer";
  const auto read =
      readLaunchContextProperties(context.dump(-1, ' ', true), std::to_string(platform::currentProcessId()),
                                  context["app_run_id"].get<std::string>());
  if (read.empty()) finding("the application refused the published context", context.dump());
  return 0;
}
