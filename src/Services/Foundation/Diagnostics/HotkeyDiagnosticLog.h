#pragma once
// The hotkey diagnostic log: producers on hook threads hand small fixed records over without
// waiting on a lock or on the file; a writer thread appends them in batches to
// "hotkey-diagnostics.log" (generations .1 to .3) under the named mutex
// "Local\MurmurQuill.HotkeyDiagnosticLog", so that several processes can share the file without
// interleaving batches.
//
// Contract:
// 1. `HotkeyDiagnosticEvent::record` never waits on a lock of the log and never throws. It stamps `seq` and
//    `time_ms`; a busy lock or a full buffer (1024 records) drops the record and counts it. Only
//    the record that finds no writer thread starts one (a thread's start, which allocates).
// 2. The writer thread runs only while records wait: it ends once no record has come for
//    `writerIdleEnd` (on the platform clock) after the last batch it took, so a quiet log holds no
//    thread. When no thread can start, the record that tried writes what is pending itself, on its
//    own thread before it returns (waiting on the file and the named mutex as the writer would),
//    so no record is lost to a refused start; batches keep their order whoever writes them.
// 3. The writer collects records for a window (200 ms) after the first one of a batch, then
//    writes the batch whole (header line + one line per record), rotating first when the batch
//    would take the current file past the cap. A failed batch is counted in `io_lost_total`.
// 4. Destruction is safe against producers still recording: the log first stops being the
//    active log, then waits for every `record` call already inside it to return, then stops the
//    writer, which writes what is pending as a last batch without waiting for the window.
// 5. One log per process is active at a time (`hotkeyDiagnosticLog` makes the process's log
//    active); the process's log lives until static destruction at exit.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "Services/Foundation/Text/Identifiers.h"
#include "platform/core/Clock.h"

namespace murmurquill {

struct HotkeyDiagnosticEvent {
  // The stage's name as written ("input", …): a text that lives for the whole process, such as
  // the hotkey area's stage names; null writes "unknown".
  const char* stage = nullptr;
  std::uint64_t seq = 0;
  std::int64_t time_ms = 0;
  std::uint64_t press = 0;
  std::uint32_t source_tick = 0;
  std::uint32_t delay_ms = 0;
  std::uint32_t flags = 0;
  std::uint32_t state = 0;
  std::uint32_t detail = 0;
  SessionId session{};

  // Hands a copy to the active log, if any. Any thread; never waits on a lock of the log, never throws.
  void record() const noexcept;
};

class HotkeyDiagnosticLog {
 public:
  static constexpr std::size_t capacity = 1024;
  static constexpr std::uint64_t defaultMaxBytes = 2097152;
  static constexpr const char* fileName = "hotkey-diagnostics.log";
  static constexpr const char* mutexName = "Local\\MurmurQuill.HotkeyDiagnosticLog";
  // How long the writer thread outlives the last batch it took when no record follows.
  static constexpr std::chrono::milliseconds writerIdleEnd{5000};

  struct Options {
    std::chrono::milliseconds batchWindow{200};
    std::chrono::milliseconds mutexTimeout{1000};
    // Test seam: runs on the thread that wrote each batch (the writer, or a producer whose writer
    // could not start) after it, with its outcome and size.
    std::function<void(bool written, std::size_t records)> afterBatch;
    // Test seam: asked before each start of a writer thread; false stands for a start the system
    // refused.
    std::function<bool()> mayStartWriter;
  };

  // Checks nothing and starts no thread: the first record starts the writer.
  HotkeyDiagnosticLog(std::filesystem::path directory, std::uint64_t maxBytes);
  HotkeyDiagnosticLog(std::filesystem::path directory, std::uint64_t maxBytes, Options options);
  // Blocks until producers inside `record` have left and the last batch is written.
  ~HotkeyDiagnosticLog();
  HotkeyDiagnosticLog(const HotkeyDiagnosticLog&) = delete;
  HotkeyDiagnosticLog& operator=(const HotkeyDiagnosticLog&) = delete;

  // Makes this the log that `HotkeyDiagnosticEvent::record` feeds.
  void activate() noexcept;
  // Ends the current batch window now (the batch is written without waiting out the window).
  void requestFlush();
  // Writes one batch under the named mutex; true when the whole batch is in the file.
  bool writeBatch(const HotkeyDiagnosticEvent* records, std::size_t count);

  std::uint64_t droppedTotal() const noexcept;
  std::uint64_t ioLostTotal() const noexcept;

 private:
  friend struct HotkeyDiagnosticEvent;
  struct Impl;
  std::unique_ptr<Impl> impl;
};

// The process's log, fed by `HotkeyDiagnosticEvent::record`; null when there is none.
extern std::atomic<HotkeyDiagnosticLog*> activeHotkeyDiagnosticLog;

// Starts the process's log (in `applicationLogDirectory`) on the first successful call and makes
// it active. A failure writes "stage=hotkey_diagnostic_start_failed"; the next call tries again.
void hotkeyDiagnosticLog() noexcept;

// "2025-12-16T09:00:00.123+01:00" in the current time zone; the UTC time with "+00:00" when the
// zone cannot be applied; "unavailable" when the time cannot be converted at all.
std::string formatLocalTimestamp(std::int64_t timeMs);

namespace detail {
using LocalTimeConverter = std::function<std::optional<platform::CalendarTime>(const platform::CalendarTime&)>;
std::string formatLocalTimestampWith(std::int64_t timeMs, const LocalTimeConverter& toLocal);
}  // namespace detail

}  // namespace murmurquill
