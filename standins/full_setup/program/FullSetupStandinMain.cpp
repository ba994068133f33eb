// The full setup stand-in. Modes, by the first argument:
//
//   /S /murmurquillBootstrapper=1 /murmurquillInstallRecord=<result.ini>
//       installs: copies this file to <root>/MurmurQuill.exe and
//       <root>/versions/1.2.3/app/MurmurQuill.exe, writes "state/activation.json" and
//       "launcher-version.json", registers "InstallLocation", and writes the result file for the
//       attempt named in "<result.ini>.identity". <root> is MURMURQUILL_FULL_SETUP_ROOT, else
//       "MurmurQuill/Programs" in the local data folder.
//   /S /murmurquillBootstrapper=1 /murmurquillLauncherMaintenance=1 /murmurquillInstallRecord=<file>
//      /murmurquillWaitForAppPid=<n> /murmurquillWaitForLauncherPid=<n> /D=<root>
//       the installation step of a launcher self-upgrade: installs as above into <root>; with
//       MURMURQUILL_FULL_SETUP_LAUNCHER it waits for both processes to end and replaces only the
//       launcher of <root> with that program, keeping the installed versions and their state.
//   /S --force-run /murmurquillLauncherMaintenance=1 /murmurquillWaitForAppPid=<n>
//      /murmurquillWaitForLauncherPid=<n> [/murmurquillProgressReadyEvent="<name>"] /D=<root>
//       started by a launcher that upgrades itself. With the event name: when
//       MURMURQUILL_FULL_SETUP_MAINTENANCE_UI names the online installer, starts it in maintenance
//       mode for <root> and this file (it shows the progress and runs this file again for the
//       installation step); otherwise plays that part itself: sets the event, waits for ".go"
//       (or ".cancel", which ends it with 1), waits for both processes to end, replaces the
//       launcher as above and starts it with --murmurquill-installation-startup.
//       MURMURQUILL_FULL_SETUP_MAINTENANCE "hidden" never sets the event, "exit" ends at once
//       with 1; MURMURQUILL_FULL_SETUP_TRACE names a file that gets one line per step.
//   --murmurquill-installation-startup | -open | -retry
//       the launcher: starts the active version's application in a runtime job, records it as
//       ready in "state/recovery.json", and runs until the application ends.
//   --application      the application: runs until it is ended.
//   --linger <ms>      a helper that the setup leaves behind for a while.
//
// Scripted by the environment (tests): MURMURQUILL_FULL_SETUP_RESULT "success" (default),
// "failure", "cancelled", "none" (no result file) or "other-attempt"; MURMURQUILL_FULL_SETUP_EXIT
// the setup's exit code; MURMURQUILL_FULL_SETUP_HELPER_MS a lingering helper; MURMURQUILL_FULL_SETUP_HANG
// a setup that never ends; MURMURQUILL_FULL_SETUP_KEEP_CONTEXT a folder that gets copies of the
// context files; MURMURQUILL_FULL_SETUP_PROTOCOL the launcher protocol (default 3);
// MURMURQUILL_STANDIN_LAUNCHER_EXIT a launcher that exits at once with that code;
// MURMURQUILL_STANDIN_LAUNCHER_NOT_READY a launcher that never reports readiness;
// MURMURQUILL_FULL_SETUP_REPORTER the install reporter, run as the real setup runs it: "started"
// before installing and the result word after, each with the record path as the context path.
// MURMURQUILL_FULL_SETUP_CRASH_HELPER the crash record helper program, installed beside the
// launcher as its crash record plug-in "MurmurQuill.Wer.dll" (as the real setup ships it).

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <array>

#include "platform/core/KnownFolders.h"
#include "platform/crypto/Random.h"
#include "platform/fs/ProfileStrings.h"
#include "platform/process/ChildProcess.h"
#include "platform/process/JobObject.h"
#include "platform/process/ProcessInfo.h"
#include "platform/sync/NamedSignalEvent.h"
#include "platform/registry/Registry.h"

namespace fs = std::filesystem;
using namespace murmurquill;

