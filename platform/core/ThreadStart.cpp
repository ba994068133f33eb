#include "platform/core/ThreadStart.h"

#include <pthread.h>

#include <array>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

namespace murmurquill::platform {
namespace {

constexpr std::array<std::pair<ThreadRole, std::string_view>, 9> roleNames{{
    {ThreadRole::pool, "pool"},
    {ThreadRole::timer, "timer"},
    {ThreadRole::logWriter, "logWriter"},
    {ThreadRole::inputEvents, "inputEvents"},
    {ThreadRole::capture, "capture"},
    {ThreadRole::transfer, "transfer"},
    {ThreadRole::window, "window"},
    {ThreadRole::worker, "worker"},
    {ThreadRole::http, "http"},
}};

struct State {
  std::mutex mutex;
  ThreadStartRefusals refusals;
  ThreadStartCounts counts;
  // The starts `everyNth` counts since the refusals were set.
  std::uint64_t countedStarts = 0;
  bool environmentRead = false;
};

State& state() {
  static State instance;
  return instance;
}

// Called with the state's lock held, at the first start or scope of the process.
void readEnvironmentLocked(State& s) {
  if (s.environmentRead) return;
  s.environmentRead = true;
  // Read straight from the process environment: the platform's environment module starts no
  // thread, but this runs before anything else may be ready.
  const char* text = std::getenv("MQ_THREAD_START_REFUSALS");
  if (text == nullptr || *text == '\0') return;
  if (auto parsed = parseThreadStartRefusals(text)) {
    s.refusals = *parsed;
    // A run under refusals shows at its end that it met some (a check that none were met proves
    // nothing).
    std::atexit([] {
      const auto counts = threadStartCounts();
      std::fprintf(stderr, "MQ_THREAD_START_REFUSALS: %llu thread starts, %llu refused\n",
                   static_cast<unsigned long long>(counts.started + counts.refused),
                   static_cast<unsigned long long>(counts.refused));
    });
  } else {
    std::fprintf(stderr, "MQ_THREAD_START_REFUSALS=\"%s\" is not every=N, role=NAME or of=NAME; no start is refused\n", text);
  }
}

// The threads' end notices. The C library destroys a thread's thread_local objects before it
// calls the destructors of its keys' values, so a key's destructor runs after the last of them.
// Empty when the process has no key left to make one.
const std::optional<pthread_key_t>& threadEndKey() {
  static const std::optional<pthread_key_t> key = []() -> std::optional<pthread_key_t> {
    pthread_key_t made{};
    if (::pthread_key_create(&made, [](void* fn) { reinterpret_cast<void (*)()>(fn)(); }) != 0) return std::nullopt;
    return made;
  }();
  return key;
}

}  // namespace

bool callAtThreadEnd(void (*fn)()) noexcept {
  const auto& key = threadEndKey();
  return key && ::pthread_setspecific(*key, reinterpret_cast<void*>(fn)) == 0;
}

std::string_view threadRoleName(ThreadRole role) noexcept {
  for (const auto& [r, name] : roleNames) {
    if (r == role) return name;
  }
  return "worker";
}

std::optional<ThreadRole> threadRoleNamed(std::string_view name) noexcept {
  for (const auto& [r, n] : roleNames) {
    if (n == name) return r;
  }
  return std::nullopt;
}

std::optional<ThreadStartRefusals> parseThreadStartRefusals(std::string_view text) noexcept {
  ThreadStartRefusals result;
  bool any = false;
  while (!text.empty()) {
    const auto comma = text.find(',');
    const auto item = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    if (comma != std::string_view::npos && text.empty()) return std::nullopt;  // "every=3,"
    const auto eq = item.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    const auto key = item.substr(0, eq);
    const auto value = item.substr(eq + 1);
    if (key == "every") {
      std::uint32_t n = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (ec != std::errc{} || end != value.data() + value.size() || n == 0) return std::nullopt;
      result.everyNth = n;
    } else if (key == "role" || key == "of") {
      auto role = threadRoleNamed(value);
      if (!role) return std::nullopt;
      (key == "role" ? result.role : result.everyNthOf) = role;
    } else {
      return std::nullopt;
    }
    any = true;
  }
  if (!any || (result.everyNthOf && result.everyNth == 0)) return std::nullopt;
  return result;
}

bool threadStartRefused(ThreadRole role) noexcept {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  readEnvironmentLocked(s);
  const bool counted = !s.refusals.everyNthOf || *s.refusals.everyNthOf == role;
  if (counted) ++s.countedStarts;
  const bool refused = (counted && s.refusals.everyNth != 0 && s.countedStarts % s.refusals.everyNth == 0) ||
                       (s.refusals.role && *s.refusals.role == role);
  ++(refused ? s.counts.refused : s.counts.started);
  return refused;
}

ThreadStartCounts threadStartCounts() noexcept {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.counts;
}

ScopedThreadStartRefusals::ScopedThreadStartRefusals(ThreadStartRefusals refusals) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  readEnvironmentLocked(s);
  previous_ = s.refusals;
  s.refusals = refusals;
  s.counts = {};
  s.countedStarts = 0;
}

ScopedThreadStartRefusals::~ScopedThreadStartRefusals() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.refusals = previous_;
  s.counts = {};
  s.countedStarts = 0;
}

void throwThreadStartRefused() {
  throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "thread start refused");
}

}  // namespace murmurquill::platform
