// An application for the launcher's program tests, installed in place of MurmurQuill.exe. It
// writes what it was handed to "<MQ_SCRIPTED_APP_DIR>/run-<pid>.json" (its arguments, the hand-off
// variables, whether it is a member of the run's job, and the launcher's handshake answer), then
// acts as MQ_SCRIPTED_APP_MODE says:
//   "ready" (default): hand-shakes on protocol 3, reports ready, and on SIGTERM announces its
//                      exit and ends with 0;
//   "silent":          hand-shakes and never reports ready;
//   "install-update":  as "ready", then waits (up to 30 s) for the launcher's state to say
//                      "readyToInstall", asks it to install that update, records both answers,
//                      announces its exit and ends with 0, as the update button does. With
//                      MQ_SCRIPTED_APP_UPDATE_FROM set, only a run of that active version does so;
//                      a run of another version (the one the update started) acts as "ready",
//                      instead of waiting the 30 s for an offer that will not come;
//   "unready-exit":    hand-shakes, stamps "native.started" and "bootstrap.started" into the run's
//                      start-up table, never reports ready, lets its launcher's collector look
//                      at its threads (PR_SET_PTRACER) while it waits in `waitUnready`, and after
//                      MQ_SCRIPTED_APP_EXIT_AFTER_MS, once no collector of its run is left that
//                      the launcher has not seen end (at most 60 s more), announces its exit and
//                      ends with 3;
//   "slow-ready":      as "unready-exit", but once its launcher's collector wrote the run's
//                      first snapshot (state/startup-evidence/<run id>.json; at most 60 s) it
//                      reports ready and goes on as "ready" (its run file is written then);
//   "start-failure":   hand-shakes and, once its run file is written, ends with 3 at once,
//                      neither reporting ready nor announcing its exit: a release that is broken
//                      at start, which its launcher must roll back;
//   "adopts":          hand-shakes and does not report ready; once its launcher has ended and
//                      the file "<MQ_SCRIPTED_APP_DIR>/adopt-<pid>" exists (at most 60 s each), it
//                      starts the installation's launcher to adopt it, as the application does
//                      when its launcher is lost, hand-shakes with that launcher and reports
//                      ready to it (its run file is written again then, with "adoptedBy" and
//                      "adoptedReady"), and goes on as "ready" with it.
// It announces the backend environment it runs for as the application does: the last
// "--murmurquill-environment=" of its arguments, else MURMURQUILL_BACKEND_ENVIRONMENT, else
// "production".
// It ends by itself after two minutes, should a test leave it behind.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "App/Startup/StartupMilestones.h"
#include "platform/core/Clock.h"
#include "platform/core/ClockWaits.h"
#include "platform/core/Thread.h"
#include "platform/core/Utf.h"
#include "platform/ipc/NamedPipe.h"
#include "platform/process/ChildProcess.h"
#include "platform/process/DetachedStart.h"
#include "platform/process/JobObject.h"
#include "platform/process/ProcessInfo.h"
#include "platform/registry/Registry.h"

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
namespace ipc = murmurquill::platform::ipc;

std::atomic<bool> stopRequested{false};

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

json request(ipc::PipeConnection& pipe, ipc::CancelEvent& cancel, std::string& buffer, const std::string& id,
             const std::string& method, json params) {
  const std::string line = json{{"id", id}, {"method", method}, {"params", std::move(params)}}.dump() + "\n";
  if (!pipe.write(line, 5000ms, cancel).ok()) return json();
  for (;;) {
    const auto end = buffer.find('\n');
    if (end != std::string::npos) {
      json answer = json::parse(buffer.substr(0, end), nullptr, false);
      buffer.erase(0, end + 1);
      if (answer.is_object() && answer.value("id", "") == id) return answer;
      continue;
    }
    // As the application's link client waits: activating an update may take up to two minutes to
    // be answered (it waits for its progress window), any other request 5 s.
    const auto bound = method == "launcher.activateUpdate" ? 120000ms : 5000ms;
    if (!pipe.read(buffer, 4096, bound, cancel).ok()) return json();
  }
}

// A named frame for the collector's stacks to find.
[[gnu::noinline]] void waitUnready(std::chrono::steady_clock::time_point until) {
  while (!stopRequested && murmurquill::platform::realSteadyNow() < until) std::this_thread::sleep_for(20ms);
}