namespace {

constexpr const char* kVersion = "1.2.3";
constexpr const char* kRegistryKey = "Software\\7a3e51d2-90bf-5c14-a86e-2f0b9c47d315";

std::string env(const char* name, std::string fallback = {}) {
  const char* value = std::getenv(name);
  return value && *value ? std::string(value) : fallback;
}

void writeText(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
}

[[noreturn]] void waitForever() {
  while (true) ::pause();
}

void trace(const std::string& line) {
  const std::string file = env("MURMURQUILL_FULL_SETUP_TRACE");
  if (file.empty()) return;
  std::ofstream(file, std::ios::app) << line << "\n";
}

std::uint32_t pidArgument(const std::string& argument, const std::string& prefix) {
  if (!argument.starts_with(prefix)) throw std::runtime_error("expected " + prefix);
  return static_cast<std::uint32_t>(std::stoul(argument.substr(prefix.size())));
}

// A self-upgrade replaces the launcher the old one ran from: the application and the old
// launcher end first, and the new file is moved into place so nothing reads a half-written one.
void replaceLauncher(const fs::path& root, const fs::path& launcher, std::uint32_t appPid, std::uint32_t launcherPid) {
  for (const auto pid : {appPid, launcherPid}) {
    if (pid != 0) (void)platform::process::waitForProcessEnd(pid, std::chrono::seconds(60));
  }
  const fs::path target = root / "MurmurQuill.exe";
  const fs::path next = root / "MurmurQuill.exe.new";
  fs::copy_file(launcher, next, fs::copy_options::overwrite_existing);
  fs::permissions(next, fs::perms::owner_all, fs::perm_options::add);
  fs::rename(next, target);
  if (!fs::exists(root / "launcher-version.json")) {
    writeText(root / "launcher-version.json", nlohmann::json{{"protocolVersion", 3}}.dump());
  }
  trace("installed " + launcher.string());
}

// Started by a launcher that upgrades itself; see the usage at the top.
int launcherMaintenance(int argc, char** argv) {
  const std::uint32_t appPid = pidArgument(argv[4], "/murmurquillWaitForAppPid=");
  const std::uint32_t launcherPid = pidArgument(argv[5], "/murmurquillWaitForLauncherPid=");
  std::string event;
  if (argc == 8) {
    const std::string prefix = "/murmurquillProgressReadyEvent=";
    const std::string argument = argv[6];
    if (!argument.starts_with(prefix)) return 2;
    event = argument.substr(prefix.size());
    if (event.size() >= 2 && event.front() == '"' && event.back() == '"') event = event.substr(1, event.size() - 2);
  }
  const std::string rootArgument = argv[argc - 1];
  if (!rootArgument.starts_with("/D=")) return 2;
  const fs::path root = rootArgument.substr(3);
  const std::string mode = env("MURMURQUILL_FULL_SETUP_MAINTENANCE", "show");
  trace("started" + std::string(event.empty() ? "" : " with events"));
  if (mode == "exit") return 1;
  const fs::path self = platform::process::currentExecutablePath();
  if (!event.empty()) {
    if (const auto ui = env("MURMURQUILL_FULL_SETUP_MAINTENANCE_UI"); !ui.empty()) {
      platform::process::ChildProcessOptions installer;
      installer.program = ui;
      installer.arguments = {
          "--maintenance", root.string(), self.string(), std::to_string(appPid), std::to_string(launcherPid), event};
      installer.newSession = true;
      auto shown = platform::process::ChildProcess::start(installer);
      if (!shown) return 1;
      trace("progress shown by the online installer");
      // The launcher waits for the window's event or for this process to end: it stays until
      // the installer has done its part.
      while (true) {
        if (const auto code = shown->waitFor(std::chrono::seconds(1))) return *code;
      }
    }
    auto base = platform::sync::NamedSignalEvent::open(event);
    auto go = platform::sync::NamedSignalEvent::open(event + ".go");
    auto cancel = platform::sync::NamedSignalEvent::open(event + ".cancel");
    if (!base.event.valid() || !go.event.valid() || !cancel.event.valid()) return 1;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    if (mode != "hidden") {
      base.event.set();
      trace("ready");
    } else {
      trace("waiting");
    }
    while (!go.event.isSignalled() && !cancel.event.isSignalled() && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (!go.event.isSignalled()) {
      trace("cancelled");
      return 1;
    }
    trace("go");
  }
  replaceLauncher(root, fs::path(env("MURMURQUILL_FULL_SETUP_LAUNCHER", self.string())), appPid, launcherPid);
  platform::process::ChildProcessOptions successor;
  successor.program = root / "MurmurQuill.exe";
  successor.arguments = {"--murmurquill-installation-startup"};
  successor.newSession = true;
  auto started = platform::process::ChildProcess::start(successor);
  if (!started) return 1;
  trace("started the new launcher " + std::to_string(started->id()));
  return 0;
}

// Runs the install reporter when one is named; its answer never changes the installation.
void report(const fs::path& record, const std::string& result, const std::string& stage,
            std::chrono::steady_clock::time_point since) {
  const std::string reporter = env("MURMURQUILL_FULL_SETUP_REPORTER");
  if (reporter.empty()) return;
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
  platform::process::ChildProcessOptions options;
  options.program = reporter;
  options.arguments = {result, record.string(), stage, "", kVersion, kVersion, std::to_string(ms)};
  if (auto child = platform::process::ChildProcess::start(options)) (void)child->waitFor(std::chrono::seconds(30));
}

int install(const std::string& recordArgument, const std::string& rootArgument = {}, std::uint32_t appPid = 0,
            std::uint32_t launcherPid = 0) {
  const std::string prefix = "/murmurquillInstallRecord=";
  if (!recordArgument.starts_with(prefix)) return 3;
  const fs::path record = recordArgument.substr(prefix.size());
  const auto began = std::chrono::steady_clock::now();
  report(record, "started", "", began);
  if (!env("MURMURQUILL_FULL_SETUP_HANG").empty()) waitForever();
  if (const auto keep = env("MURMURQUILL_FULL_SETUP_KEEP_CONTEXT"); !keep.empty()) {
    fs::create_directories(keep);
    for (const char* suffix : {".identity", ".context"}) {
      fs::copy_file(record.string() + suffix, fs::path(keep) / (record.filename().string() + suffix),
                    fs::copy_options::overwrite_existing);
    }
  }
  if (const auto ms = env("MURMURQUILL_FULL_SETUP_HELPER_MS"); !ms.empty()) {
    platform::process::ChildProcessOptions helper;
    helper.program = platform::process::currentExecutablePath();
    helper.arguments = {"--linger", ms};
    (void)platform::process::ChildProcess::start(helper);
  }
  const auto local = platform::knownFolderPath(platform::KnownFolder::localAppData);
  const fs::path root =
      rootArgument.starts_with("/D=")
          ? fs::path(rootArgument.substr(3))
          : fs::path(env("MURMURQUILL_FULL_SETUP_ROOT", local ? (*local / "MurmurQuill" / "Programs").string() : ""));
  if (root.empty() || !root.is_absolute()) return 4;
  if (const auto launcher = env("MURMURQUILL_FULL_SETUP_LAUNCHER"); !launcher.empty() && !rootArgument.empty()) {
    // A launcher's own upgrade: only the launcher changes.
    replaceLauncher(root, launcher, appPid, launcherPid);
    for (const auto& [key, value] :
         {std::pair<std::string, std::string>{"result", "success"}, {"directory", root.string()}}) {
      (void)platform::fs::writeProfileString(record, "installation", key, value);
    }
    return 0;
  }
  const fs::path self = platform::process::currentExecutablePath();
  const fs::path app = root / "versions" / kVersion / "app" / "MurmurQuill.exe";
  fs::create_directories(app.parent_path());
  fs::copy_file(self, root / "MurmurQuill.exe", fs::copy_options::overwrite_existing);
  fs::copy_file(self, app, fs::copy_options::overwrite_existing);
  if (const auto helper = env("MURMURQUILL_FULL_SETUP_CRASH_HELPER"); !helper.empty()) {
    const fs::path plugin = root / "MurmurQuill.Wer.dll";
    fs::copy_file(helper, plugin, fs::copy_options::overwrite_existing);
    fs::permissions(plugin, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
  }
  writeText(root / "state" / "activation.json",
            nlohmann::json{{"schemaVersion", 2}, {"activeVersion", kVersion}}.dump());
  writeText(root / "launcher-version.json",
            nlohmann::json{{"protocolVersion", std::stoul(env("MURMURQUILL_FULL_SETUP_PROTOCOL", "3"))}}.dump());
  (void)platform::registry::currentUserHive().setString(kRegistryKey, "InstallLocation", root.string());

  const std::string result = env("MURMURQUILL_FULL_SETUP_RESULT", "success");
  if (result != "none") {
    std::string attempt;
    if (const auto identity = platform::fs::readProfileFile(record.string() + ".identity", 65536)) {
      attempt = platform::fs::profileString(*identity, "context", "attempt_id", "", 64);
    }
    if (result == "other-attempt") attempt = "00000000-0000-0000-0000-000000000000";
    const std::string written = result == "other-attempt" ? "success" : result;
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"schemaVersion", "1"},
                                     {"attempt_id", attempt},
                                     {"result", written},
                                     {"version", kVersion},
                                     {"directory", root.string()}}) {
      (void)platform::fs::writeProfileString(record, "installation", key, value);
    }
  }
  report(record, result == "failure" || result == "cancelled" ? result : "success", "finish", began);
  return std::atoi(env("MURMURQUILL_FULL_SETUP_EXIT", "0").c_str());
}

