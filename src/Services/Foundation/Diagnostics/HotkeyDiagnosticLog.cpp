#include "Services/Foundation/Diagnostics/HotkeyDiagnosticLog.h"

#include <fmt/format.h>

#include <array>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

#include "Services/Foundation/Diagnostics/LogRotation.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "platform/core/ClockWaits.h"
#include "platform/core/Thread.h"
#include "platform/fs/File.h"
#include "platform/sync/NamedMutex.h"
#include "platform/core/ThreadStart.h"

namespace murmurquill {

std::atomic<HotkeyDiagnosticLog*> activeHotkeyDiagnosticLog{nullptr};

namespace {

// `record` calls that may hold a pointer to a log. A log that stops being active waits for this
// to reach zero before it goes away, so a late producer never touches a destroyed log.
std::atomic<std::uint64_t> recordsInFlight{0};

}  // namespace

namespace detail {

std::string formatLocalTimestampWith(std::int64_t timeMs, const LocalTimeConverter& toLocal) {
  constexpr std::int64_t maxMs =
      (std::numeric_limits<std::int64_t>::max() - platform::fileTimeUnixEpochOffset) / platform::fileTimeUnitsPerMs;
  constexpr std::int64_t minMs = -platform::fileTimeUnixEpochOffset / platform::fileTimeUnitsPerMs;
  if (timeMs > maxMs || timeMs < minMs) return "unavailable";
  const std::uint64_t utcFileTime = platform::unixMsToFileTime(timeMs);
  const auto utc = platform::fileTimeToCalendarTime(utcFileTime);
  if (!utc) return "unavailable";
  std::optional<platform::CalendarTime> local;
  try {
    local = toLocal(*utc);
  } catch (...) {
    // Without a local time the line shows UTC; it still says when.
    local.reset();
  }
  const auto shown = local.value_or(*utc);
  const auto localFileTime = platform::calendarTimeToFileTime(shown);
  if (!localFileTime) return "unavailable";
  // Both file times drop the sub-millisecond part the same way, so the difference is whole minutes.
  const std::int64_t utcRounded = static_cast<std::int64_t>(*platform::calendarTimeToFileTime(*utc));
  const std::int64_t offsetMinutes = (static_cast<std::int64_t>(*localFileTime) - utcRounded) / 600000000;
  const char sign = offsetMinutes < 0 ? '-' : '+';
  const std::int64_t absolute = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}{}{:02}:{:02}", shown.year, shown.month, shown.day,
                     shown.hour, shown.minute, shown.second, shown.millisecond, sign, absolute / 60, absolute % 60);
}

}  // namespace detail

std::string formatLocalTimestamp(std::int64_t timeMs) {
  return detail::formatLocalTimestampWith(
      timeMs, [](const platform::CalendarTime& utc) { return platform::utcToLocalCalendarTime(utc); });
}

struct HotkeyDiagnosticLog::Impl {
  std::filesystem::path directory;
  std::uint64_t maxBytes;
  Options options;
  std::mutex mutex;
  std::condition_variable wake;
  std::array<HotkeyDiagnosticEvent, capacity> records{};
  std::uint64_t pending = 0;
  bool flushRequested = false;
  bool stopping = false;
  // The writer runs only while records wait: a quiet log holds no thread, and the next record
  // starts another.
  bool writerRunning = false;
  std::chrono::steady_clock::time_point idleEnd;
  std::thread writer;
  std::atomic<std::uint64_t> nextSeq{0};
  std::atomic<std::uint64_t> droppedTotal{0};
  std::atomic<std::uint64_t> ioLostTotal{0};
  // Held from taking a batch until it is written, so that batches reach the file in the order
  // they were taken whoever writes them (the writer, or a producer whose writer could not start).
  // Taken before `mutex`.
  std::mutex writing;
  bool lastWriteFailed = false;                         // under `writing`
  std::array<HotkeyDiagnosticEvent, capacity> batch{};  // under `writing`; fixed, never allocated per batch

