#pragma once
// Reading, writing and repairing recording files (format: RecordingFileFormat.h). These are the
// file-level steps under the recording store; leases, listing and threads are the store's.
//
// What survives a crash: a writer flushes its samples to the operating system at least once per
// second of audio, so a crash loses at most the last second; the ".partial" file it leaves has
// a well-formed header apart from its two size fields, and `repairPartialRecording` completes
// it at the next start. A power cut may also lose what the operating system had not yet
// written. After a commit, the ".wav" name was moved into place with write-through.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "Services/Audio/Recordings/RecordingFileFormat.h"

namespace murmurquill {

// Outcome of loading a stored recording; the numbers are stored and compared as 32-bit values.
enum class RecordingArtifactLoadStatus : std::int32_t {
  loaded = 0,
  unavailable = 1,    // no such file, or it cannot be opened
  invalidFormat = 2,  // shorter than a header, odd length, unreadable or refused header
  readFailed = 3,     // the header was accepted but the samples could not all be read
};

struct RecordingFileContents {
  RecordingArtifactLoadStatus status = RecordingArtifactLoadStatus::unavailable;
  std::vector<std::int16_t> samples;  // only when loaded
};

// Reads a whole ".wav" recording. File problems become a status, never an exception (apart from
// running out of memory for the samples).
RecordingFileContents readRecordingFile(const std::filesystem::path& path);

// The presence check: the file's size and header pass the acceptance check and its first and
// last samples can be read. Returns the sample count, or nothing; never throws. Reads at most
// 48 bytes, so it stays cheap on long recordings.
std::optional<std::uint64_t> probeRecordingFile(const std::filesystem::path& path) noexcept;

// What the repair of an interrupted ".partial" file did.
enum class RecordingRepairOutcome {
  renamed,          // size fields filled in and moved to its ".wav" name
  sizeUnreadable,   // left alone
  sizeOutOfBounds,  // shorter than a header and one sample, or too long: left alone
  truncateFailed,   // the odd last byte could not be cut: left alone
  notARecording,    // header unreadable, or not 16 kHz mono 16-bit WAVE: left alone
  writeFailed,      // the size fields could not be written: left as it was
  finalNameTaken,   // completed, but a ".wav" of the same id exists: keeps its ".partial" name
  renameFailed,     // completed, but the move failed: keeps its ".partial" name
};

// Completes a ".partial" file left by an interrupted run: drops a half-written last byte, sets
// both size fields from the file's length and renames it to its ".wav" name unless that name is
// taken. Only the channel count, rate and bit depth are checked here; a file whose other fields
// are wrong is still renamed and then refused by every reader. Never throws.
RecordingRepairOutcome repairPartialRecording(const std::filesystem::path& partialPath) noexcept;

// Writes one recording: "<id>.wav.partial" while recording, moved to "<id>.wav" at commit.
//
//  1. `create` truncates an existing ".partial" file and writes the header with both size fields
//     0; it returns null, leaving no file, when that fails.
//  2. `append` writes the samples in order; a failed write aborts the writer.
//  3. `commit` fills in the size fields and moves the file into place, replacing an older ".wav"
//     of the same name; a recording without samples or beyond the size bound is discarded. On
//     any failure the ".partial" file is deleted and an older ".wav" stays untouched.
//  4. After a commit, abort or failure the writer is finished and does nothing more; destroying
//     a writer that is not finished aborts it (deleting the ".partial" file).
//  5. Not thread-safe: one thread at a time.
class RecordingFileWriter {
 public:
  // `finalPath` is the ".wav" path of the recording. `sampleLimit` is the most it keeps (at most
  // the largest committed recording; smaller in tests).
  static std::unique_ptr<RecordingFileWriter> create(const std::filesystem::path& finalPath,
                                                     std::uint64_t sampleLimit = largestCommittedSampleCount);
  ~RecordingFileWriter();
  RecordingFileWriter(const RecordingFileWriter&) = delete;
  RecordingFileWriter& operator=(const RecordingFileWriter&) = delete;

  // True when the samples were written (an empty view writes nothing and succeeds); false when
  // the writer is finished or the write failed. Samples past the limit are dropped and the
  // recording keeps what fit: a very long dictation loses its end, not the whole file.
  bool append(std::span<const std::int16_t> samples);
  // The committed sample count when the recording now lies under its ".wav" name.
  std::optional<std::uint64_t> commit();
  // Discards the recording.
  void abort() noexcept;

  std::uint64_t samplesWritten() const noexcept { return written; }
  const std::filesystem::path& partialPath() const noexcept { return partial; }

 private:
  RecordingFileWriter(const std::filesystem::path& finalPath, std::uint64_t sampleLimit);
  void finishDiscarding() noexcept;

  std::filesystem::path finalPath;
  std::filesystem::path partial;
  std::ofstream stream;
  std::uint64_t limit = 0;
  std::uint64_t written = 0;
  std::uint64_t sinceFlush = 0;
  bool finished = false;
};

}  // namespace murmurquill
