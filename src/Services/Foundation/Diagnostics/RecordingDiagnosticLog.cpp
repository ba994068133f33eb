#include "Services/Foundation/Diagnostics/RecordingDiagnosticLog.h"

#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "Services/Foundation/Diagnostics/LogRotation.h"
#include "platform/core/Clock.h"
#include "platform/core/ClockWaits.h"
#include "platform/fs/File.h"
#include "platform/core/ThreadStart.h"

namespace murmurquill {

struct RecordingDiagnosticLog::Impl {
  std::filesystem::path directory;
  std::uint64_t maxBytes;
  BatchHook beforeBatch;
  WriterStartHook mayStartWriter;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::string> queue;
  bool stopping = false;
  // The writer runs only while lines wait: a quiet log holds no thread, and the next line starts
  // another.
  bool writerRunning = false;
  std::chrono::steady_clock::time_point idleEnd;
  std::thread writer;

  // Under `mutex`. False when no thread could start; the queue is then the caller's to write.
  bool startWriterLocked() noexcept {
    // A writer that decided to end has let go of the lock for good: the join only waits for its
    // last return.
    if (writer.joinable()) writer.join();
    try {
      if (mayStartWriter && !mayStartWriter()) return false;
      writer = platform::startThread(platform::ThreadRole::logWriter, [this] { runWriter(); });
      writerRunning = true;
      return true;
    } catch (...) {
      return false;
    }
  }

  // Under `mutex`, on the caller's thread, when no writer could start. Callers that come
  // meanwhile wait on the lock, so the lines keep their order.
  void writeQueueLocked() {
    std::deque<std::string> batch;
    batch.swap(queue);
    if (batch.empty()) return;
    if (beforeBatch) beforeBatch(batch.size());
    for (const auto& line : batch) append(line);
  }

  void runWriter() {
    std::unique_lock lock(mutex);
    for (;;) {
      // On the platform clock, which a test may move: wait in slices and look again.
      while (queue.empty()) {
        if (stopping || platform::steadyNow() >= idleEnd) {
          writerRunning = false;
          return;
        }
        wake.wait_for(lock, platform::waitSliceUntil(idleEnd));
      }
      std::deque<std::string> batch;
      batch.swap(queue);
      idleEnd = platform::steadyNow() + writerIdleEnd;
      lock.unlock();
      if (beforeBatch) beforeBatch(batch.size());
      for (const auto& line : batch) append(line);
      batch.clear();
      lock.lock();
    }
  }

  bool tailChecked = false;

  // A run killed in the middle of a line leaves the file without its line break: the first line
  // this run appends would be glued to that torn one, and a reader would take both for one damaged
  // line. The torn line is ended first.
  static bool endsTorn(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in || in.tellg() <= 0) return false;
    in.seekg(-1, std::ios::end);
    char last = '\n';
    return in.get(last) && last != '\n';
  }

  // Every failure loses this line only.
  void append(const std::string& line) noexcept {
    try {
      if (platform::fs::createFolders(directory) != platform::win32::success) return;
      const std::size_t n =
          utf8SafeCutLength(line, static_cast<std::size_t>(std::min<std::uint64_t>(line.size(), maxBytes)));
      const auto current = directory / fileName;
      if (!tailChecked) {
        tailChecked = true;
        if (endsTorn(current)) platform::fs::appendToFile(current, "\n");
      }
      if (rotateLogIfNeeded(current, n, maxBytes) != platform::win32::success) return;
      platform::fs::appendToFile(current, std::string_view(line).substr(0, n));
    } catch (...) {
      // The log cannot report its own failure: the line is lost, and the caller's work goes on.
    }
  }
};

RecordingDiagnosticLog::RecordingDiagnosticLog(std::filesystem::path directory, std::uint64_t maxBytes,
                                               BatchHook beforeBatch, WriterStartHook mayStartWriter)
    : impl(std::make_unique<Impl>()) {
  if (!directory.is_absolute() || maxBytes == 0) throw std::invalid_argument("Invalid diagnostic log configuration");
  impl->directory = std::move(directory);
  impl->maxBytes = maxBytes;
  impl->beforeBatch = std::move(beforeBatch);
  impl->mayStartWriter = std::move(mayStartWriter);
}

RecordingDiagnosticLog::~RecordingDiagnosticLog() {
  {
    std::lock_guard lock(impl->mutex);
    impl->stopping = true;
  }
  impl->wake.notify_one();
  // No line starts a writer once `stopping` is set, so `writer` no longer changes.
  if (impl->writer.joinable()) impl->writer.join();
}

void RecordingDiagnosticLog::write(std::string line) {
  try {
    if (line.size() > maxLineBytes) {
      line.resize(utf8SafeCutLength(line, maxLineBytes - 1));
      line.push_back('\n');
    }
    std::unique_lock lock(impl->mutex);
    if (impl->stopping || impl->queue.size() >= maxQueuedLines) return;
    impl->queue.push_back(std::move(line));
    if (!impl->writerRunning && !impl->startWriterLocked()) {
      impl->writeQueueLocked();
      return;
    }
    lock.unlock();
    impl->wake.notify_one();
  } catch (...) {
    // Never throws to the caller; the line is lost.
  }
}

}  // namespace murmurquill