  void push(HotkeyDiagnosticLog& self, const HotkeyDiagnosticEvent& event) noexcept {
    const std::uint64_t seq = nextSeq.fetch_add(1) + 1;
    const std::int64_t now = platform::systemTimeMs();
    std::unique_lock lock(mutex, std::try_to_lock);
    if (!lock.owns_lock() || pending == capacity) {
      droppedTotal.fetch_add(1);
      return;
    }
    auto& slot = records[pending];
    slot = event;
    slot.seq = seq;
    slot.time_ms = now;
    ++pending;
    if (writerRunning) {
      if (pending == 1) wake.notify_one();
      return;
    }
    if (startWriterLocked(self)) return;
    // No thread could start: the record is written here rather than lost, this once blocking the
    // producer on the file and the named mutex.
    lock.unlock();
    writePending(self);
  }

  // Under `mutex`. False when no thread could start.
  bool startWriterLocked(HotkeyDiagnosticLog& self) noexcept {
    if (stopping) return false;
    // A writer that decided to end has let go of the lock for good: the join only waits for its
    // last return.
    if (writer.joinable()) writer.join();
    try {
      if (options.mayStartWriter && !options.mayStartWriter()) return false;
      writer = platform::startThread(platform::ThreadRole::logWriter, [this, &self] { runWriter(self); });
      writerRunning = true;
      return true;
    } catch (...) {
      return false;
    }
  }

  void runWriter(HotkeyDiagnosticLog& self) {
    std::unique_lock lock(mutex);
    for (;;) {
      // On the platform clock, which a test may move: wait in slices and look again.
      while (pending == 0) {
        if (stopping || platform::steadyNow() >= idleEnd) {
          writerRunning = false;
          return;
        }
        wake.wait_for(lock, platform::waitSliceUntil(idleEnd));
      }
      const auto deadline = platform::steadyNow() + options.batchWindow;
      for (auto slice = platform::waitSliceUntil(deadline); slice.count() != 0 && !flushRequested && !stopping;
           slice = platform::waitSliceUntil(deadline)) {
        wake.wait_for(lock, slice);
      }
      flushRequested = false;
      lock.unlock();
      writePending(self);
      lock.lock();
    }
  }

  // Takes what is pending as one batch and writes it; any thread, without `mutex`.
  void writePending(HotkeyDiagnosticLog& self) noexcept {
    std::lock_guard writeLock(writing);
    std::size_t count = 0;
    {
      std::lock_guard lock(mutex);
      count = static_cast<std::size_t>(pending);
      std::copy_n(records.begin(), count, batch.begin());
      pending = 0;
      idleEnd = platform::steadyNow() + writerIdleEnd;
    }
    if (count == 0) return;
    const bool written = self.writeBatch(batch.data(), count);
    if (!written) {
      ioLostTotal.fetch_add(count);
      if (!lastWriteFailed) writeRecordingDiagnostic("stage=hotkey_diagnostic_write_failed");
    }
    lastWriteFailed = !written;
    if (options.afterBatch) options.afterBatch(written, count);
  }

  std::string batchText(const HotkeyDiagnosticEvent* events, std::size_t count) const {
    fmt::memory_buffer out;
    fmt::format_to(std::back_inserter(out),
                   "schema=1 pid={} batch_first_ms={} batch_last_ms={} queue_dropped_total={} io_lost_total={}\n",
                   platform::currentProcessId(), events[0].time_ms, events[count - 1].time_ms, droppedTotal.load(),
                   ioLostTotal.load());
    for (std::size_t i = 0; i < count; ++i) {
      const auto& e = events[i];
      fmt::format_to(std::back_inserter(out),
                     "time_ms={} time={} seq={} stage={} press={} source_tick={} delay_ms={} flags={} state={} "
                     "detail={}",
                     e.time_ms, formatLocalTimestamp(e.time_ms), e.seq, e.stage ? e.stage : "unknown", e.press,
                     e.source_tick, e.delay_ms, e.flags, e.state, e.detail);
      if (!e.session.isNil()) fmt::format_to(std::back_inserter(out), " session={}", formatUuid(e.session));
      out.push_back('\n');
    }
    return fmt::to_string(out);
  }
};

