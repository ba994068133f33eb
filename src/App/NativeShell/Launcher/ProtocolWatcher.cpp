#include "App/NativeShell/Launcher/ProtocolWatcher.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/core/Clock.h"
#include "platform/core/ClockWaits.h"
#include "platform/core/Thread.h"
#include "platform/core/Utf.h"
#include "platform/fs/FileReplace.h"
#include "platform/process/ChildProcess.h"
#include "platform/process/CommandLine.h"

namespace murmurquill {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The ready file's "ready" member; nullopt while the file cannot be read or parsed yet.
std::optional<bool> readReady(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return parseProtocolWatcherReady(text.str());
}

}  // namespace

std::optional<bool> parseProtocolWatcherReady(std::string_view text) {
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  auto it = json.find("ready");
  if (it == json.end()) return false;
  if (!it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

std::string protocolWatcherRequestName(std::uint32_t processId, std::uint64_t createdAt) {
  return "protocol-guard-" + std::to_string(processId) + "-" + std::to_string(createdAt) + ".json";
}

std::string protocolWatcherRequestJson(const std::string& commandLine, std::uint64_t createdAt, std::uint32_t processId,
                                       const fs::path& readyPath) {
  nlohmann::json request = nlohmann::json::object();
  request["commandLine"] = commandLine;
  request["createdAt"] = createdAt;
  request["processId"] = processId;
  request["readyPath"] = readyPath.string();
  return request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void startProtocolWatcher(const fs::path& watcher, const fs::path& stateRoot) {
  if (!watcher.is_absolute() || !fs::is_regular_file(watcher)) throw std::runtime_error("Missing protocol watcher");
  const std::uint32_t pid = platform::currentProcessId();
  auto created = platform::processCreationFileTime();
  if (!created) throw std::runtime_error("Process identity unavailable");
  const std::string base = "protocol-guard-" + std::to_string(pid) + "-" + std::to_string(*created);
  const fs::path requestPath = stateRoot / (base + ".json");
  const fs::path readyPath = stateRoot / (base + ".ready.json");
  // Earlier runs' requests are named by their process: a request write killed mid-way left a temp
  // sibling no later run would write again.
  platform::fs::removeAbandonedReplaceTemporaries(
      stateRoot, [](std::string_view target) { return target.starts_with("protocol-guard-"); });

  std::string commandLine;
  if (auto line = platform::process::currentCommandLine()) commandLine = platform::utf16ToUtf8(*line).value_or("");
  if (platform::fs::replaceFileDurably(
          requestPath, protocolWatcherRequestJson(commandLine, *created, pid, readyPath)) != platform::win32::success) {
    throw std::runtime_error("Protocol watcher input unavailable");
  }

  // Its own session and process group: the watcher outlives a Ctrl+C in our terminal, a signal to
  // our process group and the job we may run in.
  platform::process::ChildProcessOptions options;
  options.program = watcher;
  options.arguments = {"-RequestPath", requestPath.string()};
  options.newSession = true;
  auto process = platform::process::ChildProcess::start(options);
  if (!process) throw std::runtime_error("Protocol watcher could not start outside the debugger Job");

  // A bound on waiting for another process, in real time.
  const auto deadline = platform::realSteadyNow() + 10000ms;
  std::optional<bool> ready;
  while (true) {
    if (fs::exists(readyPath)) {
      ready = readReady(readyPath);
      if (ready) break;
      std::this_thread::sleep_for(10ms);  // a half-written file: look again shortly
    } else if (process->waitFor(10ms)) {
      // The watcher ended: one last look, since it may have reported just before it ended.
      if (fs::exists(readyPath)) ready = readReady(readyPath);
      break;
    }
    if (platform::realSteadyNow() >= deadline) break;
  }
  if (!ready.value_or(false)) throw std::runtime_error("Protocol watcher did not become ready");
}

}  // namespace murmurquill
