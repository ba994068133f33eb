#pragma once
// The recording diagnostic log: a sink that appends lines to "native-diagnostics.log" in its
// folder from a writer thread of its own, under a size cap, keeping generations .1 to .3.
//
// Contract:
// 1. `write` never throws: it cuts a line over 4096 bytes to 4095 bytes (never inside a UTF-8
//    sequence) plus a line feed, and queues it; a full queue (1024 lines) or a stopping log drops
//    the line silently. It does not block on disk I/O while a writer thread runs or can start.
// 2. The writer thread runs only while lines wait: the line that finds none starts one, and it
//    ends once no line has come for `writerIdleEnd` (on the platform clock) after the last batch
//    it took, so a quiet log holds no thread. When no thread can start, `write` writes the queue
//    itself on the caller's thread before it returns (other callers wait for it meanwhile), so no
//    line is lost to a refused start.
// 3. Lines reach the file in the order `write` queued them. The writer opens and closes the
//    file for every line, so others may read, copy or delete it in between; a deleted folder is
//    created again.
// 4. The current file never grows past `maxBytes`: a line that would make it larger rotates
//    first (.3 deleted, .2 → .3, .1 → .2, current → .1). A line longer than `maxBytes` is cut to
//    it (never inside a UTF-8 sequence), losing its line feed. One process writes the file.
// 5. Any failure of the file work loses that line only; the next line starts afresh.
// 6. The destructor blocks until every line queued before it began is in the file (or lost to a
//    failure), then joins the writer, if one runs. It must not run on the writer thread (it
//    cannot: the writer holds no reference to the log).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"

namespace murmurquill {

class RecordingDiagnosticLog final : public IRecordingDiagnosticSink {
 public:
  static constexpr std::size_t maxLineBytes = 4096;
  static constexpr std::size_t maxQueuedLines = 1024;
  static constexpr std::uint64_t defaultMaxBytes = 2097152;

  // How long the writer thread outlives the last batch it took when no line follows.
  static constexpr std::chrono::milliseconds writerIdleEnd{5000};

  // Test seam: runs on the thread that writes (the writer, or a caller when none could start)
  // before each batch is written, with its line count.
  using BatchHook = std::function<void(std::size_t lines)>;
  // Test seam: asked before each start of a writer thread; false stands for a start the system
  // refused.
  using WriterStartHook = std::function<bool()>;

  // Throws std::invalid_argument("Invalid diagnostic log configuration") for a relative folder or
  // a zero cap. Touches no file and starts no thread.
  RecordingDiagnosticLog(std::filesystem::path directory, std::uint64_t maxBytes, BatchHook beforeBatch = {},
                         WriterStartHook mayStartWriter = {});
  ~RecordingDiagnosticLog() override;
  RecordingDiagnosticLog(const RecordingDiagnosticLog&) = delete;
  RecordingDiagnosticLog& operator=(const RecordingDiagnosticLog&) = delete;

  void write(std::string line) override;

  static constexpr const char* fileName = "native-diagnostics.log";

 private:
  struct Impl;
  std::unique_ptr<Impl> impl;
};

}  // namespace murmurquill
