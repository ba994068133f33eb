#include "wer/Core/CrashHelperLink.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "platform/process/ProcessInfo.h"

extern char** environ;

namespace murmurquill::wer {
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

constexpr std::uint32_t kVersion = 1;

}  // namespace

std::array<std::uint8_t, kCrashRequestSize> encodeCrashRequest(const CrashInput& input) noexcept {
  std::array<std::uint8_t, kCrashRequestSize> b{};
  put32(b.data() + 0, kCrashRequestMagic);
  put32(b.data() + 4, kVersion);
  put32(b.data() + 8, input.threadId);
  put32(b.data() + 12, input.exceptionCode);
  put32(b.data() + 16, input.parameterCount);
  put32(b.data() + 20, input.fatal ? 1u : 0u);
  put64(b.data() + 24, input.firstParameter);
  put64(b.data() + 32, input.context.pc);
  put64(b.data() + 40, input.context.sp);
  put64(b.data() + 48, input.context.fp);
  return b;
}

std::optional<CrashInput> decodeCrashRequest(const std::uint8_t* bytes, std::size_t size) noexcept {
  if (bytes == nullptr || size != kCrashRequestSize) return std::nullopt;
  if (get32(bytes) != kCrashRequestMagic || get32(bytes + 4) != kVersion) return std::nullopt;
  const std::uint32_t fatal = get32(bytes + 20);
  if (fatal > 1) return std::nullopt;
  for (std::size_t i = 56; i < kCrashRequestSize; ++i) {
    if (bytes[i] != 0) return std::nullopt;
  }
  CrashInput input;
  input.size = kMinimumInputSize;
  input.threadId = get32(bytes + 8);
  input.exceptionCode = get32(bytes + 12);
  input.parameterCount = get32(bytes + 16);
  input.fatal = fatal == 1;
  input.firstParameter = get64(bytes + 24);
  input.context = {get64(bytes + 32), get64(bytes + 40), get64(bytes + 48)};
  return input;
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
  (void)platform::process::allowInspectionBy(static_cast<platform::process::ProcessId>(child));
  return CrashHelperLink{pair[0], static_cast<std::uint32_t>(child)};
}

bool askCrashHelper(const CrashHelperLink& link, const CrashInput& input, int timeoutMs) noexcept {
  if (link.fd < 0) return false;
  const auto request = encodeCrashRequest(input);
  if (::send(link.fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    return false;
  }
  pollfd entry{link.fd, POLLIN, 0};
  if (::poll(&entry, 1, timeoutMs) != 1 || (entry.revents & POLLIN) == 0) return false;
  char answer = 0;
  return ::recv(link.fd, &answer, 1, 0) == 1 && answer == kCrashTaken;
}

}  // namespace murmurquill::wer