int launch() {
  if (const auto code = env("MURMURQUILL_STANDIN_LAUNCHER_EXIT"); !code.empty()) return std::atoi(code.c_str());
  const fs::path root = platform::process::currentExecutablePath().parent_path();
  std::ifstream in(root / "state" / "activation.json");
  const auto activation = nlohmann::json::parse(in, nullptr, false);
  if (activation.is_discarded() || !activation.contains("activeVersion")) return 5;
  const fs::path app = root / "versions" / activation["activeVersion"].get<std::string>() / "app" / "MurmurQuill.exe";
  std::array<std::uint8_t, 16> random{};
  (void)platform::crypto::fillRandom(random);
  std::string runId = "Local\\MurmurQuill.Runtime.";
  static constexpr char hex[] = "0123456789abcdef";
  for (const auto b : random) {
    runId.push_back(hex[b >> 4]);
    runId.push_back(hex[b & 0xF]);
  }
  std::u16string jobName(runId.begin(), runId.end());
  auto job = platform::process::JobObject::create(jobName);
  if (!job) return 6;
  platform::process::ChildProcessOptions options;
  options.program = app;
  options.arguments = {"--application"};
  auto application = platform::process::ChildProcess::start(options);
  if (!application || !job->assign(application->id())) return 7;
  if (env("MURMURQUILL_STANDIN_LAUNCHER_NOT_READY").empty()) {
    writeText(
        root / "state" / "recovery.json",
        nlohmann::json{
            {"applicationReady", true}, {"intent", "running"}, {"runId", runId}, {"applicationPid", application->id()}}
            .dump());
  }
  while (!application->waitFor(std::chrono::milliseconds(1000))) {
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string first = argc > 1 ? argv[1] : "";
  try {
    if (first == "--help") {
      std::printf(
          "usage: mq_full_setup_standin /S /murmurquillBootstrapper=1 /murmurquillInstallRecord=<file>\n"
          "       mq_full_setup_standin /S --force-run /murmurquillLauncherMaintenance=1\n"
          "           /murmurquillWaitForAppPid=<n> /murmurquillWaitForLauncherPid=<n>\n"
          "           [/murmurquillProgressReadyEvent=\"<name>\"] /D=<root>\n"
          "       mq_full_setup_standin --murmurquill-installation-startup|-open|-retry\n"
          "       mq_full_setup_standin --application | --linger <ms>\n");
      return 0;
    }
    if (first == "/S" && argc == 4 && std::string(argv[2]) == "/murmurquillBootstrapper=1") return install(argv[3]);
    if (first == "/S" && argc == 8 && std::string(argv[2]) == "/murmurquillBootstrapper=1" &&
        std::string(argv[3]) == "/murmurquillLauncherMaintenance=1") {
      return install(argv[4], argv[7], pidArgument(argv[5], "/murmurquillWaitForAppPid="),
                     pidArgument(argv[6], "/murmurquillWaitForLauncherPid="));
    }
    if (first == "/S" && (argc == 7 || argc == 8) && std::string(argv[2]) == "--force-run" &&
        std::string(argv[3]) == "/murmurquillLauncherMaintenance=1") {
      return launcherMaintenance(argc, argv);
    }
    if (first.starts_with("--murmurquill-installation-") && argc == 2) return launch();
    if (first == "--application" && argc == 2) waitForever();
    if (first == "--linger" && argc == 3) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
      return 0;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "full setup stand-in: %s\n", e.what());
    return 9;
  }
  std::fprintf(stderr, "mq_full_setup_standin: unknown arguments \"%s\" (see --help)\n", first.c_str());
  return 2;
}
