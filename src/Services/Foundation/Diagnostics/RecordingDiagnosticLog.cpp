#include "Services/Foundation/Diagnostics/RecordingDiagnosticLog.h"

#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "Services/Foundation/Diagnostics/LogRotation.h"
#include "platform/fs/File.h"

namespace murmurquill {

struct RecordingDiagnosticLog::Impl {
  std::filesystem::path directory;
  std::uint64_t maxBytes;
  BatchHook beforeBatch;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::string> queue;
  bool stopping = false;
  std::thread writer;

  void runWriter() {
    for (;;) {
      std::deque<std::string> batch;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return stopping || !queue.empty(); });
        batch.swap(queue);
        if (batch.empty()) return;
      }
      if (beforeBatch) beforeBatch(batch.size());
      for (const auto& line : batch) append(line);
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
                                               BatchHook beforeBatch)
    : impl(std::make_unique<Impl>()) {
  if (!directory.is_absolute() || maxBytes == 0) throw std::invalid_argument("Invalid diagnostic log configuration");
  impl->directory = std::move(directory);
  impl->maxBytes = maxBytes;
  impl->beforeBatch = std::move(beforeBatch);
  impl->writer = std::thread([state = impl.get()] { state->runWriter(); });
}

RecordingDiagnosticLog::~RecordingDiagnosticLog() {
  {
    std::lock_guard lock(impl->mutex);
    impl->stopping = true;
  }
  impl->wake.notify_one();
  impl->writer.join();
}

void RecordingDiagnosticLog::write(std::string line) {
  try {
    if (line.size() > maxLineBytes) {
      line.resize(utf8SafeCutLength(line, maxLineBytes - 1));
      line.push_back('\n');
    }
    {
      std::lock_guard lock(impl->mutex);
      if (impl->stopping || impl->queue.size() >= maxQueuedLines) return;
      impl->queue.push_back(std::move(line));
    }
    impl->wake.notify_one();
  } catch (...) {
    // Never throws to the caller; the line is lost.
  }
}

}  // namespace murmurquill
