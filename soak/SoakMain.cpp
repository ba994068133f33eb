// Hard stops: a child process writes through one of the application's real writers and is killed
// with SIGKILL at a random point, over and over. After every kill this process loads the state as
// the next start would and checks that every acknowledged write is there, that nothing is
// half-written, and that nothing left behind keeps the next start (the next child) from loading.
//
//   mq_soak [--cycles N] [--seed S] [--folder DIR] [writer...]   the cycles (every writer by default)
//   mq_soak --child WRITER FOLDER FIRST-VALUE                       a writer's side (started by the above)
//
// Exit status 0 when every cycle of every writer checked clean, 1 otherwise, 2 for bad arguments.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/core/ProgramArguments.h"
#include "soak/SoakWriters.h"

extern char** environ;

namespace murmurquill::soak {
namespace {

namespace fs = std::filesystem;

// Values of a cycle start at cycle * valuesPerCycle, so every write of a writer is unique.
constexpr std::uint64_t valuesPerCycle = 100000;

int runChild(const std::string& writerName, const fs::path& folder, std::uint64_t firstValue) {
  for (auto& writer : makeSoakWriters()) {
    if (writer->name() != writerName) continue;
    writer->write(folder, firstValue, [](std::uint64_t value) {
      // One write per acknowledgement, shorter than a pipe's atomic size: the parent reads whole
      // lines up to the moment of the kill.
      char line[32];
      const int size = std::snprintf(line, sizeof line, "%llu\n", static_cast<unsigned long long>(value));
      if (::write(STDOUT_FILENO, line, static_cast<std::size_t>(size)) != size) std::_Exit(4);
    });
    return 0;
  }
  std::fprintf(stderr, "unknown writer %s\n", writerName.c_str());
  return 2;
}

struct CycleRun {
  std::vector<std::uint64_t> acked;
  bool killed = false;
  int exitStatus = 0;
  std::string stderrText;
};

std::vector<std::uint64_t> parseAcks(const std::string& text) {
  std::vector<std::uint64_t> values;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    values.push_back(std::stoull(text.substr(at, end - at)));
  }
  return values;
}

// Starts the child, lets it acknowledge `acksBeforeKill` writes, waits `extra` more, and kills it.
CycleRun runCycle(const std::string& self, const std::string& writer, const fs::path& folder, std::uint64_t firstValue,
                  std::size_t acksBeforeKill, std::chrono::microseconds extra) {
  CycleRun run;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const fs::path errPath = folder.parent_path() / (writer + ".stderr");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const std::string first = std::to_string(firstValue);
  const std::string folderText = folder.string();
  std::vector<char*> argv{const_cast<char*>(self.c_str()),   const_cast<char*>("--child"),
                          const_cast<char*>(writer.c_str()), const_cast<char*>(folderText.c_str()),
                          const_cast<char*>(first.c_str()),  nullptr};
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    throw std::runtime_error("cannot start the writer");
  }

  std::string received;
  auto acks = [&] { return static_cast<std::size_t>(std::count(received.begin(), received.end(), '\n')); };
  std::optional<std::chrono::steady_clock::time_point> killAt;
  bool open = true;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (open) {
    const auto now = std::chrono::steady_clock::now();
    if (!killAt && acks() >= acksBeforeKill) killAt = now + extra;
    if (killAt && now >= *killAt) break;
    if (now >= giveUp) break;
    int timeoutMs = 100;
    if (killAt) {
      timeoutMs = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*killAt - now).count());
    }
    pollfd pfd{out[0], POLLIN, 0};
    if (::poll(&pfd, 1, timeoutMs) > 0) {
      char buffer[4096];
      const ssize_t n = ::read(out[0], buffer, sizeof buffer);
      if (n > 0) {
        received.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0) {
        open = false;  // the child ended on its own
      }
    }
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // What the child acknowledged before it died is still in the pipe.
  for (;;) {
    char buffer[4096];
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n > 0) {
      received.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  ::close(out[0]);
  run.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.acked = parseAcks(received.substr(0, received.rfind('\n') + 1));
  std::ifstream err(errPath);
  run.stderrText.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
  return run;
}

struct Totals {
  std::uint64_t cycles = 0;
  std::uint64_t acked = 0;
  std::uint64_t lost = 0;
  std::uint64_t unreadable = 0;
  std::uint64_t blockedStarts = 0;
  std::uint64_t leftovers = 0;
  std::uint64_t tornRecords = 0;
};

