// Hard stops: a child process writes through one of the application's real writers and is killed
// with SIGKILL at a random point, over and over. After every kill this process loads the state as
// the next start would and checks that every acknowledged write is there, that nothing is
// half-written, and that nothing left behind keeps the next start (the next child) from loading.
//
//   mq_soak [--cycles N] [--seed S] [--folder DIR] [writer...]   the cycles (every writer by default)
//   mq_soak --child WRITER FOLDER FIRST-VALUE                       a writer's side, run by hand
//   mq_soak --fork-server SOCKET                                    starts the writers (used by the cycles)
//
// The cycles' writers come from a fork server: a process started fresh from this program that does
// nothing but fork a writer when asked. Each writer so begins in the state a fresh start of the
// program reaches before it writes (its static initialisation and main() done, nothing written or
// loaded), without paying for a new program image every cycle: under the sanitizers that start
// (registering and poisoning the globals of a few hundred megabytes of program) was nearly all of
// a cycle's time.
//
// Exit status 0 when every cycle of every writer checked clean, 1 otherwise, 2 for bad arguments.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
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

// The fork server's side. Requests and answers are single packets on a SOCK_SEQPACKET socket:
//   "start\n<writer>\n<folder>\n<first value>\n<stderr file>" with the writer's stdout as an
//   attached descriptor, answered with the writer's process id (or "-1");
//   "reap <pid>", answered with the status waitpid gave for it.
// The writer stays unreaped until its "reap", so the cycle's kill can never reach a process that
// took over its id. The server ends when the cycles close the socket.
int runForkServer(int socket) {
  for (;;) {
    char request[8192];
    char control[CMSG_SPACE(sizeof(int))];
    iovec io{request, sizeof request - 1};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t size = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    if (size < 0 && errno == EINTR) continue;
    if (size <= 0) return 0;
    request[size] = '\0';
    int passed = -1;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) std::memcpy(&passed, CMSG_DATA(c), sizeof passed);
    }
    std::string answer;
    const std::string text(request, static_cast<std::size_t>(size));
    if (text.starts_with("start\n") && passed >= 0) {
      std::vector<std::string> fields;
      std::size_t at = 6;
      for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        fields.push_back(text.substr(at, end - at));
      }
      fields.push_back(text.substr(at));
      if (fields.size() != 4) return 2;
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::close(socket);
        if (::dup2(passed, STDOUT_FILENO) < 0) std::_Exit(4);
        ::close(passed);
        const int err = ::open(fields[3].c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (err < 0 || ::dup2(err, STDERR_FILENO) < 0) std::_Exit(4);
        ::close(err);
        std::exit(runChild(fields[0], fields[1], std::stoull(fields[2])));
      }
      ::close(passed);
      answer = std::to_string(pid);
    } else if (text.starts_with("reap ")) {
      const pid_t pid = static_cast<pid_t>(std::stol(text.substr(5)));
      int status = 0;
      pid_t reaped;
      while ((reaped = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
      }
      answer = reaped == pid ? std::to_string(status) : "-1";
    } else {
      if (passed >= 0) ::close(passed);
      return 2;
    }
    if (::send(socket, answer.data(), answer.size(), MSG_NOSIGNAL) < 0) return 1;
  }
}

// The cycles' end of the fork server.
class ForkServer {
 public:
  explicit ForkServer(const std::string& self) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) throw std::runtime_error("socketpair");
    socket_ = pair[0];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The server's end without close-on-exec, at a known number.
    constexpr int serverSocket = 3;
    posix_spawn_file_actions_adddup2(&actions, pair[1], serverSocket);
    const std::string socketText = std::to_string(serverSocket);
    std::vector<char*> argv{const_cast<char*>(self.c_str()), const_cast<char*>("--fork-server"),
                            const_cast<char*>(socketText.c_str()), nullptr};
    const int spawned = ::posix_spawn(&pid_, self.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pair[1]);
    if (spawned != 0) {
      ::close(socket_);
      throw std::runtime_error("cannot start the fork server");
    }
  }
  ForkServer(const ForkServer&) = delete;
  ForkServer& operator=(const ForkServer&) = delete;
  ~ForkServer() {
    ::close(socket_);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }

  // Starts `writer` with `stdoutFd` as its standard output and `errPath` as its standard error.
  pid_t start(const std::string& writer, const fs::path& folder, std::uint64_t firstValue, int stdoutFd,
              const fs::path& errPath) {
    const std::string request =
        "start\n" + writer + "\n" + folder.string() + "\n" + std::to_string(firstValue) + "\n" + errPath.string();
    char control[CMSG_SPACE(sizeof(int))] = {};
    iovec io{const_cast<char*>(request.data()), request.size()};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &stdoutFd, sizeof stdoutFd);
    if (::sendmsg(socket_, &message, MSG_NOSIGNAL) < 0) throw std::runtime_error("the fork server is gone");
    const long pid = std::stol(answer());
    if (pid <= 0) throw std::runtime_error("cannot start the writer");
    return static_cast<pid_t>(pid);
  }

  // Waits for the writer `pid` to end and gives its status, as waitpid would.
  int reap(pid_t pid) {
    const std::string request = "reap " + std::to_string(pid);
    if (::send(socket_, request.data(), request.size(), MSG_NOSIGNAL) < 0) {
      throw std::runtime_error("the fork server is gone");
    }
    const std::string status = answer();
    if (status == "-1") throw std::runtime_error("the fork server could not reap a writer");
    return std::stoi(status);
  }

 private:
  std::string answer() {
    char buffer[64];
    ssize_t size;
    while ((size = ::recv(socket_, buffer, sizeof buffer, 0)) < 0 && errno == EINTR) {
    }
    if (size <= 0) throw std::runtime_error("the fork server is gone");
    return std::string(buffer, static_cast<std::size_t>(size));
  }

  int socket_ = -1;
  pid_t pid_ = 0;
};

// Starts the child, lets it acknowledge `acksBeforeKill` writes, waits `extra` more, and kills it.
CycleRun runCycle(ForkServer& server, const std::string& writer, const fs::path& folder, std::uint64_t firstValue,
                  std::size_t acksBeforeKill, std::chrono::microseconds extra) {
  CycleRun run;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const fs::path errPath = folder.parent_path() / (writer + ".stderr");
  pid_t pid = 0;
  try {
    pid = server.start(writer, folder, firstValue, out[1], errPath);
  } catch (...) {
    ::close(out[0]);
    ::close(out[1]);
    throw;
  }
  ::close(out[1]);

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
  const int status = server.reap(pid);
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

  // Started after the runtime folder is in the environment: the writers inherit the server's.
  ForkServer server(self);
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
      auto run = runCycle(server, writer->name(), folder, firstValue, acksBeforeKill, extra);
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
    if (!args.empty() && args[0] == "--fork-server") {
      if (args.size() != 2 || args[1].empty() || args[1].find_first_not_of("0123456789") != std::string::npos) {
        std::fprintf(stderr, "mq_soak: --fork-server takes one argument, the number of its socket\n");
        return 2;
      }
      return runForkServer(std::stoi(args[1]));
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
