#pragma once
// For tests that need the real desktop: starts a private session with scripts/desktop (an X
// server, the session and accessibility buses, a sound server with the "mic_feed" and "speakers"
// null sinks) in a temporary folder, points this process's environment at it, and stops exactly
// that session at the end, or, should the test process be killed first, when it ends. The test
// target defines MQ_DESKTOP_SCRIPT, the script's path.
// Without a window manager by default: these tests place windows where they check them, which a
// window manager's placement and frames would move; a test of what a managed desktop does (the
// active window it publishes, focus on click) asks for one.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/core/Environment.h"
#include "platform/core/ThreadTestSupport.h"
#include "platform/fs/FsTestSupport.h"

namespace murmurquill::platform::testing {

// Runs `command` through the shell; its standard output, or nothing when it failed.
inline std::optional<std::string> shellOutput(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return std::nullopt;
  std::string out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get())) out.append(buffer, n);
  const int status = pclose(pipe.release());
  if (status != 0) return std::nullopt;
  return out;
}

// Single-quoted for the shell.
inline std::string shellQuoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Reaps the child `pid` once it has ended, within `bound`: its process descriptor is readable
// then. False (the child still running, not reaped) when `bound` passed first.
inline bool childEndsWithin(pid_t pid, std::chrono::milliseconds bound, int* status = nullptr) {
  int ended = 0;
  const int descriptor = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (descriptor >= 0) {
    pollfd readable{descriptor, POLLIN, 0};
    const auto giveUp = realSteadyNow() + bound;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - realSteadyNow());
      if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) != -1 || errno != EINTR) break;
    }
    ::close(descriptor);
  }
  // A child already reaped has no descriptor: waitpid says so.
  const pid_t reaped = ::waitpid(pid, &ended, WNOHANG);
  if (reaped == 0) return false;
  if (status) *status = ended;
  return true;
}

class ScopedDesktopSession {
 public:
  // wayland: a Wayland session (a compositor with XWayland) in place of the X server.
  enum class WindowManager { none, openbox, wayland };
  explicit ScopedDesktopSession(WindowManager manager = WindowManager::none) {
    const std::string script = MQ_DESKTOP_SCRIPT;
    const std::string choice = manager == WindowManager::none      ? "MQ_DESKTOP_WM=none "
                               : manager == WindowManager::openbox ? "MQ_DESKTOP_WM=openbox "
                                                                   : "MQ_DESKTOP_SESSION=wayland ";
    // This process owns the session: were it killed (a test's time-out), the session ends with it.
    // The shell popen runs in between ends as soon as the start printed, so it cannot be the owner.
    const std::string owner = "MQ_DESKTOP_OWNER=" + std::to_string(::getpid()) + " ";
    const auto printed =
        shellOutput(choice + owner + shellQuoted(script) + " start " + shellQuoted(folder_.path().string()));
    if (!printed) return;
    // Lines of the form: export NAME='value'
    std::size_t start = 0;
    while (start < printed->size()) {
      const auto end = std::min(printed->find('\n', start), printed->size());
      const std::string line = printed->substr(start, end - start);
      start = end + 1;
      constexpr std::string_view prefix = "export ";
      const auto equals = line.find('=');
      if (!line.starts_with(prefix) || equals == std::string::npos) continue;
      std::string value = line.substr(equals + 1);
      if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') value = value.substr(1, value.size() - 2);
      variables_.push_back(
          std::make_unique<ScopedEnvironmentVariable>(line.substr(prefix.size(), equals - prefix.size()), value));
    }
    started_ = true;
  }
  ~ScopedDesktopSession() {
    variables_.clear();
    (void)shellOutput(shellQuoted(MQ_DESKTOP_SCRIPT) + " stop " + shellQuoted(folder_.path().string()));
  }
  ScopedDesktopSession(const ScopedDesktopSession&) = delete;
  ScopedDesktopSession& operator=(const ScopedDesktopSession&) = delete;

  bool started() const noexcept { return started_; }
  const std::filesystem::path& folder() const { return folder_.path(); }
  // Runs a command of the session's tools (pactl, paplay, parecord) against it.
  static std::optional<std::string> run(const std::string& command) { return shellOutput(command); }

 private:
  TempFolder folder_;
  bool started_ = false;
  std::vector<std::unique_ptr<ScopedEnvironmentVariable>> variables_;
};