int runSoak(int cycles, std::uint64_t seed, fs::path root, std::vector<std::string> only) {
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const bool ownRoot = root.empty();
  if (ownRoot) {
    char pattern[] = "/tmp/mq-soak-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("cannot make a folder");
    root = pattern;
  }
  // A runtime folder of its own, so the named objects the writers take are not shared with
  // anything else running on the machine.
  const fs::path runtime = root / "runtime";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

  std::mt19937_64 random(seed);
  bool clean = true;
  std::printf("hard-stop soak: %d cycles per writer, seed %llu, folder %s\n", cycles,
              static_cast<unsigned long long>(seed), root.c_str());
  for (auto& writer : makeSoakWriters()) {
    if (!only.empty() && std::find(only.begin(), only.end(), writer->name()) == only.end()) continue;
    const fs::path folder = root / writer->name();
    fs::create_directories(folder);
    Totals totals;
    std::vector<std::string> problems;
    const auto started = std::chrono::steady_clock::now();
    for (int cycle = 1; cycle <= cycles; ++cycle) {
      const std::uint64_t firstValue = static_cast<std::uint64_t>(cycle) * valuesPerCycle;
      // Mostly a few writes in, sometimes before the first one completes.
      const std::size_t acksBeforeKill = random() % 7;
      const std::chrono::microseconds extra(random() % 4000);
      auto run = runCycle(self, writer->name(), folder, firstValue, acksBeforeKill, extra);
      ++totals.cycles;
      totals.acked += run.acked.size();
      if (!run.killed) {
        ++totals.blockedStarts;
        problems.push_back("cycle " + std::to_string(cycle) + ": the writer stopped by itself (status " +
                           std::to_string(run.exitStatus) + "): " + run.stderrText);
      }
      auto outcome = writer->check(folder, firstValue, run.acked);
      totals.lost += outcome.lost;
      totals.unreadable += outcome.unreadable;
      totals.leftovers += outcome.leftovers;
      totals.tornRecords += outcome.tornRecords;
      if (outcome.leftovers != 0) {
        outcome.problems.push_back(std::to_string(outcome.leftovers) +
                                   " files a kill left are still there after the next start");
      }
      for (auto& p : outcome.problems) problems.push_back("cycle " + std::to_string(cycle) + ": " + p);
      if (problems.size() > 20) break;
    }
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf(
        "%-16s cycles %llu  acknowledged %llu  lost %llu  unreadable %llu  blocked starts %llu  "
        "files left after the next start %llu  records cut by kills %llu  (%.1f s)\n",
        writer->name().c_str(), static_cast<unsigned long long>(totals.cycles),
        static_cast<unsigned long long>(totals.acked), static_cast<unsigned long long>(totals.lost),
        static_cast<unsigned long long>(totals.unreadable), static_cast<unsigned long long>(totals.blockedStarts),
        static_cast<unsigned long long>(totals.leftovers), static_cast<unsigned long long>(totals.tornRecords),
        seconds);
    for (const auto& p : problems) std::printf("  %s\n", p.c_str());
    std::fflush(stdout);
    if (!problems.empty()) clean = false;
  }
  if (ownRoot && clean) {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  return clean ? 0 : 1;
}

}  // namespace
}  // namespace murmurquill::soak

int main(int argc, char** argv) {
  using namespace murmurquill::soak;
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (!args.empty() && args[0] == "--child") {
      if (args.size() != 4) return 2;
      return runChild(args[1], args[2], std::stoull(args[3]));
    }
    static constexpr murmurquill::platform::ProgramOption known[] = {
        {"--cycles", true}, {"--seed", true}, {"--folder", true}};
    const auto arguments = murmurquill::platform::parseProgramArguments(
        argc, argv,
        {.program = "mq_soak",
         .usage = "usage: mq_soak [--cycles N] [--seed S] [--folder DIR] [writer...]\n",
         .options = known,
         .maxPlain = static_cast<std::size_t>(argc)});
    if (arguments.exitCode) return *arguments.exitCode;
    const int cycles = std::stoi(arguments.value("--cycles").value_or("50"));
    const auto seed = arguments.value("--seed");
    const std::uint64_t seedValue =
        seed ? std::stoull(*seed)
             : static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return runSoak(cycles, seedValue, arguments.value("--folder").value_or(""), arguments.plain);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mq_soak: %s\n", e.what());
    return 2;
  }
}