HotkeyDiagnosticLog::HotkeyDiagnosticLog(std::filesystem::path directory, std::uint64_t maxBytes)
    : HotkeyDiagnosticLog(std::move(directory), maxBytes, Options{}) {}

HotkeyDiagnosticLog::HotkeyDiagnosticLog(std::filesystem::path directory, std::uint64_t maxBytes, Options options)
    : impl(std::make_unique<Impl>()) {
  impl->directory = std::move(directory);
  impl->maxBytes = maxBytes;
  impl->options = std::move(options);
}

HotkeyDiagnosticLog::~HotkeyDiagnosticLog() {
  HotkeyDiagnosticLog* self = this;
  activeHotkeyDiagnosticLog.compare_exchange_strong(self, nullptr);
  // Producers that loaded this log before it stopped being active are still inside `push`; they
  // leave quickly (no waiting in there), so yielding until they are gone is short.
  while (recordsInFlight.load() != 0) std::this_thread::yield();
  {
    std::lock_guard lock(impl->mutex);
    impl->stopping = true;
  }
  impl->wake.notify_all();
  // No record starts a writer once `stopping` is set, so `writer` no longer changes. The writer
  // writes what is pending as its last batch without waiting out the window.
  if (impl->writer.joinable()) impl->writer.join();
}

void HotkeyDiagnosticLog::activate() noexcept { activeHotkeyDiagnosticLog.store(this); }

void HotkeyDiagnosticLog::requestFlush() {
  {
    std::lock_guard lock(impl->mutex);
    impl->flushRequested = true;
  }
  impl->wake.notify_all();
}

std::uint64_t HotkeyDiagnosticLog::droppedTotal() const noexcept { return impl->droppedTotal.load(); }
std::uint64_t HotkeyDiagnosticLog::ioLostTotal() const noexcept { return impl->ioLostTotal.load(); }

bool HotkeyDiagnosticLog::writeBatch(const HotkeyDiagnosticEvent* records, std::size_t count) {
  if (records == nullptr || count == 0) return false;
  auto opened = platform::sync::NamedMutex::createOrOpen(mutexName);
  if (opened.error != platform::win32::success) return false;
  const auto waited = opened.mutex.wait(impl->options.mutexTimeout);
  if (waited != platform::wait::object0 && waited != platform::wait::abandoned) return false;
  bool result = false;
  try {
    if (platform::fs::createFolders(impl->directory) == platform::win32::success) {
      std::string text = impl->batchText(records, count);
      const auto current = impl->directory / fileName;
      if (rotateLogIfNeeded(current, text.size(), impl->maxBytes) == platform::win32::success) {
        // A writer killed in the middle of its batch leaves the file ending inside a line; this
        // batch then starts on a line of its own, so only the torn record is damaged.
        if (platform::fs::fileEndsInsideLine(current)) text.insert(text.begin(), '\n');
        result = platform::fs::appendToFile(current, text) == platform::win32::success;
      }
    }
  } catch (...) {
    // The caller is told the batch was not written.
    result = false;
  }
  opened.mutex.release();
  return result;
}

void HotkeyDiagnosticEvent::record() const noexcept {
  recordsInFlight.fetch_add(1);
  if (auto* log = activeHotkeyDiagnosticLog.load()) log->impl->push(*log, *this);
  recordsInFlight.fetch_sub(1);
}

void hotkeyDiagnosticLog() noexcept {
  try {
    static const std::unique_ptr<HotkeyDiagnosticLog> log =
        std::make_unique<HotkeyDiagnosticLog>(applicationLogDirectory(), HotkeyDiagnosticLog::defaultMaxBytes);
    log->activate();
  } catch (...) {
    writeRecordingDiagnostic("stage=hotkey_diagnostic_start_failed");
  }
}

}  // namespace murmurquill