// What the session's "speakers" sink plays, recorded from its monitor by parecord as 16 kHz mono
// samples into `file`, from construction until stop(). The null sink's monitor delivers silence
// while nothing plays, so a recording that grew is one that listens.
class SpeakerRecording {
 public:
  static constexpr int rate = 16000;

  explicit SpeakerRecording(std::filesystem::path file) : file_(std::move(file)) {
    pid_ = ::fork();
    if (pid_ == 0) {
      const std::string target = file_.string();
      ::execlp("parecord", "parecord", "--device=speakers.monitor", "--raw", "--format=s16le", "--rate=16000",
               "--channels=1", "--latency-msec=20", target.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~SpeakerRecording() { stop(); }
  SpeakerRecording(const SpeakerRecording&) = delete;
  SpeakerRecording& operator=(const SpeakerRecording&) = delete;

  // Whether the recording holds at least `seconds` more than it held at `since` (samples) within
  // `limit`; fails the test naming what it waited for otherwise.
  bool waitForMore(std::size_t since, double seconds, std::chrono::seconds limit) {
    const auto wanted = since + static_cast<std::size_t>(seconds * rate);
    // Another process's file: looked at again until it holds enough.
    if (pid_ > 0 && becomesTrue([&] { return recordedSamples() >= wanted; }, limit, std::chrono::milliseconds(10)))
      return true;
    ADD_FAILURE() << "parecord did not record " << seconds << " s more of the speakers' monitor within "
                  << limit.count() << " s (it holds " << recordedSamples() << " samples, wanted " << wanted << ")";
    return false;
  }
  std::size_t recordedSamples() const {
    std::error_code error;
    const auto size = std::filesystem::file_size(file_, error);
    return error ? 0 : static_cast<std::size_t>(size / 2);
  }
  // Ends parecord (it writes what it holds on SIGINT) and returns every sample it recorded.
  std::vector<std::int16_t> stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGINT);
      int status = 0;
      if (!childEndsWithin(pid_, std::chrono::seconds(10), &status)) {
        ADD_FAILURE() << "parecord did not end within 10 s of SIGINT";
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
      }
      pid_ = 0;
    }
    std::ifstream in(file_, std::ios::binary);
    std::vector<std::int16_t> samples;
    std::int16_t sample = 0;
    while (in.read(reinterpret_cast<char*>(&sample), 2)) samples.push_back(sample);
    return samples;
  }

  // The loudest half second of `samples` (its RMS) and the zero crossings in it, which a tone of
  // f Hz makes about f times.
  struct Tone {
    double rms = 0;
    int crossings = 0;
  };
  static Tone loudestHalfSecond(const std::vector<std::int16_t>& samples) {
    constexpr std::size_t window = rate / 2;
    Tone tone;
    std::size_t best = 0;
    double loudest = 0;
    for (std::size_t at = 0; at + window <= samples.size(); at += rate / 20) {
      double energy = 0;
      for (std::size_t i = at; i < at + window; ++i) energy += double(samples[i]) * samples[i];
      if (energy > loudest) loudest = energy, best = at;
    }
    if (samples.size() < window) return tone;
    tone.rms = std::sqrt(loudest / window);
    for (std::size_t i = best + 1; i < best + window; ++i) tone.crossings += (samples[i - 1] < 0) != (samples[i] < 0);
    return tone;
  }

 private:
  std::filesystem::path file_;
  pid_t pid_ = -1;
};

// A mono 16-bit WAV file of a sine tone at half scale, for players of the session's tools.
inline void writeSineWaveFile(const std::filesystem::path& path, double frequency, double seconds, std::uint32_t rate) {
  const auto frames = static_cast<std::uint32_t>(seconds * rate);
  std::ofstream out(path, std::ios::binary);
  const auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  const auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  u32(36 + frames * 2);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(1);
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  out.write("data", 4);
  u32(frames * 2);
  for (std::uint32_t i = 0; i < frames; ++i) {
    const double v = 0.5 * std::sin(2 * 3.14159265358979323846 * frequency * i / rate);
    u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(v * 32767)));
  }
}

