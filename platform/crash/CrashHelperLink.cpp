#include "platform/crash/CrashHelperLink.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

#include "platform/process/ProcessInfo.h"

extern char** environ;

namespace murmurquill::platform::crash {
namespace {

void put32(std::uint8_t* at, std::uint32_t v) noexcept {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put64(std::uint8_t* at, std::uint64_t v) noexcept {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t get32(const std::uint8_t* at) noexcept {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | at[i];
  return v;
}
std::uint64_t get64(const std::uint8_t* at) noexcept {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | at[i];
  return v;
}

constexpr std::uint32_t version = 1;

}  // namespace

std::array<std::uint8_t, crashRequestSize> encodeCrashRequest(const CrashHelperRequest& request) noexcept {
  std::array<std::uint8_t, crashRequestSize> b{};
  put32(b.data() + 0, crashRequestMagic);
  put32(b.data() + 4, version);
  put32(b.data() + 8, request.threadId);
  put32(b.data() + 12, request.exceptionCode);
  put32(b.data() + 16, request.parameterCount);
  put32(b.data() + 20, request.fatal ? 1u : 0u);
  put64(b.data() + 24, request.firstParameter);
  put64(b.data() + 32, request.pc);
  put64(b.data() + 40, request.sp);
  put64(b.data() + 48, request.fp);
  return b;
}

std::optional<CrashHelperRequest> decodeCrashRequest(const std::uint8_t* bytes, std::size_t size) noexcept {
  if (bytes == nullptr || size != crashRequestSize) return std::nullopt;
  if (get32(bytes) != crashRequestMagic || get32(bytes + 4) != version) return std::nullopt;
  const std::uint32_t fatal = get32(bytes + 20);
  if (fatal > 1) return std::nullopt;
  for (std::size_t i = 56; i < crashRequestSize; ++i) {
    if (bytes[i] != 0) return std::nullopt;
  }
  CrashHelperRequest request;
  request.threadId = get32(bytes + 8);
  request.exceptionCode = get32(bytes + 12);
  request.parameterCount = get32(bytes + 16);
  request.fatal = fatal == 1;
  request.firstParameter = get64(bytes + 24);
  request.pc = get64(bytes + 32);
  request.sp = get64(bytes + 40);
  request.fp = get64(bytes + 48);
  return request;
}

std::optional<CrashHelperLink> startCrashHelper(const std::filesystem::path& helperProgram) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on the copy: only the helper's end reaches it, as descriptor 3.
  ::posix_spawn_file_actions_adddup2(&actions, pair[1], 3);
  const std::string program = helperProgram.string();
  const std::string pid = std::to_string(::getpid());
  std::string processSwitch = "--process";
  char* argv[] = {const_cast<char*>(program.c_str()), processSwitch.data(), const_cast<char*>(pid.c_str()), nullptr};
  pid_t child = 0;
  const int rc = ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(pair[1]);
  if (rc != 0) {
    ::close(pair[0]);
    return std::nullopt;
  }
  // The helper reads this process only after a crash; it is named as the tracer from the start.
  (void)process::allowInspectionBy(static_cast<process::ProcessId>(child));
  return CrashHelperLink{pair[0], static_cast<std::uint32_t>(child)};
}

void stopCrashHelper(CrashHelperLink& link) noexcept {
  if (link.fd >= 0) ::close(link.fd);
  link.fd = -1;
  const auto helper = link.helperPid;
  if (link.helperPid != 0) {
    // The closed link ends the helper's read at once.
    while (::waitpid(static_cast<pid_t>(link.helperPid), nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  link.helperPid = 0;
  // Only the helper's own permission goes: the launcher's sampler may still need its own.
  if (helper != 0) (void)process::withdrawInspectionBy(static_cast<process::ProcessId>(helper));
}

namespace {

// poll of one descriptor for at most `timeoutMs`; a signal arriving meanwhile does not cut the
// bound short: the wait goes on to its deadline. Async-signal-safe.
int pollWithin(pollfd& entry, int timeoutMs) noexcept {
  timespec start{};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  int left = timeoutMs;
  int ready = 0;
  while ((ready = ::poll(&entry, 1, left)) < 0 && errno == EINTR) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const long long spent = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000LL;
    if (spent >= timeoutMs) return 0;
    left = static_cast<int>(timeoutMs - spent);
  }
  return ready;
}

}  // namespace

bool askCrashHelper(const CrashHelperLink& link, const CrashHelperRequest& request, int timeoutMs) noexcept {
  if (link.fd < 0) return false;
  const auto bytes = encodeCrashRequest(request);
  if (::send(link.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
    return false;
  }
  pollfd entry{link.fd, POLLIN, 0};
  int ready = pollWithin(entry, timeoutMs);
  if (ready == 0) {
    // The helper may still be filling the record: it must not publish it, as this process now
    // reports the crash itself.
    const char withdrawn = crashWithdrawn;
    (void)::send(link.fd, &withdrawn, 1, MSG_NOSIGNAL);
    return false;
  }
  if (ready != 1 || (entry.revents & POLLIN) == 0) return false;
  char answer = 0;
  if (::recv(link.fd, &answer, 1, 0) != 1 || answer != crashTaken) return false;
  // Only a confirmation the helper received makes the record its report; otherwise it stays
  // unpublished and this process reports the crash.
  const char confirmed = crashConfirmed;
  if (::send(link.fd, &confirmed, 1, MSG_NOSIGNAL) != 1) return false;
  // The record is the helper's from here: wait until it is published before dying (a closed link
  // or the bound ends the wait; the record then still appears, only later).
  entry.revents = 0;
  if (pollWithin(entry, timeoutMs) == 1 && (entry.revents & POLLIN) != 0) {
    char word = 0;
    (void)::recv(link.fd, &word, 1, MSG_DONTWAIT);
  }
  return true;
}

}  // namespace murmurquill::platform::crash