// A start-up collector of this run that the launcher has not yet seen end: one still running
// (its command line names the run), or a child of the launcher that ended and was not yet reaped
// (a zombie keeps no command line). The launcher looks at its collector once a second, so an
// application that ended first would find the sample reported as still going, however long the
// sample had been done.
bool collectorNotYetSeenEnding(const std::string& runId) {
  const auto launcher = ::getppid();
  const auto self = ::getpid();
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos || std::stoi(name) == self) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) != 2 || parent != launcher) continue;
    std::ifstream cmdline(entry.path() / "cmdline");
    const std::string command((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    if (state == 'Z' ||
        (command.find("--startup-thread-snapshot") != std::string::npos && command.find(runId) != std::string::npos))
      return true;
  }
  return false;
}

// Gone, or ended and not yet reaped.
bool processEnded(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const auto close = line.rfind(')');
  return close == std::string::npos || line.find('Z', close) == close + 2;
}

void writeRun(const std::string& folder, const json& run) {
  const std::string path = folder + "/run-" + std::to_string(murmurquill::platform::currentProcessId()) + ".json";
  std::ofstream(path + ".tmp") << run.dump();
  std::rename((path + ".tmp").c_str(), path.c_str());
}

// Waits (bounded, real time) for what another process does, which marks no event here.
template <typename Done>
bool waitUntil(Done done, std::chrono::seconds bound) {
  const auto until = murmurquill::platform::realSteadyNow() + bound;
  while (!done()) {
    if (stopRequested || murmurquill::platform::realSteadyNow() >= until) return false;
    std::this_thread::sleep_for(25ms);
  }
  return true;
}

