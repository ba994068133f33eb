#include "Services/Audio/Recordings/RecordingFileAccess.h"

#include <algorithm>
#include <array>
#include <bit>
#include <string>
#include <system_error>
#include <utility>

#include "Services/Audio/Recordings/RecordingFileFormat.h"
#include "platform/fs/File.h"
#include "platform/fs/FileReplace.h"

namespace murmurquill {

namespace {

constexpr std::uint64_t samplesPerFlush = 16000;  // one second of audio

std::array<char, 4> u32Bytes(std::uint32_t v) noexcept {
  return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF), static_cast<char>((v >> 16) & 0xFF),
          static_cast<char>((v >> 24) & 0xFF)};
}

bool readHeader(std::istream& in, RecordingFileHeader& header) {
  in.read(reinterpret_cast<char*>(header.data()), static_cast<std::streamsize>(header.size()));
  return static_cast<bool>(in);
}

}  // namespace

RecordingFileContents readRecordingFile(const std::filesystem::path& path) {
  RecordingFileContents contents;
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in.is_open()) return contents;
  const std::streamoff end = in.tellg();
  contents.status = RecordingArtifactLoadStatus::invalidFormat;
  if (end < static_cast<std::streamoff>(recordingHeaderSize) || end % 2 != 0) return contents;
  const auto size = static_cast<std::uint64_t>(end);
  in.seekg(0);
  RecordingFileHeader header{};
  if (!readHeader(in, header) || checkRecordingFileHeader(header, size) != RecordingHeaderFault::none) return contents;

  // Read straight into the samples: a long recording is held in memory once, not twice.
  const std::uint64_t dataBytes = size - recordingHeaderSize;
  std::vector<std::int16_t> samples(dataBytes / 2);
  in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(dataBytes));
  if (!in) {
    contents.status = RecordingArtifactLoadStatus::readFailed;
    return contents;
  }
  if constexpr (std::endian::native == std::endian::big) {
    for (auto& s : samples) {
      const auto u = static_cast<std::uint16_t>(s);
      s = static_cast<std::int16_t>(static_cast<std::uint16_t>((u >> 8) | (u << 8)));
    }
  }
  contents.samples = std::move(samples);
  contents.status = RecordingArtifactLoadStatus::loaded;
  return contents;
}

std::optional<std::uint64_t> probeRecordingFile(const std::filesystem::path& path) noexcept {
  try {
    std::error_code ec;
    const std::uint64_t size = std::filesystem::file_size(path, ec);
    if (ec || !acceptsRecordingFileSize(size)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) return std::nullopt;
    RecordingFileHeader header{};
    if (!readHeader(in, header) || checkRecordingFileHeader(header, size) != RecordingHeaderFault::none) {
      return std::nullopt;
    }
    char sample[2];
    in.read(sample, 2);
    in.seekg(static_cast<std::streamoff>(size - 2));
    in.read(sample, 2);
    if (!in) return std::nullopt;
    return (size - recordingHeaderSize) / 2;
  } catch (...) {
    // A recording whose size cannot be read has no sample count; the caller treats it as unreadable.
    return std::nullopt;
  }
}

RecordingRepairOutcome repairPartialRecording(const std::filesystem::path& partialPath) noexcept {
  try {
    std::error_code ec;
    std::uint64_t size = std::filesystem::file_size(partialPath, ec);
    if (ec) return RecordingRepairOutcome::sizeUnreadable;
    if (size < smallestRecordingFileSize || size > largestRecordingFileSize) {
      return RecordingRepairOutcome::sizeOutOfBounds;
    }
    if (size % 2 != 0) {
      // The run ended half-way through a sample: drop its first byte rather than shift the rest.
      std::filesystem::resize_file(partialPath, size - 1, ec);
      if (ec) return RecordingRepairOutcome::truncateFailed;
      size -= 1;
    }
    {
      std::fstream file(partialPath, std::ios::in | std::ios::out | std::ios::binary);
      RecordingFileHeader header{};
      if (!file.is_open() || !readHeader(file, header)) return RecordingRepairOutcome::notARecording;
      if (!looksLikeInterruptedRecording(header)) return RecordingRepairOutcome::notARecording;
      const auto riff = u32Bytes(static_cast<std::uint32_t>(size - 8));
      const auto data = u32Bytes(static_cast<std::uint32_t>(size - recordingHeaderSize));
      file.seekp(4);
      file.write(riff.data(), 4);
      file.seekp(40);
      file.write(data.data(), 4);
      file.flush();
      if (!file) return RecordingRepairOutcome::writeFailed;
    }
    std::filesystem::path finalPath = partialPath;
    finalPath.replace_extension();  // drops ".partial"
    // A status query that fails counts as nothing being there.
    if (std::filesystem::exists(finalPath, ec) && !ec) return RecordingRepairOutcome::finalNameTaken;
    std::filesystem::rename(partialPath, finalPath, ec);
    return ec ? RecordingRepairOutcome::renameFailed : RecordingRepairOutcome::renamed;
  } catch (...) {
    // The caller is told the repair failed, as an unreadable size; the next construction tries again.
    return RecordingRepairOutcome::sizeUnreadable;
  }
}

