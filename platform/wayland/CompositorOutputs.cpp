/*
 * Asks sway for its outputs over a Unix socket and turns the JSON answer into rectangles with a
 * focus flag. `swayOutputs` connects, sends a bare header, reads the reply's header and then its
 * payload, and hands that to `parseSwayOutputs`. The socket is non-blocking and each wait goes
 * through `ready` with one shared deadline, so a slow step leaves less time for the next. A failed
 * exchange gives nullopt, while a readable reply without usable outputs gives an empty list.
 */
#include "platform/wayland/CompositorOutputs.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>

#include "platform/core/Clock.h"

namespace murmurquill::platform::wayland {

namespace {

constexpr char ipcMagic[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr std::uint32_t getOutputs = 3;
// The magic's 6 bytes, a 4-byte payload length and a 4-byte message type: 14 bytes.
constexpr std::size_t headerSize = sizeof ipcMagic + 8;
constexpr std::uint32_t mostReply = 1u << 20;

// The number at `key` of `object` as an int, when it is a whole number in range.
std::optional<int> number(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  // A fraction such as 800.0 and a number written as text are both refused here.
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  const auto value = it->get<std::int64_t>();
  if (value < -32768 || value > 32767) return std::nullopt;
  return static_cast<int>(value);
}

// Owns the descriptor, so every early return in `swayOutputs` closes it; a copy would close it
// twice.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Waits until `fd` is ready for `events`, at most until `until`.
bool ready(int fd, short events, std::chrono::steady_clock::time_point until) {
  for (;;) {
    // Recomputed on each pass, so a wait interrupted by a signal resumes with only the time left.
    // It rounds down: under 1 ms counts as expired.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - platform::steadyNow()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left));
    // A wake-up that reports only an error or hang-up, without the event asked for, counts as not
    // ready.
    if (n > 0) return (p.revents & events) != 0;
    // A wait that ran its whole time is the end, whatever the clock says now.
    if (n == 0 || errno != EINTR) return false;
  }
}

bool sendAll(int fd, const char* data, std::size_t size, std::chrono::steady_clock::time_point until) {
  while (size > 0) {
    if (!ready(fd, POLLOUT, until)) return false;
    // MSG_NOSIGNAL turns a peer that has gone away into an error return instead of a SIGPIPE that
    // could end the process.
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

bool readAll(int fd, char* data, std::size_t size, std::chrono::steady_clock::time_point until) {
  while (size > 0) {
    if (!ready(fd, POLLIN, until)) return false;
    const ssize_t got = ::recv(fd, data, size, 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // Zero means the peer closed before all `size` bytes arrived, so a truncated reply is a
    // failure.
    if (got <= 0) return false;
    data += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

std::optional<std::vector<CompositorOutput>> parseSwayOutputs(std::string_view reply) {
  // With exceptions off, malformed text yields a discarded value instead of a throw.
  const auto document = nlohmann::json::parse(reply, nullptr, false);
  if (document.is_discarded()) return std::nullopt;
  std::vector<CompositorOutput> outputs;
  if (!document.is_array()) return outputs;
  for (const auto& output : document) {
    if (!output.is_object()) continue;
    const auto active = output.find("active");
    if (active == output.end() || !active->is_boolean() || !active->get<bool>()) continue;
    const auto rect = output.find("rect");
    if (rect == output.end() || !rect->is_object()) continue;
    const auto x = number(*rect, "x"), y = number(*rect, "y");
    const auto width = number(*rect, "width"), height = number(*rect, "height");
    if (!x || !y || !width || !height || *width <= 0 || *height <= 0) continue;
    // Both edges must fit as well: x 32000 with width 1000 ends at 33000 and is dropped.
    if (std::int64_t{*x} + *width > 32767 || std::int64_t{*y} + *height > 32767) continue;
    const auto focused = output.find("focused");
    outputs.push_back({*x, *y, *width, *height, focused != output.end() && focused->is_boolean() && focused->get<bool>()});
  }
  return outputs;
}

std::optional<std::vector<CompositorOutput>> swayOutputs(const std::string& socket, std::chrono::milliseconds timeout) {
  sockaddr_un address{};
  // The path must be shorter than the array, so that the zeroed `address` still ends it with a
  // NUL.
  if (socket.empty() || socket.size() >= sizeof address.sun_path) return std::nullopt;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socket.data(), socket.size());
  const Socket s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (s.fd() < 0) return std::nullopt;
  const auto until = platform::steadyNow() + timeout;
  if (::connect(s.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS || !ready(s.fd(), POLLOUT, until)) return std::nullopt;
    // Being writable says only that the connection attempt ended; SO_ERROR tells whether it
    // succeeded.
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return std::nullopt;
  }
  char header[headerSize];
  std::memcpy(header, ipcMagic, sizeof ipcMagic);
  const std::uint32_t empty = 0;
  std::memcpy(header + sizeof ipcMagic, &empty, 4);
  std::memcpy(header + sizeof ipcMagic + 4, &getOutputs, 4);
  if (!sendAll(s.fd(), header, sizeof header, until)) return std::nullopt;
  char answer[headerSize];
  if (!readAll(s.fd(), answer, sizeof answer, until)) return std::nullopt;
  std::uint32_t length = 0, type = 0;
  std::memcpy(&length, answer + sizeof ipcMagic, 4);
  std::memcpy(&type, answer + sizeof ipcMagic + 4, 4);
  // Checked before the payload is allocated, so a wrong or huge length never sizes the string.
  if (std::memcmp(answer, ipcMagic, sizeof ipcMagic) != 0 || type != getOutputs || length > mostReply)
    return std::nullopt;
  std::string payload(length, '\0');
  // A length of 0 succeeds without waiting, and the empty text then fails to parse, giving
  // nullopt.
  if (!readAll(s.fd(), payload.data(), payload.size(), until)) return std::nullopt;
  return parseSwayOutputs(payload);
}

}  // namespace murmurquill::platform::wayland
