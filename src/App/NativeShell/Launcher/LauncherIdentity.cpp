#include "App/NativeShell/Launcher/LauncherIdentity.h"

#include <algorithm>
#include <map>
#include <stdexcept>

#include "Services/Foundation/Text/Identifiers.h"
#include "platform/core/Utf.h"

namespace murmurquill {
namespace {

// Names order as the system's block does: by UTF-16 code units. A name that is not UTF-8 orders by
// its bytes widened one to a unit.
std::u16string orderKey(const std::string& name) {
  if (auto wide = platform::utf8ToUtf16(name)) return *wide;
  return std::u16string(name.begin(), name.end());
}

struct ByUtf16Units {
  bool operator()(const std::string& a, const std::string& b) const { return orderKey(a) < orderKey(b); }
};

}  // namespace

std::string queryProcessCreationTime(const platform::process::ProcessHandle& process) {
  const auto created = process.creationFileTime();
  if (!created) throw std::runtime_error("Process identity unavailable");
  return std::to_string(*created);
}

std::vector<std::string> buildAdoptionEnvironment(const std::vector<std::string>& environment,
                                                  platform::process::ProcessId applicationPid,
                                                  const std::string& applicationCreated, const std::string& nonce,
                                                  const std::string& runtimeJob) {
  std::map<std::string, std::string, ByUtf16Units> entries;
  for (const auto& entry : environment) {
    const auto equals = entry.find('=', 1);
    if (entry.empty() || equals == std::string::npos) continue;
    entries.insert_or_assign(entry.substr(0, equals), entry.substr(equals + 1));
  }
  entries.insert_or_assign("MURMURQUILL_ADOPT_PID", std::to_string(applicationPid));
  entries.insert_or_assign("MURMURQUILL_ADOPT_CREATED", applicationCreated);
  entries.insert_or_assign("MURMURQUILL_ADOPT_NONCE", nonce);
  entries.insert_or_assign("MURMURQUILL_RUNTIME_JOB", runtimeJob);
  std::vector<std::string> block;
  block.reserve(entries.size());
  for (const auto& [name, value] : entries) block.push_back(name + "=" + value);
  return block;
}

std::string newAdoptionNonce() {
  std::string text = formatUuid(randomUuid());
  text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
  return text;
}

platform::process::ProcessHandle startAdoptionLauncher(const platform::process::OpenedExecutable& launcher,
                                                       platform::process::ProcessId applicationPid,
                                                       const std::string& applicationCreated, const std::string& nonce,
                                                       const std::string& runtimeJob) {
  const auto environment = platform::process::currentEnvironmentBlock();
  if (!environment) throw std::runtime_error("Unable to read process environment");
  const auto block = buildAdoptionEnvironment(*environment, applicationPid, applicationCreated, nonce, runtimeJob);
  auto started = platform::process::startOutsideJob(launcher, block, launcher.path().parent_path());
  if (!started) throw std::runtime_error("Unable to start adoption Launcher outside runtime group");
  return std::move(*started);
}

}  // namespace murmurquill