std::unique_ptr<RecordingFileWriter> RecordingFileWriter::create(const std::filesystem::path& finalPath,
                                                                 std::uint64_t sampleLimit) {
  std::unique_ptr<RecordingFileWriter> writer(
      new RecordingFileWriter(finalPath, std::min(sampleLimit, largestCommittedSampleCount)));
  if (!writer->stream.is_open() || !writer->stream) return nullptr;  // the destructor deletes the file
  return writer;
}

RecordingFileWriter::RecordingFileWriter(const std::filesystem::path& finalPath_, std::uint64_t sampleLimit)
    : finalPath(finalPath_), partial(finalPath_.string() + std::string(partialRecordingSuffix)), limit(sampleLimit) {
  stream.open(partial, std::ios::binary | std::ios::out | std::ios::trunc);
  if (!stream.is_open()) return;
  const RecordingFileHeader header = recordingHeaderWhileWriting();
  stream.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
  // The header goes to the file at once, so a full disk refuses the writer here and a run that
  // ends before the first flush still leaves a file that is recognisably a recording.
  stream.flush();
}

RecordingFileWriter::~RecordingFileWriter() { abort(); }

bool RecordingFileWriter::append(std::span<const std::int16_t> samples) {
  if (finished || !stream) return false;
  samples = samples.first(std::min<std::uint64_t>(samples.size(), limit - written));
  if (samples.empty()) return true;
  std::string bytes(samples.size() * 2, '\0');
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto v = static_cast<std::uint16_t>(samples[i]);
    bytes[2 * i] = static_cast<char>(v & 0xFF);
    bytes[2 * i + 1] = static_cast<char>(v >> 8);
  }
  stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!stream) {
    abort();
    return false;
  }
  written += samples.size();
  sinceFlush += samples.size();
  if (sinceFlush < samplesPerFlush) return true;
  stream.flush();
  sinceFlush = 0;
  if (!stream) {
    abort();
    return false;
  }
  return true;
}

std::optional<std::uint64_t> RecordingFileWriter::commit() {
  if (finished || !stream) return std::nullopt;
  if (!fitsCommittedRecording(written)) {
    abort();
    return std::nullopt;
  }
  const auto dataBytes = static_cast<std::uint32_t>(written * 2);
  const auto riff = u32Bytes(dataBytes + 36);
  const auto data = u32Bytes(dataBytes);
  stream.seekp(4);
  stream.write(riff.data(), 4);
  stream.seekp(40);
  stream.write(data.data(), 4);
  stream.flush();
  const bool failedToFinish = !stream.good();
  stream.close();
  if (failedToFinish || stream.fail()) {
    finishDiscarding();
    return std::nullopt;
  }
  if (platform::fs::moveFileReplaceWriteThrough(partial, finalPath) != platform::win32::success) {
    finishDiscarding();
    return std::nullopt;
  }
  finished = true;
  return written;
}

void RecordingFileWriter::abort() noexcept {
  if (finished) return;
  stream.close();
  finishDiscarding();
}

void RecordingFileWriter::finishDiscarding() noexcept {
  [[maybe_unused]] const auto error = platform::fs::removeFile(partial);
  finished = true;
}

}  // namespace murmurquill