// As the application adopts a new launcher when its own is lost: the installation's launcher,
// started with this process's identity and a new nonce, then its link. The launcher's process
// id; 0 when it could not be started or linked.
std::uint32_t adoptLauncher(std::unique_ptr<ipc::PipeConnection>& pipe, ipc::CancelEvent& cancel, std::string& buffer,
                            std::string& nonce, std::unique_ptr<murmurquill::platform::process::ChildProcess>& launcher,
                            const std::string& environment) {
  namespace proc = murmurquill::platform::process;
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  const auto own = proc::ProcessHandle::open(murmurquill::platform::currentProcessId());
  const auto created = own ? own->creationFileTime() : std::nullopt;
  if (ec || !created) return 0;
  std::random_device random;
  nonce.clear();
  for (int i = 0; i < 32; ++i) nonce += "0123456789abcdef"[random() % 16];
  proc::ChildProcessOptions options;
  options.program = self.parent_path().parent_path().parent_path().parent_path() / "MurmurQuill.exe";
  options.environmentOverrides = {{"MURMURQUILL_ADOPT_PID", std::to_string(murmurquill::platform::currentProcessId())},
                                  {"MURMURQUILL_ADOPT_CREATED", std::to_string(*created)},
                                  {"MURMURQUILL_ADOPT_NONCE", nonce}};
  launcher = proc::ChildProcess::start(options);
  if (!launcher) return 0;
  const std::uint32_t id = launcher->id();
  const auto name = murmurquill::platform::utf8ToUtf16(
      "\\\\.\\pipe\\MurmurQuill.Launcher." + std::to_string(id) + "." + nonce);
  // The new launcher first asks the one that holds the installation to let go, and takes this
  // process's link once it has adopted it: until then it drops the connection, as the
  // application's link client finds and tries again.
  const bool linked = waitUntil(
      [&] {
        buffer.clear();
        pipe = ipc::PipeConnection::open(name.value_or(u""));
        const json answer =
            pipe ? request(*pipe, cancel, buffer, "4", "launcher.initialize",
                           {{"nonce", nonce}, {"supportedProtocolVersions", {3}}, {"backendEnvironment", environment}})
                 : json();
        if (answer.is_object() && answer.value("ok", false)) return true;
        pipe.reset();
        return false;
      },
      30s);
  return linked ? id : 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::cout << "usage: mq_launcher_scripted_application [--smoke] [--launch-at-login] [--updated]\n"
                   "         [--validation-root <folder>]\n"
                   "         [--murmurquill-environment=<name>] [murmurquill://link]\n"
                   "         [--hotkey-event=press|release]\n"
                   "A stand-in application for the launcher's tests (see the source's header).\n";
      return 0;
    }
  }
  // It takes what a launcher passes on, as the application does, and refuses the rest.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // The launcher of an installation run under a validation root hands that root on.
    if (a == "--validation-root" && i + 1 < argc) {
      ++i;
      continue;
    }
    const bool known = a == "--smoke" || a == "--launch-at-login" || a == "--updated" ||
                       a.starts_with("--murmurquill-environment=") || a.starts_with("murmurquill://") ||
                       a == "--hotkey-event=press" || a == "--hotkey-event=release";
    if (!known) {
      std::cerr << "mq_launcher_scripted_application: did not understand " << a << " (see --help)\n";
      return 2;
    }
  }
  // The environment its start names, as the application reads it.
  std::string environment =
      variable("MURMURQUILL_BACKEND_ENVIRONMENT").empty() ? "production" : variable("MURMURQUILL_BACKEND_ENVIRONMENT");
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.starts_with("--murmurquill-environment=")) environment = a.substr(std::strlen("--murmurquill-environment="));
  }
  ::signal(SIGTERM, [](int) { stopRequested = true; });
  const std::string folder = variable("MQ_SCRIPTED_APP_DIR");
  std::string mode = variable("MQ_SCRIPTED_APP_MODE").empty() ? "ready" : variable("MQ_SCRIPTED_APP_MODE");
  const std::string updateFrom = variable("MQ_SCRIPTED_APP_UPDATE_FROM");
  if (mode == "install-update" && !updateFrom.empty() &&
      variable("MURMURQUILL_LAUNCHER_ACTIVE_VERSION") != updateFrom) {
    mode = "ready";
  }
  const auto pid = murmurquill::platform::currentProcessId();

  json run;
  // The order runs started in: process ids wrap (on this machine every 32,768), so they cannot tell.
  run["startedNs"] =
      std::chrono::duration_cast<std::chrono::nanoseconds>(murmurquill::platform::realSteadyNow().time_since_epoch())
          .count();
  run["arguments"] = json::array();
  for (int i = 1; i < argc; ++i) run["arguments"].push_back(argv[i]);
  {
    // Which version's file ran, for a start that carries no launcher variables to say so.
    std::error_code ec;
    run["image"] = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  }
  for (const char* name :
       {"MURMURQUILL_LAUNCHER_PIPE", "MURMURQUILL_LAUNCHER_NONCE", "MURMURQUILL_LAUNCHER_ACTIVE_VERSION",
        "MURMURQUILL_RUNTIME_JOB", "MURMURQUILL_LAUNCHER_PID", "MURMURQUILL_LAUNCHER_CREATED",
        "MURMURQUILL_RECOVERY_LAUNCH", "MURMURQUILL_INSTALL_CONTEXT"}) {
    if (const char* value = std::getenv(name)) run["environment"][name] = value;
  }
  const std::string job = variable("MURMURQUILL_RUNTIME_JOB");
  auto opened = job.empty() ? std::nullopt
                            : murmurquill::platform::process::JobObject::openForQuery(
                                  murmurquill::platform::utf8ToUtf16(job).value_or(u""));
  run["jobMember"] = opened && opened->contains(pid);
  // As the application does, the run keeps its own record beside the launcher's, which an
  // adopting launcher checks (versions/<v>/app/MurmurQuill.exe under the installation root).
  if (run["jobMember"].get<bool>()) {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    const auto state = self.parent_path().parent_path().parent_path().parent_path() / "state";
    if (!ec && std::filesystem::is_directory(state)) {
      std::ofstream(state / "main-recovery.json") << json{{"schemaVersion", 1}, {"runId", job}, {"intent", "running"}}.dump();
    }
  }

  ipc::CancelEvent cancel;
  std::unique_ptr<ipc::PipeConnection> pipe;
  const auto until = murmurquill::platform::realSteadyNow() + 5s;
  // As the application does, only a member of the run's job talks to the launcher: a start the
  // launcher forwarded runs outside it, and would only wait out the link's time-outs.
  const bool member = run["jobMember"].get<bool>();
  while (member && !pipe && murmurquill::platform::realSteadyNow() < until) {
    pipe = ipc::PipeConnection::open(
        murmurquill::platform::utf8ToUtf16(variable("MURMURQUILL_LAUNCHER_PIPE")).value_or(u""));
    if (!pipe) std::this_thread::sleep_for(25ms);
  }
  std::string buffer;
  const std::string nonce = variable("MURMURQUILL_LAUNCHER_NONCE");
  if (mode == "slow-ready") {
    if (pipe) {
      run["initialize"] =
          request(*pipe, cancel, buffer, "1", "launcher.initialize",
                  {{"nonce", nonce}, {"supportedProtocolVersions", {3}}, {"backendEnvironment", environment}});
    }
    (void)murmurquill::platform::process::allowInspectionBy(
        static_cast<murmurquill::platform::process::ProcessId>(::getppid()));
    murmurquill::StartupMilestones milestones;
    milestones.attach(job, pid, murmurquill::platform::registry::currentUserHive());
    milestones.record("native.started", 0, -1);
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    const auto snapshot = self.parent_path().parent_path().parent_path().parent_path() / "state" /
                          "startup-evidence" / (job.substr(job.rfind('.') + 1) + ".json");
    const auto bound = murmurquill::platform::realSteadyNow() + 60s;
    while (!std::filesystem::exists(snapshot, ec) && murmurquill::platform::realSteadyNow() < bound) {
      waitUnready(murmurquill::platform::realSteadyNow() + 20ms);
    }
    if (pipe) run["ready"] = request(*pipe, cancel, buffer, "2", "launcher.applicationReady", {{"nonce", nonce}});
  } else if (pipe) {
    run["serverPid"] = pipe->peerProcessId();
    run["initialize"] =
        request(*pipe, cancel, buffer, "1", "launcher.initialize",
                {{"nonce", nonce}, {"supportedProtocolVersions", {3}}, {"backendEnvironment", environment}});
    if (mode == "ready" || mode == "install-update")
      run["ready"] = request(*pipe, cancel, buffer, "2", "launcher.applicationReady", {{"nonce", nonce}});
    if (mode == "adopts") {
      writeRun(folder, run);
      const auto launcherPid = static_cast<pid_t>(std::atoi(variable("MURMURQUILL_LAUNCHER_PID").c_str()));
      std::string adoptionNonce;
      std::unique_ptr<murmurquill::platform::process::ChildProcess> adopter;
      const std::string go = folder + "/adopt-" + std::to_string(pid);
      if (waitUntil([&] { return processEnded(launcherPid); }, 60s) &&
          waitUntil([&] { return std::filesystem::exists(go); }, 60s)) {
        pipe.reset();
        buffer.clear();
        if (const auto adopted = adoptLauncher(pipe, cancel, buffer, adoptionNonce, adopter, environment)) {
          run["adoptedBy"] = adopted;
          run["adoptedReady"] =
              request(*pipe, cancel, buffer, "5", "launcher.applicationReady", {{"nonce", adoptionNonce}});
        }
      }
      // Letting go of the handle leaves the launcher running: it supervises this process.
    }
    if (mode == "install-update") {
      const auto bound = murmurquill::platform::realSteadyNow() + 30s;
      int id = 10;
      while (murmurquill::platform::realSteadyNow() < bound) {
        const json state = request(*pipe, cancel, buffer, std::to_string(++id), "launcher.getState", json::object());
        if (state.is_object() && state["result"].value("kind", "") == "readyToInstall") {
          run["updateState"] = state["result"];
          run["activation"] =
              request(*pipe, cancel, buffer, std::to_string(++id), "launcher.activateUpdate", {{"relaunch", true}});
          break;
        }
        std::this_thread::sleep_for(100ms);
      }
    }
  }
  writeRun(folder, run);
  // As the application does, a start for a hotkey event outside the run hands the event to the
  // running instance and ends.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (!member && (a == "--hotkey-event=press" || a == "--hotkey-event=release")) return 0;
  }
  if (mode == "start-failure") return 3;
  if (mode == "unready-exit") {
    (void)murmurquill::platform::process::allowInspectionBy(
        static_cast<murmurquill::platform::process::ProcessId>(::getppid()));
    murmurquill::StartupMilestones milestones;
    milestones.attach(job, pid, murmurquill::platform::registry::currentUserHive());
    milestones.record("native.started", 0, -1);
    milestones.record("bootstrap.started", 1, -1);
    const auto after = std::chrono::milliseconds(std::atoll(variable("MQ_SCRIPTED_APP_EXIT_AFTER_MS").c_str()));
    waitUnready(murmurquill::platform::realSteadyNow() + after);
    // The exit comes after the sample, however slow a loaded machine makes it (at most 60 s more).
    const auto bound = murmurquill::platform::realSteadyNow() + 60s;
    const std::string runId = job.substr(job.rfind('.') + 1);
    while (!stopRequested && collectorNotYetSeenEnding(runId) && murmurquill::platform::realSteadyNow() < bound) {
      waitUnready(murmurquill::platform::realSteadyNow() + 20ms);
    }
    if (pipe) request(*pipe, cancel, buffer, "3", "launcher.setExitIntent", {{"runId", job}});
    return 3;
  }
  if (run.contains("activation")) {
    request(*pipe, cancel, buffer, "3", "launcher.setExitIntent", {{"runId", job}});
    return 0;
  }
  const auto end = murmurquill::platform::realSteadyNow() + 120s;
  while (!stopRequested && murmurquill::platform::realSteadyNow() < end) std::this_thread::sleep_for(20ms);
  if (stopRequested && pipe) {
    request(*pipe, cancel, buffer, "3", "launcher.setExitIntent", {{"runId", job}});
  }
  return 0;
}