// Another application playing `file` into `sink` with paplay from construction until stop() (or
// the file's end), as its own process.
class BackgroundPlayer {
 public:
  BackgroundPlayer(const std::string& sink, const std::filesystem::path& file) {
    // Made before the fork: the child of a threaded process only calls exec.
    const std::string device = "--device=" + sink;
    const std::string path = file.string();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execlp("paplay", "paplay", device.c_str(), path.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~BackgroundPlayer() { stop(); }
  BackgroundPlayer(const BackgroundPlayer&) = delete;
  BackgroundPlayer& operator=(const BackgroundPlayer&) = delete;

  pid_t processId() const noexcept { return pid_; }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    if (!childEndsWithin(pid_, std::chrono::seconds(10), &status)) {
      ADD_FAILURE() << "paplay did not end within 10 s of SIGTERM";
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    pid_ = 0;
  }

 private:
  pid_t pid_ = -1;
};

// One stream playing into the session's sound server as `pactl list sink-inputs` shows it.
struct SoundServerStream {
  std::uint32_t index = 0;
  std::uint32_t sink = 0;
  std::int64_t processId = -1;  // -1: the stream names none
  bool muted = false;
};

// What `pactl list sink-inputs` shows now; nothing when pactl fails.
inline std::optional<std::vector<SoundServerStream>> soundServerStreams() {
  const auto listed = shellOutput("LC_ALL=C pactl list sink-inputs");
  if (!listed) return std::nullopt;
  std::vector<SoundServerStream> streams;
  std::size_t start = 0;
  while (start < listed->size()) {
    const auto end = std::min(listed->find('\n', start), listed->size());
    std::string line = listed->substr(start, end - start);
    start = end + 1;
    line.erase(0, line.find_first_not_of(" \t"));
    const auto numberAfter = [&](std::string_view prefix) {
      return std::strtoll(line.c_str() + prefix.size(), nullptr, 10);
    };
    if (line.starts_with("Sink Input #")) {
      streams.push_back({});
      streams.back().index = static_cast<std::uint32_t>(numberAfter("Sink Input #"));
    } else if (streams.empty()) {
      continue;
    } else if (line.starts_with("Sink: ")) {
      streams.back().sink = static_cast<std::uint32_t>(numberAfter("Sink: "));
    } else if (line.starts_with("Mute: ")) {
      streams.back().muted = line == "Mute: yes";
    } else if (line.starts_with("application.process.id = \"")) {
      streams.back().processId = numberAfter("application.process.id = \"");
    }
  }
  return streams;
}

// The stream of process `processId`, waited for until it plays (at most `limit`); fails the test
// naming what it waited for otherwise.
inline std::optional<SoundServerStream> waitForStreamOf(std::int64_t processId, std::chrono::seconds limit) {
  std::optional<SoundServerStream> found;
  // Another process's stream: pactl is asked again in turn.
  const bool played = becomesTrue(
      [&] {
        if (const auto streams = soundServerStreams()) {
          for (const auto& s : *streams) {
            if (s.processId == processId) found = s;
          }
        }
        return found.has_value();
      },
      limit, std::chrono::milliseconds(20));
  if (!played)
    ADD_FAILURE() << "no stream of process " << processId << " played into the sound server within " << limit.count()
                  << " s";
  return found;
}

// Waits until the stream `index` shows `muted` (at most `limit`); false, with a failure naming
// what it waited for, otherwise.
inline bool waitForStreamMute(std::uint32_t index, bool muted, std::chrono::seconds limit) {
  // The sound server's state: pactl is asked again in turn.
  const bool shown = becomesTrue(
      [&] {
        if (const auto streams = soundServerStreams()) {
          for (const auto& s : *streams) {
            if (s.index == index && s.muted == muted) return true;
          }
        }
        return false;
      },
      limit, std::chrono::milliseconds(20));
  if (!shown)
    ADD_FAILURE() << "stream #" << index << " did not show Mute: " << (muted ? "yes" : "no") << " within "
                  << limit.count() << " s";
  return shown;
}

// The server's index of the sink named `name`, from `pactl list short sinks`.
inline std::optional<std::uint32_t> soundServerSinkIndex(const std::string& name) {
  const auto listed = shellOutput("pactl list short sinks");
  if (!listed) return std::nullopt;
  std::size_t start = 0;
  while (start < listed->size()) {
    const auto end = std::min(listed->find('\n', start), listed->size());
    const std::string line = listed->substr(start, end - start);
    start = end + 1;
    const auto tab = line.find('\t');
    if (tab == std::string::npos) continue;
    const auto next = line.find('\t', tab + 1);
    if (line.substr(tab + 1, next - tab - 1) == name)
      return static_cast<std::uint32_t>(std::stoul(line.substr(0, tab)));
  }
  return std::nullopt;
}

}  // namespace murmurquill::platform::testing
