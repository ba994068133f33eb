#pragma once
// The crash-report client of one process.
//
// Contract:
// 1. One client runs per process: `start` refuses a second one with `startResult::alreadyRunning`
//    until the first is destroyed. `captureEvent` (free function) reaches the running client from
//    any thread and goes nowhere when none runs.
// 2. Capture runs on the caller's thread: the scope's release, environment, tags and extras are
//    added, the before-send hook runs (null result: the event is dropped), the envelope is written
//    to the cache ("cache" in the database folder) and queued. Nothing is sent on the caller's
//    thread.
// 3. One transport thread sends queued envelopes, the ones cached by earlier runs first (the cache
//    is trimmed to its limits at start). Before each send the send gate is asked; when it says no,
//    nothing goes out and the envelope counts as refused with 403. A 2xx answer or a refusal
//    (4xx other than 429) removes the envelope from the cache; 429, 5xx and failures without an
//    answer keep it for the next start and end sending for this run.
// 4. Fatal signals (SEGV, BUS, ILL, FPE, ABRT, TRAP) are caught (on an alternate stack for the
//    thread that started the client, so its stack overflows are caught too): the handler
//    writes one envelope with the signal, the faulting thread's stack (from `backtrace`) and the
//    modules loaded at start, using only async-signal-safe calls, then hands the signal to the
//    handler that was there before. The envelope is sent at the next start. The handler does not
//    ask the hook or the send gate (neither is safe in a signal handler); the gate still decides
//    at send time.
// 5. Destruction stops capture, restores the previous signal handlers and waits for the transport
//    thread at most `shutdownTimeout`; what was not sent by then stays in the cache. A transport
//    thread still sending then is detached: it shares ownership of the client's state, so it
//    touches nothing freed, and ends when its send returns.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/crash/CrashEvent.h"
#include "platform/crash/CrashTransport.h"

namespace murmurquill::platform::crash {

struct CrashOptions {
  std::string dsn;
  std::filesystem::path databasePath;
  std::string release;
  std::string environment = "production";
  // Runs for every captured event; returning nullopt drops it. May run on any capturing thread.
  std::function<std::optional<CrashEvent>(CrashEvent)> beforeSend;
  bool autoSessionTracking = false;  // sessions are not supported; kept for the callers' settings
  std::size_t maxBreadcrumbs = 0;    // breadcrumbs are never recorded
  bool offlineCaching = true;
  std::size_t cacheMaxItems = 16;
  std::uint64_t cacheMaxBytes = 8ull * 1024 * 1024;
  std::chrono::seconds cacheMaxAge{604800};
  std::chrono::milliseconds shutdownTimeout{1000};
  // Asked before every send, on the transport thread; false: not sent, treated as a 403.
  std::function<bool()> sendGate;
  // Null: HTTP to the DSN's envelope endpoint.
  std::shared_ptr<ICrashTransport> transport;
  bool handleFatalSignals = true;
};

namespace startResult {
inline constexpr int ok = 0;
inline constexpr int invalidDsn = 1;
inline constexpr int databaseUnavailable = 2;
inline constexpr int alreadyRunning = 3;
}  // namespace startResult

class CrashClient {
 public:
  // startResult::ok and a running client, or another result and null.
  static int start(CrashOptions options, std::unique_ptr<CrashClient>& client);
  ~CrashClient();
  CrashClient(const CrashClient&) = delete;
  CrashClient& operator=(const CrashClient&) = delete;

  void setTag(std::string_view key, std::string_view value);
  void setExtra(std::string_view key, std::string_view value);
  // The event id when the event was stored and queued; empty when it was dropped.
  std::string capture(CrashEvent event);
  // Waits until every queued envelope was handled, at most `bound`; false when time ran out.
  bool flush(std::chrono::milliseconds bound);

  struct Impl;

 private:
  explicit CrashClient(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

// Captures on the running client; empty when none runs or the event was dropped.
std::string captureEvent(CrashEvent event);
// Waits until the running client handled every queued envelope, at most `bound`; true when no
// client runs.
bool flushEvents(std::chrono::milliseconds bound);

}  // namespace murmurquill::platform::crash
