// The adoption launcher of the tests. It writes the environment it received, one entry a line in
// the order given, to "adoption-environment" beside its program file, then serves the pipe named by
// its own process id and MURMURQUILL_ADOPT_NONCE for the run MURMURQUILL_RUNTIME_JOB until the
// adopted process (MURMURQUILL_ADOPT_PID) ends, at most a minute.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "App/NativeShell/Launcher/LauncherPeerTestSupport.h"
#include "platform/core/Clock.h"

extern char** environ;

int main() {
  using namespace std::chrono_literals;
  const auto folder = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  {
    std::ofstream out(folder / "adoption-environment.tmp", std::ios::trunc);
    for (char** e = environ; e && *e; ++e) out << *e << '\n';
  }
  std::filesystem::rename(folder / "adoption-environment.tmp", folder / "adoption-environment");
  const char* nonce = std::getenv("MURMURQUILL_ADOPT_NONCE");
  const char* job = std::getenv("MURMURQUILL_RUNTIME_JOB");
  const char* adopted = std::getenv("MURMURQUILL_ADOPT_PID");
  if (!nonce || !job || !adopted) return 2;
  const auto pid = static_cast<murmurquill::platform::process::ProcessId>(std::strtoul(adopted, nullptr, 10));
  murmurquill::testing::ScriptedLauncher peer(nonce, job, murmurquill::testing::RunJob::absent, pid);
  // Serves until the application it adopted is gone (or a minute has passed, should a test leave
  // it behind); a peer of the tests only, never part of an idle application.
  const auto until = murmurquill::platform::steadyNow() + 60s;
  while (murmurquill::platform::steadyNow() < until && ::kill(static_cast<pid_t>(pid), 0) == 0) {
    std::this_thread::sleep_for(50ms);
  }
  return 0;
}
