/*
 * Keeps a copied selection alive past the application by passing it over a socket to a separate
 * holder process. The class is the application's end: hold starts the process when no channel is
 * open and sends the targets, forget withdraws them, and takeOver asks for ownership and waits for
 * one answer byte. runClipboardHolder is the other end, reading those messages until takeover or
 * end of stream and then serving the selection until it is lost. Both ends must agree byte for
 * byte on the message layout, as nothing marks where a message starts.
 */
#include "platform/clipboard/ClipboardHolder.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

extern char** environ;

namespace murmurquill::platform::clipboard {

namespace {

using namespace std::chrono_literals;

constexpr std::size_t nameLimit = 1024;
// How long a holder may take to reach the selection once started.
constexpr auto startLimit = 5s;

// Loops because a stream socket may deliver fewer bytes than asked. End of stream counts as
// failure, which is how the holder notices that the application is gone.
bool readAll(int fd, void* data, std::size_t size) {
  auto* at = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::read(fd, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool writeAll(int fd, const void* data, std::size_t size) {
  const auto* at = static_cast<const char*>(data);
  while (size > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE would
    // by default end the process.
    const ssize_t n = ::send(fd, at, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

template <typename T>
void appendLittleEndian(std::vector<char>& out, T value) {
  // Lowest byte first whatever the machine's order: a 32-bit 1027 goes out as 03 04 00 00.
  for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

template <typename T>
bool readLittleEndian(int fd, T& value) {
  unsigned char bytes[sizeof(T)];
  if (!readAll(fd, bytes, sizeof bytes)) return false;
  value = 0;
  // The cast widens the byte before the shift; a plain byte would promote to int, too narrow for
  // the shift by 56 that a 64-bit size needs.
  for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(bytes[i]) << (8 * i);
  return true;
}

// The targets of an 'H' message; nullopt for a broken or oversized one.
std::optional<X11Selection::Targets> readTargets(int fd) {
  std::uint32_t count = 0;
  if (!readLittleEndian(fd, count)) return std::nullopt;
  X11Selection::Targets targets;
  std::uint64_t total = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t nameSize = 0;
    if (!readLittleEndian(fd, nameSize) || nameSize == 0 || nameSize > nameLimit) return std::nullopt;
    std::string name(nameSize, '\0');
    if (!readAll(fd, name.data(), nameSize)) return std::nullopt;
    std::uint64_t size = 0;
    // Checked before the allocation, so a bad size reserves no memory. The total never exceeds the
    // limit, so the subtraction cannot wrap: after 200 MiB, the next target may have at most 56
    // MiB.
    if (!readLittleEndian(fd, size) || size > heldByteLimit - total) return std::nullopt;
    total += size;
    std::vector<std::byte> bytes(static_cast<std::size_t>(size));
    if (!readAll(fd, bytes.data(), bytes.size())) return std::nullopt;
    targets[std::move(name)] = std::move(bytes);
  }
  return targets;
}

}  // namespace

std::filesystem::path defaultClipboardHolderProgram() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  // An empty path makes ensureStarted refuse without trying to spawn anything.
  if (ec) return {};
  return self.parent_path() / "murmurquill-clipboard-holder";
}

ClipboardHolder::ClipboardHolder(std::filesystem::path program, bool wayland)
    : program_(std::move(program)), wayland_(wayland) {}

ClipboardHolder::~ClipboardHolder() { close(); }

void ClipboardHolder::close() {
  if (channel_ >= 0) ::close(channel_);
  channel_ = -1;
  held_ = false;
}

bool ClipboardHolder::ensureStarted() {
  // An open channel is taken as a running holder; one that died is noticed only when a later send
  // or answer fails.
  if (channel_ >= 0) return true;
  if (program_.empty() || failures_ >= 3) return false;
  // Counted before the attempt so that every early return below leaves it counted.
  ++failures_;  // forgiven once it answers
  int ends[2];
  // Close-on-exec keeps our end out of the child. If the holder inherited it, the stream would
  // stay open after our death and the holder would never see its end. The duplicate on descriptor
  // 0 does not carry the flag and survives the exec.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  // Its channel is its standard input; nothing else of ours goes with it.
  posix_spawn_file_actions_adddup2(&actions, ends[1], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // A session of its own: the terminal's Ctrl+C and a stop of our process group leave it.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  const std::string path = program_.string();
  std::string selection = wayland_ ? "wayland" : "x11";
  char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("--selection"), selection.data(), nullptr};
  pid_t pid = 0;
  const int started = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(ends[1]);
  if (started != 0) {
    ::close(ends[0]);
    return false;
  }
  // It forks its holder off and ends at once (so nothing of it is left for us to reap later).
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ::close(ends[0]);
    return false;
  }
  // It says so once it reached the selection.
  pollfd watch{ends[0], POLLIN, 0};
  char ready = 0;
  // The poll bounds the wait; a holder that hangs up also wakes it, and the read then fails.
  if (::poll(&watch, 1, static_cast<int>(std::chrono::milliseconds(startLimit).count())) != 1 ||
      !readAll(ends[0], &ready, 1) || ready != 'R') {
    ::close(ends[0]);
    return false;
  }
  channel_ = ends[0];
  failures_ = 0;
  return true;
}

bool ClipboardHolder::send(const void* data, std::size_t size) {
  if (channel_ < 0) return false;
  if (writeAll(channel_, data, size)) return true;
  close();  // gone: started again at the next hold
  return false;
}

bool ClipboardHolder::hold(const X11Selection::Targets& targets) {
  if (!ensureStarted()) return false;
  // Layout: kind, target count, then name size, name, data size and data for each target. One
  // target with a one-letter name and two bytes of data makes 1 + 4 + 4 + 1 + 8 + 2 = 20 bytes.
  std::vector<char> message{'H'};
  appendLittleEndian(message, static_cast<std::uint32_t>(targets.size()));
  for (const auto& [name, bytes] : targets) {
    appendLittleEndian(message, static_cast<std::uint32_t>(name.size()));
    message.insert(message.end(), name.begin(), name.end());
    appendLittleEndian(message, static_cast<std::uint64_t>(bytes.size()));
    const auto* data = reinterpret_cast<const char*>(bytes.data());
    message.insert(message.end(), data, data + bytes.size());
  }
  held_ = send(message.data(), message.size());
  return held_;
}

void ClipboardHolder::forget() {
  // With nothing held there is nothing to withdraw, so this never starts a holder.
  if (!held_) return;
  const char message = 'F';
  send(&message, 1);
  held_ = false;
}

bool ClipboardHolder::takeOver(std::chrono::milliseconds limit) {
  if (!held_) return false;
  const char message = 'T';
  if (!send(&message, 1)) return false;
  pollfd watch{channel_, POLLIN, 0};
  char answer = 0;
  const bool kept = ::poll(&watch, 1, static_cast<int>(limit.count())) == 1 && readAll(channel_, &answer, 1) &&
                    answer == 'K';
  // Closed whatever the answer. After 'K' the holder no longer reads the channel; after 'N' it
  // sees the end of the stream and goes on as after a crash.
  close();
  return kept;
}

int runClipboardHolder(int channel, std::shared_ptr<X11Selection> selection) {
  if (!selection) return 1;
  std::mutex mutex;
  std::condition_variable changed;
  bool taken = false;
  bool lost = false;
  // Losing the selection matters only once it was taken; earlier owner changes just wake the wait
  // for an ownerless selection.
  selection->setOwnerListener([&](std::uint32_t, bool ours) {
    std::lock_guard lock(mutex);
    if (taken && !ours) lost = true;
    changed.notify_all();
  });
  // The listener refers to this function's locals, so every return after its registration goes
  // through here to remove it first.
  const auto end = [&](int code) {
    selection->setOwnerListener({});
    return code;
  };
  const char ready = 'R';
  if (!writeAll(channel, &ready, 1)) return end(1);
  std::optional<X11Selection::Targets> held;
  const auto take = [&] {
    // Owning happens before the lock is taken, because the listener locks the same mutex.
    if (!held || !selection->own(*held)) return false;
    std::lock_guard lock(mutex);
    taken = true;
    return true;
  };
  for (;;) {
    char kind = 0;
    if (!readAll(channel, &kind, 1)) break;  // the application is gone
    if (kind == 'H') {
      held = readTargets(channel);
      if (!held) return end(1);
    } else if (kind == 'F') {
      held.reset();
    } else if (kind == 'T') {
      // With nothing held, or when owning fails, the answer is 'N' and the loop keeps reading.
      const char answer = take() ? 'K' : 'N';
      writeAll(channel, &answer, 1);
      if (answer == 'K') break;
    } else {
      return end(1);
    }
  }
  if (!taken) {
    if (!held) return end(0);
    // Its owner's client gone, the server leaves the selection without an owner; another
    // program's copy made meanwhile keeps its place.
    const auto deadline = std::chrono::steady_clock::now() + ownerGoneLimit;
    while (selection->owner() != 0) {
      if (std::chrono::steady_clock::now() >= deadline) return end(0);
      std::unique_lock lock(mutex);
      // An owner change ends the wait early; the 100 ms cap covers a change that came between the
      // owner check and this wait.
      changed.wait_for(lock, 100ms);
    }
    if (!take()) return end(1);
  }
  // Served until another program copies; a lost display ends it too.
  for (;;) {
    {
      std::unique_lock lock(mutex);
      if (changed.wait_for(lock, 30s, [&] { return lost; })) break;
    }
    // A second check every 30 s, for a loss the listener did not record, such as one before taken
    // was set.
    if (!selection->ownedByUs() || selection->owner() == 0) break;
  }
  return end(0);
}

}  // namespace murmurquill::platform::clipboard
